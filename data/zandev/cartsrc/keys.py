# keys: the buttons of two players, read with btn and btnp.
OUT = "demos/keys.kq"

CODE = r'''
-- keys: input for two players
-- btn(b,player) is true while
-- button b is held: 0 left 1 right
-- 2 up 3 down 4 o 5 x.
-- player 0: arrows, z, x
-- player 1: s f e d, tab, q
-- btnp is true once per press.

ps={{x=30,y=60,c=12,n=0},{x=90,y=60,c=8,n=0}}

function _update()
 for i=1,2 do
  local p,pl=ps[i],i-1
  if btn(0,pl) then p.x-=1 end
  if btn(1,pl) then p.x+=1 end
  if btn(2,pl) then p.y-=1 end
  if btn(3,pl) then p.y+=1 end
  p.x=mid(0,p.x,120) p.y=mid(20,p.y,112)
  -- a press of x counts once, however long it is held
  if btnp(5,pl) then p.n+=1 sfx(i-1) end
 end
end

function _draw()
 cls(1)
 for i=1,2 do
  local p,pl=ps[i],i-1
  spr(btn(4,pl) and 2 or 1,p.x,p.y)
  pal()
  -- the six buttons of this player, lit while held
  for b=0,5 do
   local x,y=4+(i-1)*64+b*9,4
   rectfill(x,y,x+7,y+7,btn(b,pl) and p.c or 5)
   print(sub("lrudox",b+1,b+1),x+2,y+2,0)
  end
  print("p"..pl.." x presses "..p.n,4+(i-1)*64,14,p.c)
 end
 print("hold o to change the face",14,120,6)
end
'''

SPRITES = {
    1: """
.777777.
77777777
77177177
77777777
77777777
71777717
77111177
.777777.""",
    2: """
.777777.
77777777
71177117
77777777
77777777
77711777
77111177
.777777.""",
}

SFX = {
    0: dict(speed=4, wave=3, vol=4, notes="c3 g3"),
    1: dict(speed=4, wave=1, vol=4, notes="g3 c4"),
}

# The label: a screen of the demo running (make_labels.py).
LABEL = "keys.txt"
