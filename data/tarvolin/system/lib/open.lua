--[[ /system/lib/open.lua: which app opens which kind of file.

  EDITORS          one row a kind: ext (the file's extension, or "cart" for a cart folder)
                   -> app (the program that edits it) and the size of its window. Add a row
                   to make `edit` and the file browser open a new kind.
  editor_for(path) the row for a path, or nil
  is_cart(path)    true for a cart: a folder holding main.lua or any of the parts its editors
                   make (CART_PARTS), or a cart file (.tvq, .tvq.rom or .tvq.png) that opens
                   as a folder, also one whose damage left it empty
  edit_file(path, [view])  opens the path in its editor, in a window that takes the focus;
                   a file or cart open already has its window brought to the front instead
                   (the window manager keeps one window a file); view "code" opens a cart's
                   code. Returns true, or nil and a message. With reply, the window manager
                   answers the asker with { event = "work_opened", path, ok, why }
  holds_of(row, path, view)  the files the editor of that row keeps for path
  too_large_to_edit(path)  why the code editor cannot hold a text file, or nil when it can
  unreadable_file(path)  why a file that is there cannot be read, or nil
  browse(folder)   opens the file browser on a folder
  make_folders(path)  makes every missing folder above path; folders_above(path) lists them,
                   outermost first; file_above(path) why a file above path stands in the way
  open_under(path) the first file open in an editor that is path or lies in the folder path,
                   or nil (the main.lua of a cart whose window is open counts);
                   refuse_if_open(path, doing) the message that refuses to do ("rename",
                   "delete", ...) that to path while one is, or nil
  NAME_RULE        what a name may hold; name_refusal(name) why name cannot be a file's or
                   folder's name, or nil; path_refusal(path) why a path cannot name a file (a
                   NUL, a name too long), or nil; names_refusal(path) the first name of path
                   that breaks the rule, refused, or nil
  nothing_at(path) what every command says of a path where nothing is
  shown(text)      text typed as a path, its control characters escaped, for a message
  hidden_note(n, links)  what a listing says of the n host entries it leaves out, `links` of
                   them links
  remove_tree(path)  deletes a file, or a folder with all it holds: nil, or why not
  tree_of(path)    the files and folders below path (relative paths, folders ending in "/")
  Needs /system/lib/launch.lua (launch, run_file), which every program has, and
  /system/lib/drive.lua (join), which it loads.
]]

load(fetch("/system/lib/drive.lua"), "@/system/lib/drive.lua")()

EDITORS = {
  { ext = "lua", app = "/system/apps/code.lua", w = 420, h = 230 },
  { ext = "txt", app = "/system/apps/code.lua", w = 420, h = 230 },
  { ext = "gfx", app = "/system/apps/gfxed.lua", w = 448, h = 232 },
  { ext = "map", app = "/system/apps/maped.lua", w = 448, h = 232 },
  { ext = "sfx", app = "/system/apps/sfxed.lua", w = 448, h = 232 },
  -- a cart: its graphics, map and sound editors as tabs, and its code a tab away
  { ext = "cart", app = "/system/apps/cart.lua", w = 448, h = 243 },
}

-- a cart is a cart from its first file: a sprite saved before any code makes one
function is_cart(path)
  if type(path) ~= "string" then return false end
  if fstat(path) ~= "folder" then return false end
  if is_cart_file_name(path) or fstat(join(path, "main.lua")) == "file" then return true end
  for _, part in ipairs(CART_PARTS) do
    if fstat(join(path, part)) == "file" then return true end
  end
  return false
end

function editor_for(path)
  local ext = (path:match("/[^/]*%.([%w_]+)$") or ""):lower()
  -- a cart, or a new name without an extension or ending in .tvq, which becomes one
  if is_cart(path) or (not fstat(path) and (ext == "" or ext == "tvq")) then ext = "cart" end
  for _, row in ipairs(EDITORS) do
    if row.ext == ext then return row end
  end
end

-- The code editor keeps a text as its lines, several times the file's size, within the 32 MB
-- of its process: a larger file is refused before it is read.
EDIT_LIMIT = 3 * 1024 * 1024

