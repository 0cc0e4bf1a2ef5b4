-- Conversion into other element types (every pair), and the palette form.

local expect = checker(30, described)

local sources = {
  u8 = ints("u8", 0, 200, 255),
  i16 = ints("i16", -32768, -5, 300),
  i32 = ints("i32", 70000, -1, -2147483648),
  i64 = ints("i64", (1 << 53) + 1, -5, 0x123456789),
  f64 = vec(-1.5, 2.7, 1e10),
}
local want = {
  u8 = {u8 = "0 200 255", i16 = "0 200 255", i32 = "0 200 255", i64 = "0 200 255", f64 = "0.0 200.0 255.0"},
  i16 = {u8 = "0 251 44", i16 = "-32768 -5 300", i32 = "-32768 -5 300", i64 = "-32768 -5 300",
         f64 = "-32768.0 -5.0 300.0"},
  i32 = {u8 = "112 255 0", i16 = "4464 -1 0", i32 = "70000 -1 -2147483648", i64 = "70000 -1 -2147483648",
         f64 = "70000.0 -1.0 -2147483648.0"},
  i64 = {u8 = "1 251 137", i16 = "1 -5 26505", i32 = "1 -5 591751049", i64 = "9007199254740993 -5 4886718345",
         f64 = "9.007199254741e+15 -5.0 4886718345.0"},
  f64 = {u8 = "254 2 0", i16 = "-2 2 0", i32 = "-2 2 -2147483648", i64 = "-2 2 10000000000",
         f64 = "-1.5 2.7 10000000000.0"},
}
for _, from in ipairs({"u8", "i16", "i32", "i64", "f64"}) do
  for _, to in ipairs({"u8", "i16", "i32", "i64", "f64"}) do
    expect(from .. " -> " .. to, sources[from]:convert(to), to .. " 3x1/1: " .. want[from][to])
  end
end
expect("f64 -> u8 edges", vec(-1.5, 2.7, 300.2, 1e10, math.huge - math.huge):convert("u8"), "u8 5x1/1: 254 2 44 0 0")
expect("f64 -> i64 out of range", vec(1e19, -1e19, -0.5):convert("i64"),
       "i64 3x1/1: -9223372036854775808 -9223372036854775808 -1")
expect("f64 -> i32 floor edge", vec(-2147483648.5, 2147483647.9, 2147483648, -2147483649):convert("i32"),
       "i32 4x1/1: -2147483648 2147483647 -2147483648 -2147483648")
expect("no name gives u8", ints("i16", 300):convert(), "u8 1x1/1: 44")
expect("f32 gives i32", vec(1.5):convert("f32"), "i32 1x1/1: 1")
expect("float gives f64", ints("u8", 3):convert("float"), "f64 1x1/1: 3.0")
expect("a [gfx] name is only u8", ints("i16", 7, 8):convert("[gfx]0202abcd"), "u8 2x1/1: 7 8")
expect("2-D keeps its shape", userdata("i16", 2, 2, "0001000200030004"):convert("f64"), "f64 2x2/2: 1.0 2.0 3.0 4.0")
print("too large", userdata("u8", 2048, 2048):convert("f64"), (USERDATA.convert(5, "u8")))
local c = ints("u8", 9) local d = c:convert("u8") print("same type is a new copy", c ~= d) expect("  ", d, "u8 1x1/1: 9")

-- palette form
local idx, pal = ints("i16", 5, 7, 5, -1):convert("u8", true)
expect("palette indices", idx, "u8 4x1/1: 0 1 0 2") expect("palette", pal, "i16 3x1/1: 5 7 -1")
idx, pal = vec(1.2, 1.7, -0.5):convert("u8", true)
expect("f64 palette indices", idx, "u8 3x1/1: 0 0 1") expect("f64 palette", pal, "f64 2x1/1: 1.0 0.0")
local many = userdata("i32", 300) for i = 0, 299 do many[i] = i * 7 end
idx, pal = many:convert("u8", true)
print("300 values: palette width", pal:width(), "indices", idx[0], idx[254], idx[255], idx[256], idx[299], "last key", pal[255])
local sq = userdata("i64", 2, 2) sq[0] = math.mininteger sq[1] = 1 sq[2] = math.mininteger sq[3] = 1
idx, pal = sq:convert("u8", true)
expect("2-D palette indices", idx, "u8 2x2/2: 0 1 0 1") expect("i64 palette", pal, "i64 2x1/1: -9223372036854775808 1")
print("flag with i16 converts", select('#', ints("u8", 1):convert("i16", true)), select('#', ints("u8", 1):convert("u8 ", true)),
      select('#', ints("u8", 1):convert("u8\0", true)))
