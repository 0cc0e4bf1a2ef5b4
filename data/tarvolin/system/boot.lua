--[[ /system/boot.lua: the root process.

  It starts the services process (id 2), the window manager (id 3) and the terminal (id 4),
  then gives each living process a slice of every frame. Every process's source begins with
  the start-up library below: RAM starts zeroed, so each sets its own palette, display size
  and font, and draws with the system's drawing calls into a framebuffer array mapped over
  the display RAM at 0x10000.
]]

local HEAD = [==[
-- start-up library: palette, display size, framebuffer and a small font
local FB, W, H = 0x10000, 480, 270

local PALETTE = {
  0x000000, 0x1a1c2c, 0x3b2d5a, 0x2a5f6e, 0x4d8a5b, 0x9fc46b, 0xf2f0d8, 0xffffff,
  0x6b7a99, 0x94a3c2, 0xc9d4e8, 0xe86a5c, 0xf2b35a, 0x5cc0e8, 0x3a6fd8, 0x1e3a7a,
  0x2b2b33, 0x44444f, 0x6c6c78, 0x9a9aa6, 0xb85c9e, 0xe8a0c8, 0x7a4a2a, 0xc08a52,
}
-- the framebuffer is a typed array mapped over the display RAM, and the draw target
local fb = userdata("u8", W, H)
_map_ram(fb, FB)
_set_draw_target(fb)
poke(0x5508, 63) poke(0x5509, 63) poke(0x550a, 63) poke(0x550b, 63)  -- draw into every bit
pal()
for i = 1, #PALETTE do poke4(0x5000 + 4 * (i - 1), PALETTE[i]) end
for i = 0, 63 do poke(0x5480 + i, i) end  -- identity display remap
poke2(0x5478, W)
poke2(0x547A, H)

-- characters 32..126, 3x5, one octal digit a row (4 is the left column)
local FONT = {
  "00000","22202","55000","57575","27362","51245","25357","22000","12221","42224","05250","02720",
  "00024","00700","00002","11244","75557","26227","71747","71317","55711","74717","74757","71111",
  "75757","75717","02020","02024","12421","07070","42124","71302","25743","25755","65656","34443",
  "65556","74647","74644","34553","55755","72227","11153","55655","44447","57755","65555","25552",
  "65644","25563","65655","34216","72222","55557","55552","55775","55255","55222","71247","64446",
  "44211","31113","25000","00007","42000","03553","46556","03443","13553","03743","12722","03536",
  "46555","20222","10116","45655","62223","07755","06555","02552","06564","03531","06544","03216",
  "27223","05557","05552","05577","05255","05316","07247","32623","22222","62326","03600",
}
-- the font in the printer's format at 0x4000: character width 4, wide width 8, line height 7,
-- then 8 bytes a character, one byte a row with the left pixel in bit 0
memset(0x4000, 0, 2048)
poke(0x4000, 4, 8, 7)
for i = 1, #FONT do
  for r = 0, 4 do
    local d = tonumber(FONT[i]:sub(r + 1, r + 1))
    poke(0x4000 + 8 * (31 + i) + r, (d & 4) >> 2 | (d & 2) | (d & 1) << 2)
  end
end
poke(0x5f56, 0x40)

function fb_rect(x, y, w, h, c)
  if w > 0 and h > 0 then rectfill(x, y, x + w - 1, y + h - 1, c) end
end

-- text at (x, y) in a 4x7 cell through the system printer; returns the x after the last
-- character
function fb_text(x, y, s, c)
  _print_kqscii(s, x, y, c)
  return x + 4 * #s
end
]==]

local SERVICES = [==[
-- services: nothing to serve yet; it answers every frame
while true do
  local m = _read_message()
  while m do m = _read_message() end
  flip()
end
]==]

