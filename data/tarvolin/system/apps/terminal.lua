-- terminal: a Lua prompt and a few commands. Every typed line runs in this one process and in
-- one environment, so variables (also those declared local) stay from line to line.

-- the globals the system's libraries add here are the terminal's own: typed lines do not see
-- those that have no help (below, where their environment is made)
local machine_globals = {}
for k in pairs(_G) do machine_globals[k] = true end
load(fetch("/system/lib/open.lua"), "@/system/lib/open.lua")()
load(fetch("/system/lib/ui.lua"), "@/system/lib/ui.lua")()
load(fetch("/system/lib/drive.lua"), "@/system/lib/drive.lua")()

local W, H = peek2(ADDR.display_w), peek2(ADDR.display_h)
local COLS, ROWS = (W - 4) // ui.CW, (H - 2) // ui.CH
local C = ui.C  -- what the machine says in C.text, the typed lines in C.ok, errors in C.err, hints in C.dim

local lines = {}          -- { text, colour }
local scroll = 0          -- lines scrolled back from the end
local input = ui.field()  -- the line being typed
local pending = ""        -- earlier lines of a statement that is not complete yet
local history, hpos = {}, nil
local job                 -- the coroutine running a typed line
local on_stop             -- what puts back the half-done work of the running line when it is stopped
local asking              -- a question up (rm of a folder, an export over other players)
local waiting = {}        -- lines entered while another ran: each runs on its own, in order
local changed = true
local frame = 0

-- What is printed waits in a queue and reaches the window a bounded number of lines a frame,
-- so a long text (cat of a large file) shows as it comes, the desktop keeps running, and
-- Ctrl+C drops the rest at once. The window keeps the last KEEP lines.
local queue = {}          -- { text, colour, at = where the next line begins }
local LINES_A_FRAME, KEEP = 200, 1000

