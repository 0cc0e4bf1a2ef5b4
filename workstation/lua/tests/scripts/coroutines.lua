-- Coroutine status, wrap, close and error propagation.
local co
co = coroutine.create(function(a)
  print("inside", coroutine.status(co), coroutine.isyieldable(), coroutine.running() == co)
  local b = coroutine.yield(a + 1)
  error("failed with " .. b)
end)
print(coroutine.status(co))
print(coroutine.resume(co, 1))
print(coroutine.status(co))
print(coroutine.resume(co, "x"))
print(coroutine.status(co))
print(coroutine.resume(co))
-- resuming a running coroutine
local self
self = coroutine.create(function() return coroutine.resume(self) end)
print(coroutine.resume(self))
-- normal status
local outer
outer = coroutine.create(function()
  local inner = coroutine.create(function() return coroutine.status(outer) end)
  return coroutine.resume(inner)
end)
print(coroutine.resume(outer))
-- yield across a C-call boundary
print(pcall(coroutine.wrap(function() return table.concat(setmetatable({}, {__index = function() coroutine.yield() end}), "", 1, 1) end)))
-- yield from the main coroutine of a state is allowed here (the driver resumes it)
print(coroutine.isyieldable())
-- close
local closed = {}
local co4 = coroutine.create(function()
  local x <close> = setmetatable({}, {__close = function() closed[#closed + 1] = "x" end})
  coroutine.yield()
end)
coroutine.resume(co4)
print(coroutine.close(co4), coroutine.status(co4), closed[1])
print(coroutine.close(coroutine.create(print)))
-- wrap generators
local function range(n) return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end) end
local s = 0
for i in range(100) do s = s + i end
print(s)
-- errors cross yields inside pcall
local co5 = coroutine.create(function()
  local ok, e = pcall(function() coroutine.yield("in pcall") error("after yield") end)
  return ok, e
end)
print(coroutine.resume(co5))
print(coroutine.resume(co5))
