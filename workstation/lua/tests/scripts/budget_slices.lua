-- The main thread is suspended between slices and goes on where it stopped.
local x = 0
for i = 1, 100000 do x = x + 1 end
local t = {}
for i = 1, 1000 do t[#t + 1] = i * 2 end
print(x, #t, t[1000])
