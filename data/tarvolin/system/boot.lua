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
-- to compose a whole frame, then the others share out what is left evenly
while true do
  local list = _get_process_list()
  local left = #list - 1
  for i = 1, #list do
    local id = list[i].id
    if id != PID.root and _process_state(id) == PROC.running then
      local share = id == PID.wm and 0.5 or math.max(0.02, (0.95 - stat(STAT.cpu)) / left)
      _run_process_slice(id, share)
    end
    if id != PID.root then left -= 1 end
  end
  flip()
end
