-- vararg: '...' in functions and the main chunk, select, table.pack
local function f(...) return select('#', ...), ... end
assert(f() == 0 and f(nil, nil) == 2)
local n, a, b = f(1, 2)
assert(n == 2 and a == 1 and b == 2)
local function g(...) local t = {...} return #t end
assert(g(1, 2, 3) == 3)
local function h(a, ...) return ... end
assert(h(1) == nil and select('#', h(1)) == 0 and h(1, 2) == 2)
local function pass(...) return ... end
assert(select('#', pass(1, nil, nil)) == 3)
assert(select(-1, 1, 2, 3) == 3 and not pcall(select, -4, 1, 2, 3))
assert(not load("function f() return ... end"))
local main = select('#', ...)  -- the main chunk is vararg too
assert(main == 0)
local p = table.pack(pass(1, nil, 3))
assert(p.n == 3 and p[3] == 3)
? ...
print("OK vararg")
