-- window manager (process 3): the desktop, a window with a title bar for every process that
-- has a display, the pointer and notifications. It gets every input event of the machine,
-- keeps the desktop's own keys and passes the rest to the window that has the focus.

local BAR_H, TITLE_H = 9, 9
local DESKTOP, BAR, BAR_TEXT = 2, 9, 1
local FRAME, FRAME_FOCUS, TITLE, TITLE_FOCUS, TITLE_TEXT = 16, 15, 17, 14, 7

-- scancodes of the keys the desktop uses
local K = {
  q = 20, t = 23, enter = 40, kp_enter = 88, f4 = 61, f6 = 63, f7 = 64, f8 = 65, f11 = 68,
  lctrl = 224, lshift = 225, lalt = 226, lgui = 227, rctrl = 228, rshift = 229, ralt = 230, rgui = 231,
}

local wins = {}        -- bottom to top; the last one has the focus
local errors = {}      -- process id -> lines of its error reports
local names = {}       -- process id -> name, for processes that end before they have a window
local notices = {}     -- { text, frames left }
local mx, my, mb = -10, -10, 0
local drag             -- { win, dx, dy } while a title bar is held
local held_in          -- the window a button press began in, which gets the pointer until release
local down = {}        -- modifier keys held
local fullscreen = false
local frame = 0

