-- sound editor: the instruments, tracks and music patterns of a cart (sfx/0.sfx).
-- It edits them where the synthesiser reads them, in this process's own audio RAM, so every
-- note played while editing sounds as the cart will; the file holds those bytes as they are.
--   instrument  512 bytes: 8 nodes of 32 bytes (header and seven parameters of 4 bytes),
--               envelopes of 24 bytes from 256, flags at 479, wave descriptors at 480
--   track       328 bytes: rows, speed, loop start and end, then the note, instrument,
--               volume, effect and parameter columns, one byte a row each
--   pattern     20 bytes: a track for each of the channels 0-7, flags, channel mask

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()  -- with ui.lua
local C, K = ui.C, ui.K
local ed = ED.new("sfxed")  -- its file, whether it has unsaved changes, whether to draw again
local W, H = ED.size()

local N_INST, N_TRACK, N_PAT = 64, 64, 64
local AT = audio_bases()
local function inst_at(i) return AT.instruments + 512 * i end
local function track_at(t) return AT.tracks + 328 * t end
local function pat_at(p) return AT.patterns + 20 * p end
local SIZES = { instruments = 512 * N_INST, tracks = 328 * N_TRACK, patterns = 20 * N_PAT }

local view = "instrument"
local inst, node, env = 0, 0, 0   -- the instrument, node and envelope shown
local track, pat = 0, 0
local octave, volume = 4, 64      -- what the piano keys and new rows use
local row, col, top = 0, 1, 0     -- cursor of the track grid (col 1..5) and its first row shown
local prow, pcol, ptop = 0, 1, 0  -- cursor of the pattern grid (col 1..8 channels, 9..11 flags)
local typed = nil                 -- digits typed into the cell under the cursor
local hist = ED.history(40, ed)
local hits = {}                   -- what the last drawing put under the pointer
local sounding = {}               -- piano scancode -> channel it plays on, while it is held
local playing = nil               -- "track" or "music" while one plays from here
local DEFAULT_INST                -- the machine's instrument 0 as a new process has it

-- RAM -----------------------------------------------------------------------------------------

local function region(part)
  local ud = userdata("u8", SIZES[part])
  ud:peek(AT[part])
  return ud
end

local function snapshot()
  return { instruments = region("instruments"), tracks = region("tracks"), patterns = region("patterns") }
end

local function put_back(s)
  for part in pairs(SIZES) do s[part]:poke(AT[part]) end
end

local function remember() hist.push(snapshot()) end

-- undo ("back") or redo ("forward")
local function step(way)
  local s = hist.step(way, snapshot)
  if not s then return end
  put_back(s)
  ed.touch()
end
function ed.undo() step("back") end
function ed.redo() step("forward") end

-- an empty track: 16 rows at 12 ticks a row, every column "none"
local function clear_track(t)
  local a = track_at(t)
  memset(a, 0, 328)
  poke2(a, 16)
  poke(a + 2, 12)
  memset(a + 8, 255, 4 * 16)
  memset(a + 8 + 4 * 16, 0, 16)
end

local function fresh()
  for i = 0, N_INST - 1 do DEFAULT_INST:poke(inst_at(i)) end
  for t = 0, N_TRACK - 1 do clear_track(t) end
  memset(AT.patterns, 0, SIZES.patterns)
end

-- the machine's instrument 0, with a short release so notes end softly
DEFAULT_INST = userdata("u8", 512)
DEFAULT_INST:peek(inst_at(0))
DEFAULT_INST:set(256 + 11, 8)

function ed.on_open(p)
  ed.file = fullpath(p) or p
  local data, why = ED.fetch_table(ed.file, "sounds")
  fresh()
  if type(data) == "table" then
    for part, size in pairs(SIZES) do
      local ud = data[part]
      if type(ud) == "userdata" and select(3, ud:attribs()) == "u8" then
        local w, h = ud:attribs()
        ud:poke(AT[part], 0, math.min(size, w * h))
      end
    end
  end
  hist = ED.history(40, ed)
  ed.opened(why)
