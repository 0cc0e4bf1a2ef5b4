--[[ /system/lib/keys.lua: the keys of the machine by name, and the keys of every app.

  SC                     scancodes by name: a .. z, "0" .. "9", f1 .. f12, enter, kp_enter, escape,
                         backspace, tab, space, minus, equals, lbracket, rbracket, backslash,
                         semicolon, quote, grave, comma, period, slash, insert, home, pageup,
                         delete, ["end"], pagedown, right, left, down, up, and the modifiers
                         lctrl, lshift, lalt, lgui, rctrl, rshift, ralt, rgui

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
  { "click a bar button", nil,         "its window to the front, or hidden when it has the keys" },
  { "enter, kp_enter",   nil,          "question about unsaved work: the chosen answer" },
  { "tab, right",        nil,          "question about unsaved work: choose an answer" },
  { "left",              nil,          "question about unsaved work: choose an answer" },
  { "s",                 nil,          "question about unsaved work: save all" },
  { "d",                 nil,          "question about unsaved work: discard" },
  { "c, escape",         nil,          "question about unsaved work: cancel" },
}

-- terminal (apps/terminal.lua) ----------------------------------------------------------------
KEYS.terminal = { title = "Terminal keys",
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
}

-- file browser (apps/files.lua) ---------------------------------------------------------------
KEYS.files = { title = "File browser keys",
  { "up, down, pageup, pagedown, home, end", nil, "choose" },
  { "enter, double click", nil, "open (a folder goes in)" },
  { "backspace, alt+up", "folder_above", "the folder above" },
  { "ctrl+r", "run", "run a program or cart" },
  { "f2", "rename", "rename" },
  { "delete", "delete", "delete (asks first)" },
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
}

-- graphics editor (apps/gfxed.lua) ------------------------------------------------------------
KEYS.gfxed = { title = "Graphics editor keys",
}

-- map editor (apps/maped.lua) -----------------------------------------------------------------
KEYS.maped = { title = "Map editor keys",
}

-- sound editor (apps/sfxed.lua) ---------------------------------------------------------------
KEYS.sfxed = { title = "Sound editor keys",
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