local WM = [==[
-- window manager: a desktop with one full-screen terminal, the pointer and notifications
local TERMINAL = 4
local mx, my = -10, -10
local lines, input, notice, notice_t = {}, "", nil, 0
local dirty = true
local frame = 0

local function draw()
  fb_rect(0, 0, 480, 270, 2)                 -- desktop
  fb_rect(0, 0, 480, 9, 9)                   -- top bar
  fb_text(4, 2, "Tarvolin", 1)
  fb_rect(8, 14, 464, 248, 1)                -- the terminal window
  fb_rect(8, 14, 464, 8, 8)
  fb_text(12, 15, "terminal", 7)
  local y = 26
  local first = math.max(1, #lines - 31)
  for i = first, #lines do
    fb_text(12, y, lines[i], 6)
    y += 7
  end
  local x = fb_text(12, y, "> " .. input, 5)
  if frame % 60 < 30 then fb_rect(x, y, 3, 5, 5) end
  if notice then
    fb_rect(100, 240, 280, 12, 11)
    fb_text(104, 243, notice:sub(1, 68), 7)
  end
  -- the pointer: an arrow drawn last
  for r = 0, 6 do fb_rect(mx, my + r, r < 4 and r + 1 or 7 - r, 1, 7) end
end

local function handle(m)
  local e = m.event
  if e == "textinput" or e == "keydown" then
    send_message(TERMINAL, m)
  elseif e == "mouse" then
    mx, my = m.mx, m.my
    dirty = true
  elseif e == "terminal" and m._from == TERMINAL then
    lines, input = m.lines or {}, m.input or ""
    dirty = true
  elseif e == "report_error" or e == "user_notification" then
    notice, notice_t = tostring(m.content or ""), 240
    dirty = true
  end
end

_signal(37)
while true do
  local ok = pcall(function()
    local m = _read_message()
    while m do
      handle(m)
      m = _read_message()
    end
    frame += 1
    if frame % 30 == 0 then dirty = true end  -- the cursor blinks
    if notice_t > 0 then
      notice_t -= 1
      if notice_t == 0 then notice, dirty = nil, true end
    end
    if dirty then
      draw()
      dirty = false
    end
  end)
  if not ok then dirty = true end
  flip()
end
]==]

local TERM = [==[
-- terminal: runs each typed line as Lua; print writes to the terminal
local WM = 3
local lines, input = { "Tarvolin Workstation OS", "" }, ""
local changed = true

local function out(s)
  for line in (tostring(s) .. "\n"):gmatch("(.-)\n") do
    while #line > 112 do
      lines[#lines + 1] = line:sub(1, 112)
      line = line:sub(113)
    end
    lines[#lines + 1] = line
  end
  while #lines > 200 do table.remove(lines, 1) end
  changed = true
end

print = function(...)
  local t = {}
  for i = 1, select("#", ...) do t[#t + 1] = tostring((select(i, ...))) end
  out(table.concat(t, " "))
end

-- A typed line runs as a process of its own, whose print writes here: a statement first,
-- else an expression whose values are printed.
local function run(line)
  out("> " .. line)
  local head = "local __term = " .. pid() .. [[

print = function(...)
  local t = {}
  for i = 1, select("#", ...) do t[#t + 1] = tostring((select(i, ...))) end
  send_message(__term, { event = "print", text = table.concat(t, " ") })
end
]]
  local id = _create_process_from_code(head .. line, "line", "/ram/terminal_line.lua")
  if not id then _create_process_from_code(head .. "print(" .. line .. ")", "line", "/ram/terminal_line.lua") end
end

while true do
  local m = _read_message()
  while m do
    if m.event == "print" then
      out(m.text)
    elseif m.event == "textinput" then
      input = input .. m.text
      changed = true
    elseif m.event == "keydown" then
      if m.scancode == 40 or m.scancode == 88 then       -- return, keypad enter
        local line = input
        input = ""
        if #line > 0 then run(line) end
        changed = true
      elseif m.scancode == 42 and #input > 0 then        -- backspace
        input = input:sub(1, -2)
        changed = true
      end
    end
    m = _read_message()
  end
  if changed then
    local shown = {}
    for i = math.max(1, #lines - 31), #lines do shown[#shown + 1] = lines[i] end
    send_message(WM, { event = "terminal", lines = shown, input = input })
    changed = false
  end
  flip()
end
]==]

local function start(code, name, prog)
  _create_process_from_code(HEAD .. code, name, prog)
end

start(SERVICES, "services", "/system/services.lua")
start(WM, "wm", "/system/wm/wm.lua")
start(TERM, "terminal", "/system/apps/terminal.lua")

-- every process but the root gets a share of each frame; the window manager is not starved
while true do
  local list = _get_process_list()
  local share = 0.9 / math.max(1, #list - 1)
  for i = 1, #list do
    local id = list[i].id
    if id != 1 and _process_state(id) == 0 then _run_process_slice(id, share) end
  end
  flip()
end
