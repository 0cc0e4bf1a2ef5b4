-- The window manager's top bar: the buttons that start a terminal and a file browser, a button
-- for each window (and the list of those that do not fit), and the names windows go by there
-- and on their title bars. Loaded by wm.lua with the table the window manager's parts share
-- (desk); adds its functions to it.

local desk = ...
local wins, BAR_H, K, notify = desk.wins, desk.BAR_H, desk.colours, desk.notify
local C = ui.C

local TERMINAL_BUTTON = { x = 40, w = 40 }
local FILES_BUTTON = { x = 82, w = 28 }
local LIST_X, LIST_END = 116, 450

local function new_terminal()
  local id, err = launch(SYSPATH.terminal, "terminal", 400, 203)
  if not id then notify(err) else desk.hint(id, true) end
end

local function new_files()
  local id, err = launch("/system/apps/files.lua", "files", 300, 200, nil, { "/" })
  if not id then notify(err) else desk.hint(id, true) end
end

-- Where a window's program works: the file or cart its editor was opened on, or the program or
-- cart it runs; nil for the system's own programs (terminals, file browsers).
local function place_of(win)
  local target = desk.target_of(win.id)
  if target then return target end
  local p = win.prog
  if type(p) ~= "string" or p:sub(1, 8) == "/system/" then return nil end
  return (p:gsub("/main%.lua$", ""))
end

