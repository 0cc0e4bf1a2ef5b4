-- The interpreter's core on stock syntax: calls, varargs, closures, loops, arithmetic.
local function va(...) return select('#', ...), ... end
print(va())
print(va(nil, nil))
print((va(1, 2, 3)))
local function pack2(...) local t = {...} return #t, t[1], t[#t] end
print(pack2(1, 2, 3, 4, 5))
local function tailsum(n, acc) if n == 0 then return acc end return tailsum(n - 1, acc + n) end
print(tailsum(100000, 0))
-- closures share upvalues
local function counter()
  local n = 0
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter()
inc() inc()
print(get())
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
print(fs[1](), fs[2](), fs[3]())
-- numeric for loops at the edges
local c = 0
for i = math.maxinteger - 2, math.maxinteger do c = c + 1 end
print(c)
for i = math.mininteger, math.mininteger + 2 do c = c + 1 end
print(c)
for i = 1, 0 do error("never") end
for x = 1.0, 2.0, 0.25 do io = x end
print(io)
for i = 3, 1, -1 do c = c + i end
print(c)
for i = 1, math.huge do if i > 5 then break end c = c + 1 end
print(c)
-- integer and float arithmetic
print(1 + 2, 1 + 2.0, 2^53, 10 // 3, 10.0 // 3, -10 // 3, 10 % -3, -10.5 % 3)
print(math.maxinteger + 1 == math.mininteger, math.maxinteger * 2, 1 << 63, 1 << 64, -1 >> 1)
print(3 | 5, 3 & 5, 3 ~ 5, ~0, 1.0 | 2, "10" + 5, "3" * "4", 10 / 4, 2^-1)
print(1e15, 1e16, 123456789012345678, 0.1 + 0.2, -0.0, 100 // 1e300)
print(7 // 2.0, 7 % 2.5, -7 % 2.5, 5.3 % -2, math.pi - math.pi % 0.001)
print(1 < 1.5, 2 == 2.0, math.maxinteger < math.huge, math.maxinteger + 0.0 == 2^63, "a" < "b", "abc" < "abd", "" < "a")
print(#"hello", -(-3), not nil, not 0, nil == false)
-- string coercion and concatenation
print(1 .. 2, 1.5 .. "", 10 .. "" == "10", "x" .. 1e100)
-- goto and nested breaks
for i = 1, 3 do
  for j = 1, 3 do
    if j == 2 then goto continue end
    io = i * 10 + j
    ::continue::
  end
end
print(io)
do
  local k = 0
  ::top::
  k = k + 1
  if k < 5 then goto top end
  print(k)
end
-- multiple assignment order and swaps
local a, b, cc = 1, 2
a, b = b, a
print(a, b, cc)
local t = {}
t[1], t[2], t[3] = 10, 20
print(t[1], t[2], t[3])
-- table constructors
local big = {1, 2, 3, n = 4, [10] = 5, va(7, 8)}
print(#big, big.n, big[10], big[4], big[5], big[6])
-- long strings and interning
local s1 = string.rep("ab", 30)
local s2 = string.rep("a", 1) .. string.rep("ba", 29) .. "b"
print(s1 == s2, #s1, rawequal(s1, s2))
-- while / repeat with locals in the condition
local n = 0
repeat local m = n n = n + 1 until m >= 3
print(n)
while true do n = n - 1 if n < 0 then break end end
print(n)
-- integer division and modulo with negative operands
for _, p in ipairs({{7, 3}, {-7, 3}, {7, -3}, {-7, -3}}) do
  io = p[1] // p[2] .. " " .. p[1] % p[2]
  print(io)
end
