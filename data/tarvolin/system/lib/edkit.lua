-- What the graphics, map and sound editors share: their colours, keys, small controls drawn
-- from the system font, an undo history, the file they edit and the cart it belongs to.
-- An editor loads it with load(fetch("/system/lib/edkit.lua"))() and gets the table ED; in the
-- cart window, which holds all three editors as tabs, they share the one ED.

if ED then return end
ED = {}
load(fetch("/system/lib/open.lua"), "@/system/lib/open.lua")()
load(fetch("/system/lib/work.lua"), "@/system/lib/work.lua")()

ED.C = {
  bg = 1, panel = 16, edge = 17, text = 6, dim = 19, hint = 8, button = 17, active = 14,
  active_text = 7, warn = 11, mark = 12, ok = 5, select = 13,
}

-- scancodes of the keys the editors use
ED.K = {
  a = 4, b = 5, c = 6, d = 7, e = 8, f = 9, g = 10, h = 11, i = 12, j = 13, k = 14, l = 15, m = 16,
  n = 17, o = 18, p = 19, q = 20, r = 21, s = 22, t = 23, u = 24, v = 25, w = 26, x = 27, y = 28, z = 29,
  ["1"] = 30, ["2"] = 31, ["3"] = 32, ["4"] = 33, ["5"] = 34, ["6"] = 35, ["7"] = 36, ["8"] = 37,
  ["9"] = 38, ["0"] = 39, enter = 40, escape = 41, backspace = 42, tab = 43, space = 44,
  minus = 45, equals = 46, lbracket = 47, rbracket = 48, comma = 54, period = 55,
  home = 74, pageup = 75, delete = 76, ["end"] = 77, pagedown = 78,
  right = 79, left = 80, down = 81, up = 82, kp_enter = 88, f1 = 58,
  lctrl = 224, lshift = 225, lalt = 226, rctrl = 228, rshift = 229, ralt = 230,
}

ED.mods = {}
function ED.ctrl() return ED.mods[ED.K.lctrl] or ED.mods[ED.K.rctrl] end
function ED.shift() return ED.mods[ED.K.lshift] or ED.mods[ED.K.rshift] end

-- the pointer as the window manager reports it, with the buttons that went down and up in the
-- last report
ED.mouse = { x = -1, y = -1, b = 0, pressed = 0, released = 0 }

-- Reads the inbox: keys go to on_key(scancode) and on_keyup(scancode), typed text to
-- on_text(text), the pointer to on_mouse(m) after ED.mouse is updated, the wheel to
-- on_wheel(dy). Returns true when anything arrived (the screen is then drawn again).
function ED.pump(h)
  local any = false
  ED.mouse.pressed, ED.mouse.released = 0, 0
  for m in inbox(ED.mods) do
    any = true
    local e = m.event
    if work_message(m) then
      -- the window manager's questions are answered whatever is on the screen
    elseif ED.asking and (e == "keydown" or e == "textinput") then
      ED.answer(m)
    elseif e == "keydown" and (m.scancode == ED.K.f1 or ED.showing_help) then
      ED.showing_help = not ED.showing_help and m.scancode == ED.K.f1
    elseif e == "keydown" then
      if h.on_key then h.on_key(m.scancode) end
    elseif e == "keyup" then
      if h.on_keyup then h.on_keyup(m.scancode) end
    elseif e == "textinput" then
      if h.on_text then h.on_text(fb_clean(m.text or "")) end
    elseif e == "mouse" then
      local was = ED.mouse.b
      ED.mouse.x, ED.mouse.y, ED.mouse.b = m.mx, m.my, m.mb
      ED.mouse.pressed, ED.mouse.released = m.mb & ~was, was & ~m.mb
      if h.on_mouse then h.on_mouse(m) end
    elseif e == "mousewheel" then
      if h.on_wheel then h.on_wheel(m.wheel_y or 0) end
    end
  end
  return any
end

function ED.inside(x, y, r)
  return x >= r.x and y >= r.y and x < r.x + r.w and y < r.y + r.h
end

