-- Windows of process RAM onto typed arrays (_map_ram, _unmap_ram).

-- a 100-byte array at 0x20000: its bytes, then the page's own storage behind it
local u = userdata("u8", 100)
u[0] = 7 u[99] = 8
print(_map_ram(u, 0x20000), peek(0x20000), peek(0x20063), @0x20000)
poke(0x20064, 9) poke(0x20001, 6)
print(u[1], peek(0x20064), peek(0x20065))
-- values straddling the window's end read the window then the own page
print(string.format("%x", peek2(0x20063)))
memcpy(0x20060, 0x20062, 4)
print(u[96], u[97], u[98], u[99], peek(0x20060, 6))

-- below 0x10000 only whole pages are mapped
print(_map_ram(u, 0x3000), peek(0x3000))
local big = userdata("u8", 4096 * 2 + 10)
big[0] = 1 big[4096] = 2 big[8192] = 3
print(_map_ram(big, 0x6000), peek(0x6000), peek(0x7000), peek(0x8000))
_unmap_ram(big)

-- offset (down to a multiple of 4) and length; f64 arrays are never mapped
local w = userdata("i16", 8, "0001000200030004000500060007fff8")
print(_map_ram(w, 0x30000, 6, 8), peek2(0x30008), peek2(0x30000, 4))
print(select('#', _map_ram(w, 0x30000, 16)), select('#', _map_ram(w, 0x30000, -4)),
      select('#', _map_ram(userdata("f64", 2), 0x30000)))
print(_map_ram(w, 0x30000, 0, 1000), _map_ram(w, 0x30000, 0, 0), _map_ram(w, 0x30000, 0, -5))
-- the last byte's offset and one past it; a length at the array's end and one past it
local five = userdata("u8", 5)
five[4] = 0x55
print(_map_ram(five, 0x30000, 4), peek(0x30000), select('#', _map_ram(five, 0x30000, 8)))
print(_map_ram(w, 0x30000, 0, 16), _map_ram(w, 0x30000, 0, 17), _map_ram(w, 0x30000, 4, 13))
-- below 0x10000 the last whole page is mapped, a page one byte short is not; from the
-- display's page on a partial page is
local whole, short = userdata("u8", 4096), userdata("u8", 4095)
whole[0] = 0x11 short[0] = 0x22
poke(0x4000, 0x33)
print(_map_ram(whole, 0x3000), peek(0x3000), _map_ram(short, 0x4000), peek(0x4000))
local part = userdata("u8", 4096 + 100)
part[0] = 0x44 part[4096] = 0x45
poke(0x10000, 0) poke(0x11000, 0)
print(_map_ram(part, 0xF000), peek(0xF000), peek(0x10000))
print(_map_ram(part, 0x10000), peek(0x10000), peek(0x11000))
_unmap_ram(whole) _unmap_ram(part)
-- a window one byte short of its page ends there: the page's last byte is the own page's
_map_ram(short, 0x30000)
poke(0x30FFF, 0x66)
print(short[4094], peek(0x30FFF), _unmap_ram(short), peek(0x30FFF))
-- a window never reaches past the top of the space
local top = userdata("u8", 3 * 4096)
top[4096] = 0x44
print(_map_ram(top, 0xFFF000), peek(0xFFF000), peek(0), peek(0x1000))
print(_map_ram(top, 0xFFF000, 0, 4096), _map_ram(top, 0xFFF000, 0, 4097), _map_ram(top, 0xFFE000, 0, 8193))
top[0] = 0x43
print(_unmap_ram(top), peek(0xFFE000), peek(0xFFF000))  -- the last page is unmapped too

-- unmapping: only windows inside the given range go; true when none is left
local v = userdata("u8", 100)
_map_ram(v, 0x40000) _map_ram(v, 0x50000)
print(_unmap_ram(v, 0x40000, 100), peek(0x40000), _unmap_ram(v), _unmap_ram(v))
-- the pages considered: from the address's page to the page of its last byte
local x = userdata("u8", 4097)
x[0] = 1 x[4096] = 2
_map_ram(x, 0x40000)  -- pages 0x40 and 0x41 (one byte)
print(_unmap_ram(x, 0x40000, 4096), peek(0x40000), peek(0x41000))  -- the effective length ends before 0x41
print(_unmap_ram(x, 0x40000, 4097), peek(0x41000))
_map_ram(x, 0x40000, 0, 1) _map_ram(x, 0x50000, 0, 1)
print(_unmap_ram(x, 0x40000, 1), peek(0x40000), peek(0x50000))  -- one byte: one page
print(_unmap_ram(x, 0x50000, 0), peek(0x50000), _unmap_ram(x, 0x50000, 1))
local y = userdata("u8", 4096)
y[0] = 3
_map_ram(y, 0x40000) _map_ram(y, 0x41000)
print(_unmap_ram(y, 0x40000, 4096), peek(0x40000), peek(0x41000))  -- ends before the next page
_map_ram(y, 0x40000)
print(_unmap_ram(y, 0x41000, 4096), peek(0x40000), peek(0x41000))  -- and starts after the one before
_map_ram(y, 0)
print(_unmap_ram(y, 0, 4096), peek(0x40000), _unmap_ram(y))  -- address 0 is a place, not "all"
print(select('#', _unmap_ram(5)), select('#', _unmap_ram()), select('#', _map_ram(5, 0x40000)),
      select('#', _map_ram({}, 0x40000)))

-- the map array at 0x100000: i16 arrays become it; other types clear it but still map
local m = userdata("i16", 4096)
m[1] = -3
print(_map_ram(m, 0x100000), peek2(0x100002))
print(_map_ram(userdata("u8", 4096), 0x100000), peek2(0x100002))

-- a mapped array stays alive while its window does, even when Lua drops it
local d = userdata("u8", 4096)
d[5] = 42
_map_ram(d, 0x60000)
d = nil
collectgarbage() collectgarbage()
for i = 1, 100 do local junk = userdata("u8", 4096) junk[5] = 99 end
collectgarbage()
print(peek(0x60005))

-- and is let go once its last window is gone: unmapped, or replaced by another mapping
local seen = setmetatable({}, {__mode = "k"})
local function count() local n = 0 for _ in pairs(seen) do n = n + 1 end return n end
local e, f = userdata("u8", 4096), userdata("u8", 8192)
seen[e] = true seen[f] = true
_map_ram(e, 0x70000) _map_ram(f, 0x80000)
_unmap_ram(e)
e, f = nil, nil
collectgarbage() collectgarbage()
print(count())
_map_ram(userdata("u8", 4096), 0x80000)  -- f keeps its window at 0x81000
collectgarbage() collectgarbage()
print(count())
_map_ram(userdata("u8", 4096), 0x81000)
collectgarbage() collectgarbage()
print(count())

-- windows in the last pages of the space keep their arrays alive too
local g = userdata("u8", 4096)
seen[g] = true
_map_ram(g, 0xFFF000)
g = nil
collectgarbage() collectgarbage()
print(count())
