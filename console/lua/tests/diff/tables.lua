-- tables: constructors, array growth, nested tables, raw access, traversal of the array part
local t = {10, 20, 30, [4] = 40, n = 4}
printh(#t)
printh(t.n + t[4])
local grid = {}
for y = 1, 20 do
  grid[y] = {}
  for x = 1, 20 do grid[y][x] = x * y end
end
printh(grid[7][9])
local s = 0
for y = 1, #grid do for x = 1, #grid[y] do s = s + grid[y][x] % 7 end end
printh(s)
local list = {}
for i = 1, 1000 do list[#list + 1] = i end
printh(#list)
list[#list] = nil
printh(#list)
local sum, k, v = 0, next(list)
while k do sum = (sum + (k % 100) * (v % 97)) % 9973 k, v = next(list, k) end
printh(sum)
local r = {}
rawset(r, "a", 1)
rawset(r, 1, "one")
printh(rawget(r, "a"))
printh(rawget(r, 1))
printh(rawlen(r))
local packed = {unpack({1, 2, 3})}
printh(#packed)
local mixed = {1, 2, nil, 4}
printh(mixed[4])
local keys = {}
keys[true] = "t" keys[false] = "f" keys[1.0] = "one"
printh(keys[true] .. keys[false] .. keys[1])
local nested = {a = {b = {c = "deep"}}}
printh(nested.a.b.c)
local function build(n) local x = {} for i = 1, n do x[i] = {i, i * 2} end return x end
local b = build(50)
printh(b[50][2] - b[1][1])
