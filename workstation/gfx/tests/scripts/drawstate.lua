-- Draw state: pen colour, palettes and colour tables, transparency, fill patterns, camera,
-- clip, sprite flags and cls. Expected values come from the layout of the draw state.
local function check(name, got, want)
  print(name, got == want and "ok" or ("FAIL: got " .. tostring(got) .. ", want " .. tostring(want)))
end
local function row(addr)  -- 64 bytes as a string of hex pairs, shortened when uniform
  local s, first, same = "", peek(addr), true
  for i = 0, 63 do
    local v = peek(addr + i)
    same = same and v == first
    s = s .. string.format("%02x", v)
  end
  return same and string.format("64x%02x", first) or s
end

-- pen colour
color() check("color()", peek2(0x550c), 6)
color(0x100000007) check("color ignores pattern bits", peek2(0x550c), 7)
check("pattern untouched", peek8(0x5500), 0)

-- the defaults that pal() restores (the colour-table pages start marked)
pal()
check("table 0 row 0 transparent", row(0x8000), (function()
  local s = "" for i = 0, 63 do s = s .. string.format("%02x", i) end return s end)())
check("table 0 row 5 opaque", row(0x8000 + 64 * 5), "64xc5")
check("table 2 keeps the destination", peek(0xa000 + 64 * 9 + 17), 0x80 | 17)
check("remap identity", peek(0x5480 + 33), 33)

pal(8, 12) check("pal(8,12)", row(0x8000 + 64 * 8), "64xcc")
pal(8, 12, 64) check("pal(8,12,64) table 1", row(0x9000 + 64 * 8), "64xcc")
pal(70, 3) check("pal(70,3) table 1 row 6", row(0x9000 + 64 * 6), "64xc3")
pal(5, 0x123456, 2) check("palette bank 0", peek4(0x5000 + 4 * 5), 0x123456)
pal(69, 0xabcdef, 2) check("palette bank 1", peek4(0x5000 + 4 * 69), 0xabcdef)
pal(7, 9, 1) check("remap", peek(0x5480 + 7), 9)
pal(1) check("pal(1) restores the remap", peek(0x5480 + 7), 7)
check("pal(1) leaves tables", row(0x8000 + 64 * 8), "64xcc")
pal(0) check("pal(0) restores tables", row(0x8000 + 64 * 8), "64xc8")
pal(2) check("pal(2) system palette", peek4(0x5000 + 4 * 8), 0xff004d)
check("pal(2) bank 3", peek4(0x5000 + 4 * (192 + 31)), 0xf49671)
pal({[1] = 2, x = 5}) check("pal table", row(0x8000 + 64), "64xc2")

-- transparency
palt(3, true) check("palt(3,true)", peek(0x8000 + 64 * 3 + 10), 10)
pal() check("pal() after palt", row(0x8000 + 64 * 3), "64xc3")
palt(0b11) check("palt(0b11) colour 1", peek(0x8000 + 64 + 9), 9)
check("palt(0b11) colour 2 opaque", peek(0x8000 + 128 + 9), 0xc2)
palt() check("palt() colour 0 only", peek(0x8000 + 64 + 9), 0xc1)
check("palt() colour 0", peek(0x8000 + 9), 9)
palt(3, false) check("palt(3,false)", row(0x8000 + 64 * 3), "64xc3")
palt(0x83, true) check("palt keeps high bits", peek(0xa000 + 64 * 3 + 5), 0x85)

-- without a draw target fillp, clip and cls do nothing
fillp(0x5a5a) check("fillp without target", peek8(0x5500), 0)
check("clip without target", select("#", clip()), 0)

local t = userdata("u8", 40, 30)
_set_draw_target(t)
check("target clip words", peek2(0x552c) .. "," .. peek2(0x552e), "40,30")
fillp(0x5a5a) check("fillp(0x5a5a)", string.format("%x", peek8(0x5500)), "55aa55aa55aa55aa")
fillp(1, 2, 4, 8, 16, 32, 64, 128) check("fillp rows", string.format("%x", peek8(0x5500)), "102040810204080")
fillp() check("fillp()", peek8(0x5500), 0)
color(0x1f0f00000007)
check("colour bit 32 ignored by color", peek8(0x5500), 0)

-- camera
print("camera", camera(5, 6))
print("camera", camera())

-- clip
print("clip", clip(10, 10, 20, 20))
print("clip intersect", clip(0, 0, 15, 15, true))
check("clip words", peek2(0x5528) .. "," .. peek2(0x552a) .. "," .. peek2(0x552c) .. "," .. peek2(0x552e), "10,10,15,15")
print("clip empty", clip(30, 0, 5, 5, true))
print("clip reset", clip())
print("clip left of the target", clip(-20, 0, 10, 10))
print("clip after", clip())