-- The name of place's k-th folder up and the folders between, down to its own name as the
-- title shows it (bare: without .lua or the cart file's extension): "proj/game" for k = 1.
local function place_tail(place, k, bare)
  local parts = {}
  for part in place:gmatch("[^/]+") do parts[#parts + 1] = part end
  if #parts == 0 then return "/" end
  if bare then parts[#parts] = parts[#parts]:gsub("%.lua$", ""):gsub("%.tvq.*$", "") end
  if k >= #parts then return "/" .. join_steps(parts) end
  return join_steps(parts, #parts - k)

end

-- The names windows go by on the top bar and their title bars: their titles, except where two
-- or more read the same (runs of two carts called game, one in /proj, one in /other): there the
-- name in the title becomes the shortest tail of its path that tells it from the others,
-- "proj/game" and "other/game". Windows whose titles differ keep them as they are. With ids
-- (the bar's buttons and list), windows that still read the same are told apart by their
-- process ids.
local function window_names(ids)
  local out, same = {}, {}
  for _, w in ipairs(wins) do
    out[w] = w.title
    -- a sandbox's windows keep their titles: a name told apart by its program's path would
    -- start with a path the sandbox chose, not with its mark
    if not w.sandboxed then
      same[w.title] = same[w.title] or {}
      local list = same[w.title]
      list[#list + 1] = w
    end
  end
  for title, list in pairs(same) do
    if #list > 1 then
      for _, w in ipairs(list) do
        local place = place_of(w)
        local name = place and place:match("([^/]+)$")
        -- the name as the title shows it: whole ("edit game.tvq"), or bare (the run "game")
        local bare = name and not title:find(name, 1, true)
        local shown = name and (bare and name:gsub("%.lua$", ""):gsub("%.tvq.*$", "") or name)
        -- a cart window's title is "edit " and its name, a code window's its name and " code"
        local at
        if shown and title:sub(1, 5) == "edit " and title:sub(6, 5 + #shown) == shown then at = 6
        elseif shown and title:sub(1, #shown) == shown then at = 1
        elseif shown then at = title:find(shown, 1, true) end
        -- folders first; where they are the same, the name whole tells (game and game.tvq)
        for _, form in ipairs(at and (bare and { true, false } or { false }) or {}) do
          for k = 1, 64 do
            local tail, apart = place_tail(place, k, form), true
            for _, v in ipairs(list) do
              local other = v ~= w and place_of(v)
              if other and place_tail(other, k, form) == tail then apart = false end
            end
            if apart then
              out[w] = title:sub(1, at - 1) .. tail .. title:sub(at + #shown)
              break
            end
            if tail:sub(1, 1) == "/" then break end
          end
          if out[w] ~= title then break end
        end
      end
    end
  end
  -- windows that still read the same (terminals, two runs of one program) are told apart by
  -- their process ids, which ps lists and kill takes: "terminal 12", "terminal 15"
  if not ids then return out end
  local times = {}
  for _, w in ipairs(wins) do times[out[w]] = (times[out[w]] or 0) + 1 end
  for _, w in ipairs(wins) do
    if times[out[w]] > 1 then out[w] = out[w] .. " " .. w.id end
  end
  return out
end

-- s in at most n characters: a name made longer to tell it apart keeps its start, where the
-- folder that tells it apart stands (the name after it is the one the others share), and a
-- "~" says it goes on
local function fit_told_apart(s, n)
  if #s <= n then return s end
  if n < 2 then return s:sub(1, math.max(0, n)) end
  return s:sub(1, n - 1) .. "~"
end

-- A cart editor's title too long for its button ("edit game2.tvq" in nine characters): the
-- cart's name alone, without "edit " (and, when still too long, without the cart file's
-- extension), so the button keeps what tells the carts apart; nil for any other window, or
-- where another window goes by that name (the cart's run).
local function cart_label(win, n, named)
  local cart = #win.title > n and not win.sandboxed and place_of(win) and win.title:match("^edit (.+)$")
  if not cart then return nil end
  if #cart > n then cart = (cart:gsub("%.tvq[%.%a]*$", "")) end
  for _, o in ipairs(wins) do
    if o ~= win and (named[o] or o.title) == cart then return nil end
  end
  return cart
end

-- The text of a window's button in at most n characters (named: window_names()). A name told
-- apart keeps its start (fit_told_apart), and the process id that tells it apart; a sandbox's keeps its mark, which starts it, and is
-- cut from its end; a cart editor's keeps the cart's name (cart_label); another is cut from its
-- end too, unless that leaves it reading as another button does (runs of "spaceship_01" and
-- "spaceship_02" on buttons of nine characters): then it keeps its start and its end, with a
-- "~" between ("spac~p_01").
local function button_text(win, n, named, clash)
  local name = named[win] or win.title
  -- a name told apart by its process id keeps the id whole ("termi~ 12")
  local id = " " .. win.id
  if #name > n and name ~= win.title and not win.sandboxed and name:sub(-#id) == id and n > #id + 1 then
    return fit_told_apart(name:sub(1, -#id - 1), n - #id) .. id
  end
  if name ~= win.title then return fit_told_apart(name, n) end
  name = cart_label(win, n, named) or name
  if #name <= n or win.sandboxed or not clash or n < 5 then return name:sub(1, math.max(0, n)) end
  local tail = (n - 1) // 2
  return name:sub(1, n - 1 - tail) .. "~" .. name:sub(-tail)
end

-- The texts of the buttons (or list rows) of list, each in (its width - 4) // 4 characters.
local function button_texts(list, named)
  local plain, times = {}, {}
  for i, b in ipairs(list) do
    plain[i] = button_text(b.win, (b.w - 4) // 4, named)
    times[plain[i]] = (times[plain[i]] or 0) + 1
  end
  local out = {}
  for i, b in ipairs(list) do out[i] = button_text(b.win, (b.w - 4) // 4, named, times[plain[i]] > 1) end
  return out
end

-- The top bar has a button for every window, in the order the windows opened, each wide enough
-- to tell its window by (BUTTON_MIN: nine characters; a sandbox's wide enough for its mark
-- whole). When they do not all fit, the bar shows as many as fit, the focused window's always
-- among them (so the bar says where the keys go), and a last button, "N more", opens a list of
-- the others below it, each named at length; a click on one brings its window to the front
-- with the keys, and a click anywhere else closes the list.
local BUTTON_MIN, BUTTON_MOST, ROW = 40, 64, 9
local more_open = false  -- whether that list is shown

-- the buttons of the windows of order laid from LIST_X within room: { win, x, w } each, or nil
-- when one would be too narrow to tell its window by
local function lay_buttons(order, room)
  local list = {}
  if #order == 0 then return list end
  local each = math.min(BUTTON_MOST, room // #order - 2)
  -- a sandbox's button is wide enough for its mark whole (up to half the bar); the others
  -- share what is left
  local wide, taken, rest = {}, 0, 0
  for _, w in ipairs(order) do
    local want = w.mark and math.min(4 * #w.mark + 12, room // 2) or 0
    if want > each then wide[w], taken = want, taken + want + 2 else rest += 1 end
  end
  if rest > 0 then each = math.min(each, (room - taken) // rest - 2) end
  if taken > room or (rest > 0 and each < BUTTON_MIN) then return nil end
  local x = LIST_X
  for _, w in ipairs(order) do
    local bw = wide[w] or each
    list[#list + 1] = { win = w, x = x, w = bw }
    x += bw + 2
  end
  return list
end

-- The bar as it is drawn: { buttons = { win, x, w }, more = { x, w, label, wins } or nil, and
-- while the list of more is open, items = { win, x, y, w } and panel = { x, y, w, h } }.
local function bar_layout()
  local bar = { items = {} }
  local order = {}
  for i, w in ipairs(wins) do order[i] = w end
  ui.sort(order, function(a, b) return a.id < b.id end)
  local room = LIST_END - LIST_X
  bar.buttons = lay_buttons(order, room)
  if bar.buttons then return bar end
  local focused = desk.focused()
  for k = #order - 1, 0, -1 do
    -- the first k windows, the focused one in place of the k-th when it comes later
    local keep, shown, rest = {}, {}, {}
    for i = 1, k do keep[order[i]] = true end
    if k > 0 and focused and not keep[focused] and desk.find(focused.id) then
      keep[order[k]], keep[focused] = nil, true
    end
    for _, w in ipairs(order) do
      if keep[w] then shown[#shown + 1] = w else rest[#rest + 1] = w end
    end
    local label = #rest .. " more"
    local more_w = 4 * #label + 4
    bar.buttons = lay_buttons(shown, room - more_w - 2)
    if bar.buttons then
      local last = bar.buttons[#bar.buttons]
      bar.more = { x = last and last.x + last.w + 2 or LIST_X, w = more_w, label = label, wins = rest }
      break
    end
  end
  if not (bar.more and more_open) then return bar end
  -- the list: below the bar, its right edge under the button's, in columns of up to 28 rows
  local n, named = #bar.more.wins, window_names(true)
  local most_rows = (270 - BAR_H - 4) // ROW
  local cols = (n + most_rows - 1) // most_rows
  local rows = (n + cols - 1) // cols
  local col_w = 64
  for _, w in ipairs(bar.more.wins) do col_w = math.max(col_w, 4 * #named[w] + 6) end
  col_w = math.min(col_w, 476 // cols)
  local x0 = math.max(2, math.min(bar.more.x + bar.more.w, 478) - cols * col_w)
  for i, w in ipairs(bar.more.wins) do
    local c, r = (i - 1) // rows, (i - 1) % rows
    bar.items[i] = { win = w, x = x0 + c * col_w, y = BAR_H + 1 + r * ROW, w = col_w - 2 }
  end
  bar.panel = { x = x0 - 2, y = BAR_H - 1, w = cols * col_w + 2, h = rows * ROW + 3 }
  return bar
end

local function on_box(x, y, b, h) return x >= b.x and x < b.x + b.w and y >= b.y and y < b.y + h end

-- What the person sees at (x, y): a window's row in the list of more, its button on the bar or
-- the top window shown there (of `bar`, bar_layout() as drawn, when given), and a key that
-- changes whenever what is there moves or changes its size.
local function shown_at(x, y, bar)
  bar = bar or bar_layout()
  for _, it in ipairs(bar.items) do
    if on_box(x, y, it, ROW - 1) then return it.win, "l" .. it.win.id .. " " .. it.x .. " " .. it.y .. " " .. it.w end
  end
  if bar.panel and on_box(x, y, bar.panel, bar.panel.h) then return nil, nil end
  if y < BAR_H then
    for _, b in ipairs(bar.buttons) do
      if x >= b.x and x < b.x + b.w then return b.win, "b" .. b.win.id .. " " .. b.x .. " " .. b.w end
    end
    return nil, nil
  end
  local w = desk.hit(x, y)
  if w then return w, desk.win_key(w) end
  return nil, nil
end

-- a window's button on the bar, or its row in the list of more, clicked: its window comes to
-- the front with the keys (a hidden one comes back; the focused one stays, so what is typed
-- next goes where the person looks); a sandbox's that just came under the pointer (the buttons
-- moved as a window opened or closed) does nothing
local function window_button_click(win, x, y)
  if not desk.seen_there(win, x, y) then return false end
  desk.give_focus(win)
  return true
end

local function bar_click(x, y)
  if x >= TERMINAL_BUTTON.x and x < TERMINAL_BUTTON.x + TERMINAL_BUTTON.w then return new_terminal() end
  if x >= FILES_BUTTON.x and x < FILES_BUTTON.x + FILES_BUTTON.w then return new_files() end
  local bar = bar_layout()
  if bar.more and x >= bar.more.x and x < bar.more.x + bar.more.w then
    more_open = true
    return
  end
  for _, b in ipairs(bar.buttons) do
    if x >= b.x and x < b.x + b.w then return window_button_click(b.win, x, y) end
  end
end

-- a press while the list of more is open: on a window's row it brings that window; anywhere
-- else (its button too) it only closes the list
local function list_click(x, y)
  for _, it in ipairs(bar_layout().items) do
    if on_box(x, y, it, ROW - 1) then
      if window_button_click(it.win, x, y) then more_open = false end
      return
    end
  end
  more_open = false
end

-- a window's button (and row in the list): the focused one's lit, a hidden one's dark
local function window_button(b, x, y, w, t)
  local on = b.win == desk.focused()
  fb_rect(x, y, w, BAR_H - 2, on and K.TITLE_FOCUS or b.win.min and K.HIDDEN or C.bar)
  fb_text(x + 2, y + 1, t, on and K.WHITE or b.win.min and K.BAR_TEXT or K.PALE)
end

-- The top bar: new terminal and file browser, then a button for each window, and the clock.
-- Returns the bar as drawn (bar_layout()) and the names of its windows.
function desk.draw_bar()
  fb_rect(0, 0, 480, BAR_H, K.BAR)
  fb_text(4, 2, "Tarvolin", K.BAR_TEXT)
  fb_rect(TERMINAL_BUTTON.x, 1, TERMINAL_BUTTON.w, BAR_H - 2, K.PALE)
  fb_text(TERMINAL_BUTTON.x + 2, 2, "+terminal", K.BAR_TEXT)
  fb_rect(FILES_BUTTON.x, 1, FILES_BUTTON.w, BAR_H - 2, K.PALE)
  fb_text(FILES_BUTTON.x + 2, 2, "+files", K.BAR_TEXT)
  local bar = bar_layout()
  if not bar.more then more_open = false end
  local named = window_names(true)
  for i, t in ipairs(button_texts(bar.buttons, named)) do
    local b = bar.buttons[i]
    window_button(b, b.x, 1, b.w, t)
  end
  if bar.more then
    fb_rect(bar.more.x, 1, bar.more.w, BAR_H - 2, more_open and K.TITLE_FOCUS or K.PALE)
    fb_text(bar.more.x + 2, 2, bar.more.label, more_open and K.WHITE or K.BAR_TEXT)
  end
  fb_text(458, 2, date("%H:%M"), K.BAR_TEXT)
  return bar, named
end

-- the list of more, when it is open (bar and named: draw_bar()'s), over the windows and notices
function desk.draw_list(bar, named)
  if bar.panel then
    local p = bar.panel
    fb_rect(p.x, p.y, p.w, p.h, K.BAR)
    for i, t in ipairs(button_texts(bar.items, named)) do
      local it = bar.items[i]
      window_button(it, it.x, it.y, it.w, t)
    end
  end
end

-- whether the list of more is open; close_list closes it
function desk.list_open() return more_open end
function desk.close_list() more_open = false end

desk.new_terminal, desk.window_names, desk.fit_told_apart, desk.shown_at = new_terminal, window_names, fit_told_apart,
  shown_at
desk.bar_click, desk.list_click = bar_click, list_click
