-- graphics editor: the sprites of a cart (gfx/0.gfx), drawn pixel by pixel.
-- The sheet shows one bank of 64 sprites; the canvas the chosen sprite, zoomed; the palette
-- the 64 colours; below it the sprite's size and its eight flags.

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()  -- with ui.lua
local C = ui.C
local ed = ED.new("gfxed")  -- its file, whether it has unsaved changes, whether to draw again
local W, H = ED.size()

local sprites = {}           -- index -> { bmp = u8 userdata, flags = byte }
-- the chosen sprite, and the bank of 64 the sheet shows: sprite 1 first, since a map cell of 0
-- is an empty cell, so the first sprite drawn is one the map can paint
local FIRST = 1
local cur, bank = FIRST, 0
local colour = 7
local tool, filled = "pencil", false
local zoom, pan_x, pan_y = 0, 0, 0   -- zoom 0: fit the canvas
local selection              -- the rectangle of the sprite selected, and the pixels lifted
local new_w, new_h = 16, 16  -- the size a new sprite gets
local hist = ED.history(100, ed)
local BANKS = 128  -- 8192 sprites, all a map cell can name

local CANVAS = { x = 4, y = 14, w = 192, h = 192 }
local SHEET = { x = 202, y = 24, w = 128, h = 128 }
local PALETTE = { x = 336, y = 14, w = 108, h = 108 }
local FLAGS = { x = 336, y = 150, w = 108, h = 12 }

local HINT = "f1 keys  ctrl+s save  ctrl+r run  ctrl+z undo  p l r c f s tools  h v flip  t turn  wheel zoom"

-- sprites -----------------------------------------------------------------------------------

local function blank(w, h) return userdata("u8", w, h) end

local function sprite() return sprites[cur] end

local function size_of(s)
  if not s then return new_w, new_h end
  local w, h = s.bmp:attribs()
  return w, h
end

-- the chosen sprite, made when it is drawn on for the first time
local function own()
  if not sprites[cur] then sprites[cur] = { bmp = blank(new_w, new_h), flags = 0 } end
  return sprites[cur]
end

local function snapshot()
  local s = sprites[cur]
  return { i = cur, bmp = s and ED.clone(s.bmp), flags = s and s.flags }
end

-- before every change of the chosen sprite
local function remember() hist.push(snapshot()) end

local function restore(state)
  if not state then return end
  local now = state.i
  cur, bank = now, now // 64
  sprites[now] = state.bmp and { bmp = state.bmp, flags = state.flags or 0 } or nil
  selection.sel, selection.float = nil, nil
  ed.touch()
end

-- the sprite a step changed is the one shown when it is undone or redone
local function at_step(s)
  cur = s.i
  return snapshot()
end

function ed.undo()
  local i = cur
  restore(hist.step("back", at_step))
  if cur ~= i then ui.say("undid a change of sprite " .. cur) end
end

function ed.redo() restore(hist.step("forward", at_step)) end

selection = ED.selection({
  grid = function(make)
    if make then return own().bmp end
    return sprite() and sprite().bmp
  end,
  size = function() return size_of(sprite()) end,
  remember = remember,
  whole = true,
})

local function draw_line(b, x0, y0, x1, y1, c)
  local dx, dy = abs(x1 - x0), -abs(y1 - y0)
  local sx, sy = x0 < x1 and 1 or -1, y0 < y1 and 1 or -1
  local err = dx + dy
  while true do
    ED.put(b, x0, y0, c)
    if x0 == x1 and y0 == y1 then return end
    local e2 = 2 * err
    if e2 >= dy then err += dy x0 += sx end
    if e2 <= dx then err += dx y0 += sy end
  end
end

local function draw_rect(b, x0, y0, x1, y1, c, fill)
  if x0 > x1 then x0, x1 = x1, x0 end
  if y0 > y1 then y0, y1 = y1, y0 end
  for y = y0, y1 do
    for x = x0, x1 do
      if fill or x == x0 or x == x1 or y == y0 or y == y1 then ED.put(b, x, y, c) end
    end
  end
end

-- the ellipse inside the box, by the distance of each pixel centre from the box's centre
local function draw_oval(b, x0, y0, x1, y1, c, fill)
  if x0 > x1 then x0, x1 = x1, x0 end
  if y0 > y1 then y0, y1 = y1, y0 end
  local cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
  local rx, ry = (x1 - x0) / 2 + 0.5, (y1 - y0) / 2 + 0.5
  local function inside(x, y)
    local u, v = (x - cx) / rx, (y - cy) / ry
    return u * u + v * v <= 1
  end
  for y = y0, y1 do
    for x = x0, x1 do
      if inside(x, y) and (fill or not (inside(x - 1, y) and inside(x + 1, y) and inside(x, y - 1) and inside(x, y + 1))) then
        ED.put(b, x, y, c)
      end
    end
  end
