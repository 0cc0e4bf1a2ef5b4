# snake: a snake steered with the arrows, growing on each fruit.
OUT = "demos/snake.kq"

CODE = r'''
-- snake: arrows to steer
b={{8,8}} d={1,0} f={rnd(16)\1,rnd(16)\1} n=0
function _update()
 n+=1 if n%6>0 then return end
 if btn(0) then d={-1,0} elseif btn(1) then d={1,0} elseif btn(2) then d={0,-1} elseif btn(3) then d={0,1} end
 local h={(b[1][1]+d[1])%16,(b[1][2]+d[2])%16}
 add(b,h,1)
 if h[1]==f[1] and h[2]==f[2] then f={rnd(16)\1,rnd(16)\1} else deli(b) end
end
function _draw()
 cls()
 rectfill(f[1]*8,f[2]*8,f[1]*8+6,f[2]*8+6,8)
 for s in all(b) do rectfill(s[1]*8,s[2]*8,s[1]*8+6,s[2]*8+6,11) end
end
'''

# The label: a screen of the demo running (make_labels.py).
LABEL = "snake.txt"
