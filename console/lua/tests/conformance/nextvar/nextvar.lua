-- Tables and traversal: length, next, pairs/ipairs, keys of the number type.
local t = {10, 20, 30, x = 1, y = 2}
assert(#t == 3)
local n = 0 for k, v in pairs(t) do n = n + 1 end assert(n == 5)
local s = 0 for i, v in ipairs(t) do s = s + v end assert(s == 60)
t[2.0] = 25 assert(t[2] == 25)
t[0x2.0001] = "frac" assert(t[2] == 25 and t[0x2.0001] == "frac")
t[-1] = "neg" t[0] = "zero" assert(t[-1] == "neg" and t[0] == "zero")
t[32768] = "wrapped" assert(t[-32768] == "wrapped")
local keys = {} for k in pairs({a = 1, b = 2, c = 3}) do keys[#keys + 1] = k end table.sort(keys)
print(table.concat(keys))
local big = {} for i = 1, 1000 do big[i] = i end assert(#big == 1000)
for i = 1, 1000, 2 do big[i] = nil end
n = 0 for k in pairs(big) do n = n + 1 end assert(n == 500)
local cleared = {a = 1, b = 2, c = 3}
for k in pairs(cleared) do cleared[k] = nil end
assert(next(cleared) == nil)
print(pcall(next, {}, "nokey"))
print(pcall(function() local u = {} u[nil] = 1 end))
print(rawlen({1, 2, nil, 4}) >= 2, #"four", select("#", next({})))
local mt = setmetatable({}, {__pairs = function(t) return function(_, k) if k == nil then return 1, "p" end end, t, nil end,
  __ipairs = function(t) return function(_, i) if i < 2 then return i + 1, "i" end end, t, 0 end})
for k, v in pairs(mt) do print("pairs", k, v) end
for i, v in ipairs(mt) do print("ipairs", i, v) end
local packed = table.pack(nil, 2, nil) print(packed.n, packed[2])
print(inext({5, 6}), inext({5, 6}, 1), inext({5, 6}, 2))
print("ok nextvar")
