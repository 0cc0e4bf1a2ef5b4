local t = {1, 2.5, 'three', x = {y = 4}}
function f(a, ...)
  local s = 0
  for i = 1, #t do s = s + (tonumber(t[i]) or 0) end
  while a > 0 do a = a - 1 if a == 2 then break end end
  repeat s = s * 2 until s > 100
  return s, select('#', ...), function() return a end
end
for k, v in pairs(t.x) do print(k, v) end
local ok, e = pcall(error, 'e')
print(f(5, nil, 2) .. 'x', 7 % 3, -2 ^ 2, 1 < 2 and 3 or 4, not nil, #'abc')
goto done
::done::
