--[[ long
comment ]] function _draw() cls() print("hi", 1, 2, 7) spr(1, 8, 8) flip() end
x = btn(0) and 0x1.8 or 12.5e1 -- line
s = [[long
string]] .. 'a\tb'
