-- debug library: stock behaviour
local function f(a, b) local c = a + b return debug.getinfo(1, "nSlu") end
local i = f(1, 2)
print(i.short_src, i.currentline, i.linedefined, i.lastlinedefined, i.what, i.nups, i.nparams, i.isvararg)
print(debug.getinfo(print).what, debug.getinfo(print).short_src, debug.getinfo(100))
local function locals() local x, y = 10, 20 return debug.getlocal(1, 1), debug.getlocal(1, 2) end
print(locals())
print(debug.getlocal(f, 1), debug.getlocal(f, 3))
local up = 5
local function g() return up end
print(debug.getupvalue(g, 1), debug.setupvalue(g, 1, 6), g(), debug.getupvalue(g, 2))
print(type(debug.upvalueid(g, 1)), debug.upvalueid(g, 2))
local function h() return up end
print(debug.upvalueid(g, 1) == debug.upvalueid(h, 1))
print(debug.getmetatable("").__index == string, debug.setmetatable(10, nil))
print(type(debug.getregistry()), debug.gethook())
local count = 0
debug.sethook(function() count = count + 1 end, "", 1)
for _ = 1, 10 do end
debug.sethook()
print(count > 0, debug.gethook())
local lines = {}
debug.sethook(function(ev, line) lines[#lines + 1] = ev end, "l")
local z = 1
z = z + 1
debug.sethook()
print(#lines >= 2, lines[1])
print(debug.traceback("msg", 1):match("^msg\nstack traceback:") ~= nil, (debug.traceback(12):match("^12\n")))
local u = io and 0 or newproxy
print(pcall(debug.getlocal, 100, 1), pcall(debug.setlocal, 100, 1, 1))
print(debug.getuservalue(1), debug.setuservalue ~= nil, pcall(debug.upvaluejoin, g, 1, print, 1))
-- joining upvalues, setting locals, user values of a full userdata
local ua, ub = 1, 2
local function fa() return ua end
local function fb() return ub end
debug.upvaluejoin(fa, 1, fb, 1)
print(fa(), pcall(debug.upvaluejoin, fa, 5, fb, 1))
local function setter() local v = "old" debug.setlocal(1, 1, "new") return v end
print(setter(), debug.setlocal(1, 100, 0))
local _, state = debug.getupvalue(math.random, 1)
print(type(state), debug.getuservalue(state), debug.getuservalue(state, 1), debug.setuservalue(state, 1))
print(pcall(debug.setuservalue, {}, 1), pcall(debug.getinfo, 1, ">"))
local info = debug.getinfo(1, "t")
print(info.istailcall, debug.getinfo(print, "S").what, select('#', debug.getinfo(1, "")))
-- a coroutine given first: every argument after it one place on
local co = coroutine.create(function(a) local inside = a * 2 coroutine.yield(inside) return inside end)
coroutine.resume(co, 21)
local ci = debug.getinfo(co, 1, "Sl")
print(ci and ci.what, ci and ci.currentline, debug.getinfo(co, 2), debug.getinfo(co, print, "S").what)
print(debug.getlocal(co, 1, 1), debug.getlocal(co, 1, 2), debug.getlocal(co, 1, 3), pcall(debug.getlocal, co, 2, 1))
print(debug.setlocal(co, 1, 2, 50), pcall(debug.setlocal, co, 2, 1, 0), coroutine.resume(co))
print(debug.traceback(co, "in co"):match("^in co\nstack traceback:") ~= nil, debug.traceback(co, {}) ~= nil,
      type(debug.traceback(co, {})), debug.traceback(co, nil, 0) ~= nil)
local co2 = coroutine.create(function() end)
debug.sethook(co2, print, "crl", 5)
print(select(2, debug.gethook(co2)), select(3, debug.gethook(co2)), debug.gethook())
debug.sethook(co2, print, "r")
print(select(2, debug.gethook(co2)))
debug.sethook(co2, print, "l")
print(select(2, debug.gethook(co2)))
debug.sethook(co2)
print(debug.gethook(co2))
-- a count of 0 sets no count hook, 1 does; the events and their lines
local function hooked() end
debug.sethook(hooked, "", 0)
print(debug.gethook())
debug.sethook(hooked, "", 1)
print(select(2, debug.gethook()), select(3, debug.gethook()))
debug.sethook()
local events = {}
local function callee() return 1 end
local function tail() return callee() end
debug.sethook(function(ev, line) events[#events + 1] = ev .. ":" .. tostring(line) end, "cr")
tail()
debug.sethook()
print(table.concat(events, " "))
print(debug.getinfo(co, tail, "S").what, debug.getinfo(co, tail, "S").linedefined, debug.getinfo(tail, "S").linedefined)
