-- The stack of a thread holds at most 100,000 slots.
local d = 0
local function f() d = d + 1 return 1 + f() end
local ok, msg = pcall(f)
print(ok, msg)
print(d > 99900 and d < 100000)
-- a non-tail recursion through a C function hits the C-call limit instead
local function g() return pcall(g) end
local r = table.pack(g())
print(r.n > 150, r[r.n - 1], r[r.n])
local co = coroutine.wrap(function() local n = 0 local function h() n = n + 1 h() end h() end)
print(pcall(co))
-- deep tail calls run in constant space
local function tail(n) if n == 0 then return "tail done" end return tail(n - 1) end
print(tail(1000000))
-- many results are fine up to the limit
print(select('#', table.unpack({}, 1, 50000)))
print(pcall(table.unpack, {}, 1, 200000))
