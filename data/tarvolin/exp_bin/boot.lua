--[[ boot.lua of the player runtime: the root process of an exported player.

  The player boots this cart as its /system and unpacks the cart it carries at /ram/cart. The
  cart runs as the desktop's `run` runs it, through the same start-up library (lib/, the
  desktop's own): palette, display, font, buttons and the _init/_update/_draw calls. The screen
  (process 3, the one shown) puts the cart's display in the middle of the picture and passes
  the input on to it. The player quits when the cart has ended; a cart that stops with an error
  keeps its message on the screen until the window is closed (headless, it quits at once), and
  the player's exit status says it failed.
]]

load(fetch("/system/lib/launch.lua"), "@/system/lib/launch.lua")()
KEEP_ENDED = false  -- a cart without callbacks ends after its main chunk, and the player with it

-- process 2 only empties its inbox, so that the screen becomes process 3, the one shown
_create_process_from_code("while true do while _read_message() do end flip() end", "player", "/system/player.lua")
launch("/system/screen.lua", "screen", 480, 270)

local cart, err
if fstat("/ram/cart/main.lua") == "file" then
  cart, err = run_file("/ram/cart")
else
  err = "no cart to run: sysrom.dat beside the player holds none that unpacks; export the player again"
end
if not cart then send_message(3, { event = "report_error", content = err }) end
local told  -- the screen knows the cart has ended

while true do
  local list = _get_process_list()
  local share = 0.9 / math.max(1, #list - 1)
  for i = 1, #list do
    local id = list[i].id
    if id != 1 and _process_state(id) == 0 then _run_process_slice(id, share) end
  end
  -- A cart that has ended is the end of the player. The screen is told and decides: the error
  -- of a cart that stopped with one reached it before this message, and stays on the screen.
  local state = cart and _process_state(cart)
  if (state == 1 or state == -1) and not told then
    told = true
    send_message(3, { event = "cart_ended" })
  end
  flip()
end
