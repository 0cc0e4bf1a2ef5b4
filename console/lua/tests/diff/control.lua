-- control flow: loops, goto, break, nested functions, and/or, numeric for edge cases
local out = 0
for i = 10, 1, -3 do out = out * 10 + i end
printh(out)
local n = 0
while true do n = n + 1 if n >= 7 then break end end
printh(n)
repeat n = n - 2 until n < 0
printh(n)
for i = 1, 3 do
  for j = 1, 3 do
    if j == 2 then goto continue end
    out = out + i * j
    ::continue::
  end
end
printh(out)
printh(nil or 5)
printh(false and 1)
printh(1 and 2)
printh(nil and nil or "d")
local k = 0
for i = 5, 1 do k = k + 1 end
printh(k)
for i = 1, 3 do local x = i * 2 k = k + x end
printh(k)
local t = {10, 20, 30}
local s = 0
local key, val = next(t)
while key do s = s + key * val key, val = next(t, key) end
printh(s)
