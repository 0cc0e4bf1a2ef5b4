-- Printing in the 8-bit character set with a small font of our own at 0x4000: 4-pixel
-- characters, 8-pixel wide characters, 6-pixel lines. Glyph 'a' is a 3x3 block, 'b' two
-- bars, 'x' a cross, glyph 6 a dot.
local W, H = 20, 12
local t = canvas(W, H)
memset(0x4000, 0, 2048)
poke(0x4000, 4, 8, 6)
local function glyph(c, ...) poke(0x4000 + 8 * c, ...) end
glyph(97, 7, 7, 7) glyph(98, 5, 5, 5) glyph(120, 5, 2, 5) glyph(6, 1) glyph(200, 0xff)
poke(0x5f56, 0x40)
color(7)
local show_picture = show
local function show(title)
  show_picture(title)
  poke(0x5f36, 0)
end
local function cursor_at() return peek4(0x54f0) .. "," .. peek4(0x54f4) end

print("ab at 1,1 returns", _print_kqscii("ab", 1, 1), "cursor", cursor_at())
poke(0x5f36, 4)
print("without the newline", _print_kqscii("ab", 1, 8), "cursor", cursor_at())
show("two glyphs, a character width apart")

_print_kqscii("\1" .. "3x", 0, 0)
_print_kqscii("xxx", 0, 4)
_print_kqscii("\1" .. "0xa", 0, 8)
show("repeat 3 equals three x's; repeat 0 skips the x")

print("wide", _print_kqscii("\6wab\6-wa", 0, 0))
show("wide glyphs advance twice as far; -w switches back")

_print_kqscii("\6:ff818181818181ff", 1, 1)
print("trailing code 6", _print_kqscii("a\6", 10, 1))
show("inline glyph square; a trailing code 6 draws glyph 6")

print("pause", _print_kqscii("a\6" .. "3ab", 0, 0))
show("the print stops at a pause")

_print_kqscii("\6!0100\1\2", 0, 0)
print("poke command", peek(0x100), peek(0x101), peek(0x102))
_print_kqscii("\6@0110" .. "0002xyz", 0, 0)
print("poke L bytes", peek(0x110), peek(0x111), peek(0x112))
show("the poke commands draw nothing")

poke(0x5f36, 4)
_print_kqscii("\6s3", 5, 0) _print_kqscii("\t", 5, 0)
print("tab from 5", cursor_at())
_print_kqscii("\6s3\t", 12, 0)
print("tab from 12", cursor_at())
cls()

poke(0x5f36, 0x80 | 4)
print("wrap at the clip's edge", _print_kqscii("aaaaaaa", 0, 0))
show("wrapping on: the sixth glyph starts a new line")

_print_kqscii("\12" .. "ca\2" .. "3b", 0, 0)
print("code 12 sets the pen", peek2(0x550c))
color(7)
_print_kqscii("a\3" .. "ha\4" .. "ia\5" .. "hga", 0, 6)
show("colour codes; cursor moves by code 3, 4, 5")

_print_kqscii("ab\8x\rb\nx", 0, 0)
show("backspace, carriage return, newline")

_print_kqscii("\6ia\6-i\6#b", 2, 1)
show("inverted, then solid background (border box one pixel left and up)")

_print_kqscii("\6o$01a", 2, 2)
_print_kqscii("\6u\6-ba", 12, 2)
show("outline in the foreground colour; underline")

_print_kqscii("\6ta\6=\6-ta\6=", 0, 0)
_print_kqscii("\6pa", 10, 0)
show("tall, stripey; dotted")

_print_kqscii("\6x2aaa\6y3\na", 0, 0)
show("character width 2 and height 3")

poke(0x5f36, 4)
_print_kqscii("a\11" .. "kx", 4, 8)
print("decoration returns the cursor", cursor_at())
show("decoration: x drawn two left and three up of the last glyph")

poke(0x5f57, 0x48)  -- an empty alternate font
poke(0x5f36, 4)
_print_kqscii("a\14a\15a", 0, 0)
print("fonts", cursor_at())
show("alternate font (a zero header taken as stored: nothing drawn, no advance), back")

poke(0x5f58, 1 | 0x10) poke2(0x550c, 0x0207)
_print_kqscii("a", 1, 1)
poke(0x5f58, 0)
show("attributes byte: solid background from the pen's high byte (no border)")

_print_kqscii("a\6c3b", 0, 0)
show("code 6 c clears the target and homes the cursor")

