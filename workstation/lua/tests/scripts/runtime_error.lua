-- An uncaught error ends the run with the message and a traceback on standard error.
local function inner(t) return t.field.sub end
local function outer() return inner({}) + 1 end
print("before")
outer()
print("not reached")
