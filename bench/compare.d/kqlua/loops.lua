-- loop-heavy: nested numeric loops with arithmetic and comparisons
local acc = 0
for r = 1, 8 do
for i = 1, 1000 do
  for j = 1, 1000 do
    local x = i + j
    if x > 1000 then acc = acc + 1 else acc = acc - 1 end
    acc = acc % 30000
  end
end
end
printh(acc)
