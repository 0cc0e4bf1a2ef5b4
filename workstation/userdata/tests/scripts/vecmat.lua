-- Vectors, matrices, transforms and interpolation, against values worked out by hand.

local function show(r)
  if type(r) ~= "userdata" then return tostring(r) end
  local w, h = r:attribs()
  return string.format("%dx%d: %s", w, h, exact(r))
end
local expect = checker(36, show)
local function mat(w, h, ...)
  local m = userdata("f64", w, h)
  for i, v in ipairs({...}) do m[i - 1] = v end
  return m
end

print("magnitude", vec(1, 2, 2):magnitude(), "dot", vec(1, 2):dot(vec(3, 4, 5)))
print("distance", string.format("%.17g", vec(0, 0):distance(vec(0.1, 0))), vec(1, 1):distance(vec(4, 5)))
print("first row only", mat(2, 2, 3, 4, 100, 100):magnitude(), "not f64", vec(1):dot(ints("i32", 1)),
      (ints("u8", 1):magnitude()))
expect("cross", vec(1, 0, 0):cross(vec(0, 1, 0)), "3x1: 0 0 1")
expect("cross 2, 3, 4 x 5, 6, 7", vec(2, 3, 4):cross(vec(5, 6, 7)), "3x1: -3 6 -3")
print("cross with a 2-wide b", vec(1, 0, 0):cross(vec(0, 1)), vec(1, 0, 0):cross(vec(0, 1), true),
      (vec(1, 0, 0):cross(vec(0, 1), userdata("f64", 3))))
local ca = vec(1, 0, 0, 9)
print("cross in place returns a", ca:cross(vec(0, 1, 0), true) == ca) expect("  a", ca, "4x1: 0 0 1 9")
local cb = vec(0, 1, 0)
print("cross into b", vec(1, 0, 0):cross(cb, cb) == cb) expect("  b", cb, "3x1: 0 0 1")
print("cross into an i32", (vec(1, 0, 0):cross(vec(0, 1, 0), userdata("i32", 3))))
print("cross with a 2-wide a, into a 2-wide", vec(1, 0):cross(vec(0, 1, 0)), (vec(1, 0, 0):cross(vec(0, 1, 0), userdata("f64", 2))))

