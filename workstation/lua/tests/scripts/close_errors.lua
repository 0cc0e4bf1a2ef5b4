-- Errors in closing methods. The error that stopped a function or coroutine is the one
-- reported; an error of a closing method during an unwind is discarded (the warning nobody
-- sees), except the first one while a coroutine is reset, which becomes the result of
-- coroutine.close. A closing method that raises on a normal exit stays pending, so the
-- unwind runs it a second time with its own error. Each line: results | calls made.
local function closing(f) return setmetatable({}, {__close = f}) end
local calls = {}
local function note(s) calls[#calls + 1] = s end
local function report(tag, ...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = tostring(t[i]) end
  print(tag, table.concat(t, ","), "|", table.concat(calls, " "))
  calls = {}
end
-- a closing method that notes its name and error argument, then raises 'raise' (if given)
local function var(name, raise)
  return closing(function(_, e)
    note(name .. ":" .. tostring(e))
    if raise then error(raise, 0) end
  end)
end

-- wrap: the body's error is reported, not the one of the closing method it leaves pending
local co = coroutine.wrap(function()
  local x <close> = var("x", "A")
  error("orig", 0)
end)
report("wrap", pcall(co))

-- the same with a position: the body's message, prefixed by wrap's caller (pcall: none)
co = coroutine.wrap(function()
  local x <close> = var("x", "A")
  error("orig")
end)
report("wrap-where", pcall(co))

-- wrap after a yield, two raising methods: still the body's error (a number)
co = coroutine.wrap(function()
  local xx <close> = var("xx", "@YYY")
  local xv <close> = var("xv", "@XXX")
  coroutine.yield(100)
  error(200)
end)
report("wrap-yield", co())
report("wrap-yield", pcall(co))

-- wrap, normal return: the first method raises, stays pending and runs again in the reset
co = coroutine.wrap(function()
  local xx <close> = var("xx", "YYY")
  local xv <close> = var("xv", "XXX")
  coroutine.yield(100)
  return 200
end)
report("wrap-return", co())
report("wrap-return", pcall(co))

-- nested wraps: the inner body's error travels out unchanged
local inner = coroutine.wrap(function()
  local a <close> = var("ia", "IA")
  error("inner", 0)
end)
local outer = coroutine.wrap(function()
  local b <close> = var("ob")
  inner()
end)
report("wrap-nested", pcall(outer))

-- pcall, normal exit with a raising method: it runs twice, its first error is reported
report("pcall-exit", pcall(function() local z <close> = var("z", "Z") end))

-- pcall, the body raises and so does the method: the body's error
report("pcall-error", pcall(function()
  local z <close> = var("z", "Z")
  error("body", 0)
end))

-- pcall inside a coroutine (resumable pcall): every method sees the body's error
co = coroutine.wrap(function()
  coroutine.yield(pcall(function()
    local a <close> = var("a", "A9")
    local b <close> = var("b", "B9")
    error("orig9", 0)
  end))
  return pcall(function() local z <close> = var("z", "Z") end)
end)
report("co-pcall-error", co())
report("co-pcall-exit", co())

-- pcall where no yield is possible (inside a gsub replacement function)
string.gsub("x", "x", function()
  report("gsub-pcall", coroutine.isyieldable(), pcall(function()
    local a <close> = var("a", "A")
    error("orig", 0)
  end))
end)

-- coroutine.close of a suspended coroutine: the first method error is the result
co = coroutine.create(function()
  local a <close> = var("a", "A1")
  local b <close> = var("b", "B1")
  coroutine.yield()
end)
coroutine.resume(co)
report("close-suspended", coroutine.close(co))
report("close-again", coroutine.status(co), coroutine.close(co))

-- coroutine.close of a coroutine dead in error: its methods run then, without an error
co = coroutine.create(function()
  local a <close> = var("a")
  error("dead", 0)
end)
report("close-dead", coroutine.resume(co))
report("close-dead", coroutine.close(co))
co = coroutine.create(function()
  local a <close> = var("a", "A8")
  error("orig8", 0)
end)
report("close-dead-raise", coroutine.resume(co))
report("close-dead-raise", coroutine.close(co))

-- During an error unwind the protected call's frame is back in place before the closing
-- methods run: their caller is the pcall, not the function that raised.
local function callers(tag)
  local names = {}
  for level = 2, 3 do
    local info = debug.getinfo(level, "n")
    names[#names + 1] = tostring(info.name) .. "/" .. info.namewhat
  end
  print(tag, table.concat(names, " "))
end
local function body(tag, fail)
  local x <close> = closing(function() callers(tag) end)
  if fail then error("e") end
end
pcall(body, "caller-error", true)
pcall(body, "caller-exit", false)
coroutine.wrap(function()
  pcall(body, "co-caller-error", true)
  pcall(body, "co-caller-exit", false)
end)()
string.gsub("x", "x", function() pcall(body, "gsub-caller-error", true) end)
