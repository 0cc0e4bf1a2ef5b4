-- strings: concatenation, comparison, length, escapes, long strings, number coercion
local s = "abc" .. "def" .. 12 .. "x"
printh(s)
printh(#s)
printh("a" < "b")
printh("abc" < "abd")
printh("Z" < "a")
printh("" < "a")
printh("a\tb\\n")
printh("\65\066\x43")
printh([[long
string]])
printh([==[with ]] inside]==])
printh("10" + 1)
printh("3" * "4")
printh(10 .. "")
printh(-7 .. "|")
printh(type("x"))
printh(type(1))
printh(type(nil))
printh(type({}))
printh(type(print or printh))
printh(tostring(true))
printh(tostring(nil))
printh(tostring(42))
printh("x" == "x")
local t = {}
for i = 1, 5 do t[#t + 1] = i end
printh(#t)
