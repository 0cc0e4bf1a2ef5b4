-- Bitwise and shift operators on the integer types; f64 arrays refuse them.

local expect = checker(36, values)

local u = hex("u8", "0ff0")
expect("u8 & 0x3c", u & 0x3c, "12 48")
expect("u8 | 0x3c", u | 0x3c, "63 252")
expect("u8 ~ -1", u ~ -1, "240 15")
expect("u8 band array", u:band(hex("u8", "ff0f")), "15 0")
expect("u8 number first |", 0x101 | u, "15 241")
expect("u8 band()", u:band(), "0 0")
expect("u8 bxor()", u:bxor(), "15 240")
expect("u8 bor(nil, true)", hex("u8", "05"):bor(nil, true), "5")

-- the same masks at every width: the number reaches each type through its conversion
local masks = {
  {"i16", "7fff8000ffff0001", 0x18001, "1 -32768 -32767 1", "-1 -32767 -1 -32767"},
  {"i32", "7fffffff80000000ffffffff00000001", -2, "2147483646 -2147483648 -2 0", "-1 -2 -1 -1"},
  {"i64", "7fffffffffffffff8000000000000000ffffffffffffffff0000000000000001", 2 ^ 53 - 1,
   "9007199254740991 0 9007199254740991 1", "9223372036854775807 -9214364837600034817 -1 9007199254740991"},
  {"i64", "7fffffffffffffff8000000000000000ffffffffffffffff0000000000000001", math.maxinteger,
   "0 -9223372036854775808 -9223372036854775808 0", "-1 -9223372036854775808 -1 -9223372036854775807"},
}
for _, m in ipairs(masks) do
  local a = hex(m[1], m[2])
  expect(m[1] .. " & " .. string.format("%d", m[3]), a & m[3], m[4])
  expect(m[1] .. " | " .. string.format("%d", m[3]), a | m[3], m[5])
end

-- shifts: counts modulo 32 (64 for i64), narrow values widened before the shift
local i = hex("i32", "000000010000000200000003")
expect("i32 << 32", i << 32, "1 2 3")
expect("i32 << 33", i << 33, "2 4 6")
expect("i32 << -1", i << -1, "-2147483648 0 -2147483648")
expect("i32 >> 1 of negatives", hex("i32", "80000000fffffffe") >> 1, "-1073741824 -1")
expect("i64 1 << 63", hex("i64", "0000000000000001") << 63, "-9223372036854775808")
expect("i64 1 << 64", hex("i64", "0000000000000001") << 64, "1")
expect("i64 >> 63", hex("i64", "8000000000000000") >> 63, "-1")
local b = hex("u8", "c8")
for _, n in ipairs({1, 3, 8, 31, 32, 33}) do
  print(string.format("u8 200 << %-2d = %-3d  >> %-2d = %d", n, (b << n)[0], n, (b >> n)[0]))
end
expect("i16 -32768 >> 15, 31", hex("i16", "80008000"):shr(hex("i16", "000f001f")), "-1 -1")
expect("i16 16384 << 1, 16", hex("i16", "40004000"):shl(hex("i16", "00010010")), "-32768 0")
expect("i16 counts are signed", hex("i16", "0001"):shl(hex("i16", "ffff")), "0")
expect("u8 counts 0..255", hex("u8", "0101"):shl(hex("u8", "2021")), "1 2")
expect("shl(3, a)", USERDATA.shl(3, hex("i32", "000000000000000100000002")), "3 6 12")
expect("shr(511, a)", USERDATA.shr(511, hex("u8", "01")), "127")
expect("1 << a", 1 << hex("i64", "0000000000000000000000000000003f"), "1 -9223372036854775808")
expect("a:shl(b) b shorter", hex("i32", "000000010000000100000001"):shl(hex("i32", "00000004")), "16 1 1")
expect("shl spans", hex("i32", "000000010000000100000001"):shl(1, nil, 0, 1, 1, 1, 1, 2), "1 2 2")

-- refusals: f64 arrays, mixed types
print("f64 refusals", vec(1) & 1, hex("i32", "00000001") & vec(1), 1 | vec(2), vec(1):shl(1),
      select('#', vec(1):band()))
