-- coroutine-heavy: resume/yield round trips
local co = cocreate(function()
  local n = 0
  while true do n = (n + 1) % 1000 yield(n) end
end)
local acc = 0
for j = 1, 30 do
  for i = 1, 10000 do
    local ok, v = coresume(co)
    acc = (acc + v) % 10000
  end
end
printh(acc)
