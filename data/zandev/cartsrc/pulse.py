# pulse: break every brick with the ball; the map holds the wall of bricks.
OUT = "preload/game5.kq"

CODE = r'''
-- pulse
-- left and right move the paddle,
-- x serves the ball. break every
-- brick; grey ones take two hits.

-- the bricks are map cells: sprites 1-4 break, 5 turns into 1
function brick(x,y) return fget(mget(x\8,y\8),0) end

function _init() state="title" music(0) end

function start()
 reload(0x2000,0x2000,0x1000) -- a fresh wall of bricks
 score,lives,px,rings=0,3,52,{}
 serve()
 state="play"
end

function serve() b={x=64,y=115,dx=1,dy=-1.5,held=true} end

function bricks_left()
 local n=0
 for y=0,15 do for x=0,15 do if brick(x*8,y*8) then n+=1 end end end
 return n
end

function hit(x,y)
 local cx,cy=x\8,y\8
 local t=mget(cx,cy)
 mset(cx,cy,t==5 and 1 or 0)
 score+=t==5 and 5 or 10
 add(rings,{x=cx*8+4,y=cy*8+4,r=2})
 sfx(1)
 if bricks_left()==0 then state="won" music(-1) sfx(4) end
end

function _update()
 if state=="play" then play()
 elseif btnp(4) or btnp(5) then
  if state=="title" then start() else state="title" music(0) end
 end
 for r in all(rings) do r.r+=1 if r.r>12 then del(rings,r) end end
end

function play()
 if btn(0) then px=max(px-3,0) end
 if btn(1) then px=min(px+3,104) end
 if b.held then
  b.x=px+12
  if btnp(5) or btnp(4) then b.held=false sfx(0) end
  return
 end
 -- move across, then down, so a corner hit turns the right way
 local nx=b.x+b.dx
 if brick(nx,b.y) then hit(nx,b.y) b.dx=-b.dx else b.x=nx end
 local ny=b.y+b.dy
 if brick(b.x,ny) then hit(b.x,ny) b.dy=-b.dy else b.y=ny end
 if b.x<1 or b.x>126 then b.dx=-b.dx b.x=mid(1,b.x,126) sfx(2) end
 if b.y<9 then b.dy=abs(b.dy) sfx(2) end
 -- the paddle: where the ball lands sets its angle
 if b.dy>0 and b.y>=116 and b.y<=120 and b.x>=px-1 and b.x<=px+24 then
  b.dy=-abs(b.dy)
  b.dx=mid(-2,(b.x-px-12)/6,2)
  sfx(0)
 end
 if b.y>130 then
  lives-=1
  if lives==0 then state="lost" music(-1) sfx(5) else sfx(3) serve() end
 end
end

function _draw()
 cls(1)
 map(0,0,0,0,16,16)
 for r in all(rings) do circ(r.x,r.y,r.r,r.r<6 and 7 or 13) end
 if state=="title" then
  rectfill(16,70,111,104,0)
  print("\^w\^tpulse",44,76,14)
  print("break every brick",30,90,7)
  print("press x to start",32,97,6)
  return
 end
 spr(17,px,116,3,1)
 spr(16,b.x-1,b.y-1)
 print("score "..score,2,1,7)
 for i=1,lives do spr(16,126-i*5,2) end
 if b.held and state=="play" then print("x to serve",44,100,6) end
 if state=="won" then
  rectfill(20,60,107,86,0)
  print("the wall is down!",30,64,11)
  print("press x to play again",22,76,6)
 elseif state=="lost" then
  rectfill(20,60,107,86,0)
  print("no balls left",38,64,8)
  print("press x to try again",24,76,6)
 end
end
'''


def brick(c, hi, lo):
    return "\n".join(["........", hi * 7 + ".", hi + c * 5 + lo + ".", hi + c * 5 + lo + ".",
                      hi + c * 5 + lo + ".", hi + c * 5 + lo + ".", lo * 7 + ".", "........"])


SPRITES = {
    1: brick("8", "e", "2"),
    2: brick("9", "a", "4"),
    3: brick("a", "7", "9"),
    4: brick("b", "7", "3"),
    5: brick("6", "7", "5"),
    16: """
.7......
777.....
.7......
........
........
........
........
........""",
    17: """
........
.ccccccc
cc777777
cccccccc
.1111111
........
........
........""",
    18: """
........
cccccccc
77777777
cccccccc
11111111
........
........
........""",
    19: """
........
ccccccc.
777777cc
cccccccc
1111111.
........
........
........""",
}

FLAGS = {1: 1, 2: 1, 3: 1, 4: 1, 5: 1}

MAP = ({"a": 1, "b": 2, "c": 3, "d": 4, "h": 5}, [
    "................",
    "................",
    "...hhhhhhhhhh...",
    ".aaaaaaaaaaaaaa.",
    ".bbbbbbbbbbbbbb.",
    ".ccc.cccccc.ccc.",
    ".dddddddddddddd.",
])

SFX = {
    0: dict(speed=3, wave=3, vol=5, notes="c3 c3/330"),
    1: dict(speed=3, wave=0, vol=6, notes="g4 c5 c5/035"),
    2: dict(speed=2, wave=0, vol=3, notes="c2"),
    3: dict(speed=8, wave=2, vol=6, fx=3, notes="c3 g2 c2"),
    4: dict(speed=7, wave=5, vol=5, notes="c3 e3 g3 c4 e4 g4 c5 c5/055"),
    5: dict(speed=12, wave=2, vol=5, fx=5, notes="e2 d#2 d2 c#2"),
    8: dict(speed=14, wave=1, vol=4, notes="a1 . a2 . a1 . a2 . f1 . f2 . f1 . f2 . "
                                          "g1 . g2 . g1 . g2 . e1 . e2 . e1 . e2 ."),
    9: dict(speed=14, wave=4, vol=2, notes="a3 . c4 . e4 . c4 . a3 . c4 . f4 . c4 . "
                                          "b3 . d4 . g4 . d4 . b3 . g#3 . e3 . . ."),
}

MUSIC = [(3, [8, 9, None, None])]

# The label: the game's own pictures, large, for the browser and exports.
LABEL = dict(sky=0, ground=0, stars=5, sprites=[(n, 4 + 24 * (n - 1), 12, 3) for n in range(1, 6)] + [(17, 28, 100, 3), (18, 52, 100, 3), (19, 76, 100, 3), (16, 60, 60, 5)])
