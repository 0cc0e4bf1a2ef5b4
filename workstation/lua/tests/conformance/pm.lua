-- pm: pattern matching
assert(string.find("hello world", "o w") == 5)
assert(string.match("key=val", "(%w+)=(%w+)") == "key")
assert(select(2, string.match("key=val", "(%w+)=(%w+)")) == "val")
assert(string.match("  x  ", "^%s*(.-)%s*$") == "x")
assert(string.gsub("abc", "%w", "%0%0") == "aabbcc")
assert(string.gsub("hello", "", "-") == "-h-e-l-l-o-")
assert(string.match("[[nested]]", "%[(%b[])%]") == "[nested]")
assert(string.find("THE (quick) fox", "%f[%a]%a+", 5) == 6)
assert(string.match("2024-01-02", "(%d+)-(%d+)-(%d+)") == "2024")
assert(string.match("abc", "()b()") == 2)
assert(string.gsub("a,b,,c", ",", ";", 2) == "a;b;,c")
local words = {}
for w in string.gmatch("one two three", "%a+") do words[#words + 1] = w end
assert(#words == 3 and words[3] == "three")
local pos = {}
for p in string.gmatch("abc", "()") do pos[#pos + 1] = p end
assert(#pos == 4)
assert(string.gmatch("xaxbx", "x", 3)() == "x")
assert(string.gsub("abc", ".", {a = "1", b = false}) == "1bc")
assert(string.gsub("x1y2", "%d", function(d) return d * 2 end) == "x2y4")
assert(string.find("a.b", ".", 1, true) == 2 and string.find("a+b", "+", 1, true) == 2)
assert(string.match("\0a\0", "%z(a)%z") == "a")
-- the C locale: bytes above 127 are no letters
assert(string.find("\xE9", "%a") == nil and string.find("\xE9", "[\xE0-\xEF]") == 1)
-- errors
for _, p in ipairs{"(", "%", "[a", "(()", "%b", "%f", "%1"} do assert(not pcall(string.find, "x", p), p) end
assert(not pcall(string.find, "x", string.rep("(", 33) .. "x" .. string.rep(")", 33)))
assert(string.find("x", string.rep("(", 32) .. "x" .. string.rep(")", 32)) == 1)
assert(not pcall(string.find, ("a"):rep(300), ("a?"):rep(200)))
print("OK pm")