-- the clip's ends: 3 arguments reset it; a width or height of 0 is empty, of 1 is not
clip(5, 5, 5, 5)
print("clip of 3 arguments", clip(1, 2, 3))
check("clip of 3 arguments resets", peek2(0x5528) .. "," .. peek2(0x552a) .. "," .. peek2(0x552c) .. "," .. peek2(0x552e), "0,0,40,30")
for _, c in ipairs({{1, 1}, {0, 1}, {1, 0}}) do
  check("clip " .. c[1] .. "x" .. c[2] .. " empty", select(5, clip(0, 0, c[1], c[2])), c[1] == 0 or c[2] == 0)
end
clip()
-- the clip's far edge is held at the target's, from the words as poked: at 40 and one past
poke(0x5508, 63, 63, 63, 63)
for _, x1 in ipairs({40, 41}) do
  local first_of_row_1 = t[40]
  poke2(0x552c, x1)
  pset(40, 0, 7) pset(39, 0, 7)
  check("pset past a far edge of " .. x1, t[40] .. "," .. t[39], first_of_row_1 .. ",7")
  check("clip width after a far edge of " .. x1, select(3, clip()), 40)
end
clip()
-- a target taller than 255: the far edge's high byte
local tall = userdata("u8", 4, 300)
_set_draw_target(tall)
pset(1, 290, 7) pset(1, 299, 7) pset(1, 300, 7)
check("tall target's last rows", tall[290 * 4 + 1] .. "," .. tall[299 * 4 + 1], "7,7")
_set_draw_target(t)
-- the eight pattern rows and not the byte after them
poke(0x5508, 0x3f)
fillp(1, 2, 4, 8, 16, 32, 64, 128)
check("fillp leaves the byte after the rows", peek(0x5508), 0x3f)
fillp()

-- sprite flags
fset(3, 0x81)
check("fget(3)", fget(3), 0x81)
check("fget(3, 7)", fget(3, 7), true)
check("fget(3, nil)", fget(3, nil), false)
fset(3, 9, true) check("fset bit 9", fget(3), 0x81)
fset(3, 1, true) fset(3, 0, false) check("fset bits", fget(3), 0x82)
check("fget masks the index", fget(3 + 0x2000), 0x82)

-- cls
cursor(7, 8)
cls(0x45)
check("cls", t[0] .. "," .. t[40 * 30 - 1], "69,69")
check("cls cursor", peek4(0x54f0) .. "," .. peek4(0x54f4), "0,0")

-- sprite flags at bit 7 and one past each end
fset(4, 0)
fset(4, 7, true) check("fset bit 7", fget(4), 0x80)
fset(4, -1, true) check("fset bit -1", fget(4), 0x80)
fset(4, 8, true) check("fset bit 8", fget(4), 0x80)

-- every table, row and column at its ends: pal() puts all four back whole, as often as asked
local function tables_default(from, to)
  for tb = from, to do
    for r = 0, 63 do
      for c = 0, 63 do
        local want = tb == 0 and (r == 0 and c or (r | 0xc0)) or ((tb << 6) | c)
        if peek(0x8000 + 0x1000 * tb + 64 * r + c) ~= want then return tb .. "," .. r .. "," .. c end
      end
    end
  end
  return "default"
end
palt(63, true) check("palt(63,true) last column", peek(0x8000 + 64 * 63 + 63), 63)
palt() check("palt() row 63 opaque", row(0x8000 + 64 * 63), "64xff")
pal(63, 9) pal(0x7f, 9) pal(0xbf, 9) pal(0xff, 9) pal(0xc0, 9)
pal() check("pal() restores all four tables", tables_default(0, 3), "default")
check("pal() leaves the sprite flags", fget(4), 0x80)
pal(63, 9) pal() check("pal() again restores table 0", tables_default(0, 0), "default")
pal(0, 9, 1) pal(63, 9, 1) pal(1)
check("pal(1) restores the remap's ends", peek(0x5480) .. "," .. peek(0x5480 + 63), "0,63")

-- a sprite's anchor is its own: the draw target, held by the machine alone, outlives it
_set_draw_target(userdata("u8", 8, 8))
cls(9) pset(7, 7, 3)
_set_spr(0, userdata("u8", 2, 2))
_set_spr(1, nil)
_set_spr(0, nil)
collectgarbage() collectgarbage()
local junk = {} for i = 1, 64 do junk[i] = userdata("u8", 8, 8) junk[i]:set(0, 1, 1, 1, 1, 1, 1, 1, 1) end
check("target kept past the sprites", pget(7, 7) .. "," .. pget(0, 0), "3,9")
