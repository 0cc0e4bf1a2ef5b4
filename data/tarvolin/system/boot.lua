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

-- every process but the root gets a share of each frame: the window manager first, with room
-- to compose a whole frame, then the others share out what is left evenly. What was used of the
-- frame before a sandboxed process counts for its share only as an average over about two
-- seconds, in twentieths of a frame, and its share leaves a quarter of the frame past that
-- average, so the machine's cap (what is left of the frame) does not cut it but in a frame far
-- above the average: its budget, which it can measure, then follows no single frame's work of
-- another program, such as a key the person types into one.
local SANDBOXED = 2  -- the bit of a process's flags the machine sets when it is sandboxed
local SPARE = 0.25  -- the room a sandboxed share leaves past the average
local used_before = {}  -- by sandboxed process id: that average
while true do
  local list = _get_process_list()
  local left = #list - 1
  local running = {}
  for i = 1, #list do
    local id = list[i].id
    if id != PID.root and _process_state(id) == PROC.running then
      local used = stat(STAT.cpu)
      local most = 1
      if list[i].flags & SANDBOXED != 0 then
        used = stat(STAT.frame_cpu)  -- as the machine's cap counts it, nested slices included
        local average = used_before[id] or used
        average += (used - average) / 128
        used_before[id], running[id] = average, true
        used = flr(average * 20) / 20
        most = 1 - SPARE - used
      end
      local share = id == PID.wm and 0.5 or math.max(0.02, math.min(most, (0.95 - used) / left))
      _run_process_slice(id, share)
    end
    if id != PID.root then left -= 1 end
  end
  for id in pairs(used_before) do
    if not running[id] then used_before[id] = nil end
  end
  flip()
end
