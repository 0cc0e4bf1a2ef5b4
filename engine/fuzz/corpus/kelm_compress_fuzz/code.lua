-- seed
-- every section
function _draw()
 cls(1) spr(1,8,8) map(0,0,0,0,16,16)
end
