-- The window manager's side of the user's work: which files each editor holds and which of
-- them have unsaved changes, the question before a window with unsaved changes closes or the
-- machine quits, and runs and exports that wait until every editor of the program has saved
-- (the editors' side is /system/lib/work.lua). Loaded by wm.lua with the table the window
-- manager's parts share (desk); adds its functions to it, and defines open_editor.

local desk = ...
local notify, find = desk.notify, desk.find

-- Every editor tells this process which files it edits and which of them have unsaved changes
-- (/system/lib/work.lua). Before a window closes or the machine quits they are asked again, so
-- that a key typed the moment before counts, and the user is asked once about all of them.

local editors = {}     -- process id -> { key, target, holds = { paths }, unsaved = { paths } }
local jobs = {}        -- questions out to editors: { ticket, waiting = { id = true }, failed, done }
local ticket = 0
local asked = {}       -- this frame's keys and clicks for the question on the screen (the kit's dialog)
local quitting         -- a quit waiting for answers or for saves
local unsaved_told     -- the list last written for the exit's log
local UNSAVED_LIST = SYSPATH.unsaved_list
local open_told        -- the list last written to OPEN_LIST (/system/lib/open.lua)

local function prog_of(id)
  for _, p in ipairs(_get_process_list()) do
    if p.id == id then return p.prog end
  end
end

local function holds(e, path)
  for _, h in ipairs(e.holds) do
    if h == path then return true end
  end
end

