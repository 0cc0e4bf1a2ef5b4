local t <const> = {1, 2.5, 'three', x = {y = 4}}
local function f(a, ...)
  local s = 0
  for i = 1, #t do s = s + (tonumber(t[i]) or 0) end
  while a > 0 do a = a - 1 if a == 2 then break end end
  repeat s = s * 2 until s > 100
  return s // 1, select('#', ...), 3 & 5 | 2 ~ 1 << 2
end
for k, v in pairs(t.x) do print(k, v) end
local co = coroutine.wrap(function(x) coroutine.yield(x + 1) end)
print(f(5, nil, 2), co(1), pcall(error, {}), string.format('%d %s', 3, 'x'))
goto done
::done::
