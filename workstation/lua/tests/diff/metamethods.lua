-- Metamethods of every event.
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, b) if type(b) == "number" then return vec(a.x * b, a.y * b) end return a.x * b.x + a.y * b.y end
V.__div = function(a, b) return vec(a.x / b, a.y / b) end
V.__mod = function(a, b) return vec(a.x % b, a.y % b) end
V.__idiv = function(a, b) return vec(a.x // b, a.y // b) end
V.__pow = function(a, b) return vec(a.x ^ b, a.y ^ b) end
V.__unm = function(a) return vec(-a.x, -a.y) end
V.__band = function(a, b) return "band" end
V.__bor = function(a, b) return "bor" end
V.__bxor = function(a, b) return "bxor" end
V.__shl = function(a, b) return "shl" end
V.__shr = function(a, b) return "shr" end
V.__bnot = function(a) return "bnot" end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__len = function(a) return 2 end
V.__concat = function(a, b) return tostring(a) .. "|" .. tostring(b) end
V.__call = function(self, k) return self[k] end
V.__tostring = function(a) return "(" .. a.x .. "," .. a.y .. ")" end
V.__name = "vector"
function V:norm1() return math.abs(self.x) + math.abs(self.y) end
local a, b = vec(1, 2), vec(3, 4)
print(tostring(a + b), tostring(a - b), a * b, tostring(a * 2), tostring(b / 2))
print(tostring(b % 2), tostring(b // 2), tostring(a ^ 2), tostring(-a))
print(a & b, a | 1, 1 ~ a, a << 1, a >> 1, ~a)
print(a == vec(1, 2), a ~= b, a < b, a <= b, a > b, a >= b, #a)
print(a .. b, a .. "s", "s" .. a, a("x"), a:norm1())
-- __index and __newindex chains
local log = {}
local base = {inherited = "yes"}
local mid = setmetatable({}, {__index = base})
local top = setmetatable({}, {__index = mid, __newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v * 2) end})
top.z = 5
print(top.inherited, top.z, log[1], rawget(top, "inherited"))
local loop = setmetatable({}, {})
getmetatable(loop).__index = loop
print(pcall(function() return loop.x end))
-- __close and __gc
do
  local order = {}
  do
    local a <close> = setmetatable({}, {__close = function(_, e) order[#order + 1] = "a" end})
    local b <close> = setmetatable({}, {__close = function(_, e) order[#order + 1] = "b" end})
  end
  print(table.concat(order, ","))
  print(pcall(function() local c <close> = 42 end))
end
local collected = false
setmetatable({}, {__gc = function() collected = true end})
collectgarbage()
print(collected)
-- __eq is not called for different types or primitive equality
print(setmetatable({}, V) == 1, rawequal(a, a))
-- type names in messages use __name
print(pcall(function() return a + 1 end))
print(select(2, pcall(function() return {} + a end)))
print(select(2, pcall(function() return setmetatable({}, {__name = "thing"}) < 1 end)))
