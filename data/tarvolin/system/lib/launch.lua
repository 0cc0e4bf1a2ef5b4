-- launch(path, name, w, h, folder): starts the Lua program at path as a process of its own
-- with a w x h display (default 256x160) and, when given, folder as its working folder.
-- The program is compiled inside the new process under its own name, so its errors carry
-- the line numbers of its file. Returns the process id, or nil and a message.
function launch(path, name, w, h, folder)
  local head, lib = fetch("/system/lib/head.lua"), fetch("/system/lib/launch.lua")
  if type(head) ~= "string" or type(lib) ~= "string" then return nil, "system library missing" end
  local tail = string.format([[

fb_init(%d, %d)
if %q ~= "" then cd(%q) end
local src = fetch(%q)
if type(src) ~= "string" then error("could not read " .. %q, 0) end
local main, err = load(src, "@" .. %q)
if not main then error(err, 0) end
main()
if _init then _init() end
while true do
  if _update then _update() end
  if _draw then _draw() end
  -- a program that reads no input of its own still empties its inbox
  if not (_update or _draw) then while _read_message() do end end
  flip()
end
]], w or 256, h or 160, folder or "", folder or "", path, path, path)
  local id = _create_process_from_code(head .. "\n" .. lib .. tail, name or path, path)
  if not id then return nil, "could not start " .. path end
  return id
end
