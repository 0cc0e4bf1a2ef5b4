-- window manager (process 3): the desktop, a window with a title bar for every process that
-- has a display, the top bar with a button for each window, the pointer and notifications.
-- It gets every input event of the machine, keeps the desktop's own keys (KEYS.desktop in
-- /system/lib/keys.lua) and passes the rest, as they came, to the window that has the focus, and
-- tells a window when it gains or loses the focus.
-- It keeps the user's work: one editor window a file, a question before a window with unsaved
-- changes closes or the machine quits, and runs that wait until every editor of the program
-- has saved (the editors' side is /system/lib/work.lua).
-- Each frame is marked not ready while it is composed, so the screen, screenshots and GIFs
-- only ever show whole frames; each window shows the last whole frame of its program.

load(fetch("/system/lib/ui.lua"), "@/system/lib/ui.lua")()
load(fetch("/system/lib/open.lua"), "@/system/lib/open.lua")()

local BAR_H, TITLE_H = 9, 9
local C = ui.C
-- the kit's colours, and the desktop's own where the kit has none: the desktop, the top bar and
-- its text, its pale buttons (and the names on the buttons of windows), a hidden window's button
local DESKTOP, BAR, BAR_TEXT, PALE, HIDDEN, WHITE = 2, 9, 1, 10, 8, 7
local FRAME, FRAME_FOCUS, TITLE, TITLE_FOCUS = C.bar, C.sel, C.panel, C.accent

local wins = {}        -- bottom to top
local focus            -- the window that gets the keys (normally the top one)
local told             -- the window last told it has the focus
local hints = {}       -- process id -> true when its window is to take the focus
local errors = {}      -- process id -> lines of its error reports
local reporters = {}   -- process id -> who sent them, as its first report says (sender(m))
local ERROR_LINES = 40 -- the lines an error window keeps
local notices = {}     -- { text, frames left, tree of its sender (nil: the system's) }
local mx, my, mb = -10, -10, 0
local drag             -- { win, dx, dy } while a title bar is held
local held_in          -- the window a button press began in, which gets the pointer until release
local swallowed        -- a press the desktop took for itself (the list of more), until its release
local down = {}        -- modifier keys held (inbox keeps it)
local fullscreen = false
local frame = 0
local last_place = {}  -- title -> { x, y, frame } of a window that closed, for the one replacing it

-- A notice longer than the screen is wide goes on over the lines below it, broken between
-- words, so it is read whole (which file, and why). Only what the desktop can show of a notice
-- is read (NOTES lines). The newest NOTES lines are shown; up to NOTES_KEPT are kept, and a
-- program keeps its share of them (_share_allows): past it, its own oldest lines give way, so
-- a program that floods notices never pushes the desktop's or another program's out.
local NOTE_W, NOTES, NOTES_KEPT = 480 - 12, 6, 24

-- A sandboxed program's window never passes for the system's: its title starts with its mark,
-- the folder that the ordinary program that started the sandbox gave it ("/apps/x: terminal"),
-- which the machine tells (the mark of a process, the _mark of a message) and no process of
-- the sandbox can choose, whatever path its children run from. The mark stands whole at the
-- start of every title, bar button and line of a notice; what the sandbox chose comes after
-- it and is the part cut short, from its end. Its error windows are titled the same way and not
-- written in the system's red, and it takes the focus only from the person (see refocus).
-- p is a process of _get_process_list or a sender.
local SANDBOXED = 2  -- the bit of a process's flags the machine sets when it is sandboxed
local function is_sandboxed(p) return math.type(p.flags) == "integer" and p.flags & SANDBOXED ~= 0 end
local function mark_of(p)
  local mark = type(p.mark) == "string" and fb_clean(p.mark) or ""
  return mark ~= "" and mark or "?"
end
local function title_of(p)
  if not is_sandboxed(p) then return p.name end
  return mark_of(p) .. ": " .. fb_clean(tostring(p.name))
end

-- Who sent message m, from what the machine wrote into it when it was sent (its sender may
-- have ended since, and its id names nothing then): { id, name, prog, flags, tree }, tree false
-- for the system's own; nil for the machine's own events, which name no sender.
local function sender(m)
  local id = m._from
  if math.type(id) ~= "integer" then return nil end
  local p = { id = id, name = type(m._name) == "string" and m._name or "process " .. id, prog = m._prog,
              flags = math.type(m._flags) == "integer" and m._flags or 0, tree = m._tree, mark = m._mark }
  if math.type(p.tree) ~= "integer" then p.tree = is_sandboxed(p) and -id or false end
  return p
end

-- The program tree of process id for the desktop's shared tables: nil for the system's own
-- (and the machine, which sends no id), else the tree, or the id itself for one long gone.
local function tree_of(id)
  if not id then return nil end
  local tree, system = _process_tree(id)
  if system then return nil end
  return tree or -id
end

-- Makes room in list for one more entry of process id (whose tree is tree) within its share
-- of capacity entries: its tree's oldest entries go first (drop(i), when given); false when
-- there is still no room. held(e) is e's tree (false for the system's), or nil when e does not
-- count.
local function share_room(list, capacity, id, tree, held, drop)
  while true do
    local mine, first, n = 0, nil, 0
    for i, e in ipairs(list) do
      local t = held(e)
      if t ~= nil then
        n += 1
        if t == tree then mine += 1 first = first or i end
      end
    end
    if _share_allows(id, capacity, n, mine) then return true end
    if not first or not drop then return false end
    drop(first)
  end
end

-- A notice of the desktop's own (from nil), or of the program from (sender(m)).
local function notify(text, from)
  local tree = from and from.tree or nil
  local mark = from and is_sandboxed(from) and mark_of(from) .. ": " or ""
  local parts = {}
  text = tostring(text):sub(1, NOTES * (NOTE_W // 4))
  for line in (text .. "\n"):gmatch("(.-)\n") do
    if #line > 0 then
      -- (a mark longer than half the line still stands whole first; the text goes on past it)
      for _, part in ipairs(ui.wrap_text(fb_clean(line), math.max(NOTE_W - 4 * #mark, NOTE_W // 2))) do
        if #parts < NOTES then parts[#parts + 1] = mark .. part end
      end
    end
  end
  for _, part in ipairs(parts) do
    if tree == nil or share_room(notices, NOTES_KEPT, from.id, tree, function(n) return n[3] or false end,
                                 function(i) table.remove(notices, i) end) then
      if #notices >= NOTES_KEPT then table.remove(notices, 1) end
      notices[#notices + 1] = { part, 300, tree }
    end
  end
end

local function find(id)
  for i = 1, #wins do if wins[i].id == id then return wins[i], i end end
end

-- Whether process `id` is `from` or descends from it; nil when no process `id` runs (it may
-- have ended already, its error still to show). The processes' parents are listed once a frame,
-- however many messages ask.
local parents  -- process id -> parent id, this frame's; nil until asked
local function descends(id, from)
  if not parents then
    parents = {}
    for _, p in ipairs(_get_process_list()) do parents[p.id] = p.parent end
  end
  local parent = parents
  if parent[id] == nil then return nil end
  for _ = 1, 512 do
    if id == from then return true end
    id = parent[id]
    if not id then return false end
  end
  return false
end

local function focused() return focus end

-- the machine lets a sandboxed program read the host's buttons only while its tree has the
-- focus; while the desktop asks a question, the keys are the question's
local gate = false  -- the process the gate was last told of (false: none)
local function tell_gate(always)
  local id = not ui.is_open() and focus and not focus.dead and focus.id or false
  if always or id ~= gate then
    gate = id
    _set_input_focus(id or nil)
  end
end

-- The focus -------------------------------------------------------------------------------------
-- One place decides which window gets the keys: refocus, after every change of the windows and
-- once a frame (sync). The machine's input gate, which lets a sandboxed program read keys and
-- clipboards, is told (tell_gate) as soon as a message has been handled that changed the focus
-- (a click), so the keys that come after it, in the order the window system sent them, follow
-- the new focus, whatever else the frame still has to do. The person's own programs'
-- windows take the focus at once, from a click or when they open asking for it. A sandboxed
-- program's window takes it only from the person's click on what the person has seen there:
-- the window shown under the pointer, unmoved and of the same size, for FOCUS_WAIT frames (the
-- machine's frames, the pace at which the picture changes, however busy the host); a click on
-- one that opened, moved or changed just before goes to the window it covers there, as the
-- person saw it. Its window never opens above the focused one, and keeps the focus only while
-- it stays as it was when the person clicked it, uncovered: one that resizes, moves, hides or
-- closes itself, or goes under another window, loses the focus to what the person then sees
-- where they clicked (or, when that is the desktop or another sandbox's, to the top window of
-- the person's own).
local FOCUS_WAIT = _sandbox_focus_frames()
local seen = { since = 0 }  -- key: what the last picture showed under the pointer; since: from which frame
local given                 -- { key, x, y }: the focused sandbox window as the person gave it the focus

-- a window's place and size, as a key that changes when either does
local function win_key(w)
  return "w" .. w.id .. " " .. w.x .. " " .. w.y .. " " .. w.w .. " " .. w.h .. " " .. (w.shown or w.w)
end

-- whether (x, y) lies on window w (its frame and title bar included)
local function inside(w, x, y)
  return not w.min and x >= w.x - 1 and x <= w.x + w.w and y >= w.y - TITLE_H - 1 and y <= w.y + w.h
end

-- brings win to the front; the focus goes with it, unless it is a sandbox's, which takes the
-- focus only through give_focus
local function raise(win)
  local _, i = find(win.id)
  table.remove(wins, i)
  wins[#wins + 1] = win
  win.min = nil
  if not win.sandboxed then focus = win end
end

-- the person clicked win at (x, y) (nil for its button on the bar), having seen it there
local function give_focus(win, x, y)
  raise(win)
  focus = win
  given = win.sandboxed and { key = win_key(win), x = x, y = y } or nil
end

-- whether another shown window lies over win
local function covered(win)
  local _, i = find(win.id)
  for j = (i or #wins) + 1, #wins do
    local o = wins[j]
    if not o.min and o.x - 1 <= win.x + win.w and win.x - 1 <= o.x + o.w
       and o.y - TITLE_H - 1 <= win.y + win.h and win.y - TITLE_H - 1 <= o.y + o.h then
      return true
    end
  end
  return false
end

-- whether the focused sandbox window is still as the person gave it the focus
local function as_given()
  return focus and find(focus.id) and not focus.min and not focus.dead and given and given.key == win_key(focus)
         and not covered(focus)
end

local function refocus()
  if focus and focus.sandboxed then
    if not as_given() then
      -- what the person sees where they clicked, when it is a window of their own
      local there
      if given and given.x then
        for i = #wins, 1, -1 do
          if inside(wins[i], given.x, given.y) then there = wins[i] break end
        end
      end
      focus, given = nil, nil
      if there and not there.sandboxed then raise(there) end
      -- else the top window of the person's own, brought over the sandbox's
      for i = #wins, 1, -1 do
        if not focus and not wins[i].min and not wins[i].sandboxed then raise(wins[i]) end
      end
    end
  end
  if focus and find(focus.id) and not focus.min then return end
  -- the top window that is shown gets the focus when the focused one goes
  focus, given = nil, nil
  for i = #wins, 1, -1 do
    if not wins[i].min and not wins[i].sandboxed then focus = wins[i] return end
  end
end


-- the largest window whose frame, title bar and boxes lie on the desktop below the bar
local MOST_W, MOST_H = 478, 269 - (BAR_H + TITLE_H + 1)

local function place(win)
  win.x = math.max(1, math.min(win.x, 479 - win.w))
  win.y = math.max(BAR_H + TITLE_H + 1, math.min(win.y, 269 - win.h))
end

-- the height of a window made to show an error's lines
local function error_height(lines) return math.min(160, 7 * #lines + 4) end

-- a new window goes beside the focused one when there is room (right, left, below, above),
-- else in the corner where it covers least of it; it opens on top, and takes the focus only
-- when it was asked to, so typing goes on where it was
local placed = 0
local TOP = BAR_H + TITLE_H + 1
local function overlap(a, x, y, w, h)
  local ox = math.min(a.x + a.w + 1, x + w + 1) - math.max(a.x - 1, x - 1)
  local oy = math.min(a.y + a.h + 1, y + h + 1) - math.max(a.y - TITLE_H - 1, y - TITLE_H - 1)
  return math.max(0, ox) * math.max(0, oy)
end
local function overlap_all(x, y, w, h)
  local sum = 0
  for _, o in ipairs(wins) do
    if not o.min then sum += overlap(o, x, y, w, h) end
  end
  return sum
end
local function new_window(p, w, h, take_focus)
  local win = { id = p.id, title = title_of(p), w = w, h = h, prog = p.prog, sandboxed = is_sandboxed(p) }
  win.mark = win.sandboxed and mark_of(p) or nil
  -- a new run of a program replaces the window of its last run that ended with an error
  for i = #wins, 1, -1 do
    if wins[i].dead and win.prog and wins[i].prog == win.prog then
      if focus == wins[i] then focus = nil end
      table.remove(wins, i)
    end
  end
  local f = focus
  local was = last_place[win.title]
  if was and frame - was.frame < 120 and was.w == w and was.h == h then
    -- the program that replaces one just closed (a run again) takes its place
    win.x, win.y = was.x, was.y
    last_place[win.title] = nil
  elseif not f then
    win.x, win.y = 16, BAR_H + TITLE_H + 5
    if placed > 0 then win.x, win.y = 140 + 14 * (placed % 8), 40 + 12 * (placed % 8) end
  else
    local spots = {
      { f.x + f.w + 3, f.y }, { f.x - w - 3, f.y }, { f.x, f.y + f.h + TITLE_H + 3 }, { f.x, f.y - h - TITLE_H - 3 },
      { 478 - w, f.y }, { 1, f.y }, { f.x, 269 - h }, { f.x, TOP },
      { 478 - w, 269 - h }, { 478 - w, TOP }, { 1, 269 - h }, { 1, TOP },
    }
    -- least over the focused window, then least over the others
    local best
    for _, s in ipairs(spots) do
      local x, y = s[1], s[2]
      if x >= 1 and x + w <= 479 and y >= TOP and y + h <= 269 then
        local o, all = overlap(f, x, y, w, h), overlap_all(x, y, w, h)
        if not best or o < best[3] or (o == best[3] and all < best[4]) then best = { x, y, o, all } end
      end
    end
    if best then win.x, win.y = best[1], best[2]
    else win.x, win.y = 140 + 14 * (placed % 8), 40 + 12 * (placed % 8) end
  end
  placed += 1
  place(win)
  -- a second window of a kind would open exactly over the first (both were placed the same
  -- way beside the one in use) and hide it: it steps aside (down and right where there is
  -- room, else up or left) until its title bar shows
  local dx = win.x + win.w + 14 <= 479 and 14 or -14
  local dy = win.y + win.h + 12 <= 269 and 12 or -12
  for _ = 1, 8 do
    local under = false
    for _, o in ipairs(wins) do
      if not o.min and math.abs(o.x - win.x) < 8 and math.abs(o.y - win.y) < TITLE_H then under = true end
    end
    if not under then break end
    win.x, win.y = win.x + dx, win.y + dy
    place(win)
  end
  -- a sandbox's window opens under the focused window, never over it
  local under = f and not f.min and select(2, find(f.id))
  if win.sandboxed and under then table.insert(wins, under, win) else wins[#wins + 1] = win end
  if (take_focus or not f) and not win.sandboxed then focus = win end
  return win
end

-- windows follow the process table: a new process with a display gets a window on top, a
-- window whose process is gone closes, unless the process ended with an error, whose window
-- stays to show it until closed
local gone  -- gone(alive): the user's work forgets the processes that ended; set below

-- The desktop's windows are a table the machine shares: at most WINDOWS open ones and
-- ERROR_WINDOWS showing errors, each program within its share of them (_share_allows), so the
-- bar keeps a button for each. A program past its share of windows gets no more until one of
-- its own closes; a program past its share of error windows has its oldest closed for the
-- newest.
local WINDOWS, ERROR_WINDOWS = 24, 16
local function win_tree(win)
  if win.tree == nil then win.tree = tree_of(win.id) or false end
  return win.tree
end
local function open_window(w)
  if not w.dead then return win_tree(w) end
end
local function error_window(w)
  if w.dead then return win_tree(w) end
end
local function window_room(id)
  local tree = tree_of(id)
  return tree == nil or share_room(wins, WINDOWS, id, tree, open_window)
end
local function error_room(id)
  local tree = reporters[id] and reporters[id].tree
  if not tree then
    local n = 0
    for _, w in ipairs(wins) do n += w.dead and 1 or 0 end
    return n < ERROR_WINDOWS
  end
  return share_room(wins, ERROR_WINDOWS, id, tree, error_window, function(i)
    local w = table.remove(wins, i)
    if drag and drag.win == w then drag = nil end
    if held_in == w then held_in = nil end
    if focus == w then focus = nil end
  end)
end

local function sync()
  local alive, list = {}, {}
  for _, p in ipairs(_get_process_list()) do
    if p.id > PID.wm and _process_state(p.id) == PROC.finished then
      _kill_process(p.id)  -- a halted program: its window closes
    elseif p.id > PID.wm then
      alive[p.id] = true
      list[#list + 1] = p
    end
  end
  for i = #wins, 1, -1 do
    local win = wins[i]
    if not alive[win.id] and not win.dead then
      if errors[win.id] and error_room(win.id) then
        win.dead, win.lines, errors[win.id], reporters[win.id] = true, errors[win.id], nil, nil
        win.title = win.title .. " (error)"
      else
        last_place[win.title] = { x = win.x, y = win.y, w = win.w, h = win.h, frame = frame }
        table.remove(wins, i)
      end
    end
  end
  gone(alive)
  for _, p in ipairs(list) do
    local w, h = _get_process_display_size(p.id)
    -- every window lies whole on the desktop below the bar, its close and minimise boxes with
    -- it, however large a display its program asks for (a game of the whole screen's size
    -- shows its top left): it opens there and stays there as its display grows
    w, h = math.min(w, MOST_W), math.min(h, MOST_H)
    local win = find(p.id)
    -- a sandbox's window whose display goes is put away: it comes back only when the person asks
    if win and win.sandboxed and (w <= 0 or h <= 0) then win.min = true end
    if w > 0 and h > 0 then
      -- a sandbox's window is wide enough for its mark whole on its title bar, its display
      -- shown at the left
      local shown = w
      if is_sandboxed(p) then w = math.max(w, math.min(MOST_W, 4 * (#mark_of(p) + 2) + 2 * TITLE_H + 8)) end
      if not win then
        if window_room(p.id) then
          new_window(p, w, h, hints[p.id]).shown = shown
          hints[p.id] = nil
        end
      elseif win.w ~= w or win.h ~= h or win.shown ~= shown then
        -- a display that grew stays on the screen
        win.w, win.h, win.shown = w, h, shown
        place(win)
      end
    end
  end
  -- a program that ended with an error before it had a window gets one to show the error in
  for id, lines in pairs(errors) do
    if not alive[id] and not find(id) then
      local p = reporters[id]
      if error_room(id) then
        local as = { id = id, name = p.name .. " (error)", prog = p.prog, flags = p.flags, mark = p.mark }
        local win = new_window(as, 256, error_height(lines), hints[id])
        win.dead, win.lines, win.fits_lines, win.tree = true, lines, true, p.tree
      end
      errors[id], reporters[id] = nil, nil
    end
  end
  refocus()
  -- the program of the focused window reads the buttons, no other
  if told ~= focus then
    if told and not told.dead and find(told.id) then send_message(told.id, { event = "focus", on = false }) end
    if focus and not focus.dead then send_message(focus.id, { event = "focus", on = true }) end
    told = focus
  end
  tell_gate(true)
end

local function close(win)
  if not win.dead then _kill_process(win.id) end
  local _, i = find(win.id)
  if i then table.remove(wins, i) end
  if drag and drag.win == win then drag = nil end
  if held_in == win then held_in = nil end
  if focus == win then focus = nil end
  refocus()
end

local function minimise(win)
  win.min = true
  if focus == win then focus = nil end
  if held_in == win then held_in = nil end
  refocus()
end

-- the user's work ------------------------------------------------------------------------------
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
gone = function(alive)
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
    close(win)
    return told("ended process " .. win.id)
  end
  local ids = { [win.id] = true }
  ask_editors(ids, "work_query", function(job)
    local names, who = unsaved_of(ids, job)
    if #names == 0 then
      close(win)
      return told("ended process " .. win.id)
    end
    raise(win)
    open_dialog("Close " .. win.title .. "? It has unsaved changes:", names,
                answer_for(who, function() close(win) end, "closing"))
    told("process " .. win.id .. " (" .. win.title .. ") has unsaved changes: the desktop asks whether to save them")
  end)
end

-- brings the window of process id to the front, showing path in it
local function bring(id, path)
  local win = find(id)
  if win then raise(win) else hints[id] = true end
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
  hints[id] = true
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

local function toggle_fullscreen()
  fullscreen = not fullscreen
  _apply_system_settings({ fullscreen = fullscreen })
end

-- the capture request blocks in this process's RAM: x0, y0, width, height, scale, flags
local function capture_block(at, w, h, scale, label)
  poke2(at, 0, 0, w, h, scale, label and 1 or 0, 0, 0)
end

local function capture_name(name)
  memset(0x60, 0, 64)
  poke(0x60, string.byte(name, 1, math.min(#name, 63)))
end

local function screenshot()
  capture_block(0x50, 480, 270, 2, false)
  capture_name("tarvolin_" .. date("%Y%m%d_%H%M%S"))
  _signal(SIG.screenshot)
end

-- the label of the cart in the focused window, or else in the front-most window that runs one;
-- the capture's name field names its process
local function label()
  local carts = {}
  for _, p in ipairs(_get_process_list()) do
    if type(p.prog) == "string" and p.prog:match("/main%.lua$") then carts[p.id] = true end
  end
  local win = focused()
  if not (win and carts[win.id]) then
    win = nil
    for i = #wins, 1, -1 do
      if carts[wins[i].id] and not wins[i].dead then win = wins[i] break end
    end
  end
  if not win then return notify("f7 takes the label of a running cart: run one first") end
  capture_block(0x50, 480, 270, 1, true)
  capture_name(tostring(win.id))
  _signal(SIG.screenshot)
end

local function gif()
  if stat(STAT.gif_recording) == 1 then
    _signal(SIG.gif_end)
  else
    capture_block(0x40, 480, 270, 1, false)
    capture_name("tarvolin_" .. date("%Y%m%d_%H%M%S"))
    _signal(SIG.gif_start)
    notify(stat(STAT.gif_recording) == 1 and "recording a gif: f8 again to stop"
           or "could not start a gif recording in the host's Desktop/tarvolin_desktop")
  end
end

local function new_terminal()
  local id, err = launch(SYSPATH.terminal, "terminal", 400, 203)
  if not id then notify(err) else hints[id] = true end
end

local function new_files()
  local id, err = launch("/system/apps/files.lua", "files", 300, 200, nil, { "/" })
  if not id then notify(err) else hints[id] = true end
end

-- The desktop's keys, which wait while the question about unsaved work is open (its keys are
-- the kit dialog's).
local function desktop(run) return function() if ui.is_open() then return false end run() end end
local keys = ui.keymap("desktop", {
  quit = desktop(quit),
  fullscreen = desktop(toggle_fullscreen),
  screenshot = desktop(screenshot),
  label = desktop(label),
  gif = desktop(gif),
  terminal = desktop(new_terminal),
})

-- A desktop key counts whatever other modifiers are held with it: the key is tried with every
-- modifier held, then with fewer. True when the desktop took it.
local function desktop_key(ev)
  local held = (ev.ctrl and 1 or 0) | (ev.shift and 2 or 0) | (ev.alt and 4 or 0)
  for drop = 0, 7 do
    local keep = held - drop
    if drop & held == drop
       and keys.dispatch({ kind = "key", sc = ev.sc, ctrl = keep & 1 ~= 0, shift = keep & 2 ~= 0, alt = keep & 4 ~= 0 }) then
      return true
    end
  end
  return false
end

local function to_focus(m)
  local win = focused()
  if win and not win.dead then send_message(win.id, m) end
end

local function hit(x, y)
  if y < BAR_H then return end
  for i = #wins, 1, -1 do
    if inside(wins[i], x, y) then return wins[i] end
  end
end

local TERMINAL_BUTTON = { x = 40, w = 40 }
local FILES_BUTTON = { x = 82, w = 28 }
local LIST_X, LIST_END = 116, 450

-- Where a window's program works: the file or cart its editor was opened on, or the program or
-- cart it runs; nil for the system's own programs (terminals, file browsers).
local function place_of(win)
  local e = editors[win.id]
  if e and type(e.target) == "string" then return e.target end
  local p = win.prog
  if type(p) ~= "string" or p:sub(1, 8) == "/system/" then return nil end
  return (p:gsub("/main%.lua$", ""))
end

-- The name of place's k-th folder up and the folders between, down to its own name as the
-- title shows it (bare: without .lua or the cart file's extension): "proj/game" for k = 1.
local function place_tail(place, k, bare)
  local parts = {}
  for part in place:gmatch("[^/]+") do parts[#parts + 1] = part end
  if #parts == 0 then return "/" end
  if bare then parts[#parts] = parts[#parts]:gsub("%.lua$", ""):gsub("%.tvq.*$", "") end
  if k >= #parts then return "/" .. join_steps(parts) end
  return join_steps(parts, #parts - k)

end

-- The names windows go by on the top bar and their title bars: their titles, except where two
-- or more read the same (runs of two carts called game, one in /proj, one in /other): there the
-- name in the title becomes the shortest tail of its path that tells it from the others,
-- "proj/game" and "other/game". Windows whose titles differ keep them as they are. With ids
-- (the bar's buttons and list), windows that still read the same are told apart by their
-- process ids.
local function window_names(ids)
  local out, same = {}, {}
  for _, w in ipairs(wins) do
    out[w] = w.title
    -- a sandbox's windows keep their titles: a name told apart by its program's path would
    -- start with a path the sandbox chose, not with its mark
    if not w.sandboxed then
      same[w.title] = same[w.title] or {}
      local list = same[w.title]
      list[#list + 1] = w
    end
  end
  for title, list in pairs(same) do
    if #list > 1 then
      for _, w in ipairs(list) do
        local place = place_of(w)
        local name = place and place:match("([^/]+)$")
        -- the name as the title shows it: whole ("edit game.tvq"), or bare (the run "game")
        local bare = name and not title:find(name, 1, true)
        local shown = name and (bare and name:gsub("%.lua$", ""):gsub("%.tvq.*$", "") or name)
        -- a cart window's title is "edit " and its name, a code window's its name and " code"
        local at
        if shown and title:sub(1, 5) == "edit " and title:sub(6, 5 + #shown) == shown then at = 6
        elseif shown and title:sub(1, #shown) == shown then at = 1
        elseif shown then at = title:find(shown, 1, true) end
        -- folders first; where they are the same, the name whole tells (game and game.tvq)
        for _, form in ipairs(at and (bare and { true, false } or { false }) or {}) do
          for k = 1, 64 do
            local tail, apart = place_tail(place, k, form), true
            for _, v in ipairs(list) do
              local other = v ~= w and place_of(v)
              if other and place_tail(other, k, form) == tail then apart = false end
            end
            if apart then
              out[w] = title:sub(1, at - 1) .. tail .. title:sub(at + #shown)
              break
            end
            if tail:sub(1, 1) == "/" then break end
          end
          if out[w] ~= title then break end
        end
      end
    end
  end
  -- windows that still read the same (terminals, two runs of one program) are told apart by
  -- their process ids, which ps lists and kill takes: "terminal 12", "terminal 15"
  if not ids then return out end
  local times = {}
  for _, w in ipairs(wins) do times[out[w]] = (times[out[w]] or 0) + 1 end
  for _, w in ipairs(wins) do
    if times[out[w]] > 1 then out[w] = out[w] .. " " .. w.id end
  end
  return out
end

-- s in at most n characters: a name made longer to tell it apart keeps its start, where the
-- folder that tells it apart stands (the name after it is the one the others share), and a
-- "~" says it goes on
local function fit_told_apart(s, n)
  if #s <= n then return s end
  if n < 2 then return s:sub(1, math.max(0, n)) end
  return s:sub(1, n - 1) .. "~"
end

-- A cart editor's title too long for its button ("edit game2.tvq" in nine characters): the
-- cart's name alone, without "edit " (and, when still too long, without the cart file's
-- extension), so the button keeps what tells the carts apart; nil for any other window, or
-- where another window goes by that name (the cart's run).
local function cart_label(win, n, named)
  local cart = #win.title > n and not win.sandboxed and place_of(win) and win.title:match("^edit (.+)$")
  if not cart then return nil end
  if #cart > n then cart = (cart:gsub("%.tvq[%.%a]*$", "")) end
  for _, o in ipairs(wins) do
    if o ~= win and (named[o] or o.title) == cart then return nil end
  end
  return cart
end

-- The text of a window's button in at most n characters (named: window_names()). A name told
-- apart keeps its start (fit_told_apart), and the process id that tells it apart; a sandbox's keeps its mark, which starts it, and is
-- cut from its end; a cart editor's keeps the cart's name (cart_label); another is cut from its
-- end too, unless that leaves it reading as another button does (runs of "spaceship_01" and
-- "spaceship_02" on buttons of nine characters): then it keeps its start and its end, with a
-- "~" between ("spac~p_01").
local function button_text(win, n, named, clash)
  local name = named[win] or win.title
  -- a name told apart by its process id keeps the id whole ("termi~ 12")
  local id = " " .. win.id
  if #name > n and name ~= win.title and not win.sandboxed and name:sub(-#id) == id and n > #id + 1 then
    return fit_told_apart(name:sub(1, -#id - 1), n - #id) .. id
  end
  if name ~= win.title then return fit_told_apart(name, n) end
  name = cart_label(win, n, named) or name
  if #name <= n or win.sandboxed or not clash or n < 5 then return name:sub(1, math.max(0, n)) end
  local tail = (n - 1) // 2
  return name:sub(1, n - 1 - tail) .. "~" .. name:sub(-tail)
end

-- The texts of the buttons (or list rows) of list, each in (its width - 4) // 4 characters.
local function button_texts(list, named)
  local plain, times = {}, {}
  for i, b in ipairs(list) do
    plain[i] = button_text(b.win, (b.w - 4) // 4, named)
    times[plain[i]] = (times[plain[i]] or 0) + 1
  end
  local out = {}
  for i, b in ipairs(list) do out[i] = button_text(b.win, (b.w - 4) // 4, named, times[plain[i]] > 1) end
  return out
end

-- The top bar has a button for every window, in the order the windows opened, each wide enough
-- to tell its window by (BUTTON_MIN: nine characters; a sandbox's wide enough for its mark
-- whole). When they do not all fit, the bar shows as many as fit, the focused window's always
-- among them (so the bar says where the keys go), and a last button, "N more", opens a list of
-- the others below it, each named at length; a click on one brings its window to the front
-- with the keys, and a click anywhere else closes the list.
local BUTTON_MIN, BUTTON_MOST, ROW = 40, 64, 9
local more_open = false  -- whether that list is shown

-- the buttons of the windows of order laid from LIST_X within room: { win, x, w } each, or nil
-- when one would be too narrow to tell its window by
local function lay_buttons(order, room)
  local list = {}
  if #order == 0 then return list end
  local each = math.min(BUTTON_MOST, room // #order - 2)
  -- a sandbox's button is wide enough for its mark whole (up to half the bar); the others
  -- share what is left
  local wide, taken, rest = {}, 0, 0
  for _, w in ipairs(order) do
    local want = w.mark and math.min(4 * #w.mark + 12, room // 2) or 0
    if want > each then wide[w], taken = want, taken + want + 2 else rest += 1 end
  end
  if rest > 0 then each = math.min(each, (room - taken) // rest - 2) end
  if taken > room or (rest > 0 and each < BUTTON_MIN) then return nil end
  local x = LIST_X
  for _, w in ipairs(order) do
    local bw = wide[w] or each
    list[#list + 1] = { win = w, x = x, w = bw }
    x += bw + 2
  end
  return list
end

-- The bar as it is drawn: { buttons = { win, x, w }, more = { x, w, label, wins } or nil, and
-- while the list of more is open, items = { win, x, y, w } and panel = { x, y, w, h } }.
local function bar_layout()
  local bar = { items = {} }
  local order = {}
  for i, w in ipairs(wins) do order[i] = w end
  ui.sort(order, function(a, b) return a.id < b.id end)
  local room = LIST_END - LIST_X
  bar.buttons = lay_buttons(order, room)
  if bar.buttons then return bar end
  for k = #order - 1, 0, -1 do
    -- the first k windows, the focused one in place of the k-th when it comes later
    local keep, shown, rest = {}, {}, {}
    for i = 1, k do keep[order[i]] = true end
    if k > 0 and focus and not keep[focus] and find(focus.id) then keep[order[k]], keep[focus] = nil, true end
    for _, w in ipairs(order) do
      if keep[w] then shown[#shown + 1] = w else rest[#rest + 1] = w end
    end
    local label = #rest .. " more"
    local more_w = 4 * #label + 4
    bar.buttons = lay_buttons(shown, room - more_w - 2)
    if bar.buttons then
      local last = bar.buttons[#bar.buttons]
      bar.more = { x = last and last.x + last.w + 2 or LIST_X, w = more_w, label = label, wins = rest }
      break
    end
  end
  if not (bar.more and more_open) then return bar end
  -- the list: below the bar, its right edge under the button's, in columns of up to 28 rows
  local n, named = #bar.more.wins, window_names(true)
  local most_rows = (270 - BAR_H - 4) // ROW
  local cols = (n + most_rows - 1) // most_rows
  local rows = (n + cols - 1) // cols
  local col_w = 64
  for _, w in ipairs(bar.more.wins) do col_w = math.max(col_w, 4 * #named[w] + 6) end
  col_w = math.min(col_w, 476 // cols)
  local x0 = math.max(2, math.min(bar.more.x + bar.more.w, 478) - cols * col_w)
  for i, w in ipairs(bar.more.wins) do
    local c, r = (i - 1) // rows, (i - 1) % rows
    bar.items[i] = { win = w, x = x0 + c * col_w, y = BAR_H + 1 + r * ROW, w = col_w - 2 }
  end
  bar.panel = { x = x0 - 2, y = BAR_H - 1, w = cols * col_w + 2, h = rows * ROW + 3 }
  return bar
end

local function on_box(x, y, b, h) return x >= b.x and x < b.x + b.w and y >= b.y and y < b.y + h end

-- What the person sees at (x, y): a window's row in the list of more, its button on the bar or
-- the top window shown there (of `bar`, bar_layout() as drawn, when given), and a key that
-- changes whenever what is there moves or changes its size.
local function shown_at(x, y, bar)
  bar = bar or bar_layout()
  for _, it in ipairs(bar.items) do
    if on_box(x, y, it, ROW - 1) then return it.win, "l" .. it.win.id .. " " .. it.x .. " " .. it.y .. " " .. it.w end
  end
  if bar.panel and on_box(x, y, bar.panel, bar.panel.h) then return nil, nil end
  if y < BAR_H then
    for _, b in ipairs(bar.buttons) do
      if x >= b.x and x < b.x + b.w then return b.win, "b" .. b.win.id .. " " .. b.x .. " " .. b.w end
    end
    return nil, nil
  end
  local w = hit(x, y)
  if w then return w, win_key(w) end
  return nil, nil
end

-- whether the person has seen win at (x, y), as it is, under the pointer long enough to mean it
-- (always for the person's own programs' windows)
local function seen_there(win, x, y)
  -- (the focused one, still as the person gave it the focus, has the keys already)
  if not win.sandboxed or (win == focus and as_given()) then return true end
  local w, key = shown_at(x, y)
  return w == win and key == seen.key and frame - seen.since >= FOCUS_WAIT
end

-- the top window of the person's own programs at (x, y)
local function own_at(x, y)
  for i = #wins, 1, -1 do
    if inside(wins[i], x, y) and not wins[i].sandboxed then return wins[i] end
  end
end

-- a window's button on the bar, or its row in the list of more, clicked: its window comes to
-- the front with the keys (a hidden one comes back; the focused one stays, so what is typed
-- next goes where the person looks); a sandbox's that just came under the pointer (the buttons
-- moved as a window opened or closed) does nothing
local function window_button_click(win, x, y)
  if not seen_there(win, x, y) then return false end
  give_focus(win)
  return true
end

local function bar_click(x, y)
  if x >= TERMINAL_BUTTON.x and x < TERMINAL_BUTTON.x + TERMINAL_BUTTON.w then return new_terminal() end
  if x >= FILES_BUTTON.x and x < FILES_BUTTON.x + FILES_BUTTON.w then return new_files() end
  local bar = bar_layout()
  if bar.more and x >= bar.more.x and x < bar.more.x + bar.more.w then
    more_open = true
    return
  end
  for _, b in ipairs(bar.buttons) do
    if x >= b.x and x < b.x + b.w then return window_button_click(b.win, x, y) end
  end
end

-- a press while the list of more is open: on a window's row it brings that window; anywhere
-- else (its button too) it only closes the list
local function list_click(x, y)
  for _, it in ipairs(bar_layout().items) do
    if on_box(x, y, it, ROW - 1) then
      if window_button_click(it.win, x, y) then more_open = false end
      return
    end
  end
  more_open = false
end

local function pointer(m)
  local was = mb
  mx, my, mb = m.mx, m.my, m.mb
  ui.mouse.x, ui.mouse.y, ui.mouse.b = mx, my, mb
  local at, pressed = { x = mx, y = my }, (mb & 1) == 1 and (was & 1) == 0
  if ui.is_open() then
    more_open = false
    if pressed then asked[#asked + 1] = { kind = "press", x = mx, y = my, b = 1 } end
    return
  end
  -- a press on the list of more, or the one that closed it, reaches no window, nor does its
  -- release
  if pressed and more_open then
    list_click(mx, my)
    swallowed = true
  end
  if swallowed then
    if (mb & 1) == 0 then swallowed = nil end
    return
  end
  if pressed then
    local win = hit(mx, my)
    -- a sandbox's window the person has not seen there takes no click: it goes to the window
    -- of the person's own that it covers there, which is what the person saw
    if win and not seen_there(win, mx, my) then win = own_at(mx, my) end
    if win then
      give_focus(win, mx, my)
      if my < win.y then
        if mx >= win.x + win.w - TITLE_H then request_close(win)
        elseif mx >= win.x + win.w - 2 * TITLE_H then minimise(win)
        else drag = { win = win, dx = mx - win.x, dy = my - win.y } end
      else
        held_in = win
      end
    elseif my < BAR_H then
      bar_click(mx, my)
    end
  end
  if drag then
    drag.win.x, drag.win.y = mx - drag.dx, my - drag.dy
    drag.win.x = math.max(-drag.win.w + 24, math.min(drag.win.x, 456))
    drag.win.y = math.max(BAR_H + TITLE_H + 1, math.min(drag.win.y, 269))
    -- the person moves it: where they hold it is where they gave it the focus
    if drag.win == focus and given then given = { key = win_key(focus), x = mx, y = my } end
    if (mb & 1) == 0 then drag = nil end
    return
  end
  -- the window a press began in hears its release even when the press brought another window
  -- forward (a cart's code tab), so it never takes the button as still held
  local win = held_in or focused()
  if win and not win.dead and (win == focused() or win == held_in) then
    if held_in or ui.over(at, win) then
      send_message(win.id, { event = "mouse", mx = mx - win.x, my = my - win.y, mb = mb })
    end
  end
  if (mb & 1) == 0 then held_in = nil end
end

local function handle(m)
  local e = m.event
  -- input comes from the machine, never from another process; no request from a sandboxed one
  if not ui.accepts(m) then return end
  if work_message(m) then return end
  -- the text of the key that answered the desktop's question reaches no window
  if ui.answer_typed(m) then return end
  if e == "keydown" then
    -- while the question is on the screen it takes every key
    local ev = ui.key_event(m.scancode, down)
    if desktop_key(ev) then return end
    if ui.is_open() then asked[#asked + 1] = ev else to_focus(m) end
  elseif e == "textinput" and ui.is_open() then
    -- nor does the typing reach a window then
  elseif e == "keyup" or e == "textinput" or e == "mousewheel" then
    to_focus(m)
  elseif e == "mouse" then
    pointer(m)
  elseif e == "report_error" then
    local id = m._from or 0
    -- its window is titled, marked and shared out by the sender the report names, which has
    -- often ended by now (a program that fails in its first frame was never seen alive)
    reporters[id] = reporters[id] or sender(m) or { id = id, name = "process " .. id, flags = 0, tree = false }
    -- lines that come after the window showing the error opened go on in it
    local shown = find(id)
    shown = shown and shown.dead and shown
    local lines = shown and shown.lines or errors[id] or {}
    if not shown then errors[id] = lines end
    -- no more than the window still has room for is read: a report that comes once its lines
    -- are full costs nothing
    local room = ERROR_LINES - #lines
    if room <= 0 then return end
    local text = tostring(m.content or ""):sub(1, room * 128)
    if text:match("^stack traceback:") then
      -- only the frames of the program's own files: the start-up code around it means nothing
      -- to the reader
      local frames = {}
      for l in text:gmatch("\n([^\n]*)") do
        if l:match("/") then frames[#frames + 1] = "  " .. l:gsub("^%s+", "") end
      end
      text = #frames > 0 and "stack traceback:\n" .. table.concat(frames, "\n") or ""
    end
    for line in (text .. "\n"):gmatch("(.-)\n") do
      if #lines >= ERROR_LINES then break end
      if #line > 0 then lines[#lines + 1] = line end
    end
    if shown and shown.fits_lines then
      shown.h = error_height(lines)
      place(shown)
    end
  elseif e == "user_notification" then
    notify(m.content or "", sender(m))
  elseif e == "new_window" and m._from and m._from ~= PID.wm then
    -- a process speaks only for its own windows: its own and its descendants'
    if math.type(m.id) ~= "integer" or descends(m.id, m._from) == false then
      ui.refuse(m, "it names a window that is not its own")
    elseif m.focus then
      hints[m.id] = true
    end
  elseif e == "drop_items" then
    to_focus(m)
  end
end

local function draw_window(win, top, named)
  local x, y, w, h = win.x, win.y, win.w, win.h
  fb_rect(x - 1, y - TITLE_H - 1, w + 2, h + TITLE_H + 2, top and FRAME_FOCUS or FRAME)
  fb_rect(x, y - TITLE_H, w, TITLE_H - 1, top and TITLE_FOCUS or TITLE)
  local title = named or win.title
  local room = (w - 2 * TITLE_H - 8) // 4
  if title ~= win.title then title = fit_told_apart(title, room)
  elseif #title > room then title = title:sub(1, math.max(0, room)) end
  fb_text(x + 3, y - TITLE_H + 1, title, top and WHITE or C.dim)
  -- the close box
  local cx = x + w - TITLE_H
  fb_rect(cx, y - TITLE_H, TITLE_H, TITLE_H - 1, top and C.err or C.hint)
  line(cx + 2, y - TITLE_H + 2, cx + 6, y - 3, WHITE)
  line(cx + 6, y - TITLE_H + 2, cx + 2, y - 3, WHITE)
  -- the minimise box
  local nx = cx - TITLE_H
  fb_rect(nx + 2, y - 4, 5, 1, top and WHITE or C.dim)
  if win.dead then
    fb_rect(x, y, w, h, C.bg)
    local ty = y + 2
    for _, l in ipairs(win.lines) do
      local cols = (w - 4) // 4
      l = fb_clean(l)
      repeat
        if ty + 6 > y + h then break end
        fb_text(x + 2, ty, l:sub(1, cols), win.sandboxed and C.text or l:sub(1, 1) == "*" and C.warn or C.err)
        l, ty = l:sub(cols + 1), ty + 7
      until #l == 0
    end
  elseif win.pic then
    blit(win.pic, FB, 0, 0, x, y, w, h)
  else
    fb_rect(x, y, w, h, 0)
  end
end

-- each window keeps the last whole frame of its program: a program busy drawing shows the
-- frame before, never half of one
local function grab(win)
  if win.dead then return end
  local shown = math.min(win.shown or win.w, win.w)
  if not win.pic or win.pw ~= win.w or win.ph ~= win.h or win.pshown ~= shown then
    win.pic, win.pw, win.ph, win.pshown = userdata("u8", win.w, win.h), win.w, win.h, shown
  end
  _set_draw_target(win.pic)
  clip()
  _blit_process_video(win.id, 0, 0, shown, win.h, 0, 0)
  _set_draw_target(FB)
  clip()
end

local function draw()
  fb_rect(0, 0, 480, 270, DESKTOP)
  local named = window_names()
  for i = 1, #wins do
    if not wins[i].min then
      grab(wins[i])
      draw_window(wins[i], wins[i] == focus, named[wins[i]])
    end
  end
  -- the top bar: new terminal and file browser, then a button for each window
  fb_rect(0, 0, 480, BAR_H, BAR)
  fb_text(4, 2, "Tarvolin", BAR_TEXT)
  fb_rect(TERMINAL_BUTTON.x, 1, TERMINAL_BUTTON.w, BAR_H - 2, PALE)
  fb_text(TERMINAL_BUTTON.x + 2, 2, "+terminal", BAR_TEXT)
  fb_rect(FILES_BUTTON.x, 1, FILES_BUTTON.w, BAR_H - 2, PALE)
  fb_text(FILES_BUTTON.x + 2, 2, "+files", BAR_TEXT)
  local bar = bar_layout()
  if not bar.more then more_open = false end
  -- a window's button (and row in the list): the focused one's lit, a hidden one's dark
  local function window_button(b, x, y, w, t)
    local on = b.win == focus
    fb_rect(x, y, w, BAR_H - 2, on and TITLE_FOCUS or b.win.min and HIDDEN or C.bar)
    fb_text(x + 2, y + 1, t, on and WHITE or b.win.min and BAR_TEXT or PALE)
  end
  named = window_names(true)
  for i, t in ipairs(button_texts(bar.buttons, named)) do
    local b = bar.buttons[i]
    window_button(b, b.x, 1, b.w, t)
  end
  if bar.more then
    fb_rect(bar.more.x, 1, bar.more.w, BAR_H - 2, more_open and TITLE_FOCUS or PALE)
    fb_text(bar.more.x + 2, 2, bar.more.label, more_open and WHITE or BAR_TEXT)
  end
  fb_text(458, 2, date("%H:%M"), BAR_TEXT)
  -- notifications, newest at the bottom
  local texts = {}
  for i = math.max(1, #notices - NOTES + 1), #notices do texts[#texts + 1] = notices[i][1] end
  ui.draw_notes(texts, 480, 264, C.bg, C.text, C.dim)
  -- the list of more, over the windows and notices
  if bar.panel then
    local p = bar.panel
    fb_rect(p.x, p.y, p.w, p.h, BAR)
    for i, t in ipairs(button_texts(bar.items, named)) do
      local it = bar.items[i]
      window_button(it, it.x, it.y, it.w, t)
    end
  end
  ui.modal(asked, 480, 270)
  asked = {}
  -- what this picture shows under the pointer, and since when (seen_there)
  local _, key = shown_at(mx, my, bar)
  if key ~= seen.key then seen = { key = key, since = frame } end
  -- the pointer: an arrow drawn last
  for r = 0, 6 do fb_rect(mx, my + r, r < 4 and r + 1 or 7 - r, 1, WHITE) end
end

FB = fb_init(480, 270)
_signal(SIG.mount_desktop)  -- the host desktop folder, where captures go
-- the desktop opens in a window; f11 makes it fill the screen
_apply_system_settings({ fullscreen = false })
_signal(SIG.wm_ready)
_signal(SIG.wm_asks_quit)  -- the host's quit comes here as a message, so the user is asked about unsaved work

while true do
  -- not ready until the frame is whole: flip clears the bit
  poke(ADDR.flags, peek(ADDR.flags) | FRAME_NOT_READY)
  local ok, err = pcall(function()
    -- (the machine hands the messages out in rounds: the person's input whole, then each
    -- sender's in turn, a bounded number and size of each a frame, so a program that floods
    -- the desktop slows only itself)
    parents = nil
    for m in inbox(down) do
      handle(m)
      tell_gate()
    end
    sync()
    run_jobs()
    frame += 1
    for i = #notices, 1, -1 do
      notices[i][2] -= 1
      if notices[i][2] <= 0 then table.remove(notices, i) end
    end
    draw()
  end)
  if not ok then printh("wm: " .. tostring(err)) end
  flip()
end
