-- Gathering through index arrays, reinterpreting in place, sorting rows, rows, columns and
-- transposes.

local expect = checker(34, described)

-- take
local r = ints("u8", 10, 20, 30)
local idx = ints("i32", 2, 0, 7, -1)
expect("take(idx)", r:take(idx), "u8 4x1/1: 30 10 0 0")
expect("copy(idx) gathers", r:copy(idx), "u8 4x1/1: 30 10 0 0")
expect("take shaped like a 2-D index", r:take(userdata("i32", 2, 2, "00000001000000020000000000000001")),
       "u8 2x2/2: 20 30 10 20")
print("refusals", r:take(ints("u8", 1)), r:take(), (r:take(idx, userdata("i16", 4))))
local six = ints("i16", 1, 2, 3, 4, 5, 6)
expect("spans of 2", six:take(ints("i32", 4, 0), nil, 0, 0, 2), "i16 2x2/2: 5 6 1 2")
expect("span cut at the source end", six:take(ints("i32", 5, 0), nil, 0, 0, 2), "i16 2x2/2: 6 0 1 2")
expect("span from before the start", six:take(ints("i32", -1), nil, 0, 0, 3, 1, 3, 1), "i16 3x1/2: 1 2 0")
expect("span to before the start", six:take(ints("i32", 2), nil, 0, -1, 3, 1, 3, 1), "i16 3x1/2: 3 4 0")
expect("count 0, span 1", six:take(idx, nil, 0, 0, 1, 1, 1, 0), "i16 4x1/1: 0 0 0 0")
print("count 0, span 2", six:take(idx, nil, 0, 0, 2, 1, 2, 0))
expect("index offset and stride", six:take(ints("i32", 0, 1, 2, 3, 4, 5, 0, 1, 2, 3), userdata("i16", 6), 1, 0,
       1, 2, 1), "i16 6x1/1: 2 4 6 2 0 0")
expect("stride 3 of 10 uses 0, 3, 6", six:take(ints("i32", 0, 1, 2, 3, 4, 5, 0, 1, 2, 3), userdata("i16", 6), 0, 0,
       1, 3, 1, 100), "i16 6x1/1: 1 4 1 0 0 0")
expect("negative index offset", six:take(ints("i32", 5, 4, 3), userdata("i16", 3), -1, 0, 1, 1, 1, 3),
       "i16 3x1/1: 0 6 5")
expect("destination offset, stride", six:take(ints("i32", 5, 4, 3), userdata("i16", 6), 0, 1, 1, 1, 2),
       "i16 6x1/1: 0 6 0 5 0 4")
expect("far offsets", six:take(ints("i32", 5, 4), userdata("i16", 2), 2147483647, -2147483648, 1, 2147483647),
       "i16 2x1/1: 0 0")
local p = ints("i32", 1, 2, 3, 4, 5)
expect("in place, overlapping spans", p:take(ints("i32", 0), true, 0, 1, 4), "i32 5x1/1: 1 1 1 1 1")
expect("f64 spans", vec(1.5, 2.5, 3.5):take(ints("i32", 1, 0), nil, 0, 0, 2), "f64 2x2/2: 2.5 3.5 1.5 2.5")
-- a source index and a destination place at each end and one past: in i64 arrays the 8 bytes
-- before the elements are the header's height and padding, and nothing follows the last one
-- (in an array past 512 bytes, the end of a block of the C heap)
local three = ints("i64", 10, 20, 30)
expect("source index -1, 0, 2, 3", three:take(ints("i32", -1, 0, 2, 3)), "i64 4x1/1: 0 10 30 0")
expect("destination place -1 .. 2", three:take(ints("i32", 0, 1, 2, 0), ints("i64", 7, 8), 0, -1, 1, 1, 1),
       "i64 2x1/1: 20 30")
local big = userdata("i64", 100) three:take(ints("i32", 0, 1), big, 0, 99)
print("destination place 99, 100 of 100", big[98], big[99])
expect("index stride 0 takes nothing", six:take(ints("i32", 0), userdata("i16", 2), 0, 0, 1, 0, 1, 2),
       "i16 2x1/1: 0 0")

