-- The console's list operations as carts use them.
local function show(t) local s = "" for i = 1, #t do s = s .. tostring(t[i]) .. " " end print(s) end
local t = {1, 2, 3}
print(add(t, 9, 1)) show(t)
print(add(t, 4)) show(t)
print(add(t, 5, #t + 1)) show(t)
print(deli(t)) show(t)
print(deli(t, 1)) show(t)
print(deli(t, 99), deli(t, 0), deli(t, "x"))
local u = {1, 2, 1, 3, 1}
print(del(u, 1)) show(u)
print(count(u, 1), count(u, 3), count(u, 7), count(u))
print(del(u, 7), del("x", 1), count(5), add(nil, 1))
local objs = {}
for i = 1, 5 do add(objs, {id = i}) end
local victim = objs[3]
del(objs, victim)
local ids = ""
for i, o in __ipairs__(objs) do ids = ids .. o.id end
print(ids, count(objs, victim))
local p = pack(1, nil, "x")
print(p.n, p[1], p[2], p[3], pack().n)
print(unpack({1, 2, 3}))
print(unpack({1, 2, 3}, 2))
print(unpack({1, 2, 3}, 2, 2))
print(unpack({1, 2, 3}, 3, 2))
-- an explicit nil position appends, to an empty list too
local e = {}
print(add(e, 8, nil)) show(e)
-- no element is nil: del and count find none, and leave the list as it was
local d = {1, 2, 3}
print(del(d, nil)) show(d)
print(count(d, nil))
