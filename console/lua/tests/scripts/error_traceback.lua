-- A runtime error: the message has no position prefix; the driver reports the line and
-- code tab, then the traceback, and exits with status 1.
local function inner(t)
  return t.missing.field
end
local function outer()
  local x = inner({})
  return x
end
printh("before")
outer()
printh("not reached")
