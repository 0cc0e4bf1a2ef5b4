--[[ /system/lib/keys.lua: the keys of the machine by name, and the keys of every app.

  SC                     scancodes by name: a .. z, "0" .. "9", f1 .. f12, enter, kp_enter, escape,
                         backspace, tab, space, minus or "-", equals or "=", lbracket or "[",
                         rbracket or "]", backslash, semicolon, quote, grave, comma, period,
                         slash, insert, home, pageup, delete, ["end"], pagedown, right, left,
                         down, up, and the modifiers lctrl, lshift, lalt, lgui, rctrl, rshift,
                         ralt, rgui

  KEYS[name]             the keys of one app (desktop, terminal, code, files, editors, gfxed,
                         maped, sfxed): { title = "...", rows }, each row
                           { keys, action, description }
                         keys: one or more key combinations, ", " between them ("ctrl+y,
                         ctrl+shift+z"), a combination being modifiers and a key name of SC
                         joined by "+"; action: the name of the app's function the keys run
                         (ui.keymap binds them); a row without one describes what the pointer or
                         a widget does and is only shown. Rows in a row with the same description
                         are shown as one ("up, down  earlier lines").
                         These rows are the only place an app's keys are written down: the app
                         dispatches from them, its F1 sheet and `help keys` are made from them.
]]

if KEYS then return end

SC = {
  enter = 40, escape = 41, backspace = 42, tab = 43, space = 44, minus = 45, equals = 46,
  lbracket = 47, rbracket = 48, backslash = 49, semicolon = 51, quote = 52, grave = 53,
  comma = 54, period = 55, slash = 56, insert = 73, home = 74, pageup = 75, delete = 76,
  ["end"] = 77, pagedown = 78, right = 79, left = 80, down = 81, up = 82, kp_enter = 88,
  lctrl = 224, lshift = 225, lalt = 226, lgui = 227, rctrl = 228, rshift = 229, ralt = 230, rgui = 231,
}
for i = 0, 25 do SC[string.char(97 + i)] = 4 + i end
for i = 1, 9 do SC[tostring(i)] = 29 + i end
SC["0"] = 39
for i = 1, 12 do SC["f" .. i] = 57 + i end
-- the signs, by themselves too, as the help shows them
SC["-"], SC["="], SC["["], SC["]"] = SC.minus, SC.equals, SC.lbracket, SC.rbracket

-- true for the scancode of a modifier key (ctrl, shift, alt, gui)
function is_modifier(sc) return sc >= SC.lctrl and sc <= SC.rgui end

KEYS = {}

-- desktop (wm/wm.lua) -------------------------------------------------------------------------
-- The desktop's keys are its own whatever other modifiers are held with them (ctrl+shift+q quits
-- too), so none of them reaches a window; the question about unsaved work is the kit's dialog
-- (/system/lib/ui.lua), whose keys are its own while it is open.
KEYS.desktop = { title = "Desktop keys",
  { "ctrl+q, alt+f4",    "quit",       "quit (asks first about unsaved work)" },
  { "f11, alt+enter, alt+kp_enter", "fullscreen", "fullscreen on and off" },
  { "f6",                "screenshot", "screenshot (png in the desktop folder)" },
  { "f7",                "label",      "label of the running cart" },
  { "f8",                "gif",        "start and stop a gif recording" },
  { "ctrl+t",            "terminal",   "a new terminal" },
  { "click +terminal",   nil,          "a new terminal" },
  { "click +files",      nil,          "a new file browser" },
  { "click a window",    nil,          "give it the keys" },
  { "drag a title bar",  nil,          "move its window" },
  { "click _ or x box",  nil,          "hide or close the window (asks first about unsaved work)" },
  { "click a bar button", nil,         "its window to the front, with the keys" },
  { "click N more",      nil,          "list the windows the bar has no room for" },
  { "s",                 nil,          "question about unsaved work: save all" },
  { "d",                 nil,          "question about unsaved work: discard" },
  { "q",                 nil,          "question about carts kept in unsaved: quit" },
  { "c, n, enter, escape", nil,        "question about unsaved work: cancel" },
}

