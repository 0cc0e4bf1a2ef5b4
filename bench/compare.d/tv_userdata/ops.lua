-- add, mul and a matrix product on typed arrays: 64 Ki elements, 200 times each, and a
-- 64 x 64 product 50 times (the same work as loops.lua does with tables in stock Lua)
local n = 65536
local a, b = userdata("f64", n), userdata("f64", n)
for i = 0, n - 1 do a[i] = i b[i] = 0.5 end
for _ = 1, 200 do a:add(b, true) end
for _ = 1, 200 do a:mul(1.0000001, true) end
local m = userdata("f64", 64, 64)
for i = 0, 64 * 64 - 1 do m[i] = i % 7 end
local p
for _ = 1, 50 do p = m:matmul(m) end
print(a[n - 1] > 0, p[0])
