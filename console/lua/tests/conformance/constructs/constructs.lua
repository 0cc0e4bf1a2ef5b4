-- Statements and expressions: priorities, logic, loops, one-line forms, compound assignment.
assert(2 ^ 3 ^ 2 == 512 and -2 ^ 2 == -4 and 2 * 3 + 4 == 10 and 2 + 3 * 4 == 14)
assert((1 < 2) == true and not (1 > 2) and "a" < "b" and "a" .. "b" == "ab")
assert(1 .. 2 == "12" and 10 .. "" == "10")
assert((nil or 3) == 3 and (false and 1) == false and (1 and 2) == 2 and (nil and 1) == nil)
assert(not nil == true and not 0 == false)
local s = 0
for i = 1, 10 do s = s + i end assert(s == 55)
s = 0 for i = 10, 1, -2 do s = s + i end assert(s == 30)
s = 0 for i = 1, 0 do s = s + 1 end assert(s == 0)
s = 0 for i = 1, 10, 0 do s = s + 1 end assert(s == 0)
s = 0 for i = 32760, 32767.99998, 1 do s = s + 1 end assert(s == 8)
s = 0 for i = -32760, -32768, -1 do s = s + 1 end assert(s == 9)
s = 0 for i = 0, 1, 0.25 do s = s + i end assert(s == 2.5)
local n = 0 repeat local k = n n = n + 1 until k >= 4 assert(n == 5)
n = 0 while true do n = n + 1 if n > 6 then break end end assert(n == 7)
local v if (n == 7) v = "one-line"
assert(v == "one-line")
if (n ~= 7) v = 1 else v = 2
assert(v == 2)
n = 0 while (n < 10) n += 3
assert(n == 12)
n = 5 n -= 1 n *= 3 n /= 2 n \= 1 n %= 4 n ^= 3 n ..= "!" assert(n == "8!")
local t = {x = {y = 1}} t.x.y += 1 t["x"].y <<= 3 assert(t.x.y == 16)
assert(0x10 == 16 and 0b11 == 3 and 0x.8 == 0.5)
assert(7 \ 2 == 3 and -7 \ 2 == -4 and 7 % 3 == 1 and -7 % 3 == 2)
assert(5 & 3 == 1 and 5 | 3 == 7 and 5 ^^ 3 == 6 and ~0 == -0x0.0001)
assert(1 << 3 == 8 and 8 >> 3 == 1 and -8 >> 1 == -4 and 1 <<> 1 == 2)
print("ok constructs")
