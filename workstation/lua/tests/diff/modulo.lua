-- float and integer % and // over every sign pairing, infinities and nan, at run time and folded
-- (zero divisors differ in the dialect: scripts/division.lua)
local function show(x) if x ~= x then return "nan" end return string.format("%s:%s", math.type(x), tostring(x)) end
local vals = {7, -7, 2, -2, 7.5, -7.5, 2.0, -2.0, 4.0, -4.0, 5.0, -5.0, 0.0, -0.0, 1, -1,
  math.huge, -math.huge, 0.3, -0.3, 1e308, -1e308, 5e-324, math.maxinteger, math.mininteger, 3}
for _, a in ipairs(vals) do
  local row = {}
  for _, b in ipairs(vals) do
    if b ~= 0 then row[#row + 1] = show(a % b) .. " " .. show(a // b) end
  end
  print(show(a), table.concat(row, " | "))
end
print(-7.5 % -2, -4.0 % -5.0, -1 % -math.huge, -7 % -2.0)
print(7.5 % -2, -7.5 % 2, 7.5 % 2, 1 % math.huge, -1 % math.huge, 1 % -math.huge, show(math.huge % 2))
print(-0.0 % -2, 0.0 % -2, -0.0 % 2, -6.0 % -2, -6.0 % 2, 6.0 % -2)
print(-7.5 // -2, -4.0 // -5.0, -1 // -math.huge, -7 // -2.0, 7 // -math.huge, -7 // math.huge)
local nan = math.huge - math.huge  -- 0/0 is no nan in the dialect
print(show(nan % 2), show(2 % nan), show(nan // 2), show(math.huge % math.huge))
-- the same through the constant folder
print(-7.5 % -2, -4.0 % -5.0, -7 % -2.0, -7.5 % 2, 7.5 % -2, 7.5 % 2.5, -0.0 % -2, -6.0 % -2.0)
print(-7.5 // -2, -4.0 // -5.0, -7 // -2.0, 7 // -2.0, -7 % -2, -7 % 3, 7 % -3, -7 // -2, -7 // 2)
