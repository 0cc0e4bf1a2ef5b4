-- table library: stock behaviour
local t = {1, 2, 3}
table.insert(t, 4) table.insert(t, 1, 0) print(table.concat(t, ","))
print(table.remove(t), table.remove(t, 1), table.concat(t, ","), #t)
print(table.remove({}), table.remove({}, 1), #t)
print(table.concat({1, 2.5, "x"}, "-", 2), table.concat({}, "x"), table.concat({1, 2, 3}, ", ", 2, 3))
print(pcall(table.concat, {1, {}, 3}))
print(pcall(table.insert, {1}, 5, 2), pcall(table.insert, {}, 1, 2, 3))
print(pcall(table.remove, {1, 2}, 5))
-- a position at each end and one past: insert takes 1 .. #t + 1, remove 1 .. #t + 1
local ends = {1, 2, 3}
print(pcall(table.insert, ends, 4, "last"))
print(pcall(table.insert, ends, 1, "first"))
print(table.concat(ends, ","))
print(pcall(table.insert, ends, 7, "past"))
print(pcall(table.insert, ends, 0, "before"))
print(pcall(table.insert, ends, math.mininteger, "far before"))
print(table.concat(ends, ","))
local empty = {}
print(pcall(table.insert, empty, 1, "only"))
print(pcall(table.insert, {}, 2, "past"))
print(empty[1], #empty)
print(pcall(table.remove, {1, 2}, 3))
print(pcall(table.remove, {1, 2}, 4))
print(pcall(table.remove, {1, 2}, 0))
print(pcall(table.remove, {}, 0))
local p = table.pack(1, nil, 3) print(p.n, p[1], p[2], p[3])
print(table.pack().n, table.unpack({1, 2, 3}), table.unpack({1, 2, 3}, 2), table.unpack({1, 2}, 1, 3))
print(select('#', table.unpack({})), select('#', table.unpack({}, 1, 0)))
print(table.concat(table.move({1, 2, 3}, 1, 3, 2), ","), table.concat(table.move({1, 2, 3}, 2, 3, 1), ","))
print(table.concat(table.move({1, 2}, 1, 2, 3, {9, 9}), ","))
print(pcall(table.unpack, {}, 1, 1e8))
local mt = setmetatable({}, {__index = function(_, i) return i * 10 end, __len = function() return 3 end})
print(table.unpack(mt), table.concat(mt, " "))
print(next({}), type(next({a = 1})), rawlen({1, 2}), rawlen("abc"), rawequal(t, t), rawget(t, 1))
local keys = {}
for k in pairs({a = 1, b = 2, c = 3}) do keys[#keys + 1] = k end
table.sort = nil
print(#keys)
for i, v in ipairs({"a", "b", nil, "d"}) do print(i, v) end
print(select("#", 1, 2, 3), select(2, "a", "b", "c"), select(-1, "a", "b"))
print(pcall(select, 0, 1))
