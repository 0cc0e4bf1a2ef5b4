--[[ /system/lib/ui.lua: the widgets the desktop's apps share, so they look and behave alike.

  Load it at the top of an app:  load(fetch("/system/lib/ui.lua"), "@/system/lib/ui.lua")()
  Everything is drawn with the start-up library's fb_rect / fb_text in 4x7 character cells,
  immediate style: an app redraws its window each frame it changed and calls the widgets
  with the events of that frame. Fields, lists and tab bars keep their state in a table the
  app owns.

  Events -----------------------------------------------------------------------------------
  ui.events()            reads the inbox; returns this frame's events, each a table
                           { kind = "key", sc = scancode, ctrl, shift, alt }   (held keys repeat)
                           { kind = "text", text = "..." }
                           { kind = "press", x, y, b, double, shift }   { kind = "release", x, y }
                           { kind = "move", x, y, b }   { kind = "wheel", dy }
                           { kind = "drop", items = { { location = path }, ... } }
                           { kind = "focus", on = true/false }
                         An event a widget used gets `used = true`; later widgets skip it.
  ui.mouse               { x, y, b } the pointer in window coordinates
  ui.K                   scancodes by name (SC of /system/lib/keys.lua): ui.K.a .. ui.K.z,
                         enter, escape, backspace, tab, delete, home, ["end"], pageup, ...
  ui.key(ev, name, mods) true when ev is that key with exactly those modifiers
                         ("ctrl", "shift", "ctrl+shift", ...; nil means none)
  ui.inside(ev, x, y, w, h) true when a pointer event lies in the box
  ui.over(ev, r)         the same for a box r { x, y, w, h }
  ui.keymap(names, actions)  binds the rows of KEYS[name] (a name, or a list of names: see
                         /system/lib/keys.lua) to the app's functions by action name; a row
                         whose action the app lacks, or a function no row names, is an error at
                         once. Returns km: km.dispatch(ev) runs the action of a key event whose
                         key and modifiers a row names, marks it used and returns true (an
                         action returning false declines it); km.help() the lines of its F1 sheet
  ui.changed             set by ui.events when anything arrived (an app redraws then)
  ui.on_message          when set, ui.events hands it every message that is no input
  ui.accepts(m)          whether a message of the inbox may be acted on, by who sent it (see
                         below); ui.events drops the others, the window manager too
  ui.refuse(m, why)      logs the refusal of m (once for each sender and kind); false

  Look ------------------------------------------------------------------------------------
  ui.C                   colours: bg, panel, bar, text, dim, hint, accent, sel, field, err, ok,
                         warn, button, button_hot, line; and the media editors' edge, control,
                         mark, select, active, active_text
  ui.CW, ui.CH           character cell: 4 x 7
  ui.text(x, y, s, c)    text; returns the x after it (control bytes shown as "?")
  ui.clip_text(s, w)     s cut to fit w pixels
  ui.clip_path(s, w)     a path cut at its start to fit w pixels, keeping the name at its end
  ui.box(x, y, w, h, c)  filled box;  ui.frame(x, y, w, h, c) its outline

  Widgets ----------------------------------------------------------------------------------
  ui.button(x, y, label, [w], [evs])   draws a button; true when clicked this frame (evs:
                                       the events to look at, by default those of ui.events)
  ui.bar(x, y, w, items, [evs])        a row of buttons: items = { "Save", "Run", ... };
                                       returns the clicked label or nil
  ui.field(text)                       a one-line text field state { text, cur, mark }
  ui.field_do(f, evs, x, y, w, focus)  edits f with the events when focus, draws it;
                                       returns "enter", "escape" or nil
  ui.field_key(f, ev)                  the same editing for one key or text event, for a line
                                       the app draws itself; returns "enter", "escape" or nil
  ui.list(items)                       a list state { items, sel, top } (items: strings, or
                                       tables with .label, .icon, .colour)
  ui.list_do(l, evs, x, y, w, h, focus) moves with up/down/pageup/pagedown/home/end, the wheel
                                       and clicks, draws; returns "open" (enter or double
                                       click), "select" (moved) or nil
  ui.tabs(names, cur, evs, x, y, w)    a tab bar; draws it and returns the index chosen
  ui.scrollbar(x, y, h, top, shown, total)  a thin bar that shows where the view stands

  Menus and dialogs (at most one open; while one is open it takes every event) ----------------
  ui.menu(x, y, items, done)           opens a pop-up menu: items = { "Open", { "Rename", "f2" },
                                       ... } (an item's keys, when given, shown at its right);
                                       done(label) is called with the choice (nil: dismissed)
  ui.ask(title, text, answers, done)  a question in a box with a button for each answer (see
                                       Questions below); done(label) gets the answer's label
  ui.prompt(title, label, text, done, whole)  asks for a line of text; done(text) or done(nil);
                         whole: the text proposed starts selected whole (else its name part)
  ui.modal(evs, w, h)                  call once a frame after the app drew: handles and
                                       draws the open menu or dialog over a w x h window;
                                       true while one is open (the app then ignores the events)
  ui.note(text)                        a short message at the bottom for two seconds (nil:
                                       none now); ui.draw_note(w, h) draws it
  ui.draw_notes(texts, w, h, bg, fg, [edge])  lines stacked above the bottom of a w x h
                                       window, the last lowest, each centred on a box of
                                       colour bg; with edge, one block framed in that colour

  Questions -----------------------------------------------------------------------------------
  Every yes-or-no question of the system is asked by ui.ask or ui.status_confirm, with one rule:
  answers = { { key = "y", label = "replace" }, { key = "n", label = "keep it", safe = true } }:
  an answer is given only by its own key (or a click on its button); Enter, Escape and n (when
  no answer has n) give the answer marked safe, the one that loses nothing; every other key is
  ignored and the question stays up, naming each answer's keys. Name what would be lost in the
  question ("replace the cart /third?"), so a yes is never a guess. ui.answer_hints(answers) is
  that line of keys, ui.answer_for_key(answers, ev) the answer a key event gives (nil: none)
  for a question an app asks in its own way.

  Lists ---------------------------------------------------------------------------------------
  ui.sort(t, less)       sorts the list t in place (stable); less(a, b) defaults to a < b

  Clipboard -------------------------------------------------------------------------------
  ui.copy(text)          onto the host's clipboard and the desktop's
  ui.paste()             the host clipboard's text, else the desktop's, else ""

  Raw input (a program that reads its inbox itself, as the window manager does) -----------
  ui.key_event(sc, mods) the key event of a key sc going down while the modifiers of mods (the
                         table inbox(mods) keeps) are held, as ui.events makes it

  Editor pieces (the graphics, map and sound editors) -----------------------------------------
  ui.held(key)           true while a key is held: a name of ui.K or a scancode, or "ctrl",
                         "shift", "alt" (either side)
  ui.hot(list, x, y, w, h, on)  a place a press acts on, kept in the app's list { x, y, w, h, on }
  ui.hit(list, x, y)     the last place of list under (x, y), or nil
  ui.control(list, x, y, w, label, on, active)  a button kept in list (a place with a label,
                         which may be a function of the button); active(b) true shows it pressed;
                         ui.draw_controls(list) draws the buttons of list
  ui.face(x, y, w, label, pressed, colour)  draws one such button, 9 high (its label in colour,
                         by default ui.C.text, while not pressed)
  ui.number(list, x, y, w, value, lo, hi, set, fmt)  a number kept in list: a press on its
                         left half lowers it, on its right half raises it (by 16 with shift), the
                         wheel (a press of delta d) moves it; set(v) gets a new value within
                         lo..hi; fmt(value) its text
  ui.toggle(list, x, y, w, label, on, set)  a switch kept in list, shown pressed while on; a
                         press calls set(not on)
  ui.say(text, colour)   the status line's message, for four seconds; one in ui.C.err stays until
                         the next, so a save that failed keeps saying why
  ui.status_ask(label, text, done)  a line typed in the status line: Enter calls done(text),
                         Escape drops it; the text given starts selected, so typing replaces it
                         (Ctrl+A selects it again, the arrows, Home and End keep it)
  ui.status_confirm(label, answers, done)  a question there (see Questions): done(label) gets
                         the answer's label
  ui.status_do(ev)       while a question is open it takes every key and text event: true then
  ui.status_tick()       once a frame: true when the message has just gone (draw again)
  ui.draw_status(w, h, hint, changed)  the status line at the bottom: the question, else the
                         message, else the hint; "(changed)" at the right when changed
  ui.draw_sheet(w, h, lines)  a sheet of lines over the window (an F1 sheet); its lines that
                         are not indented are titles
]]

ui = ui or {}

-- (colour 0 draws nothing: it is the transparent colour)
ui.C = {
  bg = 1, panel = 17, bar = 16, text = 6, dim = 19, hint = 18, accent = 14, sel = 15,
  field = 16, err = 11, ok = 5, warn = 12, button = 18, button_hot = 14, line = 19,
  -- the media editors': the edge of their views, their controls, a mark (chosen, changed), the
  -- selection, and a control pressed with its label
  edge = 17, control = 17, mark = 12, select = 13, active = 14, active_text = 7,
}
ui.CW, ui.CH = 4, 7

load(fetch("/system/lib/keys.lua"), "@/system/lib/keys.lua")()
local K = SC
ui.K = K

local REPEATS = { [K.backspace] = true, [K.delete] = true, [K.left] = true, [K.right] = true,
                  [K.up] = true, [K.down] = true, [K.pageup] = true, [K.pagedown] = true,
                  [K.enter] = true, [K.tab] = true, [K.z] = true, [K.y] = true }

local mods, held = {}, {}
local evs_now = {}  -- the events of the frame, for widgets called without them
local frame, last_press = 0, { f = -100, x = -1, y = -1 }
ui.mouse = { x = -1, y = -1, b = 0 }

local function ctrl() return mods[K.lctrl] or mods[K.rctrl] end
local function shift() return mods[K.lshift] or mods[K.rshift] end
local function alt() return mods[K.lalt] or mods[K.ralt] end

-- Who may send what: the one rule for every message a system process acts on (the window
-- manager and every app on this kit read their inbox through it). Input (keys, text, the
-- pointer, drops, the focus) comes only from the machine, which sends it with no sender, or
-- from the window manager, which passes it on to the window with the focus: from any other
-- process it would act as the user at the keyboard. Every other message asks the receiver to
-- act with its own rights (run, open, copy, close, quit, register as an editor), so none is
-- taken from a sandboxed sender, but for the report of its own error and a note at the
-- desktop's foot (the focus for a window it opens is the person's to give). Which
-- requests only the window manager may make, its receivers check themselves. Each refusal is
-- logged with the sender's name, once for each sender and kind of message, so a sender that
-- keeps trying cannot flood the log. Past 256 such lines the log counts what it leaves out and
-- says how many (at the first, the second, the fourth, ... one left out, with the last of
-- them), and input sent in the window manager's place is named whatever came before (a sender
-- has only its eight kinds to send), so no sender silences the log with junk first.
local INPUT = { keydown = true, keyup = true, textinput = true, mouse = true, mousewheel = true,
                mouselockedmove = true, drop_items = true, focus = true }
