-- Division, integer division and modulo: zero divisors give the type's limits (div, idiv)
-- or zero (mod), integers truncate in div and idiv and floor in mod, f64 floors in idiv.

local expect = checker(34, exact)

local s = hex("i16", "0005fffd0000")
expect("i16 div()", s:div(), "32767 -32767 32767")
expect("i16 mod()", s:mod(), "0 0 0")
expect("i16 div('2')", s:div('2'), "32767 -32767 32767")
expect("i16 div(2)", s:div(2), "2 -1 0")
expect("i16 idiv(true)", s:idiv(true), "32767 -32767 32767")

local u = hex("u8", "c807")
expect("u8 / 0", u / 0, "255 255")
expect("u8 / 256", u / 256, "255 255")
expect("u8 % 256", u % 256, "0 0")
expect("u8 / -1 is / 255", u / -1, "0 0")
expect("u8 300 / a", 300 / hex("u8", "0007"), "255 6")
expect("u8 % 3", u % 3, "2 1")

local i = hex("i32", "00000007fffffff9")
expect("i32 / 0.5", i / 0.5, "2147483647 -2147483647")
expect("i32 // 2", i // 2, "3 -3")
expect("i32 % 2", i % 2, "1 1")
expect("i32 / -2", i / -2, "-3 3")
local n = hex("i32", "0000000000000004ffffffff")
expect("i32 2 / a", 2 / n, "2147483647 0 -2")
expect("i32 -2 / a", -2 / n, "-2147483647 0 2")
expect("i32 7 % a", 7 % n, "0 3 0")

local m = hex("i32", "00000007fffffff900000007fffffff9")
local d = hex("i32", "0000000300000003fffffffdfffffffd")
expect("i32 mod array", m % d, "1 2 -2 -1")
expect("i32 idiv array", m // d, "2 -2 -2 2")
expect("i16 mod array", hex("i16", "0007fff90007fff9") % hex("i16", "00030003fffdfffd"), "1 2 -2 -1")
expect("i64 mod array", hex("i64", "0000000000000007fffffffffffffff9") % hex("i64", "fffffffffffffffd0000000000000003"),
       "-2 2")

-- the most negative values divided by -1 keep the dividend, with remainder 0
expect("i16 -32768 / -1, % -1", hex("i16", "8000"):div(-1), "-32768")
expect("  % -1", hex("i16", "8000"):mod(-1), "0")
expect("i32 -2^31 // -1", hex("i32", "80000000") // -1, "-2147483648")
expect("i64 -2^63 / -1", hex("i64", "8000000000000000") / -1, "-9223372036854775808")
expect("i64 -2^63 // -1", hex("i64", "8000000000000000"):idiv(hex("i64", "ffffffffffffffff")),
       "-9223372036854775808")
expect("i64 -2^63 % -1", hex("i64", "8000000000000000") % -1, "0")
expect("i64 5, -5 / 0", hex("i64", "0000000000000005fffffffffffffffb") / 0,
       "9223372036854775807 -9223372036854775807")
expect("i32 -1, 0, 1 / 0", hex("i32", "ffffffff0000000000000001") / 0, "-2147483647 2147483647 2147483647")
expect("i64 7 / 2", hex("i64", "0000000000000007fffffffffffffff9") / 2, "3 -3")

-- f64
local f = vec(1, -1, 0, nan, -0.0)
expect("f64 / 0", f / 0, "1.7976931348623157e+308 -1.7976931348623157e+308 1.7976931348623157e+308 " ..
       "1.7976931348623157e+308 1.7976931348623157e+308")
expect("f64 / -0.0", vec(-3) / -0.0, "-1.7976931348623157e+308")
expect("f64 % 0", f % 0, "0 0 0 0 0")
expect("f64 // 2", vec(7, -7) // 2, "3 -4")
expect("f64 / 2", vec(7, -7) / 2, "3.5 -3.5")
expect("f64 / nan", vec(7) / nan, string.format("%.17g", nan))
expect("f64 mod", vec(5.5, -4, 7, -7) % vec(-2, 2, 3, 3), "-0.5 -0 1 2")
expect("f64 2 / a", 2 / vec(4, 0, -0.5), "0.5 1.7976931348623157e+308 -4")

-- a zero number divisor fills only the pairs the spans select, in either loop order
local six = "0001fffe0003fffc0005fffa"
expect("div 0 in strided runs", hex("i16", six):div(0, true, 0, 0, 1, 0, 2, 3), "32767 -2 32767 -4 32767 -6")
expect("mod 0 in spans", hex("i16", six):mod(0, true, 0, 1, 2, 0, 3, 2), "1 0 0 -4 0 0")
expect("f64 idiv 0 of -0.0", vec(-0.0, -2):idiv(0), "1.7976931348623157e+308 -1.7976931348623157e+308")

-- missing operands are 0; the usual refusals stay
expect("div with no operand", hex("i32", "fffffffe"):div(), "-2147483647")
expect("mod with a table", hex("i32", "00000005"):mod({}), "0")
print("refusals", vec(1) / userdata("i32", 1), (vec(1):div(2, vec(1, 2))), (USERDATA.div(1, 2)))
