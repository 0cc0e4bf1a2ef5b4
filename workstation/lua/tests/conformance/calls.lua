-- calls: argument adjustment, methods, tail calls, deep recursion, call metamethods
local function f(a, b, c) return a, b, c end
local x, y, z = f(1)
assert(x == 1 and y == nil and z == nil)
assert(select('#', f(1, 2, 3, 4)) == 3)
local t = {v = 5}
function t:get(d) return self.v + (d or 0) end
assert(t:get() == 5 and t.get(t, 1) == 6 and t:get(2) == 7)
-- string and table call sugar
local function id(v) return v end
assert(id"str" == "str" and id{1}[1] == 1 and ("x"):rep(2) == "xx")
-- tail calls do not grow the stack
local function loop(n) if n == 0 then return "done" end return loop(n - 1) end
assert(loop(1000000) == "done")
-- non-tail recursion stops with a stack overflow error, not a crash
local depth = 0
local function deep() depth = depth + 1 return 1 + deep() end
local ok, msg = pcall(deep)
assert(not ok and msg:find("stack overflow") and depth > 1000)
-- __call
local callable = setmetatable({}, {__call = function(self, a, b) return a + b end})
assert(callable(2, 3) == 5)
assert(not pcall(function() local n = nil; n() end))
-- results adjusted in lists and constructors
local function three() return 1, 2, 3 end
local l = {three(), three()}
assert(#l == 4 and l[4] == 3)
assert(select('#', (three())) == 1)
-- functions as values, varied arities
local function sum(...) local s = 0 for _, v in ipairs({...}) do s = s + v end return s end
assert(sum() == 0 and sum(1, 2, 3) == 6)
print("OK calls")
