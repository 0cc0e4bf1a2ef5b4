-- string-heavy: concatenation, formatting, patterns
local parts = {}
for i = 1, 200000 do parts[#parts + 1] = "item" .. i end
local s = table.concat(parts, ",")
local n = 0
for w in s:gmatch("item(%d+)") do n = n + #w end
local r = s:gsub("item", "x")
local f = 0
for i = 1, 100000 do f = f + #string.format("%d:%s", i, "abc") end
print(n, #r, f)
