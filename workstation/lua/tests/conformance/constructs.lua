-- constructs: operators, precedence, control structures and the dialect's additions
assert(2 + 3 * 4 ^ 2 / 2 == 26)
assert(-2 ^ 2 == -4 and not nil == true and not 0 == false)
assert("a" .. "b" .. "c" == "abc" and 1 .. 2 == "12")
assert((1 < 2) == true and (1 >= 2) == false and 1 ~= 2 and 1 != 2)
assert(2 ^ 3 ^ 2 == 512 and 7 // 2 == 3 and 7 \ 2 == 3 and 7 % 3 == 1)
assert((5 & 3) == 1 and (5 | 3) == 7 and (5 ~ 3) == 6 and (5 ^^ 3) == 6 and ~0 == -1 and ^^0 == -1)
assert(1 << 3 == 8 and 256 >> 4 == 16 and "10" + 0 == 10)
assert((nil or 1) == 1 and (false and 1) == false and (1 and 2) == 2)
local n = 0
for i = 10, 1, -3 do n = n + i end
assert(n == 22)
for i = 1, 0 do error("must not run") end
local t = {}
for k, v in pairs({a = 1, b = 2}) do t[k] = v end
assert(t.a == 1 and t.b == 2)
local w = 0
while w < 5 do w = w + 1 if w == 3 then break end end
assert(w == 3)
local i = 0
repeat i = i + 1 until i >= 3
assert(i == 3)
-- one-line forms and compound assignment
local c = 0
while (c < 10) c += 2
assert(c == 10)
if (c == 10) c *= 3
assert(c == 30)
if (c < 0) c = -1 else c \= 7
assert(c == 4)
local s = "x" s ..= "y" .. c
assert(s == "xy4")
-- numeric for with float steps and overflow at the integer limits
local cnt = 0
for _ = 1, 2, 0.5 do cnt = cnt + 1 end
assert(cnt == 3)
cnt = 0
for _ = math.maxinteger - 2, math.maxinteger do cnt = cnt + 1 end
assert(cnt == 3)
assert(not pcall(load("for i = 1, 10, 0 do end")))
print("OK constructs")
