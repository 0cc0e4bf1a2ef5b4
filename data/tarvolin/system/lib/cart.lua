-- What a cart carries besides its code, loaded before the cart's main.lua runs, so that spr,
-- map, sfx and music work without a line of loading code:
--   gfx/0.gfx  sprites: a table indexed from 0, each { bmp = u8 userdata, flags = byte }
--   map/0.map  layers: a list of { bmp = i16 userdata of cells, tile_w, tile_h, name }; a
--              cell holds a sprite index (0 draws nothing) and the flip bits of the map format
--   sfx/0.sfx  audio RAM: { instruments = u8 userdata, tracks = u8 userdata,
--              patterns = u8 userdata }, copied to where the synthesiser reads them

-- where the synthesiser looks in this process's RAM (registers in 64 KiB units)
function audio_bases()
  local base, music = peek(ADDR.audio_base) * 0x10000, peek(ADDR.music_base) * 0x10000
  return { instruments = base + 0x10000, tracks = base + 0x20000, patterns = music + 0x100 }
end

local map_layers = {}  -- the cart's map, drawn by map()

-- a value read from a cart file, or nil when the file is missing or holds something else
local function read_table(path)
  if fstat(path) ~= "file" then return nil end
  local v = fetch(path)
  return type(v) == "table" and v or nil
end

local function is_array(v, kind)
  return type(v) == "userdata" and v:attribs() ~= nil and select(3, v:attribs()) == kind
end

function cart_load(folder)
  local gfx = read_table(folder .. "/gfx/0.gfx")
  if gfx then
    for i, s in pairs(gfx) do
      if math.type(i) == "integer" and i >= 0 and i < 8192 and type(s) == "table" and is_array(s.bmp, "u8") then
        _set_spr(i, s.bmp)
        fset(i, math.tointeger(s.flags) or 0)
      end
    end
  end
  local layers = read_table(folder .. "/map/0.map")
  map_layers = {}
  for _, l in ipairs(layers or {}) do
    if type(l) == "table" and is_array(l.bmp, "i16") then map_layers[#map_layers + 1] = l end
  end
  -- the first layer is the one mget and mset see
  if map_layers[1] then _map_ram(map_layers[1].bmp, 0x100000) end
  local sfx = read_table(folder .. "/sfx/0.sfx")
  if sfx then
    -- each part only as far as its own area: 128 instruments, the track area, 256 patterns
    local at, room = audio_bases(), { instruments = 0x10000, tracks = 0x10000, patterns = 256 * 20 }
    for part, most in pairs(room) do
      local a = sfx[part]
      if is_array(a, "u8") then
        local w, h = a:attribs()
        a:poke(at[part], 0, math.min(most, w * h))
      end
    end
  end
end

-- map(mx, my, sx, sy, mw, mh, flags): the cart's map, every layer from the first up, cell
-- (mx, my) at screen (sx, sy); map(cells, ...) draws an i16 userdata of cells instead
function map(first, ...)
  if type(first) == "userdata" then return _draw_map(first, ...) end
  local mx, my, sx, sy, mw, mh, flags = first, ...
  for _, l in ipairs(map_layers) do
    _draw_map(l.bmp, mx or 0, my or 0, sx or 0, sy or 0, mw, mh, flags or 0, l.tile_w or 16, l.tile_h or 16)
  end
end
