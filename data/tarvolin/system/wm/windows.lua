-- The window manager's windows: where a new one goes, how they follow the process table, and
-- how each is drawn. Loaded by wm.lua with the table the window manager's parts share (desk);
-- adds its functions to it.

local desk = ...
local wins, BAR_H, TITLE_H, K = desk.wins, desk.BAR_H, desk.TITLE_H, desk.colours
local C = ui.C

local last_place = {}  -- title -> { x, y, frame } of a window that closed, for the one replacing it

-- the largest window whose frame, title bar and boxes lie on the desktop below the bar
local MOST_W, MOST_H = 478, 269 - (BAR_H + TITLE_H + 1)

local function place(win)
  win.x = math.max(1, math.min(win.x, 479 - win.w))
  win.y = math.max(BAR_H + TITLE_H + 1, math.min(win.y, 269 - win.h))
end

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
  local win = { id = p.id, title = desk.title_of(p), w = w, h = h, prog = p.prog, sandboxed = desk.is_sandboxed(p) }
  win.mark = win.sandboxed and desk.mark_of(p) or nil
  -- a new run of a program replaces the window of its last run that ended with an error
  for i = #wins, 1, -1 do
    if wins[i].dead and win.prog and wins[i].prog == win.prog then
      desk.lose_focus(wins[i])
      table.remove(wins, i)
    end
  end
  local f = desk.focused()
  local was = last_place[win.title]
  if was and desk.frame() - was.frame < 120 and was.w == w and was.h == h then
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
  local under = f and not f.min and select(2, desk.find(f.id))
  if win.sandboxed and under then table.insert(wins, under, win) else wins[#wins + 1] = win end
  if (take_focus or not f) and not win.sandboxed then desk.set_focus(win) end
  return win
end

-- The desktop's windows are a table the machine shares: at most WINDOWS open ones (and
-- ERROR_WINDOWS showing errors, notices.lua), each program within its share of them
-- (_share_allows), so the bar keeps a button for each. A program past its share of windows
-- gets no more until one of its own closes.
local WINDOWS = 24
local function win_tree(win)
  if win.tree == nil then win.tree = desk.tree_of(win.id) or false end
  return win.tree
end
local function open_window(w)
  if not w.dead then return win_tree(w) end
end
local function window_room(id)
  local tree = desk.tree_of(id)
  return tree == nil or desk.share_room(wins, WINDOWS, id, tree, open_window)
end

-- windows follow the process table: a new process with a display gets a window on top, a
-- window whose process is gone closes, unless the process ended with an error, whose window
-- stays to show it until closed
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
      local lines = desk.take_errors(win.id)
      if lines then
        win.dead, win.lines = true, lines
        win.title = win.title .. " (error)"
      else
        last_place[win.title] = { x = win.x, y = win.y, w = win.w, h = win.h, frame = desk.frame() }
        table.remove(wins, i)
      end
    end
  end
  desk.gone(alive)
  for _, p in ipairs(list) do
    local w, h = _get_process_display_size(p.id)
    -- every window lies whole on the desktop below the bar, its close and minimise boxes with
    -- it, however large a display its program asks for (a game of the whole screen's size
    -- shows its top left): it opens there and stays there as its display grows
    w, h = math.min(w, MOST_W), math.min(h, MOST_H)
    local win = desk.find(p.id)
    -- a sandbox's window whose display goes is put away: it comes back only when the person asks
    if win and win.sandboxed and (w <= 0 or h <= 0) then win.min = true end
    if w > 0 and h > 0 then
      -- a sandbox's window is wide enough for its mark whole on its title bar, its display
      -- shown at the left
      local shown = w
      if desk.is_sandboxed(p) then w = math.max(w, math.min(MOST_W, 4 * (#desk.mark_of(p) + 2) + 2 * TITLE_H + 8)) end
      if not win then
        if window_room(p.id) then
          new_window(p, w, h, desk.hinted(p.id)).shown = shown
          desk.hint(p.id, nil)
        end
      elseif win.w ~= w or win.h ~= h or win.shown ~= shown then
        -- a display that grew stays on the screen
        win.w, win.h, win.shown = w, h, shown
        place(win)
      end
    end
  end
  desk.show_errors_of_ended(alive)
  desk.refocus()
  desk.tell_focus()
end

local function close(win)
  if not win.dead then _kill_process(win.id) end
  local _, i = desk.find(win.id)
  if i then table.remove(wins, i) end
  desk.let_go(win)
  desk.lose_focus(win)
  desk.refocus()
end

local function minimise(win)
  win.min = true
  desk.lose_focus(win)
  desk.let_go(win)
  desk.refocus()
end

local function draw_window(win, top, named)
  local x, y, w, h = win.x, win.y, win.w, win.h
  fb_rect(x - 1, y - TITLE_H - 1, w + 2, h + TITLE_H + 2, top and K.FRAME_FOCUS or K.FRAME)
  fb_rect(x, y - TITLE_H, w, TITLE_H - 1, top and K.TITLE_FOCUS or K.TITLE)
  local title = named or win.title
  local room = (w - 2 * TITLE_H - 8) // 4
  if title ~= win.title then title = desk.fit_told_apart(title, room)
  elseif #title > room then title = title:sub(1, math.max(0, room)) end
  fb_text(x + 3, y - TITLE_H + 1, title, top and K.WHITE or C.dim)
  -- the close box
  local cx = x + w - TITLE_H
  fb_rect(cx, y - TITLE_H, TITLE_H, TITLE_H - 1, top and C.err or C.hint)
  line(cx + 2, y - TITLE_H + 2, cx + 6, y - 3, K.WHITE)
  line(cx + 6, y - TITLE_H + 2, cx + 2, y - 3, K.WHITE)
  -- the minimise box
  local nx = cx - TITLE_H
  fb_rect(nx + 2, y - 4, 5, 1, top and K.WHITE or C.dim)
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

-- the windows that are shown, bottom to top, the focused one's frame lit
function desk.draw_windows()
  local named, focus = desk.window_names(), desk.focused()
  for i = 1, #wins do
    if not wins[i].min then
      grab(wins[i])
      draw_window(wins[i], wins[i] == focus, named[wins[i]])
    end
  end
end

desk.place, desk.new_window, desk.win_tree, desk.sync, desk.close, desk.minimise = place, new_window, win_tree, sync,
  close, minimise