-- terminal (apps/terminal.lua) ----------------------------------------------------------------
KEYS.terminal = { title = "Terminal keys",
  { "enter, kp_enter", "run", "run the line" },
  { "up", "older", "earlier lines" },
  { "down", "newer", "earlier lines" },
  { "left, right, home, end", nil, "move" },
  { "ctrl+a", "line_start", "move" },
  { "ctrl+e", "line_end", "move" },
  { "shift+left, right, home, end", nil, "select" },
  { "backspace, delete", nil, "delete a character (or the selection)" },
  { "ctrl+u", "drop_before", "drop what is before the cursor" },
  { "tab", "indent", "two spaces" },
  { "escape", "drop", "drop the line" },
  { "ctrl+c", "stop", "stop a running line or the output still coming, or drop the typed one" },
  { "ctrl+x, ctrl+v", nil, "cut, paste (host too); ctrl+c copies a selection" },
  { "ctrl+l", "clear", "clear" },
  { "pageup", "page_up", "scroll" },
  { "pagedown", "page_down", "scroll" },
  { "wheel", nil, "scroll" },
  { "drop a file", nil, "types its path" },
}

-- code editor (apps/code.lua) -----------------------------------------------------------------
KEYS.code = { title = "Code editor keys",
  { "ctrl+s", "save", "save" },
  { "ctrl+r", "run", "save and run" },
  { "ctrl+z", "undo", "undo" },
  { "ctrl+y, ctrl+shift+z", "redo", "redo" },
  { "ctrl+c", "copy", "copy, cut, paste (the host's clipboard too)" },
  { "ctrl+x", "cut", "copy, cut, paste (the host's clipboard too)" },
  { "ctrl+v", "paste", "copy, cut, paste (the host's clipboard too)" },
  { "ctrl+a", "select_all", "select all" },
  { "ctrl+f", "find", "find (enter: the next, escape: done)" },
  { "f3", "find_next", "find the next" },
  { "ctrl+g", "go_to_line", "go to a line" },
  { "left, right, up, down", "move", "move" },
  { "home, end", "move", "start of the line (its text first), end" },
  { "pageup, pagedown", "move", "a window up, down" },
  { "ctrl+home, ctrl+end", "move", "start, end of the text" },
  { "shift+left, shift+right, shift+up, shift+down", "move", "select as they move" },
  { "shift+home, shift+end", "move", "select to the line's start, end" },
  { "shift+pageup, shift+pagedown", "move", "select a window up, down" },
  { "ctrl+shift+home, ctrl+shift+end", "move", "select to the text's start, end" },
  { "drag, shift+click", nil, "select" },
  { "double click", nil, "select a word" },
  { "enter, kp_enter", "new_line", "new line, indented as this one" },
  { "backspace, shift+backspace", "backspace", "delete before the cursor (the selection)" },
  { "delete", "delete", "delete after the cursor (the selection)" },
  { "tab", "indent", "indent the selected lines (no selection: two spaces)" },
  { "shift+tab", "unindent", "unindent the selected lines (or this one)" },
  { "ctrl+tab, ctrl+pagedown", "next_file", "the cart's next file" },
  { "ctrl+pageup", "previous_file", "the cart's file before" },
  { "wheel", nil, "scroll" },
  { "escape", "escape", "drop the selection and the error shown" },
  { "ctrl+shift+s", "save_cart_as", "save the whole cart as .tvq, .tvq.rom or .tvq.png (only y replaces one)" },
  { "f1", "help", "these keys (pageup, pagedown: more; any other key closes them)" },
}

-- file browser (apps/files.lua) ---------------------------------------------------------------
KEYS.files = { title = "File browser keys",
  { "up, down, pageup, pagedown, home, end", nil, "choose" },
  { "enter, double click", nil, "open (a folder goes in)" },
  { "backspace, alt+up", "folder_above", "the folder above" },
  { "ctrl+r", "run", "run a program or cart" },
  { "f2", "rename", "rename" },
  { "delete", "delete", "delete (asks first; only y deletes)" },
  { "ctrl+c", "copy", "copy" },
  { "ctrl+v", "paste", "paste into the folder shown" },
  { "ctrl+n", "new_file", "new file" },
  { "ctrl+shift+n", "new_folder", "new folder" },
  { "f5", "refresh", "refresh" },
  { "right click", nil, "the menu" },
  { "dropped host files", nil, "land in the folder shown" },
}

