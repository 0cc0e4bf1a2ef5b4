--[[ /system/boot.lua: the root process.

  It starts the services process (id 2), the window manager (id 3) and the first terminal,
  then gives each living process a slice of every frame. The programs it starts begin with
  the start-up library /system/lib/head.lua (palette, display, font, drawing helpers).
]]

load(fetch("/system/lib/launch.lua"), "@/system/lib/launch.lua")()

launch("/system/services.lua", "services", 0, 0)
launch("/system/wm/wm.lua", "wm", 480, 270)
launch(SYSPATH.terminal, "terminal", 400, 203, nil, nil, true)
-- a program or cart named on the command line runs in a window of its own
local argument = stat(STAT.file_argument)
if type(argument) == "string" and argument != "" then run_file(argument) end

-- every process but the root gets a share of each frame. Sandboxed programs run first, each
-- with an even part of the room the others leave on average (over about two seconds, in
-- twentieths of a frame, and never less than a quarter of the frame): a sandboxed program can
-- measure its budget, which then follows no other program's work in the frame, such as a key
-- the person types. Then the window manager, with room to compose a whole frame, and the
-- others share out what is left evenly.
local SANDBOXED = 2  -- the bit of a process's flags the machine sets when it is sandboxed
local others_use = 0  -- the share of a frame the processes not sandboxed use, on average
while true do
  local sandboxed, others = {}, {}
  for _, p in ipairs(_get_process_list()) do
    if p.id != PID.root then
      local group = p.flags & SANDBOXED != 0 and sandboxed or others
      group[#group + 1] = p.id
    end
  end
  local room = 0.95 - math.max(0.25, flr(others_use * 20) / 20)
  for _, id in ipairs(sandboxed) do
    if _process_state(id) == PROC.running then _run_process_slice(id, math.max(0.02, room / #sandboxed)) end
  end
  local before = stat(STAT.cpu)
  local left = #others
  for _, id in ipairs(others) do
    if _process_state(id) == PROC.running then
      local share = id == PID.wm and 0.5 or math.max(0.02, (0.95 - stat(STAT.cpu)) / left)
      _run_process_slice(id, share)
    end
    left -= 1
  end
  others_use += (stat(STAT.cpu) - before - others_use) / 128
  flip()
end
