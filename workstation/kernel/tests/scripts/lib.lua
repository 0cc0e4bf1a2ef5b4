-- The small globals: tables, numbers, the per-process random generator, strings, clipboard.
local function show(t) local o = {} for i = 1, #t do o[i] = tostring(t[i]) .. ":" .. (math.type(t[i]) or type(t[i])) end return table.concat(o, " ") end
local function items(t) local o = {} for i = 1, #t do o[i] = tostring(t[i]) end return "{" .. table.concat(o, ",") .. "}" end
local NAN = math.huge - math.huge

local t = {1, 2, 3}
print("add", add(t, 9, 2), items(t), add(t, 5), items(t), add(t), select("#", add(t)))
print("add past the end", pcall(add, {1, 2, 3}, 9, 5))
t = {1, 2, 3} add(t, 4, 4) print("add at #t + 1", items(t))
print("add with four arguments", pcall(add, {}, 1, 1, 1))
print("add to a number", pcall(add, 5, 1))
t = {1, 2, 1} print("del", del(t, 1), items(t), del(t, 7), select("#", del(t, 7)), select("#", del(5, 1)))
t = {1, 2, 3} print("deli", deli(t), items(t), select("#", deli(t, nil)), items(t), deli(t, 1), items(t))
t = {1, 2, 3} print("del the last and the first", del(t, 3), items(t), del(t, 1), items(t))
-- moving elements reads none outside 1 .. #t; del without a value looks at nothing
local looked = {}
local watched = {__index = function(_, k) looked[#looked + 1] = k end,
                 __len = function(w) looked[#looked + 1] = "#" return rawlen(w) end}
t = setmetatable({1, 2, 3}, watched) add(t, 0, 1) add(t, 4) del(t, 2) deli(t, 1) del(t) del(t, 9) count(t, 9)
print("reads outside", table.concat(looked, " "), items(t))
print("deli past the end", select("#", deli({1, 2, 3}, 4)), select("#", deli({1, 2, 3}, 3)))
print("count", count({1, 2, 1}, 1), count({1, 2, 1}), select("#", count(3)), count({NAN, NAN}))
local mt = setmetatable({}, {__eq = function() return true end})
print("del and count compare with __eq", count({setmetatable({}, getmetatable(mt))}, mt))

print("flr", flr(-0.5), flr(2 ^ 70), flr(NAN), flr(-2 ^ 70), flr(7), flr("3.7"), flr({}))
print("flr ends", flr(2 ^ 63), flr(-2 ^ 63), flr(2 ^ 63 - 1024), ceil(2 ^ 63), ceil(-2 ^ 63))
print("ceil", ceil(1.2), ceil(-1.2), ceil(5))
print("abs", abs(-3), abs(math.mininteger), abs(-2.5), abs("x"))
print("sgn", sgn(0), sgn(-0.0), sgn("x"), sgn(-2), sgn("-3"), sgn(5.5))
print("min max", min(3), max(1.5, 2), min(2, 1), max(2, "x"), min(1, 1.5), min(NAN, 1), max(NAN, 1), max(1, NAN) ~= max(1, NAN))
-- one apart and one past it: -1 and 0, integers and numbers; a third argument is no number
print("one apart", abs(-1), abs(0), sgn(-1), sgn(-0.5), max(3, 2), min(2, 3), max(2.5, 2.0), min(2.0, 2.5),
      math.type(min(1, 2, 0.5)))
print("mid", mid(1, 5, 3), mid(5, 1, 3.5), mid(2, 9, 4))
-- one below and one above the two ends, and equal values told apart by the sign of a zero (as
-- min and max: of two equal ones, the lower end is b and the upper a)
print("mid at its ends", mid(2, 3, 0), mid(2, 3, 9), mid(2, 5, 1), mid(2, 5, 6), max(0.0, -0.0), min(0.0, -0.0),
      mid(0.0, -0.0, -1), mid(0.0, -0.0, 1), mid(0.0, 1, -0.0), mid(-1, 0.0, -0.0))
print("sqrt", sqrt(16), sqrt(-1) ~= sqrt(-1))
print("sin cos exact", sin(0.25), cos(0.5), sin(0), cos(0), sin(1.75), cos(0.25))
print("sin of -0.25 is computed", string.format("%.9f", sin(-0.25)))
print("atan2", atan2(1, 0), string.format("%.7f %.7f %.7f", atan2(0, -1), atan2(-1, 0), atan2(0, 1)))

print("rnd before srand", rnd(), rnd(10), rnd({7, 8, 9}))
srand(42)
local a = {rnd(), rnd(100), rnd(-5)}
srand(42)
local b = {rnd(), rnd(100), rnd(-5)}
print("srand replays", a[1] == b[1] and a[2] == b[2] and a[3] == b[3], a[1] >= 0 and a[1] < 1, a[3] <= 0)
-- the generator's own outputs after seeding (the low 32 bits of each, as rnd(2^32) gives them)
srand(42)
print("srand 42", string.format("%.0f %.0f", rnd(0x100000000), rnd(0x100000000)))
print("rnd of an empty table", select("#", rnd({})), rnd({"only"}))
srand() srand()
print("srand without a seed still seeds", rnd() ~= 0 or rnd() ~= 0)

print("chr", chr(72, 105, 289), chr() == "", #chr(0, "x"))
print("ord", ord("AB", 1, 3))
print("ord before the start", ord("A", 0), select("#", ord("A", 1, 0)), select("#", ord("A", 1, 65537)), ord("ABC", 2),
      select("#", ord("A", 1, 65536)))
print("split", items(split("a,b;c", ",;")), show(split("1,,2")), items(split("abcdefg", 3)), items(split("abcdef", 3)))
-- the digits' ends and the bytes beside them
print("split by byte", show(split("12a", "")), show(split("1,2", ",", false)), show(split("12345", 2)),
      show(split("/09:", "")))
print("split nothing", select("#", split()), select("#", split({})), #split(""), items(split("x y", " ")),
      #split("", 2))
print("_strindex", _strindex("abc", 2), _strindex("abc", 0), _strindex("abc"), _strindex("abc", 4), _strindex("abc", 1),
      _strindex("abc", 3))
print("_crc", _crc("123456789"), _crc(""), select("#", _crc(5)))

print("clipboard", _get_userland_clipboard_text() == "")
_set_userland_clipboard_text("one\0two") _set_userland_clipboard_text(5)
print("clipboard", _get_userland_clipboard_text())

-- tokenoid: token, next position, kind [, state]
local function tok(...) return table.concat({tostring(select(1, ...)), select(2, ...)}, "|") end
print("tokenoid long comment", tok(tokenoid("--[[ x", 1)), tok(tokenoid(" ]]", 1, 0x300)))
print("tokenoid number", tok(tokenoid("0x1F", 1)), tok(tokenoid("0b101 x", 1)), tok(tokenoid("3.5e", 1)))
print("tokenoid words and blanks", tok(tokenoid("ab_1 + c", 1)), tok(tokenoid("ab  c", 3)), tok(tokenoid("\tx", 1)))
print("tokenoid strings", tok(tokenoid('"a\\"b" c', 1)), tok(tokenoid('"open', 1)), tok(tokenoid("[==[s]==]x", 1)))
print("tokenoid open long string", tok(tokenoid("[=[s", 1)), tok(tokenoid("[x", 1)), tok(tokenoid("-- c\nx", 1)))
print("tokenoid nothing", select("#", tokenoid("ab", 0)), select("#", tokenoid("ab", 3)), select("#", tokenoid(5)))
-- tokenoid at the ends: the last byte, long brackets of 60 '=' and 61, opened at the text's end, a
-- negative state carried on as it came; the bytes at each end of the letters, the digits and a
-- number's hex digits and one past them (next position and kind only)
local eq60, eq61 = string.rep("=", 60), string.rep("=", 61)
print("tokenoid ends", tok(tokenoid("ab", 2)), #tokenoid("[" .. eq60 .. "[s]" .. eq60 .. "]x", 1),
      tok(tokenoid("[" .. eq61 .. "[s", 1)), select(4, tokenoid("--[" .. eq60 .. "[", 1)),
      select(4, tokenoid("--[" .. eq61 .. "[", 1)), tok(tokenoid("[[", 1)), tok(tokenoid("--[[", 1)),
      tok(tokenoid(" x", 1, -256)))
print("tokenoid to the text's end", tok(tokenoid("a  ", 2)), tok(tokenoid("a xy", 3)), tok(tokenoid("x--", 2)),
      tok(tokenoid("-x", 1)), tok(tokenoid('"\\\\"x', 1)))
local function next_and_kind(text) return select(2, tokenoid(text, 1)) .. "|" .. select(3, tokenoid(text, 1)) end
local bytes = {"`a", "az{", "@A", "AZ[", "\127a", "\128\127", "_\30\31+", "/0", "09:", "a09:",
               "0xa", "0xf", "0xg", "1a", "10`"}
local seen = {}
for k, text in ipairs(bytes) do seen[k] = next_and_kind(text) end
print("tokenoid byte classes", table.concat(seen, " "))
