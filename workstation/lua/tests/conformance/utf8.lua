-- utf8: strict and lax decoding, offsets, iteration
assert(utf8.char(72, 228, 8364, 128512) == "H\u{E4}\u{20AC}\u{1F600}")
assert(utf8.len("h\u{E4}llo") == 5 and utf8.len("\xff") == nil)
assert(select(2, utf8.len("ab\xffc")) == 3)
assert(utf8.codepoint("\u{20AC}") == 8364 and utf8.offset("a\u{E4}b", 3) == 4)
local cps = {}
for _, c in utf8.codes("a\u{E4}") do cps[#cps + 1] = c end
assert(cps[1] == 97 and cps[2] == 228)
assert(utf8.len("\u{D800}") == nil and utf8.len("\u{D800}", 1, -1, true) == 1)
assert(not pcall(utf8.codepoint, "\u{110000}") and utf8.codepoint("\u{110000}", 1, 1, true) == 0x110000)
assert(not pcall(utf8.char, 0x80000000) and #utf8.char(0x7FFFFFFF) == 6)
assert(("\u{E4}x"):match(utf8.charpattern) == "\u{E4}")
-- a continuation byte where a character should start is no character
assert(not pcall(function() for _ in utf8.codes("\x80a") do end end))
print("OK utf8")
