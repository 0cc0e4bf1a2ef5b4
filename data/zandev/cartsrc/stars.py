# stars: a field of falling stars of two speeds.
OUT = "demos/stars.kq"

CODE = r'''
-- stars
s={}
for i=1,64 do add(s,{x=rnd(128),y=rnd(128),v=0.5+rnd(2)}) end
function _update()
 for p in all(s) do p.y=(p.y+p.v)%128 end
end
function _draw()
 cls()
 for p in all(s) do pset(p.x,p.y,p.v>1.5 and 7 or 6) end
end
'''

# The label: a screen of the demo running (make_labels.py).
LABEL = "stars.txt"
