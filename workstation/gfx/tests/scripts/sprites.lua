-- Sprites, stretched sprites, textured lines and maps, and element access and copies of
-- typed arrays.
local W, H = 16, 8
local t = canvas(W, H)

-- a 4x2 sprite: 1 2 3 4 / 5 6 7 8
local s = userdata("u8", 4, 2)
set(s, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8)
_set_spr(1, s)
spr(1, 0, 0) spr(s, 5, 0, true) spr(1, 10, 0, false, true) spr(1, 14, 3, true, true)
camera(-2, -5) spr(1, 0, 0) camera()
show("spr: plain, flip x, flip y, both over the edge, camera")

clip(2, 0, 12, 8) spr(1, 0, 0, true) spr(1, -2, 4) clip()
show("spr: flipped left of the clip shows the mirror's right part")

-- spr batch rows ignore the camera; a negative flip value flips
local b = userdata("f64", 5, 2)
set(b, 0, 0, 1, 0, 0, -1, 1, 1, 6, 2, 1, -1)
camera(3, 3) spr(b) camera()
show("spr batch")

-- sspr: stretched, and a negative width is the flip 16 pixels further left
sspr(1, 0, 0, 4, 2, 0, 0, 8, 4)
sspr(1, 0, 0, 4, 2, 8, 4, 8, 2, true)
show("sspr: doubled; stretched with flip x")
sspr(1, 0, 0, 4, 2, 16, 0, -16, 4)
local a = picture(t, W, H) cls()
sspr(1, 0, 0, 4, 2, 0, 0, 16, 4, true)
print("sspr dw=-16 equals flip x further left", a == picture(t, W, H))
cls()
-- reaching outside the sprite is cut to it
sspr(1, -2, 0, 6, 2, 0, 0, 12, 2)
sspr(1, 2, 1, 9, 9, 0, 4, 4, 4)
show("sspr: negative sx moves right; a source past the edge is cut")

-- tline3d: a textured line; u1, v1 default to follow the line
tline3d(s, 0, 0, 7, 0, 0, 0, 4, 0)
tline3d(s, 0, 2, 3, 2, 0, 1)
tline3d(s, 0, 4, 3, 4, 0, 0, 4, 0, 1, 1, 0x100)
tline3d(s, 5, 4, 5, 5, 3, 0, 3, 2, 0, 1)
print("tline3d with w0 <= 0 draws nothing", t[4 * W + 5] == 0)
show("tline3d: stretched, default ends, last pixel omitted")

-- maps: cells name sprites; bit 14 flips across, bit 15 down, bit 13 transposes
local m = userdata("i16", 3, 2)
set(m, 0, 0, 1, 1 | 0x4000, 1 | 0x8000, 0, 2, 1)
_draw_map(m, 0, 0, 0, 0, 3, 2, 0, 4, 2)
show("map: plain, flipped across, flipped down; tile 0 skipped; empty sprite 2")
_set_spr(0, s)
_draw_map(m, -2, 0, 0, 0, 3, 1, 0, 4, 2)
_draw_map(m, 0, 1, 0, 4, 1, 1, 0, 4, 2)
poke(0x5f36, 8)
_draw_map(m, 0, 1, 0, 6, 1, 1, 0, 4, 2)
poke(0x5f36, 0)
show("map: mx = -2 puts column 0 at 8; tile 0 drawn only with bit 3 of 0x5f36")
fset(1, 0x02)
_draw_map(m, 0, 0, 0, 0, 3, 2, 1, 4, 2)
print("layers 1 skip sprite 1", t[0] == 0)
_draw_map(m, 0, 0, 0, 0, 3, 2, 2, 4, 2)
print("layers 2 draw sprite 1", t[0] == 1)
cls()
set(m, 0, 0, 1 | 0x2000)
_draw_map(m, 0, 0, 0, 0, 1, 1, 0, 2, 4)
show("map: transposed cell in a 2x4 tile")

-- mget / mset on the array mapped at 0x100000
print("mget without map", select("#", mget(0, 0)))
_map_ram(m, 0x100000)
mset(2, 1, 0x12345)
print("mget", mget(0, 0), mget(2, 1), select("#", mget(3, 0)), select("#", mget(0, -1)))
mset(0, 0, 0xffff) print("mget signed", mget(0, 0))

-- get / set
local u = userdata("u8", 4, 4)
set(u, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
print("get 3,3,3", get(u, 3, 3, 3))
print("get 4,0", math.type(get(u, 4, 0)), get(u, 4, 0))
print("get whole", select("#", get(u)), (get(u)))
print("get 0 values", select("#", get(u, 0, 0, 0)))
set(u, 0, 0) print("set without values", get(u, 0, 0))
set(u, 2.9, 3.9, 300, 301, 302) print("set truncates and stops at the end", get(u, 0, 3, 4))
local f = userdata("f64", 3)
set(f, 1, "2.5", "x") print("set f64", get(f, 0, 3))
local i = userdata("i16", 2)
set(i, 0, 70000, -1.5) print("set i16", get(i, 0, 2))

-- blit
local src = userdata("u8", 3, 2)
set(src, 0, 0, 1, 2, 3, 4, 5, 6)
blit(src, nil, 0, 0, 2, 1)
blit(src, t, 1, 0, 14, 6, 5, 5)
blit(userdata("i16", 2, 2), t)
show("blit: into the target, clipped at its edge; u8 to i16 copies nothing")
local d = userdata("u8", 5, 1)
set(d, 0, 0, 1, 2, 3, 4, 5)
blit(d, d, 0, 0, 1, 0, 4, 1) print("blit overlap right", get(d, 0, 0, 5))
blit(d, d, 1, 0, 0, 0, 4, 1) print("blit overlap left", get(d, 0, 0, 5))
-- tline3d: a string that is no number leaves u1 and v1 at their defaults
cls() tline3d(s, 0, 6, 7, 6, 0, 0)
local plain = picture(t, W, H)
cls() tline3d(s, 0, 6, 7, 6, 0, 0, "x", "y")
print("tline3d non-numeric u1, v1 take the defaults", picture(t, W, H) == plain)
-- get: outside the bitmap the single 0.0 comes before the count; inside, n <= 0 gives nothing
local g = userdata("u8", 4, 4)
print("get outside with n = 0", get(g, 4, 0, 0), "inside", select("#", get(g, 1, 1, 0)))
