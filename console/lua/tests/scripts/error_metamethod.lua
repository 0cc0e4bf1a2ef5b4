-- Errors inside metamethods name the metamethod in the traceback.
local v = setmetatable({}, {__rotl = function(a, b) return a.x.y end})
printh(pcall == nil)
local r = v <<> 1
