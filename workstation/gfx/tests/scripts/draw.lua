-- Drawing globals: golden pictures of each call on a small target, with the camera, clip,
-- colour tables, fill patterns, the inverted fill and batches.
local W, H = 16, 10
local t = canvas(W, H)

cls()
pset(1, 1, 7) pset(2, 2) pset(3) print("pget", pget(1, 1), pget(2, 2), pget(99, 0), pget(1))
camera(-4, -2) pset(0, 0, 8) camera()
show("pset: pen colour kept, camera")

rect(1, 1, 6, 4, 9) rect(8, 8, 12, 8, 10) rect(14, 2, 14, 7, 11)
show("rect: outline, one row, one column")

clip(2, 2, 10, 5) rectfill(0, 0, 15, 9, 12) clip()
rectfill(15, 9, 13, 7, 13)
show("rectfill: clipped, swapped corners")

line(0, 0, 15, 9, 7) line() line(3, 9) line(9, 3, 8)
show("line: segment; line(); move then draw")

circ(7, 4, 3, 10) circfill(13, 4, 2, 11) circ(2, 2, -1, 12)
show("circ, circfill, negative radius")

oval(0, 0, 8, 6, 9) ovalfill(10, 1, 15, 8, 14)
show("oval, ovalfill of an even box")

rrect(0, 0, 7, 6, 2, 6) rrectfill(8, 1, 8, 8, 3, 5) rrect(0, 7, 5, 3, 10, 4)
show("rrect, rrectfill, clamped radius")

fillp(0x5a5a) rectfill(0, 0, 7, 3, 0x0807) fillp()
rectfill(8, 0, 15, 3, 0x15a5a0908)
show("fill pattern: fillp and colour bit 32")
fillp()

-- inverted fill: everything in the clip but the shape
clip(1, 1, 14, 8)
circfill(7, 4, 2, 0x800000003) rectfill(0, 0, 3, 3, 0x800000000 | 4)
clip()
show("inverted circfill, then inverted rectfill over it")

-- colour tables: colour 5 drawn over colour 9 through row 5 of table 0
rectfill(0, 0, 15, 1, 9)
for d = 0, 63 do poke(0x8000 + 64 * 5 + d, d == 9 and 0xc2 or 0xc5) end
rectfill(0, 1, 15, 2, 5)
pal(0)
-- with the whole destination in the lookup, its high bits choose the table: pixels tagged
-- 0x40 use table 1, which keeps them
set(t, 0, 4, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43)
poke(0x550b, 255) rectfill(0, 3, 15, 5, 6) poke(0x550b, 63)
show("colour tables by source, destination and tag")

-- batches: pset rows carry colours; rows without one use the pen as the call began
color(2)
local rows = userdata("f64", 3, 4)
set(rows, 0, 0, 1, 1, 9, 2, 2, 10, 3, 3)
set(rows, 0, 2, 3, 3, 12, 4, 4, 13)
pset(rows)
print("pen after pset batch", peek2(0x550c))
pset(rows, 0, 2, 2, 6)  -- rows (1, 1) and (3, 3) without colours: the pen as the call began
print("pen after two-value rows", peek2(0x550c))
color(5)
local c = userdata("f64", 2, 2)
set(c, 0, 0, 4, 7, 11, 7)
circ(c, 0, 2, 2, 2) print("pen after circ batch", peek2(0x550c))
show("pset batch and a two-value circ batch")

local l = userdata("f64", 2, 3)
set(l, 0, 0, 15, 0, 15, 9, 0, 9)
poke4(0x5520, 0) poke4(0x5524, 0) color(13)
line(l) print("line state after polyline", peek(0x551f))
local r = userdata("f64", 5, 2)
set(r, 0, 0, 2, 2, 5, 5, 14, 9, 2, 12, 6, 11)
rectfill(r, 0, 0)
rectfill(r)
show("line polyline batch; rectfill batch")
