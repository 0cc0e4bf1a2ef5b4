-- Coroutines stopped by the cycle budget look like empty yields.
local co = coroutine.create(function() for i = 1, 200000 do end return "done" end)
local resumes, last = 0
while true do
  local r = table.pack(coroutine.resume(co))
  resumes += 1
  if coroutine.status(co) == "dead" then last = r break end
  assert(r.n == 1 and r[1] == true, "a budget stop returns true alone")
  assert(coroutine.status(co) == "suspended")
end
print(resumes > 1, last.n, last[1], last[2])
local w = coroutine.wrap(function() for i = 1, 200000 do end return "end" end)
local empty = 0
while true do
  local r = table.pack(w())
  if r.n > 0 then print("wrap result", r[1], empty > 0) break end
  empty += 1
end
-- pcall is yieldable: a budget stop inside it resumes there
print(pcall(function() local s = 0 for i = 1, 100000 do s += i end return s end))
