-- The dialect's escapes, binary numerals and operator spellings, as the lexer reads them.
print(#"a\*b\|c", ("a\*b\|c"):byte(1, -1))
print(("\#\-\+\^"):byte(1, -1))
print("\65\x42\u{43}", "a\z
       b", '\'"')

-- binary numerals, in source and through string conversion
print(0b1111, 0b1.1, 0B0.01, -0b11, 0b101 // 1, math.type(0b101), math.type(0b1.0))
print(0b11111111111111111111111111111111111111111111111111111111111111111)
print(0b10000000000000000000000000000000000000000000000000000000000000000)
print(tonumber("0b1p3"), tonumber("0b1P-1"), tonumber(" 0b101 "), tonumber("-0b11"))
print(tonumber("0b"), tonumber("0b2"), tonumber("0b1p"), tonumber("0b1.1.1"), tonumber("0bp1"))
print(0x10, 0xA.8p1, 1e2, .5, 3 // 2)

-- a numeral touching a letter, and binary forms the lexer refuses
for _, src in ipairs{"x = 0b12", "x = 0b1e1", "x = 0b1p1", "x = 3x", "x = 0x", "x = 1e"} do
  print(select(2, load(src)))
end

-- operators with two spellings
local a, b = 6, 3
print(a != b, a ~= b, a != a, a \ 4, a // 4, a ^^ b, a ~ b, ^^a, ~a)
-- "^^=" and "\=" are single tokens; "//=" is not
print(select(2, load("a //= 2")), select(2, load("a >>>= 1")))

-- comments, long strings and long comments never produce line ends
local s = [[
one
two]] --[[ a
long comment ]] print(s)
