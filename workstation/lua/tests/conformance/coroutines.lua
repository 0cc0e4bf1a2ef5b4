-- coroutines: transfer of values, status, wrap, yield across pcall, close
local function gen(n) return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end) end
local s = 0
for v in gen(5) do s = s + v end
assert(s == 15)
local co = coroutine.create(function(a) local b = coroutine.yield(a * 2) return b + 1 end)
local ok, v = coroutine.resume(co, 4)
assert(ok and v == 8 and coroutine.status(co) == "suspended")
ok, v = coroutine.resume(co, 9)
assert(ok and v == 10 and coroutine.status(co) == "dead")
ok, v = coroutine.resume(co)
assert(not ok and v == "cannot resume dead coroutine")
-- yield across pcall
local p = coroutine.create(function() local ok2, r = pcall(function() return coroutine.yield("in") end) return ok2, r end)
assert(select(2, coroutine.resume(p)) == "in")
local _, a, b = coroutine.resume(p, "back")
assert(a == true and b == "back")
-- errors inside coroutines
local e = coroutine.create(function() error("x", 0) end)
ok, v = coroutine.resume(e)
assert(not ok and v == "x" and coroutine.status(e) == "dead")
-- a coroutine cannot resume itself or a running one
local selfco
selfco = coroutine.create(function() return coroutine.resume(selfco) end)
local _, ok2, msg = coroutine.resume(selfco)
assert(ok2 == false and msg == "cannot resume non-suspended coroutine")
-- to-be-closed variables are closed by coroutine.close
local closed = false
local c = coroutine.create(function() local x <close> = setmetatable({}, {__close = function() closed = true end}) coroutine.yield() end)
coroutine.resume(c)
assert(coroutine.close(c) and closed and coroutine.status(c) == "dead")
assert(coroutine.isyieldable() == true)  -- process code runs as a coroutine
print("OK coroutines")
