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
