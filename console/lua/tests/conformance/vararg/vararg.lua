-- Varargs: counting, passing on, adjusting, in tables and in the main chunk.
local function count(...) return select("#", ...) end
assert(count() == 0 and count(nil) == 1 and count(nil, nil) == 2 and count(1, nil, 3) == 3)
local function pass(...) return ... end
assert(count(pass(1, 2, 3)) == 3 and count(pass()) == 0 and count((pass(1, 2))) == 1)
local function pack2(...) return {n = select("#", ...), ...} end
local p = pack2(1, nil, 3) assert(p.n == 3 and p[1] == 1 and p[3] == 3)
local function first(a, ...) return a, count(...) end
local a, rest = first(9, 8, 7) assert(a == 9 and rest == 2)
local function tail(...) return select(2, ...) end
assert(count(tail(1, 2, 3)) == 2)
local function varmid(...) local x, y = ... return x, y end
local x, y = varmid(5) assert(x == 5 and y == nil)
local main_args = count(...)
print("main chunk arguments", main_args)
print(type(load("return ...")), load("return ...")(1, 2))
print(load("function f() return ... end"))
print(select("#", table.unpack({1, nil, 3}, 1, 3)))
print("ok vararg")
