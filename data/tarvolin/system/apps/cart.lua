-- cart window: the graphics, map and sound editors of one cart as tabs of one window, and a
-- tab that opens its code in the code editor (one code window a cart). Ctrl+Tab (or
-- Ctrl+PageDown) goes to the next tab; Ctrl+R has every window of the cart save what changed
-- and runs the cart, Ctrl+Shift+S saves what changed and the cart as another. A tab with
-- unsaved changes has a "*", the code tab while the cart's code window has them.

load(fetch("/system/lib/edkit.lua"), "@/system/lib/edkit.lua")()  -- with open.lua and ui.lua
local C = ui.C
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

-- Ctrl+Tab and Ctrl+PageDown, Ctrl+PageUp (rows of KEYS.editors)
function ED.tab(d)
  for i, t in ipairs(TABS) do
    if t == cur then return choose(TABS[(i - 1 + d) % #TABS + 1]) end
  end
end

-- the cart's code in the code editor, which shows each of its text files as a tab; the code
-- window open already comes to the front
local function open_code()
  local ok, err = edit_file(cart, "code")
  if not ok then ui.say(err, C.err) end
end

-- The code is edited in a window of its own, which the window manager says holds changes to
-- the cart's text files (those its code window shows as tabs)
local function code_unsaved()
  for _, p in ipairs(ED.elsewhere) do
    local name = type(p) == "string" and p:sub(#cart + 2)
    if name and p:sub(1, #cart + 1) == cart .. "/" and not name:find("/", 1, true)
       and (name:match("%.lua$") or name:match("%.txt$")) then
      return true
    end
  end
  return false
end

local function tab_bar()
  fb_rect(0, 0, W, TAB_H, C.edge)
  local x, hits = 2, {}
  local function tab(label, on, chosen)
    local w = 4 * #label + 8
    fb_rect(x, 2, w, TAB_H - 2, chosen and C.bg or C.bar)
    fb_text(x + 4, 4, label, chosen and C.mark or C.text)
    ui.hot(hits, x, 0, w, TAB_H, on)
    x += w + 2
  end
  tab("code" .. (code_unsaved() and "*" or ""), open_code, false)
  for _, t in ipairs(TABS) do
    tab(t.name .. (t.ed.unsaved() and "*" or ""), function() choose(t) end, t == cur)
  end
  fb_text(x + 6, 4, "cart " .. ui.clip_path(cart or "", W - x - 28), C.dim)
  return hits
end
local tab_hits = {}

-- events go to the editor of the tab shown, with the pointer in its own coordinates; a press
-- on the tab bar chooses a tab, and the pointer moving over it with no button held is no one's
local function deliver(ev)
  if ev.y and ev.y < TAB_H then
    if ev.kind == "press" then
      local hit = ev.b == 1 and ui.hit(tab_hits, ev.x, ev.y)
      if hit then hit.on() end
      return
    end
    if ev.kind == "move" and ev.b == 0 then return end
  end
  if ev.y then ev.y -= TAB_H end
  ui.mouse.y -= TAB_H
  ED.deliver(cur.ed, ev)
  ui.mouse.y += TAB_H
end

palt(0, false)
local front, back = fb_init(W, H), userdata("u8", W, H - TAB_H)
ED.display = front  -- where drawing goes back to after a picture of the cart
cart = fullpath(argv and argv[1] or "/c") or "/c"
ED.cart = cart  -- running and saving it as another take every tab
-- (a new cart's folder is made by its first save: one closed unsaved leaves nothing behind)
local docs = {}
for i, t in ipairs(TABS) do
  t.ed.on_open(join(cart, t.file))
  docs[i] = t.ed
end
ED.keep_work(docs, cart, function(path)
  for _, t in ipairs(TABS) do
    if t.ed.path() == path then return choose(t) end
  end
end)
-- a part that holds something else opened empty: the window says so
local foreign = {}
for _, t in ipairs(TABS) do foreign[#foreign + 1] = t.ed.foreign end
-- so does a cart that could not be read whole (it is read-only)
local cart_kind, cart_why = _cart_state(join(cart, "main.lua"))
-- (the way out is said once: the machine's reason may name it already)
if cart_kind then
  foreign[#foreign + 1] = cart_why:find("Ctrl+Shift+S", 1, true) and cart_why
                          or cart_why .. "; Ctrl+Shift+S saves the work as another cart"
end
if #foreign > 0 then ui.say(table.concat(foreign, "; "), C.err) else ui.say("editing the cart " .. cart) end
local was_unsaved = ""
while true do
  local any = ED.read(deliver)
  work_tick()
  -- the tab bar follows what is unsaved
  local now = table.concat(ED.unsaved(), " ")
  if now ~= was_unsaved then any = true end
  was_unsaved = now
  local switched = show_tab
  show_tab = false
  _set_draw_target(back)
  ui.mouse.y -= TAB_H  -- the editor draws in its own coordinates, the pointer too
  local drew = cur.ed.frame(any or switched)
  ui.mouse.y += TAB_H
  if drew and ED.showing_help then ui.draw_sheet(W, H - TAB_H, cur.ed.keys.help()) end
  _set_draw_target(front)
  if drew then blit(back, front, 0, 0, 0, TAB_H) end
  if any or switched then tab_hits = tab_bar() end
  flip()
end
