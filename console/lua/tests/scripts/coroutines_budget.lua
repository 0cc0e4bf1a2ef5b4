-- A coroutine stopped by the spent budget makes coresume return just true; resuming it
-- again continues where it stopped, and the values come out when it really yields.
local worker = cocreate(function(n)
  local s = 0
  for i = 1, n do s = s + i % 3 end
  yield(s)
  for i = 1, n do s = s - i % 3 end
  return s
end)
local results, stops = {}, 0
local ok, a = coresume(worker, 500)
while costatus(worker) ~= "dead" do
  if a ~= nil then results[#results + 1] = a else stops = stops + 1 end
  ok, a = coresume(worker)
end
results[#results + 1] = a
printh(#results)
printh(results[1])
printh(results[2])
printh(stops > 5)
