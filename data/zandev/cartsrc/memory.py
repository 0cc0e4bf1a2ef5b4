# memory: the screen is memory too; peek and poke read and write it byte by byte.
OUT = "demos/memory.kq"

CODE = r'''
-- memory: peek and poke
-- the screen lives at 0x6000:
-- 64 bytes a row, two pixels a
-- byte (low 4 bits on the left).
-- poking there draws; peeking
-- reads what is drawn.

t=0
function _update() t+=1 end

function _draw()
 cls()
 -- stripes by poking whole bytes: both pixels the same colour
 for y=0,31 do
  local c=(y\4+t\4)%16
  memset(0x6000+y*64,c*17,64)
 end
 -- one byte peeked back and shown as its two pixels
 local b=peek(0x6000)
 rectfill(0,34,127,92,0)
 print("peek(0x6000) = "..b,4,36,7)
 print("left pixel "..(b%16).."  right pixel "..(b\16),4,44,6)
 -- the draw colour register: poke it and pset uses it
 poke(0x5f25,11)
 print("colour register 0x5f25 = "..peek(0x5f25),4,54)
 -- memcpy copies memory: the stripes copied further down
 memcpy(0x6000+96*64,0x6000,16*64)
 -- the sprite sheet starts at 0: peek2 reads two bytes
 print("peek2(0x5f28) camera x: "..peek2(0x5f28),4,64,6)
 print("stat(0) memory in use: "..flr(stat(0)).." kb",4,74,13)
 print("the bottom stripes: memcpy",4,84,13)
end
'''

# The label: a screen of the demo running (make_labels.py).
LABEL = "memory.txt"