-- every media editor (lib/edkit.lua) ----------------------------------------------------------
KEYS.editors = { title = "Keys of every editor",
  { "ctrl+z", "undo", "undo" },
  { "ctrl+y, ctrl+shift+z", "redo", "redo" },
  { "ctrl+s", "save", "save" },
  { "ctrl+shift+s", "save_cart_as", "save the whole cart as .tvq, .tvq.rom or .tvq.png (only y replaces one)" },
  { "ctrl+r", "run", "save every changed part of the cart and run it, in place of its last run" },
  { "ctrl+tab, ctrl+pagedown", "next_tab", "in a cart window: next tab, tab before" },
  { "ctrl+pageup", "previous_tab", "in a cart window: next tab, tab before" },
  { "f1", "help", "these keys (f1 or any key closes them)" },
}

-- graphics editor (apps/gfxed.lua) ------------------------------------------------------------
KEYS.gfxed = { title = "Graphics editor keys",
  { "p", "pencil", "tools: pen, line, rect, circle, fill, select" },
  { "l", "line", "tools: pen, line, rect, circle, fill, select" },
  { "r", "rect", "tools: pen, line, rect, circle, fill, select" },
  { "c", "circle", "tools: pen, line, rect, circle, fill, select" },
  { "f", "fill", "tools: pen, line, rect, circle, fill, select" },
  { "s", "select", "tools: pen, line, rect, circle, fill, select" },
  { "o", "filled", "rect and circle filled (or hold shift)" },
  { "left button", nil, "draws; right button picks up the colour under it" },
  { "middle button", nil, "drags the view" },
  { "[", "colour_before", "colour before, after (or click the palette)" },
  { "]", "colour_after", "colour before, after (or click the palette)" },
  { "left", "sprite_before", "sprite before, after, a row up, down (or click the sheet)" },
  { "right", "sprite_after", "sprite before, after, a row up, down (or click the sheet)" },
  { "up", "row_up", "sprite before, after, a row up, down (or click the sheet)" },
  { "down", "row_down", "sprite before, after, a row up, down (or click the sheet)" },
  { "pageup", "bank_before", "bank before, after: 128 banks of 64 sprites" },
  { "pagedown", "bank_after", "bank before, after: 128 banks of 64 sprites" },
  { "-", "zoom_out", "zoom out, in (or the wheel)" },
  { "=", "zoom_in", "zoom out, in (or the wheel)" },
  { "h", "flip_across", "flip across, flip down, turn a quarter: the selection, or the sprite" },
  { "v", "flip_down", "flip across, flip down, turn a quarter: the selection, or the sprite" },
  { "t", "turn", "flip across, flip down, turn a quarter: the selection, or the sprite" },
  { "ctrl+c", "copy", "copy, cut, paste: drag what was pasted, click outside to drop it" },
  { "ctrl+x", "cut", "copy, cut, paste: drag what was pasted, click outside to drop it" },
  { "ctrl+v", "paste", "copy, cut, paste: drag what was pasted, click outside to drop it" },
  { "ctrl+a", "select_all", "select all" },
  { "delete, backspace", "clear", "clear the selection" },
  { "escape", "drop", "drop the selection" },
  { "w, h buttons", nil, "the sprite's size (up to 64x64); flags 0-7 are what fget(n) reads" },
}

