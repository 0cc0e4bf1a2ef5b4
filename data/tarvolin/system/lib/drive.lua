--[[ /system/lib/drive.lua: what is on the drive, noted and looked at again, for the terminal,
  the file browser and the editors (with open.lua, which every one of them loads).

  file_digest(path)   a digest of a file's bytes, false where it cannot be read whole (its
                      size alone then tells)
  drive_note(path)    what is at path now: its kind ("file", "cart" for a cart file, "folder"),
                      its size, a digest of a file's bytes, and for a folder every name below it
                      with its size; nil when nothing is there
  delete_asked(note)  the delete of what was asked about: deleted only when what is there is
                      still what the note saw (nil), else nothing deleted, and why (also why a
                      delete failed)
  change_refusal(path)  why nothing may change at path, or nil: it lies in a cart file that
                      cannot be written now (damaged, gone from the drive, changed there), in
                      the words a store into it would give

  The machine gives no file's modification time or host identity, so a note holds what can be
  looked at: kind, size, and the bytes' digest (for a file of up to DIGEST_MOST bytes).
]]

if drive_note then return end

local DIGEST_MOST = 4 << 20

function file_digest(path)
  local ok, raw = pcall(fetch, path, 2)
  return ok and type(raw) == "string" and _crc(raw) or false
end

local function digest_of(path, size)
  if math.type(size) == "integer" and size <= DIGEST_MOST then return file_digest(path) end
  return false
end

function drive_note(path)
  local kind, size = fstat(path)
  if not kind then return nil end
  local itself, own_size = fstat(path, true)
  if itself == "file" then
    -- a file, or a cart file (a folder to everything else): its own bytes
    local note = { path = path, kind = kind == "folder" and "cart" or "file", size = own_size }
    note.digest = digest_of(path, own_size)
    return note
  end
  local below = {}
  for _, rel in ipairs(tree_of(path)) do
    local _, s = fstat(path .. "/" .. rel:gsub("/$", ""))
    below[#below + 1] = rel .. " " .. tostring(s)
  end
  return { path = path, kind = kind, size = size, below = table.concat(below, "\n") }
end

local function same(a, b)
  return a.kind == b.kind and a.size == b.size and a.digest == b.digest and a.below == b.below
end

function delete_asked(note)
  local now = drive_note(note.path)
  if not now then return note.path .. " is gone while asked: nothing deleted" end
  if not same(note, now) then return note.path .. " changed while asked: nothing deleted" end
  local why = change_refusal(note.path) or remove_tree(note.path)
  if not why and fstat(note.path, true) then why = "could not delete " .. note.path end
  return why
end

local function is_cart_file_name(p)
  return p:match("%.tvq$") or p:match("%.tvq%.rom$") or p:match("%.tvq%.png$")
end

function change_refusal(path)
  local at = path:match("^(.*)/[^/]+$")
  while at and at ~= "" do
    if is_cart_file_name(at) and fstat(at, true) == "file" then
      local kind, why = _cart_state(path)
      return kind and why or nil
    end
    at = at:match("^(.*)/[^/]+$")
  end
end
