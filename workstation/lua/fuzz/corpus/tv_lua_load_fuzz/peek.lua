-- The four unary peek operators read the process memory (tvlua's one process).
for a = 0x5000, 0x5007 do poke(a, 0xFF) end
print(@0x5000, %0x5000, $0x5000, *0x5000, @0x5000.0)
poke(0x6000, 0x34) poke(0x6001, 0x12)
print(%0x6000, @0x6000, @0x6001)
poke4(0x6100, 0x7FFFFFFF) print($0x6100)
poke4(0x6100, -2) print($0x6100, %0x6100, @0x6100)
poke8(0x6200, 0x0102030405060708) print(*0x6200 == 0x0102030405060708, @0x6200)
-- only the low 24 bits of an address count
print(@(2^24 + 0x6000), @(0x6000 | (1 << 40)))
-- priority: the operand is read at unary priority; % and * are binary after an operand
local a = 0x6000
print(@a + 1, -@a, @a^1, 2 * *0x6200 == 2 * 0x0102030405060708, 7 % %0x6000)
-- peeks agree with the peek functions' sign rules and never fold
local function addr() return 0x6000 end
print(@addr(), %addr())
-- errors name the operand
print(pcall(load("return @1.5")))
print(pcall(load("return @'1'")))
print(pcall(load("local x = 1.5 return @x")))
print(pcall(load("return @{}")))
print(select(2, load("@x = 1")))
