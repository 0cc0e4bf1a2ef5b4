# cavern: fly a small craft through a long cave; the map is 128 cells wide.
import random

OUT = "preload/game3.kq"

CODE = r'''
-- cavern
-- hold x (or up) to rise, let go
-- to sink. fly to the far end of
-- the cave; pick up crystals on
-- the way. three crafts.

-- flag 0: rock
function rock(x,y) return fget(mget(x\8,y\8),0) end
function crashed(x,y)
 return rock(x,y) or rock(x+6,y) or rock(x,y+4) or rock(x+6,y+4)
end

-- the middle of the open space in map column cx
function gap_middle(cx)
 local top,bot=0,15
 while top<15 and fget(mget(cx,top),0) do top+=1 end
 while bot>0 and fget(mget(cx,bot),0) do bot-=1 end
 return (top+bot)*4
end

function _init() state="title" music(0) end

function start()
 reload(0x2000,0x2000,0x1000) -- the crystals come back
 lives,gems,best_x=3,0,0
 launch(1)
 state="play"
end

-- start (again) at map column cx, waiting for a press
function launch(cx)
 p={x=cx*8,y=gap_middle(cx)-2,dy=0,wait=true}
end

function _update()
 if state=="play" then play()
 elseif btnp(4) or btnp(5) then
  if state=="title" then start() else state="title" music(0) end
 end
end

function play()
 local up=btn(5) or btn(4) or btn(2)
 if p.wait then
  if btnp(5) or btnp(4) or btnp(2) then p.wait=false end
  return
 end
 p.dy+=up and -0.22 or 0.14
 p.dy=mid(-1.6,p.dy,1.6)
 p.y+=p.dy
 p.x+=1
 local cx,cy=(p.x+3)\8,(p.y+2)\8
 if mget(cx,cy)==4 then mset(cx,cy,0) gems+=1 sfx(1) end
 if up and p.x%6==0 then sfx(0) end
 if crashed(p.x,p.y) or p.y<0 or p.y>123 then
  lives-=1 sfx(2)
  if lives==0 then state="lost" music(-1) sfx(4)
  else launch(max(1,cx\16*16)) end
 elseif cx>=124 then
  state="won" music(-1) sfx(3)
 end
end

function _draw()
 cls(1)
 if state=="title" then
  map(0,0,0,0,16,16)
  rectfill(12,44,115,84,0)
  print("\^w\^tcavern",38,48,9)
  print("fly to the end of the cave",12,64,7)
  print("press x to start",32,74,6)
  return
 end
 local cam=p.x-24
 camera(cam,0)
 map(cam\8,0,cam\8*8,0,17,16)
 local frame=16+(p.x\3)%2
 if p.dy<-0.5 then frame=18 end
 spr(frame,p.x,p.y-1)
 camera()
 print("crystals "..gems,2,2,7)
 print("crafts "..lives,94,2,7)
 rectfill(2,124,2+p.x/1000*123,125,9) -- how far
 if p.wait and state=="play" then print("press x to fly",36,60,7) end
 if state=="won" then
  rectfill(14,44,113,76,0)
  print("out of the cave!",32,48,11)
  print(gems.." crystals",44,58,10)
  print("press x to play again",22,68,6)
 elseif state=="lost" then
  rectfill(14,44,113,70,0)
  print("all crafts lost",34,48,8)
  print("press x to try again",24,60,6)
 end
end
'''

SPRITES = {
    1: """
45444544
44445444
54444454
44544444
44444544
45444444
44454445
44444444""",
    2: """
45444544
44445444
54444454
44544444
44444544
.444444.
..4.44..
...4.4..""",
    3: """
..b..3..
.3bb3b3.
3b33b3b3
44544444
44444544
45444444
44454445
44444444""",
    4: """
........
...c....
..c7c...
.cc7cc..
..ccc...
...c....
........
........""",
    5: """
.a....a.
.a9..9a.
.a....a.
.a9..9a.
.a....a.
.a9..9a.
.a....a.
.a9..9a.""",
    16: """
........
..666...
.6cc66..
66666667
.666666.
..9.....
........
........""",
    17: """
........
..666...
.6cc66..
66666667
.666666.
.9......
........
........""",
    18: """
........
..666...
.6cc66..
66666667
.666666.
.9a.....
..9.....
........""",
}

FLAGS = {1: 1, 2: 1, 3: 1}

# The cave: ceiling and floor wander a row at a time, the gap between 5 and 9 rows; a crystal
# now and then; the gate at the end.
random.seed(3)
grid = [["."] * 128 for _ in range(16)]
top, bot = 2, 13
for x in range(128):
    if x > 10 and x % 4 == 0:
        top = min(max(top + random.choice((-1, 0, 1)), 1), 8)
        bot = min(max(bot + random.choice((-1, 0, 1)), top + 6), 14)
        bot = min(bot, top + 10)
    for y in range(top):
        grid[y][x] = "r" if y < top - 1 else "c"
    for y in range(bot + 1, 16):
        grid[y][x] = "f" if y == bot + 1 else "r"
    if x > 12 and x % 7 == 0:
        grid[random.randint(top + 1, bot - 1)][x] = "*"
    if x == 124:
        for y in range(top, bot + 1):
            grid[y][x] = "g"
MAP = ({"r": 1, "c": 2, "f": 3, "*": 4, "g": 5}, ["".join(row) for row in grid])

SFX = {
    0: dict(speed=2, wave=6, vol=2, notes="c2"),
    1: dict(speed=4, wave=0, vol=6, notes="c4 e4 g4 c5"),
    2: dict(speed=6, wave=6, vol=7, fx=3, notes="c2 a1 f1 c1 c1/605"),
    3: dict(speed=8, wave=5, vol=5, notes="c3 g3 c4 e4 . c4 e4 g4 g4/054"),
    4: dict(speed=12, wave=2, vol=5, fx=5, notes="d3 c#3 c3 b2"),
    8: dict(speed=18, wave=2, vol=3, notes="e1 . e1 . e2 . e1 . g1 . g1 . g2 . g1 . "
                                          "a1 . a1 . a2 . a1 . b1 . b1 . d2 . b1 ."),
    9: dict(speed=18, wave=1, vol=2, notes="e3 . . g3 . . b3 . a3 . . g3 . . e3 . "
                                          "f#3 . . a3 . . c4 . b3 . . a3 . . f#3 ."),
}

MUSIC = [(3, [8, 9, None, None])]

# The label: the game's own pictures, large, for the browser and exports.
LABEL = dict(sky=1, ground=4, sprites=[(2, x, 0, 2) for x in range(0, 128, 16)] + [(3, x, 96, 2) for x in range(0, 128, 16)] + [(16, 20, 40, 6), (4, 92, 56, 4)])
