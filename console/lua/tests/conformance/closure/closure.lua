-- Closures and upvalues: sharing, independence per iteration, closing on exit.
local function counter()
  local n = 0
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter()
inc() inc() assert(get() == 2)
local inc2 = counter() inc2() assert(get() == 2)
local fs = {}
for i = 1, 5 do fs[i] = function() return i end end
assert(fs[1]() == 1 and fs[5]() == 5)
local ws = {}
local j = 0
while j < 3 do j = j + 1 local k = j ws[j] = function() k = k + 10 return k end end
assert(ws[1]() == 11 and ws[1]() == 21 and ws[2]() == 12)
local shared = {}
do local v = 0 shared.set = function(x) v = x end shared.get = function() return v end end
shared.set(42) assert(shared.get() == 42)
local function outer()
  local a = 1
  local function mid() local function inner() a = a + 1 return a end return inner end
  return mid()
end
local g = outer() assert(g() == 2 and g() == 3)
local r = {}
for i = 1, 3 do local x = i * 2 repeat local y = x r[#r + 1] = function() return y end until true end
assert(r[3]() == 6)
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
assert(fib(20) == 6765)
print("ok closure")
