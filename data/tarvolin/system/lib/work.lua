--[[ /system/lib/work.lua: an editor's side of keeping the user's work.

  The window manager (process 3) keeps one window a file, asks before a window with unsaved
  changes closes or the machine quits, and runs a program or cart only once every window that
  edits a part of it has saved. An editor tells it what it edits and what is unsaved, and
  answers its questions:

  work_start(doc)  once, when the editor has opened its files. doc holds:
                     target     the path the editor was opened with
                     holds()    the files it edits (paths)
                     unsaved()  the paths with changes not saved yet
                     save()     saves every one of them: true, or nil and why not
                     copy(from, into) writes what it holds unsaved of the folder from into
                               the same places below into, its files staying changed: true,
                               or nil and why not (a cart saved as another)
                     show(path) brings that file's tab to the front (may be absent)
                     ran(id, err, name) hears how a run it asked for went: its process id and
                               name, or nil and why not (may be absent)
  work_tick()      once a frame in which anything may have changed: tells the window manager
                   when the unsaved paths are no longer what it was told
  work_message(m)  with each message of the inbox that is no input; true when it was one of
                   the window manager's
  work_run(path)   asks for a run of the program or cart at path: every window editing it
                   saves first, and the run replaces the one before
  work_copy(from, into, done)  asks every window editing a part of the folder from to write
                   what it holds unsaved into the folder into; done(ok, why) when all have
  drive_read(d)    when the file of d was read or saved: keeps what is on the drive now
  gone_away(d)     before a save of one file: why it does not write now, or nil (below)
  in_folder(path, folder)  path relative to folder when it lies inside it, else nil
]]

-- (file_digest: a CRC of the bytes, the cheapest to charge, is enough beside the size to tell
-- an edit)
load(fetch("/system/lib/drive.lua"), "@/system/lib/drive.lua")()

local doc, told, copy_done

local function same(a, b)
  if #a ~= #b then return false end
  for i = 1, #a do if a[i] ~= b[i] then return false end end
  return true
end

local function tell(ticket)
  told = doc.unsaved()
  send_message(PID.wm, { event = "work", target = doc.target, holds = doc.holds(), unsaved = told, ticket = ticket })
end

function work_start(d)
  doc = d
  tell()
end

function work_tick()
  if doc and not same(doc.unsaved(), told) then tell() end
end

function work_message(m)
  local e = m.event
  if not doc or type(e) ~= "string" or e:sub(1, 5) ~= "work_" then return false end
  -- only the window manager asks
  if m._from ~= PID.wm then return true end
  if e == "work_query" then
    tell(m.ticket)
  elseif e == "work_save" then
    local ok, why = doc.save()
    told = doc.unsaved()
    send_message(PID.wm, { event = "work_saved", ticket = m.ticket, ok = ok and #told == 0, why = why, unsaved = told })
  elseif e == "work_copy" then
    local ok, why = false, "this window cannot hand over its changes"
    if doc.copy and type(m.from) == "string" and type(m.into) == "string" then ok, why = doc.copy(m.from, m.into) end
    send_message(PID.wm, { event = "work_copied", ticket = m.ticket, ok = ok and true or false, why = why })
  elseif e == "work_copy_done" then
    local done = copy_done
    copy_done = nil
    if done then done(m.ok, m.why) end
  elseif e == "work_show" then
    if doc.show then doc.show(m.path) end
  elseif e == "work_ran" then
    if doc.ran then doc.ran(m.id, m.err, m.name) end
  end
  return true
end

function work_copy(from, into, done)
  copy_done = done
  send_message(PID.wm, { event = "work_copy", from = from, into = into })
end

function in_folder(path, folder)
  if path:sub(1, #folder + 1) == folder .. "/" and #path > #folder + 1 then return path:sub(#folder + 2) end
end

function work_run(path)
  send_message(PID.wm, { event = "work_run", path = path })
end

-- The file of d as the editor has it now, read or just saved: d.on_disk (it is there) and what
-- it holds (its size and digest), so a save can tell whether it changed on the drive since.
function drive_read(d, path)
  path = path or (type(d.path) == "function" and d.path() or d.path)
  local kind, size = fstat(path)
  d.on_disk, d.gone_told, d.drive_size, d.drive_digest = kind == "file", false, size, nil
  if kind == "file" then d.drive_digest = file_digest(path) end
end

-- True when the file of d holds something else now than when it was read or saved (a host
-- program changed it, or put it there). A cart without changes of its own waiting follows its
-- file first.
function drive_changed(d)
  local path = type(d.path) == "function" and d.path() or d.path
  _cart_state(path)
  local kind, size = fstat(path)
  if kind ~= "file" then return false end
  if not d.on_disk then return true end
  return size ~= d.drive_size or (d.drive_digest ~= nil and file_digest(path) ~= d.drive_digest)
end

-- Why a save of the file of d does not write now, or nil. d holds path (a string, or a function
-- that gives it) and what drive_read kept of the file when it was read or last saved.
-- A file moved or deleted since is not made again in its old place unasked, which would split
-- the work between two places, and one changed on the drive since (by a host program, another
-- process) is not written over unasked: the save says so once, so the user can look, and the
-- save after that writes. A file put in the place of a new one since it was opened (moved or
-- copied there) is not written over unasked either.
function gone_away(d)
  local path = type(d.path) == "function" and d.path() or d.path
  -- A file in a cart is saved into the cart's file, which is looked at too: one that could not
  -- be read whole, or is gone from the drive, is never written; one changed on the drive
  -- while changes to it waited is said once, and the save after replaces it.
  local cart_kind, cart_why = _cart_state(path)
  if cart_kind == "changed" and d.cart_told then
    _cart_state(path, true)
    d.cart_told = false
  elseif cart_kind == "changed" then
    d.cart_told = true
    return cart_why .. ": not saved; save again to replace it"
  elseif cart_kind then
    -- (the work itself is kept by saving the whole cart as another)
    return cart_why .. "; not saved: Ctrl+Shift+S saves the cart as another, with this work"
  end
  if d.gone_told then return nil end
  local kind, size = fstat(path)
  local there = kind == "file"
  if there == (d.on_disk and true or false) then
    -- the size tells most changes without reading the file
    if not there or (size == d.drive_size and (d.drive_digest == nil or file_digest(path) == d.drive_digest)) then return nil end
  end
  d.gone_told = true
  if not d.on_disk then return path .. " was put there since it was opened: not saved over it; save again to replace it" end
  if not there then return path .. " is gone (moved or deleted): not saved; save again to write it there anew" end
  return path .. " changed on the drive since it was opened: save again to replace it"
end