local function out(s, c)
  queue[#queue + 1] = { text = tostring(s):gsub("\r", ""), c = c or C.text, at = 1 }
  changed = true
end

local function add_line(line, c)
  line = fb_clean(line)
  lines[#lines + 1] = { line:sub(1, COLS), c }
  for at = COLS + 1, #line, COLS do lines[#lines + 1] = { line:sub(at, at + COLS - 1), c } end
end

-- up to n lines of the queue into the window; a line longer than PIECE comes in pieces of
-- whole rows, so a text without line ends is no more work a frame than one with them
local PIECE = COLS * 8
local function show_queued(n)
  if #queue == 0 then return end
  while n > 0 and queue[1] do
    local q = queue[1]
    local seg = q.text:sub(q.at, q.at + PIECE - 1)
    local nl = seg:find("\n", 1, true)
    if nl then
      add_line(seg:sub(1, nl - 1), q.c)
      q.at += nl
    else
      add_line(seg, q.c)
      q.at += PIECE
      if q.text:byte(q.at) == 10 then q.at += 1  -- the line ends just after the piece
      elseif q.at > #q.text then table.remove(queue, 1) end
    end
    n -= 1
  end
  -- the oldest lines go in one move, not one at a time
  if #lines > KEEP + KEEP // 4 then
    local drop = #lines - KEEP
    table.move(lines, drop + 1, #lines, 1)
    for i = #lines, KEEP + 1, -1 do lines[i] = nil end
  end
  scroll, changed = 0, true
end

local function clear()
  lines, queue, scroll, changed = {}, {}, 0, true
end

-- values as one short line: strings as they are at the top, tables a level or two deep
local function short(v, depth)
  depth = depth or 0
  if type(v) == "string" then return depth == 0 and v or string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  if depth >= 2 then return "{...}" end
  local parts, n = {}, #v
  for i = 1, n do
    if #parts >= 16 then break end
    parts[#parts + 1] = short(v[i], depth + 1)
  end
  for k, x in pairs(v) do
    if #parts >= 16 then parts[#parts + 1] = "..." break end
    if not (math.type(k) == "integer" and k >= 1 and k <= n) then
      local key = type(k) == "string" and k:match("^[%a_][%w_]*$") and k or "[" .. short(k, depth + 1) .. "]"
      parts[#parts + 1] = key .. "=" .. short(x, depth + 1)
    end
  end
  return "{" .. table.concat(parts, ", ") .. "}"
end

local function show_values(t, n)
  local parts = {}
  for i = 1, n do parts[i] = short(t[i]) end
  out(table.concat(parts, "  "))
end

-- an error as the user reads it: "line N: message" for what was typed; one that names no place
-- (not enough memory) gets the line the typed code had reached in the thread `co`
local function show_error(err, co)
  local text = type(err) == "string" and err or short(err)
  local named
  text, named = text:gsub("^input:(%d+): ", "line %1: ")
  for level = 0, co and named == 0 and 200 or -1 do
    local at = debug.getinfo(co, level, "Sl")
    if not at then break end
    if at.source == "=input" and at.currentline > 0 then text = "line " .. at.currentline .. ": " .. text break end
  end
  out(text, C.err)
end

local function pack(...) return { n = select("#", ...), ... } end

-- help ---------------------------------------------------------------------------------------

local function api_help()
  if not HELP_API then load(fetch("/system/lib/help.lua"), "@/system/lib/help.lua")() end
end

-- The commands: a row each, { form, what, [more] }, which a typed command calls like a function
-- (run below) and which help lists, so every command has its help and the list is every command.
local commands, command_count = {}, 0
local function command(form, what, run, more, most)
  command_count += 1
  local _, words = form:gsub("%s+%S+", "")
  local row = { name = form:match("^[%a_][%w_]*"), form = form, what = what, more = more, order = command_count,
                most = most or words }
  commands[row.name] = setmetatable(row, { __call = function(_, ...) return run(...) end })
end

local function command_rows()
  local rows = {}
  for _, row in pairs(commands) do rows[row.order] = row end
  return rows
end

-- text after an indent of `at` characters, broken between words to the terminal's width
local function out_wrapped(first, text, at, c)
  local line = first
  for word in text:gmatch("%S+") do
    if #line > at and #line + 1 + #word > COLS then
      out(line, c)
      line = string.rep(" ", at)
    end
    line = line .. ((#line > at) and " " or "") .. word
  end
  out(line, c)
end

local function help_list()
  out("Type a line of Lua and press Enter: its value is printed, and")
  out("variables (also local ones) stay for the next lines.")
  out("  a = 5            print(a * 2)         ls(\"/\")")
  out("Commands:")
  for _, row in ipairs(command_rows()) do
    out_wrapped(string.format("  %-17s", row.form), row.what, 19)
  end
end

local function help_commands()
  local forms = {}
  for _, row in ipairs(command_rows()) do forms[#forms + 1] = row.form end
  out_wrapped("", table.concat(forms, ",  "), 0)
  out("A word that is not a command runs as Lua; so does a command name")
  out("followed by Lua, e.g. ls(\"/system\") returns the table of names.")
  out("Each word after a command counts: more than it takes is refused.")
  out("Quotes make one word of what they hold: cat \"notes.txt\".")
  out("A word starting with - is an option, which no command takes:")
  out("type a name that starts with - as ./-x (mkdir ./-x).")
  out("help NAME tells more of a command (help export).", C.dim)
end

-- every app's keys, from the tables they dispatch from; a long description goes on under itself
local function help_keys()
  for _, line in ipairs(key_help(KEYS_ORDER)) do
    local head, what = line:match("^(  %S.-%s%s+)(%S.*)$")
    if head then out_wrapped(head, what, #head) else out(line) end
  end
end

local function help(topic, group)
  topic = topic or ""
  if topic == "" then return help_list() end
  if topic == "commands" then return help_commands() end
  if topic == "keys" then return help_keys() end
  if topic == "history" then
    out_wrapped("", "The file history is off until it is turned on: _apply_system_settings({ retrace = true }) turns it "
                .. "on for this run, and every save, deletion and new folder on the drive is recorded from then on.", 0)
    out_wrapped("", "To get a version back: _list_retrace_by_loc(\"/notes.txt\") lists the days the file changed, "
                .. "_list_retrace_by_day(\"/notes.txt @ 2026-12-15\") the times of one day, and "
                .. "_fetch_retrace(\"/notes.txt @ 2026-12-15 10:30:00\") gives the file as it was then; store puts it back.", 0)
    out("help api history lists the functions.", C.dim)
    return
  end
  local row = commands[topic]
  if row then
    out(row.form)
    out_wrapped("  ", row.what, 2, C.dim)
    for _, l in ipairs(row.more or {}) do out_wrapped("  ", l, 2, C.dim) end
    -- a command that is a function too (ls, cd, cls) has its call form
    api_help()
    local h = HELP_API[topic]
    if h then out_wrapped("  In Lua: ", h[1] .. ": " .. h[2], 2, C.dim) end
    return
  end
  if topic == "api" then
    api_help()
    if group then
      for _, g in ipairs(HELP_API_GROUPS) do
        if g[1] == group then
          out(group .. ":", C.dim)
          for name in g[2]:gmatch("%S+") do
            local h = HELP_API[name]
            if h and _G[name] ~= nil then out_wrapped("  ", h[1], 2) end
          end
          return
        end
      end
      out("no api group " .. group, C.err)
    end
    out("The machine's functions, by group (help api GROUP lists one,")
    out("help NAME tells what a function does):")
    local names = {}
    for _, g in ipairs(HELP_API_GROUPS) do names[#names + 1] = g[1] end
    out_wrapped("  ", table.concat(names, " "), 2)
    out("Names beginning with _ are the system's own calls.", C.dim)
    return
  end
  api_help()
  local h = HELP_API[topic]
  if h then
    out_wrapped("", h[1], 0)
    out_wrapped("  ", h[2], 2, C.dim)
    return
  end
  out("no help on " .. topic .. "; topics: keys, commands, api, history, or a command's or function's name", C.err)
end

-- commands -----------------------------------------------------------------------------------

-- A word that starts with - reads as an option, as in other shells, and no command here takes
-- one: it is refused as such by every command, never taken as a name or a number by accident.
-- true after saying so; `hint` tells what to type instead.
local function option_refused(cmd, word, hint)
  if word:sub(1, 1) ~= "-" then return false end
  out(cmd .. ": unknown option " .. shown(word) .. ": no command here takes options (" .. hint .. ")", C.err)
  return true
end

-- a path typed, made whole: the path, or nil after saying why not. what: what is asked for
-- when nothing is typed ("which file? (cat notes.txt)")
local function typed_path(cmd, s, what)
  if not s then return nil, out(cmd .. ": " .. (what or "which file? (help " .. cmd .. ")"), C.err) end
  -- (a name that starts with - is fine: ./ makes it a path)
  if option_refused(cmd, s, "a name that starts with - is typed ./" .. shown(s)) then return nil end
  local path = fullpath(s)
  if not path then
    local why = path_refusal(s) or names_refusal(s)
    return nil, out(cmd .. ": " .. (why or "not a path: " .. shown(s) .. " (" .. NAME_RULE .. ", / between names)"), C.err)
  end
  return path
end

-- a path typed that must name something there: the path, or nil after saying why not
local function existing_path(cmd, s, what)
  local path = typed_path(cmd, s, what)
  if path and not fstat(path) then return nil, out(cmd .. ": " .. nothing_at(path), C.err) end
  return path
end

-- the name of the last part of path, refused when no file could have it
local function name_ok(cmd, path)
  local why = name_refusal(path:match("([^/]+)$") or "")
  if why then out(cmd .. ": " .. why, C.err) end
  return not why
end

-- The terminal's folder when it was moved or deleted (by mv or rm here, or the file browser):
-- the nearest folder above it that is there, and the terminal says so.
local function follow_folder(to)
  local was = pwd()
  if to then
    cd(to)
    return out("the current folder " .. was .. " moved: now in " .. pwd(), C.dim)
  end
  if fstat(was) == "folder" then return end
  cd(nearest_above(was, function(at) return fstat(at) == "folder" end) or "/")
  out("the current folder " .. was .. " is gone: now in " .. pwd(), C.dim)
end

command("help [topic]", "this text; topics: keys, commands, api, history, or the name of a command or function (help rectfill, help export)",
        function(args) help(args[1], args[2]) end, nil, 2)

command("ls [folder]", "list a folder", function(args)
  local path = existing_path("ls", args[1] or pwd())
  if not path then return end
  local names, why, hidden, links = ls(path)
  if type(why) == "string" then return out(why, C.err) end  -- a folder the host will not list
  if type(names) ~= "table" then return out("ls: " .. path .. " is a file, not a folder (cat or edit it)", C.err) end
  if hidden then out_wrapped("", hidden_note(hidden, links), 0, C.dim) end
  -- a cart that could not be read whole lists only what could be read, and says so first
  local damage = cart_damage(path)
  if damage then out_wrapped("", "ls: " .. damage, 0, C.err) end
  -- columns of 20 characters, as many as fit; a longer name takes two
  local row = ""
  for _, name in ipairs(names) do
    local entry = name .. (fstat(join(path, name)) == "folder" and "/" or "")
    if #row > 0 and #row + #entry > COLS then out(row) row = "" end
    row = row .. entry
    local pad = 20 - #row % 20
    if #row + pad + 1 > COLS then out(row) row = "" else row = row .. string.rep(" ", pad) end
  end
  row = row:gsub("%s+$", "")
  if #row > 0 then out(row) end
end)

command("cd FOLDER", "change the current folder", function(args)
  local path = existing_path("cd", args[1] or "/")
  if not path then return end
  if fstat(path) == "file" then return out("cd: " .. path .. " is a file, not a folder (cat or edit it)", C.err) end
  -- a folder the terminal cannot follow (a path too long, one the host will not let it read)
  -- is refused: it stays where it shows. The path is named once, where the reason does not
  -- cd itself says only "path not found", so the reason comes from the terminal's own look
  if cd(path) then
    local why
    if #path > 255 then
      why = "path too long: " .. #path .. " characters (the working folder holds at most 255)"
    else
      local _, unread = ls(path)
      why = type(unread) == "string" and unread:gsub("^ls: ", "") or "path not found"
    end
    local named = why:find(path, 1, true) and why or why .. ": " .. path
    out("cd: " .. named .. " (the folder stays " .. pwd() .. ")", C.err)
  end
end)

command("pwd", "the current folder", function() out(pwd()) end)

command("cat FILE", "show a file", function(args)
  local path = existing_path("cat", args[1], "which file? (cat notes.txt)")
  if not path then return end
  if fstat(path) == "folder" then return out("cat: " .. path .. " is a folder (ls it)", C.err) end
  local v = fetch(path)
  if v == nil then
    out("cat: " .. path .. " holds nothing that can be shown", C.err)
  else
    out(type(v) == "string" and v or short(v))
  end
end)

-- a program that does not compile is reported here, not in an empty window
command("run FILE", "run a .lua program or a cart in a window of its own", function(args)
  local path = typed_path("run", args[1], "which file? (run game.lua, or run mycart)")
  if not path then return end
  local id, name = run_file(path)
  if not id then return show_error(name) end
  out("started " .. name .. " as process " .. id .. ": click its window to give it the keys", C.dim)
  -- a cart that could not be read whole runs as it was read: the terminal says what is missing
  local damage = cart_damage(path)
  if damage then out(damage, C.err) end
end, { "A cart is a folder holding main.lua, or a .tvq, .tvq.rom or .tvq.png file.",
       "In Lua: run(\"/game.lua\"), or run_file(path), which returns the process id and name." })

command("edit FILE", "a file in its editor: .lua and .txt code, .gfx graphics, .map map, .sfx sound; a cart (a folder holding main.lua) in a window with those editors as tabs",
        function(args)
  local path = typed_path("edit", args[1], "which file? (edit game.lua, or edit mycart for a cart)")
  if not path then return end
  -- the window manager answers whether the editor opened (work_opened, below)
  local id, err = edit_file(path, nil, true)
  if not id then return out("edit: " .. tostring(err), C.err) end
  local damage = cart_damage(path)
  if damage then out(damage, C.err) end
end, { "A name that is not there yet makes a new file, or a new cart when it has no extension or ends in .tvq (edit game).",
       "In Lua: edit(\"/game.lua\"), or edit_file(path), which returns true, or nil and why not." })

command("files [folder]", "the file browser on a folder (the current one when none is given)", function(args)
  local path = existing_path("files", args[1] or pwd())
  if not path then return end
  if fstat(path) ~= "folder" then return out("files: " .. path .. " is a file, not a folder", C.err) end
  browse(path)
end, { "Enter opens, Backspace goes up, F2 renames, Delete deletes (after asking); help keys lists the rest.",
       "In Lua: browse(folder) opens one and returns its process id." })

-- the exporter lives in /system/lib/export.lua. The players of another cart of the same name
-- are replaced only after a question: y replaces them, n, Enter and Escape keep them
-- An export takes seconds, in which the window cannot change: it runs as the line's work, and
-- says it started and lets a frame show that before the work begins; its result says it ended.
local export_now
local function exporting(out_folder)
  out("export: exporting to " .. out_folder .. " (players for Linux, Windows and macOS: a few seconds) ...", C.dim)
  if coroutine.isyieldable() then coroutine.yield() end
end

local function export_soon(path, replace)
  if job then return export_now(path, replace) end  -- (a line still running: at once, as it asks)
  job = coroutine.create(function() export_now(path, replace) end)
end

export_now = function(path, replace)
  if not export_cart then load(fetch("/system/lib/export.lua"), "@/system/lib/export.lua")() end
  local ok, msg, asks = export_cart(path, replace, exporting)
  if asks then
    asking = {
      text = msg,
      answers = EXPORT_ANSWERS,
      done = function(label)
        if label == "replace" then return export_soon(path, true) end
        out("export: nothing exported: the players there stay as they were (a cart of another name exports beside them)", C.dim)
      end,
    }
    return out(msg .. "  " .. ui.answer_hints(EXPORT_ANSWERS), C.ok)
  end
  out(msg, ok and C.text or C.err)
end

command("export CART", "stand-alone players of a cart (a .tvq file or a folder holding main.lua) for Linux, Windows and macOS, in /exports/NAME with a zip archive of each",
        function(args)
  local path = existing_path("export", args[1], "which cart? (export game)")
  if not path then return end
  -- a cart with unsaved changes in a window: the desktop asks first (work_export, below)
  if fstat(join(path, "main.lua")) == "file" and open_under(path) then
    return send_message(PID.wm, { event = "work_export", path = path })
  end
  export_soon(path)
end, { "export game.tvq   writes /exports/game: linux/game (with sysrom.dat), windows, mac, and game_linux.zip, game_windows.zip, game_mac.zip.",
       "With unsaved changes in a window of the cart, the desktop asks: save them all and export, export what is on the drive, or cancel.",
       "Another cart of the same name (game and game.tvq.png) has its players replaced only after a question.",
       "In Lua: load(fetch(\"/system/lib/export.lua\"), \"@export.lua\")() then export_cart(path), which returns true and where the players are, or false and why not; export_cart(path, true) replaces another cart's players." })

command("ps", "list the processes with their cpu and memory", function()
  out(string.format("%5s  %-20s %6s %8s", "id", "name", "cpu", "memory"), C.dim)
  local list = _get_process_list()
  -- the root runs every other process inside its own slice: its own share is what is left
  local others = 0
  for _, p in ipairs(list) do if p.id ~= PID.root then others += p.cpu end end
  for _, p in ipairs(list) do
    local cpu = p.id == PID.root and math.max(0, p.cpu - others) or p.cpu
    out(string.format("%5d  %-20s %5d%% %7dk", p.id, p.name:sub(1, 20), flr(cpu * 100 + 0.5), p.memory // 1024))
  end
end)

-- An editor is not ended from under its unsaved work: the window manager asks about it as its
-- close box does (work_closing answers); any other process ends here.
command("kill ID", "end a process (ps lists them); an editor with unsaved changes asks first", function(args)
  if args[1] and option_refused("kill", args[1], "kill ID ends one process; ps lists them") then return end
  local id = math.tointeger(tonumber(args[1] or ""))
  if not id then return out("kill: which process id? (ps lists them)", C.err) end
  if id <= PID.wm then return out("kill: " .. id .. " is part of the system", C.err) end
  if id == pid() then return commands.exit() end
  if _process_state(id) == -1 then return out("kill: no process " .. id, C.err) end
  send_message(PID.wm, { event = "work_close", id = id })
end)

-- files -----------------------------------------------------------------------------------------

-- where cp and mv put from when told to: into the folder to (not a cart) under its own name,
-- else at to. nil after saying why not: nothing is ever written over, and nothing goes into a
-- cart (one open in an editor is named as such: its window holds what it holds)
local function target_of(cmd, from, to)
  if fstat(to) == "folder" and not is_cart(to) and fstat(to, true) ~= "file" then
    to = join(to, from:match("([^/]+)$"))

  end
  if not name_ok(cmd, to) then return nil end
  if to == from then return nil, out(cmd .. ": " .. from .. " is itself", C.err) end
  if to:sub(1, #from + 1) == from .. "/" then return nil, out(cmd .. ": a folder cannot go inside itself", C.err) end
  if is_cart(to) then
    return nil, out(cmd .. ": " .. to .. " is a cart: nothing goes into a cart or over it (rm it first, or choose another name)", C.err)
  end
  -- (the cart that holds it: a cart folder or cart file above it, the nearest first)
  local cart = nearest_above(to, is_cart)
  if cart then
    local open = open_under(cart) and ", which is open in an editor" or ""
    return nil, out(cmd .. ": " .. to .. " is in the cart " .. cart .. open .. ": nothing goes into a cart or over it", C.err)
  end
  if fstat(to) then
    return nil, out(cmd .. ": " .. to .. " is there already: nothing is written over it (rm it first, or choose another name)", C.err)
  end
  local parent = parent_of(to)
  if fstat(parent) ~= "folder" then
    return nil, out(cmd .. ": no folder " .. parent .. " (mkdir " .. parent .. " first)", C.err)
  end
  return to
end

command("mkdir NAME", "make a folder", function(args)
  local path = typed_path("mkdir", args[1], "which folder? (mkdir games)")
  if not path then return end
  if fstat(path) then return out("mkdir: " .. path .. " is there already", C.err) end
  if not name_ok("mkdir", path) then return end
  local parent = parent_of(path)
  if fstat(parent) ~= "folder" then return out("mkdir: no folder " .. parent .. " to make it in", C.err) end
  local ro = change_refusal(path)
  if ro then return out_wrapped("", "mkdir: " .. ro, 0, C.err) end
  local err, why = mkdir(path)
  if err or fstat(path) ~= "folder" then
    return out_wrapped("", "mkdir: " .. tostring(why or err or "could not make " .. path):gsub("^mkdir: ", ""), 0, C.err)
  end
  out("made the folder " .. path, C.dim)
end, { "mkdir games  makes the folder games in the current folder; mkdir ../x one beside it." })

-- cp as the terminal's Lua sees it too: never onto a file an editor has open, whose next save
-- would silently undo the copy
local function copy_refused(to)
  local full = type(to) == "string" and fullpath(to)
  return full and refuse_if_open(full, "copy onto it")
end

command("cp FROM TO", "copy a file, or a folder or cart with all it holds", function(args)
  local from = typed_path("cp", args[1])
  if not from then return end
  if not fstat(from) then return out("cp: " .. nothing_at(from), C.err) end
  local to = typed_path("cp", args[2])
  if not to then return end
  to = target_of("cp", from, to)
  if not to then return end
  local open = copy_refused(to)
  if open then return out("cp: " .. open, C.err) end
  local err = cp(from, to)
  -- (broken between words: a reason names paths, and may be long)
  if err or not fstat(to) then return out_wrapped("", tostring(err or "cp: could not copy to " .. to), 0, C.err) end
  out("copied " .. from .. " to " .. to, C.dim)
end, { "cp a.lua b.lua copies a file; cp game /backup copies the cart game into the folder backup. A file there already is never written over: rm it first.",
       "A cart counts as one thing, not as a folder: nothing is copied into a cart or over it." })

command("mv FROM TO", "move or rename a file or folder", function(args)
  local from = typed_path("mv", args[1])
  if not from then return end
  if not fstat(from) then return out("mv: " .. nothing_at(from), C.err) end
  local open = refuse_if_open(from, "move it")
  if open then return out("mv: " .. open .. " (close it first)", C.err) end
  local ro = change_refusal(from)
  if ro then return out_wrapped("", "mv: " .. ro, 0, C.err) end
  local to = typed_path("mv", args[2])
  if not to then return end
  to = target_of("mv", from, to)
  if not to then return end
  open = refuse_if_open(to, "move onto it")
  if open then return out("mv: " .. open, C.err) end
  -- A move is all or nothing, and says why in the copy's words (which entry could not be
  -- copied, with the host's own reason). Stopped on the way (Ctrl+C), it moves nothing either:
  -- the copy stops where it is (collected, so no unfinished file of it stays) and is undone.
  on_stop = function()
    collectgarbage()
    out_wrapped("", "mv: " .. move_undone(from, to, "stopped"), 0, C.err)
  end
  local err = move(from, to)
  on_stop = nil
  if err then return out_wrapped("", "mv: " .. err, 0, C.err) end
  out("moved " .. from .. " to " .. to, C.dim)
  local here = pwd()
  if here == from or here:sub(1, #from + 1) == from .. "/" then follow_folder(to .. here:sub(#from + 1)) end
end, { "mv a.lua b.lua renames; mv a.lua games moves it into the folder games. A file there already is never written over: rm it first.",
       "A cart counts as one thing, not as a folder: nothing is moved into a cart or over it. Moving the current folder takes the terminal with it.",
       "A move that cannot copy everything moves nothing: what it copied goes again, and it says why.",
       "In Lua: mv(from, to) does the same and prints what it did or why not; it returns nothing. Stopped with Ctrl+C, it moves nothing either." })

-- the question rm asks before a folder goes: y deletes, n, Enter and Escape keep it
local RM_ANSWERS = { { key = "y", label = "delete" }, { key = "n", label = "keep it", safe = true } }

command("rm NAME", "delete a file; a folder or cart goes with all it holds after a question", function(args)
  local path = typed_path("rm", args[1])
  if not path then return end
  if path == "/" then return out("rm: / is the whole drive: not deleted", C.err) end
  -- a link shows nowhere, and the delete itself refuses it with why; where nothing is, it does
  -- nothing
  if not fstat(path) then return out("rm: " .. (remove_tree(path) or nothing_at(path)), C.err) end
  local ro = change_refusal(path)
  if ro then return out_wrapped("", "rm: " .. ro, 0, C.err) end
  -- (asked again after a folder's question: a file may have been opened while it was up)
  local function open_refused()
    local open = refuse_if_open(path, "delete it")
    if open then out("rm: " .. open .. " (close it first)", C.err) end
    return open
  end
  -- a folder goes after a question, and only what was asked about: anything else found there
  -- after the answer stays (a file goes at once)
  local asked
  local function remove()
    if open_refused() then return end
    local err
    if asked then err = delete_asked(asked) else err = remove_tree(path) end
    if err then return out_wrapped("", "rm: " .. err, 0, C.err) end
    out("deleted " .. path, C.dim)
    follow_folder()
  end
  if fstat(path) ~= "folder" then return remove() end
  if open_refused() then return end
  asked = drive_note(path)
  asking = {
    text = "delete " .. (is_cart(path) and "the cart " or "the folder ") .. path .. " and all it holds?",
    answers = RM_ANSWERS,
    done = function(label)
      if label == "delete" then return remove() end
      out("kept " .. path, C.dim)
    end,
  }
  out(asking.text .. "  " .. ui.answer_hints(RM_ANSWERS), C.ok)
end, { "rm old.lua deletes a file at once. A file open in an editor is not deleted.",
       "In Lua: rm(path) does the same (a folder after the same question) and prints what it did or why not; it returns nothing." })

command("cls", "clear the terminal", function() clear() end)

local closing = false
command("exit", "close this terminal", function() closing = true end)

-- the window manager quits, asking first when an editor has unsaved changes; nothing is said
-- here unless the machine goes on (quit_answer, below)
command("shutdown", "write back saved files and quit (asks first about unsaved work)", function()
  send_message(PID.wm, { event = "quit_request", reply = true })
end)

-- the environment of typed lines: the machine's globals, with print and cls writing here,
-- and the commands that are no global of their own also callable as functions
-- The terminal's own helpers (remove_tree, save_text, is_cart ...) are no functions of the
-- machine: a typed line sees only those the help describes (edit_file, browse, run_file).
api_help()
local own = {}
for k, v in pairs(_G) do
  if not machine_globals[k] and type(v) == "function" and not HELP_API[k] then own[k] = true end
end
local env = setmetatable({}, { __index = function(_, k) if not own[k] then return _G[k] end end })
env.print = function(...)
  local t = {}
  for i = 1, select("#", ...) do t[#t + 1] = tostring((select(i, ...))) end
  out(table.concat(t, " "))
end
env.cls = clear
env.help = function(topic, group) help(topic, group) end
env.exit = commands.exit
env.shutdown = commands.shutdown
env.run = function(path) commands.run({ path }) end
env.kill = function(id) commands.kill({ tostring(id) }) end
env.ps = commands.ps
env.cat = function(path) commands.cat({ path }) end
env.cp = function(from, to, ...)
  local open = copy_refused(to)
  if open then return "cp: " .. open end
  return cp(from, to, ...)
end
env.rm = function(path) commands.rm({ path }) end
env.mv = function(from, to) commands.mv({ from, to }) end
env.edit = function(path) commands.edit({ path }) end
-- a path that cannot name a file is refused with why, never folded onto another path
for _, name in ipairs({ "norm", "_normalise_userland_path", "fullpath" }) do
  local fold = _G[name]
  env[name] = function(path, ...)
    local why = path_refusal(path)
    if why then return nil, why end
    return fold(path, ...)
  end
end

-- running a line -----------------------------------------------------------------------------

-- a line compiled: as an expression whose values are printed, else as statements. A local
-- declared at the prompt becomes a variable of the environment, so the next lines see it.
local function compile(src)
  local s = src:gsub("^%s*local%s+function%s", "function ")
  if s == src then
    local names, rest = src:match("^%s*local%s+([%a_][%w_%s,<>]*)(.*)$")
    if names then
      names = names:gsub("<%s*%a+%s*>", "")
      s = rest:match("^%s*=") and names .. rest or names .. " = nil " .. rest
    end
  end
  local f = load("return " .. s, "=input", "t", env)
  if f then return f end
  return load(s, "=input", "t", env)
end

local function finish(r)
  if r.n > 0 then show_values(r, r.n) end
end

-- A line stopped, or ended by an error, in the middle of work it would leave half done (a move
-- part way through its copy) has that work put back.
local function put_back()
  local undo = on_stop
  on_stop = nil
  if undo then undo() end
end

local function step_job()
  local r = pack(coroutine.resume(job))
  if not r[1] then
    show_error(r[2], job)
    job = nil
    put_back()
  elseif coroutine.status(job) == "dead" then
    job = nil
    put_back()  -- (a move whose error a pcall caught)
    table.remove(r, 1)
    r.n -= 1
    finish(r)
  end
  changed = true
end

local function run_lua(src)
  local f, err = compile(src)
  if not f then
    if err:match("<eof>$") then  -- not complete yet: the next line goes on
      pending = src .. "\n"
      return
    end
    return show_error(err)
  end
  job = coroutine.create(f)
  step_job()
end

-- A command name alone or followed by words is a command: "ls /system", "kill 5", and paths as
-- they are typed, "cd ..", "edit ./a.lua". It is Lua when a call, an index, a method or an
-- assignment follows it: "ls("/")", ls "/", "ls.x", "cd = 1". (Lua's own ".." after a command
-- name and a blank, as in ls .. "x", means nothing useful and reads as a path.)
local function is_command(gap, rest)
  if rest:match("^[%(=:%[{]") then return false end
  return gap ~= "" or rest:sub(1, 1) ~= "."
end

-- The words after a command: runs of what is not blank, or what a pair of quotes (" or ')
-- holds, as one word. nil and why not when a quote is not closed.
local function words_of(rest)
  local words, at = {}, 1
  while true do
    at = rest:find("%S", at)
    if not at then return words end
    local q = rest:sub(at, at)
    if q == '"' or q == "'" then
      local close = rest:find(q, at + 1, true)
      if not close then return nil, "a quote (" .. q .. ") is not closed" end
      words[#words + 1] = rest:sub(at + 1, close - 1)
      at = close + 1
    else
      local stop = rest:find("%s", at) or #rest + 1
      words[#words + 1] = rest:sub(at, stop - 1)
      at = stop
    end
  end
end

local NUMBERS = { [0] = "none", "one", "two" }

-- a command's words, or nil after saying which words are too many
local function args_for(row, rest)
  local args, why = words_of(rest)
  if not args then return nil, out(row.name .. ": " .. why, C.err) end
  if #args > row.most then
    local extra = {}
    for i = row.most + 1, #args do extra[#extra + 1] = args[i] end
    local hint = row.form:find("%u%u") and not row.form:find("ID") and "; a name holds no blanks" or ""
    return nil, out(row.name .. ": too many words: " .. table.concat(extra, " ") .. " (" .. row.form .. " takes "
                    .. NUMBERS[row.most] .. hint .. ")", C.err)
  end
  return args
end

local function submit(line)
  out((pending == "" and "> " or ">> ") .. line, C.ok)
  if line:match("%S") and history[#history] ~= line then history[#history + 1] = line end
  hpos = nil
  if pending ~= "" then
    local src = pending .. line
    pending = ""
    return run_lua(src)
  end
  follow_folder()
  local word, gap, rest = line:match("^%s*([%a_][%w_]*)(%s*)(.-)%s*$")
  if word and commands[word] and is_command(gap, rest) then
    local args = args_for(commands[word], rest)
    if args then commands[word](args) end
    return follow_folder()
  end
  if line:match("%S") then run_lua(line) end
  if line:match("note%s*%(%s*[^%s%)]") then out("(the note goes on until note() with nothing in the brackets)", C.dim) end
end


-- input ------------------------------------------------------------------------------------

-- a line running, or the output of one still coming: the next line waits
local function busy() return job ~= nil or #queue > 0 or asking ~= nil end

local function prompt()
  if busy() then return "" end
  if pending ~= "" then return ">> " end
  return fb_clean(pwd()) .. "> "
end

-- What the window shows is the history followed by the typed line's rows; scrolled back, the
-- window stays full of history (the typed line goes below its bottom edge), and it scrolls
-- no further than the first line at the top.
local function typed_rows()
  return #waiting + (busy() and 0 or ((#prompt() + #input.text) // COLS + 1))
end

local function scroll_by(n)
  scroll = math.max(0, math.min(#lines + typed_rows() - ROWS, scroll + n))
  changed = true
end

local function set_input(s)
  input = ui.field(s)
end

-- The keys of KEYS.terminal; the typed line's own editing (moving, deleting, selecting,
-- cutting and pasting) is the field's.
local actions = {}

-- A line entered while another runs (or its output still comes, or a question is up) waits
-- its turn, shown as waiting: the running line and what it printed finish first.
function actions.run()
  local line = input.text
  set_input("")
  if busy() or #waiting > 0 then
    waiting[#waiting + 1] = line
    changed = true
    return
  end
  submit(line)
end

function actions.older()
  if #history > 0 then
    hpos = math.max(1, (hpos or #history + 1) - 1)
    set_input(history[hpos])
  end
end

function actions.newer()
  if hpos then
    hpos += 1
    if hpos > #history then hpos = nil set_input("") else set_input(history[hpos]) end
  end
end

function actions.line_start() input.cur, input.mark = 0, nil end
function actions.line_end() input.cur, input.mark = #input.text, nil end
function actions.drop_before() input.text, input.cur, input.mark = input.text:sub(input.cur + 1), 0, nil end
function actions.indent() ui.field_key(input, { kind = "text", text = "  " }) end

function actions.drop()
  pending = ""
  set_input("")
end

function actions.stop()
  if job or #queue > 0 then
    job, queue = nil, {}
    -- what was typed behind the stopped line was typed expecting it to finish: none of it runs
    local dropped = #waiting
    waiting = {}
    out("stopped" .. (dropped > 0 and "; the " .. dropped .. (dropped == 1 and " line" or " lines")
        .. " waiting did not run" or ""), C.err)
    put_back()
  elseif input.mark and input.mark ~= input.cur then
    return false  -- the field copies the selection
  else
    out("> " .. input.text .. "^C", C.ok)
    actions.drop()
  end
end

function actions.clear() clear() end
function actions.page_up() scroll_by(ROWS // 2) end
function actions.page_down() scroll_by(-(ROWS // 2)) end

local keys = ui.keymap("terminal", actions)

local function handle(ev)
  if ev.used then return end  -- the text of the key that answered a question: it types nothing
  -- a question (rm of a folder) takes the keys: only its own key does harm, and a key that
  -- answers nothing leaves it up
  if asking and ev.kind == "key" then
    local a = ui.answer_for_key(asking.answers, ev)
    if a then
      local q = asking
      asking = nil
      q.done(a.label)
    end
    changed = true
    return
  elseif asking and ev.kind == "text" then
    return
  end
  if ev.kind == "key" or ev.kind == "text" then
    if not keys.dispatch(ev) then ui.field_key(input, ev) end
    changed = true
  elseif ev.kind == "wheel" then
    scroll_by(ev.dy * 3)
  elseif ev.kind == "drop" then
    -- a dropped file is typed as its path
    local path = ev.items[1] and ev.items[1].location
    if path then ui.field_key(input, { kind = "text", text = tostring(path) }) end
    changed = true
  end
end

-- drawing ----------------------------------------------------------------------------------

-- The typed line in rows of COLS characters after the prompt, the selection behind it and a
-- block cursor that blinks.
local function draw_typed(p, r, y)
  local text = p .. input.text
  local at = r * COLS
  if input.mark then
    local a = math.max(#p + math.min(input.mark, input.cur), at)
    local b = math.min(#p + math.max(input.mark, input.cur), at + COLS)
    if b > a then fb_rect(2 + 4 * (a - at), y - 1, 4 * (b - a), 7, C.sel) end
  end
  fb_text(2, y, text:sub(at + 1, at + COLS), C.ok)
  local c = #p + input.cur
  if frame % 60 < 40 and c // COLS == r then
    fb_rect(2 + 4 * (c % COLS), y - 1, 4, 7, C.ok)
    local ch = text:sub(c + 1, c + 1)
    if ch ~= "" then fb_text(2 + 4 * (c % COLS), y, ch, C.bg) end
  end
end

local function draw()
  fb_rect(0, 0, W, H, C.bg)
  scroll_by(0)
  local p = prompt()
  local total = #lines + typed_rows()
  local first = math.max(1, total - ROWS + 1 - scroll)
  local y = 1
  for i = first, math.min(total, first + ROWS - 1) do
    if i <= #lines then
      fb_text(2, y, lines[i][1], lines[i][2])
    elseif i <= #lines + #waiting then
      fb_text(2, y, fb_clean("waiting: " .. waiting[i - #lines]):sub(1, COLS), C.dim)
    else
      draw_typed(p, i - #lines - #waiting - 1, y)
    end
    y += 7
  end
end

out("Tarvolin Workstation OS " .. select(2, stat(STAT.version)), C.text)
out("Type Lua, or help for commands and keys.", C.dim)
-- a configuration that mounts no folder at / leaves the user's files out of sight: say so
-- first, with the line that mounts the drive
local drive_notice = stat(STAT.drive_notice)
if type(drive_notice) == "string" then
  for line in drive_notice:gmatch("[^\n]+") do out_wrapped("", line, 0, C.err) end
end

-- the window manager's answers: an edit that opened or why not, a shutdown that did not
-- happen, and a kill (an editor asks first, any other process ends here)
ui.on_message = function(m)
  if m._from ~= PID.wm then return end
  if m.event == "work_opened" and type(m.path) == "string" then
    if m.ok then return out("editing " .. m.path, C.dim) end
    return out("edit: " .. tostring(m.why or "could not open " .. m.path), C.err)
  end
  if m.event == "work_export" and type(m.path) == "string" then
    if m.go == nil then return out(tostring(m.text), C.dim) end
    if not m.go then return out("export: " .. tostring(m.text), C.err) end
    if m.text then out(tostring(m.text), C.dim) end
    return export_soon(m.path)
  end
  if m.event == "quit_answer" then return out("shutdown: " .. tostring(m.text), m.cancelled and C.dim or C.err) end
  if m.event ~= "work_closing" or math.type(m.id) ~= "integer" then return end
  if m.editor then return out(tostring(m.text), C.dim) end
  if _process_state(m.id) == -1 then return out("kill: no process " .. m.id, C.err) end
  _kill_process(m.id)
  out("ended process " .. m.id, C.dim)
end

while not closing do
  for _, ev in ipairs(ui.events()) do handle(ev) end
  if job then step_job() end
  show_queued(LINES_A_FRAME)
  if #waiting > 0 and not busy() then
    submit(table.remove(waiting, 1))
    changed = true
  end
  frame += 1
  -- the cursor blinks; while a line runs, what it draws here stays until it prints
  if frame % 20 == 0 and not busy() then changed = true end
  if changed then
    poke(ADDR.flags, peek(ADDR.flags) | FRAME_NOT_READY)  -- not ready until flip: never shown half drawn
    draw()
    changed = false
  end
  flip()
end
_halt()
