# clock: a clock face whose hands follow time().
OUT = "demos/clock.kq"

CODE = r'''
-- clock
function _draw()
 cls(1)
 circ(64,64,40,7)
 local s=time()/60
 line(64,64,64+sin(-s)*36,64-cos(-s)*36,8)
 line(64,64,64+sin(-s/60)*28,64-cos(-s/60)*28,7)
end
'''

# The label: a screen of the demo running (make_labels.py).
LABEL = "clock.txt"
