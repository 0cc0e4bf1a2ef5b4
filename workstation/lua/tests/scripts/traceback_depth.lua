-- A deep traceback lists the first 10 levels, a skip line and the last 11.
local function down(n) if n == 0 then error("deep") end return (down(n - 1)) end
down(30)
