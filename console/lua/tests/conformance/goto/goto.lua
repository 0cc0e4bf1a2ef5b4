-- goto and labels: loops, continue, nested blocks, closures over loop locals.
local s = 0
for i = 1, 10 do
  if i % 2 == 0 then goto continue end
  s = s + i
  ::continue::
end
assert(s == 25)
local n = 0
::top:: n = n + 1 if n < 5 then goto top end
assert(n == 5)
do
  local fs = {}
  local i = 1
  ::again::
  local x = i
  fs[i] = function() return x end
  i = i + 1
  if i <= 3 then goto again end
  assert(fs[1]() == 1 and fs[3]() == 3)
end
for i = 1, 3 do for j = 1, 3 do if j == 2 then goto out end end end
::out::
local ok, msg = load("goto nowhere")
print(ok, msg)
print(load("do local a ::l:: end goto l"))
print(load("::a:: ::a::"))
print(load("goto f local x ::f:: print(x)"))
print(load("while true do end break"))
print("ok goto")
