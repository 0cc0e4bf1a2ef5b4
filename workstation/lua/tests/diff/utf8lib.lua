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
-- positions, bytes and code points at their ends and one past them (an error as "error")
local function try(f, ...)
  local r = table.pack(pcall(f, ...))
  if not r[1] then return "error" end
  local out = {}
  for i = 2, r.n do out[#out + 1] = tostring(r[i]) end
  return table.concat(out, ",")
end
print(try(utf8.len, "abc", 0), try(utf8.len, "abc", 1), try(utf8.len, "abc", -3), try(utf8.len, "abc", -4),
      try(utf8.len, "abc", 1, 3), try(utf8.len, "abc", 1, 4), try(utf8.len, "abc", 1, 2), try(utf8.len, "abc", 3, 3))
print(try(utf8.codepoint, "abc", 0), try(utf8.codepoint, "abc", 1, 3), try(utf8.codepoint, "abc", 1, 4),
      try(utf8.codepoint, "abc", 3), try(utf8.codepoint, "abc", 3, 2), try(utf8.codepoint, "abc", 4, 3))
print(try(utf8.offset, "abc", 0), try(utf8.offset, "abc", 1, 0), try(utf8.offset, "abc", 1, 4), try(utf8.offset, "abc", 1, 5),
      try(utf8.offset, "abc", -3), try(utf8.offset, "abc", -4), try(utf8.offset, "abc", 3), try(utf8.offset, "abc", 5))
print(try(utf8.offset, "\x80", 0), try(utf8.offset, "a\x80", 0, 2), try(utf8.offset, "\x80a", -2), try(utf8.offset, "a\x80", -1),
      try(utf8.offset, "\u{E9}", -1), try(utf8.offset, "a\u{E9}", 0, 3))
for _, c in ipairs{"\x7f", "\x80", "\xc1\xbf", "\xc2\x80", "\xdf\xbf", "\xe0\x9f\xbf", "\xe0\xa0\x80",
                   "\xf0\x8f\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
                   "\xed\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xee\x80\x80",
                   "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80", "\xfd\xbf\xbf\xbf\xbf\xbf",
                   "\xfe\x80\x80\x80\x80\x80\x80", "\xff\x80\x80\x80\x80\x80\x80\x80"} do
  print(#c, try(utf8.len, c), try(utf8.len, c, 1, -1, true), try(utf8.codepoint, c, 1, -1, true))
end
local f = utf8.codes("abc")
print(try(f, "abc", 2), try(f, "abc", 3), try(f, "abc", 4), try(f, "", 0))
for _, s in ipairs{"ab", "a\u{E9}", ""} do
  local t = {}
  for p, c in utf8.codes(s) do t[#t + 1] = p .. ":" .. c end
  print(#s, table.concat(t, " "), try(utf8.codepoint, s, 1, -1))
end
print(select("#", utf8.codepoint(("a"):rep(300), 1, -1)), select("#", utf8.codepoint(("\u{E9}"):rep(300), 1, -1)))
-- a slice as long as the stack holds values for, and one more: the limit string.byte keeps
local function fits(f, n) return (pcall(f, ("a"):rep(n), 1, -1)) end
local lo, hi = 1, 1 << 22
while hi - lo > 1 do
  local mid = (lo + hi) // 2
  if fits(string.byte, mid) then lo = mid else hi = mid end
end
print(fits(utf8.codepoint, lo), fits(utf8.codepoint, lo + 1))