function too_large_to_edit(path)
  local kind, size = fstat(path)
  if kind ~= "file" or type(size) ~= "number" or size <= EDIT_LIMIT then return nil end
  return string.format("%s is too large to edit (%.1f MB; the code editor holds up to %d MB)",
                       path, size / 1048576, EDIT_LIMIT // 1048576)
end

-- Why the file at path is there but cannot be read (the host will not let it), or nil: an
-- editor opened on it would only fail as it starts, after the asker was told it opened.
-- A file too large for a quick look is left to its editor to read.
function unreadable_file(path)
  local kind, size = fstat(path)
  if kind ~= "file" or type(size) ~= "number" or size > EDIT_LIMIT then return nil end
  local bytes, _, why = fetch(path, 2)
  if bytes ~= nil or type(why) ~= "string" then return nil end
  return (why:gsub("^fetch: ", ""))
end

-- the code editor's row, where a cart's code opens, and the cart window's
for _, row in ipairs(EDITORS) do
  if row.ext == "lua" then CODE_EDITOR = row end
  if row.ext == "cart" then CART_EDITOR = row end
end

-- the parts of a cart that the cart window's tabs edit
CART_PARTS = { "gfx/0.gfx", "map/0.map", "sfx/0.sfx" }

-- the row of the editor that opens path (view "code": a cart's code), or nil and a message
function editor_row(path, view)
  local row = view == "code" and CODE_EDITOR or editor_for(path)
  -- a cart file the machine does not read as one (a picture cart whose picture is damaged)
  if not row and fstat(path) == "file" and (path:match("%.tvq$") or path:match("%.tvq%.png$") or path:match("%.tvq%.rom$")) then
    return nil, "cannot open " .. path .. ": its bytes do not read as a cart (damaged, or no cart at all); the file is left as it is"
  end
  if not row then return nil, "no editor for " .. path end
  return row
end

-- a cart's text files: its code editor shows each as a tab, main.lua first
function cart_text_files(cart)
  local out = { join(cart, "main.lua") }
  for _, name in ipairs(ls(cart) or {}) do
    local ext = name:match("%.([%w_]+)$")
    local p = join(cart, name)
    if (ext == "lua" or ext == "txt") and name != "main.lua" and fstat(p) == "file" then out[#out + 1] = p end
  end
  return out
end

function holds_of(row, path, view)
  if row.ext == "cart" then
    local out = {}
    for i, part in ipairs(CART_PARTS) do out[i] = join(path, part) end
    return out
  end
  if row == CODE_EDITOR and (view == "code" or fstat(path) == "folder" or path:match("%.tvq$")
                            or not path:match("%.[%w_]+$")) then
    return cart_text_files(path)
  end
  return { path }
end

-- Editors are opened by the window manager, which knows the windows open and brings the one
-- that holds the file to the front instead of opening it twice.
function edit_file(path, view, reply)
  -- an editor given a path it cannot open would start empty under another name
  local full = type(path) == "string" and fullpath(path)
  if not full then
    return nil, "cannot open " .. shown(tostring(path)) .. ": " .. (path_refusal(path) or NAME_RULE .. ", / between names")
  end
  path = full
  -- a name no listing shows would leave the file out of sight once saved
  -- and one under a file could never be saved
  local why = names_refusal(path) or file_above(path)
  if why then return nil, "cannot open " .. path .. ": " .. why end
  local row, err = editor_row(path, view)
  if not row then return nil, err end
  if row.app == CODE_EDITOR.app and view ~= "code" then
    local why = too_large_to_edit(path)
    if why then return nil, why end
  end
  local why = unreadable_file(path)
  if why then return nil, why end
  -- the code editor starts only on text it can show: a refusal is said here, to the asker,
  -- not by an editor that fails as it opens
  if row.app == CODE_EDITOR.app then
    local first = holds_of(row, path, view)[1]
    if fstat(first) == "file" and not too_large_to_edit(first) then
      local text, err = load_text(first)
      if not text then
        err = tostring(err)
        return nil, err:find(first, 1, true) and err or "cannot open " .. first .. ": " .. err
      end
    end
  end
  if pid() == PID.wm and open_editor then return open_editor(path, view) end
  send_message(PID.wm, { event = "work_open", path = path, view = view, reply = reply })
  return true
end

-- The files open in editors, which the window manager lists in OPEN_LIST whenever they change:
-- a file is not moved, renamed or deleted from under its editor, whose next save would
-- otherwise bring it back in the old place and split the work in two.
OPEN_LIST = "/ram/system/open.txt"

-- A cart window holds its parts before they are saved: a part that is there is named first,
-- and one that is not yet is named as such (the second value is false). A cart window holds
-- its cart's code too, which it runs and saves as another with the rest: the main.lua of a
-- cart whose parts are open counts as open.
function open_under(path)
  if fstat(OPEN_LIST) ~= "file" then return nil end
  local text = load_text(OPEN_LIST) or ""
  local inside = path == "/" and "/" or path .. "/"
  local parts_of = {}
  for _, part in ipairs(CART_PARTS) do parts_of[part] = true end
  local unsaved
  for p in (text .. "\n"):gmatch("(.-)\n") do
    if p ~= "" and (p == path or p:sub(1, #inside) == inside) then
      if fstat(p) then return p, true end
      unsaved = unsaved or p
    end
    local cart, part = p:match("^(.*)/(%a+/0%.%a+)$")
    if cart and parts_of[part] and path == join(cart, "main.lua") then return path, fstat(path) ~= nil end
  end
  if unsaved then return unsaved, false end
end

function refuse_if_open(path, doing)
  local open, there = open_under(path)
  if not open then return nil end
  return "cannot " .. doing .. ": " .. open .. (there and "" or " (not saved yet)") .. " is open in an editor"
end

-- A name holds letters, digits, "-", "." and "_", as every path of the machine does, and does
-- not start with ".": such a name would be left out of every listing, and the file lost to sight.
NAME_RULE = "a name holds only letters, digits, - . and _, and does not start with ."

function name_refusal(name)
  if type(name) ~= "string" or name == "" then return "no name given: " .. NAME_RULE end
  if name:find("^[%w%-%._]+$") == nil or name:sub(1, 1) == "." then
    return "not a name: " .. shown(name) .. ": use letters, digits, - . _ (no . first)"
  end
end

-- A path whose folding would name another file: cut short at a NUL, or a name the file system
-- cannot hold (255 characters or more), which folding would drop.
function path_refusal(path)
  if type(path) ~= "string" then return "not a path: " .. type(path) end
  if path:find("\0", 1, true) then return "bad path: it holds a NUL character" end
  for name in path:gmatch("[^/]+") do
    if #name >= 255 then return "bad path: a name of 255 characters or more" end
  end
end

-- the first name of a path that no file may have, refused ("." and ".." are no names)
function names_refusal(path)
  for name in path:gmatch("[^/]+") do
    local why = name ~= "." and name ~= ".." and name_refusal(name)
    if why then return why end
  end
end

-- (a file on the way is why nothing can be there)
function nothing_at(path)
  local why = file_above(path)
  return "nothing at " .. shown(path) .. (why and ": " .. why or "")
end

-- text typed as a path, as a message shows it: a control character is written escaped (\n,
-- \9), so none breaks the message's line or hides in it
local ESCAPES = { ["\n"] = "\\n", ["\t"] = "\\t", ["\r"] = "\\r" }
function shown(s)
  return (tostring(s):gsub("[%z\1-\31\127]", function(c) return ESCAPES[c] or "\\" .. c:byte() end))
end

-- What a listing of the drive leaves out, n entries of which `links` are links (never listed or
-- followed, so nothing reaches through one into another folder) and the rest host names that no
-- path can name; each kind is said with its reason, and counted when both are there.
function hidden_note(n, links)
  links = links or 0
  local names = n - links
  local function kind(count, one, many, why)
    if count == 0 then return nil end
    local what = count == 1 and one or (links > 0 and names > 0 and count .. " " or "") .. many
    return what .. " (" .. why .. ")"
  end
  local kinds = {}
  kinds[#kinds + 1] = kind(links, "a link", "links", "links are not listed or followed")
  kinds[#kinds + 1] = kind(names, "a name no path can name", "names no path can name",
                           NAME_RULE)
  return string.format("%d host %s not shown: %s", n, n == 1 and "entry" or "entries", table.concat(kinds, " and "))
end

-- a folder's contents first, then the folder; a cart file goes whole, as one file. Stops at the
-- first thing that cannot be deleted and says why (the rest stays as it was)
function remove_tree(path)
  if fstat(path) == "folder" and fstat(path, true) ~= "file" then
    for _, name in ipairs(ls(path) or {}) do
      local why = remove_tree(join(path, name))
      if why then return why end
    end
  end
  -- (the reason without _fdelete's own "delete: ", which the caller's name replaces)
  local why = _fdelete(path)
  if why then return (tostring(why):gsub("^delete: ", "")) end
  if fstat(path, true) then return "could not delete " .. path end
end

function tree_of(path, out, rel)
  out, rel = out or {}, rel or ""
  for _, name in ipairs(ls(path) or {}) do
    local p, r = join(path, name), rel .. name
    if fstat(p) == "folder" then
      out[#out + 1] = r .. "/"
      tree_of(p, out, r .. "/")
    else
      out[#out + 1] = r
    end
  end
  return out
end

function browse(folder)
  return launch("/system/apps/files.lua", "files", 300, 200, nil, { folder or "/" }, true)
end

-- Text files. What is read is what is written: load_text(path) gives the text and its form,
-- which holds everything of the file that is not its text: its header line (metadata such as
-- title and author, written by store, with its own line end), its line ends (LF, or CR LF
-- throughout) and how the text was stored (plain after a raw header, or object text).
-- save_text(path, text, form) writes the text back in that form. A new file (no form), and a
-- plain text without a header (a host editor's), gets the raw header, in the text's own line
-- ends, so a host editor opens it as plain text and the header is a Lua comment. form.damage names what of the file this machine would not
-- write (a header line that does not end as one), for the editor to say. load_text returns nil
-- and a message for a file that holds no text.
RAW_HEADER = '--[[vok_format="raw"]]'
local RAW_PREFIX = '--[[vok_format="raw"'

-- the bytes save_text writes for text in form (nil: a new file)
function text_bytes(text, form)
  form = form or { header = RAW_HEADER .. "\n", eol = "\n" }
  if form.eol == "\r\n" then text = text:gsub("\n", "\r\n") end
  if form.object then return vok(text, 0, form.header) end
  local header = form.header
  -- a plain text that came to begin as a header would be read back as one
  if header == "" and (text:sub(1, 7) == "--[[vok" or text:sub(1, 23) == "-- tarvolin object data") then
    header = RAW_HEADER .. form.eol
  end
  return header .. text
end

-- The name a file's original is kept under beside it: notes.txt as notes_original.txt (_keep
-- takes the next free one where that is taken).
function original_name(path)
  local folder, name = path:match("^(.-)([^/]*)$")
  name = name:gsub("^%.", "")
  -- a cart keeps its form's ending whole: game.tvq.png as game_original.tvq.png
  local stem, ext = name:match("^(.+)(%.tvq%.[%a]+)$")
  if stem then return folder .. stem .. "_original" .. ext end
  stem, ext = name:match("^(.+)(%.[^.]*)$")
  if not stem then stem, ext = name, "" end
  return folder .. stem .. "_original" .. ext
end
-- the folders above path, outermost first
function folders_above(path)
  local out, at = {}, ""
  for part in path:gmatch("([^/]+)/") do
    at = join(at, part)
    out[#out + 1] = at
  end
  return out
end

-- why nothing can be made at path because a file stands where a folder above it would be, or nil
function file_above(path)
  for _, at in ipairs(folders_above(path)) do
    if fstat(at) == "file" then return at .. " is a file, not a folder" end
  end
end

function make_folders(path)
  for _, at in ipairs(folders_above(path)) do
    if fstat(at) == nil then mkdir(at) end
  end
end

-- writes the text in its form (load_text's second value; nil for a new file); missing folders
-- above it are made first. Returns true, or nil and why not
function save_text(path, text, form)
  make_folders(path)
  local err = store(path, text_bytes(text, form), "")
  if err then return nil, err end
  return true
end

-- The text's lines, as the code editor holds them: a CR before an LF ends its line with it, a
-- tab shows as two spaces. A line at a time with a plain search, so a long text is split by
-- many short calls the scheduler can pause between, never by one long pattern run.
function text_lines(text)
  local lines, n, at = {}, 0, 1
  while true do
    local nl = text:find("\n", at, true)
    local l = text:sub(at, (nl or #text + 1) - 1)
    if l:byte(-1) == 13 then l = l:sub(1, -2) end
    if l:find("\t", 1, true) then l = l:gsub("\t", "  ") end
    n += 1
    lines[n] = l
    if not nl then return lines end
    at = nl + 1
  end
end

-- Notes in form (load_text's) whether the lines held give the file's bytes again when saved
-- (form.same); they do not where the file held tabs, line ends of both kinds or a header shown
-- as text. The file's bytes are dropped from the form.
function hold_form(lines, form)
  if not form then return end
  form.same = text_bytes(table.concat(lines, "\n"), form) == form.raw
  form.raw = nil
end

-- An editor's save of text held in form (nil: a new file): where the lines held would not give
-- the file's bytes (form.same false), the file as it was is kept beside it first, under a name
-- of its own that no file has (original_name; _keep), unless it holds what is written; a cart
-- whose file the machine keeps before its first change says so too. Returns true and the notes
-- of what was kept (for the status line), or nil and why not (nothing was written).
function save_held(path, text, form)
  local notes = {}
  if form and not form.same then
    local was = fstat(path) == "file" and fetch(path, 2)
    if type(was) == "string" and was ~= text_bytes(text, form) then
      local kept, why = _keep(original_name(path), was)
      if not kept then return nil, "could not keep the file as it was: " .. tostring(why) end
      notes[#notes + 1] = path .. " as it was is kept as " .. kept
    end
  end
  local ok, err = save_text(path, text, form)
  if not ok then return nil, err end
  if form then form.same = true end
  local kept, of = _kept(path)
  if kept then notes[#notes + 1] = of .. " as it was is kept as " .. kept end
  return true, nil, notes
end

function load_text(path)
  local raw, _, why = fetch(path, 2)  -- why: a file too large to fetch
  if type(raw) ~= "string" then return nil, why or "could not read " .. path end
  local form = { header = "", eol = "\n" }
  local text = raw
  if raw:sub(1, 7) == "--[[vok" then
    local nl = raw:find("\n", 1, true) or #raw + 1
    local line = raw:sub(1, nl - 1)
    local eol = line:sub(-1) == "\r" and "\r\n" or "\n"
    if eol == "\r\n" then line = line:sub(1, -2) end
    if line:sub(-2) ~= "]]" then
      -- shown whole, as it is: nothing of it is dropped or read as something it is not
      form.damage = "its first line begins as a header (--[[vok) but does not end as one (]]): it is shown as text"
    elseif line:sub(1, #RAW_PREFIX) == RAW_PREFIX then
      form.header, text = raw:sub(1, nl), raw:sub(nl + 1)
    else
      -- a value stored as object text: the text it holds, stored back the same way
      local v, meta = fetch(path)
      local undecoded = type(meta) == "table" and meta.metadata_format == "none"
      if type(v) ~= "string" then return nil, "not a text file: " .. path end
      if undecoded then
        form.damage = "its header line " .. shown(line) .. " is one this machine would not write: it is shown as text"
      else
        form.header, form.object, text = raw:sub(1, nl), true, v
      end
    end
  end
  -- line ends: LF, or CR LF throughout (the editor holds lines; a CR before an LF is the end)
  if not form.object and text:find("\r\n", 1, true) then
    local lf = select(2, text:gsub("\n", ""))
    local crlf = select(2, text:gsub("\r\n", ""))
    if crlf == lf then form.eol = "\r\n" end
  end
  form.raw = raw
  -- plain text without a header (a host editor's) is saved after the raw header, which adds a
  -- line and takes nothing away: its text and line ends stay as they were
  if form.header == "" and not form.damage then
    form.header = RAW_HEADER .. form.eol
    form.raw = form.header .. raw
  end
  return text, form
end
