-- One process shows others' displays: a 6x4 source display copied whole, clipped, past its
-- mapped bytes and through a blit mask; the answers for what cannot be copied; the cycles each
-- kind of copy costs. One stage per frame.
local F = 279620

local function used(id)
  local _, u = _run_process_slice(id, 1)
  return math.floor(u * F + 0.5)
end

local function grid(t)
  for y = 0, t:height() - 1 do
    local row = {}
    for x = 0, t:width() - 1 do row[#row + 1] = string.format("%02x", t:get(x, y)) end
    printh("  " .. table.concat(row, " "))
  end
end

-- a 6x4 display of the values 1..24 (the bit 0x10 set in 16..24), shown through a window of
-- exactly its 24 bytes, with the given blit mask
local function source(mask)
  return _create_process_from_code(string.format([[
local d = userdata("u8", 6, 4)
_set_draw_target(d)
_map_ram(d, 0x10000)
poke2(0x5478, 6, 4)
poke(0x547D, %d)
for i = 0, 23 do poke(0x10000 + i, i + 1) end
while true do flip() end]], mask), "src", "/apps/src.lua")
end

local plain, masked = source(0), source(0x10)
local busy = _create_process_from_code("poke(0x547F, 2) while true do end", "busy", "/apps/busy.lua")
used(plain)
used(masked)
_run_process_slice(busy, 0.01)

local t = userdata("u8", 10, 6)
_set_draw_target(t)
printh("size " .. table.concat({_get_process_display_size(plain)}, " ") .. ", missing " ..
       table.concat({_get_process_display_size(999)}, " "))
printh("ppeek " .. _ppeek(plain, 0x10005) .. " " .. _ppeek(plain, "0x5478") .. " " .. _ppeek4(plain, 0x10000) ..
       " missing " .. _ppeek(999, 0x10000) .. " " .. _ppeek4(999, 0))

printh("whole at 2,1: " .. tostring((_blit_process_video(plain, 0, 0, nil, nil, 2, 1))))
grid(t)

t:set(0, 0, 0)
for y = 0, 5 do for x = 0, 9 do t:set(x, y, 0) end end
clip(1, 1, 4, 3)
printh("clipped, from 1,1 at 0,0, 5 rows: " .. tostring((_blit_process_video(plain, 1, 1, 8, 5))))
grid(t)
clip()

for y = 0, 5 do for x = 0, 9 do t:set(x, y, 0x30) end end
printh("masked: " .. tostring((_blit_process_video(masked))))
grid(t)

-- the copy's rows end one before the target's right edge, at it and one past it (cut there), the
-- last of them on the target's last row
for _, dx in ipairs({3, 4, 5}) do
  for y = 0, 5 do for x = 0, 9 do t:set(x, y, 0) end end
  printh("to the right and bottom edges, at " .. dx .. ",2: " .. tostring((_blit_process_video(plain, 0, 0, nil, nil, dx, 2))))
  grid(t)
end

printh("frame not ready " .. tostring((_blit_process_video(busy))) .. ", missing " ..
       tostring((_blit_process_video(999))))

-- a sandboxed process sees only itself and its descendants
local boxed = _create_process_from_code(string.format([[
_set_draw_target(userdata("u8", 6, 4))
poke2(0x5478, 6, 4)
printh("sandboxed: " .. _ppeek(%d, 0x10005) .. " " .. _ppeek4(%d, 0x10000) .. " " ..
       tostring((_blit_process_video(%d))) .. " " .. table.concat({_get_process_display_size(%d)}, " ") ..
       ", itself " .. table.concat({_get_process_display_size(pid())}, " "))
while true do flip() end]], plain, plain, plain, plain), "boxed", "/apps/boxed.lua", "bbs")
used(boxed)
flip()

-- cycles of copies into a 480x270 target: each measured against the same call of a global
-- that charges nothing
local function copier(fn, src, w, h)
  return _create_process_from_code(string.format([[
_set_draw_target(userdata("u8", 480, 270))
flip()
local f = %s
f(%d, 0, 0, %d, %d)
flip()
while true do flip() end]], fn, src, w, h), "copy", "/apps/copy.lua")
end
local cases = {{"whole", plain, 480, 270}, {"100x100", plain, 100, 100}, {"100x100 masked", masked, 100, 100}}
local procs = {}
for i, c in ipairs(cases) do
  procs[i] = {copier("_blit_process_video", c[2], c[3], c[4]), copier("_count_p", c[2], c[3], c[4])}
  used(procs[i][1])
  used(procs[i][2])
end
flip()
for i, c in ipairs(cases) do
  printh("cost " .. c[1] .. ": " .. (used(procs[i][1]) - used(procs[i][2])))
end