end

function ed.value() return snapshot() end

-- instruments -----------------------------------------------------------------------------------

local KINDS = { [0] = "empty", "group", "osc", "group", "group", "group", "group", "group", "filter", "echo",
                "gain", "none", "none", "none", "none", "none" }
local OPS = { [0] = "add", "fm", "mul", "xor", "or" }
local PARAMS = {
  [1] = { "volume", "pan", "pitch", "fine", "p4", "p5", "p6" },
  [2] = { "volume", "pan", "pitch", "fine", "wave", "phase", "-" },
  [8] = { "low", "high", "reso", "-", "-", "-", "-" },
  [9] = { "delay", "feedbk", "-", "-", "-", "-", "-" },
  [10] = { "drive", "knee", "ceil", "level", "-", "-", "-" },
}
local SIGNED = { [1] = { [1] = true, [2] = true, [3] = true }, [2] = { [1] = true, [2] = true, [3] = true, [5] = true } }

local function node_at(n) return inst_at(inst) + 32 * n end
local function kind_of(n) return peek(node_at(n) + 1) & 15 end
local function parent_of(n) return peek(node_at(n)) & 15 end
local function param_at(n, p) return node_at(n) + 4 + 4 * p end
local function env_at(k) return inst_at(inst) + 256 + 24 * k end

-- parameters of the new nodes: flags, value A, value B, envelope byte for each
local NEW_NODES = {
  osc = { kind = 2, p = { { 2, 32 }, { 1, 0 }, { 0x21, 0 }, { 1, 0 }, { 0, 64 }, { 0, 0 }, { 0, 0 } } },
  filter = { kind = 8, p = { { 0, 128 }, { 0, 0 }, { 0, 0 } } },
  echo = { kind = 9, p = { { 0, 40 }, { 0, 96 } } },
  gain = { kind = 10, p = { { 0, 64 }, { 0, 128 }, { 0, 0 }, { 0, 64 } } },
  group = { kind = 1, p = { { 2, 64 }, { 1, 0 }, { 0x21, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } } },
}

local function add_node(what)
  local free
  for n = 1, 7 do if kind_of(n) == 0 then free = n break end end
  if not free then return ui.say("an instrument has eight nodes; delete one first", C.err) end
  remember()
  local k = kind_of(node)
  local parent = (k == 1 or (k >= 3 and k <= 7) or k == 2 and what ~= "osc") and node or 0
  if parent >= free then parent = 0 end
  local spec = NEW_NODES[what]
  local a = node_at(free)
  memset(a, 0, 32)
  poke(a, parent, spec.kind)
  for p, v in ipairs(spec.p) do poke(a + 4 * p, v[1], v[2], 0, 0) end
  node = free
end

local function delete_node()
  if node == 0 then return ui.say("node 0 is the instrument's output", C.err) end
  remember()
  memset(node_at(node), 0, 32)
  node = 0
end

