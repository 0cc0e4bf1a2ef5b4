-- Making typed arrays: type names, sizes, and every form of data string.

local function show(r)
  if r == nil then return "nil" end
  local w, h, t, d = r:attribs()
  return string.format("%s %dx%d dims %d: %s", t, w, h, d, values(r))
end

-- type names: only the first two characters count
for _, name in ipairs({"u8", "i16", "i32", "i64", "f64", "u16", "f32", "i8", "int", "u64", "float",
                       "i1x", "", "[gfx]", "[map]0"}) do
  print(string.format("%-10s", "\"" .. name .. "\""), show(userdata(name, 2)))
end
print(show(userdata(nil, 2)), show(userdata(5, 2)), show(userdata({}, 2)))

-- sizes: with one size the array is 1-D, with two 2-D; nothing below 1 or past 16 MiB
print(show(userdata("i16", 3, 2)))
print(userdata("u8", 0), userdata("u8", 2, 0), userdata("u8", -1), userdata("u8"), userdata())
print(#userdata("u8", 4096, 4096), userdata("u8", 4097, 4096), userdata("f64", 2048, 2048))
print(userdata("i64", 65536, 65536), userdata("u8", 0x7fffffff, 0x7fffffff), #userdata("f64", 2048, 1024))

-- hex data for the integer types, with or without "hex:"; short text leaves zeros
print(show(userdata("u8", 4, "hex:0A0bff")))
print(show(userdata("u8", 3, "0A0")))
print(show(userdata("i16", 3, "FFFF8000007f")))
print(show(userdata("i32", 2, 2, "7fffffff80000000fffffffe")))
print(show(userdata("i64", 2, "8000000000000000000000000000002a")))
print(show(userdata("u8", 3, "zz1g2H")))  -- characters that are no hex digits count as 0
print(show(userdata("u8", 2, "")), show(userdata("u8", 2, "0102030405")))

-- f64 lists: commas between numbers; anything unreadable is 0; ends at '"' or ')'
print(show(userdata("f64", 5, "1.5, 2,x3,4")))
print(show(userdata("f64", 4, "1,2)9")))
print(show(userdata("f64", 3, "1 2 3")))
print(show(userdata("f64", 4, ",5,,-2e3")))
print(show(userdata("f64", 3, '7,"8,9')))
print(show(userdata("f64", 2, "hex:1,2")), show(userdata("f64", 3, "0x10, inf, -0.5e-1")))

-- "[gfx]" names: a 2-D u8 of the size in the name, one character per element
print(show(userdata("[gfx]0203abcdef")))
print(show(userdata("[gfx]0203ab")))
print(show(userdata("[gfx]0201_-Z9")))
print(show(userdata("[gfx]080", 2)))    -- 8 characters: an ordinary type name (u8)
print(userdata("[gfx]0002ab"), userdata("[gfx]zz02ab"))
-- "[map]" names: a 2-D i16, four hex digits per element
print(show(userdata("[map]0101FFFF")))
print(show(userdata("[map]0101")))
print(show(userdata("[map]0201123480")))
-- the same forms as data strings, for an array of any type: bytes from the start for
-- "[gfx]", 16-bit values as far as the elements reach for "[map]"
print(show(userdata("u8", 3, "[gfx]zzzz123")))
print(show(userdata("i16", 2, "[gfx]zzzzab01")))
print(show(userdata("i16", 3, "[map]zzzz0001fffe")))
print(show(userdata("u8", 5, "[map]zzzz010203040506")))
print(show(userdata("i32", 2, "[map]zzzz0001000200030004")))

-- vec: one f64 per argument
print(show(vec(1, 2.5, "3", {})), vec(), vec("1", 2))
