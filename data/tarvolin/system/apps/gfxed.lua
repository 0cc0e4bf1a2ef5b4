-- graphics editor: the sprites of a cart (gfx/0.gfx), drawn pixel by pixel.
-- The sheet shows one bank of 64 sprites; the canvas the chosen sprite, zoomed; the palette
-- the 64 colours; below it the sprite's size and its eight flags.

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()
local C, K = ED.C, ED.K
local HELP = {
  "graphics editor (f1 or any key closes this)",
  "  p pen  l line  r rect  c circle  f fill  s select     o: rect and circle filled (or hold shift)",
  "  left button draws, right button picks up the colour under it, middle button drags the view",
  "  [ ]             colour before, after (or click the palette)",
  "  arrows          sprite before, after, a row up, down (or click the sheet)",
  "  pageup pagedown bank before, after: 128 banks of 64 sprites",
  "  - = or wheel    zoom out, in",
  "  h v t           flip across, flip down, turn a quarter: the selection, or the whole sprite",
  "  ctrl+c x v      copy, cut, paste: drag what was pasted into place, click outside to drop it",
  "  ctrl+a          select all    delete: clear the selection    escape: drop it",
  "  w and h set the sprite's size (up to 64x64); flags 0-7 are what fget(n) reads in a cart",
}
local W, H = ED.size()

local path                   -- the file edited
local sprites = {}           -- index -> { bmp = u8 userdata, flags = byte }
local cur, bank = 0, 0       -- the chosen sprite, and the bank of 64 the sheet shows
local colour = 7
local tool, filled = "pencil", false
local zoom, pan_x, pan_y = 0, 0, 0   -- zoom 0: fit the canvas
local sel                    -- selected rectangle of the sprite { x, y, w, h }
local float                  -- pixels lifted or pasted, moving with the pointer { bmp, x, y }
local clipboard              -- a u8 userdata
local new_w, new_h = 16, 16  -- the size a new sprite gets
local hist = ED.history(100)
local dirty, changed = false, true
local drag                   -- what the held button does on the canvas
local BANKS = 128  -- 8192 sprites, all a map cell can name

local CANVAS = { x = 4, y = 14, w = 192, h = 192 }
local SHEET = { x = 202, y = 24, w = 128, h = 128 }
local PALETTE = { x = 336, y = 14, w = 108, h = 108 }
local FLAGS = { x = 336, y = 150, w = 108, h = 12 }

local HINT = "f1 keys  ctrl+s save  ctrl+r run  ctrl+z undo  p l r c f s tools  h v flip  t turn  wheel zoom"

-- sprites -----------------------------------------------------------------------------------

local function blank(w, h) return userdata("u8", w, h) end

local function clone(b)
  local w, h = b:attribs()
  local c = blank(w, h)
  blit(b, c)
  return c
end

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
  return { i = cur, bmp = s and clone(s.bmp), flags = s and s.flags }
end

-- before every change of the chosen sprite
local function remember()
  hist.push(snapshot())
  dirty, changed = true, true
end

local function restore(state)
  if not state then return end
  local now = state.i
  cur, bank = now, now // 64
  sprites[now] = state.bmp and { bmp = state.bmp, flags = state.flags or 0 } or nil
  sel, float, dirty, changed = nil, nil, true, true
end

