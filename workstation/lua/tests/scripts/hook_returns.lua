-- Results of functions returning none or one value while a count hook is set: the
-- returns take a slower path with hooks on, and must hand over the same values.
local fired = 0
debug.sethook(function() fired = fired + 1 end, "", 3)
local parts = {"a", "b"}
local i = 0
local function one() i = i + 1 return parts[i] end
local function five() return 5 end
local function none() return end
local function nothing() local a = 1 end
print(one(), one(), one())
print(five())
print(five(), 7)
print(none())
print(none(), 7)
print(select("#", none()))
print(select("#", nothing()))
local x = none()
print(x)
local y, z = five()
print(y, z)
-- a reader function for load ends the chunk with nil
local pieces = {"return ", "40 ", "+ 2"}
local n = 0
local f = load(function() n = n + 1 return pieces[n] end)
print(f(), n)
debug.sethook()
print(fired > 0)
