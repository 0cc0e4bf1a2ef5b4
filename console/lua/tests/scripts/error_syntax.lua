-- A compile error reports the code tab of the opening line.
local x = 1
if x then
  x = 2
printh(x)
