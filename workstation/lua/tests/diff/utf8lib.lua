-- utf8 library: stock behaviour
local s = "héllo wörld"
print(utf8.len(s), #s, utf8.char(72, 233, 0x4E2D, 0x1F600), utf8.charpattern)
print(utf8.codepoint(s, 1, 3), utf8.offset(s, 3), utf8.offset(s, -1), utf8.offset(s, 0, 3))
for p, c in utf8.codes("aé中") do print(p, c) end
print(utf8.len("\xff"), utf8.len("abc", 4), utf8.len("abc", 2, 1), pcall(utf8.len, "abc", 5))
print(pcall(utf8.codepoint, "\xff"), pcall(utf8.char, -1), pcall(utf8.char, 0x80000000))
print(utf8.char(0x7FFFFFFF):byte(1, -1))
print(utf8.len("\u{D800}"), utf8.len("\u{D800}", 1, -1, true), utf8.codepoint("\u{7FFFFFFF}", 1, 1, true))
print(pcall(utf8.offset, "\x80", 1), utf8.offset("abc", 5), utf8.offset("abc", 4))
for _, c in utf8.codes("ab\u{10FFFF}") do print(c) end
print(pcall(function() for _ in utf8.codes("a\xffb") do end end))