end

local function mirror(b, across)
  local w, h = b:attribs()
  local c = ED.clone(b)
  for y = 0, h - 1 do
    for x = 0, w - 1 do
      if across then b:set(x, y, c:get(w - 1 - x, y)) else b:set(x, y, c:get(x, h - 1 - y)) end
    end
  end
end

-- a quarter turn clockwise, as a new array (width and height swap)
local function turned(b)
  local w, h = b:attribs()
  local c = blank(h, w)
  for y = 0, h - 1 do
    for x = 0, w - 1 do c:set(h - 1 - y, x, b:get(x, y)) end
  end
  return c
end

-- what flips and turns act on: the floating pixels, the selection (lifted first) or the sprite
local function transform(kind)
  remember()
  if selection.sel or selection.float then
    selection.lift()
    local f = selection.float
    if kind == "turn" then f.bmp = turned(f.bmp) else mirror(f.bmp, kind == "across") end
    selection.drop()
    return
  end
  local s = own()
  if kind == "turn" then s.bmp = turned(s.bmp) else mirror(s.bmp, kind == "across") end
end

local function resize(w, h)
  local s = sprite()
  new_w, new_h = w, h
  if not s then
    ed.redraw = true
    return
  end
  remember()
  local b = blank(w, h)
  blit(s.bmp, b)
  s.bmp, selection.sel, selection.float = b, nil, nil
end

-- files -------------------------------------------------------------------------------------

function ed.on_open(p)
  ed.file = fullpath(p) or p
  sprites, cur, bank, selection.sel, selection.float = {}, FIRST, 0, nil, nil
  hist = ED.history(100, ed)
  local data, why = ED.fetch_table(ed.file, "sprites")
  if type(data) == "table" then
    for i, s in pairs(data) do
      local kind, dims
      if type(s) == "table" and type(s.bmp) == "userdata" then kind, dims = select(3, s.bmp:attribs()) end
      if math.type(i) == "integer" and i >= 0 and i < 64 * BANKS and kind == "u8" and dims == 2 then
        sprites[i] = { bmp = s.bmp, flags = math.tointeger(s.flags) or 0 }
      end
    end
  end
  local w, h = size_of(sprites[FIRST] or sprites[0])
  new_w, new_h = w, h
  ed.opened(why)
end

function ed.value()
  selection.drop()
  local out = {}
  for i, s in pairs(sprites) do out[i] = { bmp = s.bmp, flags = s.flags } end
  return out
end

-- the canvas --------------------------------------------------------------------------------

