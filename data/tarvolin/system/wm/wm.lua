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
-- This file keeps the main loop, the pointer and the wiring; each concern is a file beside it,
-- with its own state, which the others reach through the functions it adds to desk: shares.lua
-- (senders and shares), notices.lua (notices and error reports), focus.lua (the focus and what
-- a program may ask of it), windows.lua (placing, following and drawing windows), work.lua (the
-- user's work), bar.lua (the top bar) and shortcuts.lua (the desktop's keys and captures).

load(fetch("/system/lib/ui.lua"), "@/system/lib/ui.lua")()
load(fetch("/system/lib/open.lua"), "@/system/lib/open.lua")()

local BAR_H, TITLE_H = 9, 9
local C = ui.C
-- the kit's colours, and the desktop's own where the kit has none: the desktop, the top bar and
-- its text, its pale buttons (and the names on the buttons of windows), a hidden window's button
local DESKTOP, WHITE = 2, 7
local colours = { BAR = 9, BAR_TEXT = 1, PALE = 10, HIDDEN = 8, WHITE = WHITE, FRAME = C.bar, FRAME_FOCUS = C.sel,
                  TITLE = C.panel, TITLE_FOCUS = C.accent }

local wins = {}        -- bottom to top
local mx, my, mb = -10, -10, 0
local drag             -- { win, dx, dy } while a title bar is held
local held_in          -- the window a button press began in, which gets the pointer until release
local swallowed        -- a press the desktop took for itself (the list of more), until its release
local down = {}        -- modifier keys held (inbox keeps it)
local frame = 0

-- what the window manager's parts share: the windows, the sizes of the bar and title bars, the
-- colours, and each part's functions
local desk = { wins = wins, BAR_H = BAR_H, TITLE_H = TITLE_H, colours = colours }
-- the machine's frames counted so far
function desk.frame() return frame end
-- the pointer lets go of win, which closed or hid
function desk.let_go(win)
  if drag and drag.win == win then drag = nil end
  if held_in == win then held_in = nil end
end
-- (in this order: a part may take another's functions as it loads, so it comes after that one)
for _, path in ipairs({ "/system/wm/shares.lua", "/system/wm/notices.lua", "/system/wm/focus.lua",
                        "/system/wm/windows.lua", "/system/wm/work.lua", "/system/wm/bar.lua",
                        "/system/wm/shortcuts.lua" }) do
  load(fetch(path), "@" .. path)(desk)
end

local function pointer(m)
  local was = mb
  mx, my, mb = m.mx, m.my, m.mb
  ui.mouse.x, ui.mouse.y, ui.mouse.b = mx, my, mb
  local at, pressed = { x = mx, y = my }, (mb & 1) == 1 and (was & 1) == 0
  if ui.is_open() then
    desk.close_list()
    if pressed then desk.ask_input({ kind = "press", x = mx, y = my, b = 1 }) end
    return
  end
  -- a press on the list of more, or the one that closed it, reaches no window, nor does its
  -- release
  if pressed and desk.list_open() then
    desk.list_click(mx, my)
    swallowed = true
  end
  if swallowed then
    if (mb & 1) == 0 then swallowed = nil end
    return
  end
  if pressed then
    local win = desk.hit(mx, my)
    -- a sandbox's window the person has not seen there takes no click: it goes to the window
    -- of the person's own that it covers there, which is what the person saw
    if win and not desk.seen_there(win, mx, my) then win = desk.own_at(mx, my) end
    if win then
      desk.give_focus(win, mx, my)
      if my < win.y then
        if mx >= win.x + win.w - TITLE_H then desk.request_close(win)
        elseif mx >= win.x + win.w - 2 * TITLE_H then desk.minimise(win)
        else drag = { win = win, dx = mx - win.x, dy = my - win.y } end
      else
        held_in = win
      end
    elseif my < BAR_H then
      desk.bar_click(mx, my)
    end
  end
  if drag then
    drag.win.x, drag.win.y = mx - drag.dx, my - drag.dy
    drag.win.x = math.max(-drag.win.w + 24, math.min(drag.win.x, 456))
    drag.win.y = math.max(BAR_H + TITLE_H + 1, math.min(drag.win.y, 269))
    -- the person moves it: where they hold it is where they gave it the focus
    desk.moved(drag.win, mx, my)
    if (mb & 1) == 0 then drag = nil end
    return
  end
  -- the window a press began in hears its release even when the press brought another window
  -- forward (a cart's code tab), so it never takes the button as still held
  local win = held_in or desk.focused()
  if win and not win.dead and (win == desk.focused() or win == held_in) then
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
  if desk.work_message(m) then return end
  -- the text of the key that answered the desktop's question reaches no window
  if ui.answer_typed(m) then return end
  if e == "keydown" then
    -- while the question is on the screen it takes every key
    local ev = ui.key_event(m.scancode, down)
    if desk.desktop_key(ev) then return end
    if ui.is_open() then desk.ask_input(ev) else desk.to_focus(m) end
  elseif e == "textinput" and ui.is_open() then
    -- nor does the typing reach a window then
  elseif e == "keyup" or e == "textinput" or e == "mousewheel" then
    desk.to_focus(m)
  elseif e == "mouse" then
    pointer(m)
  elseif e == "report_error" then
    desk.report(m)
  elseif e == "user_notification" then
    desk.notify(m.content or "", desk.sender(m))
  elseif e == "new_window" and m._from and m._from ~= PID.wm then
    desk.window_request(m)
  elseif e == "drop_items" then
    desk.to_focus(m)
  end
end

local function draw()
  fb_rect(0, 0, 480, 270, DESKTOP)
  desk.draw_windows()
  local bar, named = desk.draw_bar()
  -- notifications, newest at the bottom
  desk.draw_notices()
  -- the list of more, over the windows and notices
  desk.draw_list(bar, named)
  desk.draw_question()
  -- what this picture shows under the pointer, and since when (seen_there)
  desk.see(mx, my, bar)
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
    desk.forget_parents()
    for m in inbox(down) do
      handle(m)
      desk.tell_gate()
    end
    desk.sync()
    desk.run_jobs()
    frame += 1
    desk.age_notices()
    draw()
  end)
  if not ok then printh("wm: " .. tostring(err)) end
  flip()
end
