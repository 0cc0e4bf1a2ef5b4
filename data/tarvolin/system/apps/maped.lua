-- map editor: the map of a cart (map/0.map), cells painted with the cart's sprites.
-- A map is a list of layers, each a 2D i16 array of cells; a cell holds a sprite index (0 is
-- empty). The view shows every layer, the chosen one on top; the picker shows the sprites of
-- the cart: in the cart's window those of its graphics tab as they are now, saved or not;
-- alone, those of the cart's gfx/0.gfx.

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()  -- with ui.lua
local C = ui.C
local ed = ED.new("maped")  -- its file, whether it has unsaved changes, whether to draw again
local W, H = ED.size()

local gfx_path
local layers = {}            -- { bmp = i16 userdata, tile_w, tile_h, name }
local layer = 1              -- the layer painted
local sprites = {}           -- index -> the bitmap of each sprite the cart has
local brush, bank = 1, 0     -- the sprite painted, and the bank of 64 the picker shows
local tool = "pen"
local scroll_x, scroll_y = 0, 0   -- the first cell the view shows
local zoom = 16              -- pixels a cell takes on screen
local camera = false         -- show the cart's screen over the view
local selection              -- the rectangle of cells selected, and the cells lifted
local hist = ED.history(64, ed)
local MAP_W, MAP_H = 128, 64
local SCREEN_W, SCREEN_H = 256, 160   -- what a cart's window shows

local VIEW = { x = 4, y = 14, w = 320, h = 198 }
local PICK = { x = 330, y = 24, w = 112, h = 112 }
local HINT = "f1 keys  ctrl+s save  ctrl+r run  ctrl+z undo  p e f s tools  arrows scroll  wheel zoom  tab camera"

-- map data ----------------------------------------------------------------------------------

local function cur() return layers[layer] end

local function new_layer(n)
  return { bmp = userdata("i16", MAP_W, MAP_H), tile_w = 16, tile_h = 16, name = "layer " .. n }
end

local function remember() hist.push({ layer = layer, bmp = ED.clone(cur().bmp) }) end

local function swap_with(state)
  if not state then return false end
  layer = state.layer
  cur().bmp = state.bmp
  selection.sel, selection.float = nil, nil
  ed.touch()
  return true
end

-- the layer a step changed, as it is now
local function now(s) return { layer = s.layer, bmp = layers[s.layer].bmp } end
function ed.undo() swap_with(hist.step("back", now)) end
function ed.redo() swap_with(hist.step("forward", now)) end

selection = ED.selection({
  grid = function() return cur().bmp end,
  size = function() return cur().bmp:attribs() end,
  remember = remember,
  unit = " cells",
})

local function cell(x, y) return ED.get(cur().bmp, x, y) end
local function put(x, y, v) ED.put(cur().bmp, x, y, v) end

-- files -------------------------------------------------------------------------------------

-- the sprites' bitmaps by index: the graphics tab's beside this one, else the saved file's
local function sheet_now()
  if ED.sheet then return ED.sheet.each() end
  local out = {}
  local data = fstat(gfx_path) == "file" and fetch(gfx_path)
  if type(data) ~= "table" then return out end
  for i, s in pairs(data) do
    if math.type(i) == "integer" and i >= 0 and i < 8192 and type(s) == "table" and type(s.bmp) == "userdata" then
      out[i] = s.bmp
    end
  end
  return out
end

local function load_sprites()
  for i in pairs(sprites) do _set_spr(i, nil) end
  sprites = sheet_now()
  for i, b in pairs(sprites) do _set_spr(i, b) end
end

function ed.value()
  local out = {}
  selection.drop()
  for i, l in ipairs(layers) do out[i] = { bmp = l.bmp, tile_w = l.tile_w, tile_h = l.tile_h, name = l.name } end
  return out
end

function ed.on_open(p)
  ed.file = fullpath(p) or p
  gfx_path = ed.file:gsub("/map/[^/]*$", "/gfx/0.gfx")
  if gfx_path == ed.file then gfx_path = join(ed.file:match("^(.*)/[^/]*$") or "", "gfx/0.gfx")
 end
  layers, layer, selection.sel, selection.float = {}, 1, nil, nil
  hist = ED.history(64, ed)
  local data, why = ED.fetch_table(ed.file, "a map")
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
  ed.opened(why)
end

-- the view ----------------------------------------------------------------------------------

local function cell_at(x, y)
  return scroll_x + (x - VIEW.x) // zoom, scroll_y + (y - VIEW.y) // zoom
