-- math library: stock behaviour (the dialect's fmod/modf differences are in libs/)
print(math.abs(-3), math.abs(-3.5), math.abs(math.mininteger), math.ceil(1.2), math.floor(-1.2), math.ceil(-0.5))
print(math.floor(2^70) == 2^70, math.type(math.floor(2^70)), math.max(1, 5, 3), math.min(4, -1, 2), math.max(1.5, 2))
print(pcall(math.max), math.huge, -math.huge, math.pi, math.maxinteger, math.mininteger)
print(math.sqrt(16), math.exp(0), math.log(8, 2), math.log(100, 10), math.log(1), math.log(27, 3))
print(math.sin(0), math.cos(0), math.tan(0), math.asin(1), math.acos(1), math.atan(1, 1), math.atan(1))
print(math.deg(math.pi), math.rad(180), math.tointeger(3.0), math.tointeger(3.5), math.tointeger("x"))
print(math.type(1), math.type(1.0), math.type("1"), pcall(math.type))
print(math.ult(1, -1), math.ult(-1, 1), math.fmod(7, 3), math.fmod(-7, 3), math.fmod(7.5, 2), math.fmod(-6, 4))
print(math.fmod(math.mininteger, -1), math.fmod(3, math.mininteger))
print(math.randomseed(42))
print(math.random(0), math.random(1, 100), math.random(1, 100), math.random(10))
print(math.random(3, 3), math.random(-5, -5), math.random(math.mininteger, math.maxinteger) ~= nil)
local f = math.random() print(f >= 0 and f < 1)
print(pcall(math.random, 3, 1), pcall(math.random, 1, 2, 3))
math.randomseed(7, 8) local a = {math.random(1000), math.random(1000)}
math.randomseed(7, 8) print(a[1] == math.random(1000), a[2] == math.random(1000))
-- each end and one past: ult at equal and neighbouring values, one argument to max and min, an
-- interval one short of empty, every value of a small range drawn
print(math.abs(-1), math.abs(0), math.ult(2, 2), math.ult(1, 2), math.ult(2, 1), math.max(5), math.min(5), pcall(math.random, 3, 2))
math.randomseed(42)
local drawn = {}
for i = 1, 60 do drawn[i] = math.random(3) end
print(table.concat(drawn))
for i = 1, 60 do drawn[i] = math.random(0, 4) end
print(table.concat(drawn))
