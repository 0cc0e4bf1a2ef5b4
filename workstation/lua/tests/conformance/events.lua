-- events: metamethods
local mt = {}
local function V(x) return setmetatable({x = x}, mt) end
mt.__add = function(a, b) return V(a.x + b.x) end
mt.__sub = function(a, b) return V(a.x - b.x) end
mt.__mul = function(a, b) return V(a.x * (type(b) == "number" and b or b.x)) end
mt.__unm = function(a) return V(-a.x) end
mt.__eq = function(a, b) return a.x == b.x end
mt.__lt = function(a, b) return a.x < b.x end
mt.__le = function(a, b) return a.x <= b.x end
mt.__concat = function(a, b) return "V" .. (type(a) == "table" and a.x or a) .. (type(b) == "table" and b.x or b) end
mt.__len = function(a) return a.x end
mt.__tostring = function(a) return "V(" .. a.x .. ")" end
mt.__idiv = function(a, b) return "idiv" end
mt.__band = function() return "band" end
mt.__shl = function() return "shl" end
mt.__bnot = function() return "bnot" end
mt.__close = nil
local a, b = V(2), V(3)
assert((a + b).x == 5 and (a - b).x == -1 and (a * 4).x == 8 and (-a).x == -2)
assert(V(1) == V(1) and V(1) ~= V(2) and a < b and a <= b and not (b < a))
assert(a .. "z" == "V2z" and #b == 3 and tostring(a) == "V(2)")
assert(a // b == "idiv" and a \ b == "idiv" and (a & 1) == "band" and (a << 1) == "shl" and ~a == "bnot" and ^^a == "bnot")
-- compound assignment goes through metamethods
local c = V(1) c += V(4)
assert(c.x == 5)
-- __index and __newindex chains
local base = {greet = function() return "hi" end}
local obj = setmetatable({}, {__index = base})
assert(obj.greet() == "hi")
local log = {}
local proxy = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v) end})
proxy.a = 1 proxy.a = 2
assert(#log == 1 and proxy.a == 2)
-- __call and __close
local closed
do local x <close> = setmetatable({}, {__close = function() closed = true end}) end
assert(closed)
-- __gc runs (collected objects)
local gced = false
setmetatable({}, {__gc = function() gced = true end})
collectgarbage() collectgarbage()
assert(gced)
-- __mode weak tables
local weak = setmetatable({}, {__mode = "k"})
weak[{}] = 1
collectgarbage()
assert(next(weak) == nil)
print("OK events")
