--[[ /system/lib/drive.lua: what is done to files and folders of the drive, and what is on it,
  noted and looked at again: one library for the terminal, the file browser and the editors
  (with open.lua, which every one of them loads).

  parent_of(path)     the folder holding path: "/a" for "/a/b", "/" for "/a" (and for "/")
  join(folder, name)  name's path in folder
  join_steps(steps, first)  the steps of a path from the first-th on (1 when not given) joined:
                      "a/b" for { "a", "b" }
  nearest_above(path, test)  the nearest folder above path (never "/") for which test(folder)
                      holds, or nil
  move(from, to)      moves a file or folder to to, where nothing is yet: a copy, then the
                      delete of from. nil, or why not; a move that does not finish leaves both
                      sides as they were (move_undone)
  move_undone(from, to, why)  a move that did not finish (failed, or stopped on the way) made
                      undone: what the delete of from took is put back from the copy, then
                      what was copied goes again. Returns why, with what became of the two sides
  file_digest(path)   a digest of a file's bytes, false where it cannot be read whole (its
                      size alone then tells)
  drive_note(path)    what is at path now: its kind ("file", "cart" for a cart file, "folder"),
                      and for it and everything below it the name, size, a digest of a file's
                      bytes and the host's identity of it; nil when nothing is there
  delete_asked(note)  the delete of what was asked about: deleted only when what is there is
                      still what the note saw (nil), else nothing deleted, and why (also why a
                      delete failed)
  change_refusal(path)  why nothing may change at path, or nil: it lies in a cart file that
                      cannot be written now (damaged, gone from the drive, changed there), in
                      the words a store into it would give
  cart_damage(folder)  why the cart that is folder, or holds it, could not be read whole, or
                      nil: a listing of it shows only what could be read
  is_cart_file_name(path)  true when path names a cart file: .tvq, .tvq.rom or .tvq.png (the
                      machine opens one as a folder)

  A note holds what can be looked at: kind, size, the bytes' digest (for a file of up to
  DIGEST_MOST bytes) and the identity the host knows an entry by (_fid: a file or folder put in
  the place of another, or written since, has another), for the entry and all it holds.
]]

if drive_note then return end

function parent_of(path)
  local up = path:match("^(.*)/[^/]*$")
  return (up == nil or up == "") and "/" or up
end

function join(folder, name)
  if folder:sub(-1) == "/" then return folder .. name end
  return folder .. "/" .. name
end

function join_steps(steps, first)
  return table.concat(steps, "/", first or 1)
end

function nearest_above(path, test)

  local at = parent_of(path)
  while at ~= "/" do
    if test(at) then return at end
    at = parent_of(at)
  end
end

-- moving ---------------------------------------------------------------------------------------

-- a file, or a cart file (a folder to everything else, but one file on the drive)
local function one_file(path)
  return fstat(path, true) == "file"
end

-- deletes at to what came from from (nothing else: a folder holding more stays): nil, or why not
local function undo_copy(from, to)
  if fstat(from) == "folder" and not one_file(from) then
    for _, name in ipairs(ls(from) or {}) do
      if fstat(join(to, name)) then
        local why = undo_copy(join(from, name), join(to, name))
        if why then return why end
      end
    end
  end
  if not fstat(to) then return nil end
  local why = _fdelete(to)
  if why then return (tostring(why):gsub("^delete: ", "")) end
  if fstat(to) then return "could not delete " .. to end
end

-- puts back at from what a delete that stopped part way took: a delete goes a folder's
-- contents first, so what it took is whole below the copy at to. nil, or why not
local function put_back(from, to)
  if not fstat(from) then
    local err = cp(to, from)
    if err or not fstat(from) then return (tostring(err or "could not copy " .. to):gsub("^cp: ", "")) end
    return nil
  end
  if fstat(to) == "folder" and not one_file(to) and not one_file(from) then
    for _, name in ipairs(ls(to) or {}) do
      local why = put_back(join(from, name), join(to, name))
      if why then return why end
    end
  end
end

function move_undone(from, to, why)
  local lost = put_back(from, to)
  if lost then
    return why .. "; " .. from .. " could not be put back whole (" .. lost .. "): what it lacks is in " .. to
  end
  local left = undo_copy(from, to)
  if left then return why .. "; " .. from .. " stays, but what was copied to " .. to .. " is not all gone: " .. left end
  return why .. "; nothing moved"
end

function move(from, to)
  local err = cp(from, to)
  if err or not fstat(to) then
    return move_undone(from, to, (tostring(err or "could not move to " .. to):gsub("^cp: ", "")))
  end
  err = remove_tree(from)
  if err then return move_undone(from, to, from .. " could not be removed: " .. err) end
end

-- what is there --------------------------------------------------------------------------------

local DIGEST_MOST = 4 << 20

function file_digest(path)
  local ok, raw = pcall(fetch, path, 2)
  return ok and type(raw) == "string" and _crc(raw) or false
end

local function digest_of(path, size)
  if math.type(size) == "integer" and size <= DIGEST_MOST then return file_digest(path) end
  return false
end

-- one line for each entry below path, folders walked into (a cart file is one file)
local function marks_below(path, rel, out)
  for _, name in ipairs(ls(path) or {}) do
    local p = join(path, name)
    local itself, size = fstat(p, true)
    if itself == "file" then
      out[#out + 1] = rel .. name .. " " .. tostring(size) .. " " .. tostring(digest_of(p, size)) .. " " .. tostring(_fid(p))
    else
      out[#out + 1] = rel .. name .. "/ " .. tostring(_fid(p))
      marks_below(p, rel .. name .. "/", out)
    end
  end
  return out
end

function drive_note(path)
  local kind, size = fstat(path)
  if not kind then return nil end
  local itself, own_size = fstat(path, true)
  if itself == "file" then
    -- a file, or a cart file (a folder to everything else): its own bytes
    return { path = path, kind = kind == "folder" and "cart" or "file", size = own_size,
             digest = digest_of(path, own_size), id = _fid(path) }
  end
  return { path = path, kind = kind, size = size, id = _fid(path), below = table.concat(marks_below(path, "", {}), "\n") }
end

local function same(a, b)
  return a.kind == b.kind and a.size == b.size and a.digest == b.digest and a.id == b.id and a.below == b.below
end

function delete_asked(note)
  local now = drive_note(note.path)
  if not now then return note.path .. " is gone while asked: nothing deleted" end
  if not same(note, now) then return note.path .. " changed while asked: nothing deleted" end
  local why = change_refusal(note.path) or remove_tree(note.path)
  if not why and fstat(note.path, true) then why = "could not delete " .. note.path end
  return why
end

function is_cart_file_name(p)
  return (p:match("%.tvq$") or p:match("%.tvq%.rom$") or p:match("%.tvq%.png$")) ~= nil
end

function change_refusal(path)
  local cart = nearest_above(path, function(at) return is_cart_file_name(at) and one_file(at) end)
  if not cart then return nil end
  local kind, why = _cart_state(path)
  return kind and why or nil
end

function cart_damage(folder)
  local kind, why = _cart_state(folder)
  if kind == "damaged" then return why end
end
