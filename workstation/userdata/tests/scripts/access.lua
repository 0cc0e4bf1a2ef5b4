-- Element access through the shared metatable, sizes, attributes, text forms, checksum
-- and clearing.

-- a 3 x 2 u8 array is indexed by the flat element number, row-major, from 0
local r = userdata("u8", 3, 2, "000102030405")
print(#r, r[0], r[5], r[6], r[-1], r[2^32 + 1], r[1.7], r[2.0], r["1"], r[true], r[r])
r[6] = 1 r[-1] = 1 r[2^32 + 4] = 44 r[1.7] = 9
print(r[0], r[1], r[4], r[5])
-- named elements x y z u v w t are 0..6
local n = userdata("i32", 7, "00000001000000020000000300000004000000050000000600000007")
print(n.x, n.y, n.z, n.u, n.v, n.w, n.t, n.q, n.X)
n.t = -7 n.q = 1
print(n[6], n.q)
local two = userdata("f64", 2)
two.z = 1
print(two.z, two.x, #two)
-- longer string keys find the methods; there is nothing else to set
print(r.width == USERDATA.width, r:width(), r.foo, r.__len == USERDATA.__len)
r.foo = 1
print(r.foo)

-- stores: integers keep their low bits, floats and numeric strings are floored, anything
-- else is 0; f64 elements take numbers and numeric strings, anything else is 0.0
local u = userdata("u8", 8)
u[0] = 300 u[1] = -1 u[2] = 2.9 u[3] = "7" u[4] = true u[5] = "x" u[6] = -0.5 u[7] = "0x1f"
print(u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7])
local s = userdata("i16", 3)
s[0] = -2 s[1] = 0x18000 s[2] = 32768
print(s[0], s[1], s[2])
local q = userdata("i64", 2)
q[0] = math.mininteger q[1] = 2^63
print(q[0], q[1])
local f = userdata("f64", 4)
f[0] = "1.5" f[1] = nil f[2] = 1e308 * 10 f[3] = {}
print(f[0], f[1], f[2], f[3], math.type(f[0]))

-- sizes and attributes
local v = userdata("i32", 5)
print(#v, v:width(), v:height(), select('#', v:height()), v:attribs())
print(r:height(), r:attribs())

-- text forms: f64 arrays by their width, anything else by identity
print(tostring(vec(1, 0.5, 1e20)), tostring(vec(3, 4)), tostring(vec(1, 2, 3, 4)), tostring(vec(1, 2, 3, 4, 5)))
print(tostring(userdata("f64", 3, 4, "1,2,3,4,5,6,7,8,9,10,11,12")))
print(tostring(userdata("f64", 2, 10, "0.1,0.2")), tostring(userdata("f64", 3, 2, "1,2,3,4")))
print(tostring(vec(1)):match("^userdata: 0x%x+$") ~= nil, tostring(r):match("^userdata: 0x%x+$") ~= nil)
print(tostring(vec(1, 2, 3, 4, 5, 6)):match("^userdata: 0x%x+$") ~= nil)

-- checksum of the element bytes, little-endian
print(userdata("u8", 1):crc(), userdata("u8", 9, "313233343536373839"):crc(), userdata("i16", 1, "0102"):crc())
print(vec(1):crc() == userdata("u8", 8, "000000000000f03f"):crc())

-- clear: every element to zero
local c = userdata("i16", 3, "000100020003")
c:clear()
print(c[0], c[1], c[2])

-- the dialect's table.unpack numbers an array's elements from 0
print(table.unpack(userdata("i32", 3, "000000010000000200000003")))

-- other userdata carrying the arrays' metatable are not arrays
local _, state = debug.getupvalue(math.random, 1)
if type(state) == "userdata" then
  debug.setmetatable(state, USERDATA)
  print(select('#', #state), state[0], select('#', USERDATA.attribs(state)), select('#', USERDATA.crc(state)))
end
