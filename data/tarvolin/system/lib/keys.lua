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
KEYS.desktop = { title = "Desktop keys",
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
  { "ctrl+c", "stop", "stop a running line, or drop the typed one" },
  { "ctrl+x, ctrl+v", nil, "cut, paste (host too); ctrl+c copies a selection" },
  { "ctrl+l", "clear", "clear" },
  { "pageup", "page_up", "scroll" },
  { "pagedown", "page_down", "scroll" },
  { "wheel", nil, "scroll" },
  { "drop a file", nil, "types its path" },
}

-- code editor (apps/code.lua) -----------------------------------------------------------------
KEYS.code = { title = "Code editor keys",
}

-- file browser (apps/files.lua) ---------------------------------------------------------------
KEYS.files = { title = "File browser keys",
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
-- the same description on one line.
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
      lines[#lines + 1] = "  " .. k .. string.rep(" ", math.max(1, 22 - #k)) .. what
      i += 1
    end
  end
  return lines
end