print("delay pauses after one glyph", _print_kqscii("\6d" .. "2abab", 0, 0))
print("numbers print", _print_kqscii(12, 0, 6))
print("no text", select("#", _print_kqscii({}, 0, 0)))
cls()

-- The codes at each end of what they read and one past: each case prints the furthest x the
-- print reached and where the cursor ended (no closing newline unless the case says nl).
local function at_ends(cases)
  for _, c in ipairs(cases) do
    poke(0x5f36, c.nl and 0 or 4)
    poke4(0x54f8, 0)
    print(c[1], _print_kqscii(c[2], c.x or 0, c.y or 0), "cursor", cursor_at())
  end
  poke(0x5f36, 0)
  cls()
end
at_ends({
  {"x parameter as the last byte", "\6x2"},
  {"j with both digits", "\6j12"},
  {"j with one, then the newline", "\6j2", nl = true},
  {"trailing code 1 draws glyph 1", "a\1", nl = true},
  {"o cut by a zero byte", "\6o$\0" .. "1aa"},
  {"@ with its 8 digits", "\6@01100000"},
  {"@ with 7", "\6@0110000"},
  {": with 16 hex digits", "\6:" .. ("f"):rep(16)},
  {": with 15", "\6:" .. ("f"):rep(15)},
  {". with 8 bytes", "\6.12345678"},
  {". with 7", "\6.1234567"},
  {"code 6 0 is no pause", "\6" .. "0a"},
  {"code 6 9 pauses", "\6" .. "9a"},
  {"delay 1 pauses after one glyph", "\6d1abab"},
  {"glyph 127 narrow", "\127"},
  {"glyph 128 wide", "\128"},
  {"tab width 0 stays", "\6x0\t", x = 2},
  {"tab width 1 moves one", "\6x1\6s1\t", x = 2},
})

poke(0x5f59, 0, 0x10, 0)  -- tab stops of two characters
at_ends({{"tab of the metrics", "\t"}})
poke(0x5f59, 0, 0, 0)

poke(0x4005, 1)  -- the font's width nibbles: 'a' 4 (that is -4), 'b' 3
poke(0x4030, 0x40, 0x03)
at_ends({{"width nibble 4", "a"}, {"width nibble 3", "b"}})
poke(0x4005, 0)
poke(0x4030, 1, 0)

poke(0x5f36, 4)
for _, ch in ipairs({"/", "0", "9", ":", "`", "a", "z"}) do
  _print_kqscii("\12" .. ch, 0, 0)
  print("code 12 " .. ch .. " sets the pen", peek2(0x550c))
end
color(7)
poke4(0x54f0, 3)
print("two arguments: text, colour", _print_kqscii("a", 5), "cursor", cursor_at(), "pen", peek2(0x550c))
color(7)
cls()

_print_kqscii("\6:90/:af`gAF@G0000", 1, 1)
show("hex digits at each end: 9 0 / : a f ` g A F @ G")

poke(0x5f36, 0x80 | 4)
_print_kqscii("aaaaa", 1, 0)
show("wrapping from x 1: the fifth glyph would end one past the edge")

poke(0x5f36, 4)
_print_kqscii("\6-b\2" .. "3\6x0a", 1, 1)
_print_kqscii("\6-b\2" .. "3\6x1a", 3, 1)
_print_kqscii("\6-b\2" .. "3\6y0a", 6, 1)
_print_kqscii("\6-b\2" .. "3\6y1a", 11, 1)
_print_kqscii("\6i\6y0a", 15, 1)
show("widths and heights 0 and 1, solid; inverted height 0 keeps its border row")

poke(0x5f36, 4)
_print_kqscii("\6ta", 1, 3)
_print_kqscii("\6t\6=\6y3a", 6, 3)
glyph(201, 0, 0, 0, 0, 0, 0, 0, 0x5a)
_print_kqscii("\6y8\201", 11, 2)
_print_kqscii("\6w\200", 1, 10)
show("tall with its border row; tall stripey 3 rows; a glyph's eighth row; a full row wide")

canvas(32, 8)
poke(0x5f36, 4)
_print_kqscii("\6y3\6o!08a", 2, 2)
_print_kqscii("\6y3\6o!80a", 9, 2)
_print_kqscii("\6y3\6o!04a", 16, 2)
_print_kqscii("\6y3\6o!g0a", 23, 2)
show("outlines alone: left; down right; up right; a mask bit past the nine")
