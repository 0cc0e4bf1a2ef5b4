-- The window manager's notices and error reports: the notices at the desktop's foot, and the
-- lines of a program's error reports, kept until its window shows them. Loaded by wm.lua with
-- the table the window manager's parts share (desk); adds its functions to it.

local desk = ...
local wins = desk.wins

local notices = {}     -- { text, frames left, tree of its sender (nil: the system's) }
local errors = {}      -- process id -> lines of its error reports
local reporters = {}   -- process id -> who sent them, as its first report says (sender(m))
local ERROR_LINES = 40 -- the lines an error window keeps

-- A notice longer than the screen is wide goes on over the lines below it, broken between
-- words, so it is read whole (which file, and why). Only what the desktop can show of a notice
-- is read (NOTES lines). The newest NOTES lines are shown; up to NOTES_KEPT are kept, and a
-- program keeps its share of them (_share_allows): past it, its own oldest lines give way, so
-- a program that floods notices never pushes the desktop's or another program's out.
local NOTE_W, NOTES, NOTES_KEPT = 480 - 12, 6, 24

-- A notice of the desktop's own (from nil), or of the program from (sender(m)).
function desk.notify(text, from)
  local tree = from and from.tree or nil
  local mark = from and desk.is_sandboxed(from) and desk.mark_of(from) .. ": " or ""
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
    if tree == nil or desk.share_room(notices, NOTES_KEPT, from.id, tree, function(n) return n[3] or false end,
                                      function(i) table.remove(notices, i) end) then
      if #notices >= NOTES_KEPT then table.remove(notices, 1) end
      notices[#notices + 1] = { part, 300, tree }
    end
  end
end

-- a frame went by: notices shown long enough go
function desk.age_notices()
  for i = #notices, 1, -1 do
    notices[i][2] -= 1
    if notices[i][2] <= 0 then table.remove(notices, i) end
  end
end

-- the notices, newest at the bottom
function desk.draw_notices()
  local C, texts = ui.C, {}
  for i = math.max(1, #notices - NOTES + 1), #notices do texts[#texts + 1] = notices[i][1] end
  ui.draw_notes(texts, 480, 264, C.bg, C.text, C.dim)
end

-- the height of a window made to show an error's lines
local function error_height(lines) return math.min(160, 7 * #lines + 4) end

-- The desktop's error windows are shared as its windows are (windows.lua): at most
-- ERROR_WINDOWS of them, each program within its share; a program past its share of error
-- windows has its oldest closed for the newest.
local ERROR_WINDOWS = 16
local function error_window(w)
  if w.dead then return desk.win_tree(w) end
end
local function error_room(id)
  local tree = reporters[id] and reporters[id].tree
  if not tree then
    local n = 0
    for _, w in ipairs(wins) do n += w.dead and 1 or 0 end
    return n < ERROR_WINDOWS
  end
  return desk.share_room(wins, ERROR_WINDOWS, id, tree, error_window, function(i)
    local w = table.remove(wins, i)
    desk.let_go(w)
    desk.lose_focus(w)
  end)
end

-- An error report m ("report_error"): its lines wait for the window that shows them, or go on
-- in the one that shows them already.
function desk.report(m)
  local id = m._from or 0
  -- its window is titled, marked and shared out by the sender the report names, which has
  -- often ended by now (a program that fails in its first frame was never seen alive)
  reporters[id] = reporters[id] or desk.sender(m) or { id = id, name = "process " .. id, flags = 0, tree = false }
  -- lines that come after the window showing the error opened go on in it
  local shown = desk.find(id)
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
    desk.place(shown)
  end
end

-- The lines of process id's error reports, for its window that stays to show them, when there
-- is room for one more error window; nil when it reported none or there is no room.
function desk.take_errors(id)
  if errors[id] and error_room(id) then
    local lines = errors[id]
    errors[id], reporters[id] = nil, nil
    return lines
  end
end

-- a program that ended with an error before it had a window gets one to show the error in
function desk.show_errors_of_ended(alive)
  for id, lines in pairs(errors) do
    if not alive[id] and not desk.find(id) then
      local p = reporters[id]
      if error_room(id) then
        local as = { id = id, name = p.name .. " (error)", prog = p.prog, flags = p.flags, mark = p.mark }
        local win = desk.new_window(as, 256, error_height(lines), desk.hinted(id))
        win.dead, win.lines, win.fits_lines, win.tree = true, lines, true, p.tree
      end
      errors[id], reporters[id] = nil, nil
    end
  end
end
