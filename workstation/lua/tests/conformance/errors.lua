-- errors: messages with positions, levels, error objects, the dialect's chunk names
local function msg(f, ...) local ok, m = pcall(f, ...) assert(not ok) return m end
assert(msg(error, "plain", 0) == "plain")
assert(msg(function() error("here") end):find("^errors.lua:%d+: here$"))
assert(msg(function() local t = nil return t.x end):find("attempt to index a nil value %(local 't'%)"))
assert(msg(function() return undefinedglobal.x end):find("global 'undefinedglobal'"))
assert(msg(function() return {} .. "" end):find("attempt to concatenate a table value"))
assert(msg(function() return #nil end):find("attempt to get length of a nil value"))
assert(msg(function() return 1 < {} end):find("attempt to compare number with table"))
local obj = {}
assert(select(2, pcall(error, obj)) == obj)
-- chunks loaded from strings have the empty name
assert(msg(load("\n\nerror('boom')")) == ":3: boom")
assert(msg(load("error('boom')", "=proc")) == "proc:1: boom")
assert(select(2, load("x = = 1")) == ":1: unexpected symbol near '='")
-- the dialect never errors on division by zero
assert(pcall(function() return 1 // 0, 1 % 0, 1 / 0 end))
-- error with levels
local function lvl() error("up", 2) end
assert(msg(function() lvl() end):find("^errors.lua:%d+: up$"))
-- error in __tostring-less objects through tostring
assert(msg(setmetatable, 1, {}):find("bad argument #1 to 'setmetatable'"))
-- xpcall is absent; pcall returns all results
assert(xpcall == nil and select('#', pcall(function() return 1, 2, 3 end)) == 4)
print("OK errors")
