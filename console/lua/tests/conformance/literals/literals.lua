-- Literals: numerals of the fixed-point dialect, strings, escapes, long brackets.
print(0x10, 0xff, 0x1.8, 0x.4, 0b1010, 0b0.1, 1.5, .25, 3., 0xb1, 32767, 0x7fff.ffff)
print(0.1, 1/3, 2/3, -1/3, 0x0.0001, 100.125)
print("a\tb", "q\"q", 'q\'q', "back\\slash", "\65\066\x43", "line\
break", "z\z
       ap")
local codes = "\*\#\-\|\+\^"
print(#codes, rawlen(codes))
for i = 1, #codes do io_b = codes[i] end
print([[long
string]], [==[with ]] inside]==], #[[
skipped first newline]])
print(#"", #"abc", #"\0\0", ("abc")[2], ("abc")[-1], ("abc")[0], ("abc")[4], ("abc")["2"], ("abc")[1.9], ("abc").x)
-- comment styles
print(1) // comment
print(2) -- comment
--[[ long
comment ]] print(3)
print(tonumber("0x10"), tonumber("  12  "), tonumber("1e3"), tonumber("0x"), tonumber("1 2"))
print(tostring(-0.5), tostring(1))
