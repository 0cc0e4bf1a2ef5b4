-- Chunk names in messages and the refusal of binary chunks.
print(load("x = = 1"))
print(load("x = = 1", "=named"))
print(load("x = = 1", "@file.lua"))
print(load("\n\nx = = 1", "anything else"))
print(load("x = = 1", "@" .. ("a"):rep(70) .. "b"))
print(pcall(load("\n\nerror('boom')")))
print(pcall(load("error('boom')", "=proc")))
-- load reads text only, whatever the mode says
print(load(string.char(27) .. "Lua", "x", "b"))
print(load(string.char(27) .. "Lua"))
local parts = {"return ", "1 + ", "41"}
local i = 0
print(load(function() i += 1 return parts[i] end)())
print(load("return ...", "=c", "t", {})(5, 6))
print(load("return x", "=env", "t", {x = "from env"})())