-- matmul: 2x3 (width 2, height 3) times 4x2
local m = mat(2, 3, 1, 2, 3, 4, 5, 6)
local n = mat(4, 2, 1, 0, 2, 1, 0, 1, 3, -1)
expect("matmul", m:matmul(n), "4x3: 1 2 8 -1 3 4 18 -1 5 6 28 -1")
print("matmul width mismatch", m:matmul(m), (m:matmul(n, mat(3, 3))))
local sq = mat(2, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
local r = mat(2, 2, 0, 1, 1, 0)
expect("matmul passes of 2", sq:matmul(r, nil, 2), show(sq:matmul(r)))
print("passes of 4", sq:matmul(r, nil, 4), (sq:matmul(r, nil, 0)))
print("in place returns true", sq:matmul(r, true)) expect("  m", sq, "2x6: 2 1 4 3 6 5 8 7 10 9 12 11")
local r2 = mat(2, 2, 1, 2, 3, 4)
local sq2 = mat(2, 2, 1, 1, 0, 1)
print("into b", sq2:matmul(r2, r2) == r2) expect("  b", r2, "2x2: 4 6 3 4")
local self = mat(2, 2, 1, 2, 3, 4)
self:matmul(self, true) expect("a x a into a", self, "2x2: 7 10 15 22")

-- 3-D transforms: identity with translation (1, 2, 3)
local t3 = mat(3, 4, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3)
local pts = mat(3, 4, 0, 0, 0, 1, 1, 1, -1, 0, 2, 5, 5, 5)
expect("matmul3d points", pts:matmul3d(t3, nil, 1), "3x4: 1 2 3 2 3 4 0 2 5 6 7 8")
expect("matmul3d as one transform", pts:matmul3d(t3), "3x4: 0 0 0 1 1 1 -1 0 2 6 7 8")
local rot = mat(3, 4, 0, 1, 0, -1, 0, 0, 0, 0, 2, 10, 0, 0)
expect("matmul3d rotate, scale z, move", mat(4, 1, 1, 2, 3, 7):matmul3d(rot, nil, 1), "4x1: 8 1 6 7")
print("matmul3d refusals", pts:matmul3d(t3, nil, 3), pts:matmul3d(mat(3, 3)), pts:matmul3d(t3, nil, 2),
      pts:matmul3d(t3, userdata("f64", 3, 3)), (pts:matmul3d(t3, userdata("i32", 3, 4))))
print("matmul3d a, b or destination 2 wide, mode 0", mat(2, 4):matmul3d(t3, nil, 1), pts:matmul3d(mat(2, 4)),
      pts:matmul3d(t3, userdata("f64", 2, 4)), (pts:matmul3d(t3, nil, 0)))
local inplace = mat(3, 2, 1, 1, 1, 2, 2, 2)
print("matmul3d in place", inplace:matmul3d(rot, true, 1) == inplace) expect("  a", inplace, "3x2: 9 1 2 8 2 4")

-- 2-D transforms: rotate a quarter turn and move by (10, 20)
local t2 = mat(2, 3, 0, 1, -1, 0, 10, 20)
local p2 = mat(2, 3, 1, 0, 0, 1, 2, 3)
expect("matmul2d points", p2:matmul2d(t2, nil, 1), "2x3: 10 21 9 20 7 22")
expect("matmul2d a transform", p2:matmul2d(t2), "2x3: 0 1 -1 0 7 22")
print("10 points need mode 1", userdata("f64", 2, 10):matmul2d(t2), userdata("f64", 2, 10):matmul2d(t2, nil, 1) ~= nil)
local wide = mat(3, 2, 1, 0, 99, 0, 1, 99)
wide:matmul2d(t2, true, 1) expect("in place keeps other columns", wide, "3x2: 10 21 99 9 20 99")
expect("transform stack, leftover rows", mat(2, 4, 1, 0, 0, 1, 0, 0, 5, 5):matmul2d(t2, nil, 3), "2x4: 0 1 -1 0 10 20 5 5")
expect("  two rows short of a block", mat(2, 5, 1, 0, 0, 1, 0, 0, 5, 5, 6, 6):matmul2d(t2, nil, 3), "2x5: 0 1 -1 0 10 20 5 5 6 6")
local tb = mat(2, 3, 1, 0, 0, 1, 3, 4)
print("into t itself", p2:matmul2d(tb, tb, 1) == tb) expect("  t", tb, "2x3: 4 4 3 5 5 7")

-- lerp
expect("u8 lerp", ints("u8", 10, 0, 0, 0, 20):lerp(), "5x1: 10 12 15 17 20")
expect("u8 lerp wraps", ints("u8", 10, 0, 0, 0, 0, 5):lerp(), "6x1: 10 60 110 160 210 5")
expect("i16 lerp through the wrap", ints("i16", -30000, 0, 0, 30000):lerp(), "4x1: -30000 -31845 31846 30000")
local f = userdata("f64", 301) f[300] = 300 f:lerp()
local exact = true for i = 0, 300 do exact = exact and f[i] == i end print("f64 0..300 exact", exact)
local u = userdata("u8", 301) u[300] = 44 u:lerp() print("u8 0..44 over 300", u[1], u[150], u[299])
expect("i32 runs down columns", userdata("i32", 3, 3, "000000000000000a0000006400000000000000000000000000000006000000140000012c")
       :lerp(0, 2, 3, 3, 1), "3x3: 0 10 100 3 15 200 6 20 300")
expect("i64 with a step", ints("i64", 0, 9, 100, 9, 200):lerp(0, 2, 2, 1), "5x1: 0 9 100 9 200")
expect("i64 large", ints("i64", math.mininteger, 0, math.maxinteger):lerp(), "3x1: -9223372036854775808 -9223372036854775808 9223372036854775807")
print("lerp refusals", ints("u8", 1, 2):lerp(0, 0), ints("u8", 1, 2, 3):lerp(1, 2), ints("u8", 1, 2):lerp(-1, 1),
      ints("u8", 1, 2):lerp(0, 1, 0), (userdata("u8", 3, 2):lerp(0, 2, 1, 2, 4)))
print("  no runs, a step of 0", ints("u8", 1, 2):lerp(0, 1, 1, 0), (ints("u8", 1, 2):lerp(0, 1, 1, 1, 0)))
local one = ints("u8", 1, 2, 3) print("length 1 leaves it", one:lerp(0, 1) == one, one[1])
