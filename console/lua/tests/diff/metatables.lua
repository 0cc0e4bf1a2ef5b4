-- metatables: __index, __newindex, __call, __eq, __lt, __le, __concat, __len, __unm
local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__concat = function(a, b) return "V" .. a.x .. "+" .. b.x end
V.__len = function(a) return a.x * 2 end
V.__unm = function(a) return setmetatable({x = -a.x}, V) end
V.__call = function(self, y) return self.x * y end
function V.get(self) return self.x end
local function new(x) return setmetatable({x = x}, V) end
local p, q = new(3), new(4)
printh((p + q).x)
printh(p == new(3))
printh(p ~= q)
printh(p < q)
printh(q <= p)
printh(p .. q)
printh(#p)
printh((-p).x)
printh(p(5))
printh(p:get())
local log = {}
local proxy = setmetatable({}, {
  __index = function(t, k) return k .. "!" end,
  __newindex = function(t, k, v) rawset(t, k, v * 2) end})
proxy.a = 21
printh(proxy.a)
printh(proxy.b)
printh(rawget(proxy, "b"))
local base = {greet = "hi"}
local derived = setmetatable({}, {__index = base})
printh(derived.greet)
printh(getmetatable(derived).__index == base)
local locked = setmetatable({}, {__metatable = "locked"})
printh(getmetatable(locked))
printh(rawequal(p, p))
printh(rawlen({1, 2, 3}))
