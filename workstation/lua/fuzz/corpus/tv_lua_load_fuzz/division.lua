-- Division by zero never raises and is never folded at compile time.
print(1/0, -1/0, 0/0, -7.5//0, string.format("%.17g", 1/0))
print(7//0, -7//0, 0//0, 7%0, -7%0, math.mininteger//-1, 5%0.0 ~= 5%0.0)
local z = 0
print(1/z, -1/z, 1//z, -1//z, 1%z, 1.0//z, -1.0/-0.0)
print("7"//"0", "7"%"0", "0b11"+1)
-- folding still happens where the divisor is not zero
print(7 // 2, 7 % 3, 2^10, 7 \ 2)