-- mutate
local m = ints("i32", 1, 2, 3, 4)
print("mutate u8", m:mutate("u8")) expect("  ", m, "u8 16x1/1: 1 0 0 0 2 0 0 0 3 0 0 0 4 0 0 0")
local m2 = userdata("u8", 4, 2, "0100020003000400")
m2:mutate("i16", 2, 2) expect("mutate i16 2 2", m2, "i16 2x2/2: 1 2 3 4")
print("mutate larger", userdata("i32", 2, 2):mutate("i64", 3))
print("mutate int to float", userdata("i64", 2):mutate("f64"), userdata("f64", 2):mutate("i32"))
local f = vec(1, 2, 3, 4) f:mutate("f64", 2, 2) expect("mutate f64 2 2", f, "f64 2x2/2: 1.0 2.0 3.0 4.0")
local e = userdata("u8", 8, 2) e:mutate("u8", 4) expect("mutate u8 4", e, "u8 4x1/1: 0 0 0 0")
local s = userdata("u8", 8, 2) s:mutate("u8", "2", "3") expect("mutate with numeric strings", s, "u8 2x3/2: 0 0 0 0 0 0")
local k = userdata("i16", 4, 2) k:mutate("i32", -5) expect("mutate width <= 0 keeps row bytes", k, "i32 2x1/1: 0 0")
print("mutate a taller 1-D array", userdata("u8", 6):mutate("u8", nil, 2))
print("mutate to no width at all", userdata("u8", 7):mutate("i64"))
local one = ints("u8", 1, 2, 3, 4) one:mutate("u8", 1, 4) expect("mutate to a width of 1", one, "u8 1x4/2: 1 2 3 4")
local t = userdata("u8", 8) t:mutate("u8", nil, 1) t:mutate("i16", 2, 2) expect("  smaller then back", t, "i16 2x2/2: 0 0 0 0")

-- sort
local o = ints("i16", 3, -1, 2)
local n = o:sort() expect("sort", o, "i16 3x1/1: -1 2 3") print("  comparisons >= 2", n >= 2)
o:sort(0, true) expect("sort descending", o, "i16 3x1/1: 3 2 -1")
o:sort(0, false) expect("sort ascending again", o, "i16 3x1/1: -1 2 3")
local g = ints("u8", 200, 5, 100) g:sort() expect("u8 sorts unsigned", g, "u8 3x1/1: 5 100 200")
local rows = userdata("i32", 2, 3, "000000030000000a000000010000000b000000020000000c")
rows:sort(0) expect("rows by column 0", rows, "i32 2x3/2: 1 11 2 12 3 10")
rows:sort(1, true) expect("rows by column 1 descending", rows, "i32 2x3/2: 2 12 1 11 3 10")
local two = userdata("i32", 2, 2, "000000030000000a000000010000000b")
two:sort(0) expect("two rows by column 0", two, "i32 2x2/2: 1 11 3 10")
print("column out of range", rows:sort(2), (rows:sort(-1)))
local ff = vec(2.5, -1, 1e300) ff:sort() expect("f64", ff, "f64 3x1/1: -1.0 2.5 1e+300")
local wide = ints("i64", 5, -5, 0) wide:sort() expect("i64", wide, "i64 3x1/1: -5 0 5")

-- row, column, transpose
local q = userdata("i16", 3, 3, "000100020003000400050006000700080009")
expect("row(2)", q:row(2), "i16 3x1/2: 7 8 9")
expect("column(1)", q:column(1), "i16 1x3/2: 2 5 8")
print("row(3), column(-1), row()", q:row(3), q:column(-1), (q:row()))
-- a column at each end of the row and one past: the last row's element one past would lie past
-- the array's data
expect("column(0)", q:column(0), "i16 1x3/2: 1 4 7")
expect("column(2)", q:column(2), "i16 1x3/2: 3 6 9")
print("column(3)", (q:column(3)))
expect("1-D column(0)", ints("i32", 4, 5, 6):column(0), "i32 1x1/2: 4")
expect("1-D column(2)", ints("i32", 4, 5, 6):column(2), "i32 1x1/2: 6")
print("1-D column(3)", (ints("i32", 4, 5, 6):column(3)))
expect("1-D row(0)", ints("i32", 4, 5, 6):row(0), "i32 3x1/2: 4 5 6")
-- an array past 512 bytes has a block of the C heap to itself, and i64 elements leave no
-- rounding bytes after the last row: a column read one row too far meets the sanitizer
local tall = userdata("i64", 2, 40) tall[79] = 5
print("i64 column(1) of 40 rows ends", tall:column(1)[39])
local w = userdata("i32", 3, 2, "000000010000000200000003000000040000000500000006")
expect("transpose 3x2", w:transpose(), "i32 2x3/2: 1 4 2 5 3 6")
print("transpose(q, true) returns q", q:transpose(true) == q) expect("  ", q, "i16 3x3/2: 1 4 7 2 5 8 3 6 9")
w:transpose(true) expect("in place 3x2", w, "i32 3x2/2: 1 4 3 2 5 6")
expect("into a smaller destination", userdata("i32", 3, 2, "000000010000000200000003000000040000000500000006")
       :transpose(userdata("i32", 1, 2)), "i32 1x2/2: 1 2")
print("destination of another type", (w:transpose(userdata("u8", 2, 3))))
