-- map editor: the map of a cart (map/0.map), cells painted with the cart's sprites.
-- A map is a list of layers, each a 2D i16 array of cells; a cell holds a sprite index (0 is
-- empty). The view shows every layer, the chosen one on top; the picker shows the sprites of
-- the cart's gfx/0.gfx.

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()
local C, K = ED.C, ED.K
local HELP = {
  "map editor (f1 or any key closes this)",
  "  p pen  e erase  f fill  s select",
  "  left button paints the brush, right button picks up the cell's sprite as the brush",
  "  click a sprite on the right to paint with it; [ ] brush before, after; sprite 0 is an empty cell",
  "  arrows          scroll (with shift 8 cells); middle button or space and drag: drag the view",
  "  - = or wheel    zoom;  shift and wheel scrolls across",
  "  tab             camera: the 256x160 screen of a cart, with camera() at the first cell shown",
  "  layer  +lay     the next layer, a new layer: every layer is drawn, the chosen one on top",
  "  ctrl+c x v      copy, cut, paste cells: drag them into place, click outside to drop them",
  "  delete          clear the selection",
  "  in a cart: map() draws every layer, mget(x, y) and mset(x, y, n) read and write the first",
}
local W, H = ED.size()

local path, gfx_path
local layers = {}            -- { bmp = i16 userdata, tile_w, tile_h, name }
local layer = 1              -- the layer painted
local sprites = {}           -- index -> the bitmap of each sprite the cart has
local brush, bank = 1, 0     -- the sprite painted, and the bank of 64 the picker shows
local tool = "pen"
local scroll_x, scroll_y = 0, 0   -- the first cell the view shows
local zoom = 16              -- pixels a cell takes on screen
local camera = false         -- show the cart's screen over the view
local sel, float, clipboard
local hist = ED.history(64)
local dirty, changed = false, true
local drag
local MAP_W, MAP_H = 128, 64
local SCREEN_W, SCREEN_H = 256, 160   -- what a cart's window shows

local VIEW = { x = 4, y = 14, w = 320, h = 198 }
local PICK = { x = 330, y = 24, w = 112, h = 112 }
local HINT = "f1 keys  ctrl+s save  ctrl+r run  ctrl+z undo  p e f s tools  arrows scroll  wheel zoom  tab camera"

-- map data ----------------------------------------------------------------------------------

local function cur() return layers[layer] end

local function clone(b)
  local w, h = b:attribs()
  local c = userdata("i16", w, h)
  blit(b, c)
  return c
end

local function new_layer(n)
  return { bmp = userdata("i16", MAP_W, MAP_H), tile_w = 16, tile_h = 16, name = "layer " .. n }
end

local function remember()
  hist.push({ layer = layer, bmp = clone(cur().bmp) })
  dirty, changed = true, true
end

local function swap_with(state)
  if not state then return false end
  layer = state.layer
  cur().bmp = state.bmp
  sel, float, dirty, changed = nil, nil, true, true
  return true
end