-- every path of the field of the editors (holds, unsaved) written to file when it changed;
-- returns the text written now
local function list_paths(field, file, was)
  local all = {}
  for id, e in pairs(editors) do
    for _, p in ipairs(e[field]) do all[#all + 1] = p end
  end
  ui.sort(all)
  local text = table.concat(all, "\n")
  if text == was then return was end
  if fstat("/ram/system") == nil then mkdir("/ram/system") end
  store(file, text, RAW_HEADER)
  return text
end

-- Every editor hears which files inside what it was opened on have unsaved changes in other
-- windows, whenever that changes: a cart window marks its code tab while the cart's code
-- window holds changes ({ event = "work_others", unsaved = { paths } }).
local function tell_others()
  for id, e in pairs(editors) do
    local t, list = e.target, {}
    for other, o in pairs(editors) do
      if other ~= id and type(t) == "string" then
        for _, p in ipairs(o.unsaved) do
          if p == t or p:sub(1, #t + 1) == t .. "/" then list[#list + 1] = p end
        end
      end
    end
    ui.sort(list)
    local text = table.concat(list, "\n")
    if text ~= (e.others_told or "") then
      e.others_told = text
      send_message(id, { event = "work_others", unsaved = list })
    end
  end
end

-- every unsaved path, for the log the machine writes when it quits without asking, and every
-- open one, which the file browser and the terminal do not move from under its editor
local function tell_lists()
  unsaved_told = list_paths("unsaved", UNSAVED_LIST, unsaved_told)
  open_told = list_paths("holds", OPEN_LIST, open_told)
  tell_others()
end

local function register(id, m)
  local e = editors[id] or {}
  editors[id] = e
  if type(m.target) == "string" then
    e.target = m.target
    e.key = (prog_of(id) or "") .. " " .. m.target
  end
  -- the paths of a message: strings only
  local function paths(t, old)
    if type(t) ~= "table" then return old or {} end
    local out = {}
    for _, v in ipairs(t) do
      if type(v) == "string" then out[#out + 1] = v end
    end
    return out
  end
  e.holds, e.unsaved = paths(m.holds, e.holds), paths(m.unsaved, e.unsaved)
  tell_lists()
end

-- Asks each editor of ids (event "work_query" or "work_save") and calls done(job) once every
-- one has answered or gone; one that gives no answer for ten seconds stays in job.waiting.
local function ask_editors(ids, event, done, with)
  ticket += 1
  local job = { ticket = ticket, waiting = {}, failed = {}, done = done, frames = 0 }
  for id in pairs(ids) do
    job.waiting[id] = true
    local m = { event = event, ticket = ticket }
    for k, v in pairs(with or {}) do m[k] = v end
    send_message(id, m)
  end
  jobs[#jobs + 1] = job
end

local function job_of(t)
  for _, j in ipairs(jobs) do
    if j.ticket == t then return j end
  end
end

-- the answer m of the editor from to its job: it is waited for no more, and a failure is kept
-- with its reason (else the one given)
local function answered(from, m, failure)
  local j = m.ticket and job_of(m.ticket)
  if j and j.waiting[from] then
    j.waiting[from] = nil
    if not m.ok then j.failed[#j.failed + 1] = tostring(m.why or failure) end
  end
end

local function run_jobs()
  for i = #jobs, 1, -1 do
    local j = jobs[i]
    j.frames += 1
    if next(j.waiting) == nil or j.frames > 600 then
      table.remove(jobs, i)
      j.done(j)
    end
  end
end

-- processes that ended answer nothing more
function desk.gone(alive)
  local changed = false
  for id in pairs(editors) do
    if not alive[id] then editors[id], changed = nil, true end
  end
  for _, j in ipairs(jobs) do
    for id in pairs(j.waiting) do
      if not alive[id] then j.waiting[id] = nil end
    end
  end
  if changed then tell_lists() end
end

-- what the editors of ids hold unsaved, named for the user: the paths, and a window that did
-- not answer by its title; and the ids that hold any
local function unsaved_of(ids, job)
  local names, who = {}, {}
  for id in pairs(ids) do
    local e = editors[id]
    if job.waiting[id] then
      local win = find(id)
      names[#names + 1] = (win and win.title or "process " .. id) .. " (not answering)"
      who[id] = true
    elseif e and #e.unsaved > 0 then
      for _, p in ipairs(e.unsaved) do names[#names + 1] = p end
      who[id] = true
    end
  end
  ui.sort(names)
  return names, who
end

-- why a save of every editor in the job did not happen, or nil when all saved
local function save_failure(job)
  if #job.failed > 0 then return job.failed[1] end
  for id in pairs(job.waiting) do
    local win = find(id)
    return (win and win.title or "process " .. id) .. " did not answer"
  end
end

local function really_quit()
  notify("shutting down")
  _signal(SIG.quit)
end

-- the question over the desktop: the files, at most 8 of them named. Only d discards; Enter,
-- Escape and n cancel, so a stray key never throws work away.
local UNSAVED_ANSWERS = {
  { key = "s", label = "save all" }, { key = "d", label = "discard" }, { key = "c", label = "cancel", safe = true },
}
local function open_dialog(title, names, answer, answers, after)
  local lines = {}
  for i = 1, math.min(#names, 8) do lines[i] = names[i] end
  if #names > 8 then lines[#lines + 1] = "and " .. (#names - 8) .. " more" end
  for _, l in ipairs(after or {}) do lines[#lines + 1] = l end
  ui.ask(title, table.concat(lines, "\n"), answers or UNSAVED_ANSWERS, answer)
end

-- The carts whose changes their files will not take (damaged, gone or changed on the drive, too
-- large for their picture), which the machine keeps in a copy when it quits: the lines that
-- name them (at most 8), and where the copies go; nil when there are none.
local function held_cart_lines()
  local held, folder = _carts_held()
  if type(held) ~= "table" or #held == 0 then return nil end
  local lines = {}
  for i = 1, math.min(#held, 8) do lines[i] = held[i].path .. " (" .. held[i].why .. ")" end
  if #held > 8 then lines[#lines + 1] = "and " .. (#held - 8) .. " more" end
  lines[#lines + 1] = "Their changes are kept in " .. (folder or "unsaved") .. " when the machine quits"
  lines[#lines + 1] = "(Ctrl+Shift+S in a cart's editors saves it as another cart)"
  return lines
end
local HELD_TITLE = "These carts' changes cannot be saved to their files:"
local HELD_ANSWERS = { { key = "q", label = "quit" }, { key = "c", label = "cancel", safe = true } }

-- the question's answer for the editors of who: save all (then then_do()), discard, or cancel
-- (nil too: escape)
local function answer_for(who, then_do, what, told)
  told = told or function() end
  return function(label)
    if label == "discard" then return then_do() end
    if label ~= "save all" then
      quitting = nil
      return told("cancelled: nothing was closed, the machine goes on", true)
    end
    notify("saving")
    ask_editors(who, "work_save", function(job)
      local why = save_failure(job)
      if why then
        quitting = nil
        notify("not saved, so not " .. what .. ": " .. why)
        told("not saved, so not " .. what .. ": " .. why)
      else
        then_do()
      end
    end)
  end
end

-- Ctrl+Q, Alt+F4, shutdown and the host's window close; told(text), when given, hears why the
-- machine did not quit
local function quit(told)
  if quitting or ui.is_open() then
    return told and told("the desktop is asking a question: answer it first")
  end
  quitting = true
  local ids = {}
  for id in pairs(editors) do ids[id] = true end
  ask_editors(ids, "work_query", function(job)
    local names, who = unsaved_of(ids, job)
    local held = held_cart_lines()
    if #names > 0 then
      if held then
        table.insert(held, 1, "")
        table.insert(held, 2, HELD_TITLE)
      end
      return open_dialog("Quit? These have unsaved changes:", names, answer_for(who, really_quit, "quitting", told),
        nil, held)
    end
    if not held then return really_quit() end
    open_dialog("Quit? " .. HELD_TITLE, {}, function(label)
      if label == "quit" then return really_quit() end
      quitting = nil
      if told then told("cancelled: nothing was closed, the machine goes on", true) end
    end, HELD_ANSWERS, held)
  end)
end

-- a window's close box: an editor with unsaved changes asks first. told(text), when given,
-- hears what became of the request
local function request_close(win, told)
  told = told or function() end
  if ui.is_open() then return told("the desktop is asking a question: answer it first") end
  if win.dead or not editors[win.id] then
    desk.close(win)
    return told("ended process " .. win.id)
  end
  local ids = { [win.id] = true }
  ask_editors(ids, "work_query", function(job)
    local names, who = unsaved_of(ids, job)
    if #names == 0 then
      desk.close(win)
      return told("ended process " .. win.id)
    end
    desk.raise(win)
    open_dialog("Close " .. win.title .. "? It has unsaved changes:", names,
                answer_for(who, function() desk.close(win) end, "closing"))
    told("process " .. win.id .. " (" .. win.title .. ") has unsaved changes: the desktop asks whether to save them")
  end)
end

-- brings the window of process id to the front, showing path in it
local function bring(id, path)
  local win = find(id)
  if win then desk.raise(win) else desk.hint(id, true) end
  send_message(id, { event = "work_show", path = path })
  return id
end

-- Opens path in its editor, or brings the window that edits it already to the front. A file
-- that another window edits as part of something else is left to that window. Called through
-- edit_file (/system/lib/open.lua) and by the editors' "work_open" requests.
function open_editor(path, view)
  local row, err = editor_row(path, view)
  if not row then
    -- a cart window open on the path already comes forward, whatever the path holds now
    local cart_key = CART_EDITOR.app .. " " .. path
    for id, e in pairs(editors) do
      if e.key == cart_key and view ~= "code" then return bring(id, path) end
    end
    notify(err)
    return nil, err
  end
  local key = row.app .. " " .. path
  for id, e in pairs(editors) do
    if e.key == key then return bring(id, path) end
  end
  for id, e in pairs(editors) do
    if holds(e, path) then return bring(id, path) end
  end
  local want = holds_of(row, path, view)
  for id, e in pairs(editors) do
    for _, p in ipairs(want) do
      if holds(e, p) then
        bring(id, p)
        local why = p .. " is open in another window: close that one first"
        notify(why)
        return nil, why
      end
    end
  end
  -- a cart's windows say what they are, beside its run, which has its bare name
  local name = path:match("([^/]+)/*$") or path
  if view == "code" then name = name .. " code" elseif row.ext == "cart" then name = "edit " .. name end
  local id, e = launch(row.app, name, row.w, row.h, nil, { path }, true)
  if not id then
    notify(e)
    return nil, e
  end
  desk.hint(id, true)
  editors[id] = { key = key, target = path, holds = want, unsaved = {} }
  tell_lists()
  return id
end

-- the ids of the editors opened on path, or holding it or a file in the folder path
local function editors_of(path)
  local ids = {}
  for id, e in pairs(editors) do
    if e.target == path then ids[id] = true end
    for _, h in ipairs(e.holds) do
      if h == path or h:sub(1, #path + 1) == path .. "/" then ids[id] = true end
    end
  end
  return ids
end

-- A run asked for by an editor: every editor of the program or cart saves what changed, then
-- it runs in place of its run before (run_file ends that one); the editor hears how it went.
local function run_for(from, path)
  -- a cart's main.lua runs as the cart, with its sprites, map and sound
  local folder = path:match("^(.+)/main%.lua$")
  if folder and is_cart(folder) then path = folder end
  ask_editors(editors_of(path), "work_save", function(job)
    local why = save_failure(job)
    if why then return send_message(from, { event = "work_ran", err = why }) end
    local id, name = run_file(path)
    if not id then return send_message(from, { event = "work_ran", err = name }) end
    send_message(from, { event = "work_ran", id = id, name = name })
  end)
end

-- An export asked for (by the terminal) of the cart at path: with unsaved changes in a window
-- of it, the user chooses to save them all first, to export what is on the drive, or to cancel
-- (Enter, Escape and n too), so an older version never ships without a word. The asker hears
-- { event = "work_export", path, go, text }: go true exports now, false does not (text says
-- why), nil while the question is up.
local EXPORT_ANSWERS = {
  { key = "s", label = "save all, export" }, { key = "d", label = "export as saved" },
  { key = "c", label = "cancel", safe = true },
}
local function export_for(from, path)
  local function reply(go, text) send_message(from, { event = "work_export", path = path, go = go, text = text }) end
  if ui.is_open() then return reply(false, "the desktop is asking a question: answer it first") end
  local ids = editors_of(path)
  ask_editors(ids, "work_query", function(job)
    local names, who = unsaved_of(ids, job)
    if #names == 0 then return reply(true) end
    open_dialog("Export " .. path .. "? These have unsaved changes:", names, function(label)
      if label == "export as saved" then
        return reply(true, "exporting " .. path .. " as it is on the drive, without the unsaved changes")
      end
      if label ~= "save all, export" then return reply(false, "cancelled: nothing was exported") end
      ask_editors(who, "work_save", function(saving)
        local why = save_failure(saving)
        if why then return reply(false, "not saved, so not exported: " .. why) end
        reply(true, "saved every window of " .. path)
      end)
    end, EXPORT_ANSWERS)
    reply(nil, "export: " .. path .. " has unsaved changes: the desktop asks whether to save them first")
  end)
end

-- the work messages; true when m was one
local function work_message(m)
  local e, from = m.event, m._from
  if e == "quit_request" then
    -- a shutdown typed in the terminal hears there why the machine goes on
    quit(from and from ~= PID.wm and m.reply and function(text, cancelled)
      send_message(from, { event = "quit_answer", text = text, cancelled = cancelled })
    end or nil)
  elseif not from or from == PID.wm then
    return false
  elseif e == "work" then
    register(from, m)
    local j = m.ticket and job_of(m.ticket)
    if j then j.waiting[from] = nil end
  elseif e == "work_saved" then
    register(from, m)
    answered(from, m, "could not save")
  elseif e == "work_copied" then
    answered(from, m, "could not hand over its changes")
  elseif e == "work_copy" and type(m.from) == "string" and type(m.into) == "string" then
    -- every window editing a part of the folder writes what it holds unsaved into the copy
    ask_editors(editors_of(m.from), "work_copy", function(job)
      local why = save_failure(job)
      send_message(from, { event = "work_copy_done", ok = not why, why = why })
    end, { from = m.from, into = m.into })
  elseif e == "work_close" and math.type(m.id) == "integer" then
    -- a window ended from the terminal: an editor asks first, as its close box does; any
    -- other process is the asker's to end
    local win = editors[m.id] and find(m.id)
    local function told(text) send_message(from, { event = "work_closing", id = m.id, text = text, editor = true }) end
    if win then request_close(win, told)
    else send_message(from, { event = "work_closing", id = m.id, editor = false }) end
  elseif e == "work_open" and type(m.path) == "string" then
    local id, why = open_editor(m.path, m.view == "code" and "code" or nil)
    -- the terminal says what became of its edit, not only the notice at the desktop's foot
    if m.reply then send_message(from, { event = "work_opened", path = m.path, ok = id ~= nil, why = why }) end
  elseif e == "work_run" and type(m.path) == "string" then
    run_for(from, m.path)
  elseif e == "work_export" and type(m.path) == "string" then
    export_for(from, m.path)
  else
    return false
  end
  return true
end

-- Where the editor of process id works: the file or cart it was opened on; nil for any other.
function desk.target_of(id)
  local e = editors[id]
  if e and type(e.target) == "string" then return e.target end
end

-- a key or click of this frame for the question on the screen
function desk.ask_input(ev) asked[#asked + 1] = ev end

-- the question over the desktop, when one is open, with this frame's keys and clicks
function desk.draw_question()
  ui.modal(asked, 480, 270)
  asked = {}
end

desk.quit, desk.request_close, desk.run_jobs, desk.work_message = quit, request_close, run_jobs, work_message
