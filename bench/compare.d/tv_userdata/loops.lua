-- The work of ops.lua written as plain loops over tables, for stock Lua
local n = 65536
local a, b = {}, {}
for i = 0, n - 1 do a[i] = i b[i] = 0.5 end
for _ = 1, 200 do for i = 0, n - 1 do a[i] = a[i] + b[i] end end
for _ = 1, 200 do for i = 0, n - 1 do a[i] = a[i] * 1.0000001 end end
local m = {}
for i = 0, 64 * 64 - 1 do m[i] = i % 7 end
local p
for _ = 1, 50 do
  p = {}
  for r = 0, 63 do
    for j = 0, 63 do
      local s = 0.0
      for k = 0, 63 do s = s + m[r * 64 + k] * m[k * 64 + j] end
      p[r * 64 + j] = s
    end
  end
end
print(a[n - 1] > 0, p[0])
