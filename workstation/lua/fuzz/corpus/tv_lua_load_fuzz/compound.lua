-- Compound assignment: every operator, every kind of target, single evaluation.
local x = 7
x += 3 print(x)
x -= 1 print(x)
x *= 2 + 3 print(x)
x /= 9 print(x)
x = 17 x %= 5 print(x)
x ^= 3 print(x)
x = 17 x \= 5 print(x)
x = 12 x &= 10 print(x)
x |= 1 print(x)
x ^^= 3 print(x)
x <<= 4 print(x)
x >>= 2 print(x)
local s = "a" s ..= 1 .. 2 print(s)

-- globals, upvalues, fields and computed keys
g = 1 g += 1 print(g)
local up = 10
local function bump() up += 5 return up end
print(bump(), bump())
local t = {n = 1, sub = {v = "p"}}
t.n *= 10 t.sub.v ..= "q" print(t.n, t.sub.v)

-- the table and key of the target are evaluated once
local calls = 0
local function key() calls += 1 return "k" end
local u = {k = 1}
u[key()] += 1 print(u.k, calls)
local reads, writes = 0, 0
local proxy = setmetatable({}, {
  __index = function(_, k) reads += 1 return 100 end,
  __newindex = function(_, k, v) writes += 1 rawset(_, k, v) end})
proxy.z += 1 print(proxy.z, reads, writes)

-- evaluation order: table, key, current value, right side, operation, store
local log = {}
local function L(tag, v) log[#log + 1] = tag return v end
local box = setmetatable({}, {__index = function() L("read") return 1 end})
L("tbl", box)[L("key", "f")] += L("rhs", 2)
print(table.concat(log, " "), rawget(box, "f"))

-- compile-time constants must not shift the hidden registers
local K <const> = 10
local tt = {}
local function k() return "key" end
tt[k()] = 1
tt[k()] += K
print(tt.key, tt[1])

-- metamethods and concatenation of numbers
local v = setmetatable({}, {__add = function(a, b) return "added " .. tostring(b) end})
v += 5 print(v)
local n = 1 n ..= 2 print(n, math.type(n))

-- errors: targets that are not variables, and constants
for _, src in ipairs{"f() += 1", "(x) += 1", "local c <const> = 5 c += 1",
                     "local c <close> = nil c -= 1", "a, b += 1", "x += ", "1 += 2"} do
  print(select(2, load(src)))
end
-- runtime errors keep the operator's message
print(pcall(function() local q = {} q.f += 1 end))
