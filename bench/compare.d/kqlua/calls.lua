-- call-heavy: Lua-to-Lua calls, closures, varargs
local function add(a, b) return a + b end
local function mk(n) return function(x) return x + n end end
local function va(...) local a, b = ... return a end
local acc = 0
for j = 1, 3000 do
  local inc = mk(1)
  for i = 1, 1000 do
    acc = add(acc, 1) % 1000
    acc = inc(acc) % 1000
    acc = va(acc, i) % 1000
  end
end
printh(acc)