end

local function view_drag(drag, ev)
  local cx, cy = cell_at(ev.x, ev.y)
  if drag.kind == "paint" then put(cx, cy, tool == "erase" and 0 or brush)
  else selection.drag(drag, cx, cy) end
end

local function view_press(ev)
  local cx, cy = cell_at(ev.x, ev.y)
  if ev.b == 2 then  -- the right button picks up the cell's sprite
    local v = cell(cx, cy)
    if v and v & 0x1FFF ~= 0 then brush, bank = v & 0x1FFF, (v & 0x1FFF) // 64 end
    return
  end
  local drag = selection.press(tool == "select", cx, cy)
  if drag then return drag end
  if tool == "fill" then ED.flood(cur().bmp, cx, cy, brush)
  else
    put(cx, cy, tool == "erase" and 0 or brush)
    return { kind = "paint" }
  end
end

-- controls ----------------------------------------------------------------------------------

local function set_zoom(z)
  zoom = mid(4, z, 32)
  ed.redraw = true
end

local function set_brush(b)
  brush = b
  bank = brush // 64
end

-- the arrows scroll a cell, with shift 8
local function scroller(dx, dy)
  return function(ev)
    local step = ev.shift and 8 or 1
    scroll_x, scroll_y = math.max(0, scroll_x + dx * step), math.max(0, scroll_y + dy * step)
  end
end

-- what the keys do (their rows are KEYS.maped in /system/lib/keys.lua); the tools' own are
-- added with their buttons
local actions = {
  scroll_left = scroller(-1, 0),
  scroll_right = scroller(1, 0),
  scroll_up = scroller(0, -1),
  scroll_down = scroller(0, 1),
  zoom_out = function() set_zoom(zoom - 4) end,
  zoom_in = function() set_zoom(zoom + 4) end,
  camera = function() camera = not camera end,
  brush_before = function() set_brush(math.max(1, brush - 1)) end,
  brush_after = function() set_brush(math.min(8191, brush + 1)) end,
  paste = function()
    if selection.paste(scroll_x, scroll_y) then tool = "select" end
  end,
}
selection.keys(actions)
ed.actions = actions

