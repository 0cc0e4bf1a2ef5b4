-- A script run in slices of a small budget gives the same results as in one slice: every
-- budget yield resumes at the interrupted instruction with all registers intact. Runs twice:
-- with the default budget, and as budget_small_slices (a link to this file) in slices of 40 cycles.
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
printh(fib(15))

local t = {}
for i = 1, 300 do t[i] = i % 7 end
local sum = 0
for i = 1, #t do sum = sum + t[i] end
printh(sum)

local s = ""
for i = 1, 40 do s = s .. (i % 10) end
printh(s)

local mt = {__add = function(a, b) local r = 0 for i = 1, 20 do r = r + 1 end return r + b end,
            __rotl = function(a, b) local r = 0 for i = 1, 20 do r = r + 2 end return r + b end,
            __index = function(t, k) local r = 0 for i = 1, 10 do r = r + i end return r end}
local obj = setmetatable({}, mt)
printh(obj + 1)
printh(obj <<> 2)
printh(obj.anything)

local a, b, c, d = 1, 2, 3, 4
for i = 1, 100 do a, b, c, d = b, c, d, a end
printh(a .. b .. c .. d)
