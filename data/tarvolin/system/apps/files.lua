-- files: a folder of the drive as a list with an icon for each kind of file. Enter or a double
-- click opens (a folder goes in, a program or cart opens in its editor), Ctrl+R runs, and the
-- menu (right click, or the Menu button) renames, copies, pastes and deletes. Host files
-- dropped on the window land in the folder shown.

load(fetch("/system/lib/ui.lua"), "@/system/lib/ui.lua")()
load(fetch("/system/lib/open.lua"), "@/system/lib/open.lua")()
load(fetch("/system/lib/drive.lua"), "@/system/lib/drive.lua")()

local W, H = peek2(ADDR.display_w), peek2(ADDR.display_h)
local C = ui.C
local LIST_Y = 12
local LIST_H = H - LIST_Y - 10

local folder = fullpath(argv and argv[1] or "/") or "/"
if fstat(folder) ~= "folder" then folder = "/" end
local list = ui.list({})
local copied            -- the path copied, waiting for a paste
local dirty = true

-- kinds and their icons ------------------------------------------------------------------------

local function kind_of(path, name)
  local k = fstat(path)
  if k == "folder" then
    if is_cart(path) then return "cart" end
    return "folder"
  end
  local ext = (name:match("%.([%w_]+)$") or ""):lower()
  if ext == "lua" then return "lua" end
  if ext == "png" or ext == "qoi" or ext == "gfx" then return "picture" end
  if ext == "txt" or ext == "md" or ext == "pn" then return "text" end
  if ext == "map" or ext == "sfx" then return ext end
  return "file"
end

local ICONS = {
  folder = function(x, y)
    fb_rect(x, y + 1, 4, 1, 23) fb_rect(x, y + 2, 8, 5, 23) fb_rect(x + 1, y + 3, 6, 3, 12)
  end,
  cart = function(x, y)
    fb_rect(x, y, 8, 7, 14) fb_rect(x + 2, y + 1, 4, 2, 10) fb_rect(x + 1, y + 5, 6, 1, 15)
  end,
  lua = function(x, y)
    fb_rect(x + 1, y, 6, 7, 10) fb_rect(x + 2, y + 2, 4, 1, 4) fb_rect(x + 2, y + 4, 3, 1, 4)
  end,
  text = function(x, y)
    fb_rect(x + 1, y, 6, 7, 10) fb_rect(x + 2, y + 2, 4, 1, 18) fb_rect(x + 2, y + 4, 4, 1, 18)
  end,
  picture = function(x, y)
    fb_rect(x, y, 8, 7, 13) fb_rect(x + 1, y + 4, 3, 2, 4) fb_rect(x + 4, y + 3, 3, 3, 5) fb_rect(x + 5, y + 1, 2, 1, 7)
  end,
  map = function(x, y)
    fb_rect(x, y, 8, 7, 4) fb_rect(x + 1, y + 1, 3, 2, 5) fb_rect(x + 4, y + 4, 3, 2, 22)
  end,
  sfx = function(x, y)
    fb_rect(x, y, 8, 7, 20) fb_rect(x + 2, y + 1, 1, 5, 7) fb_rect(x + 5, y + 2, 1, 3, 7)
  end,
  file = function(x, y)
    fb_rect(x + 1, y, 6, 7, 19) fb_rect(x + 2, y + 1, 4, 5, 18)
  end,
}

local hidden, links      -- how many host entries of the folder are not shown, and how many
                         -- of those are links
local unreadable         -- why the folder's names cannot be read (the host will not list it)
local damage             -- why the cart shown could not be read whole (it lists what could be)

-- What the list was made from: the names and how many are folders, so a change made behind
-- it (by the terminal, a program or the host) shows when the list looks again
local seen = ""
local function signature(names, folders)
  if type(names) ~= "table" then return tostring(folders) end
  return table.concat(names, "\0") .. "|" .. tostring(folders)  -- no name holds a NUL

end
local function listing_of(dir) return signature(ls(dir)) end

