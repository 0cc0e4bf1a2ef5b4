-- coroutines: create, resume with values, status, yield across Lua frames, errors
local co = cocreate(function(a, b)
  printh(a + b)
  local c = yield(a * b)
  printh(c)
  local function deep(x) return yield(x + 1) end
  local d = deep(c)
  return d * 2
end)
printh(costatus(co))
local ok, v = coresume(co, 2, 3)
printh(ok) printh(v)
printh(costatus(co))
ok, v = coresume(co, 10)
printh(v)
ok, v = coresume(co, 50)
printh(ok) printh(v)
printh(costatus(co))
ok, v = coresume(co)
printh(ok)
local gen = cocreate(function() for i = 1, 3 do yield(i) end end)
local total = 0
for i = 1, 4 do local _, x = coresume(gen) if x then total = total + x end end
printh(total)
printh(costatus(gen))
