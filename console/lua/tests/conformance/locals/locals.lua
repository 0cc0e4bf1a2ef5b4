-- Locals: scoping, shadowing, multiple assignment, the environment.
local a = 1
do local a = 2 assert(a == 2) end
assert(a == 1)
local b, c, d = 1, 2
assert(b == 1 and c == 2 and d == nil)
local x, y = 1, 2 x, y = y, x assert(x == 2 and y == 1)
local t = {} local i = 1 i, t[i] = i + 1, 20 assert(i == 2 and t[1] == 20)
local function f() return 1, 2, 3 end
local p, q = f() assert(p == 1 and q == 2)
local r, s, u, v = 0, f() assert(r == 0 and s == 1 and u == 2 and v == 3)
g_global = 5 assert(_ENV.g_global == 5 and _G.g_global == 5)
do local _ENV = {assert = assert} z = 1 assert(z == 1) end
assert(z == nil)
local function env_reader() local _ENV = {val = "inner"} return val end
assert(env_reader() == "inner")
local many = ""
for k = 1, 150 do many = many .. "local v" .. k .. " = " .. k .. " " end
assert(load(many .. "return v150")() == 150)
local too_many = "" for k = 1, 201 do too_many = too_many .. "local w" .. k .. " " end
print(load("local a local a local a") ~= nil, select(2, load(too_many, "=chunk")))
print("ok locals")
