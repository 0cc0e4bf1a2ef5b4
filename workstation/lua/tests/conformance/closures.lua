-- closures: shared upvalues, fresh locals per iteration, upvalues of loops
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
assert(fs[1]() == 1 and fs[3]() == 3)
-- a captured parameter, one cell per call
local function counter(n)
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter(0)
local inc10, get10 = counter(10)
inc() inc() inc10()
assert(get() == 2 and get10() == 11)
local a = {}
local j = 1
while j <= 3 do local k = j a[j] = function() return k end j = j + 1 end
assert(a[1]() == 1 and a[2]() == 2)
-- upvalue shared by two closures created in the same scope
local function pair() local v = 0 return function(x) v = x end, function() return v end end
local set, read = pair()
set(42)
assert(read() == 42)
-- closures in repeat-until see the body's locals in the condition
local r = 0
repeat local stop = r >= 3 r = r + 1 until stop
assert(r == 4)
-- recursive local function
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
assert(fact(10) == 3628800)
-- upvalues through several levels
local function outer() local x = 1 return function() return function() x = x + 1 return x end end end
assert(outer()()() == 2)
print("OK closures")
