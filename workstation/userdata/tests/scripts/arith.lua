-- Element-wise arithmetic: add, sub, mul, pow, min, max and copy with arrays, numbers,
-- number-first calls, destinations and spans. Each line prints "ok" or what came instead.

local expect = checker(40, exact)

-- one table of cases per operator and type: the array form, the number form and number first
local cases = {
  -- type, elements, op, operand (number or element text), expected
  {"u8", "c8c80001", "add", "64ff0101", "44 199 1 2"},
  {"u8", "c8c80001", "add", -1, "199 199 255 0"},
  {"u8", "c8c80001", "sub", 1, "199 199 255 0"},
  {"u8", "c8c80001", "mul", 300, "96 96 0 44"},
  {"u8", "c8c80001", "min", -1, "200 200 0 1"},
  {"u8", "c8c80001", "max", "ff000001", "255 200 0 1"},
  {"i16", "7fff8000ffff0002", "add", 1, "-32768 -32767 0 3"},
  {"i16", "7fff8000ffff0002", "sub", 1, "32766 32767 -2 1"},
  {"i16", "7fff8000ffff0002", "mul", 2, "-2 0 -2 4"},
  {"i16", "7fff8000ffff0002", "mul", 0x10002, "-2 0 -2 4"},
  {"i16", "7fff8000ffff0002", "min", "00008000ffff0003", "0 -32768 -1 2"},
  {"i16", "7fff8000ffff0002", "max", 0, "32767 0 0 2"},
  {"i32", "7fffffff80000000ffffffff00010000", "add", 1, "-2147483648 -2147483647 0 65537"},
  {"i32", "7fffffff80000000ffffffff00010000", "sub", "00000001000000010000000000000000",
   "2147483646 2147483647 -1 65536"},
  {"i32", "7fffffff80000000ffffffff00010000", "mul", "7fffffff80000000ffffffff00010000", "1 0 1 0"},
  {"i32", "7fffffff80000000ffffffff00010000", "min", 2.9, "2 -2147483648 -1 2"},
  {"i32", "7fffffff80000000ffffffff00010000", "max", 1e300, "2147483647 -2147483648 -1 65536"},
  {"i64", "7fffffffffffffff8000000000000000ffffffffffffffff0000000100000000", "add", 1,
   "-9223372036854775808 -9223372036854775807 0 4294967297"},
  {"i64", "7fffffffffffffff8000000000000000ffffffffffffffff0000000100000000", "sub",
   "00000000000000010000000000000001ffffffffffffffff0000000000000000",
   "9223372036854775806 9223372036854775807 0 4294967296"},
  {"i64", "7fffffffffffffff8000000000000000ffffffffffffffff0000000100000000", "mul", 0x100000000,
   "-4294967296 0 -4294967296 0"},
  {"i64", "7fffffffffffffff8000000000000000ffffffffffffffff0000000100000000", "min", 0.5,
   "0 -9223372036854775808 -1 0"},
  {"i64", "7fffffffffffffff8000000000000000ffffffffffffffff0000000100000000", "max", 1e19,
   "9223372036854775807 -9223372036854775808 -1 4294967296"},
}
for _, c in ipairs(cases) do
  local a = hex(c[1], c[2])
  local b = type(c[4]) == "string" and hex(c[1], c[4]) or c[4]
  expect(c[1] .. " " .. c[3] .. " " .. tostring(c[4]), a[c[3]](a, b), c[5])
end

-- f64 and the metamethods: a new array every time, the operands unchanged
local f = vec(1.5, -2, 0, 1e308)
expect("f64 a + 1", f + 1, "2.5 -1 1 1e+308")
expect("f64 a * a", f * f, "2.25 4 0 inf")
expect("f64 a - a", f - f, "0 0 0 0")
expect("f64 3 - a", 3 - f, "1.5 5 3 -1e+308")
expect("f64 a ^ 2", f ^ 2, "2.25 4 0 inf")
expect("f64 a ^ 0.5", vec(4, 2.25, -1) ^ 0.5, "2 1.5 -nan")
expect("f64 2 ^ a", 2 ^ f, "2.8284271247461903 0.25 1 inf")
expect("f64 unchanged", f, "1.5 -2 0 1e+308")
expect("f64 min NaN in a", vec(nan, 1, -0.0):min(vec(5, nan, 0.0)), "5 -nan 0")
expect("f64 max NaN in a", vec(nan, 1):max(vec(5, nan)), "5 -nan")
print("f64 min -0/+0 gives second", tostring(vec(-0.0):min(vec(0.0))[0]), tostring(vec(0.0):max(vec(-0.0))[0]))

-- sub number first and in place
local s = hex("i32", "000000010000000200000003")
expect("5 - a", 5 - s, "4 3 2")
expect("a - 5", s - 5, "-4 -3 -2")
print("sub(5, a, true) returns a", USERDATA.sub(5, s, true) == s) expect("  a", s, "4 3 2")
expect("number first, numeric string", USERDATA.sub("10", s), "6 7 8")
expect("second a string counts as 0", s:add("10"), "4 3 2")
expect("second a table counts as 0", s:mul({}), "0 0 0")

-- pow: squares wrap, other exponents go through the double power and truncate
expect("i32 pow 2", hex("i32", "0001000000000003fffffffd"):pow(2), "0 9 9")
expect("i32 pow -1", hex("i32", "00000001ffffffff0000000200000000"):pow(-1), "1 -1 0 -2147483648")
expect("i16 2 ^ a", 2 ^ hex("i16", "000f00100001"), "-32768 0 2")
expect("i16 pow -1 of 0", hex("i16", "0000"):pow(-1), "0")
expect("u8 2 ^ a", 2 ^ hex("u8", "0708"), "128 0")
expect("u8 pow 258 squares", hex("u8", "0310"):pow(258), "9 0")
-- 3037000499 squared is 9223372030926249001, which the double rounds
expect("i64 pow 2 rounds", hex("i64", "00000000b504f333ffffffffffffffff"):pow(2), "9223372030926248960 1")
expect("i64 pow 2 wraps, then rounds", hex("i64", "00000000b504f3340000000100000000"):pow(2.0),
       "-9223372036709301248 0")
