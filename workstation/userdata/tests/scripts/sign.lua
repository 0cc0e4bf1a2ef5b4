-- Sign and absolute value: rules on the second operand (a itself when none is given).

local expect = checker(32, values)

local rows = {
  -- type, elements, abs, sgn, sgn0
  {"u8", hex("u8", "00c8ff"), "0 200 255", "1 1 1", "0 1 1"},
  {"i16", hex("i16", "fffb000000078000"), "5 0 7 -32768", "-1 1 1 -1", "-1 0 1 -1"},
  {"i32", hex("i32", "80000000ffffffff000000007fffffff"), "-2147483648 1 0 2147483647", "-1 -1 1 1", "-1 -1 0 1"},
  {"i64", hex("i64", "8000000000000000ffffffffffffffff0000000000000000"), "-9223372036854775808 1 0",
   "-1 -1 1", "-1 -1 0"},
  {"f64", vec(-2.5, -0.0, 0.0, nan, math.huge), "2.5 -0.0 0.0 " .. tostring(nan) .. " inf",
   "-1.0 1.0 1.0 -1.0 1.0", "-1.0 0.0 0.0 -1.0 1.0"},
  -- each side of 0 and of 1 and -1
  {"i16", hex("i16", "0001ffff00020000"), "1 1 2 0", "1 -1 1 1", "1 -1 1 0"},
  {"f64", vec(-1, -0.5, 0.5, 1), "1.0 0.5 0.5 1.0", "-1.0 -1.0 1.0 1.0", "-1.0 -1.0 1.0 1.0"},
}
for _, r in ipairs(rows) do
  local t = select(3, r[2]:attribs())
  local before = values(r[2])
  expect(t .. " abs", r[2]:abs(), r[3])
  expect(t .. " sgn", r[2]:sgn(), r[4])
  expect(t .. " sgn0", r[2]:sgn0(), r[5])
  expect(t .. " unchanged", r[2], before)
end

-- number operands: converted first, then one result fills the processed elements
expect("i32 sgn(-3)", userdata("i32", 2):sgn(-3), "-1 -1")
expect("i32 abs(-3)", userdata("i32", 2):abs(-3), "3 3")
expect("f64 sgn0(0)", vec(5, 6):sgn0(0), "0.0 0.0")
expect("u8 abs(-1)", userdata("u8", 2):abs(-1), "255 255")
expect("u8 sgn0(256)", hex("u8", "0505"):sgn0(256), "0 0")
expect("a string acts as 0", hex("i16", "0005"):sgn0("7"), "0")

-- number first uses a's own elements; destinations and spans as for the other operators
local a = hex("i16", "fffb00000007")
expect("sgn(5, a)", USERDATA.sgn(5, a), "-1 1 1")
print("sgn(5, a, true) returns a", USERDATA.sgn(5, a, true) == a) expect("  a", a, "-1 1 1")
local big = hex("i16", "fffb0000000700020003")
expect("b shorter", big:sgn(hex("i16", "fff60000")), "-1 1 7 2 3")
expect("abs(nil, dest)", hex("i16", "fffe"):abs(nil, userdata("i16", 1)), "2")
expect("abs in place, one span", hex("i32", "ffffffffffffffffffffffff"):abs(nil, true, 0, 1, 1), "-1 1 -1")
expect("b is a: its offset applies", hex("i32", "fffffff6ffffffecffffffe2"):abs(nil, nil, 1), "20 30 -30")
print("refusals", big:sgn(userdata("i32", 1)), USERDATA.sgn(5), (big:abs(1, userdata("i16", 2))))
