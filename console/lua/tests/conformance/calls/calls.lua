-- Function calls: arguments, results, methods, tail calls, recursion.
local function f(a, b, c) return a, b, c end
local x, y, z, w = f(1, 2)
assert(x == 1 and y == 2 and z == nil and w == nil)
assert(select("#", f()) == 3)
local t = {f(1, 2, 3)} assert(#t == 3)
t = {f(1, 2, 3), 10} assert(#t == 2 and t[1] == 1 and t[2] == 10)
assert((f(4, 5, 6)) == 4)
local obj = {v = 7}
function obj:get(d) return self.v + (d or 0) end
function obj.static(a) return a * 2 end
assert(obj:get() == 7 and obj:get(3) == 10 and obj.get(obj, 1) == 8 and obj.static(4) == 8)
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
assert(fact(7) == 5040)
local function loop(n, acc) if n == 0 then return acc end return loop(n - 1, acc + 1) end
assert(loop(30000, 0) == 30000)  -- tail calls do not grow the stack
local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end
assert(deep(150) == 150)
local called = setmetatable({}, {__call = function(self, a, b) return a + b, self end})
local s, me = called(2, 3) assert(s == 5 and me == called)
print(f"string arg", f{1} ~= nil, (function(...) return select("#", ...) end)(nil, nil))
local function multi() return 1, 2, 3 end
local a, b, c, d = multi(), multi()
assert(a == 1 and b == 1 and c == 2 and d == 3)
print(type(print), type(f), pcall(f, 1))
print("ok calls")