local FROM_SANDBOX = { report_error = true, user_notification = true }
local SANDBOXED = 2  -- the bit of a message's _flags the machine sets when its sender is sandboxed
local refusals, refusals_logged, refusals_left = {}, 0, 0
local REFUSALS_LOGGED = 256

local function name_of(id)
  for _, p in ipairs(_get_process_list()) do
    if p.id == id then return fb_clean(p.name) end
  end
  return "gone"
end

-- ui.refuse(m, why): logs the refusal of message m and returns false
local function refuse(m, why)
  local event = fb_clean(tostring(m.event):sub(1, 40))
  local said = tostring(m._from) .. " " .. event
  if refusals[said] then return false end
  -- (written only when it is logged: a flood past the limit lists no processes)
  local function line()
    return string.format("process %d (%s) refused %s from process %s (%s): %s", pid(), name_of(pid()),
                         event, tostring(m._from), name_of(m._from), why)
  end
  if refusals_logged < REFUSALS_LOGGED or INPUT[m.event] then
    refusals[said], refusals_logged = true, refusals_logged + 1
    printh(line())
  else
    refusals_left += 1
    if refusals_left & (refusals_left - 1) == 0 then
      printh(string.format("process %d (%s) left %d %s out of its log (one line for each sender and kind, "
                           .. "%d at most); the last: %s", pid(), name_of(pid()), refusals_left,
                           refusals_left == 1 and "refusal" or "refusals", REFUSALS_LOGGED, line()))
    end
  end
  return false
