-- Metatables and metamethods, including the dialect's operator events.
local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({v = a.v + b.v}, V) end
V.__sub = function(a, b) return setmetatable({v = a.v - b.v}, V) end
V.__mul = function(a, b) return setmetatable({v = (type(a) == "number" and a or a.v) * (type(b) == "number" and b or b.v)}, V) end
V.__eq = function(a, b) return a.v == b.v end
V.__lt = function(a, b) return a.v < b.v end
V.__le = function(a, b) return a.v <= b.v end
V.__len = function(a) return a.v end
V.__concat = function(a, b) return "V" .. (type(a) == "table" and a.v or a) .. (type(b) == "table" and b.v or b) end
V.__unm = function(a) return setmetatable({v = -a.v}, V) end
V.__call = function(self, x) return self.v + x end
V.__tostring = function(a) return "V(" .. a.v .. ")" end
for _, ev in ipairs({"__and", "__or", "__xor", "__shl", "__shr", "__lshr", "__rotl", "__rotr", "__idiv"}) do
  V[ev] = function(a, b) return ev end
end
V.__not = function(a) return "__not" end
V.__peek = function(a) return "__peek" end
V.__peek2 = function(a) return "__peek2" end
V.__peek4 = function(a) return "__peek4" end
local function new(v) return setmetatable({v = v}, V) end
local a, b = new(2), new(5)
print((a + b).v, (b - a).v, (a * 3).v, (2 * b).v, (-a).v, #b, a(10), tostring(a))
print(a == new(2), a ~= b, a < b, a <= b, a > b, b >= a, a .. b, a .. "x", 1 .. a)
print(a & b, a | b, a ^^ b, a << 1, a >> 1, a >>> 1, a <<> 1, a >>< 1, a \ 2, ~a)
print(@a, %a, $a)
local log = {}
local proxy = setmetatable({}, {__index = function(t, k) log[#log + 1] = "get " .. k return k end,
  __newindex = function(t, k, v) log[#log + 1] = "set " .. k rawset(t, k, v) end})
local _ = proxy.a proxy.b = 1 proxy.b = 2
print(table.concat(log, ","), proxy.b)
local chain = setmetatable({}, {__index = setmetatable({mid = 1}, {__index = {deep = 2}})})
print(chain.mid, chain.deep, chain.none)
local prot = setmetatable({}, {__metatable = "no"})
print(getmetatable(prot), pcall(setmetatable, prot, {}))
print(rawequal(a, new(2)), rawlen({1, 2}), rawget(proxy, "a"))
local weak = setmetatable({}, {__mode = "k"})
print(getmetatable(weak).__mode)
print("ok events")
