-- A root process for the scheduler: it starts the services process (2) and a window manager
-- (3), then runs test processes under budgets, lets one run out of memory, passes messages
-- both ways and watches a runtime error reach the window manager. One stage per frame.
local F = 279620

local function slice(id, share)
  local done, used, why = _run_process_slice(id, share)
  return tostring(done) .. " " .. tostring(used and math.floor(used * F + 0.5)) .. (why and " " .. why or "")
end

-- every message in the root's inbox, one line each
local function inbox()
  local m = _read_message()
  while m do
    if m.event == "child_completed" then
      printh("  child_completed " .. m.proc_id .. " from " .. m._from)
    elseif m.event == "echo" then
      printh("  echo from " .. m._from .. ": " .. m.text .. " n=" .. m.n .. " seen_from=" .. m.seen_from ..
             " nested=" .. tostring(m.nested[3].x) .. " v=" .. #m.v .. "," .. m.v[1])
    elseif m.event == "wm_saw" then
      printh("  wm saw from " .. m.from .. ": " .. m.content:gsub("\n.*", " ..."))
    end
    m = _read_message()
  end
end

local services = _create_process_from_code([[
while true do
  local m = _read_message()
  while m do
    send_message(m._from, {event="echo", text=m.text, n=m.n, seen_from=m._from, nested=m.nested, v=m.v})
    m = _read_message()
  end
  flip()
end]], "services", "/system/services.lua")
local wm = _create_process_from_code([[
while true do
  local m = _read_message()
  while m do
    if m.event == "report_error" then send_message(1, {event="wm_saw", content=m.content, from=m._from}) end
    m = _read_message()
  end
  flip()
end]], "wm", "/system/wm.lua")
printh("system " .. services .. " " .. wm)

-- budgets: a quarter of a fresh frame, then what is left of it
local spin = _create_process_from_code("while true do end", "spin", "/apps/spin.lua")
local spin2 = _create_process_from_code("while true do end", "spin2", "/apps/spin2.lua")
printh("slice " .. spin .. ": " .. slice(spin, 0.25))
printh("slice " .. spin2 .. ": " .. slice(spin2, 2))
printh("slice " .. spin .. " after the frame is spent: " .. slice(spin, 0.25))
printh("no share: " .. select("#", _run_process_slice(spin, 0)) .. " results")
printh("bad id: " .. slice(99, 1))
flip()

-- a syntax error makes no process but takes an id
printh("syntax error: " .. select("#", _create_process_from_code("x = = 1", "broken", "/apps/broken.lua")) .. " results")
local after = _create_process_from_code("return", "after", "/apps/after.lua")
printh("next id " .. after .. ": " .. slice(after, 0.1) .. ", state " .. _process_state(after))
flip()
inbox()

-- out of memory: 40 MiB in one string
local hog = _create_process_from_code("local s = string.rep('x', 40 * 1024 * 1024) while true do end", "hog", "/apps/hog.lua")
printh("hog " .. hog .. ": " .. slice(hog, 1) .. ", state " .. _process_state(hog))
flip()
inbox()

-- messages both ways; the sender's fields cannot be forged through a metatable
local msg = setmetatable({text = "hello \"there\"\n", n = 42, nested = {1, 2, {x = true}}, v = vec(1.5, 2, 3)},
                         {__newindex = function(t, k, v) rawset(t, k, k == "_from" and 3 or v) end})
send_message(services, msg)
printh("sent, _from left in the table: " .. msg._from .. ", _flags " .. msg._flags)
printh("services: " .. slice(services, 0.5))
flip()
inbox()

-- a runtime error: reported to the window manager, the process ends
local bad = _create_process_from_code("local t = nil\nlocal function f() t.x = 1 end\nf()", "bad", "/apps/bad.lua")
printh("bad " .. bad .. ": " .. slice(bad, 0.5) .. ", state " .. _process_state(bad))
printh("wm: " .. slice(wm, 0.5))
flip()
inbox()

-- kill and restart by request
_kill_process(spin)
printh("killed " .. spin .. ": state " .. _process_state(spin))
_kill_process(spin2, 1)
printh("restarted " .. spin2 .. ": state " .. _process_state(spin2))
inbox()
printh("done")