local TOOLS = { { "pen", "pen" }, { "erase", "erase" }, { "fill", "fill" }, { "select", "sel" } }
local buttons = {}
do
  local x = ED.tools(buttons, actions, TOOLS, 4, 26, function(t)
    selection.drop()
    tool = t
  end, function() return tool end)
  x += 6
  ui.control(buttons, x, 2, 12, "-", actions.zoom_out)
  ui.control(buttons, x + 14, 2, 12, "+", actions.zoom_in)
  ui.control(buttons, x + 30, 2, 24, "cam", actions.camera, function() return camera end)
  x += 62
  ui.control(buttons, x, 2, 36, "layer", function()
    selection.drop()
    layer = layer % #layers + 1
    selection.sel = nil
  end)
  ui.control(buttons, x + 38, 2, 30, "+lay", function()
    selection.drop()
    layers[#layers + 1] = new_layer(#layers + 1)
    layer = #layers
    ed.touch()
  end)
  ED.bank_buttons(buttons, PICK, function(d) bank = (bank + d) % 128 end)
end

function ed.on_wheel(dy)
  if ui.over(ui.mouse, PICK) then bank = (bank - dy) % 128
  elseif ui.held("shift") then scroll_x = math.max(0, scroll_x - dy * 2)
  else set_zoom(zoom + 4 * dy) end
end

ED.pointer(ed, {
  area = VIEW, buttons = buttons, press = view_press, drag = view_drag,
  pans = function() return ui.held("space") end,
  view = function() return { scroll_x, scroll_y } end,
  pan = function(at, dx, dy)
    scroll_x, scroll_y = math.max(0, at[1] - dx // zoom), math.max(0, at[2] - dy // zoom)
  end,
  -- a sprite of the picker becomes the brush
  click = function(ev)
    if not ui.over(ev, PICK) then return end
    brush = ED.bank_at(PICK, 14, bank, ev)
    if tool == "erase" or tool == "select" then tool = "pen" end
  end,
})

-- drawing -----------------------------------------------------------------------------------

local function draw_view()
  rect(VIEW.x - 1, VIEW.y - 1, VIEW.x + VIEW.w, VIEW.y + VIEW.h, C.edge)
  clip(VIEW.x, VIEW.y, VIEW.w, VIEW.h)
  local cols, rows = VIEW.w // zoom + 1, VIEW.h // zoom + 1
  -- the cells' grid, under the cells
  local w, h = cur().bmp:attribs()
  local ex, ey = VIEW.x + (w - scroll_x) * zoom, VIEW.y + (h - scroll_y) * zoom
  if zoom >= 8 then
    for c = 0, cols do line(VIEW.x + c * zoom, VIEW.y, VIEW.x + c * zoom, math.min(ey, VIEW.y + VIEW.h), C.bar) end
    for r = 0, rows do line(VIEW.x, VIEW.y + r * zoom, math.min(ex, VIEW.x + VIEW.w), VIEW.y + r * zoom, C.bar) end
  end
  for i, l in ipairs(layers) do
    if i ~= layer then _draw_map(l.bmp, scroll_x, scroll_y, VIEW.x, VIEW.y, cols, rows, 0, zoom, zoom) end
  end
  _draw_map(cur().bmp, scroll_x, scroll_y, VIEW.x, VIEW.y, cols, rows, 0, zoom, zoom)
  local float = selection.float
  if float then
    _draw_map(float.bmp, 0, 0, VIEW.x + (float.x - scroll_x) * zoom, VIEW.y + (float.y - scroll_y) * zoom,
              nil, nil, 0, zoom, zoom)
  end
  -- beyond the map's edge
  if ex < VIEW.x + VIEW.w then fb_rect(ex, VIEW.y, VIEW.x + VIEW.w - ex, VIEW.h, C.bar) end
  if ey < VIEW.y + VIEW.h then fb_rect(VIEW.x, ey, VIEW.w, VIEW.y + VIEW.h - ey, C.bar) end
  local r = selection.rect()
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
  ED.draw_bank(PICK, 14, "sprites " .. bank * 64 .. "+", 24, bank, brush, function(i) return sprites[i] end)
  -- sprite 0 is no sprite on a map: its cell is marked as the empty cell it paints
  if bank == 0 then
    line(PICK.x + 3, PICK.y + 3, PICK.x + 10, PICK.y + 10, C.dim)
    line(PICK.x + 10, PICK.y + 3, PICK.x + 3, PICK.y + 10, C.dim)
  end
  local l = cur()
  local w, h = l.bmp:attribs()
  local y = PICK.y + PICK.h + 4
  fb_text(PICK.x, y, brush == 0 and "brush: 0, an empty cell" or "brush: sprite " .. brush, C.text)
  fb_text(PICK.x, y + 9, l.name .. " (" .. layer .. "/" .. #layers .. ")", C.text)
  fb_text(PICK.x, y + 18, w .. "x" .. h .. " cells of " .. l.tile_w .. "x" .. l.tile_h, C.dim)
  local cx, cy = cell_at(ui.mouse.x, ui.mouse.y)
  if ui.over(ui.mouse, VIEW) then
    fb_text(PICK.x, y + 27, "cell " .. cx .. "," .. cy .. " = " .. tostring(cell(cx, cy) or "-"), C.dim)
  end
  fb_text(PICK.x, y + 36, "tool: " .. tool, C.dim)
  local mark = ed.dirty and "* " or ""
  fb_text(PICK.x, y + 45, mark .. ui.clip_path(ed.file or "", W - PICK.x - 4 * #mark - 2), ed.dirty and C.mark or C.dim)
end

function ed.draw()
  -- the view is black where the map has no cells; the rest of the window is filled around it
  cls(0)
  fb_rect(0, VIEW.y, VIEW.x - 1, VIEW.h, C.bg)
  fb_rect(VIEW.x + VIEW.w + 1, VIEW.y - 1, W - VIEW.x - VIEW.w - 1, H - VIEW.y, C.bg)
  fb_rect(0, VIEW.y + VIEW.h + 1, VIEW.x + VIEW.w + 1, H - VIEW.y - VIEW.h - 1, C.bg)
  fb_rect(0, 0, W, 12, C.bar)
  ui.draw_controls(buttons)
  draw_view()
  draw_picker()
  ui.draw_status(W, H, HINT, ed.dirty)
end

-- shown again in the cart window: the sprites may have changed in the graphics tab, and a
-- brush on no sprite takes the one drawn there
function ed.on_show()
  load_sprites()
  local drawn = ED.sheet and ED.sheet.chosen()
  if not sprites[brush] and drawn and drawn ~= 0 and sprites[drawn] then set_brush(drawn) end
  ed.redraw = true
end

-- the loop ----------------------------------------------------------------------------------

ED.editor(ed, "/c/map/0.map")