-- A clickable control: a table { x, y, w, h, label, on } kept in a list that is drawn and hit
-- in order. active(b) tells whether it is shown pressed.
function ED.button(list, x, y, w, label, on, active, tip)
  local b = { x = x, y = y, w = w, h = 9, label = label, on = on, active = active, tip = tip }
  list[#list + 1] = b
  return b
end

function ED.draw_buttons(list)
  for _, b in ipairs(list) do
    local on = b.active and b.active(b)
    fb_rect(b.x, b.y, b.w, b.h, on and ED.C.active or ED.C.button)
    local label = type(b.label) == "function" and b.label(b) or b.label
    fb_text(b.x + (b.w - 4 * #label) // 2 + 1, b.y + 2, label, on and ED.C.active_text or ED.C.text)
  end
end

-- the control under (x, y), or nil
function ED.hit(list, x, y)
  for i = #list, 1, -1 do
    if ED.inside(x, y, list[i]) then return list[i] end
  end
end

-- One line of help at the bottom, and the last message for a few seconds; a warning stays
-- until the next message, so a save that failed keeps saying why.
ED.message, ED.message_time, ED.message_colour = "", 0, 6
function ED.say(text, colour)
  colour = colour or ED.C.text
  ED.message, ED.message_time, ED.message_colour = tostring(text), colour == ED.C.warn and -1 or 240, colour
end

-- F1 shows the editor's keys (its lines of help, then those all editors share) over it; any
-- key hides them again
local SHARED_HELP = {
  "  ctrl+z ctrl+y   undo, redo",
  "  ctrl+s          save          ctrl+shift+s: save the whole cart as .tvq, .tvq.rom or .tvq.png",
  "  ctrl+r          save every changed part of the cart and run it, in place of its last run",
}
function ED.draw_help(w, h, own)
  local lines = {}
  for _, l in ipairs(own or {}) do lines[#lines + 1] = l end
  for _, l in ipairs(SHARED_HELP) do lines[#lines + 1] = l end
  local bh = 7 * #lines + 8
  local y = (h - bh) // 2
  fb_rect(6, y, w - 12, bh, ED.C.bg)
  rect(6, y, w - 7, y + bh - 1, ED.C.mark)
  for i, l in ipairs(lines) do fb_text(10, y + 4 + 7 * (i - 1), l, i == 1 and ED.C.mark or ED.C.text) end
end

function ED.draw_status(w, h, hint)
  fb_rect(0, h - 9, w, 9, ED.C.panel)
  if ED.asking then
    local q = ED.asking
    local x = fb_text(3, h - 7, q.label .. " ", ED.C.mark)
    if q.yes_no then
      fb_text(x, h - 7, "y: yes  n, escape: no", ED.C.dim)
      return
    end
    if q.all then fb_rect(x - 1, h - 8, 4 * #q.text + 1, 7, ED.C.select) end
    x = fb_text(x, h - 7, q.text, q.all and ED.C.active_text or ED.C.text)
    fb_rect(x, h - 8, 4, 7, ED.C.text)
    fb_text(x + 8, h - 7, "enter: ok  escape: cancel", ED.C.dim)
  elseif ED.message_time ~= 0 then
    fb_text(3, h - 7, ED.message, ED.message_colour)
  else
    fb_text(3, h - 7, hint, ED.C.dim)
  end
  -- what the editor shows has changes that are not saved yet
  if not ED.asking and ED.drawing and ED.drawing.unsaved() then
    fb_rect(w - 41, h - 9, 41, 9, ED.C.panel)
    fb_text(w - 38, h - 7, "(changed)", ED.C.mark)
  end
end

function ED.tick()
  if ED.message_time > 0 then
    ED.message_time -= 1
    return ED.message_time == 0
  end
end

-- An undo history of snapshots: push(state) before a change; undo(current) gives the state to
-- go back to and keeps current for redo.
function ED.history(limit)
  local h = { undo = {}, redo = {}, limit = limit or 64 }
  function h.push(state)
    h.undo[#h.undo + 1] = state
    if #h.undo > h.limit then table.remove(h.undo, 1) end
    h.redo = {}
  end
  function h.back(current)
    local s = table.remove(h.undo)
    if s then h.redo[#h.redo + 1] = current end
    return s
  end
  function h.forward(current)
    local s = table.remove(h.redo)
    if s then h.undo[#h.undo + 1] = current end
    return s
  end
  return h
end

-- The cart a file belongs to: the nearest folder above it that holds main.lua (a cart file
-- such as hop.tvq.png is such a folder).
function ED.cart_of(path)
  local folder = path:match("^(.*)/[^/]+$")
  while folder and folder ~= "" do
    if fstat(folder .. "/main.lua") == "file" then return folder end
    folder = folder:match("^(.*)/[^/]+$")
  end
end

-- makes every folder above path
ED.make_folders = make_folders

-- Writes value to path as the cart's data (making the folders above it), and reads it back to
-- be sure it arrived. Returns true, or false and why not; the status line says which.
function ED.save(path, value)
  make_folders(path)
  local err = store(path, value)
  if not err and type(fetch(path)) ~= "table" then err = "it did not read back" end
  if err then
    local why = "could not save " .. path .. ": " .. tostring(err)
    ED.say(why, ED.C.warn)
    return false, why
  end
  ED.say("saved " .. path, ED.C.ok)
  return true
end

-- Runs the cart that path belongs to, in a window of its own. The window manager has every
-- window editing a part of the cart save first, and the run replaces the one before.
function ED.run(path, cart)
  cart = cart or ED.cart_of(path)
  if not cart then return ED.say("no cart around " .. path .. " (a folder with main.lua)", ED.C.warn) end
  ED.say("saving and running " .. cart)
  work_run(cart)
end

-- how a run asked for went
local function ran(id, err, name)
  if id then ED.say("running " .. tostring(name), ED.C.ok) else ED.say(tostring(err), ED.C.warn) end
end

-- A line typed in the status bar: ask(label, text, done) shows it, Enter calls done(text),
-- Escape drops it. While it is shown it gets every key. The text given starts selected, so
-- typing replaces it; Ctrl+A selects it all again, the arrows and Home and End keep it.
-- confirm(label, done) asks a yes-or-no question instead: Y or Enter calls done().
function ED.ask(label, text, done)
  ED.asking = { label = label, text = text or "", done = done, all = (text or "") ~= "" }
end

function ED.confirm(label, done)
  ED.asking = { label = label, text = "", done = done, yes_no = true }
end

function ED.answer(m)
  local q, K = ED.asking, ED.K
  local sc = m.scancode
  if q.yes_no then
    if m.event == "keydown" and (sc == K.y or sc == K.enter or sc == K.kp_enter) then
      ED.asking = nil
      q.done()
    elseif m.event == "keydown" and (sc == K.n or sc == K.escape) then
      ED.asking = nil
      ED.say("not saved")
    end
    return
  end
  if m.event == "textinput" then
    if ED.ctrl() then return end
    if q.all then q.text, q.all = "", false end
    q.text = q.text .. fb_clean(m.text or "")
  elseif sc == K.a and ED.ctrl() then
    q.all = q.text ~= ""
  elseif sc == K.backspace then
    if q.all then q.text, q.all = "", false else q.text = q.text:sub(1, -2) end
  elseif sc == K.left or sc == K.right or sc == K.home or sc == K["end"] then
    q.all = false
  elseif sc == K.escape then
    ED.asking = nil
  elseif sc == K.enter or sc == K.kp_enter then
    ED.asking = nil
    q.done(q.text)
  end
end

-- Why a cart may not be saved at to, or nil: not onto itself, and never inside a cart or a
-- file (a cart inside a cart would be written into the other cart's file).
local function refuse_place(cart, to)
  if not to then return "that is no path" end
  if to == cart or to:sub(1, #cart + 1) == cart .. "/" then return "choose another place for the cart" end
  local at = ""
  for part in to:gmatch("([^/]+)/") do
    at = at .. "/" .. part
    local kind = fstat(at)
    if kind == "file" then return at .. " is a file: a cart cannot go inside it" end
    if kind == "folder" and is_cart(at) then return at .. " is a cart: a cart cannot go inside it" end
  end
  if fstat(to) == "folder" and not is_cart(to) and not to:match("%.tvq[%.%a]*$") then
    return to .. " is a folder"
  end
end

-- Ctrl+Shift+S: the whole cart that path belongs to, saved under another name or form. The
-- name proposed is the cart's own as a picture cart, beside it; an existing cart there is
-- replaced only when the user says so.
function ED.save_cart_as(path, save, cart)
  cart = cart or ED.cart_of(path)
  if not cart then return ED.say("no cart around " .. path .. " (a folder with main.lua)", ED.C.warn) end
  local proposed = cart:gsub("%.tvq[%.%a]*$", "") .. ".tvq.png"
  if proposed == cart then proposed = cart:gsub("%.tvq[%.%a]*$", "") .. "2.tvq.png" end
  ED.ask("save cart as:", proposed, function(to)
    to = fullpath(to)
    local why = refuse_place(cart, to)
    if why then return ED.say(why, ED.C.warn) end
    local function write()
      local ok, err = save()
      if ok == false then return ED.say(err or "could not save the cart", ED.C.warn) end
      -- a cart replaced keeps nothing of what it held
      if fstat(to) == "folder" then
        for _, name in ipairs(ls(to) or {}) do _fdelete(to .. "/" .. name) end
      elseif fstat(to) then
        _fdelete(to)
      end
      -- (a new cart name in another form is written afresh in that form)
      local failed = cp(cart, to)
      if not failed then ED.say("saved the cart as " .. to, ED.C.ok)
      else ED.say("could not save the cart as " .. to .. ": " .. failed, ED.C.warn) end
    end
    if fstat(to) then return ED.confirm(to .. " is there already: replace it?", write) end
    write()
  end)
end

-- The keys every editor shares, with Ctrl: S saves, Shift+S saves the cart as, R saves and
-- runs the cart, Z undoes (with Shift redoes), Y redoes. True when sc was one of them.
local function common_key(sc, e)
  if not ED.ctrl() then return false end
  local K = ED.K
  if sc == K.s and ED.shift() then ED.save_cart_as(e.path(), ED.save_changed)
  elseif sc == K.s then e.save()
  elseif sc == K.r then
    if not ED.cart_of(e.path()) then e.save() end
    ED.run(e.path())
  elseif sc == K.z then
    if ED.shift() then e.redo() else e.undo() end
  elseif sc == K.y then e.redo()
  else return false end
  return true
end

-- An editor's life: the file it was started with (argv[1], else default) opened, then every frame the inbox read
-- into the handlers of h and h.frame(anything_arrived) called, which draws when it must and
-- then returns true.
-- Drawing goes to a second bitmap that is copied to the display in one piece when done, so the
-- window never shows half a picture when drawing takes more than one slice.
function ED.main(h, default)
  palt(0, false)  -- colour 0 is a colour in an editor, not a hole
  local w, h_ = peek2(ADDR.display_w), peek2(ADDR.display_h)
  local front, back = fb_init(w, h_), userdata("u8", w, h_)
  h.on_open(argv and argv[1] or default)
  ED.keep_work({ h }, h.path())
  while true do
    local any = ED.pump(h)
    if ED.tick() then any = true end
    work_tick()
    _set_draw_target(back)
    if h.frame(any) then
      if ED.showing_help then ED.draw_help(w, h_, h.help) end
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
    show = show,
    ran = ran,
  })
end

-- The size an editor lays itself out in: its display, or its part of the cart window.
function ED.size()
  if ED.area then return ED.area.w, ED.area.h end
  return peek2(ADDR.display_w), peek2(ADDR.display_h)
end

-- The last line of an editor, with e holding its input handlers (on_key, on_mouse, ...), its
-- on_open(path), draw(), save(), undo(), redo(), path(), changed() (true once after anything
-- changed), tick() when it watches something, and its lines of help. The editor runs in a
-- window of its own, or, in the cart window, is handed to the window, which opens its file and
-- shows it as a tab.
function ED.editor(e, default)
  local on_key = e.on_key
  e.on_key = function(sc)
    if not common_key(sc, e) then on_key(sc) end
  end
  function e.frame(any)
    local tick = e.tick and e.tick()
    if e.changed() or any or tick then
      ED.drawing = e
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