local function undo()
  local i = cur
  local s = hist.undo[#hist.undo]
  if not s then return ED.say("nothing to undo") end
  cur = s.i
  restore(hist.back(snapshot()))
  if cur ~= i then ED.say("undid a change of sprite " .. cur) end
end

local function redo()
  local s = hist.redo[#hist.redo]
  if not s then return ED.say("nothing to redo") end
  cur = s.i
  restore(hist.forward(snapshot()))
end

local function pget_s(b, x, y)
  local w, h = b:attribs()
  if x < 0 or y < 0 or x >= w or y >= h then return nil end
  return b:get(x, y)
end

local function plot(b, x, y, c)
  local w, h = b:attribs()
  if x >= 0 and y >= 0 and x < w and y < h then b:set(x, y, c) end
end

local function draw_line(b, x0, y0, x1, y1, c)
  local dx, dy = abs(x1 - x0), -abs(y1 - y0)
  local sx, sy = x0 < x1 and 1 or -1, y0 < y1 and 1 or -1
  local err = dx + dy
  while true do
    plot(b, x0, y0, c)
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
      if fill or x == x0 or x == x1 or y == y0 or y == y1 then plot(b, x, y, c) end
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
        plot(b, x, y, c)
      end
    end
  end
end

-- the area of one colour around (x, y), four ways
local function flood(b, x, y, c)
  local from = pget_s(b, x, y)
  if from == nil or from == c then return end
  local w = b:attribs()
  local todo = { y * w + x }
  while #todo > 0 do
    local p = table.remove(todo)
    local px, py = p % w, p // w
    if pget_s(b, px, py) == from then
      b:set(px, py, c)
      if px > 0 then todo[#todo + 1] = p - 1 end
      if px < w - 1 then todo[#todo + 1] = p + 1 end
      todo[#todo + 1] = p - w
      todo[#todo + 1] = p + w
    end
  end
end

-- the rectangle (x, y, w, h) of b as a new array
local function cut_out(b, r)
  local c = blank(r.w, r.h)
  blit(b, c, r.x, r.y, 0, 0, r.w, r.h)
  return c
end

-- pixels of src (colour 0 too) into b at (x, y)
local function stamp(b, src, x, y)
  local w, h = src:attribs()
  blit(src, b, 0, 0, x, y, w, h)
end

local function mirror(b, across)
  local w, h = b:attribs()
  local c = clone(b)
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
local function lift()
  if float or not sel then return end
  local s = own()
  float = { bmp = cut_out(s.bmp, sel), x = sel.x, y = sel.y }
  draw_rect(s.bmp, sel.x, sel.y, sel.x + sel.w - 1, sel.y + sel.h - 1, 0, true)
end

local function drop()
  if not float then return end
  stamp(own().bmp, float.bmp, float.x, float.y)
  local w, h = float.bmp:attribs()
  sel = { x = float.x, y = float.y, w = w, h = h }
  float = nil
  changed = true
end

local function transform(kind)
  remember()
  if sel or float then
    lift()
    if kind == "turn" then float.bmp = turned(float.bmp) else mirror(float.bmp, kind == "across") end
    drop()
    return
  end
  local s = own()
  if kind == "turn" then s.bmp = turned(s.bmp) else mirror(s.bmp, kind == "across") end
end

local function resize(w, h)
  local s = sprite()
  new_w, new_h = w, h
  if not s then
    changed = true
    return
  end
  remember()
  local b = blank(w, h)
  blit(s.bmp, b)
  s.bmp, sel, float = b, nil, nil
end

-- files -------------------------------------------------------------------------------------

local function open(p)
  path = fullpath(p) or p
  sprites, cur, bank, sel, float = {}, 0, 0, nil, nil
  hist = ED.history(100)
  local data = fstat(path) == "file" and fetch(path)
  if type(data) == "table" then
    for i, s in pairs(data) do
      local kind, dims
      if type(s) == "table" and type(s.bmp) == "userdata" then kind, dims = select(3, s.bmp:attribs()) end
      if math.type(i) == "integer" and i >= 0 and i < 64 * BANKS and kind == "u8" and dims == 2 then
        sprites[i] = { bmp = s.bmp, flags = math.tointeger(s.flags) or 0 }
      end
    end
  end
  local w, h = size_of(sprites[0])
  new_w, new_h = w, h
  dirty, changed = false, true
  ED.say("editing " .. path)
end

local function save()
  drop()
  local out = {}
  for i, s in pairs(sprites) do out[i] = { bmp = s.bmp, flags = s.flags } end
  local ok, why = ED.save(path, out)
  if ok then dirty = false end
  return ok, why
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

local function in_sel(px, py)
  local r = float and { x = float.x, y = float.y, w = float.bmp:width(), h = float.bmp:height() } or sel
  return r and px >= r.x and py >= r.y and px < r.x + r.w and py < r.y + r.h
end

local function canvas_press(b)
  local px, py = pixel_at(ED.mouse.x, ED.mouse.y)
  if b == 2 then  -- the right button picks up the colour under it
    local s = sprite()
    local c = s and pget_s(s.bmp, px, py)
    if c then colour = c end
    changed = true
    return
  end
  if tool == "select" then
    if in_sel(px, py) then
      if not float then remember() lift() end
      drag = { kind = "move", dx = px - float.x, dy = py - float.y }
    else
      drop()
      sel = nil
      drag = { kind = "select", x0 = px, y0 = py }
    end
    changed = true
    return
  end
  drop()
  sel = nil
  remember()
  local s = own()
  if tool == "pencil" then
    plot(s.bmp, px, py, colour)
    drag = { kind = "pencil", x = px, y = py }
  elseif tool == "fill" then
    flood(s.bmp, px, py, colour)
  else
    drag = { kind = tool, x0 = px, y0 = py, base = clone(s.bmp) }
  end
end

local function canvas_drag()
  if not drag then return end
  local px, py = pixel_at(ED.mouse.x, ED.mouse.y)
  local s = sprite()
  if drag.kind == "pencil" then
    draw_line(s.bmp, drag.x, drag.y, px, py, colour)
    drag.x, drag.y = px, py
  elseif drag.kind == "select" then
    local w, h = size_of(s)
    local x0, x1 = mid(0, math.min(drag.x0, px), w - 1), mid(0, math.max(drag.x0, px), w - 1)
    local y0, y1 = mid(0, math.min(drag.y0, py), h - 1), mid(0, math.max(drag.y0, py), h - 1)
    sel = { x = x0, y = y0, w = x1 - x0 + 1, h = y1 - y0 + 1 }
  elseif drag.kind == "move" then
    float.x, float.y = px - drag.dx, py - drag.dy
  elseif drag.base then
    blit(drag.base, s.bmp)
    local fill = filled or ED.shift()
    if drag.kind == "line" then draw_line(s.bmp, drag.x0, drag.y0, px, py, colour)
    elseif drag.kind == "rect" then draw_rect(s.bmp, drag.x0, drag.y0, px, py, colour, fill)
    elseif drag.kind == "circle" then draw_oval(s.bmp, drag.x0, drag.y0, px, py, colour, fill) end
  end
  changed = true
end

-- controls ----------------------------------------------------------------------------------

local buttons = {}
local TOOLS = {
  { "pencil", "pen", K.p }, { "line", "line", K.l }, { "rect", "rect", K.r }, { "circle", "circ", K.c },
  { "fill", "fill", K.f }, { "select", "sel", K.s },
}
do
  local x = 4
  for _, t in ipairs(TOOLS) do
    ED.button(buttons, x, 2, 24, t[2], function() drop() tool = t[1] end, function() return tool == t[1] end)
    x += 26
  end
  ED.button(buttons, x, 2, 24, "full", function() filled = not filled end, function() return filled end)
  x += 32
  ED.button(buttons, x, 2, 20, "|h|", function() transform("across") end)
  ED.button(buttons, x + 22, 2, 20, "|v|", function() transform("down") end)
  ED.button(buttons, x + 44, 2, 20, "rot", function() transform("turn") end)
  x += 72
  ED.button(buttons, x, 2, 12, "-", function() zoom = math.max(1, scale() - 1) end)
  ED.button(buttons, x + 14, 2, 12, "+", function() zoom = math.min(32, scale() + 1) end)
  ED.button(buttons, x + 28, 2, 20, "fit", function() zoom, pan_x, pan_y = 0, 0, 0 end, function() return zoom == 0 end)
  ED.button(buttons, SHEET.x, 14, 12, "<", function() bank = (bank - 1) % BANKS end)
  ED.button(buttons, SHEET.x + SHEET.w - 12, 14, 12, ">", function() bank = (bank + 1) % BANKS end)
  -- sizes: width on one row, height on the next
  local sizes = { 8, 16, 32, 64 }
  for i, v in ipairs(sizes) do
    ED.button(buttons, PALETTE.x + 18 + 22 * (i - 1), 126, 20, tostring(v), function()
      local _, h = size_of(sprite())
      resize(v, h)
    end, function() return (size_of(sprite())) == v end)
    ED.button(buttons, PALETTE.x + 18 + 22 * (i - 1), 137, 20, tostring(v), function()
      local w = size_of(sprite())
      resize(w, v)
    end, function() return select(2, size_of(sprite())) == v end)
  end
end

local function copy()
  local s = sprite()
  if float then clipboard = clone(float.bmp)
  elseif s then clipboard = cut_out(s.bmp, sel or { x = 0, y = 0, w = s.bmp:width(), h = s.bmp:height() }) end
  if clipboard then ED.say("copied " .. clipboard:width() .. "x" .. clipboard:height()) end
end

local function cut()
  if not (sel or float) then return ED.say("select first (s), then cut") end
  copy()
  remember()
  if float then float = nil else
    draw_rect(own().bmp, sel.x, sel.y, sel.x + sel.w - 1, sel.y + sel.h - 1, 0, true)
  end
  sel = nil
end

local function paste()
  if not clipboard then return ED.say("nothing copied yet") end
  drop()
  remember()
  own()
  float = { bmp = clone(clipboard), x = sel and sel.x or 0, y = sel and sel.y or 0 }
  tool = "select"
  ED.say("pasted: drag it into place, click outside to drop it")
end

local function choose(i)
  drop()
  cur, sel = mid(0, i, 64 * BANKS - 1), nil
  bank = cur // 64
  pan_x, pan_y = 0, 0
  changed = true
end

local function on_key(sc)
  changed = true
  if ED.ctrl() then
    if sc == K.c then copy()
    elseif sc == K.x then cut()
    elseif sc == K.v then paste()
    elseif sc == K.a then drop() tool = "select" sel = { x = 0, y = 0, w = size_of(sprite()), h = select(2, size_of(sprite())) } end
    return
  end
  for _, t in ipairs(TOOLS) do
    if sc == t[3] then drop() tool = t[1] return end
  end
  if sc == K.h then transform("across")
  elseif sc == K.v then transform("down")
  elseif sc == K.t then transform("turn")
  elseif sc == K.o then filled = not filled
  elseif sc == K.left then choose(cur - 1)
  elseif sc == K.right then choose(cur + 1)
  elseif sc == K.up then choose(cur - 8)
  elseif sc == K.down then choose(cur + 8)
  elseif sc == K.pageup then bank = (bank - 1) % BANKS
  elseif sc == K.pagedown then bank = (bank + 1) % BANKS
  elseif sc == K.minus then zoom = math.max(1, scale() - 1)
  elseif sc == K.equals then zoom = math.min(32, scale() + 1)
  elseif sc == K.lbracket then colour = (colour - 1) % 64
  elseif sc == K.rbracket then colour = (colour + 1) % 64
  elseif sc == K.escape then drop() sel = nil
  elseif sc == K.delete or sc == K.backspace then
    if float then
      remember()
      float = nil
    elseif sel then
      remember()
      draw_rect(own().bmp, sel.x, sel.y, sel.x + sel.w - 1, sel.y + sel.h - 1, 0, true)
      sel = nil
    end
  end
end

local function on_mouse()
  local m = ED.mouse
  changed = true
  if m.pressed ~= 0 then
    local b = m.pressed & 1 ~= 0 and 1 or m.pressed & 2 ~= 0 and 2 or 4
    if ED.inside(m.x, m.y, CANVAS) then
      if b == 4 then drag = { kind = "pan", x = m.x, y = m.y, px = pan_x, py = pan_y }
      else canvas_press(b) end
      return
    end
    if b ~= 1 then return end
    local hit = ED.hit(buttons, m.x, m.y)
    if hit then return hit.on(hit) end
    if ED.inside(m.x, m.y, SHEET) then
      return choose(bank * 64 + (m.y - SHEET.y) // 16 * 8 + (m.x - SHEET.x) // 16)
    end
    if ED.inside(m.x, m.y, PALETTE) then
      colour = (m.y - PALETTE.y) // 13 * 8 + (m.x - PALETTE.x) // 13
      colour = mid(0, colour, 63)
      return
    end
    if ED.inside(m.x, m.y, FLAGS) then
      local bit = (m.x - FLAGS.x) // 13
      if bit <= 7 then
        remember()
        local s = own()
        s.flags = s.flags ~ (1 << bit)
      end
    end
    return
  end
  if m.b ~= 0 and drag then
    if drag.kind == "pan" then
      local z = scale()
      pan_x, pan_y = drag.px - (m.x - drag.x) // z, drag.py - (m.y - drag.y) // z
    else
      canvas_drag()
    end
  end
  if m.released ~= 0 then drag = nil end
end

local function on_wheel(dy)
  changed = true
  if ED.inside(ED.mouse.x, ED.mouse.y, SHEET) then
    bank = (bank - dy) % BANKS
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
  if w * z < CANVAS.w or h * z < CANVAS.h then fb_rect(CANVAS.x, CANVAS.y, CANVAS.w, CANVAS.h, C.panel) end
  if s then sspr(s.bmp, 0, 0, w, h, ox, oy, w * z, h * z) else fb_rect(ox, oy, w * z, h * z, 0) end
  if float then
    local fw, fh = float.bmp:attribs()
    sspr(float.bmp, 0, 0, fw, fh, ox + float.x * z, oy + float.y * z, fw * z, fh * z)
  end
  if z >= 6 then  -- the pixel grid
    for x = 1, w - 1 do line(ox + x * z, oy, ox + x * z, oy + h * z - 1, C.panel) end
    for y = 1, h - 1 do line(ox, oy + y * z, ox + w * z - 1, oy + y * z, C.panel) end
  end
  local r = float and { x = float.x, y = float.y, w = float.bmp:width(), h = float.bmp:height() } or sel
  if r then
    rect(ox + r.x * z - 1, oy + r.y * z - 1, ox + (r.x + r.w) * z, oy + (r.y + r.h) * z, C.select)
  end
  clip()
end

local function draw_sheet()
  fb_rect(SHEET.x, 14, SHEET.w, 9, C.panel)
  fb_text(SHEET.x + 30, 16, "bank " .. bank .. "/" .. BANKS - 1, C.text)
  rect(SHEET.x - 1, SHEET.y - 1, SHEET.x + SHEET.w, SHEET.y + SHEET.h, C.edge)
  fb_rect(SHEET.x, SHEET.y, SHEET.w, SHEET.h, 0)
  for k = 0, 63 do
    local i = bank * 64 + k
    local x, y = SHEET.x + k % 8 * 16, SHEET.y + k // 8 * 16
    local s = sprites[i]
    if s then
      local w, h = s.bmp:attribs()
      local f = math.min(16 / w, 16 / h)
      sspr(s.bmp, 0, 0, w, h, x, y, flr(w * f), flr(h * f))
    end
    if i == cur then rect(x, y, x + 15, y + 15, C.mark) end
  end
  local s = sprite()
  local w, h = size_of(s)
  fb_text(SHEET.x, SHEET.y + SHEET.h + 4, "sprite " .. cur .. "  " .. w .. "x" .. h .. (s and "" or "  (empty)"), C.text)
  fb_text(SHEET.x, SHEET.y + SHEET.h + 13, "spr(" .. cur .. ", x, y) draws it", C.dim)
  fb_text(SHEET.x, SHEET.y + SHEET.h + 22, "tool: " .. tool .. (filled and " (filled)" or ""), C.dim)
  fb_text(SHEET.x, SHEET.y + SHEET.h + 31, (dirty and "* " or "") .. (path or ""):sub(1, 58), dirty and C.mark or C.dim)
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
    fb_rect(x, FLAGS.y, 11, 11, (f >> bit) & 1 == 1 and 12 + bit % 2 * 8 or C.panel)
    fb_text(x + 4, FLAGS.y + 3, tostring(bit), (f >> bit) & 1 == 1 and 0 or C.dim)
  end
  fb_text(FLAGS.x, FLAGS.y + 14, "flags (fget)  colour " .. colour, C.dim)
end

local function draw()
  cls(C.bg)
  fb_rect(0, 0, W, 12, C.panel)
  ED.draw_buttons(buttons)
  draw_canvas()
  draw_sheet()
  draw_palette()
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
}, "/c/gfx/0.gfx")