local function notify(text)
  for line in (tostring(text) .. "\n"):gmatch("(.-)\n") do
    if #line > 0 then
      if #notices >= 4 then table.remove(notices, 1) end
      notices[#notices + 1] = { line, 300 }
    end
  end
end

local function ctrl() return down[K.lctrl] or down[K.rctrl] end
local function alt() return down[K.lalt] or down[K.ralt] end

local function find(id)
  for i = 1, #wins do if wins[i].id == id then return wins[i], i end end
end

local function focused() return wins[#wins] end

local function raise(win)
  local _, i = find(win.id)
  table.remove(wins, i)
  wins[#wins + 1] = win
end

local function place(win)
  win.x = math.max(1, math.min(win.x, 479 - win.w))
  win.y = math.max(BAR_H + TITLE_H + 1, math.min(win.y, 269 - win.h))
end

local placed = 0
local function new_window(p, w, h)
  local win = { id = p.id, title = p.name, w = w, h = h }
  if p.name == "terminal" and placed == 0 then
    win.x, win.y = 16, BAR_H + TITLE_H + 5
  else
    win.x, win.y = 140 + 14 * (placed % 8), 40 + 12 * (placed % 8)
  end
  placed += 1
  place(win)
  wins[#wins + 1] = win
  return win
end

-- windows follow the process table: a new process with a display gets a window on top, a
-- window whose process is gone closes, unless the process ended with an error, whose window
-- stays to show it until closed
local function sync()
  local alive = {}
  for _, p in ipairs(_get_process_list()) do
    if p.id > 3 and _process_state(p.id) == 1 then
      _kill_process(p.id)  -- a halted program: its window closes
    elseif p.id > 3 then
      alive[p.id], names[p.id] = true, p.name
      local w, h = _get_process_display_size(p.id)
      local win = find(p.id)
      if w > 0 and h > 0 then
        if not win then new_window(p, w, h) else win.w, win.h = w, h end
      end
    end
  end
  for i = #wins, 1, -1 do
    local win = wins[i]
    if not alive[win.id] and not win.dead then
      if errors[win.id] then
        win.dead, win.lines, errors[win.id] = true, errors[win.id], nil
        win.title = win.title .. " (error)"
      else
        table.remove(wins, i)
      end
    end
  end
  -- a program that ended with an error before it had a window gets one to show the error in
  for id, lines in pairs(errors) do
    if not alive[id] and not find(id) then
      local win = new_window({ id = id, name = (names[id] or "process " .. id) .. " (error)" }, 256,
                             math.min(160, 7 * #lines + 4))
      win.dead, win.lines, errors[id] = true, lines, nil
    end
  end
end

local function close(win)
  if not win.dead then _kill_process(win.id) end
  local _, i = find(win.id)
  if i then table.remove(wins, i) end
  if drag and drag.win == win then drag = nil end
  if held_in == win then held_in = nil end
end

local function quit()
  notify("shutting down")
  _signal(33)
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
  _signal(21)
end

local function label()
  capture_block(0x50, 480, 270, 1, true)
  _signal(21)
end

local function gif()
  if stat(320) == 1 then
    _signal(19)
  else
    capture_block(0x40, 480, 270, 1, false)
    capture_name("tarvolin_" .. date("%Y%m%d_%H%M%S"))
    _signal(18)
    notify(stat(320) == 1 and "recording a gif: f8 again to stop" or "could not start a gif recording")
  end
end

local function new_terminal()
  local id, err = launch("/system/apps/terminal.lua", "terminal", 400, 203)
  if not id then notify(err) end
end

-- the desktop's own keys; true when the key was one of them
local function shortcut(sc)
  if (ctrl() and sc == K.q) or (alt() and sc == K.f4) then quit()
  elseif sc == K.f11 or (alt() and (sc == K.enter or sc == K.kp_enter)) then toggle_fullscreen()
  elseif sc == K.f6 then screenshot()
  elseif sc == K.f7 then label()
  elseif sc == K.f8 then gif()
  elseif ctrl() and sc == K.t then new_terminal()
  else return false end
  return true
end

local function to_focus(m)
  local win = focused()
  if win and not win.dead then send_message(win.id, m) end
end

local function hit(x, y)
  for i = #wins, 1, -1 do
    local w = wins[i]
    if x >= w.x - 1 and x <= w.x + w.w and y >= w.y - TITLE_H - 1 and y <= w.y + w.h then return w end
  end
end

local TERMINAL_BUTTON = { x = 44, w = 52 }

local function pointer(m)
  local was = mb
  mx, my, mb = m.mx, m.my, m.mb
  local pressed = (mb & 1) == 1 and (was & 1) == 0
  if pressed then
    local win = hit(mx, my)
    if win then
      raise(win)
      if my < win.y then
        if mx >= win.x + win.w - TITLE_H then close(win)
        else drag = { win = win, dx = mx - win.x, dy = my - win.y } end
      else
        held_in = win
      end
    elseif my < BAR_H and mx >= TERMINAL_BUTTON.x and mx < TERMINAL_BUTTON.x + TERMINAL_BUTTON.w then
      new_terminal()
    end
  end
  if drag then
    drag.win.x, drag.win.y = mx - drag.dx, my - drag.dy
    drag.win.x = math.max(-drag.win.w + 24, math.min(drag.win.x, 456))
    drag.win.y = math.max(BAR_H + TITLE_H + 1, math.min(drag.win.y, 269))
    if (mb & 1) == 0 then drag = nil end
    return
  end
  local win = held_in or focused()
  if win and not win.dead and win == focused() then
    local inside = mx >= win.x and mx < win.x + win.w and my >= win.y and my < win.y + win.h
    if inside or held_in then
      send_message(win.id, { event = "mouse", mx = mx - win.x, my = my - win.y, mb = mb })
    end
  end
  if (mb & 1) == 0 then held_in = nil end
end

local function handle(m)
  local e = m.event
  if m._from and m._from ~= 3 and e ~= "report_error" and e ~= "user_notification" then
    -- input events come from the machine, never from another process
    if e == "keydown" or e == "keyup" or e == "textinput" or e == "mouse" or e == "mousewheel" then return end
  end
  if e == "keydown" then
    if not shortcut(m.scancode) then to_focus(m) end
  elseif e == "keyup" or e == "textinput" or e == "mousewheel" then
    to_focus(m)
  elseif e == "mouse" then
    pointer(m)
  elseif e == "report_error" then
    local id = m._from or 0
    errors[id] = errors[id] or {}
    local lines = errors[id]
    local text = tostring(m.content or "")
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
      if #line > 0 and #lines < 40 then lines[#lines + 1] = line end
    end
  elseif e == "user_notification" then
    notify(m.content or "")
  elseif e == "drop_items" then
    to_focus(m)
  end
end

local function draw_window(win, top)
  local x, y, w, h = win.x, win.y, win.w, win.h
  fb_rect(x - 1, y - TITLE_H - 1, w + 2, h + TITLE_H + 2, top and FRAME_FOCUS or FRAME)
  fb_rect(x, y - TITLE_H, w, TITLE_H - 1, top and TITLE_FOCUS or TITLE)
  local title = win.title
  local room = (w - TITLE_H - 8) // 4
  if #title > room then title = title:sub(1, math.max(0, room)) end
  fb_text(x + 3, y - TITLE_H + 1, title, top and TITLE_TEXT or 19)
  -- the close box
  local cx = x + w - TITLE_H
  fb_rect(cx, y - TITLE_H, TITLE_H, TITLE_H - 1, top and 11 or 18)
  line(cx + 2, y - TITLE_H + 2, cx + 6, y - 3, 7)
  line(cx + 6, y - TITLE_H + 2, cx + 2, y - 3, 7)
  if win.dead then
    fb_rect(x, y, w, h, 1)
    local ty = y + 2
    for _, l in ipairs(win.lines) do
      local cols = (w - 4) // 4
      l = fb_clean(l)
      repeat
        if ty + 6 > y + h then break end
        fb_text(x + 2, ty, l:sub(1, cols), l:sub(1, 1) == "*" and 12 or 11)
        l, ty = l:sub(cols + 1), ty + 7
      until #l == 0
    end
  else
    fb_rect(x, y, w, h, 0)
    clip(x, y, w, h)
    _blit_process_video(win.id, 0, 0, w, h, x, y)
    clip()
  end
end

local function draw()
  fb_rect(0, 0, 480, 270, DESKTOP)
  for i = 1, #wins do draw_window(wins[i], i == #wins) end
  -- the top bar
  fb_rect(0, 0, 480, BAR_H, BAR)
  fb_text(4, 2, "Tarvolin", BAR_TEXT)
  fb_rect(TERMINAL_BUTTON.x, 1, TERMINAL_BUTTON.w, BAR_H - 2, 10)
  fb_text(TERMINAL_BUTTON.x + 4, 2, "+terminal", BAR_TEXT)
  fb_text(112, 2, "ctrl+q quit  f11 fullscreen  f6 screenshot  type help in a terminal", 8)
  fb_text(456, 2, date("%H:%M"), BAR_TEXT)
  -- notifications, newest at the bottom
  local y = 262 - 9 * #notices
  for _, n in ipairs(notices) do
    local text = fb_clean(n[1]):sub(1, 112)
    local w = 4 * #text + 6
    fb_rect(240 - w // 2, y - 1, w, 9, 1)
    fb_text(240 - w // 2 + 3, y + 1, text, 6)
    y += 9
  end
  -- the pointer: an arrow drawn last
  for r = 0, 6 do fb_rect(mx, my + r, r < 4 and r + 1 or 7 - r, 1, 7) end
end

fb_init(480, 270)
_signal(65)  -- the host desktop folder, where captures go
-- the desktop opens in a window; f11 makes it fill the screen
_apply_system_settings({ fullscreen = false })
_signal(37)

while true do
  local ok, err = pcall(function()
    for m in inbox(down) do handle(m) end
    sync()
    frame += 1
    for i = #notices, 1, -1 do
      notices[i][2] -= 1
      if notices[i][2] <= 0 then table.remove(notices, i) end
    end
    -- with many processes the picture may take more than one slice: the screen keeps showing
    -- the last whole one until flip
    poke(0x547F, peek(0x547F) | 2)
    draw()
  end)
  if not ok then printh("wm: " .. tostring(err)) end
  flip()
end
