-- table.sort and the list functions: orders, comparators, errors, unpack and select.
local function check(t, lt) for i = 2, #t do if lt then assert(not lt(t[i], t[i - 1])) else assert(not (t[i] < t[i - 1])) end end end
local a = {} for i = 1, 500 do a[i] = (i * 7919) % 503 end
table.sort(a) check(a)
table.sort(a, function(x, y) return x > y end) check(a, function(x, y) return x > y end)
local words = {"delta", "alpha", "charlie", "bravo"} table.sort(words) print(table.concat(words, " "))
local same = {} for i = 1, 100 do same[i] = 3 end table.sort(same) check(same)
local recs = {} for i = 1, 50 do recs[i] = {k = (i * 13) % 17, i = i} end
table.sort(recs, function(p, q) return p.k < q.k end)
for i = 2, 50 do assert(recs[i - 1].k <= recs[i].k) end
print(pcall(table.sort, {1, "x", 2}))
print(pcall(table.sort, {3, 2, 1}, 5))
table.sort({}) table.sort({1})
print(table.unpack({1, 2, 3}, 2, 3))
print(select(-2, "a", "b", "c"), select(2, "a", "b", "c"))
local sel = select print(pcall(function() return sel(0, 1) end))
print(table.concat({1, 2.5, "x"}, ", "))
print("ok sort")
