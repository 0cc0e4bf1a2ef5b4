# lines: 32 lines turning round the centre.
OUT = "demos/lines.kq"

CODE = r'''
-- lines
t=0
function _update() t+=0.005 end
function _draw()
 cls()
 for i=0,31 do
  local a=t+i/32
  line(64,64,64+cos(a)*60,64+sin(a)*60,8+i%8)
 end
end
'''

# The label: a screen of the demo running (make_labels.py).
LABEL = "lines.txt"
