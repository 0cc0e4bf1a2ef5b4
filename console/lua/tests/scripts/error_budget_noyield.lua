-- A budget spent inside a call that cannot yield is a runtime error: here an __eq
-- metamethod that the library function count calls through the host API.
local mt = {__eq = function(a, b) local s = 0 for i = 1, 100 do s = s + i end return true end}
local a, b = setmetatable({}, mt), setmetatable({}, mt)
printh(a == b)  -- called by the interpreter: may yield
printh(count({a, a}, b))
