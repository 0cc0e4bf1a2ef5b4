-- Copies between arrays and process RAM: r:poke(address, offset, count) writes elements to
-- RAM, r:peek(address, offset, count) reads them back, each element at its own width.

local function bytes(a, n)
  local t = {peek(a, n)}
  for i = 1, #t do t[i] = string.format("%02x", t[i]) end
  return table.concat(t, " ")
end

local r = userdata("i16", 2, "fffe0003")
print(r:poke(0x80000) == r, bytes(0x80000, 4))

-- offsets and counts: at most the elements after the offset
local a = userdata("u8", 4, "01020304")
memset(0x81000, 0, 8)
a:poke(0x81000, 5) print(bytes(0x81000, 4))
a:poke(0x81000, 1, 10) print(bytes(0x81000, 4))
a:poke(0x81000, -3, 2) print(bytes(0x81000, 4))
a:poke(0x81000, 2, 0) a:poke(0x81000, 2, -1) print(bytes(0x81000, 4))
a:poke("0x81004", "1", "2") print(bytes(0x81004, 4))

-- reading back: i32 from two 32-bit values; i16 and i32 keep the low bits
local b = userdata("i32", 3)
poke4(0x82000, 0x11223344, -5)
print(b:peek(0x82000, 0, 2) == b, b[0], b[1], b[2])
local h = userdata("i16", 2)
poke(0x82010, 0xff, 0xff, 0x7f, 0x80)
h:peek(0x82010) print(h[0], h[1])
local e = userdata("i64", 2)
poke8(0x82020, math.mininteger, 7)
e:peek(0x82020, 1) print(e[0], e[1])

-- every width across a page edge and over the top of memory
for _, t in ipairs({"u8", "i16", "i32", "i64"}) do
  local w = userdata(t, 3, string.rep("f1e2d3c4b5a69788", 3))
  local back = userdata(t, 3)
  memset(0x82FF0, 0, 64) memset(0xFFFFF0, 0, 16) memset(0, 0, 16)
  w:poke(0x82FFD) back:peek(0x82FFD)
  print(t, bytes(0x82FFD, 6), back[0] == w[0] and back[1] == w[1] and back[2] == w[2])
  w:poke(0xFFFFFE) back:clear() back:peek(-2)
  print(t, bytes(0xFFFFFE, 2), bytes(0, 4), back[2] == w[2])
end

-- f64 arrays are not copied
local f = vec(1, 2)
print(select("#", f:poke(0x84000)), select("#", f:peek(0x84000)), peek(0x84000))

-- copies go through windows like any RAM access
local screen = userdata("u8", 4096 * 2)
_map_ram(screen, 0x90000)
userdata("u8", 3, "0a0b0c"):poke(0x90FFF)
print(screen[4095], screen[4096], screen[4097])
