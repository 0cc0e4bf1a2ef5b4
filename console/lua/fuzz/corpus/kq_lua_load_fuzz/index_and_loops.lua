-- Indexing a string selects a character by position (the string metatable is not used),
-- and numeric for loops never wrap around the 16.16 range.
local s = "abc"
printh(s[1])
printh(s[2])
printh(s[-1])
printh(s[0])
printh(s[4])
printh(s[1.9])
printh(s["2"])
printh(s["x"])
printh(s.len)
printh(("hello")[-5])

local function count(a, b, c)
  local n, last = 0, nil
  for i = a, b, c do n = n + 1 last = i end
  return n .. " " .. tostring(last)
end
printh(count(1, 10, 0))
printh(count(32760, 32767.99998, 1))
printh(count(-32760, -32768, -1))
printh(count(1, 3, 0.5))
printh(count(10, 1, -3))
printh(count("1", "4", "1"))
