-- table-heavy: inserts, lookups, field access, method calls through metatables
local t = {}
for i = 1, 2000000 do t[i] = i end
local s = 0
for i = 1, #t do s = s + t[i] end
local h = {}
for i = 1, 200000 do h["k" .. (i % 5000)] = i end
local P = {} P.__index = P
function P.new(x) return setmetatable({x = x}, P) end
function P:get() return self.x end
for i = 1, 1000000 do s = s + P.new(i):get() end
print(s)
