-- calls, closures, varargs, recursion and multiple results
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
printh(fib(18))
local function counter()
  local n = 0
  return function() n = n + 1 return n end
end
local c1, c2 = counter(), counter()
c1() c1()
printh(c1() * 10 + c2())
local function multi() return 1, 2, 3 end
local a, b, c, d = multi()
printh(a + b + c)
printh(d)
local function count(...) return select("#", ...) end
printh(count(multi()))
printh(count(multi(), 10))
printh(count(nil, nil))
printh((select(2, "a", "b", "c")))
printh(select(-1, "a", "b", "c"))
local function sum(...)
  local s = 0
  local t = {...}
  for i = 1, select("#", ...) do s = s + t[i] end
  return s
end
printh(sum(1, 2, 3, 4, 5))
local function tail(n, acc) if n == 0 then return acc end return tail(n - 1, acc + n) end
printh(tail(200, 0))
local adders = {}
for i = 1, 5 do adders[i] = function(x) return x + i end end
printh(adders[3](10))
printh(adders[5](adders[1](1)))
printh((unpack({4, 5, 6}, 2)))
printh((multi()))