local function undo()
  local s = hist.undo[#hist.undo]
  if not s then return ED.say("nothing to undo") end
  swap_with(hist.back({ layer = s.layer, bmp = layers[s.layer].bmp }))
end

local function redo()
  local s = hist.redo[#hist.redo]
  if not s then return ED.say("nothing to redo") end
  swap_with(hist.forward({ layer = s.layer, bmp = layers[s.layer].bmp }))
end

local function cell(x, y)
  local w, h = cur().bmp:attribs()
  if x < 0 or y < 0 or x >= w or y >= h then return nil end
  return cur().bmp:get(x, y)
end

local function put(x, y, v)
  local w, h = cur().bmp:attribs()
  if x >= 0 and y >= 0 and x < w and y < h then cur().bmp:set(x, y, v) end
end

local function flood(x, y, v)
  local from = cell(x, y)
  if from == nil or from == v then return end
  local w = cur().bmp:attribs()
  local todo = { { x, y } }
  while #todo > 0 do
    local p = table.remove(todo)
    if cell(p[1], p[2]) == from then
      put(p[1], p[2], v)
      todo[#todo + 1] = { p[1] - 1, p[2] }
      todo[#todo + 1] = { p[1] + 1, p[2] }
      todo[#todo + 1] = { p[1], p[2] - 1 }
      todo[#todo + 1] = { p[1], p[2] + 1 }
    end
  end
end

local function cut_out(r)
  local c = userdata("i16", r.w, r.h)
  blit(cur().bmp, c, r.x, r.y, 0, 0, r.w, r.h)
  return c
end

local function clear_rect(r)
  for y = r.y, r.y + r.h - 1 do
    for x = r.x, r.x + r.w - 1 do put(x, y, 0) end
  end
end

local function drop()
  if not float then return end
  blit(float.bmp, cur().bmp, 0, 0, float.x, float.y)
  sel = { x = float.x, y = float.y, w = float.bmp:width(), h = float.bmp:height() }
  float, changed = nil, true
end

local function lift()
  if float or not sel then return end
  float = { bmp = cut_out(sel), x = sel.x, y = sel.y }
  clear_rect(sel)
end

-- files -------------------------------------------------------------------------------------

local function load_sprites()
  sprites = {}
  for i = 0, 8191 do _set_spr(i, nil) end
  local data = fstat(gfx_path) == "file" and fetch(gfx_path)
  if type(data) ~= "table" then return end
  for i, s in pairs(data) do
    if math.type(i) == "integer" and i >= 0 and i < 8192 and type(s) == "table" and type(s.bmp) == "userdata" then
      _set_spr(i, s.bmp)
      sprites[i] = s.bmp
    end
  end
end

local function open(p)
  path = fullpath(p) or p
  gfx_path = path:gsub("/map/[^/]*$", "/gfx/0.gfx")
  if gfx_path == path then gfx_path = (path:match("^(.*)/[^/]*$") or "") .. "/gfx/0.gfx" end
  layers, layer, sel, float = {}, 1, nil, nil
  hist = ED.history(64)
  local data = fstat(path) == "file" and fetch(path)
  if type(data) == "table" then
    for _, l in ipairs(data) do
      if type(l) == "table" and type(l.bmp) == "userdata" and select(3, l.bmp:attribs()) == "i16" then
        layers[#layers + 1] = { bmp = l.bmp, tile_w = math.tointeger(l.tile_w) or 16,
                                tile_h = math.tointeger(l.tile_h) or 16, name = tostring(l.name or "layer " .. #layers + 1) }
      end
    end
  end
  if #layers == 0 then layers[1] = new_layer(1) end
  load_sprites()
  dirty, changed = false, true
  ED.say("editing " .. path)
end

local function save()
  drop()
  local out = {}
  for i, l in ipairs(layers) do out[i] = { bmp = l.bmp, tile_w = l.tile_w, tile_h = l.tile_h, name = l.name } end
  local ok, why = ED.save(path, out)
  if ok then dirty = false end
  return ok, why
end

-- the view ----------------------------------------------------------------------------------

local function cell_at(x, y)
  return scroll_x + (x - VIEW.x) // zoom, scroll_y + (y - VIEW.y) // zoom
end

local function in_float(cx, cy)
  local r = float and { x = float.x, y = float.y, w = float.bmp:width(), h = float.bmp:height() } or sel
  return r and cx >= r.x and cy >= r.y and cx < r.x + r.w and cy < r.y + r.h
end

local function view_press(b)
  local cx, cy = cell_at(ED.mouse.x, ED.mouse.y)
  if b == 2 then  -- the right button picks up the cell's sprite
    local v = cell(cx, cy)
    if v and v & 0x1FFF ~= 0 then brush, bank = v & 0x1FFF, (v & 0x1FFF) // 64 end
    return
  end
  if tool == "select" then
    if in_float(cx, cy) then
      if not float then remember() lift() end
      drag = { kind = "move", dx = cx - float.x, dy = cy - float.y }
    else
      drop()
      sel, drag = nil, { kind = "select", x0 = cx, y0 = cy }
    end
    return
  end
  drop()
  sel = nil
  remember()
  if tool == "fill" then flood(cx, cy, brush)
  else
    put(cx, cy, tool == "erase" and 0 or brush)
    drag = { kind = "paint" }
  end
end

local function view_drag()
  local cx, cy = cell_at(ED.mouse.x, ED.mouse.y)
  if drag.kind == "paint" then put(cx, cy, tool == "erase" and 0 or brush)
  elseif drag.kind == "select" then
    local w, h = cur().bmp:attribs()
    local x0, x1 = mid(0, math.min(drag.x0, cx), w - 1), mid(0, math.max(drag.x0, cx), w - 1)
    local y0, y1 = mid(0, math.min(drag.y0, cy), h - 1), mid(0, math.max(drag.y0, cy), h - 1)
    sel = { x = x0, y = y0, w = x1 - x0 + 1, h = y1 - y0 + 1 }
  elseif drag.kind == "move" then
    float.x, float.y = cx - drag.dx, cy - drag.dy
  elseif drag.kind == "pan" then
    scroll_x = math.max(0, drag.sx - (ED.mouse.x - drag.x) // zoom)
    scroll_y = math.max(0, drag.sy - (ED.mouse.y - drag.y) // zoom)
  end
end

-- controls ----------------------------------------------------------------------------------

local buttons = {}
local TOOLS = { { "pen", "pen", K.p }, { "erase", "erase", K.e }, { "fill", "fill", K.f }, { "select", "sel", K.s } }
local function set_zoom(z)
  zoom = mid(4, z, 32)
  changed = true
end
do
  local x = 4
  for _, t in ipairs(TOOLS) do
    ED.button(buttons, x, 2, 26, t[2], function() drop() tool = t[1] end, function() return tool == t[1] end)
    x += 28
  end
  x += 6
  ED.button(buttons, x, 2, 12, "-", function() set_zoom(zoom - 4) end)
  ED.button(buttons, x + 14, 2, 12, "+", function() set_zoom(zoom + 4) end)
  ED.button(buttons, x + 30, 2, 24, "cam", function() camera = not camera end, function() return camera end)
  x += 62
  ED.button(buttons, x, 2, 36, "layer", function() drop() layer = layer % #layers + 1 sel = nil end)
  ED.button(buttons, x + 38, 2, 30, "+lay", function()
    drop()
    layers[#layers + 1] = new_layer(#layers + 1)
    layer, dirty = #layers, true
  end)
  ED.button(buttons, PICK.x, 14, 12, "<", function() bank = (bank - 1) % 128 end)
  ED.button(buttons, PICK.x + PICK.w - 12, 14, 12, ">", function() bank = (bank + 1) % 128 end)
end

local function copy()
  if float then clipboard = clone(float.bmp) elseif sel then clipboard = cut_out(sel) end
  if clipboard then ED.say("copied " .. clipboard:width() .. "x" .. clipboard:height() .. " cells")
  else ED.say("select first (s), then copy") end
end

local function on_key(sc)
  changed = true
  if ED.ctrl() then
    if sc == K.c then copy()
    elseif sc == K.x then
      copy()
      if sel or float then remember() if float then float = nil else clear_rect(sel) end sel = nil end
    elseif sc == K.v then
      if not clipboard then return ED.say("nothing copied yet") end
      drop()
      remember()
      float, tool = { bmp = clone(clipboard), x = sel and sel.x or scroll_x, y = sel and sel.y or scroll_y }, "select"
    end
    return
  end
  for _, t in ipairs(TOOLS) do
    if sc == t[3] then drop() tool = t[1] return end
  end
  local step = ED.shift() and 8 or 1
  if sc == K.left then scroll_x = math.max(0, scroll_x - step)
  elseif sc == K.right then scroll_x += step
  elseif sc == K.up then scroll_y = math.max(0, scroll_y - step)
  elseif sc == K.down then scroll_y += step
  elseif sc == K.minus then set_zoom(zoom - 4)
  elseif sc == K.equals then set_zoom(zoom + 4)
  elseif sc == K.tab then camera = not camera
  elseif sc == K.lbracket then brush = math.max(1, brush - 1) bank = brush // 64
  elseif sc == K.rbracket then brush = math.min(8191, brush + 1) bank = brush // 64
  elseif sc == K.escape then drop() sel = nil
  elseif sc == K.delete or sc == K.backspace then
    if float then remember() float = nil elseif sel then remember() clear_rect(sel) sel = nil end
  end
end

local function on_mouse()
  local m = ED.mouse
  changed = true
  if m.pressed ~= 0 then
    local b = m.pressed & 1 ~= 0 and 1 or m.pressed & 2 ~= 0 and 2 or 4
    if ED.inside(m.x, m.y, VIEW) then
      if b == 4 or ED.mods[K.space] then
        drag = { kind = "pan", x = m.x, y = m.y, sx = scroll_x, sy = scroll_y }
      else
        view_press(b)
      end
      return
    end
    if b ~= 1 then return end
    local hit = ED.hit(buttons, m.x, m.y)
    if hit then return hit.on(hit) end
    if ED.inside(m.x, m.y, PICK) then
      brush = bank * 64 + (m.y - PICK.y) // 14 * 8 + (m.x - PICK.x) // 14
      if tool == "erase" or tool == "select" then tool = "pen" end
    end
    return
  end
  if m.b ~= 0 and drag then view_drag() end
  if m.released ~= 0 then drag = nil end
end

local function on_wheel(dy)
  changed = true
  if ED.inside(ED.mouse.x, ED.mouse.y, PICK) then bank = (bank - dy) % 128
  elseif ED.shift() then scroll_x = math.max(0, scroll_x - dy * 2)
  else set_zoom(zoom + 4 * dy) end
end

-- drawing -----------------------------------------------------------------------------------

local function draw_view()
  rect(VIEW.x - 1, VIEW.y - 1, VIEW.x + VIEW.w, VIEW.y + VIEW.h, C.edge)
  clip(VIEW.x, VIEW.y, VIEW.w, VIEW.h)
  local cols, rows = VIEW.w // zoom + 1, VIEW.h // zoom + 1
  -- the cells' grid, under the cells
  local w, h = cur().bmp:attribs()
  local ex, ey = VIEW.x + (w - scroll_x) * zoom, VIEW.y + (h - scroll_y) * zoom
  if zoom >= 8 then
    for c = 0, cols do line(VIEW.x + c * zoom, VIEW.y, VIEW.x + c * zoom, math.min(ey, VIEW.y + VIEW.h), C.panel) end
    for r = 0, rows do line(VIEW.x, VIEW.y + r * zoom, math.min(ex, VIEW.x + VIEW.w), VIEW.y + r * zoom, C.panel) end
  end
  for i, l in ipairs(layers) do
    if i ~= layer then _draw_map(l.bmp, scroll_x, scroll_y, VIEW.x, VIEW.y, cols, rows, 0, zoom, zoom) end
  end
  _draw_map(cur().bmp, scroll_x, scroll_y, VIEW.x, VIEW.y, cols, rows, 0, zoom, zoom)
  if float then
    _draw_map(float.bmp, 0, 0, VIEW.x + (float.x - scroll_x) * zoom, VIEW.y + (float.y - scroll_y) * zoom,
              nil, nil, 0, zoom, zoom)
  end
  -- beyond the map's edge
  if ex < VIEW.x + VIEW.w then fb_rect(ex, VIEW.y, VIEW.x + VIEW.w - ex, VIEW.h, C.panel) end
  if ey < VIEW.y + VIEW.h then fb_rect(VIEW.x, ey, VIEW.w, VIEW.y + VIEW.h - ey, C.panel) end
  local r = float and { x = float.x, y = float.y, w = float.bmp:width(), h = float.bmp:height() } or sel
  if r then
    rect(VIEW.x + (r.x - scroll_x) * zoom - 1, VIEW.y + (r.y - scroll_y) * zoom - 1,
         VIEW.x + (r.x + r.w - scroll_x) * zoom, VIEW.y + (r.y + r.h - scroll_y) * zoom, C.select)
  end
  if camera then
    -- the cart's screen with its camera at the first cell shown, at the tiles' own size
    local sw = SCREEN_W * zoom // cur().tile_w
    local sh = SCREEN_H * zoom // cur().tile_h
    rect(VIEW.x, VIEW.y, VIEW.x + sw - 1, VIEW.y + sh - 1, C.mark)
    fb_text(VIEW.x + 2, VIEW.y + sh + 2, "camera(" .. scroll_x * cur().tile_w .. ", " .. scroll_y * cur().tile_h .. ")", C.mark)
  end
  clip()
end

local function draw_picker()
  fb_rect(PICK.x, 14, PICK.w, 9, C.panel)
  fb_text(PICK.x + 24, 16, "sprites " .. bank * 64 .. "+", C.text)
  rect(PICK.x - 1, PICK.y - 1, PICK.x + PICK.w, PICK.y + PICK.h, C.edge)
  fb_rect(PICK.x, PICK.y, PICK.w, PICK.h, 0)
  for k = 0, 63 do
    local i = bank * 64 + k
    local x, y = PICK.x + k % 8 * 14, PICK.y + k // 8 * 14
    local b = sprites[i]
    if b then
      local w, h = b:attribs()
      sspr(b, 0, 0, w, h, x, y, 14, 14)
    end
    if i == brush then rect(x, y, x + 13, y + 13, C.mark) end
  end
  local l = cur()
  local w, h = l.bmp:attribs()
  local y = PICK.y + PICK.h + 4
  fb_text(PICK.x, y, brush == 0 and "brush: 0, an empty cell" or "brush: sprite " .. brush, C.text)
  fb_text(PICK.x, y + 9, l.name .. " (" .. layer .. "/" .. #layers .. ")", C.text)
  fb_text(PICK.x, y + 18, w .. "x" .. h .. " cells of " .. l.tile_w .. "x" .. l.tile_h, C.dim)
  local cx, cy = cell_at(ED.mouse.x, ED.mouse.y)
  if ED.inside(ED.mouse.x, ED.mouse.y, VIEW) then
    fb_text(PICK.x, y + 27, "cell " .. cx .. "," .. cy .. " = " .. tostring(cell(cx, cy) or "-"), C.dim)
  end
  fb_text(PICK.x, y + 36, "tool: " .. tool, C.dim)
  fb_text(PICK.x, y + 45, (dirty and "* " or "") .. (path or ""):sub(-27), dirty and C.mark or C.dim)
end

local function draw()
  -- the view is black where the map has no cells; the rest of the window is filled around it
  cls(0)
  fb_rect(0, VIEW.y, VIEW.x - 1, VIEW.h, C.bg)
  fb_rect(VIEW.x + VIEW.w + 1, VIEW.y - 1, W - VIEW.x - VIEW.w - 1, H - VIEW.y, C.bg)
  fb_rect(0, VIEW.y + VIEW.h + 1, VIEW.x + VIEW.w + 1, H - VIEW.y - VIEW.h - 1, C.bg)
  fb_rect(0, 0, W, 12, C.panel)
  ED.draw_buttons(buttons)
  draw_view()
  draw_picker()
  ED.draw_status(W, H, HINT)
end

-- the loop ----------------------------------------------------------------------------------

ED.editor({
  on_key = on_key, on_mouse = on_mouse, on_wheel = on_wheel, on_open = open,
  draw = draw, save = save, undo = undo, redo = redo, help = HELP,
  path = function() return path end,
  unsaved = function() return dirty end,
  changed = function()
    local c = changed
    changed = false
    return c
  end,
  -- shown again in the cart window: the sprites may have changed in the graphics tab
  on_show = function()
    load_sprites()
    changed = true
  end,
}, "/c/map/0.map")
