-- Coroutines: values in and out, status, nesting limits and errors
local gen = cocreate(function(a, b)
  local c = yield(a + b)
  local function deeper(x) return yield(x * 2) end
  local d = deeper(c)
  return d - 1
end)
printh(costatus(gen))
local ok, v = coresume(gen, 2, 3)
printh(v)
ok, v = coresume(gen, 10)
printh(v)
ok, v = coresume(gen, 50)
printh(v)
printh(costatus(gen))
ok, v = coresume(gen)
printh(ok)
printh(v)

-- 200 nested resumes are too many
local function nest(n)
  local co = cocreate(function() return nest(n + 1) end)
  local ok, v = coresume(co)
  if not ok then return n .. " " .. v end
  return v
end
printh(nest(1))

-- a coroutine that failed is dead; one that runs cannot be resumed again
local bad = cocreate(function() local x = nil + 1 end)
printh(select(2, coresume(bad)))
printh(select(2, coresume(bad)))
local me
me = cocreate(function() return coresume(me) end)
printh(select(3, coresume(me)))

-- yielding from the main coroutine of the script suspends the whole script for a slice
printh(yield("ignored") == nil)
