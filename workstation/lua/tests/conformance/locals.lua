-- locals: scoping, shadowing, attributes <const> and <close>
local x = 1
do local x = 2 assert(x == 2) end
assert(x == 1)
local a, b, c = 1, 2
assert(c == nil)
local function shadow(x) local x = x + 1 return x end
assert(shadow(1) == 2)
local k <const> = 10
assert(k * 2 == 20)
assert(not load("local k <const> = 1 k = 2"))
assert(not load("local k <const> = 1 k += 2"))
assert(not load("local z <wrong> = 1"))
local order = {}
do
  local a1 <close> = setmetatable({}, {__close = function() order[#order + 1] = "a" end})
  local b1 <close> = setmetatable({}, {__close = function() order[#order + 1] = "b" end})
end
assert(table.concat(order) == "ba")
local ok = pcall(function() local bad <close> = 42 end)
assert(not ok)
local nilclose <close> = nil  -- nil and false are allowed
-- hidden locals of compound assignment count in the local limit, and stay in debug info
local t = {}
t[#t + 1] = 0
t[#t] += 1
local names = {}
local i = 1
while true do local n = debug.getlocal(1, i) if not n then break end names[n] = true i = i + 1 end
assert(names["(for compound)"] and t[1] == 1)
print("OK locals")
