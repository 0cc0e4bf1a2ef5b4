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
-- a window never reaches past the top of the space
local top = userdata("u8", 3 * 4096)
top[4096] = 0x44
print(_map_ram(top, 0xFFF000), peek(0xFFF000), peek(0), peek(0x1000))
_unmap_ram(top)

-- unmapping: only windows inside the given range go; true when none is left
local v = userdata("u8", 100)
_map_ram(v, 0x40000) _map_ram(v, 0x50000)
print(_unmap_ram(v, 0x40000, 100), peek(0x40000), _unmap_ram(v), _unmap_ram(v))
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
