# orbit: circle a small planet and shoot the rocks that fall towards it.
import random

OUT = "preload/game2.kq"

CODE = r'''
-- orbit
-- left and right fly around the
-- planet, x fires outwards.
-- stop 20 rocks before the
-- planet's shield is gone.

cx,cy=64,64 -- the planet's middle

function _init() state="title" music(0) end

function start()
 a,shots,rocks,sparks=0.25,{},{},{}
 shield,score,cool,timer=3,0,0,0
 state="play"
end

function spawn()
 local ra=rnd()
 add(rocks,{a=ra,r=92,v=0.25+score/60,spin=rnd(8)\1})
end

function _update()
 for s in all(sparks) do s.t-=1 if s.t<0 then del(sparks,s) end end
 if state=="play" then play()
 elseif btnp(4) or btnp(5) then
  if state=="title" then start() else state="title" music(0) end
 end
end

function boom(x,y)
 for i=1,8 do add(sparks,{x=x,y=y,dx=rnd(2)-1,dy=rnd(2)-1,t=10+rnd(10)}) end
end

function play()
 if btn(0) then a+=0.012 end
 if btn(1) then a-=0.012 end
 local sx,sy=cx+cos(a)*30,cy+sin(a)*30
 cool-=1
 if btn(5) and cool<=0 then
  add(shots,{x=sx,y=sy,dx=cos(a)*3,dy=sin(a)*3})
  cool=8 sfx(0)
 end
 for s in all(shots) do
  s.x+=s.dx s.y+=s.dy
  if s.x<0 or s.x>127 or s.y<0 or s.y>127 then del(shots,s) end
 end
 timer+=1
 if timer%max(20,60-score*2)==0 then spawn() end
 for r in all(rocks) do
  r.r-=r.v
  r.x,r.y=cx+cos(r.a)*r.r,cy+sin(r.a)*r.r
  local shot=false
  for s in all(shots) do
   if not shot and abs(s.x-r.x)<5 and abs(s.y-r.y)<5 then
    shot=true del(shots,s)
   end
  end
  local near=abs(sx-r.x)<5 and abs(sy-r.y)<5
  if shot then
   del(rocks,r) boom(r.x,r.y)
   score+=1 sfx(1)
   if score==20 then state="won" music(-1) sfx(3) end
  elseif r.r<10 or near then
   del(rocks,r) boom(r.x,r.y)
   shield-=1 sfx(2)
   if shield==0 then state="lost" music(-1) sfx(4) end
  end
 end
end

function _draw()
 cls()
 map(0,0,0,0,16,16)
 -- the planet, its shield as rings
 spr(32,cx-8,cy-8,2,2)
 if state!="title" then
  for i=1,shield do circ(cx,cy,10+i*2,i==1 and 12 or 1) end
 end
 for s in all(sparks) do pset(s.x+s.dx*(20-s.t),s.y+s.dy*(20-s.t),s.t>8 and 10 or 9) end
 if state=="title" then
  rectfill(18,90,109,118,0)
  print("\^w\^torbit",44,94,12)
  print("guard the planet",32,106,7)
  print("press x to start",32,112,6)
  return
 end
 circ(cx,cy,30,1)
 for r in all(rocks) do spr(17+r.spin\4%2,r.x-4,r.y-4) end
 for s in all(shots) do circfill(s.x,s.y,1,10) end
 spr(16,cx+cos(a)*30-4,cy+sin(a)*30-4)
 print("rocks "..score.."/20",2,2,7)
 if state=="won" then
  rectfill(14,92,113,116,0)
  print("the planet is safe!",26,96,11)
  print("press x to play again",22,106,6)
 elseif state=="lost" then
  rectfill(14,92,113,116,0)
  print("the shield is gone",28,96,8)
  print("press x to try again",24,106,6)
 end
end
'''

SPRITES = {
    1: """
........
........
........
...7....
........
........
........
........""",
    2: """
........
........
......d.
........
........
.6......
........
........""",
    3: """
........
....c...
...c7c..
....c...
........
........
........
........""",
    16: """
...77...
..7cc7..
.7cccc7.
76666667
66566566
.666666.
..8..8..
........""",
    17: """
..4444..
.454444.
44444544
44544444
44444444
.444454.
..4444..
........""",
    18: """
..4444..
.444454.
44544444
44444444
44445444
.454444.
..4444..
........""",
    32: """
.....333b3......
...33b33333b3...
..3bb33cccc333..
.33b3cccccccc33.
.3b3ccccccccc3b.
33bcccccccc33333
3bccccccc3333bb3
3ccccccc3b333b33
3cccccc33b33333c
33cccc333333cccc
333cc333b33ccccc
.333333b33ccccc.
.3bb3333ccccccc.
..33333cccccc3..
...3333cccc33...
.....333333.....""",
}

random.seed(7)
stars = []
for y in range(16):
    stars.append("".join(random.choice("......123") for _ in range(16)))
MAP = ({"1": 1, "2": 2, "3": 3}, stars)

SFX = {
    0: dict(speed=2, wave=3, vol=4, fx=3, notes="c4 g3"),
    1: dict(speed=4, wave=6, vol=5, fx=5, notes="c3 g2 c2"),
    2: dict(speed=6, wave=6, vol=7, fx=3, notes="c2 a1 f1 c1"),
    3: dict(speed=8, wave=5, vol=5, notes="g3 c4 e4 g4 . e4 g4 g4/054"),
    4: dict(speed=12, wave=2, vol=5, fx=5, notes="c3 b2 a#2 a2"),
    8: dict(speed=20, wave=7, vol=3, notes="d2 . . . . . . . a1 . . . . . . . "
                                          "a#1 . . . . . . . c2 . . . . . . ."),
    9: dict(speed=20, wave=0, vol=2, notes="a3 . d4 . f4 . e4 . d4 . . . c4 . a3 . "
                                          "a#3 . d4 . f4 . g4 . e4 . . . . . . ."),
}

MUSIC = [(3, [8, 9, None, None])]

# The label: the game's own pictures, large, for the browser and exports.
LABEL = dict(sky=0, ground=0, stars=7, sprites=[(32, 40, 40, 3), (33, 64, 40, 3), (48, 40, 64, 3), (49, 64, 64, 3), (16, 8, 8, 4), (17, 92, 16, 3), (18, 96, 92, 3)])
