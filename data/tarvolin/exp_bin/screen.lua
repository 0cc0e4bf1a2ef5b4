-- screen (process 3 of a player, the one shown): the cart's display in the middle of the
-- picture, the machine's input passed on to the cart, and the cart's error when it stops with
-- one. It keeps a few keys of its own, as the desktop does: ctrl+q and alt+f4 quit, f11 and
-- alt+enter switch the whole screen on and off.

load(fetch("/system/lib/ui.lua"), "@/system/lib/ui.lua")()  -- for its text wrapping

local K = { q = 20, enter = 40, kp_enter = 88, f4 = 61, f11 = 68, lctrl = 224, lalt = 226, rctrl = 228, ralt = 230 }
local down = {}        -- modifier keys held
local cart             -- the cart's process id, once it is there
local x0, y0 = 0, 0    -- where its display stands
local lines            -- the error's lines, once it stopped with one
local fullscreen = false

local function find_cart()
  for _, p in ipairs(_get_process_list()) do
    if p.id > 3 then return p.id end
  end
end

local function shortcut(sc)
  local ctrl, alt = down[K.lctrl] or down[K.rctrl], down[K.lalt] or down[K.ralt]
  if (ctrl and sc == K.q) or (alt and sc == K.f4) then
    _signal(SIG.quit)
  elseif sc == K.f11 or (alt and (sc == K.enter or sc == K.kp_enter)) then
    fullscreen = not fullscreen
    _apply_system_settings({ fullscreen = fullscreen })
  else
    return false
  end
  return true
end

local function show_error(text)
  lines = lines or {}
  local traceback = tostring(text):match("^stack traceback:")
  for line in (tostring(text) .. "\n"):gmatch("(.-)\n") do
    line = line:gsub("^%s+", "  ")
    -- of a traceback, only the frames of the cart's own files: the start-up code around it
    -- means nothing to the reader
    local keep = #line > 0 and (not traceback or line:match("^stack") or line:match("/ram/cart"))
    if keep and #lines < 30 then
      lines[#lines + 1] = line
      printh(line)  -- a headless player shows it too
    end
  end
  _signal(SIG.run_failed)  -- the player's exit status says so
  if stat(315) == 1 then _signal(SIG.quit) end
end

local function handle(m)
  local e = m.event
  if e == "report_error" then return show_error(m.content or "") end
  -- the cart has ended: the player with it, unless its error is on the screen
  if e == "cart_ended" and m._from == 1 then
    if not lines then _signal(SIG.quit) end
    return
  end
  -- input comes from the machine only
  if m._from and m._from != 3 then return end
  if e == "keydown" and shortcut(m.scancode) then return end
  if not cart or lines then return end
  if e == "mouse" then
    send_message(cart, { event = "mouse", mx = m.mx - x0, my = m.my - y0, mb = m.mb })
  elseif e == "keydown" or e == "keyup" or e == "textinput" or e == "mousewheel" or e == "drop_items" then
    send_message(cart, m)
  end
end

-- The window shows the cart's display alone at the largest whole scale it holds (a 256x160
-- display three times over in a 960x540 window). The cart's error takes the place of its
-- display, so the window keeps that scale and the message stands where the user was looking.
local view = {}
local function show_view(x, y, w, h)
  if view.x == x and view.y == y and view.w == w and view.h == h then return end
  view = { x = x, y = y, w = w, h = h }
  _apply_system_settings({ view_x = x, view_y = y, view_w = w, view_h = h })
end

-- The error's lines broken between words to the width of the view, their indents kept; as many
-- as its height holds, the last of them "..." when some are left out (standard output has
-- them all).
local function error_rows(w, h)
  local cols, room, rows = math.max(1, (w - 8) // ui.CW), math.max(1, (h - 4) // ui.CH), {}
  for _, l in ipairs(lines) do
    local indent = l:match("^ *"):sub(1, cols // 2)
    for _, piece in ipairs(ui.wrap_text(fb_clean(l), (cols - #indent) * ui.CW)) do
      rows[#rows + 1] = indent .. piece
    end
  end
  if #rows > room then
    for i = #rows, room + 1, -1 do rows[i] = nil end
    rows[room] = "..."
  end
  return rows
end

local function draw()
  cls(0)
  if lines then
    -- where the cart's display stood; a cart that never showed one gets a cart's usual size
    local v = view.w and view.w > 0 and view or { x = (480 - 256) // 2, y = (270 - 160) // 2, w = 256, h = 160 }
    show_view(v.x, v.y, v.w, v.h)
    local rows = error_rows(v.w, v.h)
    local y = v.y + math.max(2, (v.h - ui.CH * #rows) // 2)
    for _, r in ipairs(rows) do
      fb_text(v.x + 4, y, r, 11)
      y += ui.CH
    end
  elseif cart then
    local w, h = _get_process_display_size(cart)
    x0, y0 = math.max(0, (480 - w) // 2), math.max(0, (270 - h) // 2)
    _blit_process_video(cart, 0, 0, math.min(w, 480), math.min(h, 270), x0, y0)
    if w > 0 and h > 0 then show_view(x0, y0, math.min(w, 480), math.min(h, 270)) end
  end
end

-- the player opens in a window; f11 makes it fill the screen
_apply_system_settings({ fullscreen = false })
_signal(SIG.wm_ready)

while true do
  if not cart then
    cart = find_cart()
    -- the cart has the only window, so it reads the buttons
    if cart then send_message(cart, { event = "focus", on = true }) end
  end
  for m in inbox(down) do handle(m) end
  draw()
  flip()
end
