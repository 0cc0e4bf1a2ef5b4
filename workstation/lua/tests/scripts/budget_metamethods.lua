-- Metamethods, Lua iterators and concatenation interrupted by a tiny budget resume where they stopped.
local V = {}
V.__index = function(t, k) local s = 0 for i = 1, 20 do s = s + i end return k .. s end
V.__add = function(a, b) local s = 0 for i = 1, 10 do s = s + i end return s + (type(b) == "number" and b or 1) end
V.__lt = function(a, b) for i = 1, 10 do end return rawlen(a) < rawlen(b) end
V.__le = function(a, b) for i = 1, 10 do end return rawlen(a) <= rawlen(b) end
V.__concat = function(a, b) for i = 1, 10 do end return "cat" end
V.__eq = function(a, b) for i = 1, 10 do end return true end
V.__len = function(a) for i = 1, 10 do end return 99 end
V.__unm = function(a) for i = 1, 10 do end return -1 end
V.__newindex = function(t, k, v) for i = 1, 10 do end rawset(t, k, v * 2) end
V.__call = function(self, x) for i = 1, 10 do end return x + 1 end
local o, p = setmetatable({1}, V), setmetatable({1, 2}, V)
local acc = {}
for round = 1, 200 do
  acc[#acc + 1] = o.key .. (o + round) .. (1 + o) .. tostring(o < p) .. tostring(o <= p) .. tostring(o == p)
  acc[#acc + 1] = (o .. p) .. ("x" .. o .. "y" .. p) .. #o .. -o .. o(round)
  o["n" .. round] = round
  local function iter(s, i) for j = 1, 5 do end if i < 3 then return i + 1 end end
  for i in iter, nil, 0 do acc[#acc + 1] = i end
end
local sum = 0
for k, v in pairs(o) do if type(v) == "number" then sum = sum + v end end
print(#acc, acc[1], acc[2], acc[#acc], sum, table.concat(acc):len())
