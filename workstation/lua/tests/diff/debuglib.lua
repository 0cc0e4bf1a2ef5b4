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