local function scale()
  local w, h = size_of(sprite())
  local fit = math.max(1, math.min(CANVAS.w // w, CANVAS.h // h))
  return zoom > 0 and zoom or fit
end

-- the sprite pixel under the window point (x, y), and the canvas origin
local function origin()
  local w, h = size_of(sprite())
  local z = scale()
  local ox = CANVAS.x + math.max(0, (CANVAS.w - w * z) // 2) - pan_x * z
  local oy = CANVAS.y + math.max(0, (CANVAS.h - h * z) // 2) - pan_y * z
  return ox, oy, z
end

local function pixel_at(x, y)
  local ox, oy, z = origin()
  return (x - ox) // z, (y - oy) // z
end

local function canvas_press(ev)
  local px, py = pixel_at(ev.x, ev.y)
  if ev.b == 2 then  -- the right button picks up the colour under it
    local s = sprite()
    local c = s and ED.get(s.bmp, px, py)
    if c then colour = c end
    ed.redraw = true
    return
  end
  local drag = selection.press(tool == "select", px, py)
  if drag then return drag end
  local s = own()
  if tool == "pencil" then
    ED.put(s.bmp, px, py, colour)
    return { kind = "pencil", x = px, y = py }
  elseif tool == "fill" then
    ED.flood(s.bmp, px, py, colour)
  else
    return { kind = tool, x0 = px, y0 = py, base = ED.clone(s.bmp) }
  end
end

local function canvas_drag(drag, ev)
  local px, py = pixel_at(ev.x, ev.y)
  local s = sprite()
  if drag.kind == "pencil" then
    draw_line(s.bmp, drag.x, drag.y, px, py, colour)
    drag.x, drag.y = px, py
  elseif selection.drag(drag, px, py) then
    -- the selection follows the pointer
  elseif drag.base then
    blit(drag.base, s.bmp)
    local fill = filled or ui.held("shift")
    if drag.kind == "line" then draw_line(s.bmp, drag.x0, drag.y0, px, py, colour)
    elseif drag.kind == "rect" then draw_rect(s.bmp, drag.x0, drag.y0, px, py, colour, fill)
    elseif drag.kind == "circle" then draw_oval(s.bmp, drag.x0, drag.y0, px, py, colour, fill) end
  end
  ed.redraw = true
end

-- controls ----------------------------------------------------------------------------------

local function choose(i)
  selection.drop()
  cur, selection.sel = mid(0, i, 64 * BANKS - 1), nil
  bank = cur // 64
  pan_x, pan_y = 0, 0
  ed.redraw = true
end

local function turn_bank(d) bank = (bank + d) % BANKS end

-- what the keys do (their rows are KEYS.gfxed in /system/lib/keys.lua); the tools' own are
-- added with their buttons
local actions = {
  filled = function() filled = not filled end,
  colour_before = function() colour = (colour - 1) % 64 end,
  colour_after = function() colour = (colour + 1) % 64 end,
  sprite_before = function() choose(cur - 1) end,
  sprite_after = function() choose(cur + 1) end,
  row_up = function() choose(cur - 8) end,
  row_down = function() choose(cur + 8) end,
  bank_before = function() turn_bank(-1) end,
  bank_after = function() turn_bank(1) end,
  zoom_out = function() zoom = math.max(1, scale() - 1) end,
  zoom_in = function() zoom = math.min(32, scale() + 1) end,
  flip_across = function() transform("across") end,
  flip_down = function() transform("down") end,
  turn = function() transform("turn") end,
  paste = function()
    if not selection.paste(0, 0) then return end
    tool = "select"
    ui.say("pasted: drag it into place, click outside to drop it")
  end,
  select_all = function()
    selection.drop()
    tool = "select"
    local w, h = size_of(sprite())
    selection.sel = { x = 0, y = 0, w = w, h = h }
  end,
}
selection.keys(actions)

local buttons = {}
local TOOLS = {
  { "pencil", "pen" }, { "line", "line" }, { "rect", "rect" }, { "circle", "circ" }, { "fill", "fill" }, { "select", "sel" },
}
do
  local x = ED.tools(buttons, actions, TOOLS, 4, 24, function(t)
    selection.drop()
    tool = t
  end, function() return tool end)
  ui.control(buttons, x, 2, 24, "full", actions.filled, function() return filled end)
  x += 32
  ui.control(buttons, x, 2, 20, "|h|", actions.flip_across)
  ui.control(buttons, x + 22, 2, 20, "|v|", actions.flip_down)
  ui.control(buttons, x + 44, 2, 20, "rot", actions.turn)
  x += 72
  ui.control(buttons, x, 2, 12, "-", actions.zoom_out)
  ui.control(buttons, x + 14, 2, 12, "+", actions.zoom_in)
  ui.control(buttons, x + 28, 2, 20, "fit", function() zoom, pan_x, pan_y = 0, 0, 0 end, function() return zoom == 0 end)
  ED.bank_buttons(buttons, SHEET, turn_bank)
  -- sizes: width on one row, height on the next
  local sizes = { 8, 16, 32, 64 }
  for i, v in ipairs(sizes) do
    ui.control(buttons, PALETTE.x + 18 + 22 * (i - 1), 126, 20, tostring(v), function()
      local _, h = size_of(sprite())
      resize(v, h)
    end, function() return (size_of(sprite())) == v end)
    ui.control(buttons, PALETTE.x + 18 + 22 * (i - 1), 137, 20, tostring(v), function()
      local w = size_of(sprite())
      resize(w, v)
    end, function() return select(2, size_of(sprite())) == v end)
  end
end

-- a left press off the canvas and its buttons: a sprite of the sheet, a colour, a flag
local function click(ev)
  ed.redraw = true
  if ui.over(ev, SHEET) then return choose(ED.bank_at(SHEET, 16, bank, ev)) end
  if ui.over(ev, PALETTE) then
    colour = (ev.y - PALETTE.y) // 13 * 8 + (ev.x - PALETTE.x) // 13
    colour = mid(0, colour, 63)
    return
  end
  if ui.over(ev, FLAGS) then
    local bit = (ev.x - FLAGS.x) // 13
    if bit <= 7 then
      remember()
      local s = own()
      s.flags = s.flags ~ (1 << bit)
    end
  end
end

ED.pointer(ed, {
  area = CANVAS, buttons = buttons, press = canvas_press, drag = canvas_drag, click = click,
  view = function() return { pan_x, pan_y } end,
  pan = function(at, dx, dy)
    local z = scale()
    pan_x, pan_y = at[1] - dx // z, at[2] - dy // z
  end,
})

function ed.on_wheel(dy)
  if ui.over(ui.mouse, SHEET) then
    turn_bank(-dy)
  else
    zoom = mid(1, scale() + dy, 32)
  end
end

-- drawing -----------------------------------------------------------------------------------

local function draw_canvas()
  rect(CANVAS.x - 1, CANVAS.y - 1, CANVAS.x + CANVAS.w, CANVAS.y + CANVAS.h, C.edge)
  local s = sprite()
  local w, h = size_of(s)
  local ox, oy, z = origin()
  clip(CANVAS.x, CANVAS.y, CANVAS.w, CANVAS.h)
  -- only what the sprite leaves of the canvas is filled
  if w * z < CANVAS.w or h * z < CANVAS.h then fb_rect(CANVAS.x, CANVAS.y, CANVAS.w, CANVAS.h, C.bar) end
  if s then sspr(s.bmp, 0, 0, w, h, ox, oy, w * z, h * z) else fb_rect(ox, oy, w * z, h * z, 0) end
  local float = selection.float
  if float then
    local fw, fh = float.bmp:attribs()
    sspr(float.bmp, 0, 0, fw, fh, ox + float.x * z, oy + float.y * z, fw * z, fh * z)
  end
  if z >= 6 then  -- the pixel grid
    for x = 1, w - 1 do line(ox + x * z, oy, ox + x * z, oy + h * z - 1, C.bar) end
    for y = 1, h - 1 do line(ox, oy + y * z, ox + w * z - 1, oy + y * z, C.bar) end
  end
  local r = selection.rect()
  if r then
    rect(ox + r.x * z - 1, oy + r.y * z - 1, ox + (r.x + r.w) * z, oy + (r.y + r.h) * z, C.select)
  end
  clip()
end

local function draw_sheet()
  ED.draw_bank(SHEET, 16, string.format("bank %d/%d", bank, BANKS - 1)
, 30, bank, cur, function(i)
    return sprites[i] and sprites[i].bmp
  end, true)
  local s = sprite()
  local w, h = size_of(s)
  fb_text(SHEET.x, SHEET.y + SHEET.h + 4, "sprite " .. cur .. "  " .. w .. "x" .. h .. (s and "" or "  (empty)"), C.text)
  fb_text(SHEET.x, SHEET.y + SHEET.h + 13, "spr(" .. cur .. ", x, y) draws it", C.dim)
  fb_text(SHEET.x, SHEET.y + SHEET.h + 22, "tool: " .. tool .. (filled and " (filled)" or ""), C.dim)
  local mark = ed.dirty and "* " or ""
  fb_text(SHEET.x, SHEET.y + SHEET.h + 31, mark .. ui.clip_path(ed.file or "", W - SHEET.x - 4 * #mark - 2),
          ed.dirty and C.mark or C.dim)
end

local function draw_palette()
  for c = 0, 63 do
    local x, y = PALETTE.x + c % 8 * 13, PALETTE.y + c // 8 * 13
    fb_rect(x, y, 12, 12, c)
    if c == colour then
      rect(x - 1, y - 1, x + 12, y + 12, 7)
      rect(x, y, x + 11, y + 11, 0)
    end
  end
  fb_text(PALETTE.x, 128, "w", C.dim)
  fb_text(PALETTE.x, 139, "h", C.dim)
  -- flags: eight dots, lit when set
  local s = sprite()
  local f = s and s.flags or 0
  for bit = 0, 7 do
    local x = FLAGS.x + bit * 13
    fb_rect(x, FLAGS.y, 11, 11, (f >> bit) & 1 == 1 and 12 + bit % 2 * 8 or C.bar)
    fb_text(x + 4, FLAGS.y + 3, tostring(bit), (f >> bit) & 1 == 1 and 0 or C.dim)
  end
  fb_text(FLAGS.x, FLAGS.y + 14, "flags (fget)  colour " .. colour, C.dim)
end

function ed.draw()
  cls(C.bg)
  fb_rect(0, 0, W, 12, C.bar)
  ui.draw_controls(buttons)
  draw_canvas()
  draw_sheet()
  draw_palette()
  ui.draw_status(W, H, HINT, ed.dirty)
end

-- The sprites as they are now, saved or not, for the map editor beside this one in a cart's
-- window: each() every sprite's bitmap by its index, chosen() the one drawn on.
ED.sheet = {
  each = function()
    local out = {}
    for i, s in pairs(sprites) do out[i] = s.bmp end
    return out
  end,
  chosen = function() return cur end,
}

-- the loop ----------------------------------------------------------------------------------

ed.actions = actions
ED.editor(ed, "/c/gfx/0.gfx")
