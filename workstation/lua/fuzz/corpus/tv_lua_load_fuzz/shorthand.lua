-- The print shorthand "?" as a statement and as an operand.
? "a", 1
?
? nil, false
local function three() return 1, 2, 3 end
? three()
? (three())
x = ? "value"
print(x)
-- the operand form continues with the next line's first token
do
  local print = function(v) _G.print(v) return 10 end
  local y = ? "operand"
  + 1
  _G.print(y)
end
-- a local named print is the one called
do
  local count
  local print = function(...) count = select('#', ...) return "r" end
  local r = ? 1, 2
  _G.print(count, r)
end
-- the argument list must end its line
print(select(2, load("? 1 2")))
print(select(2, load("? [[a\nb]] x")))
-- at the end of the text nothing more is needed
print(type(load("? 'end of text'")))
load("? 'from load'")()
