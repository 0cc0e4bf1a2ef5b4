-- Peek operators read the process memory (tvlua runs one process) through the 24-bit addressing rule.
for a = 0x5000, 0x5007 do poke(a, 0xFF) end
print(@0x5000, %0x5000, $0x5000, *0x5000, @0x5000.0)
poke(0x6000, 0x34) poke(0x6001, 0x12)
print(%0x6000, @(2^24 + 0x6000), @(0x6000 | (1 << 40)))
poke4(0x7000, 0x7FFFFFFF)
print($0x7000, $0x7002)
poke2(0x7100, 0x8000)
print(%0x7100)
-- the top of the space wraps to address 0 for the later bytes
poke(0xFFFFFF, 0xAB) poke(0, 0xCD)
print(string.format("%x", %0xFFFFFF), @-1, @0x7FFFFFFF)
poke8(0xFFFFFC, -2)
print(*0xFFFFFC, @0, @0xFFFFFC)
local a = 0x6000
print(@a, %a + 1, -@a)
-- operand errors name the variable
local x = 1.5
print(pcall(function() return @x end))
print(pcall(load("return @1.5")))
print(pcall(load("return @'1'")))
print(pcall(load("return %p")))
print(pcall(load("return *{}")))
