-- Division by zero never raises: fixed integer results, largest finite double for floats.
print(7 // 0, -7 // 0, 0 // 0, 7 % 0, -7 % 0)
print(math.mininteger // -1, math.mininteger % -1, 7 // -1, -7 % -1)
print(1 / 0, -1 / 0, 1 / -0.0, 0 / 0, -7.5 // 0, 7.5 // -0.0)
print(5 % 0.0 ~= 5 % 0.0, 5.5 % 0 ~= 5.5 % 0)
print(string.format("%.17g", 1 / 0), string.format("%.17g", -1 / 0))
local z = 0
print(7 // z, -7 // z, 7 % z, 3.0 / z, -3 / z)
print(7 // 2, -7 // 2, 7 % -3, -7 % 3, 7.5 // 2, -7.5 % 2)
print(pcall(function() local a, b = 1, 0 return a // b, a % b end))
