-- memset and memcpy across page edges, overlapping in both directions, and across the top
-- of the space (where the last byte is followed by address 0).

local function bytes(a, n)
  local t = {peek(a, n)}
  for i = 1, #t do t[i] = string.format("%02x", t[i]) end
  return table.concat(t, " ")
end

local function pattern(a, n)
  for i = 0, n - 1 do poke(a + i, i + 1) end
end

-- memset runs over the page edge and stops exactly at the count
memset(0x2FF8, 0xaa, 32) memset(0x2FFC, 0x55, 8)
print(bytes(0x2FF6, 20))
memset(0x3100, 1, -4) memset(0x3100, 1, 0)
print(peek(0x3100))
memset("0x3200", "171", "3.9")
print(bytes(0x31FF, 5))

-- overlapping copies across the page edge 0x3000: up by one, down by one, far
pattern(0x2FFC, 8)
memcpy(0x2FFD, 0x2FFC, 8)
print(bytes(0x2FFC, 10))
pattern(0x2FFC, 8)
memcpy(0x2FFB, 0x2FFC, 8)
print(bytes(0x2FFA, 10))
pattern(0x2F00, 0x200)
memcpy(0x2F80, 0x2F00, 0x180)
print(bytes(0x2F7E, 4), bytes(0x2FFE, 4), bytes(0x30FE, 4))

-- the top of the space: a source running over the top onto its own destination
memset(0xFFFFF0, 0, 16) memset(0, 0, 16)
pattern(0xFFFFFC, 8)
memcpy(0x2, 0xFFFFFC, 8)
print(bytes(0xFFFFFC, 4), bytes(0, 10))
pattern(0xFFFFFC, 8)
memcpy(0xFFFFFA, 0xFFFFFC, 8)
print(bytes(0xFFFFFA, 6), bytes(0, 4))

-- a copy onto itself, also through an address beyond 24 bits, changes nothing
pattern(0x4000, 4)
memcpy(0x4000, 0x4000, 4) memcpy(0x1004000, 0x4000, 4)
print(bytes(0x4000, 4))
-- apart: page pieces of different lengths on both sides
pattern(0x5F00, 0x300)
memcpy(0x40080, 0x5F00, 0x300)
print(bytes(0x40080, 2), bytes(0x4017F, 3), bytes(0x4037E, 3))
