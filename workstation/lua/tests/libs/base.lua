-- Base library of the dialect: tonum, print, warn, the missing loaders and load's text mode.
print(tonum(true), tonum(false), tonum(2.5), tonum(" 0x10 "), tonum("0b101"), tonum("10", 2))
print(select('#', tonum("12abc")), select('#', tonum({})), select('#', tonum()), select('#', tonum(nil)))
print(select('#', tonumber("12abc")), math.type(tonum("3")), math.type(tonum("3.0")), tonum(" 1e2 "))
local t = {tonum("x"), tonum("1"), tonum("y"), tonum("2")}
print(#t, t[1], t[2])
print(tonumber("0b101"), tonumber("0b1.1"), tonumber("0b101", 2), tonumber("101", 2))
print(1, nil, "x")
print()
print(setmetatable({}, {__tostring = function() return "custom" end}), setmetatable({}, {__name = "Named"}) ~= nil)
print(pcall(print, setmetatable({}, {__tostring = function() return 1 end})))
print(pcall(warn))
print(pcall(warn, "a", {}))
warn("a", "b") warn("@on") warn("@off")
print("warn is silent")
print(dofile, loadfile, xpcall, load ~= nil, _VERSION, _G._G == _G)
print(load(string.char(27) .. "Lua", "x", "b"))
print(load("return 1", "x", "b")())
print(math.type(collectgarbage("count")), collectgarbage("collect"), collectgarbage("isrunning"))
print(collectgarbage("stop"), collectgarbage("isrunning"), collectgarbage("restart"), collectgarbage("isrunning"))
print(pcall(collectgarbage, "nope"))
print(pcall(select, 0), pcall(tonumber, "1", 1), pcall(setmetatable, {}, 1), pcall(rawlen, 1))
print(pcall(ipairs), pcall(type))
-- process code runs as a coroutine: it can yield, which only ends the slice
print(coroutine.isyieldable(), select(2, coroutine.running()))
coroutine.yield()
print("resumed after a yield of the main thread")
print(pcall(coroutine.status, nil))
-- a traceback as deep as it shows whole, and one level deeper: its lines and the levels skipped
local function deep(n) if n == 0 then return debug.traceback("d", 1) end return (deep(n - 1)) end
for _, n in ipairs{19, 20, 21, 22} do
  local tb = deep(n)
  print(n, select(2, tb:gsub("\n", "")), tb:match("%(skipping (%d+) levels%)"))
end
print((load("return debug.traceback('x', 1)", "=one")()))
