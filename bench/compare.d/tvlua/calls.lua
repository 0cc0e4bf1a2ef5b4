-- call-heavy: recursive calls and closures
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local s = 0
for i = 1, 3 do s = s + fib(29) end
local function mk(i) return function() return i end end
for i = 1, 300000 do s = s + mk(i)() end
print(s)
