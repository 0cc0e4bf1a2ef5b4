-- The window manager's own keys (KEYS.desktop in /system/lib/keys.lua) and what they do: quit,
-- the whole screen, screenshots, a cart's label, GIFs and a new terminal. Loaded by wm.lua, last,
-- with the table the window manager's parts share (desk); adds its functions to it.

local desk = ...
local wins, notify = desk.wins, desk.notify

local fullscreen = false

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
  local win = desk.focused()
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
-- The desktop's keys, which wait while the question about unsaved work is open (its keys are
-- the kit dialog's).
local function desktop(run) return function() if ui.is_open() then return false end run() end end
local keys = ui.keymap("desktop", {
  quit = desktop(desk.quit),
  fullscreen = desktop(toggle_fullscreen),
  screenshot = desktop(screenshot),
  label = desktop(label),
  gif = desktop(gif),
  terminal = desktop(desk.new_terminal),
})

-- A desktop key counts whatever other modifiers are held with it: the key is tried with every
-- modifier held, then with fewer. True when the desktop took it.
function desk.desktop_key(ev)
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
