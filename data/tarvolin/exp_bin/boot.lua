--[[ boot.lua of the player runtime: the root process of an exported player.

  The player boots this cart as its /system and unpacks the cart it carries at /ram/cart.
  The cart's main.lua runs as the displayed process (id 3) on a framebuffer of its own; the
  player quits when that process has ended.
]]

local HEAD = [==[
local fb = userdata("u8", 480, 270)
_map_ram(fb, 0x10000)
_set_draw_target(fb)
poke(0x5508, 63) poke(0x5509, 63) poke(0x550a, 63) poke(0x550b, 63)  -- draw into every bit
pal()
for i = 0, 63 do poke(0x5480 + i, i) end  -- identity display remap
poke2(0x5478, 480)
poke2(0x547A, 270)
_signal(37)  -- the cart's picture replaces the boot screen
]==]

local code = fetch("/ram/cart/main.lua")
if type(code) != "string" then
  printh("** player: no cart to run")
  _signal(33)
  while true do flip() end
end

-- process 2 only waits, so that the cart becomes process 3, the one shown
_create_process_from_code("while true do flip() end", "player", "/system/player.lua")
local cart = _create_process_from_code(HEAD .. code, "cart", "/ram/cart/main.lua")

while true do
  if not cart or _process_state(cart) != 0 then
    _signal(33)
  else
    _run_process_slice(2, 0.05)
    _run_process_slice(cart, 0.9)
  end
  flip()
end
