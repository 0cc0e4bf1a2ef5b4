-- table-heavy: array fill/read, string-keyed fields, constructors
local acc = 0
for r = 1, 300 do
  local t = {}
  for i = 1, 10000 do t[i] = i % 100 end
  for i = 1, 10000 do acc = (acc + t[i]) % 10000 end
  local p = {x = 1, y = 2, z = 3}
  for i = 1, 5000 do p.x = p.y + p.z p.y = p.x % 7 p.z = p.y + 1 end
  acc = (acc + p.x) % 10000
  for i = 1, 500 do local q = {i, i, i} acc = (acc + q[2]) % 10000 end
end
printh(acc)