expect("i64 a ^ 63", hex("i64", "0000000000000002"):pow(63), "-9223372036854775808")
expect("i64 a ^ 62", hex("i64", "0000000000000002"):pow(62), "4611686018427387904")

-- refusals: nil, nothing changed
local i16 = hex("i16", "00010002")
print("refusals", i16 + vec(1, 2), i16:add(), i16:add(nil), USERDATA.add(1, 2), i16:add(i16, userdata("i16", 3)),
      i16:add(1, userdata("i32", 2)), i16:min(), select('#', i16:add()))
expect("  a unchanged", i16, "1 2")

-- shapes: b shorter, b longer, destinations, in place with a true value
local a = hex("i32", "00000001000000020000000300000004")
expect("b shorter", a + hex("i32", "0000000a00000014"), "11 22 3 4")
expect("b longer", a + hex("i32", "0000000a000000140000001e000000280000003200000032"), "11 22 33 44")
local c = hex("i32", "00000063000000630000006300000063")
print("a:add(b, c) returns c", a:add(hex("i32", "0000000a"), c) == c) expect("  c", c, "11 99 99 99")
print("a:add(b, 1) returns a", a:add(a, 1) == a) expect("  a", a, "2 4 6 8")
print("a:add(b, true) returns a", a:add(1, true) == a) expect("  a", a, "3 5 7 9")
print("destination of other width", a:add(1, userdata("i32", 5)), "other height", (a:add(1, userdata("i32", 4, 2))))
expect("  destination 4x1 2-D", a:add(1, userdata("i32", 4, 1)), "4 6 8 10")

-- spans: a 4 x 4 block, spans running past row ends, negative and far offsets
local z = userdata("i32", 4, 4)
print("block returns a", z:add(1, true, 0, 5, 2, 1, 4, 2) == z)
expect("  block", z, "0 0 0 0 0 1 1 0 0 1 1 0 0 0 0 0")
expect("spans past row ends", userdata("i32", 4, 4):add(1, true, 0, 2, 3, 1, 4, 2), "0 0 1 1 1 0 1 1 1 0 0 0 0 0 0 0")
expect("negative a offset", userdata("i32", 4):add(1, nil, 0, -2, 4), "1 1 0 0")
expect("a offset past the end", userdata("i32", 4):add(1, nil, 0, 4), "0 0 0 0")
expect("b offset and stride", userdata("i32", 6):add(hex("i32", "000000010000000200000003000000040000000500000006"),
       nil, 1, 0, 2, 3, 2, 2), "2 3 5 6 0 0")
expect("negative b offset", userdata("i32", 4):add(hex("i32", "000000010000000200000003"), nil, -1), "0 1 2 3")
expect("position-major", userdata("i32", 8):add(1, nil, 0, 0, 2, 1, 4, 3), "1 1 0 0 1 1 0 0")
expect("position-major stride 0", userdata("i32", 4):add(1, true, 0, 1, 1, 0, 0, 5), "0 5 0 0")
expect("position-major negative stride", userdata("i32", 8):add(hex("i32", "0000000100000002"), nil, 0, 6, 2, 0, -3, 5),
       "1 2 0 1 2 0 1 2")
expect("stride 0 in span-major", userdata("i32", 4):add(1, nil, 0, 1, 2, 1, 0, 1), "0 1 1 0")
expect("zero spans", userdata("i32", 4):add(1, nil, 0, 0, 4, 1, 1, 0), "0 0 0 0")
expect("negative span length", userdata("i32", 4):add(1, nil, 0, 0, -4), "0 0 0 0")
expect("offsets as float strings", userdata("i32", 4):add(1, nil, "9", "1.9", "2.5"), "0 1 1 0")

-- copy: duplicates, fills, overlap in place, number first
local o = hex("i16", "0001000200030004")
local d = o:copy()
print("copy is distinct", d ~= o) expect("  copy", d, "1 2 3 4")
expect("copy(7)", o:copy(7), "7 7 7 7")
expect("copy(nil, dest)", o:copy(nil, userdata("i16", 4)), "1 2 3 4")
expect("copy(a, true, 0, 1) smears", o:copy():copy(o, true, 0, 1), "1 1 2 3")
local p = hex("i16", "0001000200030004") p:copy(p, true, 0, 1) expect("  in place on itself", p, "1 1 1 1")
local q = hex("i16", "0001000200030004") q:copy(q, true, 1, 0) expect("copy(a, true, 1, 0) shifts", q, "2 3 4 4")
-- a run of 16 whose first write is the last element it reads, and one whose writes start just
-- past its reads: the first reads back what it wrote, as one pair after the other does
local function upto(n) local u = userdata("u8", n) for i = 0, n - 1 do u[i] = i + 1 end return u end
local r16 = upto(32) r16:copy(r16, true, 0, 15, 16)
expect("copy onto its own last read", r16, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 1 32")
r16 = upto(32) r16:copy(r16, true, 0, 16, 16)
expect("copy just past its reads", r16, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16")
expect("copy number first", USERDATA.copy(9, o), "1 2 3 4")
expect("copy an f64 into a window", userdata("f64", 5):copy(vec(1, 2), true, 0, 3), "0 0 0 1 2")
