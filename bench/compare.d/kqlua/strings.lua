-- string-heavy: concatenation, interning, comparisons, length
local acc = 0
for r = 1, 2000 do
  local s = ""
  for i = 1, 100 do s = s .. "ab" end
  local parts = {}
  for i = 1, 200 do parts[i] = "k" .. (i % 50) end
  for i = 2, 200 do if parts[i] < parts[i - 1] then acc = acc + 1 end end
  acc = (acc + #s) % 10000
end
printh(acc)
