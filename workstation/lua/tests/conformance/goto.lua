-- goto: forward and backward jumps, continue idiom, scope rules
local out = {}
for i = 1, 5 do
  if i % 2 == 0 then goto continue end
  out[#out + 1] = i
  ::continue::
end
assert(table.concat(out, ",") == "1,3,5")
local n = 0
::top::
n = n + 1
if n < 3 then goto top end
assert(n == 3)
-- closures created in a loop made with goto get fresh locals
local fs = {}
do
  local i = 1
  ::again::
  local v = i
  fs[i] = function() return v end
  i = i + 1
  if i <= 3 then goto again end
end
assert(fs[1]() == 1 and fs[3]() == 3)
-- errors
assert(select(2, load("goto nowhere")):find("no visible label 'nowhere'"))
assert(select(2, load("do ::l:: end goto l")):find("no visible label 'l'"))
assert(select(2, load("goto f local x ::f:: print(x)")):find("jumps into the scope of local 'x'"))
assert(select(2, load("::a:: ::a::")):find("label 'a' already defined"))
assert(load("do goto e local x ::e:: end"))  -- a label at the end of a block is outside the locals
print("OK goto")
