-- code: the code editor. It opens a .lua or text file, or a cart (a folder holding main.lua)
-- with a tab for each of the cart's text files. Ctrl+S saves as plain text, Ctrl+R has every
-- window editing the program or cart save what changed (a cart's sprites too) and runs it in a
-- window of its own, in place of its last run; a program that does not compile puts its error
-- on the bottom line and the cursor on its line. A save that fails says why on the bottom
-- line, and the file stays changed. Ctrl+Shift+S saves the whole cart as another, F1 lists
-- the keys.

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()  -- with ui.lua, open.lua and work.lua

local W, H = peek2(ADDR.display_w), peek2(ADDR.display_h)
local C, K = ui.C, ui.K
local TOP = 11                 -- the text starts under the tab bar
local ROWS = (H - TOP - 10) // 7
-- the line numbers' column, as wide as the last line's number needs (four digits at least),
-- and the characters of a line the rest of the window shows
local GUTTER, COLS
local function fit_gutter(lines)
  GUTTER = math.max(18, 4 * #tostring(lines) + 2)
  COLS = (W - GUTTER - 4) // 4
end
fit_gutter(1)

-- colours of the kinds of token
local COL = { word = 6, keyword = 13, api = 12, number = 21, comment = 18, string = 5, other = 10 }
local KEYWORDS = {}
for w in ("and break do else elseif end false for function goto if in local nil not or repeat return then true until while"):gmatch("%a+") do
  KEYWORDS[w] = true
end

local target = fullpath(argv and argv[1] or "/untitled.lua") or "/untitled.lua"
local cart                     -- the cart's folder when a cart is open
local tabs = {}                -- { path, name, lines, cy, cx, ay, ax, top, left, undo, redo, saved, states }
local tab                      -- the tab shown
local error_text, error_line   -- the last failed run
local find_field, find_open, last_find = nil, false, ""
local running                  -- the process id of the last run
local dirty, blink = true, 0

-- buffers --------------------------------------------------------------------------------------

-- the text's lines (open.lua's text_lines: a CR before an LF ends a line, a tab shows as two
-- spaces)
local split_lines = text_lines

local function text_of(t) return table.concat(t.lines, "\n") end

-- Every state of a text has its own number (t.rev): an edit makes a new one, undo and redo
-- go back to the number the state had. A text is changed when its number is not the saved
-- one; a new save is compared with the text once, so no frame joins the lines to find out.
local last_rev = 0
local function new_rev(t)
  last_rev += 1
  t.rev = last_rev
end

local function modified(t)
  if t.saved ~= t.seen_saved then
    t.seen_saved = t.saved
    t.saved_rev = text_of(t) == t.saved and t.rev
  end
  return t.rev ~= t.saved_rev
end

-- The file's form (its header, line ends; open.lua) goes with the tab, so a save writes back
-- what was read. Where the lines the editor holds would not give the file's bytes again (tabs,
-- which it shows as spaces, line ends of both kinds, a header it shows as text), the file as
-- it was is kept beside it at the first save.
local function take_form(t, form)
  t.form = form
  hold_form(t.lines, form)
end

-- what the bottom line says of a file as it opens: what of it this machine would not write,
-- and what a save keeps
local function form_note(t)
  local f = t.form
  if not f then return nil end
  if f.damage then return t.path .. ": " .. f.damage end
  if not f.same then
    return t.path .. ": its tabs or line ends are not kept as they are; the first save keeps the file as it was beside it"
  end
end

-- a file the editor cannot hold is refused before it is read (the limit is in open.lua), and
-- one it cannot read as text when it is read
local function new_tab(path)
  local text, form, on_disk = "", nil, fstat(path) == "file"
  if on_disk then
    local too_big = too_large_to_edit(path)
    if too_big then return nil, too_big end
    -- one that holds no text is not opened empty, where a save would write over it
    local s, err = load_text(path)
    if not s then return nil, err end
    text, form = s, err
  end
  local t = { path = path, name = path:match("([^/]+)$") or path, lines = split_lines(text), cy = 1, cx = 0,
              top = 1, left = 0, undo = {}, redo = {}, states = {}, history = 0 }
  take_form(t, form)
  drive_read(t)
  new_rev(t)
  text = nil
  t.saved = text_of(t)
  return t
end

