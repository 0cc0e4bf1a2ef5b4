-- cart window: the graphics, map and sound editors of one cart as tabs of one window, and a
-- tab that opens its code in the code editor (one code window a cart). Ctrl+Tab (or
-- Ctrl+PageDown) goes to the next tab; Ctrl+R has every window of the cart save what changed
-- and runs the cart, Ctrl+Shift+S saves what changed and the cart as another. A tab with
-- unsaved changes has a "*".

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()  -- with open.lua
local C, K = ED.C, ED.K
local W, H = peek2(ADDR.display_w), peek2(ADDR.display_h)
local TAB_H = 11

-- the parts the tabs edit are those open.lua names, in the same order
local TABS = {
  { name = "graphics", app = "/system/apps/gfxed.lua", file = CART_PARTS[1] },
  { name = "map", app = "/system/apps/maped.lua", file = CART_PARTS[2] },
  { name = "sound", app = "/system/apps/sfxed.lua", file = CART_PARTS[3] },
}

-- each editor hands its handlers to this window instead of running its own loop
ED.hosting, ED.area = {}, { w = W, h = H - TAB_H }
for i, t in ipairs(TABS) do
  load(fetch(t.app), "@" .. t.app)()
  t.ed = ED.hosting[i]
end
local cur = TABS[1]
local cart
local show_tab = true

local function choose(t)
  cur, show_tab = t, true
  if t.ed.on_show then t.ed.on_show() end
end

-- the cart's code in the code editor, which shows each of its text files as a tab; the code
-- window open already comes to the front
local function open_code()
  local ok, err = edit_file(cart, "code")
  if not ok then ED.say(err, C.warn) end
end

local function tab_bar()
  fb_rect(0, 0, W, TAB_H, C.edge)
  local x = 2
  local function tab(label, on, chosen)
    local w = 4 * #label + 8
    fb_rect(x, 2, w, TAB_H - 2, chosen and C.bg or C.panel)
    fb_text(x + 4, 4, label, chosen and C.mark or C.text)
    local at = x
    x += w + 2
    return { x = at, y = 0, w = w, h = TAB_H, on = on }
  end
  local hits = { tab("code", open_code, false) }
  for _, t in ipairs(TABS) do
    hits[#hits + 1] = tab(t.name .. (t.ed.unsaved() and "*" or ""), function() choose(t) end, t == cur)
  end
  fb_text(x + 6, 4, "cart " .. (cart or ""):sub(-60), C.dim)
  return hits
end
local tab_hits = {}

-- events go to the editor of the tab shown, with the pointer in its own coordinates
local proxy = {}
function proxy.on_key(sc)
  if ED.ctrl() and (sc == K.tab or sc == K.pagedown or sc == K.pageup) then
    for i, t in ipairs(TABS) do
      if t == cur then return choose(TABS[(i + (sc == K.pageup and -2 or 0)) % #TABS + 1]) end
    end
  end
  -- running and saving the cart as another take every tab
  if ED.ctrl() and sc == K.r and not ED.shift() then return ED.run(cart .. "/main.lua", cart) end
  if ED.ctrl() and sc == K.s and ED.shift() then return ED.save_cart_as(cart .. "/main.lua", ED.save_changed, cart) end
  if cur.ed.on_key then cur.ed.on_key(sc) end
end
function proxy.on_mouse(m)
  if ED.mouse.y < TAB_H and ED.mouse.b == 0 and ED.mouse.released == 0 then return end
  if ED.mouse.pressed & 1 ~= 0 and ED.mouse.y < TAB_H then
    local hit = ED.hit(tab_hits, ED.mouse.x, ED.mouse.y)
    if hit then hit.on() end
    return
  end
  ED.mouse.y -= TAB_H
  if cur.ed.on_mouse then cur.ed.on_mouse(m) end
  ED.mouse.y += TAB_H
end
for _, name in ipairs({ "on_keyup", "on_text", "on_wheel" }) do
  proxy[name] = function(...) if cur.ed[name] then cur.ed[name](...) end end
end

palt(0, false)
local front, back = fb_init(W, H), userdata("u8", W, H - TAB_H)
cart = fullpath(argv and argv[1] or "/c") or "/c"
if fstat(cart) == nil then mkdir(cart) end
local docs = {}
for i, t in ipairs(TABS) do
  t.ed.on_open(cart .. "/" .. t.file)
  docs[i] = t.ed
end
ED.keep_work(docs, cart, function(path)
  for _, t in ipairs(TABS) do
    if t.ed.path() == path then return choose(t) end
  end
end)
ED.say("editing the cart " .. cart)
local was_unsaved = ""
while true do
  local any = ED.pump(proxy)
  if ED.tick() then any = true end
  work_tick()
  -- the tab bar follows what is unsaved
  local now = table.concat(ED.unsaved(), " ")
  if now ~= was_unsaved then any = true end
  was_unsaved = now
  local switched = show_tab
  show_tab = false
  _set_draw_target(back)
  local drew = cur.ed.frame(any or switched)
  if drew and ED.showing_help then ED.draw_help(W, H - TAB_H, cur.ed.help) end
  _set_draw_target(front)
  if drew then blit(back, front, 0, 0, 0, TAB_H) end
  if any or switched then tab_hits = tab_bar() end
  flip()
end
