-- Names of metamethod frames in debug information and tracebacks: every order comparison
-- (<, <=, >, >=, against a value or a constant, either side) runs in a frame named
-- "order"; the other events keep their own names.
local seen = {}
local function named(result)
  return function()
    local info = debug.getinfo(1, "n")
    seen[#seen + 1] = tostring(info.name) .. "/" .. info.namewhat
    return result
  end
end
local mt = {__lt = named(true), __le = named(true), __add = named(0), __index = named(0),
            __concat = named(""), __eq = named(true)}
local a, b = setmetatable({}, mt), setmetatable({}, mt)
local _ = a < b, a <= b, a > b, a >= b
print(table.concat(seen, " "))
seen = {}
_ = a < 1, a <= 1, a > 1, a >= 1, 1 < a, 1 <= a, 1.5 > a, 1.5 >= a
print(table.concat(seen, " "))
seen = {}
_ = a + 1, a.x, a .. "s", a == b
print(table.concat(seen, " "))
-- the traceback names the frame too
local tb
local traced = setmetatable({}, {__lt = function() tb = debug.traceback("tb", 1) return true end})
local _ = traced > traced
print(tb)
