-- String arithmetic with the dialect's numerals and division rules; the library's limits.
print("10" + 1, "3.0" + 1, "0x10" * 2, "0b101" + 0, -"2", "7" // "0", "7" % "0")
print(" 0b11 " * 1, "0b1.1" + 0, "1e1" - 1, 10 - "3", "2" ^ "3", "9" / "2", 5 \ "2")
print(pcall(function() return "abc" + 1 end))
print(pcall(function() return {} + "1" end))
print(pcall(function() return "1" + {} end))
print(pcall(function() return -"x" end))
print(pcall(function() return "0b2" * 1 end))
local v = setmetatable({}, {__add = function(a, b) return "mt add" end})
print("1" + v, pcall(function() return "x" + v end))
print(pcall(function() return "1" & 1 end))
print(("%5.2s|"):format("abc"), pcall(string.format, "%100s", "x"))
print(pcall(string.format, "%-----5d", 1), pcall(string.format, "%10.100f", 1))
print(pcall(string.pack, "i17", 1))
print(pcall(string.rep, "ab", 2^30))
print(string.rep("x", 0) == "", string.rep("x", -1) == "", string.rep("", 2^40) == "")
print(pcall(string.byte, ("x"):rep(200000), 1, -1))
print(select('#', string.byte(("x"):rep(1000), 1, -1)))
-- every count and separator gives the pieces joined, one at a time
local same = 0
for _, c in ipairs{{"x", 1, ""}, {"xy", 5, ""}, {"ab", 7, ","}, {"abc", 1, "--"}, {"", 6, "-"},
                   {"q", 1000, "ab"}, {"xyz", 3, ""}, {"xy", 1 << 19, ""}, {"abc", 4097, "\0"},
                   {"ab", 2, ","}, {("x"):rep(5000), 1, ("-"):rep(5000)}, {("y"):rep(5000), 2, ("-"):rep(5000)}} do
  local t = {}
  for i = 1, c[2] do t[i] = c[1] end
  if string.rep(c[1], c[2], c[3]) == table.concat(t, c[3]) then same = same + 1 end
end
print(same, ("x"):rep(3, ","), ("ab"):rep(2, "") .. "|")
print(string.upper("\xE9") == "\xE9", string.find("\xE9", "%a"), string.lower("ÀB"))
print(pcall(string.find, ("a"):rep(300), ("a?"):rep(200)))
print(string.find(("a"):rep(300), ("a?"):rep(199)))
print(pcall(string.find, "x", ("()"):rep(33)))
print(string.format("%q", 0.5), string.format("%q", 1/0), string.format("%q", -1/0))
-- a counted string's length against the bytes after its count: all of them, then one more
for _, c in ipairs{{"s1", "\3abc", 1}, {"s1", "\4abc", 1}, {"s2", "xx\3\0abc", 3}, {"s2", "xx\4\0abc", 3},
                   {"s4", "\0\0\0\0", 1}, {"s4", "\1\0\0\0", 1}} do
  print(c[1], #c[2], pcall(string.unpack, c[1], c[2], c[3]))
end
-- positions at the string's ends and one past them
local cut = {}
for _, c in ipairs{{2, 3}, {2, 4}, {-3, 3}, {-4, 3}, {1, -3}, {1, -4}, {3, 3}, {4, 3}, {1, 0}, {1, 1}} do
  cut[#cut + 1] = ("abc"):sub(c[1], c[2])
end
print(table.concat(cut, "|"), #table.concat(cut))
print(select("#", ("abc"):byte(3)), select("#", ("abc"):byte(4)), select("#", ("abc"):byte(1, 0)), select("#", ("abc"):byte(1, 1)))
-- a string mapped into a buffer made for exactly its length (from 2048 bytes), and one more
for _, n in ipairs{2048, 2049} do
  local s = ("ab"):rep(n // 2) .. ("c"):rep(n % 2)
  print(n, #s:upper(), s:upper():sub(-2), s:lower():sub(-2), s:reverse():sub(1, 2))
end
