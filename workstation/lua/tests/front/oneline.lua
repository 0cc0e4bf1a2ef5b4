-- One-line if and while, closed by the end of their line.
local x, y = true
if (x) y = 1 else y = 2
print(y)
x = false
if (x) y = 1 else y = 2
print(y)
if (x) then y = 3 end
print(y)
local z = true
if (x) and z y = 4
print(y)
if (not x) and z y = 5
print(y)
if (x) y = 6 elseif z then y = 7 else y = 8
print(y)

local i = 0
while (i < 10) i += 1
print(i)
while (i > 0) do i -= 2 end
print(i)
while (true) break
print("after break")

-- nested one-line constructs all close at the one line break
local a, b, c = true, true, 0
if (a) if (b) c += 1
print(c)
if (a) ? "shorthand inside"
print("next line runs", c)
if (a) ? "comment after" -- a comment
print("still runs")
if (false) ? "never"
print("outside")

-- an `end` after a one-line body closes the enclosing block
local function f(v) if (v) return "yes" end
print(f(true), f(false))
do if (a) c = 10 end
print(c)

-- a parenthesised group that is only the start of the condition
local t = {x = true}
local r
if (t).x r = "field"
print(r)

-- errors
for _, src in ipairs{
  "if (x) and (z) y = 1", "if x y = 1", "if (a) (b)() y = 1", "if (x)\ny = 1",
  "if (x) y = 1 elseif (z) w = 1", "if (x) return 1 2", "while (x) return 1 2",
  "if (x) return [[a\n]] 2", "while (i < 3) for j = 1, 2 do\nend", "if (x) f(1,\n2)",
  "if (x) t = {\n}", "if (x) do\nend", "while x do", "if (x) break",
  -- a parenthesis after the group, even with nothing of its own closed, ends the one-line form
  "if (a) == 1 (print)('one-line body ran')", "while (a) == 1 (print)('one-line body ran')",
  "if (a) == f (x) y = 1",
} do
  print(select(2, load(src)))
end
