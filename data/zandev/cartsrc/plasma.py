# plasma: a plasma of coloured squares from sin and cos.
OUT = "demos/plasma.kq"

CODE = r'''
-- plasma
function _draw()
 local t=time()
 for y=0,127,4 do for x=0,127,4 do
  local c=sin(x/64+t/4)+cos(y/48-t/5)
  rectfill(x,y,x+3,y+3,8+(c*2)%8)
 end end
end
'''

# The label: a screen of the demo running (make_labels.py).
LABEL = "plasma.txt"
