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
-- without callbacks a program lives on only to show its display, which a headless machine has not
if not (_update or _draw) and stat(315) == 1 then _halt() end
if _init then _init() end
while true do
  if _update or _draw then _update_buttons(true) end  -- btn and btnp read this frame's buttons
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

-- run_file(path): a .lua program, or a cart (a folder holding main.lua), in a process and
-- window of its own, named after the file. A program that does not compile is not started.
-- Returns the process id and the name, or nil and a message.
function run_file(path)
  local main, folder = path, nil
  if fstat(path) == "folder" then main, folder = path .. "/main.lua", path end
  local src = fetch(main)
  if type(src) ~= "string" then return nil, "could not read " .. main end
  local ok, err = load(src, "@" .. main)
  if not ok then return nil, err end
  local name = ((folder or path):match("([^/]+)/*$") or path):gsub("%.lua$", ""):gsub("%.tvq.*$", "")
  local id, e = launch(main, name, 256, 160, folder)
  if not id then return nil, e end
  return id, name
end
