-- varargs, select with negative indices, goto loops, nested closures over loop variables
local function pick(n, ...) return (select(n, ...)) end
printh(pick(1, "a", "b"))
printh(pick(-1, "a", "b", "c"))
printh(select("#"))
local function pass(...) return ... end
printh(select("#", pass(1, nil, 3, nil)))
local function last(...) local n = select("#", ...) return (select(n, ...)) end
printh(last(5, 6, 7))
local i = 1
::top::
if i < 5 then i = i + 1 goto top end
printh(i)
local fns = {}
for j = 1, 3 do
  local k = j * 10
  fns[j] = function() k = k + 1 return k end
end
printh(fns[1]() + fns[1]() + fns[3]())
local n = 0
for a = 1, 3 do
  for b = 1, 3 do
    if b > a then goto next_a end
    n = n + 1
  end
  ::next_a::
end
printh(n)
local function outer()
  local x = 0
  local function inc() x = x + 1 return x end
  local function get() return x end
  inc() inc()
  return get()
end
printh(outer())