end

ui.refuse = refuse

function ui.accepts(m)
  local from = m._from
  if from == nil then return true end
  if INPUT[m.event] then
    return from == PID.wm or refuse(m, "input comes only from the window manager")
  end
  if math.type(m._flags) == "integer" and m._flags & SANDBOXED ~= 0 and not FROM_SANDBOX[m.event] then
    return refuse(m, "a sandboxed process may not ask it")
  end
  return true
end

local function read_events()
  frame += 1
  local evs = {}
  local function key(sc) evs[#evs + 1] = ui.key_event(sc, mods) end
  for m in inbox(mods) do
    local e = m.event
    if not ui.accepts(m) then
      -- dropped, and logged
    elseif ui.answer_typed(m) then
      -- the text of the key that answered a question in the frame before
    elseif e == "keydown" then
      if not is_modifier(m.scancode) then
        held[m.scancode] = frame
        key(m.scancode)
      end
    elseif e == "keyup" then
      held[m.scancode] = nil
    elseif e == "textinput" then
      -- with ctrl or alt held a letter is a shortcut, not text; but right alt is also the key
      -- that types the second character of a key ({, [, @ on many keyboards)
      if mods[K.ralt] or not (ctrl() or alt()) then evs[#evs + 1] = { kind = "text", text = fb_clean(m.text or "") } end
    elseif e == "mouse" then
      local was = ui.mouse.b
      ui.mouse.x, ui.mouse.y, ui.mouse.b = m.mx, m.my, m.mb
      if (m.mb & 1) == 1 and (was & 1) == 0 then
        local double = frame - last_press.f < 20 and math.abs(m.mx - last_press.x) < 3 and math.abs(m.my - last_press.y) < 3
        evs[#evs + 1] = { kind = "press", x = m.mx, y = m.my, b = 1, double = double, shift = shift() and true }
        last_press = { f = double and -100 or frame, x = m.mx, y = m.my }
      elseif (m.mb & 2) == 2 and (was & 2) == 0 then
        evs[#evs + 1] = { kind = "press", x = m.mx, y = m.my, b = 2 }
      elseif m.mb == 0 and was ~= 0 then
        evs[#evs + 1] = { kind = "release", x = m.mx, y = m.my }
      else
        evs[#evs + 1] = { kind = "move", x = m.mx, y = m.my, b = m.mb }
      end
    elseif e == "mousewheel" then
      evs[#evs + 1] = { kind = "wheel", dy = m.wheel_y or 0 }
    elseif e == "drop_items" then
      evs[#evs + 1] = { kind = "drop", items = m.items or {} }
    elseif e == "focus" then
      if not m.on then mods, held = {}, {} end
      evs[#evs + 1] = { kind = "focus", on = m.on }
    elseif ui.on_message then
      ui.on_message(m)
    end
  end
  -- held keys repeat
  for sc, t in pairs(held) do
    if REPEATS[sc] and frame - t > 24 and (frame - t) % 3 == 0 then key(sc) end
  end
  ui.changed = #evs > 0
  return evs
end

function ui.key(ev, name, want)
  if ev.used or ev.kind ~= "key" or ev.sc ~= K[name] then return false end
  want = want or ""
  return (ev.ctrl or false) == (want:find("ctrl") ~= nil) and (ev.shift or false) == (want:find("shift") ~= nil)
     and (ev.alt or false) == (want:find("alt") ~= nil)
end

function ui.keymap(names, actions)
  if type(names) == "string" then names = { names } end
  local by_sc, named = {}, {}
  for _, name in ipairs(names) do
    for _, row in ipairs(KEYS[name]) do
      local action = row[2]
      if action then
        local run = actions[action]
        if type(run) ~= "function" then error(name .. " keys: no function for '" .. action .. "'", 2) end
        named[action] = true
        for text in (row[1] .. ", "):gmatch("(.-), ") do
          local combo = key_combo(text)
          if not combo then error(name .. " keys: '" .. text .. "' names no key", 2) end
          combo.run = run
          by_sc[combo.sc] = by_sc[combo.sc] or {}
          table.insert(by_sc[combo.sc], combo)
        end
      end
    end
  end
  for action in pairs(actions) do
    if not named[action] then error("keys: no row runs '" .. tostring(action) .. "'", 2) end
  end
  local km = {}
  function km.dispatch(ev)
    if ev.used or ev.kind ~= "key" then return false end
    for _, c in ipairs(by_sc[ev.sc] or {}) do
      if c.ctrl == (ev.ctrl or false) and c.shift == (ev.shift or false) and c.alt == (ev.alt or false)
         and c.run(ev) ~= false then
        ev.used = true
        return true
      end
    end
    return false
  end
  function km.help() return key_help(names) end
  return km
end

function ui.inside(ev, x, y, w, h)
  return ev.x and ev.x >= x and ev.x < x + w and ev.y >= y and ev.y < y + h
end

function ui.over(ev, r) return ui.inside(ev, r.x, r.y, r.w, r.h) end

-- look -------------------------------------------------------------------------------------

function ui.box(x, y, w, h, c) fb_rect(x, y, w, h, c) end

function ui.frame(x, y, w, h, c)
  if w < 1 or h < 1 then return end
  rect(x, y, x + w - 1, y + h - 1, c)
end

function ui.text(x, y, s, c) return fb_text(x, y, s, c or ui.C.text) end

-- s broken between words into lines of at most w pixels (a word longer than a line is cut
-- into pieces); at least one line
function ui.wrap_text(s, w)
  local room, lines, line = math.max(1, w // ui.CW), {}, ""
  for word in tostring(s):gmatch("%S+") do
    while #word > room do
      if line ~= "" then lines[#lines + 1] = line line = "" end
      lines[#lines + 1] = word:sub(1, room)
      word = word:sub(room + 1)
    end
    if line == "" then line = word
    elseif #line + 1 + #word <= room then line = line .. " " .. word
    else lines[#lines + 1] = line line = word end
  end
  lines[#lines + 1] = line
  return lines
end

function ui.clip_text(s, w)
  s = tostring(s)
  local room = w // ui.CW
  if #s > room then return s:sub(1, math.max(0, room - 1)) .. (room > 0 and "~" or "") end
  return s
end

-- a path's end names what it is, so a path too long keeps its end, and "~" stands for the cut
function ui.clip_path(s, w)
  s = tostring(s)
  local room = w // ui.CW
  if #s > room then return (room > 0 and "~" or "") .. s:sub(#s - math.max(0, room - 1) + 1) end
  return s
end

-- buttons ----------------------------------------------------------------------------------

function ui.button(x, y, label, w, evs)
  w = w or 4 * #label + 6
  local hot = ui.mouse.x >= x and ui.mouse.x < x + w and ui.mouse.y >= y and ui.mouse.y < y + 9
  fb_rect(x, y, w, 9, hot and ui.C.button_hot or ui.C.button)
  fb_text(x + (w - 4 * #label) // 2 + 1, y + 2, label, 7)
  for _, ev in ipairs(evs or evs_now) do
    if not ev.used and ev.kind == "press" and ev.b == 1 and ui.inside(ev, x, y, w, 9) then
      ev.used = true
      return true
    end
  end
  return false
end

function ui.bar(x, y, w, items, evs)
  local chosen
  for _, label in ipairs(items) do
    local bw = 4 * #label + 6
    if x + bw > w then break end
    if ui.button(x, y, label, bw, evs) then chosen = label end
    x += bw + 2
  end
  return chosen
end

-- one-line text field ----------------------------------------------------------------------

function ui.field(text)
  text = text or ""
  return { text = text, cur = #text, mark = nil, left = 0 }
end

local function field_cut(f)
  if not f.mark or f.mark == f.cur then f.mark = nil return false end
  local a, b = math.min(f.mark, f.cur), math.max(f.mark, f.cur)
  f.text, f.cur, f.mark = f.text:sub(1, a) .. f.text:sub(b + 1), a, nil
  return true
end

function ui.field_do(f, evs, x, y, w, focus)
  local result
  if focus then
    for _, ev in ipairs(evs) do
      if not ev.used then
        if ev.kind == "text" or ev.kind == "key" then
          result = ui.field_key(f, ev) or result
        elseif ev.kind == "press" and ui.inside(ev, x, y, w, 9) then
          f.cur, f.mark = math.max(0, math.min(#f.text, f.left + (ev.x - x - 2) // 4)), nil
          ev.used = true
        end
      end
    end
  end
  -- draw: scrolled so the cursor shows
  local room = (w - 4) // 4
  if f.cur < f.left then f.left = f.cur end
  if f.cur > f.left + room - 1 then f.left = f.cur - room + 1 end
  fb_rect(x, y, w, 9, ui.C.field)
  if focus then ui.frame(x, y, w, 9, ui.C.accent) end
  if f.mark then
    local a, b = math.max(math.min(f.mark, f.cur), f.left), math.min(math.max(f.mark, f.cur), f.left + room)
    if b > a then fb_rect(x + 2 + 4 * (a - f.left), y + 1, 4 * (b - a), 7, ui.C.sel) end
  end
  fb_text(x + 2, y + 2, f.text:sub(f.left + 1, f.left + room), 7)
  if focus then fb_rect(x + 2 + 4 * (f.cur - f.left), y + 1, 1, 7, ui.C.warn) end
  return result
end

-- list -------------------------------------------------------------------------------------

function ui.list(items)
  return { items = items or {}, sel = 1, top = 1 }
end

local function label_of(item)
  if type(item) == "table" then return item.label or "" end
  return tostring(item)
end

function ui.list_do(l, evs, x, y, w, h, focus)
  local rows = math.max(1, h // 8)
  local n = #l.items
  local result
  local before = l.sel
  for _, ev in ipairs(evs) do
    if not ev.used then
      if focus and ev.kind == "key" and not ev.ctrl and not ev.alt then
        local sc, used = ev.sc, true
        if sc == K.up then l.sel -= 1
        elseif sc == K.down then l.sel += 1
        elseif sc == K.pageup then l.sel -= rows
        elseif sc == K.pagedown then l.sel += rows
        elseif sc == K.home then l.sel = 1
        elseif sc == K["end"] then l.sel = n
        elseif sc == K.enter or sc == K.kp_enter then result = "open"
        else used = false end
        ev.used = used
      elseif ev.kind == "wheel" and ui.inside(ui.mouse, x, y, w, h) then
        l.top -= 3 * ev.dy
        ev.used = true
      elseif ev.kind == "press" and ui.inside(ev, x, y, w, h) then
        local i = l.top + (ev.y - y) // 8
        if i <= n then
          if ev.double and i == l.sel then result = "open" end
          l.sel = i
        end
        ev.used = true
      end
    end
  end
  l.sel = math.max(1, math.min(l.sel, n))
  if l.sel ~= before then
    -- keep the selection in view
    if l.sel < l.top then l.top = l.sel end
    if l.sel >= l.top + rows then l.top = l.sel - rows + 1 end
    result = result or "select"
  end
  l.top = math.max(1, math.min(l.top, n - rows + 1))
  fb_rect(x, y, w, h, ui.C.field)
  for r = 0, rows - 1 do
    local i = l.top + r
    local item = l.items[i]
    if not item then break end
    local ry = y + 8 * r
    if i == l.sel then fb_rect(x, ry, w, 8, focus and ui.C.accent or ui.C.sel) end
    local tx = x + 2
    if type(item) == "table" and item.icon then
      item.icon(tx, ry)
      tx += 10
    end
    fb_text(tx, ry + 1, ui.clip_text(label_of(item), x + w - tx - 6), type(item) == "table" and item.colour or ui.C.text)
  end
  if n > rows then ui.scrollbar(x + w - 3, y, h, l.top - 1, rows, n) end
  return result
end

function ui.scrollbar(x, y, h, top, shown, total)
  if total <= shown or h < 4 then return end
  fb_rect(x, y, 2, h, ui.C.panel)
  local len = math.max(4, h * shown // total)
  local at = y + (h - len) * top // math.max(1, total - shown)
  fb_rect(x, at, 2, len, ui.C.dim)
end

-- tab bar ----------------------------------------------------------------------------------

function ui.tabs(names, cur, evs, x, y, w)
  fb_rect(x, y, w, 9, ui.C.panel)
  local tx = x
  for i, name in ipairs(names) do
    local tw = 4 * #name + 8
    if tx + tw > x + w then
      -- a name longer than the room left is cut to it, so a long one still shows
      local room = x + w - tx
      if room < 40 then break end
      name, tw = ui.clip_text(name, room - 8), room
    end
    fb_rect(tx, y, tw, 9, i == cur and ui.C.bg or ui.C.bar)
    fb_text(tx + 4, y + 2, name, i == cur and 7 or ui.C.dim)
    for _, ev in ipairs(evs) do
      if not ev.used and ev.kind == "press" and ui.inside(ev, tx, y, tw, 9) then
        ev.used, cur = true, i
      end
    end
    tx += tw + 1
  end
  return cur
end

-- menus and dialogs ------------------------------------------------------------------------

local open   -- the menu or dialog that is open
local note_text, note_until = nil, 0

function ui.menu(x, y, items, done)
  open = { kind = "menu", x = x, y = y, items = items, done = done, sel = 1 }
end

-- the questions' rule -------------------------------------------------------------------------

local function safe_answer(answers)
  for _, a in ipairs(answers) do
    if a.safe then return a end
  end
end

local function owns_n(answers)
  for _, a in ipairs(answers) do
    if a.key == "n" then return true end
  end
end

-- The key that answers a question types nothing. The host sends the text a key types just
-- after the key, in the same frame or in the next, so once a letter key has answered (Enter and
-- Escape type nothing), the first text event before the next key is dropped: marked used among
-- this frame's events, or left out of the next frame's (ui.events, or ui.answer_typed for a
-- program reading its inbox itself). Later text is typing of its own.
local FRAME_COUNT = 303   -- stat code: frames since the machine started
local answered            -- the frame in which a letter key answered, while its text may come

local function answer_given(ev, evs)
  if ev.sc == K.enter or ev.sc == K.kp_enter or ev.sc == K.escape then return end
  answered = stat(FRAME_COUNT)
  local after = false
  for _, e in ipairs(evs or evs_now) do
    if e == ev then after = true
    elseif after and e.kind == "key" then break
    elseif after and e.kind == "text" then
      e.used, answered = true, nil
      break
    end
  end
end

-- For a program that reads its inbox itself (the window manager): true when the message is the
-- text of the key that answered a question, which must reach no window.
function ui.answer_typed(m)
  if not answered then return false end
  if (m.event == "keydown" and not is_modifier(m.scancode)) or stat(FRAME_COUNT) - answered > 1 then
    answered = nil
    return false
  end
  if m.event ~= "textinput" then return false end
  answered = nil
  return true
end

-- the answer a key event gives, or nil: the question stays up. evs: the events the key came
-- with, when they are not this frame's of ui.events
local function answer_for_key(answers, ev, evs)
  if ev.kind ~= "key" or ev.ctrl or ev.alt then return nil end
  local sc, a = ev.sc, nil
  if sc == K.enter or sc == K.kp_enter or sc == K.escape or (sc == K.n and not owns_n(answers)) then
    a = safe_answer(answers)
  else
    for _, each in ipairs(answers) do
      if sc == K[each.key] then a = each break end
    end
  end
  if a then answer_given(ev, evs) end
  return a
end

ui.answer_for_key = answer_for_key

-- the line that names each answer's keys: "y replace   n, enter, escape keep it"
function ui.answer_hints(answers)
  local parts = {}
  for _, a in ipairs(answers) do
    local keys = { a.key }
    if a.safe then
      if a.key ~= "n" and not owns_n(answers) then keys[#keys + 1] = "n" end
      keys[#keys + 1] = "enter"
      keys[#keys + 1] = "escape"
    end
    parts[#parts + 1] = table.concat(keys, ", ") .. " " .. a.label
  end
  return table.concat(parts, "   ")
end

-- a question must have a safe answer, or Enter and Escape would have nothing harmless to give
local function check_answers(answers)
  if not safe_answer(answers) then error("a question needs an answer marked safe", 3) end
end

function ui.ask(title, text, answers, done)
  check_answers(answers)
  local buttons = {}
  for i, a in ipairs(answers) do buttons[i] = a.label end
  open = { kind = "ask", title = title, text = text, answers = answers, buttons = buttons, done = done }
end

function ui.prompt(title, label, text, done, whole)
  open = { kind = "prompt", title = title, text = label, field = ui.field(text or ""), done = done,
           buttons = { "OK", "Cancel" } }
  -- the name without its extension (or a text without one, whole) starts selected, as a user
  -- renaming a file expects; a whole path proposed (whole) starts selected whole
  local dot = (text or ""):find("%.[^.]*$")
  if dot and dot > 1 and not whole then open.field.mark, open.field.cur = 0, dot - 1
  else open.field.mark, open.field.cur = 0, #(text or "") end
end

function ui.is_open() return open ~= nil end

local function finish(value)
  local o = open
  open = nil
  ui.changed = true
  if o.done then o.done(value) end
end

-- a menu item is a label, or { label, keys }: the keys that do the same, shown at its right
local function item_label(it) return type(it) == "table" and it[1] or it end
local function item_keys(it) return type(it) == "table" and it[2] or nil end

local function draw_menu(o, evs, w, h)
  local mw = 8
  for _, it in ipairs(o.items) do
    local k = item_keys(it)
    mw = math.max(mw, 4 * #item_label(it) + 10 + (k and 4 * #k + 12 or 0))
  end
  local mh = 8 * #o.items + 2
  o.x, o.y = math.max(0, math.min(o.x, w - mw)), math.max(0, math.min(o.y, h - mh))
  local function pick(i) return finish(o.items[i] and item_label(o.items[i])) end
  for _, ev in ipairs(evs) do
    -- (the press that opened the menu was used by what opened it)
    if ev.used then
    elseif ev.kind == "key" then
      if ev.sc == K.up then o.sel = (o.sel - 2) % #o.items + 1
      elseif ev.sc == K.down then o.sel = o.sel % #o.items + 1
      elseif ev.sc == K.enter or ev.sc == K.kp_enter then return pick(o.sel)
      elseif ev.sc == K.escape then return finish(nil) end
    elseif ev.kind == "move" and ui.inside(ev, o.x, o.y + 1, mw, mh - 2) then
      o.sel = (ev.y - o.y - 1) // 8 + 1
    elseif ev.kind == "press" then
      if ui.inside(ev, o.x, o.y + 1, mw, mh - 2) then return pick((ev.y - o.y - 1) // 8 + 1) end
      return finish(nil)
    end
    ev.used = true
  end
  fb_rect(o.x, o.y, mw, mh, ui.C.panel)
  ui.frame(o.x, o.y, mw, mh, ui.C.line)
  for i, it in ipairs(o.items) do
    local ty = o.y + 2 + 8 * (i - 1)
    if i == o.sel then fb_rect(o.x + 1, ty - 1, mw - 2, 8, ui.C.accent) end
    fb_text(o.x + 5, ty, item_label(it), 7)
    local k = item_keys(it)
    if k then fb_text(o.x + mw - 4 - 4 * #k, ty, k, i == o.sel and 7 or ui.C.dim) end
  end
end

-- A dialog: a question (kind "ask", its answers by the questions' rule) or a line to type (kind
-- "prompt": Enter is OK, Escape cancels). A click on a button answers; the button Enter gives
-- is ringed.
local function draw_dialog(o, evs, w, h)
  local lines = {}
  for l in (tostring(o.text) .. "\n"):gmatch("(.-)\n") do lines[#lines + 1] = l end
  local hints = o.answers and ui.answer_hints(o.answers)
  local row = 6  -- the bottom row: the hints, then the buttons
  for _, b in ipairs(o.buttons) do row += 4 * #b + 14 end
  if hints then row += 4 * #hints + 8 end
  local dw = math.min(w - 8, math.max(120, 4 * #o.title + 16, row))
  for _, l in ipairs(lines) do dw = math.min(w - 8, math.max(dw, 4 * #l + 12)) end
  local dh = 14 + 8 * #lines + (o.field and 12 or 0) + 14
  local x, y = (w - dw) // 2, math.max(0, (h - dh) // 2)
  local chosen, enter_gives
  if o.field then
    enter_gives = o.buttons[1]
    local r = ui.field_do(o.field, evs, x + 6, y + 12 + 8 * #lines, dw - 12, true)
    if r == "enter" then chosen = o.buttons[1] elseif r == "escape" then chosen = false end
  else
    enter_gives = safe_answer(o.answers).label
    for _, ev in ipairs(evs) do
      local a = not chosen and not ev.used and answer_for_key(o.answers, ev, evs)
      if a then chosen = a.label end
    end
  end
  fb_rect(x, y, dw, dh, ui.C.panel)
  ui.frame(x, y, dw, dh, ui.C.accent)
  fb_rect(x, y, dw, 9, ui.C.accent)
  fb_text(x + 4, y + 2, ui.clip_text(o.title, dw - 8), 7)
  for i, l in ipairs(lines) do fb_text(x + 6, y + 4 + 8 * i, ui.clip_text(l, dw - 12), ui.C.text) end
  if o.field then ui.field_do(o.field, {}, x + 6, y + 12 + 8 * #lines, dw - 12, true) end
  local bx = x + dw - 6
  for i = #o.buttons, 1, -1 do
    local b = o.buttons[i]
    local bw = 4 * #b + 10
    bx -= bw
    if ui.button(bx, y + dh - 12, b, bw, evs) then chosen = b end
    if b == enter_gives then ui.frame(bx - 1, y + dh - 13, bw + 2, 11, 7) end
    bx -= 4
  end
  if hints then fb_text(x + 6, y + dh - 10, ui.clip_text(hints, bx - x - 6), ui.C.dim) end
  for _, ev in ipairs(evs) do ev.used = true end
  if chosen ~= nil then
    if o.kind == "prompt" then
      finish(chosen == o.buttons[1] and o.field.text or nil)
    else
      finish(chosen or nil)
    end
  end
end

function ui.modal(evs, w, h)
  if not open then return false end
  if open.kind == "menu" then draw_menu(open, evs, w, h) else draw_dialog(open, evs, w, h) end
  return true
end

function ui.note(text)
  note_text, note_until, ui.changed = text ~= nil and tostring(text) or nil, frame + 120, true
end

function ui.draw_note(w, h)
  if not note_text then return end
  if frame > note_until then note_text = nil ui.changed = true return end
  ui.draw_notes(ui.wrap_text(fb_clean(note_text), w - 8), w, h, ui.C.sel, 7)
end

function ui.draw_notes(texts, w, h, bg, fg, edge)
  if edge and #texts > 0 then
    -- one framed block, its lines from one left edge: a notice broken over lines reads as one,
    -- apart from the window under it
    local widest = 0
    for _, s in ipairs(texts) do widest = math.max(widest, #s) end
    local bw, top = 4 * widest + 6, h - 12 - 9 * (#texts - 1)
    local x = (w - bw) // 2
    fb_rect(x - 1, top - 1, bw + 2, 9 * #texts + 2, edge)
    fb_rect(x, top, bw, 9 * #texts, bg)
    for i, s in ipairs(texts) do fb_text(x + 3, top + 2 + 9 * (i - 1), s, fg) end
    return
  end
  for i, s in ipairs(texts) do
    local nw, y = 4 * #s + 6, h - 12 - 9 * (#texts - i)
    fb_rect((w - nw) // 2, y, nw, 9, bg)
    fb_text((w - nw) // 2 + 3, y + 2, s, fg)
  end
end

-- sorting: an insertion sort, stable, for the short lists of a window (the machine's table
-- library has no sort)
function ui.sort(t, less)
  less = less or function(a, b) return a < b end
  for i = 2, #t do
    local v, j = t[i], i - 1
    while j >= 1 and less(v, t[j]) do t[j + 1] = t[j] j -= 1 end
    t[j + 1] = v
  end
  return t
end

-- clipboard --------------------------------------------------------------------------------

function ui.copy(text)
  _set_userland_clipboard_text(text)
  _set_host_clipboard_text(text)
end

function ui.paste()
  local t = _get_host_clipboard_text()
  if type(t) ~= "string" or t == "" then t = _get_userland_clipboard_text() end
  return type(t) == "string" and t or ""
end

-- the frame's events are remembered so ui.button can be called without them
function ui.events()
  evs_now = read_events()
  return evs_now
end

-- raw input --------------------------------------------------------------------------------

function ui.key_event(sc, mods)
  return { kind = "key", sc = sc, ctrl = (mods[K.lctrl] or mods[K.rctrl]) and true,
           shift = (mods[K.lshift] or mods[K.rshift]) and true, alt = (mods[K.lalt] or mods[K.ralt]) and true }
end

-- editing a one-line field ----------------------------------------------------------------

-- t typed over the field's selection, or at its cursor
local function field_insert(f, t)
  field_cut(f)
  f.text, f.cur = f.text:sub(1, f.cur) .. t .. f.text:sub(f.cur + 1), f.cur + #t
end

local function field_marked(f)
  return f.text:sub(math.min(f.mark, f.cur) + 1, math.max(f.mark, f.cur))
end

-- One key or text event edits the field (ui.field_do's keys, for a line an app draws itself);
-- the event is marked used when the field took it.
function ui.field_key(f, ev)
  if ev.used then return end
  if ev.kind == "text" then
    field_insert(f, ev.text)
    ev.used = true
    return
  end
  if ev.kind ~= "key" then return end
  local sc, used, result = ev.sc, true, nil
  local moving = sc == K.left or sc == K.right or sc == K.home or sc == K["end"]
  if moving then
    if ev.shift then f.mark = f.mark or f.cur else f.mark = nil end
  end
  if sc == K.left then f.cur = math.max(0, f.cur - 1)
  elseif sc == K.right then f.cur = math.min(#f.text, f.cur + 1)
  elseif sc == K.home then f.cur = 0
  elseif sc == K["end"] then f.cur = #f.text
  elseif sc == K.backspace then
    if not field_cut(f) and f.cur > 0 then
      f.text, f.cur = f.text:sub(1, f.cur - 1) .. f.text:sub(f.cur + 1), f.cur - 1
    end
  elseif sc == K.delete then
    if not field_cut(f) then f.text = f.text:sub(1, f.cur) .. f.text:sub(f.cur + 2) end
  elseif ev.ctrl and sc == K.a then f.mark, f.cur = 0, #f.text
  elseif ev.ctrl and sc == K.c then
    if f.mark then ui.copy(field_marked(f)) end
  elseif ev.ctrl and sc == K.x then
    if f.mark then
      ui.copy(field_marked(f))
      field_cut(f)
    end
  elseif ev.ctrl and sc == K.v then field_insert(f, (ui.paste():gsub("[\r\n].*", "")))
  elseif sc == K.enter or sc == K.kp_enter then result = "enter"
  elseif sc == K.escape then result = "escape"
  else used = false end
  ev.used = used
  return result
end

-- editor pieces ----------------------------------------------------------------------------

local SIDES = { ctrl = { K.lctrl, K.rctrl }, shift = { K.lshift, K.rshift }, alt = { K.lalt, K.ralt } }

function ui.held(key)
  local sides = SIDES[key]
  if sides then return (mods[sides[1]] or mods[sides[2]]) and true or false end
  return held[K[key] or key] ~= nil
end

function ui.hot(list, x, y, w, h, on)
  local place = { x = x, y = y, w = w, h = h, on = on }
  list[#list + 1] = place
  return place
end

function ui.hit(list, x, y)
  local at = { x = x, y = y }
  for i = #list, 1, -1 do
    if ui.over(at, list[i]) then return list[i] end
  end
end

function ui.control(list, x, y, w, label, on, active)
  local b = ui.hot(list, x, y, w, 9, on)
  b.label, b.active = label, active
  return b
end

function ui.face(x, y, w, label, pressed, colour)
  fb_rect(x, y, w, 9, pressed and ui.C.active or ui.C.control)
  fb_text(x + (w - 4 * #label) // 2 + 1, y + 2, label, pressed and ui.C.active_text or colour or ui.C.text)
end

function ui.number(list, x, y, w, value, lo, hi, set, fmt)
  ui.face(x, y, w, fmt and fmt(value) or tostring(value), false)
  pset(x + 1, y + 4, ui.C.dim)
  pset(x + w - 2, y + 4, ui.C.dim)
  ui.hot(list, x, y, w, 9, function(_, d, px)
    local step = ui.held("shift") and 16 or 1
    if d == 0 then d = px < x + w // 2 and -1 or 1 end
    local v = math.min(hi, math.max(lo, value + d * step))
    if v ~= value then set(v) end
  end)
end

function ui.toggle(list, x, y, w, label, on, set)
  ui.face(x, y, w, label, on, ui.C.dim)
  ui.hot(list, x, y, w, 9, function(_, d) if d == 0 then set(not on) end end)
end

function ui.draw_controls(list)
  for _, b in ipairs(list) do
    if b.label then
      ui.face(b.x, b.y, b.w, type(b.label) == "function" and b.label(b) or b.label, b.active and b.active(b))
    end
  end
end

-- the status line: its message and the question it asks
local said, said_time, said_colour, asking = "", 0, ui.C.text, nil

function ui.say(text, colour)
  colour = colour or ui.C.text
  said, said_time, said_colour = tostring(text), colour == ui.C.err and -1 or 240, colour
  ui.changed = true
end

function ui.status_ask(label, text, done)
  asking = { label = label, text = text or "", done = done, all = (text or "") ~= "" }
end

function ui.status_confirm(label, answers, done)
  check_answers(answers)
  asking = { label = label, text = "", done = done, answers = answers }
end

local function answer(ev)
  local q = asking
  if q.answers then
    local a = answer_for_key(q.answers, ev)
    if a then
      asking = nil
      q.done(a.label)
    end
  elseif ev.kind == "text" then
    if q.all then q.text, q.all = "", false end
    q.text = q.text .. ev.text
  elseif ev.ctrl and ev.sc == K.a then
    q.all = q.text ~= ""
  elseif ev.sc == K.backspace then
    if q.all then q.text, q.all = "", false else q.text = q.text:sub(1, -2) end
  elseif ev.sc == K.left or ev.sc == K.right or ev.sc == K.home or ev.sc == K["end"] then
    q.all = false
  elseif ev.sc == K.escape then
    asking = nil
  elseif ev.sc == K.enter or ev.sc == K.kp_enter then
    asking = nil
    q.done(q.text)
  end
end

function ui.status_do(ev)
  if not asking or ev.used or (ev.kind ~= "key" and ev.kind ~= "text") then return false end
  answer(ev)
  ev.used = true
  return true
end

function ui.status_tick()
  if said_time > 0 then
    said_time -= 1
    return said_time == 0
  end
end

-- lines of text above the foot of a w x h window on the status bar's colour, the last on the
-- status line itself
local function draw_status_lines(w, h, lines, colour)
  local top = h - 9 - 7 * (#lines - 1)
  fb_rect(0, top, w, h - top, ui.C.bar)
  for i, l in ipairs(lines) do fb_text(3, top + 2 + 7 * (i - 1), l, colour) end
end

-- A message or question longer than the line takes the lines above it as well, so it is read
-- whole.
function ui.draw_status(w, h, hint, changed)
  local C = ui.C
  fb_rect(0, h - 9, w, 9, C.bar)
  if asking then
    local q = asking
    if q.answers then
      local hints = ui.answer_hints(q.answers)
      local lines = ui.wrap_text(q.label, w - 6)
      local last = #lines[#lines] + 1 + #hints <= (w - 6) // ui.CW
      if not last then lines[#lines + 1] = "" end
      draw_status_lines(w, h, lines, C.mark)
      fb_text(3 + (last and ui.CW * (#lines[#lines] + 1) or 0), h - 7, hints, C.dim)
      return
    end
    local x = fb_text(3, h - 7, q.label .. " ", C.mark)
    if q.all then fb_rect(x - 1, h - 8, 4 * #q.text + 1, 7, C.select) end
    x = fb_text(x, h - 7, q.text, q.all and C.active_text or C.text)
    fb_rect(x, h - 8, 4, 7, C.text)
    fb_text(x + 8, h - 7, "enter: ok  escape: cancel", C.dim)
    return
  elseif said_time ~= 0 then
    local lines = ui.wrap_text(fb_clean(said), w - 6 - (changed and 44 or 0))
    draw_status_lines(w, h, lines, said_colour)
  else
    fb_text(3, h - 7, hint, C.dim)
  end
  if changed then
    fb_rect(w - 41, h - 9, 41, 9, C.bar)
    fb_text(w - 38, h - 7, "(changed)", C.mark)
  end
end

function ui.draw_sheet(w, h, lines)
  local bh = 7 * #lines + 8
  local y = (h - bh) // 2
  fb_rect(6, y, w - 12, bh, ui.C.bg)
  rect(6, y, w - 7, y + bh - 1, ui.C.mark)
  for i, l in ipairs(lines) do fb_text(10, y + 4 + 7 * (i - 1), l, l:sub(1, 1) == " " and ui.C.text or ui.C.mark) end
end
