-- One-line if and while, the print shorthand, compound assignment, "do" for "then".
local a, b = true, nil
if (a) b = 1
print(b)
if (not a) b = 2 else b = 3
print(b)
if (a) if (b == 3) b = 4
print(b)
if (a) then b = 5 end print(b)
if (a) do b = 6 end print(b)
if a do b = 7 elseif b do b = 8 end print(b)
if (a) == true b = 9
print(b)
local function f() if (a) return "early" end
print(f())
repeat if (a) b = 10 until true
print(b)
local n = 0
while (n < 5) n += 1
print(n)
while (n > 0) do n -= 2 end print(n)
for i = 1, 3 do if (i == 2) break
  print("loop", i) end
?1 + 2
?"a", "b", 3
?
x = ?"printed"
print(x)
local print = function(...) io_line = select("#", ...) end
?1, 2, 3
_ENV.print(io_line)
local t = {v = 1, list = {10, 20}}
t.v += 2 t.v *= 3 t.v -= 1 t.v /= 4 t.v ^= 2 t.v %= 3
_ENV.print(t.v)
local i = 1
t.list[i + 1] += 5 _ENV.print(t.list[2])
local s = "a" s ..= "b" s ..= 1 _ENV.print(s)
local m = 0x0f m &= 6 _ENV.print(m) m |= 1 m ^^= 2 _ENV.print(m)
m <<= 4 _ENV.print(m) m >>= 2 _ENV.print(m) m >>>= 1 _ENV.print(m)
m <<>= 16 m >><= 16 _ENV.print(m) m \= 2 _ENV.print(m)
count_reads, count_writes = 0, 0
local proxy = setmetatable({}, {
  __index = function(_, k) count_reads += 1 return 10 end,
  __newindex = function(_, k, v) count_writes += 1 rawset(_, "seen", v) end})
proxy.i += 1
_ENV.print(count_reads, count_writes, rawget(proxy, "seen"))
