-- start-up library, run at the top of every process the system starts: RAM starts zeroed, so
-- each process sets its own palette, display size and font, and draws with the system's
-- drawing calls into a framebuffer array mapped over the display RAM at 0x10000.

local PALETTE = {
  0x000000, 0x1a1c2c, 0x3b2d5a, 0x2a5f6e, 0x4d8a5b, 0x9fc46b, 0xf2f0d8, 0xffffff,
  0x6b7a99, 0x94a3c2, 0xc9d4e8, 0xe86a5c, 0xf2b35a, 0x5cc0e8, 0x3a6fd8, 0x1e3a7a,
  0x2b2b33, 0x44444f, 0x6c6c78, 0x9a9aa6, 0xb85c9e, 0xe8a0c8, 0x7a4a2a, 0xc08a52,
  -- ramps for drawing: reds, browns and yellows, greens, blues, violets, greys
  0x3e1f2e, 0x6e2a3c, 0xa63a4a, 0xd85f6a, 0xff9a8a, 0xffd0b8, 0x4a2a1a, 0xa85a2e,
  0xe08a3a, 0xffc86a, 0xfff2a0, 0xd8d84a, 0x8ab838, 0x3f7a2a, 0x1f4a2a, 0x2a8a6a,
  0x4ad0a0, 0xa8f0d0, 0x1a3a4a, 0x2a6a8a, 0x4aa0d0, 0x8ad8ff, 0x2a2a6a, 0x4a4ab0,
  0x7a7ae8, 0xb0b0ff, 0x4a2a6a, 0x7a3aa0, 0xb06ad8, 0xe0a8ff, 0x6a2a5a, 0xd04a9a,
  0xff8ac8, 0x141418, 0x5a5a66, 0x80808c, 0xc0c0c8, 0xe0e0e6, 0xfff8f0, 0x202838,
}

-- The places in a process's memory that the system's own Lua code reads and writes, by name.
ADDR = {
  palettes = 0x5000,       -- four banks of 64 colours, 0x00RRGGBB words
  display_w = 0x5478,      -- i16: the display's size
  display_h = 0x547A,
  flags = 0x547F,          -- the process's flags: FRAME_NOT_READY while a frame is drawn
  remap = 0x5480,          -- the display's colour remap, 64 bytes
  cursor_x = 0x54F0,       -- i32: print's text cursor
  cursor_y = 0x54F4,
  read_mask = 0x5508, write_mask = 0x5509, sprite_mask = 0x550A, shape_mask = 0x550B,
  mix_volume = 0x553A,     -- the sound's volume
  audio_base = 0x553C,     -- the 64K pages of the sound's instruments and tracks, and of its music
  music_base = 0x553D,
  font = 0x5F56,           -- the high byte of the font's address
}
FRAME_NOT_READY = 2

-- The machine's requests by name, _signal(SIG.screenshot) and so on: the kernel gives every
-- process the table SIG, the same list it dispatches on.

-- the display: a w x h framebuffer at 0x10000 that every drawing call targets
function fb_init(w, h)
  poke2(ADDR.display_w, w)
  poke2(ADDR.display_h, h)
  if w < 1 or h < 1 then return end  -- a process without a display
  local fb = userdata("u8", w, h)
  _map_ram(fb, 0x10000)
  _set_draw_target(fb)
  clip()
  return fb
end

poke(ADDR.read_mask, 63) poke(ADDR.write_mask, 63) poke(ADDR.sprite_mask, 63) poke(ADDR.shape_mask, 63)  -- draw into every bit
pal()
for i = 1, #PALETTE do poke4(ADDR.palettes + 4 * (i - 1), PALETTE[i]) end
for i = 0, 63 do poke(ADDR.remap + i, i) end  -- identity display remap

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
poke(ADDR.font, 0x40)
srand()

function fb_rect(x, y, w, h, c)
  if w > 0 and h > 0 then rectfill(x, y, x + w - 1, y + h - 1, c) end
end

-- text made safe to show: the printer reads bytes below 32 as control codes (which could
-- clear the screen or poke memory), and the font has glyphs for 32..126 only
function fb_clean(s)
  return (tostring(s):gsub("\t", "  "):gsub("[%z\1-\31\127-\255]", "?"))
end

-- text at (x, y) in a 4x7 cell through the system printer; returns the x after the last
-- character
function fb_text(x, y, s, c)
  s = fb_clean(s)
  _print_kqscii(s, x, y, c)
  return x + 4 * #s
end

-- a program's print writes on its own display at the text cursor (which cls puts back at 0, 0),
-- a line at a time, scrolling at the bottom; print(text, x, y, colour) writes at x, y instead
function print(...)
  local n, a2, a3 = select("#", ...), select(2, ...)
  local w, h = peek2(ADDR.display_w), peek2(ADDR.display_h)
  if w < 1 or h < 1 then return end
  if n >= 3 and type(a2) == "number" and type(a3) == "number" then
    local text, _, _, c = ...
    fb_text(flr(a2), flr(a3), tostring(text), type(c) == "number" and c or 7)
    return
  end
  local t = {}
  for i = 1, n do t[#t + 1] = tostring((select(i, ...))) end
  local x, y = peek4(ADDR.cursor_x), peek4(ADDR.cursor_y)
  for line in (table.concat(t, " ") .. "\n"):gmatch("(.-)\n") do
    if y + 7 > h then  -- scroll the display up a line
      memcpy(0x10000, 0x10000 + 7 * w, (h - 7) * w)
      fb_rect(0, h - 7, w, 7, 0)
      y = h - 7
    end
    fb_text(x + 1, y + 1, line, 7)
    y += 7
  end
  poke4(ADDR.cursor_x, x, y)
end

-- Each frame of a program run by the system: the buttons are read only while its window has
-- the focus (the window manager says so with a "focus" message), and the frame is marked not
-- ready until flip, so nobody shows a half-drawn picture of it.
local read_message, has_focus, reads_inbox = _read_message, false, false
function _read_message()
  reads_inbox = true
  local m = read_message()
  if m and m.event == "focus" and m._from == PID.wm then has_focus = m.on and true or false end
  return m
end
function _frame_begin()
  -- a program that never reads its inbox still hears about the focus
  if not reads_inbox then
    while _read_message() do end
    reads_inbox = false
  end
  _update_buttons(has_focus)
  poke(ADDR.flags, peek(ADDR.flags) | FRAME_NOT_READY)
end

-- The messages waiting in the inbox, oldest first, one a call: `for m in inbox(mods) do`.
-- Input comes from the machine (to the window manager) or from the window manager (to the
-- window with the focus). The machine reports presses, releases and typed text in the order
-- they happened, and a program that missed frames finds a key's release in the same batch as
-- its press: `mods`, when given, holds the modifiers that are down (true), each set when its
-- press is reached and cleared when its release is.
local MODIFIERS = { [224] = true, [225] = true, [226] = true, [227] = true, [228] = true,
                    [229] = true, [230] = true, [231] = true }
local function modifier(m)
  return (m.event == "keydown" or m.event == "keyup") and MODIFIERS[m.scancode] and (not m._from or m._from == PID.wm)
end
function inbox(mods)
  local batch, m = {}, _read_message()
  while m do
    batch[#batch + 1] = m
    m = _read_message()
  end
  local i = 0
  return function()
    i += 1
    m = batch[i]
    if m and mods and modifier(m) then mods[m.scancode] = m.event == "keydown" or nil end
    return m
  end
end