-- map editor (apps/maped.lua) -----------------------------------------------------------------
KEYS.maped = { title = "Map editor keys",
  { "p", "pen", "tools: pen, erase, fill, select" },
  { "e", "erase", "tools: pen, erase, fill, select" },
  { "f", "fill", "tools: pen, erase, fill, select" },
  { "s", "select", "tools: pen, erase, fill, select" },
  { "left button", nil, "paints the brush; right button picks up the cell's sprite as the brush" },
  { "[", "brush_before", "brush before, after (or click a sprite); sprite 0 is an empty cell" },
  { "]", "brush_after", "brush before, after (or click a sprite); sprite 0 is an empty cell" },
  { "left", "scroll_left", "scroll" },
  { "right", "scroll_right", "scroll" },
  { "up", "scroll_up", "scroll" },
  { "down", "scroll_down", "scroll" },
  { "shift+left", "scroll_left", "scroll 8 cells" },
  { "shift+right", "scroll_right", "scroll 8 cells" },
  { "shift+up", "scroll_up", "scroll 8 cells" },
  { "shift+down", "scroll_down", "scroll 8 cells" },
  { "middle button", nil, "drags the view (or hold space and drag)" },
  { "-", "zoom_out", "zoom out, in (or the wheel; shift and wheel scrolls across)" },
  { "=", "zoom_in", "zoom out, in (or the wheel; shift and wheel scrolls across)" },
  { "tab", "camera", "camera: the 256x160 screen of a cart, camera() at the first cell shown" },
  { "ctrl+c", "copy", "copy, cut, paste cells: drag them into place, click outside to drop them" },
  { "ctrl+x", "cut", "copy, cut, paste cells: drag them into place, click outside to drop them" },
  { "ctrl+v", "paste", "copy, cut, paste cells: drag them into place, click outside to drop them" },
  { "delete, backspace", "clear", "clear the selection" },
  { "escape", "drop", "drop the selection" },
  { "layer, +lay buttons", nil, "the next layer, a new one: every layer drawn, the chosen on top" },
}

-- sound editor (apps/sfxed.lua) ---------------------------------------------------------------
KEYS.sfxed = { title = "Sound editor keys",
  { "tab", "view", "instrument, tracks, music" },
  { "z, s, x, d, c, v, g, b, h, n, j, m, comma", "piano", "piano: play a note (in tracks enter it)" },
  { "q, 2, w, 3, e, r, 5, t, 6, y, 7, u, i", "piano", "piano, an octave up" },
  { "[", "octave_down", "octave down, up" },
  { "]", "octave_up", "octave down, up" },
  { "space", "play", "play the track, or the music from the pattern; again to stop" },
  { "escape", "stop", "stop" },
  { "up", "up", "tracks and music: move" },
  { "down", "down", "tracks and music: move" },
  { "left", "left", "tracks and music: move" },
  { "right", "right", "tracks and music: move" },
  { "pageup", "page_up", "tracks: 8 rows up, down" },
  { "pagedown", "page_down", "tracks: 8 rows up, down" },
  { "enter, kp_enter", "enter", "tracks: next row; music: the next, or toggle loop start, loop back, stop" },
  { "delete, backspace", "clear", "clear the cell" },
  { "digits", nil, "an instrument, volume or parameter; in music a channel's track" },
  { "letters", nil, "tracks: an effect (s slide, v vibrato, a arpeggio ...)" },
  { "numbers", nil, "a press on the left half lowers, on the right raises (shift: by 16); wheel" },
}

-- The order `help keys` lists them in.
KEYS_ORDER = { "desktop", "terminal", "code", "files", "editors", "gfxed", "maped", "sfxed" }

-- A combination ("ctrl+shift+z") as { sc, ctrl, shift, alt }, or nil when it names no key (the
-- pointer's "drag", "wheel", ...).
function key_combo(text)
  local combo = { ctrl = false, shift = false, alt = false }
  for part in (text .. "+"):gmatch("([^+]+)%+") do
    if part == "ctrl" or part == "shift" or part == "alt" then combo[part] = true
    elseif combo.sc or not SC[part] then return nil
    else combo.sc = SC[part] end
  end
  return combo.sc and combo
end

-- The lines of help of apps (a list of KEYS names): each app's title, then its rows, rows with
-- the same description on one line, the descriptions in a column.
function key_help(names)
  local lines = {}
  for _, name in ipairs(names) do
    local keys = KEYS[name]
    lines[#lines + 1] = keys.title .. ":"
    local i = 1
    while keys[i] do
      local k, what = keys[i][1], keys[i][3]
      while keys[i + 1] and keys[i + 1][3] == what do
        i += 1
        k = k .. ", " .. keys[i][1]
      end
      -- keys too long for their column get a line of their own
      if #k > 20 then
        lines[#lines + 1] = "  " .. k
        k = ""
      end
      lines[#lines + 1] = "  " .. k .. string.rep(" ", 22 - #k) .. what
      i += 1
    end
  end
  return lines
end
