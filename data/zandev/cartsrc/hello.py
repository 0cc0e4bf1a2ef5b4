# hello: text on the screen, and the control codes that print understands.
OUT = "demos/hello.kq"

CODE = r'''
-- hello: text and print codes
-- print(text, x, y, colour) draws
-- text; codes inside the text
-- change how it looks.

t=0
function _update() t+=1 end

function _draw()
 cls(1)
 -- a wave: one letter at a time, each on its own height and colour
 local s="hello, world"
 for i=1,#s do
  local y=8+sin(t/40+i/10)*4
  print(sub(s,i,i),40+i*4,y,8+(i+t\8)%8)
 end
 -- \^w wide, \^t tall, \^i inverted, \#c background colour c
 print("\^wwide\^-w \^ttall\^-t \^iinverted",8,28,7)
 print("\#2 on purple \#0",8,40,7)
 -- \fc sets the colour in the middle of the text
 print("\f8red \fagold \fbgreen \fcblue",8,50)
 -- \n starts a new line; print returns where the text ended
 local x=print("two\nlines",8,62,6)
 print("<- ended at x="..x,30,68,13)
 -- the cursor: print without x, y goes on below the last line
 cursor(8,84,7)
 print("counting: "..t\30)
 print("frame "..t)
end
'''

# The label: a screen of the demo running (make_labels.py).
LABEL = "hello.txt"
