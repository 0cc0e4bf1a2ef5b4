-- The library set: seven libraries, nothing else.
print(table.sort, string.dump, ("x").dump, debug.setcstacklimit, io, os, package, require)
local names = {}
for k in pairs(debug.getregistry()._LOADED) do names[#names + 1] = k end
local function sorted(t) local s = {} for i, v in ipairs(t) do s[i] = v end
  for i = 2, #s do local j = i while j > 1 and s[j] < s[j - 1] do s[j], s[j - 1] = s[j - 1], s[j] j -= 1 end end
  return table.concat(s, " ") end
print(#names, sorted(names))
local function keys(t) local k = {} for n in pairs(t) do k[#k + 1] = n end return #k, sorted(k) end
print(keys(string))
print(keys(table))
print(keys(math))
print(keys(utf8))
print(keys(debug))
print(keys(coroutine))
print(keys(getmetatable("")))
print(getmetatable("").__index == string, ("abc"):upper(), ("x"):rep(3))
for name, lib in pairs(debug.getregistry()._LOADED) do assert(_G[name] == lib, name) end
print("globals match _LOADED")
