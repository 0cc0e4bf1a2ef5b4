-- export_cart(path, [replace]): the cart at path (a cart file such as game.tvq, or a folder
-- holding main.lua) as stand-alone players for Linux, Windows and macOS, each in a folder and a
-- zip archive, below /exports/NAME (NAME from the cart's file name). Returns true and a message
-- that says where the players and archives are, or false and why not. Two carts can have one
-- NAME (game and game.tvq.png, /sub/ends and /ends): the folder names the cart whose players
-- it holds, and those of another cart are replaced only with replace true; without it the
-- export returns false, the question to ask and true. starting, when given, is called with the
-- players' folder once the export is sure to begin, before its seconds of work, so the asker can
-- say so first (a caller running in a coroutine may yield there to show it).
--
-- Any program may call it: the machine's exporter reads its parameters from the first 0x900
-- bytes of the calling process's RAM, which hold what they held before once it returns. A
-- folder cart is packed whole into a cart file first, so the player carries every file of it.

load(fetch("/system/lib/drive.lua"), "@/system/lib/drive.lua")()

local EXPORTS = "/exports"

local STAGE = "/ram/export"          -- folder carts are packed here
local PLAYER_LIMIT = 32 * 1024 * 1024  -- the largest cart a player reads
-- The answers to the question export_cart returns: y replaces the other players, n keeps them.
EXPORT_ANSWERS = { { key = "y", label = "replace" }, { key = "n", label = "keep them", safe = true } }
local FROM = "exported_from.txt"     -- beside the players: the path of their cart

-- the players' icon of a cart without a label: 16x16 colour indices of the system palette, a
-- hex digit a pixel, 0 clear
local ICON = {
  "0000000000000000", "00ffffffffffff00", "0feeeeeeeeeeeef0", "0feeee7eeeeeeef0",
  "0feeee77eeeeeef0", "0feeee777eeeeef0", "0feeee7777eeeef0", "0feeee77777eeef0",
  "0feeee7777eeeef0", "0feeee777eeeeef0", "0feeee77eeeeeef0", "0feeee7eeeeeeef0",
  "0feeeeeeeeeeeef0", "00ffffffffffff00", "000000cccc000000", "0000cccccccc0000",
}

-- The icon as 16 rows of 16 colour indices (0 clear): made from the cart's label when it has one
-- (label.png, else label.qoi, as the picture cart shows it), else the one above. From the label
-- its middle square, every pixel of it counted: an icon pixel is the colour most of its part
-- shows, unless that is the label's background and another colour, which no pixel beside shows
-- as its most, covers a 32nd of the part: that one shows (a thin sprite or a line of text would
-- otherwise vanish into the background); black becomes the darkest colour that is not clear.
local function darkest()
  local best, low = 1, math.huge
  for i = 1, 63 do
    local c = peek4(ADDR.palettes + 4 * i)
    local l = 2 * (c >> 16 & 255) + 7 * (c >> 8 & 255) + (c & 255)
    if l < low then best, low = i, l end
  end
  return best
end

local function label_of(folder)
  for _, name in ipairs({ "label.png", "label.qoi" }) do
    if fstat(join(folder, name)) == "file" then
      local v = fetch(join(folder, name))
      if type(v) == "userdata" then
        local w, h = v:attribs()
        if w == 480 and h == 270 then return v end
      end
      return nil  -- a label.png that does not fit is not replaced by the other
    end
  end
end

local function icon_of(folder)
  local label = folder and label_of(folder)
  local rows, cells, total = {}, {}, {}
  if label then
    for y = 0, 15 do
      for x = 0, 15 do
        local count, y0, y1 = {}, flr(y * 270 / 16), flr((y + 1) * 270 / 16) - 1
        for ly = y0, y1 do
          for lx = 105 + flr(x * 270 / 16), 105 + flr((x + 1) * 270 / 16) - 1 do
            local v = label:get(lx, ly) & 63
            count[v] = (count[v] or 0) + 1
          end
        end
        for v, n in pairs(count) do total[v] = (total[v] or 0) + n end
        cells[y * 16 + x] = { count = count, area = (y1 - y0 + 1) * (flr((x + 1) * 270 / 16) - flr(x * 270 / 16)) }
      end
    end
  end
  -- the most of a count, the lowest colour first on a tie; skip is left out
  local function most_of(count, skip)
    local c, n = nil, 0
    for v = 0, 63 do
      if v ~= skip and (count[v] or 0) > n then c, n = v, count[v] end
    end
    return c, n
  end
  local back = label and most_of(total)
  for _, cell in pairs(cells) do cell.most = most_of(cell.count) end
  -- a colour that a cell beside shows already is the edge of a larger shape there, not a detail
  local function beside(x, y, c)
    for dy = -1, 1 do
      for dx = -1, 1 do
        local n = x + dx >= 0 and x + dx < 16 and cells[(y + dy) * 16 + x + dx]
        if n and n.most == c then return true end
      end
    end
  end
  for y = 0, 15 do
    rows[y + 1] = {}
    for x = 0, 15 do
      local c = tonumber(ICON[y + 1]:sub(x + 1, x + 1), 16)
      if label then
        local cell = cells[y * 16 + x]
        c = cell.most
        if c == back then
          local other, n = most_of(cell.count, back)
          if other and n * 32 >= cell.area and not beside(x, y, other) then c = other end
        end
        if c == 0 then c = darkest() end
      end
      rows[y + 1][x + 1] = c
    end
  end
  return rows
end

-- a plain file name for the players, made from the cart's: letters, digits, "_" and "-"
local function player_name(path)
  local base = path:match("([^/]+)/*$") or ""
  base = base:gsub("%.tvq%.rom$", ""):gsub("%.tvq%.png$", ""):gsub("%.tvq$", "")
  base = base:gsub("[^%w_%-]", "_"):sub(1, 64)
  return base != "" and base or "cart"
end

-- where a path of the file system lies on the host, when it lies in a host folder
local function host_location(path)
  local p, rest = path, ""
  while true do
    local _, _, desc = fstat(p)
    if desc then
      local host = desc:match("^host:(.*)$")
      return host and host .. rest
    end
    local parent, last = p:match("^(.*)/([^/]+)$")
    if not parent then return nil end
    rest = "/" .. last .. rest
    p = parent == "" and "/" or parent
  end
end

-- a folder cart packed into the cart file STAGE/NAME.tvq.rom: the file is made empty, the
-- folder's files are copied into the cart it holds, and the machine writes the cart back into
-- the file before it exports. Returns the cart file's path, or nil and why not.
local function pack_folder(folder, name)
  mkdir(STAGE)
  local file = join(STAGE, name) .. ".tvq.rom"
  _fdelete(file)
  store(file, "")
  if cp(folder, file) then return nil, "could not copy " .. folder .. " into a cart file" end
  return file
end

-- a text field of the parameter block, with its terminating 0; false when it does not fit
local function put_text(at, size, s)
  if #s >= size then return false end
  if #s > 0 then poke(at, s:byte(1, -1)) end
  poke(at + #s, 0)
  return true
end

local function exporter(name, out, cart, icon)
  local saved = {}
  for a = 0, 0x8FC, 4 do saved[#saved + 1] = peek4(a) end
  memset(0, 0, 0x900)
  local fits = put_text(0x000, 255, name) and put_text(0x100, 256, out) and put_text(0x200, 256, cart)
      and put_text(0x300, 256, name)  -- the players' window title
  if fits then
    memcpy(0x400, ADDR.palettes, 1024)  -- the palette's colours, 0x00RRGGBB words, for the icon
    for y = 1, 16 do
      for x = 1, 16 do poke(0x800 + 16 * (y - 1) + x - 1, icon[y][x]) end
    end
    _signal(SIG.export)
  end
  -- a refused export leaves its reason in the text field
  local text = {}
  for a = 0x300, 0x3FF do
    local c = peek(a)
    if c == 0 then break end
    text[#text + 1] = chr(c)
  end
  text = table.concat(text)
  for i = 1, #saved do poke4(4 * (i - 1), saved[i]) end
  return fits, text != name and text or nil
end

-- The question to ask before the players of the cart at full go into out, or nil when out
-- holds nothing or that cart's own players. Players made before their folder named the cart
-- (or files put there by hand) belong to no cart this one could be.
local function replaces_other(out, full, name)
  if fstat(out) == nil then return nil end
  local from = fstat(join(out, FROM)) == "file" and fetch(join(out, FROM), 2)
  if type(from) == "string" then
    from = from:gsub("%s+$", "")
    if from == full then return nil end
    return "export: " .. out .. " holds the players of " .. from .. ", another cart named " .. name
        .. ": replace them with those of " .. full .. "?"
  end
  if #(ls(out) or {}) == 0 then return nil end
  return "export: " .. out .. " holds players of another cart (or other files): replace them with those of "
      .. full .. "?"
end

-- the form of a cart file as a player tells it by its first bytes: a picture, a ROM, or text
local function form_of_bytes(b)
  if b:sub(1, 8) == "\137PNG\r\n\26\n" then return "tvq.png" end
  if b:sub(1, 3) == "tvq" or b:sub(1, 4) == "\0vqa" then return "tvq.rom" end
  return "tvq"
end

-- the export of the cart file at cart (named path by the user, at full) as the players NAME
local function export_file(name, cart, path, full, starting)
  -- (a cart file is written back before its size is read)
  local kind, size = fstat(cart, true)
  if kind != "file" or size == 0 then return false, "export: could not read the cart " .. path end
  if size > PLAYER_LIMIT then return false, "export: the cart is too large for a player (32 MB at most)" end
  -- a player reads the cart by its bytes, not its name: bytes of another form would leave it
  -- with no cart to run
  local form = cart:match("%.(tvq[%.%a]*)$")
  local bytes = fetch(cart, 2)
  if type(bytes) != "string" or form_of_bytes(bytes) != form then
    return false, "export: " .. path .. " is not a ." .. tostring(form) .. " cart: its bytes do not read back as one"
  end
  local out = join(EXPORTS, name)
  if starting then starting(out) end
  mkdir(EXPORTS)
  local fresh = fstat(out) == nil
  mkdir(out)
  if fstat(out) != "folder" then return false, "export: could not make the folder " .. out end
  -- Nothing of an earlier export is deleted: the exporter replaces each file whole once its new
  -- bytes are ready, so an export cut short leaves players that run. The folder names this cart
  -- before its players change (the person said they may replace another cart's), and again last;
  -- a refused export, which changes no player, gives the folder its old name back.
  local from = fstat(join(out, FROM)) == "file" and fetch(join(out, FROM), 2)
  if type(from) != "string" or from:gsub("%s+$", "") == full then from = nil end
  if from then store(join(out, FROM), full .. "\n", "") end
  -- a refused export leaves nothing behind: the folder it made for the players goes again
  local function refuse(why)
    if fresh then _fdelete(out) end
    -- (files that could not be written leave the others new: the folder keeps this cart's name)
    if from and not why:find("^export: not written") then store(join(out, FROM), from, "") end
    return false, why
  end
  local fits, refused = exporter(name, out, cart, icon_of(full))
  if not fits then return refuse("export: the path " .. cart .. " is too long") end
  if refused then return refuse("export: " .. refused) end
  if fstat(join(out, "linux/sysrom.dat")) != "file" or fstat(join(out, "linux/" .. name)) != "file"
 then
    return false, "export: could not write the players into " .. out
  end
  store(join(out, FROM), full .. "\n", "")
  local lines = {
    "exported " .. name .. " to " .. out .. ":",
    "  players  linux/" .. name .. "  windows/" .. name .. ".exe  mac/" .. name .. ".app",
  }
  if fstat(join(out, name) .. "_linux.zip") == "file" then
    lines[#lines + 1] = "  archives " .. name .. "_linux.zip  " .. name .. "_windows.zip  " .. name .. "_mac.zip"
  else
    lines[#lines + 1] = "  no archives: " .. out .. " is not in a host folder"
  end
  local host = host_location(out)
  if host then lines[#lines + 1] = "  on the host: " .. host end
  return true, table.concat(lines, "\n")
end

function export_cart(path, replace, starting)
  if type(path) != "string" or path == "" then return false, "export: which cart?" end
  local full = fullpath(path)
  if not full or not fstat(full) then return false, "export: nothing at " .. path end
  -- a cart file that could not be read whole is named as such, not as a cart without code
  local state, why = _cart_state(full)
  if state == "damaged" then return false, "export: " .. why end
  if fstat(join(full, "main.lua")) != "file" then
    if is_cart and is_cart(full) then return false, "export: " .. full .. " has no main.lua" end
    return false, "export: " .. path .. " is not a cart (a .tvq, .tvq.rom or .tvq.png file, or a folder holding main.lua)"
  end
  local name = player_name(full)
  local question = not replace and replaces_other(join(EXPORTS, name), full, name)
  if question then return false, question, true end
  -- a cart file goes into the players as it is; a folder is packed into one first
  if fstat(full, true) == "file" then return export_file(name, full, path, full, starting) end
  if starting then starting(join(EXPORTS, name)) end
  local cart, err = pack_folder(full, name)
  if not cart then return false, "export: " .. err end
  local ok, msg = export_file(name, cart, path, full)
  _fdelete(cart)
  return ok, msg
end
