-- peek and poke of every width at page edges and at the top of memory, through the Lua
-- globals and the peek operators, with their argument rules.

local function bytes(a, n)
  local t = {peek(a, n)}
  for i = 1, #t do t[i] = string.format("%02x", t[i]) end
  return table.concat(t, " ")
end

-- each width written across the edge between pages 0 and 1, and read back
for _, w in ipairs({1, 2, 4, 8}) do
  local pokew, peekw = ({poke, poke2, poke4, poke8})[({1, 2, nil, 3, nil, nil, nil, 4})[w]],
                       ({peek, peek2, peek4, peek8})[({1, 2, nil, 3, nil, nil, nil, 4})[w]]
  for a = 0x1000 - w, 0x1000 do
    memset(0xFF0, 0xee, 32)
    pokew(a, -0x778899aabbccddef)
    print(w, string.format("%x", a), peekw(a), bytes(0xFF8, 16))
  end
end

-- the top of the space wraps to address 0 for the later bytes
memset(0xFFFFF0, 0, 16) memset(0, 0, 16)
poke8(0xFFFFFC, 0x0102030405060708)
print(bytes(0xFFFFFC, 4), bytes(0, 4), string.format("%x", peek8(0xFFFFFC)))
poke4(0xFFFFFE, -2)
print(peek4(0xFFFFFE), peek2(0xFFFFFF), peek(0), peek2(-2), bytes(-1, 2))
print(@0xFFFFFF, %0xFFFFFF, $0xFFFFFE, *0xFFFFFC == peek8(0xFFFFFC), @-1 == peek(-1))

-- signs: peek2 and peek4 are signed, peek is a byte
poke(0x7000, 0xff, 0xff, 0xff, 0xff)
print(peek(0x7000), peek2(0x7000), peek4(0x7000), %0x7000, $0x7000)

-- counts: several values at steps of the width
poke2(0x7100, 1, -2, 3)
print(peek2(0x7100, 3))
poke4(0x7200, 0x7fffffff, -0x80000000)
print(peek4(0x7200, 2))
print(select('#', peek(0x7000, 0)), select('#', peek2(0x7000, -3)), select('#', peek8(0x7000, 65537)))

-- addresses: peek, peek2 and poke truncate a number toward zero; peek4, peek8 and the other
-- pokes floor it; numeric strings count, anything else is address 0
poke(0, 0x5a) poke(0xFFFFFE, 0xfe) poke(0xFFFFFF, 0xff)
print(peek(-1.5), peek4(-1.5) == peek4(-2), peek("0x0"), peek({}), peek(nil), peek(true))
print(peek(2^24), peek(2^40 + 0.5), peek("1e1") == peek(10))
-- at the ends of the 64-bit range: 2^63 is the greatest address (folding to the top byte), the
-- number below it its own; -2^63 and below are the least
poke(0xFFFC00, 0x3c)
print(peek(2^63), peek(2^63 - 1024), peek(-2^63), peek(-2^63 - 2048))
poke(0x7300.9, 1) poke2(0x7310.9, 2) poke4("0x7320", 3)
print(peek(0x7300), peek(0x7310), peek(0x7320))

-- values: poke and poke2 floor a number or a numeric string (anything else is 0); poke4
-- and poke8 take exact integers only
poke(0x7400, 2.9, "7", "x", true, 300, -1)
print(bytes(0x7400, 6))
poke2(0x7410, 1.5, "0x1234", 70000)
print(peek2(0x7410, 3))
poke4(0x7420, 1.5, 2.0, "3", "3.5")
print(peek4(0x7420, 4))
poke8(0x7440, math.mininteger, 1.0, 0.5)
print(peek8(0x7440, 3))
