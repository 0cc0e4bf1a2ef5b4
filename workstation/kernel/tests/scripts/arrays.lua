-- The typed-array calls' arguments: how many sizes were given, where the data is, and vec's
-- values in order.

-- one size is a row; two are a width and a height; the data comes after the sizes
local function shape(u) return table.concat({u:attribs()}, " ") end
print("sizes", shape(userdata("u8", 3)), shape(userdata("u8", 3, 2)), shape(userdata("u8", 3, "010203")))
local one = userdata("u8", 3, "010203")
print("data after one size", one[0], one[1], one[2])
local two = userdata("u8", 2, 2, "01020304")
print("data after two sizes", shape(two), two[0], two[1], two[2], two[3])

-- vec: one value and more, each in its place; nothing, or a first value that is no number, makes none
local v1 = vec(5)
print("vec of one", shape(v1), v1[0])
local v3 = vec(7, 8, 9)
print("vec of three", shape(v3), v3[0], v3[1], v3[2])
print("no vec", select('#', vec()), select('#', vec("x", 1)))
