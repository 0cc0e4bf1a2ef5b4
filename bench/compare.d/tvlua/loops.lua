-- loop-heavy: numeric loops and arithmetic
local x, y = 0, 0.5
for i = 1, 30000000 do x = x + i % 7; y = y * 1.0000001 end
print(x, y > 0)
