-- The window manager's focus: which window gets the keys, what the person has seen where, and
-- what a program, a sandboxed one above all, may ask of it. Loaded by wm.lua with the table the
-- window manager's parts share (desk); adds its functions to it.

local desk = ...
local wins, BAR_H, TITLE_H = desk.wins, desk.BAR_H, desk.TITLE_H

local focus            -- the window that gets the keys (normally the top one)
local told             -- the window last told it has the focus
local hints = {}       -- process id -> true when its window is to take the focus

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

-- after refocus: the program of the focused window reads the buttons, no other
local function tell_focus()
  if told ~= focus then
    if told and not told.dead and find(told.id) then send_message(told.id, { event = "focus", on = false }) end
    if focus and not focus.dead then send_message(focus.id, { event = "focus", on = true }) end
    told = focus
  end
  tell_gate(true)
end

-- the top window at (x, y) below the bar
local function hit(x, y)
  if y < BAR_H then return end
  for i = #wins, 1, -1 do
    if inside(wins[i], x, y) then return wins[i] end
  end
end

-- whether the person has seen win at (x, y), as it is, under the pointer long enough to mean it
-- (always for the person's own programs' windows)
local function seen_there(win, x, y)
  -- (the focused one, still as the person gave it the focus, has the keys already)
  if not win.sandboxed or (win == focus and as_given()) then return true end
  local w, key = desk.shown_at(x, y)
  return w == win and key == seen.key and desk.frame() - seen.since >= FOCUS_WAIT
end

-- what this picture shows under the pointer at (x, y), and since when (seen_there); bar is the
-- bar as drawn
local function see(x, y, bar)
  local _, key = desk.shown_at(x, y, bar)
  if key ~= seen.key then seen = { key = key, since = desk.frame() } end
end

-- the top window of the person's own programs at (x, y)
local function own_at(x, y)
  for i = #wins, 1, -1 do
    if inside(wins[i], x, y) and not wins[i].sandboxed then return wins[i] end
  end
end

-- the focused window, held by its title bar, moved: where the person holds it is where they
-- gave it the focus
local function moved(win, x, y)
  if win == focus and given then given = { key = win_key(focus), x = x, y = y } end
end

local function to_focus(m)
  local win = focused()
  if win and not win.dead then send_message(win.id, m) end
end

-- A program's "new_window": a process speaks only for its own windows, its own and its
-- descendants'; one that asks gets the focus for its window when it opens (never a sandbox's).
local function window_request(m)
  if math.type(m.id) ~= "integer" or descends(m.id, m._from) == false then
    ui.refuse(m, "it names a window that is not its own")
  elseif m.focus then
    hints[m.id] = true
  end
end

desk.find, desk.focused, desk.tell_gate, desk.tell_focus, desk.win_key = find, focused, tell_gate, tell_focus, win_key
desk.raise, desk.give_focus, desk.refocus, desk.hit, desk.seen_there, desk.see = raise, give_focus, refocus, hit,
  seen_there, see
desk.own_at, desk.moved, desk.to_focus, desk.window_request = own_at, moved, to_focus, window_request
-- the focus goes to win, a window of the person's own that opened asking for it
function desk.set_focus(win) focus = win end
-- win goes away or hides: it has the focus no more
function desk.lose_focus(win) if focus == win then focus = nil end end
-- a new frame: the processes' parents are listed again when asked
function desk.forget_parents() parents = nil end
-- whether the window of process id is to take the focus when it opens; hint(id, v) sets it
function desk.hinted(id) return hints[id] end
function desk.hint(id, v) hints[id] = v end
