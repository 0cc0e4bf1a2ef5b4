-- launch(path, name, w, h, folder, args, focus): starts the Lua program at path as a process
-- of its own with a w x h display (default 256x160) and, when given, folder as its working
-- folder and args (a list of strings) as its global `argv`. Its window takes the focus only
-- when focus is true (never a sandboxed program's); otherwise the focus stays where the user
-- was typing. The program is
-- compiled inside the new process under its own name, so its errors carry the line numbers
-- of its file. Returns the process id, or nil and a message.
-- A program without callbacks (_update, _draw) lives on after its main chunk only to show its
-- display: on a headless machine, or where KEEP_ENDED is false (an exported player, which ends
-- with its cart), it ends there.
KEEP_ENDED = true
function launch(path, name, w, h, folder, args, focus)
  local head, lib = fetch("/system/lib/head.lua"), fetch("/system/lib/launch.lua")
  local cart = fetch("/system/lib/cart.lua")
  if type(head) ~= "string" or type(lib) ~= "string" or type(cart) ~= "string" then
    return nil, "system library missing"
  end
  local quoted = {}
  for i, a in ipairs(args or {}) do quoted[i] = string.format("%q", tostring(a)) end
  quoted = table.concat(quoted, ", ")
  local tail = string.format([[

fb_init(%d, %d)
argv = { %s }
if %q ~= "" then cd(%q) cart_load(%q) end
local src = fetch(%q)
if type(src) ~= "string" then error("could not read " .. %q, 0) end
local main, err = load(src, "@" .. %q)
if not main then error(err, 0) end
main()
if _init then _init() end
-- without callbacks a program lives on only to show its display
if not (_update or _draw) and (stat(STAT.headless) == 1 or not %s) then _halt() end
while true do
  _frame_begin()
  if _update then _update() end
  if _draw then _draw() end
  -- a program that reads no input of its own still empties its inbox
  if not (_update or _draw) then while _read_message() do end end
  flip()
end
]], w or 256, h or 160, quoted, folder or "", folder or "", folder or "", path, path, path, tostring(KEEP_ENDED ~= false))
  local id = _create_process_from_code(head .. "\n" .. lib .. "\n" .. cart .. tail, name or path, path)
  if not id then return nil, "could not start " .. path end
  -- a sandboxed program's window waits for the person to give it the focus: it asks nothing
  local sandboxed = stat(STAT.process_flags) & 2 ~= 0
  if pid() ~= PID.wm and (w or 256) > 0 and not sandboxed then
    send_message(PID.wm, { event = "new_window", id = id, focus = focus and true or false })
  end
  return id
end

-- The game a run is of: its path without "/main.lua". A cart file of the same name beside a
-- cart folder (game.tvq.png and game) is another cart, whose run leaves this one running.
local function run_key(path)
  return (path:gsub("/+$", ""):gsub("/main%.lua$", ""))
end

-- run_file(path): a .lua program, or a cart (a folder holding main.lua), in a process and
-- window of its own, named after the file. A program that does not compile is not started.
-- A run of the same game still going is ended first: the new one replaces it.
-- Returns the process id and the name, or nil and a message.
function run_file(path)
  path = fullpath(path) or path
  local main, folder = path, nil
  local kind = fstat(path)
  if not kind then return nil, "nothing at " .. path end
  -- a cart file that could not be read whole: its damage is why, also where it took main.lua
  local state, damage = _cart_state(path)
  if kind == "folder" then
    main, folder = path .. "/main.lua", path
    if fstat(main) ~= "file" and state == "damaged" then return nil, damage end
    -- a cart whose sprites were saved before any code
    if fstat(main) ~= "file" then return nil, path .. " has no main.lua" end
  elseif state == "damaged" then
    return nil, damage
  elseif path:match("%.tvq$") or path:match("%.tvq%.png$") or path:match("%.tvq%.rom$") then
    -- a cart file the machine did not open as a folder at all
    return nil, path .. " cannot run: its bytes do not read as a cart (damaged, or no cart at all)"
  elseif not path:lower():match("%.lua$") then
    -- any other file would be read as Lua and fail at its first word
    return nil, path .. " is not a program: run takes a .lua file or a cart (cat or edit it to see it)"
  end
  local src = fetch(main)
  if type(src) ~= "string" then return nil, "could not read " .. main end
  local ok, err = load(src, "@" .. main)
  if not ok then return nil, err end
  -- a file named on the host's command line sits at a fixed place in /ram; its title is the
  -- host file's own name
  local named = path
  local _, _, mount = fstat(path)
  if type(mount) == "string" and mount:sub(1, 5) == "host:" then named = mount:sub(6) end
  local name = (named:match("([^/]+)/*$") or named):gsub("%.lua$", ""):gsub("%.tvq.*$", "")
  local key = run_key(main)
  for _, p in ipairs(_get_process_list()) do
    -- the system's own programs are never a run
    if p.id > PID.wm and p.id != pid() and type(p.prog) == "string" and p.prog:sub(1, 8) != "/system/"
       and run_key(p.prog) == key then
      _kill_process(p.id)
    end
  end
  local id, e = launch(main, name, 256, 160, folder)
  if not id then return nil, e end
  return id, name
end