-- the note a piano key plays, from the key's place on the keyboard
local PIANO = {
  [K.z] = 0, [K.s] = 1, [K.x] = 2, [K.d] = 3, [K.c] = 4, [K.v] = 5, [K.g] = 6, [K.b] = 7, [K.h] = 8,
  [K.n] = 9, [K.j] = 10, [K.m] = 11, [K.comma] = 12,
  [K.q] = 12, [K["2"]] = 13, [K.w] = 14, [K["3"]] = 15, [K.e] = 16, [K.r] = 17, [K["5"]] = 18, [K.t] = 19,
  [K["6"]] = 20, [K.y] = 21, [K["7"]] = 22, [K.u] = 23, [K.i] = 24,
}
local NAMES = { "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-" }
local function note_name(v)
  if v == 255 then return "..." end
  return NAMES[v % 12 + 1] .. (v // 12 < 10 and tostring(v // 12) or "+")
end

local function play_note(sc, pitch, instrument)
  local channel = 0
  for c = 0, 3 do
    local used = false
    for _, ch in pairs(sounding) do if ch == c then used = true end end
    if not used then channel = c break end
  end
  note(pitch, instrument, volume, 255, 0, channel)
  sounding[sc] = channel
end

local function release(sc)
  local channel = sounding[sc]
  if channel then
    note(255, 255, 255, 255, 0, channel)
    sounding[sc] = nil
  end
end

local function stop()
  sfx(-1)
  music(-1)
  note()
  playing, sounding = nil, {}
end

-- tracks ----------------------------------------------------------------------------------------

local function rows_of(t) return math.max(1, peek2(track_at(t)) & 0xFFFF) end
local COLUMNS = { "note", "inst", "vol", "fx", "param" }
local function cell_at(t, r, c) return track_at(t) + 8 + (c - 1) * rows_of(t) + r end

-- a new row count moves the columns, which are laid out one after the other
local function set_rows(t, n)
  n = mid(1, n, 64)
  local old = rows_of(t)
  if n == old then return end
  local a = track_at(t)
  local cols = {}
  for c = 1, 5 do
    cols[c] = {}
    for r = 0, n - 1 do cols[c][r] = r < old and peek(a + 8 + (c - 1) * old + r) or (c == 5 and 0 or 255) end
  end
  poke2(a, n)
  for c = 1, 5 do
    for r = 0, n - 1 do poke(a + 8 + (c - 1) * n + r, cols[c][r]) end
  end
  row = math.min(row, n - 1)
end

local function play_track()
  stop()
  poke(ADDR.mix_volume, 64)
  sfx(track)
  playing = "track"
end

local function enter_note(pitch)
  remember()
  poke(cell_at(track, row, 1), pitch)
  poke(cell_at(track, row, 2), inst)
  poke(cell_at(track, row, 3), volume)
  row = math.min(row + 1, rows_of(track) - 1)
end

-- patterns --------------------------------------------------------------------------------------

local PATTERN_FLAGS = { { 0, "loop start", "[" }, { 1, "loop back", "]" }, { 2, "stop", "x" } }

local function pattern_track(p, c)
  local a = pat_at(p)
  if (peek(a + 9) >> c) & 1 == 0 then return nil end
  return peek(a + c)
end

local function set_pattern_track(p, c, t)
  local a = pat_at(p)
  if t then
    poke(a + c, t)
    poke(a + 9, peek(a + 9) | (1 << c))
  else
    poke(a + 9, peek(a + 9) & ~(1 << c))
  end
end

local function play_music()
  stop()
  music(pat)
  playing = "music"
end

-- controls ----------------------------------------------------------------------------------------

-- one thing under the pointer: a rectangle and what a press (button 1 or 2, delta) does
local function hot(x, y, w, h, on) ui.hot(hits, x, y, w, h, on) end

local function button(x, y, w, label, on, active)
  ui.face(x, y, w, label, active)
  hot(x, y, w, 9, function(b, d) if d == 0 then on() end end)
end

-- a number (see ui.number) and a switch; a change of the instrument or track is kept for undo,
-- a choice of what is shown (choice) is not
local function number(x, y, w, value, lo, hi, set, fmt, choice)
  ui.number(hits, x, y, w, value, lo, hi, choice and set or function(v) remember() set(v) end, fmt)
end

local function toggle(x, y, w, label, on, set)
  ui.toggle(hits, x, y, w, label, on, function(v) remember() set(v) end)
end

local function s8(v) return v >= 128 and v - 256 or v end

-- views ---------------------------------------------------------------------------------------------

local function draw_nodes()
  fb_text(4, 16, "instrument", C.dim)
  number(48, 14, 40, inst, 0, N_INST - 1, function(v) inst, node = v, 0 end, nil, true)
  for n = 0, 7 do
    local y = 27 + 9 * n
    local k = kind_of(n)
    local chosen = n == node
    fb_rect(4, y, 112, 8, chosen and C.active or C.bar)
    local text = n .. " " .. KINDS[k]
    if k ~= 0 and n > 0 then
      text = text .. (parent_of(n) < n and " under " .. parent_of(n) or " (root)")
      if k == 2 then text = text .. " " .. (OPS[peek(node_at(n)) >> 4] or "-") end
    end
    fb_text(6, y + 1, text, k == 0 and C.dim or (chosen and C.active_text or C.text))
    hot(4, y, 112, 8, function(b, d) if d == 0 then node = n end end)
  end
  local y = 102
  button(4, y, 36, "+osc", function() add_node("osc") end)
  button(42, y, 36, "+filter", function() add_node("filter") end)
  button(80, y, 36, "+echo", function() add_node("echo") end)
  button(4, y + 11, 36, "+gain", function() add_node("gain") end)
  button(42, y + 11, 36, "+group", function() add_node("group") end)
  button(80, y + 11, 36, "delete", delete_node)
  local f = inst_at(inst) + 479
  toggle(4, y + 24, 54, "retrigger", peek(f) & 1 == 1, function(on) poke(f, on and peek(f) | 1 or peek(f) & ~1) end)
  toggle(62, y + 24, 54, "stereo", peek(f) & 2 == 2, function(on) poke(f, on and peek(f) | 2 or peek(f) & ~2) end)
  fb_text(4, y + 37, "waves: start  bits count", C.dim)
  for s = 0, 1 do
    local a = inst_at(inst) + 480 + 4 * s
    local yy = y + 46 + 10 * s
    fb_text(4, yy + 2, tostring(s), C.dim)
    number(10, yy, 40, peek2(a) & 0xFFFF, 0, 0xFFFF, function(v) poke2(a, v) end, function(v) return string.format("%04x", v) end)
    number(52, yy, 26, peek(a + 2), 0, 15, function(v) poke(a + 2, v) end)
    number(80, yy, 36, peek(a + 3), 0, 255, function(v) poke(a + 3, v) end)
  end
end

local FLAG_BITS = { { 0, "+", "adds its parent's value" }, { 1, "*", "times its parent's value" },
                    { 2, "env", "follows an envelope" }, { 4, "rnd", "random between A and B" },
                    { 5, "int", "whole numbers" } }

local function draw_node()
  local a = node_at(node)
  local k = kind_of(node)
  fb_text(122, 16, "node " .. node, C.text)
  button(150, 14, 30, KINDS[k], function()
    remember()
    local order = { [0] = 2, [2] = 8, [8] = 9, [9] = 10, [10] = 1, [1] = 0 }
    poke(a + 1, (peek(a + 1) & 0xF0) | (order[k] or 0))
  end)
  fb_text(184, 16, "parent", C.dim)
  number(210, 14, 24, parent_of(node), 0, 7, function(v) poke(a, (peek(a) & 0xF0) | v) end)
  if k == 2 then
    fb_text(238, 16, "mix", C.dim)
    button(254, 14, 20, OPS[peek(a) >> 4] or "-", function()
      remember()
      poke(a, (peek(a) & 15) | (((peek(a) >> 4) + 1) % 5 << 4))
    end)
    fb_text(278, 16, "wave", C.dim)
    number(298, 14, 18, (peek(a + 1) >> 4) & 3, 0, 3, function(v) poke(a + 1, (peek(a + 1) & 15) | v << 4) end)
  end
  toggle(122, 25, 30, "mute", peek(a + 2) & 2 == 2, function(on) poke(a + 2, on and peek(a + 2) | 2 or peek(a + 2) & ~2) end)
  toggle(154, 25, 40, "free phase", peek(a + 2) & 8 == 8, function(on) poke(a + 2, on and peek(a + 2) | 8 or peek(a + 2) & ~8) end)
  if k == 0 then
    fb_text(122, 40, "an empty node: choose a kind above", C.dim)
    return
  end
  -- the seven parameters: flags, value A (full envelope), B (envelope at zero), envelope, scale
  local y = 38
  local fx = { 150, 160, 170, 186, 202 }
  fb_text(122, y, "param", C.dim)
  for i, fb in ipairs(FLAG_BITS) do fb_text(fx[i] + 1, y, fb[2], C.dim) end
  for _, h in ipairs({ { 228, "A" }, { 252, "B" }, { 270, "env" }, { 290, "x" } }) do fb_text(h[1], y, h[2], C.dim) end
  local names = PARAMS[k] or PARAMS[1]
  for p = 0, 6 do
    local pa = param_at(node, p)
    local yy = y + 9 + 11 * p
    local signed = SIGNED[k] and SIGNED[k][p]
    fb_text(122, yy + 2, names[p + 1], names[p + 1] == "-" and C.dim or C.text)
    local f = peek(pa)
    for i, fb in ipairs(FLAG_BITS) do
      local on = (f >> fb[1]) & 1 == 1
      toggle(fx[i], yy, #fb[2] * 4 + 2, fb[2], on, function(v) poke(pa, v and f | (1 << fb[1]) or f & ~(1 << fb[1])) end)
    end
    local fmt = signed and function(v) return tostring(s8(v)) end or nil
    number(220, yy, 22, peek(pa + 1), 0, 255, function(v) poke(pa + 1, v) end, fmt)
    number(244, yy, 22, peek(pa + 2), 0, 255, function(v) poke(pa + 2, v) end, fmt)
    local s = peek(pa + 3)
    number(268, yy, 16, s & 15, 0, 15, function(v) poke(pa + 3, (s & 0xF0) | v) end)
    number(286, yy, 16, s >> 6, 0, 3, function(v) poke(pa + 3, (s & 0x3F) | v << 6) end,
           function(v) return ({ "1", "4", "16", "64" })[v + 1] end)
  end
end

local ENV_TYPES = { [0] = "adsr", "lfo", "data" }

local function draw_envelope()
  local a = env_at(env)
  local x = 322
  fb_text(x, 16, "envelope", C.dim)
  number(x + 36, 14, 24, env, 0, 8, function(v) env = v end, nil, true)
  local t = peek(a)
  button(x + 64, 14, 30, ENV_TYPES[t] or "?", function() remember() poke(a, (t + 1) % 3) end)
  local function field(y, label, at, lo, hi)
    fb_text(x, y + 2, label, C.dim)
    number(x + 52, y, 30, peek(at), lo or 0, hi or 255, function(v) poke(at, v) end)
  end
  if t == 0 then
    field(27, "attack", a + 8)
    field(38, "decay", a + 9)
    field(49, "sustain", a + 10)
    field(60, "release", a + 11)
  elseif t == 1 then
    field(27, "period", a + 12)
    field(38, "phase", a + 14)
  else
    field(27, "step", a + 2)
    -- sixteen levels: a press sets the level under the pointer
    local bx, by, bw, bh = x, 40, 112, 40
    fb_rect(bx, by, bw, bh, C.bar)
    for s = 0, 15 do
      local v = peek(a + 8 + s)
      local hgt = v * (bh - 2) // 255
      fb_rect(bx + 7 * s + 1, by + bh - 1 - hgt, 5, hgt, C.select)
      hot(bx + 7 * s, by, 7, bh, function(b, d, px, py)
        remember()
        poke(a + 8 + s, mid(0, (by + bh - 1 - py) * 255 // (bh - 2), 255))
      end)
    end
  end
  local y = 84
  field(y, "loop start", a + 3, 0, 16)
  field(y + 11, "loop end", a + 4, 0, 16)
  field(y + 22, "start step", a + 5, 0, 16)
  local f = a + 1
  toggle(x, y + 34, 34, "interp", peek(f) & 1 == 1, function(on) poke(f, on and peek(f) | 1 or peek(f) & ~1) end)
  toggle(x + 36, y + 34, 34, "rnd at", peek(f) & 8 == 8, function(on) poke(f, on and peek(f) | 8 or peek(f) & ~8) end)
  toggle(x + 72, y + 34, 40, "loop all", peek(f) & 16 == 16, function(on) poke(f, on and peek(f) | 16 or peek(f) & ~16) end)
  fb_text(x, y + 48, "keys play instrument " .. inst, C.dim)
  fb_text(x, y + 56, "z s x d c v g b h n j m", C.dim)
  fb_text(x, y + 64, "q 2 w 3 e r 5 t 6 y 7 u", C.dim)
  fb_text(x, y + 72, "octave " .. octave .. "   [ ] change it", C.dim)
end

local function draw_track()
  local a = track_at(track)
  local n = rows_of(track)
  fb_text(4, 16, "track", C.dim)
  number(28, 14, 28, track, 0, N_TRACK - 1, function(v) track, row, top = v, 0, 0 end, nil, true)
  fb_text(60, 16, "rows", C.dim)
  number(80, 14, 24, n, 1, 64, function(v) set_rows(track, v) end)
  fb_text(108, 16, "speed", C.dim)
  number(132, 14, 24, peek(a + 2), 0, 255, function(v) poke(a + 2, v) end)
  fb_text(160, 16, "loop", C.dim)
  number(180, 14, 24, peek(a + 3), 0, 64, function(v) poke(a + 3, v) end)
  number(206, 14, 24, peek(a + 4), 0, 64, function(v) poke(a + 4, v) end)
  button(234, 14, 30, playing == "track" and "stop" or "play", function()
    if playing then stop() else play_track() end
  end, playing == "track")
  fb_text(272, 16, "new notes: instrument", C.dim)
  number(360, 14, 24, inst, 0, N_INST - 1, function(v) inst = v end, nil, true)
  fb_text(388, 16, "vol", C.dim)
  number(404, 14, 24, volume, 0, 255, function(v) volume = v end, nil, true)
  -- the rows
  local visible = (H - 12 - 28) // 7
  if row < top then top = row elseif row >= top + visible then top = row - visible + 1 end
  local xs = { 20, 36, 48, 60, 68 }
  fb_text(4, 26, "row", C.dim)
  for c, label in ipairs({ "note", "in", "vl", "f", "par" }) do fb_text(xs[c], 26, label, C.dim) end
  for r = top, math.min(n - 1, top + visible - 1) do
    local y = 34 + 7 * (r - top)
    if r == row then fb_rect(2, y - 1, 82, 7, C.bar) end
    fb_text(4, y, string.format("%2d", r), r % 4 == 0 and C.mark or C.dim)
    for c = 1, 5 do
      local v = peek(cell_at(track, r, c))
      local text
      if c == 1 then text = note_name(v)
      elseif c == 4 then text = v == 255 and "." or string.char(mid(32, v, 126))
      elseif c == 5 then text = string.format("%3d", v)
      else text = v == 255 and ".." or string.format("%2d", v) end
      if r == row and c == col then
        if typed then text = typed end
        fb_rect(xs[c] - 1, y - 1, 4 * #text + 1, 7, C.active)
      end
      fb_text(xs[c], y, text, v == 255 and C.dim or C.text)
      hot(xs[c] - 1, y - 1, 4 * #text + 2, 7, function(b, d) if d == 0 then row, col, typed = r, c, nil end end)
    end
  end
  -- the tracks around this one, to choose from
  fb_text(100, 26, "tracks: click one to edit it", C.dim)
  local first_t = mid(0, track - visible // 2, N_TRACK - visible)
  for t = first_t, math.min(N_TRACK - 1, first_t + visible - 1) do
    local y = 34 + 7 * (t - first_t)
    local notes = ""
    for r = 0, math.min(7, rows_of(t) - 1) do notes = notes .. note_name(peek(cell_at(t, r, 1))) .. " " end
    fb_text(100, y, string.format("%2d ", t) .. notes, t == track and C.mark or C.dim)
    hot(100, y - 1, 140, 7, function(b, d) if d == 0 then track, row, top = t, 0, 0 end end)
  end
  fb_text(250, 34, "the piano keys enter a note in the row:", C.dim)
  fb_text(250, 42, "  (z s x d c v ... and q 2 w 3 e ...)", C.dim)
  fb_text(250, 50, "digits: instrument, volume, parameter", C.dim)
  fb_text(250, 58, "letters: effect (s slide, v vibrato ...)", C.dim)
  fb_text(250, 66, "delete clears, space plays, [ ] octave", C.dim)
end

local function draw_music()
  fb_text(4, 16, "pattern", C.dim)
  number(36, 14, 28, pat, 0, N_PAT - 1, function(v) pat = v prow = v end, nil, true)
  button(68, 14, 30, playing == "music" and "stop" or "play", function()
    if playing then stop() else play_music() end
  end, playing == "music")
  fb_text(104, 16, "a pattern plays a track on each channel; [ loop start, ] loop back, x stop", C.dim)
  fb_text(4, 26, "pat   ch0 ch1 ch2 ch3 ch4 ch5 ch6 ch7  [ ] x", C.dim)
  local visible = (H - 12 - 28) // 7
  if prow < ptop then ptop = prow elseif prow >= ptop + visible then ptop = prow - visible + 1 end
  for p = ptop, math.min(N_PAT - 1, ptop + visible - 1) do
    local y = 34 + 7 * (p - ptop)
    if p == prow then fb_rect(2, y - 1, 180, 7, C.bar) end
    fb_text(4, y, string.format("%3d", p), p == pat and C.mark or C.dim)
    for c = 1, 11 do
      local x = c <= 8 and 24 + 16 * (c - 1) or 152 + 8 * (c - 9)
      local text
      if c <= 8 then
        local t = pattern_track(p, c - 1)
        text = t and string.format("%3d", t) or " --"
      else
        text = (peek(pat_at(p) + 8) >> PATTERN_FLAGS[c - 8][1]) & 1 == 1 and PATTERN_FLAGS[c - 8][3] or "."
      end
      if p == prow and c == pcol then
        if typed then text = typed end
        fb_rect(x - 1, y - 1, 4 * #text + 1, 7, C.active)
      end
      fb_text(x, y, text, C.text)
      hot(x - 1, y - 1, 4 * #text + 2, 7, function(b, d) if d == 0 then prow, pcol, pat, typed = p, c, p, nil end end)
    end
  end
end

local TABS = { { "instrument", "instrument" }, { "track", "tracks" }, { "music", "music" } }

function ed.draw()
  hits = {}
  cls(C.bg)
  fb_rect(0, 0, W, 12, C.bar)
  for i, t in ipairs(TABS) do
    button(4 + 52 * (i - 1), 2, 50, t[2], function() view, typed = t[1], nil end, view == t[1])
  end
  fb_text(164, 4, "octave " .. octave, C.dim)
  local mark = ed.dirty and "* " or ""
  fb_text(206, 4, mark .. ui.clip_path(ed.file or "", W - 206 - 4 * #mark - 2), ed.dirty and C.mark or C.dim)
  if view == "instrument" then
    draw_nodes()
    draw_node()
    draw_envelope()
  elseif view == "track" then
    draw_track()
  else
    draw_music()
  end
  ui.draw_status(W, H, "f1 keys  ctrl+s save  ctrl+r run  ctrl+z undo  tab view  space play  piano keys play", ed.dirty)
end

-- input ---------------------------------------------------------------------------------------------

local function commit_typed()
  if not typed then return end
  local v = tonumber(typed)
  typed = nil
  if not v then return end
  remember()
  if view == "track" then poke(cell_at(track, row, col), mid(0, v, 255))
  else set_pattern_track(prow, pcol - 1, mid(0, v, N_TRACK - 1)) end
end

-- The keys of the grids move their cursor and edit the cell under it; those of the views the
-- grids are not in do nothing. on(grid) is what a key does in the "track" or "music" grid.
local function in_grid(on)
  return function(ev)
    local run = on[view]
    if run then run(ev) end
  end
end

local function next_row() row = math.min(rows_of(track) - 1, row + 1) end
local function next_pattern()
  prow = math.min(N_PAT - 1, prow + 1)
  pat = prow
end

-- what the keys do (their rows are KEYS.sfxed in /system/lib/keys.lua)
local actions = {
  view = function()
    commit_typed()
    view = view == "instrument" and "track" or view == "track" and "music" or "instrument"
  end,
  play = function()
    if playing then stop() elseif view == "music" then play_music() else play_track() end
  end,
  stop = function()
    typed = nil
    stop()
  end,
  octave_down = function() octave = math.max(0, octave - 1) end,
  octave_up = function() octave = math.min(9, octave + 1) end,
  -- a piano key held repeats: its note goes on sounding
  piano = function(ev)
    if sounding[ev.sc] then return end
    local pitch = octave * 12 + PIANO[ev.sc]
    if view == "track" and col == 1 then
      enter_note(pitch)
      play_note(ev.sc, pitch, inst)
    elseif view == "instrument" then
      play_note(ev.sc, pitch, inst)
    end
  end,
  up = in_grid({
    track = function() commit_typed() row = math.max(0, row - 1) end,
    music = function() commit_typed() prow = math.max(0, prow - 1) pat = prow end,
  }),
  down = in_grid({
    track = function() commit_typed() next_row() end,
    music = function() commit_typed() next_pattern() end,
  }),
  left = in_grid({
    track = function() commit_typed() col = math.max(1, col - 1) end,
    music = function() commit_typed() pcol = math.max(1, pcol - 1) end,
  }),
  right = in_grid({
    track = function() commit_typed() col = math.min(5, col + 1) end,
    music = function() commit_typed() pcol = math.min(11, pcol + 1) end,
  }),
  page_up = in_grid({ track = function() row = math.max(0, row - 8) end }),
  page_down = in_grid({ track = function() row = math.min(rows_of(track) - 1, row + 8) end }),
  enter = in_grid({
    track = function() commit_typed() next_row() end,
    music = function()
      if pcol > 8 then
        remember()
        local a = pat_at(prow) + 8
        poke(a, peek(a) ~ (1 << PATTERN_FLAGS[pcol - 8][1]))
      else
        commit_typed()
        next_pattern()
      end
    end,
  }),
  clear = in_grid({
    track = function()
      typed = nil
      remember()
      poke(cell_at(track, row, col), col == 5 and 0 or 255)
      if col == 1 then poke(cell_at(track, row, 2), 255) poke(cell_at(track, row, 3), 255) end
      next_row()
    end,
    music = function()
      typed = nil
      if pcol <= 8 then remember() set_pattern_track(prow, pcol - 1, nil) end
    end,
  }),
}

-- a piano key let go ends its note
local function release_notes()
  for sc in pairs(sounding) do
    if not ui.held(sc) then release(sc) end
  end
end

-- digits go into the number under the cursor of a grid; letters into the effect column
function ed.on_text(ev)
  ed.redraw = true
  for ch in ev.text:gmatch(".") do
    if view == "track" and col == 4 then
      if ch:match("%a") or ch:match("[%-%+<>]") then
        remember()
        poke(cell_at(track, row, 4), string.byte(ch))
        row = math.min(rows_of(track) - 1, row + 1)
      end
    elseif (view == "track" and col > 1) or (view == "music" and pcol <= 8) then
      if ch:match("%d") then
        typed = ((typed or "") .. ch):sub(-3)
      end
    end
  end
end

function ed.on_press(ev)
  local h = ui.hit(hits, ev.x, ev.y)
  if h and ev.b <= 2 then
    commit_typed()
    h.on(ev.b, 0, ev.x, ev.y)
    ed.redraw = true
  end
end

function ed.on_wheel(dy)
  local h = ui.hit(hits, ui.mouse.x, ui.mouse.y)
  if h then
    h.on(0, dy > 0 and 1 or -1, ui.mouse.x, ui.mouse.y)
    ed.redraw = true
  end
end

-- the loop ----------------------------------------------------------------------------------

local frame = 0
ed.actions = actions
-- the play button follows the sound; a piano key let go ends its note
function ed.tick()
  release_notes()
  frame += 1
  if playing and frame % 15 == 0 then
    if stat(STAT.anything_playing) == 0 then playing = nil end
    return true
  end
end
ED.editor(ed, "/c/sfx/0.sfx")
