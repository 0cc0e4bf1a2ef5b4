-- What the graphics, map and sound editors share beyond the widgets of ui.lua: an undo history,
-- the file they edit and the cart it belongs to, what the graphics and map editors do with a
-- rectangle of their grid, and an editor's life (its keys, its frames).
-- An editor loads it with load(fetch("/system/lib/edkit.lua"))() and gets the table ED; in the
-- cart window, which holds all three editors as tabs, they share the one ED.

if ED then return end
ED = {}
load(fetch("/system/lib/open.lua"), "@/system/lib/open.lua")()
load(fetch("/system/lib/work.lua"), "@/system/lib/work.lua")()
load(fetch("/system/lib/ui.lua"), "@/system/lib/ui.lua")()

-- An undo history of snapshots of the editor ed: push(state) before a change (ed then has one
-- to save and draw); back(current) gives the state to go back to and keeps current for redo.
-- Every state has a number (ed.at), so an undo or redo that lands on the state last saved
-- (ed.saved_at) leaves the editor unchanged again: the editor's restore calls ed.touch().
local last_state = 0
function ED.history(limit, ed)
  local h = { undo = {}, redo = {}, limit = limit or 64 }
  ed.at, ed.saved_at = 0, 0  -- a new history is of the file as it was read
  local function moved(to, list, current)
    list[#list + 1] = { s = current, at = ed.at }
    ed.at = to
  end
  function h.push(state)
    ed.dirty, ed.redraw = true, true
    last_state += 1
    moved(last_state, h.undo, state)
    if #h.undo > h.limit then table.remove(h.undo, 1) end
    h.redo = {}
  end
  function h.back(current)
    local e = table.remove(h.undo)
    if not e then return nil end
    moved(e.at, h.redo, current)
    return e.s
  end
  function h.forward(current)
    local e = table.remove(h.redo)
    if not e then return nil end
    moved(e.at, h.undo, current)
    return e.s
  end
  -- undo (way "back") or redo ("forward"): now(s) gives the state now of what the step s
  -- changed; returns the state to go back to, or nil after saying there is none
  function h.step(way, now)
    local list = way == "back" and h.undo or h.redo
    local e = list[#list]
    if not e then return ui.say(way == "back" and "nothing to undo" or "nothing to redo") end
    ed.stepped = true
    return h[way](now(e.s))
  end
  return h
end

-- The cart a file belongs to: the nearest folder above it that is a cart (is_cart: one holding
-- main.lua or a part of a cart; a cart file such as hop.tvq.png is such a folder).
function ED.cart_of(path)
  return nearest_above(path, is_cart)
end

-- Writes value to path as the cart's data (making the folders above it), and reads it back to
-- be sure it arrived. Returns true, or false and why not; the status line says which. A cart
-- in picture form without a label gets a picture of itself there (ED.picture_label).
-- The metadata the file held when it was read (ED.fetch_table) goes back with it: a title or
-- author stored on it stays; where the file as it was could not be written back as it was,
-- the machine keeps it beside it first, and the status line says where.
ED.meta_of = {}

function ED.save(path, value)
  make_folders(path)
  local err = store(path, value, ED.meta_of[path])
  if not err and type(fetch(path)) ~= "table" then err = "it did not read back" end
  if err then
    local why = "could not save " .. path .. ": " .. tostring(err)
    ui.say(why, ui.C.err)
    return false, why
  end
  if ED.cart then ED.picture_label(ED.cart, ED.cart) end
  local kept, of = _kept(path)
  ui.say("saved " .. path .. (kept and "; " .. of .. " as it was is kept as " .. kept or ""), ui.C.ok)
  return true
end

-- Runs the cart that path belongs to, in a window of its own. The window manager has every
-- window editing a part of the cart save first, and the run replaces the one before.
function ED.run(path, cart)
  cart = cart or ED.cart_of(path)
  if not cart then return ui.say("no cart around " .. path .. " (a folder with main.lua)", ui.C.err) end
  ui.say("saving and running " .. cart)
  work_run(cart)
end

-- how a run asked for went
local function ran(id, err, name)
  if id then ui.say("running " .. tostring(name), ui.C.ok) else ui.say(tostring(err), ui.C.err) end
end

local REPLACE_ANSWERS = { { key = "y", label = "replace" }, { key = "n", label = "keep it", safe = true } }

-- Why a cart may not be saved at to, or nil: not onto itself or a cart holding it, never
-- inside a cart or a file (a cart inside a cart would be written into the other cart's file),
-- never in place of anything that is not a cart (a file's text would be gone), and not over a
-- cart a window edits (its next save would bring the old cart's parts back).
local function refuse_place(cart, to, typed)
  if not to then
    return "cannot save the cart as " .. fb_clean(typed or "") .. ": "
        .. (path_refusal(typed) or names_refusal(typed) or NAME_RULE .. ", / between names")
  end
  local why = names_refusal(to)
  if why then return why end
  if to == cart then return to .. " is this cart itself: choose another name (Ctrl+S saves it in place)" end
  if to:sub(1, #cart + 1) == cart .. "/" then return to .. " lies inside this cart: choose a place outside it" end
  if cart:sub(1, #to + 1) == to .. "/" then return to .. " holds this cart: choose another name" end
  for _, at in ipairs(folders_above(to)) do
    local kind = fstat(at)
    if kind == "file" then return at .. " is a file: a cart cannot go inside it" end
    if kind == "folder" and is_cart(at) then return at .. " is a cart: a cart cannot go inside it" end
  end
  if fstat(to) and not is_cart(to) then
    local kind = fstat(to, true) == "file" and "a file" or "a folder"
    return to .. " is " .. kind .. ", not a cart: choose another name"
  end
  local open = open_under(to)
  if open then return "cannot replace " .. to .. ": " .. open .. " is open in an editor (close that window first)" end
end

-- what a cart holds, named for the question that replaces it: its code and parts by name, the
-- rest counted
local function cart_holds(path)
  local named, files = {}, 0
  for _, rel in ipairs(tree_of(path)) do
    if rel:sub(-1) ~= "/" then
      files += 1
      if rel:match("%.lua$") or rel:match("^%a+/0%.%a+$") then
        if #named < 4 then named[#named + 1] = rel end
      end
    end
  end
  if files == 0 then return "nothing yet" end
  local more = files - #named
  if more > 0 then named[#named + 1] = more .. (more == 1 and " other file" or " other files") end
  return "it holds " .. table.concat(named, ", ")
end

-- where a save as gathers the new cart, and keeps the old one while it is replaced
local GATHER, KEEP = "/ram/system/saving/new", "/ram/system/saving/old"

-- The cart gathered at GATHER put at to, in place of what is there: the old cart is moved aside
-- first, and moved back when any step fails. nil, or what became of to and why.
local function put_in_place(to)
  remove_tree(KEEP)
  local existed = fstat(to) ~= nil
  if existed then
    make_folders(KEEP)
    local err = move(to, KEEP)
    if err then return to .. " stays as it was; could not keep a copy of the old cart: " .. err end
  end
  make_folders(to)
  local err = move(GATHER, to)
  if not err then
    remove_tree(KEEP)
    return nil
  end
  if not existed then return "nothing was made at " .. to .. "; " .. err end
  local back = move(KEEP, to)
  if back then
    return "the old cart could not be put back, its copy is in " .. KEEP .. " until the machine quits; " .. err .. "; " .. back
  end
  return to .. " stays as it was; " .. err
end

-- The whole cart (cart, the folder the editors work on) saved under another name or form:
-- what every window of it holds now, saved or not, goes into the new cart only; the cart on
-- the drive stays as it was and its windows keep their changes. The name proposed is the
-- cart's own as a picture cart, beside it; an existing cart there is replaced only when the
-- user says so, and nothing is said saved until all of it is. q asks and tells in the
-- editor's own way: q.ask(label, text, done(answer)), q.confirm(label, answers, done(label)),
-- q.say(text, colour).
function ED.save_cart_as(cart, q)
  if not cart then return q.say("no cart here to save (a cart is a folder holding main.lua)", ui.C.err) end
  local proposed = cart:gsub("%.tvq[%.%a]*$", "") .. ".tvq.png"
  if proposed == cart then proposed = cart:gsub("%.tvq[%.%a]*$", "") .. "2.tvq.png" end
  q.ask("save cart as:", proposed, function(typed)
    local to = fullpath(typed)
    local why = refuse_place(cart, to, typed)
    if why then return q.say(why, ui.C.err) end
    local function failed(err)
      remove_tree(GATHER)
      q.say("not saved: " .. err, ui.C.err)
    end
    local function write()
      -- (a window opened on the target while the question was up)
      why = refuse_place(cart, to, typed)
      if why then return q.say(why, ui.C.err) end
      remove_tree(GATHER)
      make_folders(GATHER)
      local err, reason
      if fstat(cart) then err = cp(cart, GATHER) else err, reason = mkdir(GATHER) end
      err = reason or err
      if err then return failed("could not gather the cart: " .. tostring(err)) end
      q.say("saving the cart as " .. to)
      -- every window of the cart writes what it holds unsaved into the gathered copy
      work_copy(cart, GATHER, function(ok, err2)
        if not ok then return failed(to .. " was not touched; " .. tostring(err2 or "a window did not hand over its changes")) end
        -- a damaged cart's file holds more than its windows could show: it is kept as it was
        -- beside it, under a name no file has, before anything replaces it
        local kept
        if _cart_state(to) == "damaged" then
          local bytes = fetch(to, 2)
          local why2
          kept, why2 = type(bytes) == "string" and _keep(original_name(to), bytes)
          if not kept then return failed(to .. " was not touched; could not keep the damaged cart as it was: " .. tostring(why2)) end
        end
        local err3 = put_in_place(to)
        if err3 then return failed(err3) end
        remove_tree(GATHER)
        ED.picture_label(to, to)
        q.say("saved the cart as " .. to .. (kept and "; the damaged cart as it was is kept as " .. kept or ""), ui.C.ok)
      end)
    end
    if not fstat(to) then return write() end
    -- only y replaces: Enter, Escape and n keep what is there
    local what = "the cart " .. to
    local state, damage = _cart_state(to)
    if state == "damaged" then
      what = "the damaged cart " .. to
      local reason = tostring(damage):match("is damaged %((.*)%): it is read%-only") or tostring(damage)
      q.confirm("replace " .. what .. " (" .. reason .. "; its file is kept beside it as it was)?", REPLACE_ANSWERS, function(answer)
        if answer == "replace" then return write() end
        q.say("not saved: " .. what .. " stays as it was")
      end)
      return
    end
    q.confirm("replace " .. what .. " (" .. cart_holds(to) .. ")?", REPLACE_ANSWERS, function(answer)
      if answer == "replace" then return write() end
      q.say("not saved: " .. what .. " stays as it was")
    end)
  end)
end

-- the editors' status line asks and tells
ED.status = { ask = function(...) ui.status_ask(...) end, confirm = function(...) ui.status_confirm(...) end,
              say = function(...) ui.say(...) end }

-- A picture of the cart, for a cart file in picture form whose label was never taken (F7
-- takes one of the running cart): its map as its screen shows it from the first cell when that
-- shows a tenth of the screen filled, else its sprites in rows, else the first lines of its
-- code. A 480x270 array of colours; the drawing goes back to ED.display (the window's) after.
local function cart_table(path)
  local v = fstat(path) == "file" and fetch(path)
  return type(v) == "table" and v or {}
end

local function sprite_bmp(gfx, i)
  local s = gfx[i]
  return type(s) == "table" and type(s.bmp) == "userdata" and s.bmp or nil
end

-- the cells of the map's first layer that its screen shows from (0, 0), drawn 27/16 as large as
-- the cart's screen shows them, so its 256x160 fill the picture's height; false, drawing
-- nothing, when they hold a sprite in fewer than a tenth of them
local function draw_map_picture(gfx, layers)
  local l = layers[1]
  if type(l) ~= "table" or type(l.bmp) ~= "userdata" then return false end
  local tw, th = math.tointeger(l.tile_w) or 16, math.tointeger(l.tile_h) or 16
  if tw < 1 or th < 1 then return false end
  local cells, filled = {}, 0
  for cy = 0, 160 // th - 1 do
    for cx = 0, 256 // tw - 1 do
      local b = sprite_bmp(gfx, (ED.get(l.bmp, cx, cy) or 0) & 0x1FFF)
      if b then filled += 1 end
      cells[#cells + 1] = { cx, cy, b }
    end
  end
  if filled * 10 < #cells then return false end
  local f = 270 / 160
  rectfill(24, 0, 455, 269, 0)
  for _, c in ipairs(cells) do
    local cx, cy, b = c[1], c[2], c[3]
    if b then
      local w, h = b:attribs()
      local x, y = 24 + flr(cx * tw * f), flr(cy * th * f)
      sspr(b, 0, 0, w, h, x, y, 24 + flr((cx + 1) * tw * f) - x, flr((cy + 1) * th * f) - y)
    end
  end
  return true
end

-- up to 32 sprites, three times their size, eight a row
local function draw_sprites_picture(gfx)
  local n = 0
  for i = 0, 8191 do
    local b = n < 32 and sprite_bmp(gfx, i)
    if b then
      local w, h = b:attribs()
      local k = math.min(48 / w, 48 / h)
      sspr(b, 0, 0, w, h, 16 + n % 8 * 56, 23 + n // 8 * 56, flr(w * k), flr(h * k))
      n += 1
    end
  end
  return n > 0
end

function ED.cart_picture(cart)
  local pic = userdata("u8", 480, 270)
  _set_draw_target(pic)
  rectfill(0, 0, 479, 269, ui.C.bg)
  local gfx = cart_table(join(cart, "gfx/0.gfx"))
  if not draw_map_picture(gfx, cart_table(join(cart, "map/0.map"))) and not draw_sprites_picture(gfx) then
    local code, y = load_text(join(cart, "main.lua")) or "", 4
    for line in (code .. "\n"):gmatch("(.-)\n") do
      if y > 262 then break end
      fb_text(4, y, line:sub(1, 118), ui.C.text)
      y += 7
    end
  end
  if ED.display then _set_draw_target(ED.display) end
  return pic
end

-- true when the cart has no label to show: none, or one of a single colour all over (the
-- empty window of the card, which a picture cart saved without a label brings back)
local function no_label(cart)
  if fstat(join(cart, "label.png")) then return false end
  local v = fstat(join(cart, "label.qoi")) == "file" and fetch(join(cart, "label.qoi"))
  if type(v) ~= "userdata" then return true end
  local w, h = v:attribs()
  local first = v:get(0, 0)
  for y = 0, h - 1, 9 do
    for x = 0, w - 1, 9 do
      if v:get(x, y) ~= first then return false end
    end
  end
  return true
end

-- a cart file in picture form, written from cart (itself, or a cart saved as it), shows a
-- picture of the cart when cart has no label
function ED.picture_label(cart, to)
  if to:lower():match("%.tvq%.png$") and no_label(cart) then store(join(to, "label.qoi"), ED.cart_picture(cart)) end
end

-- grids ---------------------------------------------------------------------------------------

-- a copy of the 2D array b
function ED.clone(b)
  local w, h, kind = b:attribs()
  local c = userdata(kind, w, h)
  blit(b, c)
  return c
end

-- the rectangle r { x, y, w, h } of b as a new array
function ED.cut_out(b, r)
  local c = userdata((select(3, b:attribs())), r.w, r.h)
  blit(b, c, r.x, r.y, 0, 0, r.w, r.h)
  return c
end

-- the rectangle r of b, as far as it lies inside b, set to v
function ED.fill(b, r, v)
  local w, h = b:attribs()
  for y = math.max(0, r.y), math.min(h, r.y + r.h) - 1 do
    for x = math.max(0, r.x), math.min(w, r.x + r.w) - 1 do b:set(x, y, v) end
  end
end

-- the value of b at (x, y), or nil outside it
function ED.get(b, x, y)
  local w, h = b:attribs()
  if x < 0 or y < 0 or x >= w or y >= h then return nil end
  return b:get(x, y)
end

-- b at (x, y) set to v, when (x, y) lies inside it
function ED.put(b, x, y, v)
  local w, h = b:attribs()
  if x >= 0 and y >= 0 and x < w and y < h then b:set(x, y, v) end
end

-- the area of b around (x, y) that has its value there, joined across sides, set to v
function ED.flood(b, x, y, v)
  local from = ED.get(b, x, y)
  if from == nil or from == v then return end
  local w = b:attribs()
  local todo = { y * w + x }
  while #todo > 0 do
    local p = table.remove(todo)
    local px, py = p % w, p // w
    if ED.get(b, px, py) == from then
      b:set(px, py, v)
      if px > 0 then todo[#todo + 1] = p - 1 end
      if px < w - 1 then todo[#todo + 1] = p + 1 end
      todo[#todo + 1] = p - w
      todo[#todo + 1] = p + w
    end
  end
end

-- What the graphics and map editors do with a rectangle of their grid (a sprite's pixels, a
-- layer's cells): select it, lift it to move it, copy, cut, paste and clear it. o holds
--   grid(make)  the array edited (made when make and there is none yet; else it may be nil)
--   size()      its width and height
--   remember()  called before each change, for undo
--   whole       true when copying with nothing selected copies the whole grid
--   unit        what a copy's size counts ("" or " cells")
-- The selection keeps sel { x, y, w, h } and float { bmp, x, y }: what was lifted or pasted,
-- moving with the pointer until it is dropped.
function ED.selection(o)
  local s = { unit = o.unit or "" }
  -- the rectangle shown selected
  function s.rect()
    local f = s.float
    if f then return { x = f.x, y = f.y, w = f.bmp:width(), h = f.bmp:height() } end
    return s.sel
  end
  function s.inside(x, y)
    local r = s.rect()
    return r and x >= r.x and y >= r.y and x < r.x + r.w and y < r.y + r.h
  end
  function s.lift()
    if s.float or not s.sel then return end
    local g = o.grid(true)
    s.float = { bmp = ED.cut_out(g, s.sel), x = s.sel.x, y = s.sel.y }
    ED.fill(g, s.sel, 0)
  end
  function s.drop()
    local f = s.float
    if not f then return end
    local w, h = f.bmp:attribs()
    blit(f.bmp, o.grid(true), 0, 0, f.x, f.y, w, h)
    s.sel, s.float = { x = f.x, y = f.y, w = w, h = h }, nil
  end
  -- dropped, and nothing selected
  function s.forget()
    s.drop()
    s.sel = nil
  end
  -- Delete: what floats goes, or what is selected is cleared
  function s.clear()
    if s.float then
      o.remember()
      s.float = nil
    elseif s.sel then
      o.remember()
      ED.fill(o.grid(true), s.sel, 0)
      s.sel = nil
    end
  end
  -- A press on the grid at (x, y). With the select tool (selecting): what floats or is
  -- selected there follows the pointer (lifted first), else a new selection starts; returns
  -- the drag. With another tool the selection is dropped and the change to come remembered.
  function s.press(selecting, x, y)
    if selecting and s.inside(x, y) then
      if not s.float then o.remember() s.lift() end
      return { kind = "move", dx = x - s.float.x, dy = y - s.float.y }
    end
    s.forget()
    if selecting then return { kind = "select", x0 = x, y0 = y } end
    o.remember()
  end
  -- the pointer at (x, y) with the drag d: true when it was one of the selection's
  function s.drag(d, x, y)
    if d.kind == "move" then
      s.float.x, s.float.y = x - d.dx, y - d.dy
    elseif d.kind == "select" then
      local w, h = o.size()
      local x0, x1 = mid(0, math.min(d.x0, x), w - 1), mid(0, math.max(d.x0, x), w - 1)
      local y0, y1 = mid(0, math.min(d.y0, y), h - 1), mid(0, math.max(d.y0, y), h - 1)
      s.sel = { x = x0, y = y0, w = x1 - x0 + 1, h = y1 - y0 + 1 }
    else
      return false
    end
    return true
  end
  function s.copy()
    local g = o.grid(false)
    if s.float then s.clipboard = ED.clone(s.float.bmp)
    elseif g and s.sel then s.clipboard = ED.cut_out(g, s.sel)
    elseif g and o.whole then s.clipboard = ED.clone(g) end
    if s.clipboard then ui.say("copied " .. s.clipboard:width() .. "x" .. s.clipboard:height() .. s.unit)
    elseif not o.whole then ui.say("select first (s), then copy") end
  end
  function s.cut()
    if not (s.sel or s.float) then return ui.say("select first (s), then cut") end
    s.copy()
    o.remember()
    if s.float then s.float = nil else ED.fill(o.grid(true), s.sel, 0) end
    s.sel = nil
  end
  -- what was copied, floating at the selection or else at (x, y); true when there was some
  function s.paste(x, y)
    if not s.clipboard then return ui.say("nothing copied yet") end
    s.drop()
    o.remember()
    o.grid(true)
    s.float = { bmp = ED.clone(s.clipboard), x = s.sel and s.sel.x or x, y = s.sel and s.sel.y or y }
    return true
  end
  -- the actions of the keys that copy, cut, clear and drop
  function s.keys(actions)
    actions.copy, actions.cut, actions.clear, actions.drop = s.copy, s.cut, s.clear, s.forget
  end
  return s
end

-- The pointer on an editor of a grid: a press in p.area (a box { x, y, w, h }) goes to
-- p.press(ev), which returns what the button held does (a drag, or nil), or with the middle
-- button (or while p.pans() holds) drags the view, calling p.pan(at, dx, dy) with what
-- p.view() said at the press; a left press elsewhere goes to the control of p.buttons under
-- it, else to p.click(ev). Moves with a button held go to p.drag(drag, ev) until the release.
-- Gives the editor ed its on_press, on_move, on_release.
function ED.pointer(ed, p)
  local pan, drag
  local h = ed
  function h.on_press(ev)
    if ui.over(ev, p.area) then
      if ev.b == 4 or (p.pans and p.pans()) then pan = { x = ev.x, y = ev.y, at = p.view() }
      else
        -- (the right button does its own thing at once, and a drag of the left goes on)
        local d = p.press(ev)
        if ev.b == 1 then drag = d end
      end
      return
    end
    if ev.b ~= 1 then return end
    local hit = ui.hit(p.buttons, ev.x, ev.y)
    if hit then return hit.on(hit) end
    p.click(ev)
  end
  function h.on_move(ev)
    if ev.b == 0 then return end
    if pan then p.pan(pan.at, ev.x - pan.x, ev.y - pan.y)
    elseif drag then p.drag(drag, ev) end
  end
  function h.on_release() pan, drag = nil, nil end
end

-- The buttons of an editor's tools, left to right from x at the top, each w wide, and an
-- action of the tool's name for its key: tools = { { name, label }, ... }; pick(name) takes
-- the tool up, now() names the one in hand. Returns the x after them.
function ED.tools(buttons, actions, tools, x, w, pick, now)
  for _, t in ipairs(tools) do
    local function choose() pick(t[1]) end
    ui.control(buttons, x, 2, w, t[2], choose, function() return now() == t[1] end)
    actions[t[1]] = choose
    x += w + 2
  end
  return x
end

-- The buttons at both ends of a bank's title line (see ED.draw_bank) for the banks before and
-- after it: turn(d) moves on by d.
function ED.bank_buttons(buttons, r, turn)
  ui.control(buttons, r.x, 14, 12, "<", function() turn(-1) end)
  ui.control(buttons, r.x + r.w - 12, 14, 12, ">", function() turn(1) end)
end

-- A bank of 64 sprites in the box r, 8 rows of 8 cells of `cell` pixels, under a title line
-- at the top of the window (the title at title_x); bmp_of(i) gives sprite i and the one
-- chosen is marked. fit: each sprite keeps its shape (else it fills its cell).
function ED.draw_bank(r, cell, title, title_x, bank, chosen, bmp_of, fit)
  fb_rect(r.x, 14, r.w, 9, ui.C.bar)
  fb_text(r.x + title_x, 16, title, ui.C.text)
  rect(r.x - 1, r.y - 1, r.x + r.w, r.y + r.h, ui.C.edge)
  fb_rect(r.x, r.y, r.w, r.h, 0)
  for k = 0, 63 do
    local i = bank * 64 + k
    local x, y = r.x + k % 8 * cell, r.y + k // 8 * cell
    local b = bmp_of(i)
    if b then
      local w, h = b:attribs()
      local f = math.min(cell / w, cell / h)
      if fit then sspr(b, 0, 0, w, h, x, y, flr(w * f), flr(h * f)) else sspr(b, 0, 0, w, h, x, y, cell, cell) end
    end
    if i == chosen then rect(x, y, x + cell - 1, y + cell - 1, ui.C.mark) end
  end
end

-- the sprite of the bank shown under a press in its box
function ED.bank_at(r, cell, bank, ev)
  return bank * 64 + (ev.y - r.y) // cell * 8 + (ev.x - r.x) // cell
end

-- an editor's life ------------------------------------------------------------------------------

-- The keys every editor has (KEYS.editors): e's, or in the cart window (ED.cart, the cart's
-- folder) the cart's for running and saving it as another; ED.tab(d) goes to the next or
-- previous tab there.
local function shared_actions(e)
  local function cart_main() return ED.cart and join(ED.cart, "main.lua") end
  -- in the cart window, the tabs with changes and the one shown (a new cart is made by its
  -- first save); a tab without changes writes nothing and follows its part on the drive
  local function save()
    if not ED.cart then return e.save() end
    local why
    for _, d in ipairs(ED.docs) do
      if d ~= e and d.unsaved() then
        local ok, err = d.save()
        if not ok then why = why or err end
      elseif d ~= e and drive_changed(d) then
        d.on_open(d.file)
      end
    end
    e.save()
    if why then ui.say(why, ui.C.err) end
  end
  return {
    save = save,
    save_cart_as = function() ED.save_cart_as(ED.cart or ED.cart_of(e.path()), ED.status) end,
    run = function()
      if ED.cart then return ED.run(cart_main(), ED.cart) end
      if not ED.cart_of(e.path()) then e.save() end
      ED.run(e.path())
    end,
    undo = function() e.undo() end,
    redo = function() e.redo() end,
    help = function() ED.showing_help = true end,
    next_tab = function() if not ED.tab then return false end ED.tab(1) end,
    previous_tab = function() if not ED.tab then return false end ED.tab(-1) end,
  }
end

-- This frame's input: each event handed to each(ev) and the window manager's questions
-- answered. True when anything arrived or the status line's message went.
-- ED.elsewhere: the files inside what this window was opened on that other windows hold
-- unsaved (a cart's code, changed in its code window), as the window manager last told it
ED.elsewhere = {}
function ED.read(each)
  local heard = false
  ui.on_message = function(m)
    heard = true
    if m.event == "work_others" and m._from == PID.wm and type(m.unsaved) == "table" then
      ED.elsewhere = m.unsaved
    end
    work_message(m)
  end
  local evs = ui.events()
  for _, ev in ipairs(evs) do each(ev) end
  ED.closed_help = false
  local went = ui.status_tick()
  return #evs > 0 or heard or went
end

-- One event to the editor e: a question in the status line takes keys and text first, the F1
-- sheet any key (it closes) and text, then e's keys, then its handlers on_text, on_press, on_move,
-- on_release, on_wheel. The middle button has no press of its own: its going down comes as a
-- move with it held, and goes to on_press as a press of button 4.
ED.buttons = 0
function ED.deliver(e, ev)
  if ui.status_do(ev) then return end
  if ev.used and ev.kind == "text" then return end  -- the text of the key that answered a question
  -- the key that closes the sheet types nothing: its text comes right behind it
  local closing = ED.closed_help
  ED.closed_help = false
  if ev.kind == "text" and (ED.showing_help or closing) then return end
  if ev.kind == "key" and ED.showing_help then
    ED.showing_help, ED.closed_help = false, true
    return
  end
  if e.keys.dispatch(ev) then return end
  local was = ED.buttons
  if ev.kind == "press" then ED.buttons |= ev.b
  elseif ev.kind == "move" then ED.buttons = ev.b
  elseif ev.kind == "release" then ED.buttons = 0 end
  if ev.kind == "move" and ev.b & 4 ~= 0 and was & 4 == 0 then
    ev = { kind = "press", x = ev.x, y = ev.y, b = 4 }
  end
  local on = e["on_" .. ev.kind]
  if on then on(ev.kind == "wheel" and ev.dy or ev) end
end

-- An editor's life: the file it was started with (argv[1], else default) opened, then every
-- frame its input delivered and e.frame(anything_arrived) called, which draws when it must and
-- then returns true.
-- Drawing goes to a second bitmap that is copied to the display in one piece when done, so the
-- window never shows half a picture when drawing takes more than one slice.
function ED.main(e, default)
  palt(0, false)  -- colour 0 is a colour in an editor, not a hole
  local w, h = peek2(ADDR.display_w), peek2(ADDR.display_h)
  local front, back = fb_init(w, h), userdata("u8", w, h)
  ED.display = front
  e.on_open(argv and argv[1] or default)
  ED.keep_work({ e }, e.path())
  while true do
    local any = ED.read(function(ev) ED.deliver(e, ev) end)
    work_tick()
    _set_draw_target(back)
    if e.frame(any) then
      if ED.showing_help then ui.draw_sheet(w, h, e.keys.help()) end
      blit(back, front)
    end
    _set_draw_target(front)
    flip()
  end
end

-- The editors of this window, whose files the window manager asks about before the window
-- closes or the machine quits.
ED.docs = {}

-- the paths of the editors here with unsaved changes
function ED.unsaved()
  local out = {}
  for _, e in ipairs(ED.docs) do if e.unsaved() then out[#out + 1] = e.path() end end
  return out
end

-- saves every editor here with unsaved changes: true, or false and why one did not save
function ED.save_changed()
  local why
  for _, e in ipairs(ED.docs) do
    if e.unsaved() then
      local ok, err = e.save()
      if not ok then why = why or err or ("could not save " .. e.path()) end
    end
  end
  if why then return false, why end
  return true
end

-- what the editors here hold unsaved of the folder from, written to the same places in the
-- folder into (a cart saved as another): the files they edit stay changed. true, or nil and why
function ED.copy_changed(from, into)
  for _, e in ipairs(ED.docs) do
    local rel = e.unsaved() and in_folder(e.path(), from)
    if rel then
      local to = join(into, rel)
      make_folders(to)
      local err = store(to, e.value())
      if err then return nil, "could not write " .. to .. ": " .. tostring(err) end
    end
  end
  return true
end

-- tells the window manager which files this window edits (target: the path it was opened
-- with); show(path) brings the editor of a file to the front
function ED.keep_work(docs, target, show)
  ED.docs = docs
  work_start({
    target = target,
    holds = function()
      local out = {}
      for i, e in ipairs(ED.docs) do out[i] = e.path() end
      return out
    end,
    unsaved = ED.unsaved,
    save = ED.save_changed,
    copy = ED.copy_changed,
    show = show,
    ran = ran,
  })
end

-- What the file at path holds when it is a table (an editor's file), else nil; and why not when
-- the file is there and holds something else, for ed.opened.
function ED.fetch_table(path, what)
  local kind, size = fstat(path)
  if kind ~= "file" then return nil end
  local v, meta = fetch(path)
  if type(v) == "table" then
    ED.meta_of[path] = type(meta) == "table" and meta or nil
    return v
  end
  if size ~= 0 then return nil, path .. " does not hold " .. what end
end

-- The size an editor lays itself out in: its display, or its part of the cart window.
function ED.size()
  if ED.area then return ED.area.w, ED.area.h end
  return peek2(ADDR.display_w), peek2(ADDR.display_h)
end

-- An editor, made first: ed.file is the path it edits, ed.dirty true while it has changes not
-- saved, ed.redraw true when it must be drawn again. The editor adds the functions its rows
-- in KEYS name (ed.actions), its input handlers (see ED.deliver), its on_open(path), draw(),
-- value() (what it holds now, as its file stores it), undo(), redo(), and tick() when it
-- watches something; on_show() when it wants to hear that its tab was chosen. Its last line is
-- ED.editor(ed, default).
function ED.new(name)
  local ed = { name = name, dirty = false, redraw = true }
  function ed.path() return ed.file end
  function ed.unsaved() return ed.dirty end
  -- true once after anything changed
  function ed.changed()
    local c = ed.redraw
    ed.redraw = false
    return c
  end
  -- a change made, to be saved and drawn. After an undo or redo the editor is changed only
  -- when it is not back at the state saved; a change outside the history (a layer added)
  -- makes that state one no undo returns to.
  function ed.touch()
    if ed.stepped then
      ed.dirty = ed.at ~= ed.saved_at
    else
      ed.dirty, ed.saved_at = true, false
    end
    ed.stepped, ed.redraw = nil, true
  end
  -- ed.file read: nothing unsaved yet. why: the file is there but holds something this editor
  -- does not edit (it opened empty), so the first save does not write over it unasked
  function ed.opened(why)
    ed.dirty, ed.redraw = false, true
    drive_read(ed)
    ed.foreign, ed.foreign_told = why, false
    if why then ui.say(why, ui.C.err) else ui.say("editing " .. ed.file) end
  end
  -- value written as ed.file: true, or false and why not. A file that was there and is gone
  -- (moved or deleted), or changed on the drive since it was read, is not written unasked: the
  -- save after this one is what asks.
  function ed.store(value)
    local why = gone_away(ed)
    if not why and ed.foreign and not ed.foreign_told and fstat(ed.file) == "file" then
      ed.foreign_told = true
      why = ed.foreign .. ": not saved over it; save again to replace it"
    end
    if why then
      ui.say(why, ui.C.err)
      return false, why
    end
    local ok
    ok, why = ED.save(ed.file, value)
    if ok then
      ed.dirty, ed.saved_at, ed.foreign = false, ed.at, nil
      drive_read(ed)
    end
    return ok, why
  end
  -- An editor without changes whose file changed on the drive (a host program edited that part
  -- of the cart) reads it again rather than write what it holds over it: nothing it holds is
  -- the person's, so nothing is asked.
  -- One without changes whose file is there as it was writes nothing either.
  function ed.save()
    if not ed.dirty and not ed.foreign and fstat(ed.file) == "file" then
      if drive_changed(ed) then
        ed.on_open(ed.file)
        ui.say(ed.file .. " changed on the drive: read again (it held no changes here)")
      else
        ui.say("no changes to save in " .. ed.file)
      end
      return true
    end
    return ed.store(ed.value())
  end
  return ed
end

-- The editor runs in a window of its own, or, in the cart window, is handed to the window,
-- which opens its file and shows it as a tab.
function ED.editor(e, default)
  local actions = shared_actions(e)
  for name, run in pairs(e.actions) do actions[name] = run end
  e.keys = ui.keymap({ e.name, "editors" }, actions)
  function e.frame(any)
    local tick = e.tick and e.tick()
    if e.changed() or any or tick then
      e.draw()
      return true
    end
  end
  if ED.hosting then
    ED.hosting[#ED.hosting + 1] = e
    return
  end
  ED.main(e, default)
end
