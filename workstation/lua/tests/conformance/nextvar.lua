-- nextvar: tables, length, next/pairs/ipairs, table library (no sort)
local t = {10, 20, 30, nil, 50}
assert(#{1, 2, 3} == 3 and #{} == 0 and #{n = 1} == 0)
local count = 0
for k, v in pairs({a = 1, b = 2, 3}) do count = count + 1 end
assert(count == 3)
local s = 0
for i, v in ipairs({1, 2, nil, 4}) do s = s + v end
assert(s == 3)
local big = {}
for i = 1, 1000 do big[i] = i end
assert(#big == 1000)
for i = 1, 1000 do big[i] = nil end
assert(next(big) == nil)
-- keys of every type
local k = {}
k[1] = "int" k[1.5] = "float" k["s"] = "str" k[true] = "bool" k[k] = "table"
assert(k[1.0] == "int" and k[1.5] == "float" and k[k] == "table" and k[true] == "bool")
assert(not pcall(function() k[nil] = 1 end))
k[0/0] = "nan is a number here"  -- 0/0 is the largest double in the dialect
assert(k[1.7976931348623157e308] == "nan is a number here")
-- table library
local l = {}
table.insert(l, "a") table.insert(l, 1, "b") table.insert(l, 3, "c")
assert(table.concat(l, "") == "bac" and table.remove(l, 1) == "b" and table.concat(l) == "ac")
assert(select('#', table.unpack({1, 2, 3})) == 3 and table.pack(1, nil).n == 2)
assert(table.concat(table.move({1, 2, 3}, 1, 3, 3), ",") == "1,2,1,2,3")
assert(table.sort == nil)
-- __pairs
local pp = setmetatable({}, {__pairs = function(t) return function(_, i) if not i then return 1, "one" end end, t, nil end})
for i, v in pairs(pp) do assert(i == 1 and v == "one") end
print("OK nextvar")
