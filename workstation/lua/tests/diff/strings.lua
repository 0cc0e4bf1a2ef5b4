-- string library: stock behaviour (compared with lua5.4's output)
local s = "Hello, World"
print(s:len(), #s, s:upper(), s:lower(), s:reverse())
print(s:sub(1, 5), s:sub(-5), s:sub(0), s:sub(8, 100), s:sub(5, 2), s:sub(-100, 2))
print(s:byte(), s:byte(-1), s:byte(1, 3), s:byte(100))
print(string.char(72, 105), string.char())
print(("ab"):rep(3), ("ab"):rep(3, "-"), ("x"):rep(0), ("x"):rep(-1), (""):rep(5))
print(s:find("o"), s:find("o", 6), s:find("o", -3), s:find("xyz"), s:find(""), s:find("", 100))
print(s:find("l+"), s:find(".", 1, true), s:find("o, W", 1, true))
print(s:match("(%a+), (%a+)"), s:match("()ll()"), s:match("%d"))
print(("key = value"):match("^(%w+)%s*=%s*(%w+)$"))
for k, v in ("a=1, b=2, c=3"):gmatch("(%w+)=(%w+)") do io_write = (io_write or "") .. k .. v end
print(io_write)
for w in ("one two  three"):gmatch("%a+") do print(w) end
print(("hello world"):gsub("o", "0"), ("hello world"):gsub("o", "0", 1))
print(("hello world"):gsub("(%w+)", "<%1>"), ("abc"):gsub("", "-"))
print(("hello"):gsub("l", {l = "L"}), ("hello"):gsub(".", function(c) return c:byte() end))
print(("abc"):gsub("%w", "%0%0"), ("a.b"):gsub("%.", "%%"))
print(("THE (quick) fox"):find("%((%a+)%)"), ("f(a(b)c)d"):match("%b()"))
print(("THE quick"):gsub("%f[%a]%a+", "W"), ("  trim  "):match("^%s*(.-)%s*$"))
print(string.format("%5d|%-5d|%05d|%x|%X|%o|%c", 42, 42, 42, 255, 255, 8, 65))
print(string.format("%.3f|%10.2f|%e|%g|%g|%a", math.pi, -1.5, 12345.678, 1e20, 0.1, 1.0))
print(string.format("%s|%10s|%-10s|%.2s|%q", "str", "right", "left", "trunc", 'a "q"\n\0z'))
print(string.format("%q", 1/3), string.format("%q", math.mininteger), string.format("%i", -7))
print(string.format("%5.2s|", "abc"), string.format("%%"), string.format("%s %s", 1, 2.5))
print(pcall(string.format, "%d", 1.5), pcall(string.format, "%d"))
print(pcall(string.format, "%y", 1), pcall(string.rep))
print(pcall(string.char, 256), pcall(string.rep, "ab", 2^30))
print(tostring(nil), tostring(true), tostring(12), tostring(1.5), tostring("x"))
print(string.pack("i4", 100):byte(1, -1))
print(string.unpack("i4", string.pack("i4", -2)), string.packsize("i4i8"), string.packsize("!8i1i8"))
print(string.pack(">I2 <I2", 258, 258):byte(1, -1))
print(string.unpack("z s1 B", string.pack("z s1 B", "zero", "len", 200)))
print(pcall(string.pack, "i17", 1), pcall(string.pack, "i1", 200))
print(select(2, pcall(string.packsize, "s")), select(2, pcall(string.packsize, "i4z")), pcall(string.packsize, "s1"))
print(string.unpack("<d", string.pack("<d", 1.25)), string.unpack("f", string.pack("f", 0.5)))
print(("%d"):format(3), ("x"):rep(3), #("abc"):rep(1000))
print(("abc"):upper():lower(), ("\xE9"):upper() == "\xE9", ("\xE9"):find("%a"))
print(string.find(("a"):rep(300), ("a?"):rep(199)))
print(pcall(string.find, ("a"):rep(300), ("a?"):rep(200)))
print(pcall(string.find, "x", ("()"):rep(33)))
print(pcall(string.gsub, "x", "(", "y"), pcall(string.find, "x", "%"))
print(pcall(string.gsub, "abc", "b", "%2"), pcall(string.match, "x", "[a"))
-- packing and unpacking at each size's ends and one past them (bytes shown in hex; an error as "error")
local function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
local function try(f, ...)
  local r = table.pack(pcall(f, ...))
  if not r[1] then return "error" end
  local out = {}
  for i = 2, r.n do out[#out + 1] = type(r[i]) == "string" and hex(r[i]) or tostring(r[i]) end
  return table.concat(out, ",")
end
for size = 1, 7 do
  local top = 1 << (8 * size)
  print(size, try(string.pack, "<I" .. size, top - 1), try(string.pack, "<I" .. size, top),
        try(string.pack, ">i" .. size, top // 2 - 1), try(string.pack, ">i" .. size, top // 2),
        try(string.pack, "<i" .. size, -(top // 2)), try(string.pack, "<i" .. size, -(top // 2) - 1),
        try(string.unpack, "<i" .. size, ("\xff"):rep(size)), try(string.unpack, ">I" .. size, "\1" .. ("\0"):rep(size - 1)))
end
print(try(string.pack, "<I8", -1), try(string.pack, ">i8", math.mininteger), try(string.pack, "s8", "x"))
for _, f in ipairs{"<i9", ">i9", "<I9", ">i16", "<i16"} do
  print(f, try(string.pack, f, -1), try(string.pack, f, 0), try(string.pack, f, math.mininteger), try(string.pack, f, 258))
end
print(try(string.pack, ">B i9", 7, -1), try(string.pack, ">B i2", 7, 1), try(string.pack, ">f", 0.5), try(string.pack, ">d", 1.25))
for _, c in ipairs{{"<i9", ("\xff"):rep(9)}, {"<i9", ("\xff"):rep(8) .. "\0"}, {"<I9", ("\0"):rep(8) .. "\1"},
                   {">I9", "\1" .. ("\0"):rep(8)}, {">i9", "\0" .. ("\xff"):rep(8)}, {">i9", ("\xff"):rep(9)},
                   {"<i16", ("\xff"):rep(16)}, {"<I16", ("\0"):rep(15) .. "\1"}, {">I2", "\1\2"},
                   {"<i9", ("\0"):rep(9)}, {">i9", ("\0"):rep(8) .. "\1"}} do
  print(c[1], try(string.unpack, c[1], c[2]))
end
print(try(string.char, 255), try(string.char, 256), try(string.pack, "i0", 1), try(string.pack, "i16", 1))
print(try(string.pack, "!4 B i2", 1, 2), try(string.pack, "!4 B i1", 1, 2), try(string.packsize, "!4 B h"))
print(try(string.unpack, "", "ab", 3), try(string.unpack, "", "ab", 4), try(string.unpack, "z", "ab\0", 3), try(string.unpack, "z", "ab\0", 4))
print(try(string.pack, "!2 B i3", 1, 2), try(string.pack, "!4 z i4", "ab", 1), try(string.pack, "c3", "abc"), try(string.pack, "c3", "abcd"))
print(#string.pack("s1", ("x"):rep(255)), try(string.pack, "s1", ("x"):rep(256)), #string.pack("s2", ("x"):rep(65535)), try(string.pack, "s2", ("x"):rep(65536)))
print(try(string.unpack, "z", "ab\0"), try(string.unpack, "z", "ab"), try(string.unpack, "z", "\0"))
print(try(string.packsize, "c2147483639"), try(string.packsize, "c2147483647"), try(string.packsize, "c2147483639c8"), try(string.packsize, "c2147483639c9"))