local function refresh(select_name)
  local names, why
  names, why, hidden, links = ls(folder)
  seen = signature(names, why)
  unreadable = names == nil and type(why) == "string" and (why:gsub("^ls: ", "")) or nil
  damage = cart_damage(folder)
  local folders, files = {}, {}
  if type(names) == "table" then
    for _, name in ipairs(names) do
      local path = join(folder, name)
      local kind = kind_of(path, name)
      local item = { label = name .. ((kind == "folder") and "/" or ""), name = name, path = path, kind = kind,
                     icon = ICONS[kind] or ICONS.file }
      if kind == "folder" or kind == "cart" then folders[#folders + 1] = item else files[#files + 1] = item end
    end
  end
  local sort = function(a, b) return a.name:lower() < b.name:lower() end
  ui.sort(folders, sort)
  ui.sort(files, sort)
  local items = folders
  for _, f in ipairs(files) do items[#items + 1] = f end
  list.items = items
  list.sel = 1
  for i, it in ipairs(items) do
    if it.name == select_name then list.sel = i end
  end
  if list.sel < list.top then list.top = list.sel end
  if list.sel >= list.top + LIST_H // 8 then list.top = list.sel - LIST_H // 8 + 1 end
  dirty = true
end

local function go(dir, select_name)
  folder = dir
  list.top = 1
  refresh(select_name)
  -- a folder that cannot be read is not shown as an empty one
  if unreadable then ui.note(unreadable)
  elseif hidden then ui.note(hidden_note(hidden, links)) end
end

local function selected() return list.items[list.sel] end

-- The list may be behind the drive, so an action looks at the item's path when it acts: the
-- item as it is now (its kind looked at again), or nil after saying it is gone.
local function now(it)
  if not it then return nil end
  if not fstat(it.path) then
    refresh()
    ui.note(it.name .. " is not there any more")
    return nil
  end
  local kind = kind_of(it.path, it.name)
  return { name = it.name, path = it.path, kind = kind, icon = ICONS[kind] or ICONS.file }
end

-- the list looks again once a second and when the window gets the focus; a folder that went
-- away takes the browser to the nearest one above it that is there
local function follow_drive()
  if fstat(folder) ~= "folder" then
    local at = nearest_above(folder, function(up) return fstat(up) == "folder" end) or "/"
    ui.note(folder .. " is gone: now in " .. at)
    return go(at)
  end
  if listing_of(folder) ~= seen then
    local it = selected()
    refresh(it and it.name)
  end
end

-- actions -------------------------------------------------------------------------------------

local function open_item(it)
  it = now(it)
  if not it then return end
  if it.kind == "folder" then return go(it.path) end
  local id, err = edit_file(it.path)
  if not id then ui.note(err or ("nothing opens " .. it.name)) end
end

local function run_item(it)
  it = now(it)
  if not it then return end
  if it.kind ~= "lua" and it.kind ~= "cart" then return ui.note("only programs and carts run") end
  local id, err = run_file(it.path)
  if not id then ui.note(err) end
end


local function new_file()
  ui.prompt("New file", "Name (.lua a program, .txt a text, .tvq a new cart):", "new.lua", function(name)
    if not name then return end
    local bad = name_refusal(name)
    if bad then return ui.note(bad) end
    local path = join(folder, name)
    if fstat(path) then return ui.note(name .. " is there already") end
    local ro = change_refusal(path)
    if ro then return ui.note(ro) end
    local ok, err
    if name:match("%.tvq$") then
      local failed, why = mkdir(path)
      ok, err = not failed, why or failed
      if ok then ok, err = save_text(join(path, "main.lua"), "") end
    else
      ok, err = save_text(path, "")
    end
    refresh(name)
    if not ok then ui.note("could not make " .. name .. ": " .. tostring(err)) end
  end)
end

local function new_folder()
  ui.prompt("New folder", "Name:", "folder", function(name)
    if not name then return end
    local bad = name_refusal(name) or change_refusal(join(folder, name))
    if bad then return ui.note(bad) end
    local err, why = mkdir(join(folder, name))
    if err then return ui.note(why and "could not make " .. name .. ": " .. why or err) end
    refresh(name)
  end)
end

-- a file open in an editor (or a folder holding one) stays where its editor saves it
-- and nothing changes in a cart that cannot be written now (damaged, gone from the drive)
local function refused(it, doing)
  local why = refuse_if_open(it.path, doing) or change_refusal(it.path)
  if why then ui.note(why) end
  return why
end

local function rename(it)
  it = now(it)
  if not it or refused(it, "rename") then return end
  ui.prompt("Rename", "New name for " .. it.name .. ":", it.name, function(name)
    if not name or name == it.name then return end
    local bad = name_refusal(name)
    if bad then return ui.note(bad) end
    local to = join(folder, name)
    if fstat(to) then return ui.note(name .. " is there already") end
    if not now(it) or refused(it, "rename") then return end  -- (gone, or opened, while the name was typed)
    -- a rename that does not finish leaves both names as they were
    local err = move(it.path, to)
    refresh(err and it.name or name)
    if err then ui.note("not renamed: " .. err) end
  end)
end

local DELETE_ANSWERS = { { key = "y", label = "delete" }, { key = "n", label = "keep it", safe = true } }

local function delete(it)
  it = now(it)
  if not it or refused(it, "delete") then return end
  local what = it.kind == "folder" and "the folder " .. it.name .. " and all it holds"
            or it.kind == "cart" and "the cart " .. it.name .. " and all it holds" or it.name
  -- only y deletes: Enter, Escape and n keep it. What is asked about is noted, and looked at
  -- again after the answer: anything else put in its place meanwhile stays
  local asked = drive_note(it.path)
  if not asked then return now(it) end
  ui.ask("Delete", "Delete " .. what .. "?", DELETE_ANSWERS, function(b)
    if b ~= "delete" then return end
    if refused(it, "delete") then return end
    local err = delete_asked(asked)
    if err then
      refresh(it.name)
      return ui.note(err)
    end
    refresh()
  end)
end

local function copy(it)
  it = now(it)
  if not it then return end
  copied = it.path
  ui.note("copied " .. it.name .. ": paste it into a folder")
end

-- a free name in the folder for a copy of name: "a.lua", "a_2.lua", ...
local function free_name(name)
  if not fstat(join(folder, name)) then return name end
  local base, ext = name:match("^(.-)(%.[^.]*)$")
  if not base or base == "" then base, ext = name, "" end
  for n = 2, 999 do
    local try = base .. "_" .. n .. ext
    if not fstat(join(folder, try)) then return try end
  end
end

local function paste()
  if not copied then return ui.note("nothing copied") end
  if not fstat(copied) then return ui.note(copied .. " is gone") end
  local name = free_name(copied:match("([^/]+)$"))
  if not name then return end
  local to = join(folder, name)
  if (to .. "/"):sub(1, #copied + 1) == copied .. "/" then return ui.note("a folder cannot go inside itself") end
  local ro = change_refusal(to)
  if ro then return ui.note(ro) end
  local err = cp(copied, to)
  if err or not fstat(to) then return ui.note(err or ("could not paste " .. name)) end
  refresh(name)
  ui.note("pasted " .. name)
end

local function export(it)
  it = now(it)
  if not it then return end
  if not export_cart then
    local ok = pcall(function() load(fetch("/system/lib/export.lua"), "@/system/lib/export.lua")() end)
    if not ok or not export_cart then return ui.note("export is not available") end
  end
  local ok, msg, asks = export_cart(it.path)
  -- another cart's players of the same name are replaced only by y
  if asks then
    return ui.ask("Export", msg, EXPORT_ANSWERS, function(b)
      if b ~= "replace" then return ui.note("nothing exported: the players there stay as they were") end
      local done, said = export_cart(it.path, true)
      ui.note(said or (done and "exported" or "could not export"))
    end)
  end
  ui.note(msg or (ok and "exported" or "could not export"))
end

local folder_above

-- the menu: what the keys do (each item shows its keys), for the item chosen and the folder
local function item_menu(x, y)
  local it = selected()
  local items, does = {}, {}
  local function add(label, keys, run)
    items[#items + 1] = { label, keys }
    does[label] = run
  end
  if it then
    add("Open", "enter", function() open_item(it) end)
    if it.kind == "lua" or it.kind == "cart" then add("Run", "ctrl+r", function() run_item(it) end) end
    add("Rename", "f2", function() rename(it) end)
    add("Copy", "ctrl+c", function() copy(it) end)
    add("Delete", "delete", function() delete(it) end)
    if it.kind == "cart" then add("Export", nil, function() export(it) end) end
  end
  if copied then add("Paste", "ctrl+v", paste) end
  add("New file", "ctrl+n", new_file)
  add("New folder", "ctrl+shift+n", new_folder)
  add("Folder above", "backspace", function() folder_above() end)
  add("Refresh", "f5", function() refresh(it and it.name) end)
  ui.menu(x, y, items, function(choice)
    if choice then does[choice]() end
  end)
end

-- host files dropped on the window: moved from where the machine put them into this folder
local function dropped(items)
  local ro = change_refusal(join(folder, "x"))
  if ro then return ui.note(ro) end
  local last, failed
  for _, item in ipairs(items) do
    local from = item.location
    if type(from) == "string" and fstat(from) then
      local name = free_name(from:match("([^/]+)$"))
      if name then
        local err = move(from, join(folder, name))
        if err then failed = "could not drop " .. name .. ": " .. err else last = name end
      end
    end
  end
  if last then refresh(last) end
  if failed or last then ui.note(failed or "dropped " .. last) end
end

-- the keys' functions (their keys are KEYS.files in /system/lib/keys.lua)
function folder_above() go(parent_of(folder), folder:match("([^/]+)$")) end

local keys = ui.keymap("files", {
  folder_above = folder_above,
  run = function() run_item(selected()) end,
  rename = function() rename(selected()) end,
  delete = function() delete(selected()) end,
  copy = function() copy(selected()) end,
  paste = paste,
  new_file = new_file,
  new_folder = new_folder,
  refresh = function() refresh(selected() and selected().name) end,
})

-- the frame -----------------------------------------------------------------------------------

local function draw_status()
  fb_rect(0, H - 9, W, 9, C.panel)
  local it = selected()
  local s = #list.items .. " items"
  if it then
    local _, size = fstat(it.path)
    s = it.name .. "  " .. it.kind .. (it.kind ~= "folder" and it.kind ~= "cart" and size and ("  " .. size .. " bytes") or "")
  end
  local hint = "right click: menu"
  fb_text(3, H - 7, ui.clip_text(s, W - 4 * #hint - 10), C.dim)
  fb_text(W - 4 * #hint - 2, H - 7, hint, C.hint)
end

go(folder)
local ticks = 0

function _update()
  local evs = ui.events()
  ticks += 1
  local focused = false
  for _, ev in ipairs(evs) do focused = focused or (ev.kind == "focus" and ev.on) end
  if (focused or ticks % 60 == 0) and not ui.is_open() then follow_drive() end
  if ui.changed then dirty = true end
  if not dirty and not ui.is_open() then return end
  dirty = false
  fb_rect(0, 0, W, H, C.bg)

  -- the bar: up, the path, then the buttons
  if not ui.is_open() then
    for _, ev in ipairs(evs) do
      if ev.used or keys.dispatch(ev) then
      elseif ev.kind == "press" and ev.b == 2 then
        if ui.inside(ev, 0, LIST_Y, W, LIST_H) then
          local i = list.top + (ev.y - LIST_Y) // 8
          if list.items[i] then list.sel = i end
        end
        item_menu(ev.x, ev.y)
        ev.used = true
      elseif ev.kind == "drop" then
        dropped(ev.items)
        ev.used = true
      end
    end
  end
  local bar = ui.is_open() and {} or evs
  fb_rect(0, 0, W, LIST_Y - 1, C.panel)
  if ui.button(1, 1, "up", 14, bar) then folder_above() end
  local bx = W - 4 * 4 - 8
  if ui.button(bx, 1, "menu", 22, bar) then item_menu(bx, 11) end
  bx -= 38
  if ui.button(bx, 1, "+folder", 36, bar) then new_folder() end
  bx -= 30
  if ui.button(bx, 1, "+file", 28, bar) then new_file() end
  fb_text(18, 3, ui.clip_path(folder, bx - 20), 7)

  local r = ui.list_do(list, ui.is_open() and {} or evs, 0, LIST_Y, W, LIST_H, not ui.is_open())
  if r == "open" then open_item(selected()) end
  if damage then
    -- below what could be read, or in its place
    local lines = ui.wrap_text(fb_clean(damage), W - 12)
    local y = LIST_Y + math.min(#list.items - list.top + 1, LIST_H // 8) * 8 + 4
    if y + 8 * #lines > LIST_Y + LIST_H then y = LIST_Y + LIST_H - 8 * #lines end
    fb_rect(0, y - 2, W, 8 * #lines + 2, C.bg)
    for i, l in ipairs(lines) do fb_text(6, y + 8 * (i - 1), l, C.err) end
  elseif #list.items == 0 then
    fb_text(6, LIST_Y + 4, unreadable and "(cannot be read)" or "(empty: drop host files here, or +file)", C.hint)
  end
  draw_status()
  ui.draw_note(W, H - 9)
  if ui.modal(ui.is_open() and evs or {}, W, H) then dirty = true end
end
