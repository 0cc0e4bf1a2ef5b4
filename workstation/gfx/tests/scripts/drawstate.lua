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
