-- literals: strings, escapes (stock and the dialect's), numerals (with 0b)
assert("\65\066\x43\u{44}" == "ABCD" and "\z
        x" == "x" and '\'' == "'" and "\\" == string.char(92))
assert("\*\#\-\|\+\^" == "\1\2\3\4\5\6")
assert([[
a]] == "a" and [==[]]]==] == "]]" and #[[

]] == 1)
assert("\u{7FFFFFFF}" == "\xFD\xBF\xBF\xBF\xBF\xBF")
assert(0x10 == 16 and 0xA.8p0 == 10.5 and 1e2 == 100.0 and .5 == 0.5 and 3. == 3.0)
assert(0b101 == 5 and 0B11 == 3 and 0b1.1 == 1.5 and math.type(0b1.0) == "float")
assert(0xffffffffffffffff == -1 and 0b1111111111111111111111111111111111111111111111111111111111111111 == -1)
assert(9223372036854775807 == math.maxinteger and math.type(9223372036854775808) == "float")
assert(tonumber("0b1p3") == 8.0 and tonumber("0b") == nil and tonumber("0x1p4") == 16.0)
for _, bad in ipairs{"'\\q'", "'\\300'", "'\\xg'", "'\\u{'", "[=[x", "'abc", "0b2", "1..2", "0x"} do
  assert(not load("return " .. bad), bad)
end
assert(load("return 1 .. 2")() == "12")
print("OK literals")
