-- A coroutine stopped by the budget looks like a yield of no values to its resumer.
local co = coroutine.create(function() for i = 1, 1e6 do end return "done" end)
local resumes, plain, last = 0, 0, nil
while true do
  local r = table.pack(coroutine.resume(co))
  resumes = resumes + 1
  if coroutine.status(co) == "dead" then last = r break end
  assert(r.n == 1 and r[1] == true, "budget suspension yields no values")
  assert(coroutine.status(co) == "suspended")
  plain = plain + 1
end
print(last.n, last[1], last[2], resumes > 10, plain == resumes - 1)
-- values passed to a resume of a budget-suspended coroutine are dropped
local function g() return 1, 2 end
local function id(...) return ... end
local co2 = coroutine.create(function()
  for i = 1, 1e5 do assert(select('#', id(g())) == 2) end
  return "ok"
end)
local r
repeat r = table.pack(coroutine.resume(co2, "j1", "j2")) until coroutine.status(co2) == "dead"
print(r[1], r[2])
-- own yields still pass values both ways
local co3 = coroutine.create(function(a) local b = coroutine.yield(a * 2) return b + 1 end)
print(coroutine.resume(co3, 21))
print(coroutine.resume(co3, 9))
