local a, b, c = 0x7fffffffffffffff, 0xA.8p1, 1e-3
local s = "esc \x41 \u{48} \65 \z
   end" .. [==[long ]] string]==] .. '\'' 
local t = setmetatable({}, {__index = function(_, k) return k * 2 end, __call = function() return 1 end})
print(a // 3, b % 2, c ^ 2, -a, ~b // 1, #s, t[21], t(), a == b, a ~= c, 'a' < 'b', 7 >> 1)
local function vararg(...) local x <close> = nil return ... end
print(vararg(1, 2, 3), (vararg(4, 5)))
-- [[ a comment
--[==[ a long
comment ]==]