local function open_target()
  if fstat(target) == "folder" or target:match("%.tvq$") or not target:match("%.[%w_]+$") then
    -- a cart: a folder holding main.lua, made by the first save when it is new
    cart = target
    -- main.lua first (a new one when there is none), then the others by name
    local paths, main = cart_text_files(cart), join(cart, "main.lua")
    ui.sort(paths, function(a, b) return a ~= main and b ~= main and a < b end)
    local refused = {}
    for i, path in ipairs(paths) do
      local t, why = new_tab(path)
      if t then tabs[#tabs + 1] = t
      -- without its main.lua there is nothing to edit: the window says why
      elseif i == 1 then error(why, 0)
      else refused[#refused + 1] = why end
    end
    -- a cart that could not be read whole says so, and why
    local kind, why = _cart_state(cart)
    if kind == "damaged" then refused[#refused + 1] = why end
    for _, t in ipairs(tabs) do refused[#refused + 1] = form_note(t) end
    if #refused > 0 then ui.note(table.concat(refused, "; ")) end
  else
    local t, why = new_tab(target)
    if not t then error(why, 0) end
    tabs[1] = t
    if form_note(t) then ui.note(form_note(t)) end
  end
  tab = tabs[1]
end

-- the cursor and the selection -------------------------------------------------------------

local function clamp(t)
  t.cy = math.max(1, math.min(t.cy, #t.lines))
  t.cx = math.max(0, math.min(t.cx, #t.lines[t.cy]))
end

local function has_sel(t) return t.ay and (t.ay ~= t.cy or t.ax ~= t.cx) end

-- the selection's start and end, in order
local function sel_range(t)
  local y1, x1, y2, x2 = t.ay, t.ax, t.cy, t.cx
  if y1 > y2 or (y1 == y2 and x1 > x2) then y1, x1, y2, x2 = y2, x2, y1, x1 end
  return y1, x1, y2, x2
end

local function sel_text(t)
  if not has_sel(t) then return "" end
  local y1, x1, y2, x2 = sel_range(t)
  if y1 == y2 then return t.lines[y1]:sub(x1 + 1, x2) end
  local out = { t.lines[y1]:sub(x1 + 1) }
  for y = y1 + 1, y2 - 1 do out[#out + 1] = t.lines[y] end
  out[#out + 1] = t.lines[y2]:sub(1, x2)
  return table.concat(out, "\n")
end

-- Undo keeps the changes, not copies of the text: a change is the place, the lines it took
-- out and how many lines it put in. The changes made between two pauses of one kind (typing,
-- deleting) form a group that one Ctrl+Z takes back. The groups are kept while the lines they
-- hold stay within HISTORY_BYTES; the oldest go first, the latest always stays.
local HISTORY_BYTES = 6 * 1024 * 1024
local LINE_COST, CHANGE_COST = 56, 64  -- what a kept line and a change take besides the text

local function lines_cost(list)
  local n = CHANGE_COST
  for i = 1, #list do n += #list[i] + LINE_COST end
  return n
end

local function group_cost(g)
  local n = 0
  for i = 1, #g do n += g[i].cost end
  return n
end

-- drops the oldest groups of the tabs until the kept lines fit, the largest history first
local function trim_history()
  while true do
    local total, most = 0, nil
    for _, x in ipairs(tabs) do
      total += x.history
      if #x.undo + #x.redo > 1 and (not most or x.history > most.history) then most = x end
    end
    if total <= HISTORY_BYTES or not most then return end
    local from = #most.undo > 1 and most.undo or most.redo
    local g = table.remove(from, 1)
    most.history -= group_cost(g)
    if g == most.group then most.group = nil end
  end
end

local function forget(t, list)
  for _, g in ipairs(list) do t.history -= group_cost(g) end
end

-- a new group starts at a change of kind; every "other" edit is a group of its own
local function remember(t, kind)
  if kind ~= t.kind or kind == "other" or not t.group then
    t.group = { cy = t.cy, cx = t.cx, rev = t.rev }
    t.undo[#t.undo + 1] = t.group
    forget(t, t.redo)
    t.redo = {}
  end
  t.kind = kind
end

-- ends the group being typed: the next edit starts a new one
local function pause(t)
  t.kind, t.group = nil, nil
end

local function changed_from(t, y)
  for i = #t.states, y + 1, -1 do t.states[i] = nil end
  error_line = nil
end

-- n lines from y are replaced by the list `with`; returns the lines taken out
local function splice(t, y, n, with)
  local lines = t.lines
  local total, m = #lines, #with
  local old = table.move(lines, y, y + n - 1, 1, {})
  if m ~= n then
    table.move(lines, y + n, total, y + m)
    for i = total + m - n + 1, total do lines[i] = nil end
  end
  table.move(with, 1, m, y, lines)
  changed_from(t, y)
  return old
end

-- The one way the text changes: lines y1..y2 become the list `with`, kept in the open group.
-- A change of exactly the lines the group's last change made (typing on one line) only widens
-- that change, so a word typed keeps the line once.
local function change(t, y1, y2, with)
  local g = t.group
  if not g then remember(t, "other") g = t.group end
  local old = splice(t, y1, y2 - y1 + 1, with)
  new_rev(t)
  local last = g[#g]
  if last and last.y == y1 and last.n == y2 - y1 + 1 then
    last.n = #with
    return
  end
  local c = { y = y1, old = old, n = #with, cost = lines_cost(old) }
  g[#g + 1] = c
  t.history += c.cost
  trim_history()
end

local function delete_sel(t)
  if not has_sel(t) then t.ay = nil return false end
  local y1, x1, y2, x2 = sel_range(t)
  change(t, y1, y2, { t.lines[y1]:sub(1, x1) .. t.lines[y2]:sub(x2 + 1) })
  t.cy, t.cx, t.ay = y1, x1, nil
  return true
end

local function insert(t, s)
  delete_sel(t)
  local line = t.lines[t.cy]
  local before, after = line:sub(1, t.cx), line:sub(t.cx + 1)
  local parts = split_lines(s)
  local n = #parts
  local last = parts[n]
  parts[1] = before .. parts[1]
  parts[n] = parts[n] .. after
  change(t, t.cy, t.cy, parts)
  t.cy = t.cy + n - 1
  t.cx = (n == 1 and #before or 0) + #last
end

-- takes back (or does again) the last group of one list, keeping its opposite in the other
local function restore(t, from, to)
  local g = table.remove(from)
  if not g then return end
  forget(t, { g })
  local back = { cy = t.cy, cx = t.cx, rev = t.rev }
  for i = #g, 1, -1 do
    local c = g[i]
    local old = splice(t, c.y, c.n, c.old)
    back[#back + 1] = { y = c.y, old = old, n = #c.old, cost = lines_cost(old) }
  end
  -- kept last change first: applied from the end, they come back in their first order
  t.history += group_cost(back)
  to[#to + 1] = back
  t.cy, t.cx, t.ay, t.rev = g.cy, g.cx, nil, g.rev
  pause(t)
  clamp(t)
  trim_history()
end

-- saving and running ---------------------------------------------------------------------------

-- a save that fails leaves the file changed and says why on the bottom line, until escape or a
-- save that works; returns true, or false and why
local save_failure
local kept_notes = {}  -- the copies the last saves kept, for the bottom line

local function save(t)
  local text = text_of(t)
  local gone = gone_away(t)
  local ok, err = not gone, nil
  if ok then
    local notes
    ok, err, notes = save_held(t.path, text, t.form)
    for _, n in ipairs(notes or {}) do kept_notes[#kept_notes + 1] = n end
  end
  if not ok then
    local why = gone or (t.path .. ": " .. tostring(err))
    error_text, error_line = gone or (t.path .. " (changed) not saved: " .. tostring(err)), nil
    save_failure = error_text
    return false, why
  end
  t.saved = text
  drive_read(t)
  -- this state is the saved one, also when its text was saved before; the next typing starts
  -- a new undo step, so undo comes back to it
  t.seen_saved, t.saved_rev = text, t.rev
  pause(t)
  if error_text and error_text == save_failure then error_text = nil end
  return true
end

-- A tab without changes whose file changed on the drive (a host program edited a part of the
-- cart) shows the drive's text instead: nothing it holds is the person's, so nothing is asked.
local function take_from_drive(t)
  local s, form = load_text(t.path)
  if not s then return end
  t.lines, t.states, t.undo, t.redo, t.ay, t.ax = split_lines(s), {}, {}, {}, nil, nil
  take_form(t, form)
  s = nil
  clamp(t)
  drive_read(t)
  new_rev(t)
  t.saved = text_of(t)
  t.seen_saved, t.saved_rev = t.saved, t.rev
  pause(t)
end

-- Ctrl+S writes the tabs with changes, and a file not on the drive yet (a new cart's code); a
-- tab without changes writes nothing, and follows its file where it changed on the drive
local function save_all()
  for _, t in ipairs(tabs) do
    if modified(t) or fstat(t.path) ~= "file" then
      if not save(t) then return false end
    elseif drive_changed(t) then
      take_from_drive(t)
    end
  end
  -- the bottom line shows the latest result: an earlier refusal or error goes
  error_text, error_line = nil, nil
  local note = "saved " .. (cart or tab.path)
  if #kept_notes > 0 then note = note .. "; " .. table.concat(kept_notes, "; ") end
  kept_notes = {}
  ui.note(note)
  return true
end

-- the tabs with changes not saved yet, saved: true, or false and why one did not save
local function save_changed()
  local why
  for _, t in ipairs(tabs) do
    if modified(t) then
      local ok, err = save(t)
      if not ok then why = why or err end
    end
  end
  if #kept_notes > 0 then ui.note(table.concat(kept_notes, "; ")) end
  kept_notes = {}
  if why then return false, why end
  return true
end

local function unsaved()
  local out = {}
  for _, t in ipairs(tabs) do if modified(t) then out[#out + 1] = t.path end end
  return out
end

-- the changed texts of the folder from written to the same places in the folder into (the
-- cart saved as another); the tabs stay changed, their files as they were
local function copy_changed(from, into)
  for _, t in ipairs(tabs) do
    local rel = modified(t) and in_folder(t.path, from)
    if rel then
      local ok, err = save_text(join(into, rel), text_of(t), t.form)
      if not ok then return nil, "could not write " .. join(into, rel) .. ": " .. tostring(err) end
    end
  end
  return true
end

local function show_error(err)
  error_text = tostring(err)
  -- "path:line: message": the cursor goes to that line, in the tab of that file
  local path, line = error_text:match("^@?([^:]+):(%d+):")
  if path then
    for _, t in ipairs(tabs) do
      if t.path == path then
        tab = t
        tab.cy, tab.cx, tab.ay = tonumber(line), 0, nil
        clamp(tab)
        error_line = tab.cy
      end
    end
  end
end

-- the window manager has every window editing the program or cart save, then runs it in
-- place of the run before, and says how it went
local function run()
  error_text, error_line = nil, nil
  ui.note("saving and running")
  work_run(cart or tab.path)
end

local function ran(id, err, name)
  dirty = true
  if not id then
    ui.note(nil)  -- the error says what became of the run
    return show_error(err)
  end
  running = id
  ui.note("running " .. tostring(name) .. ": click its window to play")
end

-- finding --------------------------------------------------------------------------------------

local function find_next(word, from_start)
  if word == "" then return end
  local t = tab
  local y, x = t.cy, t.cx + (from_start and 0 or 1)
  for pass = 0, #t.lines do
    local yy = (y - 1 + pass) % #t.lines + 1
    local at = t.lines[yy]:lower():find(word:lower(), pass == 0 and x or 1, true)
    if at then
      t.ay, t.ax, t.cy, t.cx = yy, at - 1, yy, at - 1 + #word
      return true
    end
  end
  ui.note("not found: " .. word)
end

-- keys -----------------------------------------------------------------------------------------

local function indent_of(line) return line:match("^%s*") end

-- A line that closes a block (end, else, elseif ..., until ...) whose indent is still that of
-- the block's body, which the new line before it took, gets its indent back at Enter, so a
-- block typed line by line does not staircase. A line above that opens a block (an empty one
-- is being closed), or an indent the line does not share with the one above, is left as typed.
local function closes_block(line)
  local code = line:gsub("%-%-.*$", ""):gsub("%s+$", "")
  local word = code:match("^%s*(%a+)")
  return word == "end" and code:match("^%s*end[%s%),;]*$") or word == "else" and code:match("^%s*else$")
      or word == "elseif" and code:match("then$") or word == "until" and code:match("^%s*until%s")
end
local function opens_block(line)
  local code = line:gsub("%-%-.*$", ""):gsub("%s+$", "")
  return code:match("[%s%)]do$") or code:match("^%s*do$") or code:match("then$") or code:match("^%s*repeat$")
      or code:match("^%s*else$") or code:match("function[%s%w_.:]*%(.-%)$") ~= nil
end
local function outdent_closer(t)
  local line = t.lines[t.cy]
  local ind = indent_of(line)
  if #ind < 2 or not closes_block(line) then return end
  local above = t.cy - 1
  while above >= 1 and not t.lines[above]:match("%S") do above -= 1 end
  if above < 1 or indent_of(t.lines[above]) ~= ind or opens_block(t.lines[above]) then return end
  change(t, t.cy, t.cy, { line:sub(3) })
  t.cx = math.max(0, t.cx - 2)
end

-- The keys' functions (their keys are KEYS.code in /system/lib/keys.lua). Each works on the
-- tab shown; while the find field is open only find_next runs, the field takes the rest.
local actions = {}

function actions.save() save_all() end

function actions.run() run() end

-- the questions of a save as, in the kit's dialogs; what went wrong stays on the bottom line
local save_as_asks = {
  ask = function(label, text, done)
    ui.prompt("Save the whole cart as", "a folder, or a .tvq, .tvq.rom or .tvq.png file:", text,
              function(name) if name then done(name) end end, true)
  end,
  confirm = function(label, answers, done) ui.ask("Replace", label, answers, done) end,
  say = function(text, colour)
    if colour == C.err then error_text, error_line = text, nil else error_text, error_line = nil, nil ui.note(text) end
    dirty = true
  end,
}
function actions.save_cart_as() ED.save_cart_as(cart or ED.cart_of(tab.path), save_as_asks) end

-- F1: the keys on a sheet over the text, a page at a time
local help_at  -- the first line shown, nil while the sheet is closed
local HELP_ROWS = (H - 16) // 7 - 3  -- the lines of keys a page shows
function actions.help() help_at = 1 end

function actions.undo() restore(tab, tab.undo, tab.redo) end

function actions.redo() restore(tab, tab.redo, tab.undo) end

function actions.select_all()
  local t = tab
  t.ay, t.ax, t.cy, t.cx = 1, 0, #t.lines, #t.lines[#t.lines]
end

local function copy_sel(t)
  if not has_sel(t) then return false end
  ui.copy(sel_text(t))
  return true
end

function actions.copy() copy_sel(tab) end

function actions.cut()
  if copy_sel(tab) then remember(tab, "other") delete_sel(tab) end
end

function actions.paste()
  remember(tab, "other")
  insert(tab, ui.paste())
end

function actions.find()
  local t = tab
  find_open = true
  find_field = ui.field(has_sel(t) and t.ay == t.cy and sel_text(t) or last_find)
  find_field.mark, find_field.cur = 0, #find_field.text
end

function actions.find_next() find_next(last_find) end

function actions.go_to_line()
  local t = tab
  ui.prompt("Go to line", "Line number (1-" .. #t.lines .. "):", tostring(t.cy), function(s)
    local n = tonumber(s or "")
    if n then t.cy, t.cx, t.ay = flr(n), 0, nil clamp(t) end
  end)
end

-- the cart's files in turn; false (the key unused) when there is one file
local function step_tab(by)
  if #tabs < 2 then return false end
  for i, x in ipairs(tabs) do
    if x == tab then tab = tabs[(i - 1 + by) % #tabs + 1] return end
  end
end

function actions.next_file() return step_tab(1) end

function actions.previous_file() return step_tab(-1) end

-- where each moving key takes the cursor (ctrl: of the whole text)
local MOVES = {
  [K.left] = function(t)
    if t.cx > 0 then t.cx -= 1 elseif t.cy > 1 then t.cy -= 1 t.cx = #t.lines[t.cy] end
  end,
  [K.right] = function(t)
    if t.cx < #t.lines[t.cy] then t.cx += 1 elseif t.cy < #t.lines then t.cy += 1 t.cx = 0 end
  end,
  [K.up] = function(t) t.cy -= 1 end,
  [K.down] = function(t) t.cy += 1 end,
  [K.pageup] = function(t) t.cy -= ROWS - 1 t.top -= ROWS - 1 end,
  [K.pagedown] = function(t) t.cy += ROWS - 1 t.top += ROWS - 1 end,
  [K.home] = function(t, ctrl)
    if ctrl then t.cy, t.cx = 1, 0 return end
    -- home goes to the first character of the line, then to its start
    local ind = #indent_of(t.lines[t.cy])
    t.cx = t.cx == ind and 0 or ind
  end,
  [K["end"]] = function(t, ctrl)
    if ctrl then t.cy = #t.lines end
    t.cx = #t.lines[t.cy]
  end,
}

-- a moving key: with shift the selection grows from where the cursor was
function actions.move(ev)
  local t = tab
  if ev.shift then
    if not t.ay then t.ay, t.ax = t.cy, t.cx end
  elseif has_sel(t) and (ev.sc == K.left or ev.sc == K.right) then
    -- left and right put the cursor at that end of the selection
    local y1, x1, y2, x2 = sel_range(t)
    if ev.sc == K.left then t.cy, t.cx = y1, x1 else t.cy, t.cx = y2, x2 end
    t.ay = nil
    return
  else
    t.ay = nil
  end
  MOVES[ev.sc](t, ev.ctrl)
  clamp(t)
  pause(t)
end

function actions.new_line()
  local t = tab
  remember(t, "other")
  if t.cx == #t.lines[t.cy] and not has_sel(t) then outdent_closer(t) end
  insert(t, "\n" .. indent_of(t.lines[t.cy]:sub(1, t.cx)))
end

function actions.backspace()
  local t = tab
  remember(t, "delete")
  if delete_sel(t) then return end
  if t.cx > 0 then
    local line = t.lines[t.cy]
    change(t, t.cy, t.cy, { line:sub(1, t.cx - 1) .. line:sub(t.cx + 1) })
    t.cx -= 1
  elseif t.cy > 1 then
    local above = t.lines[t.cy - 1]
    change(t, t.cy - 1, t.cy, { above .. t.lines[t.cy] })
    t.cy, t.cx = t.cy - 1, #above
  end
end

function actions.delete()
  local t = tab
  remember(t, "delete")
  if delete_sel(t) then return end
  local line = t.lines[t.cy]
  if t.cx < #line then
    change(t, t.cy, t.cy, { line:sub(1, t.cx) .. line:sub(t.cx + 2) })
  elseif t.cy < #t.lines then
    change(t, t.cy, t.cy + 1, { line .. t.lines[t.cy + 1] })
  end
end

-- a selection of lines moves right by two spaces, or left with `left`
local function shift_lines(t, left)
  local y1, _, y2 = sel_range(t)
  local moved = {}
  for y = y1, y2 do
    moved[#moved + 1] = left and t.lines[y]:gsub("^  ", "", 1) or "  " .. t.lines[y]
  end
  change(t, y1, y2, moved)
  t.ay, t.ax, t.cy, t.cx = y1, 0, y2, #t.lines[y2]
end

local function lines_selected(t) return has_sel(t) and t.ay ~= t.cy end

function actions.indent()
  local t = tab
  remember(t, "other")
  if lines_selected(t) then shift_lines(t, false) else insert(t, "  ") end
end

function actions.unindent()
  local t = tab
  remember(t, "other")
  if lines_selected(t) then return shift_lines(t, true) end
  local line = t.lines[t.cy]
  if line:sub(1, 2) == "  " then
    change(t, t.cy, t.cy, { line:sub(3) })
    t.cx = math.max(0, t.cx - 2)
  end
end

function actions.escape()
  tab.ay = nil
  error_text = nil
end

-- with the find field open its keys are the field's: every action but find_next declines
for name, fn in pairs(actions) do
  if name ~= "find_next" then
    actions[name] = function(ev)
      if find_open then return false end
      return fn(ev)
    end
  end
end

local keys = ui.keymap("code", actions)

-- the pointer: a click puts the cursor, a drag selects, the wheel scrolls
local function pointer(t, ev)
  local function at(x, y)
    local cy = t.top + (y - TOP) // 7
    cy = math.max(1, math.min(cy, #t.lines))
    return cy, math.max(0, math.min(#t.lines[cy], t.left + (x - GUTTER - 2 + 2) // 4))
  end
  if ev.kind == "press" and ev.b == 1 and ev.y >= TOP and ev.y < TOP + 7 * ROWS then
    local cy, cx = at(ev.x, ev.y)
    if ev.shift then t.ay, t.ax = t.ay or t.cy, t.ax or t.cx else t.ay, t.ax = cy, cx end
    t.cy, t.cx = cy, cx
    t.dragging = true
    if ev.double then
      -- a double click selects the word
      local line = t.lines[cy]
      local a, b = cx, cx
      while a > 0 and line:sub(a, a):match("[%w_]") do a -= 1 end
      while b < #line and line:sub(b + 1, b + 1):match("[%w_]") do b += 1 end
      t.ay, t.ax, t.cx = cy, a, b
    end
    pause(t)
    return true
  elseif ev.kind == "move" and t.dragging and (ev.b & 1) == 1 then
    t.cy, t.cx = at(ev.x, ev.y)
    return true
  elseif ev.kind == "release" then
    t.dragging = false
  elseif ev.kind == "wheel" then
    t.top = t.top - 3 * ev.dy
    t.wheeled = true
    return true
  end
end

-- drawing --------------------------------------------------------------------------------------

-- the tokeniser's state at the start of line y (long comments and strings go over lines)
local function state_at(t, y)
  local states = t.states
  states[1] = 0
  local i = #states
  while i < y do
    local line, pos, st = t.lines[i], 1, states[i]
    local next_state = 0
    while pos <= #line do
      local tok, nxt, kind, s4 = tokenoid(line, pos, st)
      if not tok then break end
      st = 0
      next_state = s4 or 0
      pos = nxt
    end
    if #line == 0 then next_state = st end
    states[i + 1] = next_state
    i += 1
  end
  return states[y]
end

local function draw_line(t, y, sy)
  local line, pos, st = t.lines[y], 1, state_at(t, y)
  local x = GUTTER + 2 - 4 * t.left
  while pos <= #line do
    local tok, nxt, kind = tokenoid(line, pos, st)
    if not tok then break end
    st = 0
    local c = COL.other
    if kind == 1 then
      c = KEYWORDS[tok] and COL.keyword or (type(_G[tok]) == "function" and COL.api or COL.word)
    elseif kind == 2 then c = COL.number
    elseif kind == 3 then c = COL.comment
    elseif kind == 4 then c = COL.string end
    if kind ~= 0 and x + 4 * #tok > GUTTER and x < W then
      local from = math.max(1, (GUTTER + 2 - x) // 4 + 1)
      fb_text(x + 4 * (from - 1), sy, tok:sub(from, from + (W - x) // 4), c)
    end
    x += 4 * #tok
    pos = nxt
  end
end

local function keep_in_view(t)
  if t.wheeled then
    t.wheeled = false
  else
    if t.cy < t.top then t.top = t.cy end
    if t.cy >= t.top + ROWS then t.top = t.cy - ROWS + 1 end
    if t.cx < t.left then t.left = math.max(0, t.cx - 8) end
    if t.cx >= t.left + COLS then t.left = t.cx - COLS + 8 end
  end
  t.top = math.max(1, math.min(t.top, #t.lines - ROWS // 2))
end

local function draw(evs)
  local t = tab
  fit_gutter(#t.lines)
  fb_rect(0, 0, W, H, C.bg)
  -- tabs and buttons
  local names = {}
  for i, x in ipairs(tabs) do names[i] = x.name .. (modified(x) and "*" or "") end
  local cur = 1
  for i, x in ipairs(tabs) do if x == t then cur = i end end
  local bar_w = W - 96
  local chosen = ui.tabs(names, cur, evs, 0, 0, bar_w)
  if chosen ~= cur then tab = tabs[chosen] t = tab end
  fb_rect(bar_w, 0, W - bar_w, 10, C.panel)
  local b = ui.bar(bar_w + 2, 0, W, { "save", "run", "find", "line" }, evs)
  if b == "save" then save_all()
  elseif b == "run" then run()
  elseif b == "find" then actions.find()
  elseif b == "line" then actions.go_to_line() end
  -- the text
  keep_in_view(t)
  local y1, x1, y2, x2
  if has_sel(t) then y1, x1, y2, x2 = sel_range(t) end
  fb_rect(0, TOP, GUTTER, ROWS * 7, C.panel)
  for r = 0, ROWS - 1 do
    local y = t.top + r
    if y > #t.lines then break end
    local sy = TOP + 7 * r
    if y == error_line then fb_rect(GUTTER, sy, W - GUTTER, 7, 2) end
    if y1 and y >= y1 and y <= y2 then
      local a = y == y1 and x1 or 0
      local e = y == y2 and x2 or #t.lines[y] + 1
      local sx = GUTTER + 2 + 4 * (a - t.left)
      fb_rect(math.max(GUTTER, sx), sy, math.max(0, 4 * (e - a) - math.max(0, GUTTER - sx)), 7, C.sel)
    end
    local num = tostring(y)
    fb_text(GUTTER - 1 - 4 * #num, sy + 1, num, y == t.cy and C.text or C.hint)
    draw_line(t, y, sy + 1)
  end
  -- the cursor
  if blink % 40 < 28 and not ui.is_open() and not find_open then
    local cx = GUTTER + 2 + 4 * (t.cx - t.left)
    local cy = TOP + 7 * (t.cy - t.top)
    if cy >= TOP and cy < TOP + 7 * ROWS and cx >= GUTTER then fb_rect(cx - 1, cy, 1, 7, C.warn) end
  end
  ui.scrollbar(W - 2, TOP, ROWS * 7, t.top - 1, ROWS, #t.lines + ROWS // 2)
  -- the bottom line: the find field, an error, or where the cursor is
  local by = H - 9
  fb_rect(0, by, W, 9, error_text and 2 or C.panel)
  if find_open then
    fb_text(2, by + 2, "find:", C.dim)
    local r = ui.field_do(find_field, evs, 24, by, W - 120, true)
    fb_text(W - 92, by + 2, "enter next, esc done", C.hint)
    if r == "enter" then
      last_find = find_field.text
      find_next(last_find)
    elseif r == "escape" then
      find_open = false
    end
  elseif error_text then
    -- a long message takes the lines above the bottom one, so it is read whole
    local lines = ui.wrap_text(fb_clean(error_text), W - 4)
    local top = by - 7 * (#lines - 1)
    fb_rect(0, top, W, H - top, 2)
    for i, l in ipairs(lines) do fb_text(2, top + 2 + 7 * (i - 1), l, 7) end
  else
    local where = string.format("line %d/%d col %d", t.cy, #t.lines, t.cx + 1)
    -- a long path gives way at its start, so that its name and the changed mark stay in sight
    local changed = modified(t) and " (changed)" or ""
    fb_text(2, by + 2, ui.clip_path(t.path, W - 4 * #where - 4 * #changed - 10) .. changed, C.dim)
    fb_text(W - 4 * #where - 2, by + 2, where, C.dim)
  end
  ui.draw_note(W, by)
end

ED.display = fb_init(W, H)  -- where drawing goes back to after a picture of the cart
open_target()
ui.on_message = work_message
work_start({
  target = target,
  holds = function()
    local out = {}
    for i, t in ipairs(tabs) do out[i] = t.path end
    return out
  end,
  unsaved = unsaved,
  copy = copy_changed,
  save = function()
    local ok, why = save_changed()
    dirty = true
    return ok, why
  end,
  show = function(path)
    for _, t in ipairs(tabs) do if t.path == path then tab = t end end
    dirty = true
  end,
  ran = ran,
})

function _update()
  local evs = ui.events()
  blink += 1
  if ui.changed or blink % 20 == 0 then dirty = true end
  if not ui.is_open() then
    local closing  -- the key that closed the sheet: its text, right behind it, types nothing
    for _, ev in ipairs(evs) do
      local t = tab
      local closed_by = closing
      closing = nil
      if (help_at or closed_by) and ev.kind == "text" then
        ev.used = true
      elseif help_at and ev.kind == "key" then
        -- pageup and pagedown turn the sheet's pages, any other key closes it
        if ev.sc == K.pagedown then help_at = math.min(help_at + HELP_ROWS, #keys.help() - HELP_ROWS + 1)
        elseif ev.sc == K.pageup then help_at = math.max(1, help_at - HELP_ROWS)
        else help_at, closing = nil, ev end
        help_at = help_at and math.max(1, help_at)
        ev.used, dirty = true, true
      elseif keys.dispatch(ev) then
        blink = 0
      elseif ev.used or find_open then
        -- the find field takes the typing
      elseif ev.kind == "text" then
        remember(t, "type")
        insert(t, ev.text)
        ev.used = true
        blink = 0
      elseif ev.kind == "drop" then
        local from = ev.items[1] and ev.items[1].location
        local s = from and load_text(from)
        if s then remember(t, "other") insert(t, s) end
        ev.used = true
      elseif ev.kind ~= "press" or ev.y >= TOP then
        if pointer(t, ev) then ev.used = true end
      end
    end
  end
  if ui.changed or blink % 20 == 0 then work_tick() end
  if not dirty and not ui.is_open() then return end
  dirty = false
  draw(ui.is_open() and {} or evs)
  if help_at then
    local lines, page = keys.help(), {}
    for i = help_at, math.min(#lines, help_at + HELP_ROWS - 1) do page[#page + 1] = lines[i] end
    if #lines > HELP_ROWS then page[#page + 1] = "(pageup, pagedown: more keys; any other key closes this)" end
    ui.draw_sheet(W, H, page)
  end
  if ui.modal(ui.is_open() and evs or {}, W, H) then dirty = true end
  if running and _process_state(running) == PROC.error and not error_text then
    error_text = "the program stopped with an error: its window shows it"
    running = nil
    dirty = true
  end
end

-- An editor that fails keeps what was typed: before its window shows the error, each changed
-- file is written beside itself (game.lua as game.unsaved.lua) and the error says where.
local function rescue(err)
  for _, t in ipairs(tabs) do t.undo, t.redo, t.group, t.history = {}, {}, nil, 0 end
  collectgarbage()
  local kept = {}
  for _, t in ipairs(tabs) do
    if modified(t) then
      local stem, ext = t.path:match("^(.-)(%.[%w_]+)$")
      if not stem or stem:match("/$") then stem, ext = t.path, "" end
      -- (a new name where one is taken: never over another file)
      local copy = _keep(stem .. ".unsaved" .. ext, text_bytes(text_of(t), t.form))
      if copy then kept[#kept + 1] = copy end
    end
  end
  err = tostring(err)
  if #kept > 0 then err = err .. "\nthe changed text is kept in " .. table.concat(kept, ", ") end
  error(err, 0)
end

local update = _update
function _update()
  local ok, err = pcall(update)
  if not ok then rescue(err) end
end
