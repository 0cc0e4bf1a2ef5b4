# lantern: find the key and the door of a dark maze before the lantern's oil runs out.
import random

OUT = "preload/game4.kq"

CODE = r'''
-- lantern
-- arrows walk through the maze.
-- find the key, then the door,
-- before your lantern goes out.
-- oil jars fill it up again.

function _init() state="title" music(0) end

function start()
 reload(0x2000,0x2000,0x1000) -- jars and key back in place
 p={x=1,y=1,px=8,py=8,face=false}
 oil,key,steps,tick=100,false,0,0
 state="play"
end

function _update()
 if state=="play" then play()
 elseif btnp(4) or btnp(5) then
  if state=="title" then start() else state="title" music(0) end
 end
end

-- walls carry flag 0
function open(x,y) return not fget(mget(x,y),0) end

function play()
 -- glide to our cell, 2 pixels a
 -- frame; once there, read arrows
 local tx,ty=p.x*8,p.y*8
 if p.px!=tx or p.py!=ty then
  -- (sgn(0) is 1, so only the axis that differs moves)
  if p.px!=tx then p.px+=sgn(tx-p.px)*2 end
  if p.py!=ty then p.py+=sgn(ty-p.py)*2 end
 else
  local dx,dy=0,0
  if btn(0) then dx=-1 p.face=true
  elseif btn(1) then dx=1 p.face=false
  elseif btn(2) then dy=-1
  elseif btn(3) then dy=1 end
  if (dx!=0 or dy!=0) and open(p.x+dx,p.y+dy) then
   p.x+=dx p.y+=dy steps+=1
   if steps%2==0 then sfx(0) end
  end
  arrive(p.x,p.y)
 end
 tick+=1
 if tick%24==0 then oil-=1 end
 if oil<=0 then state="lost" music(-1) sfx(4) end
end

function arrive(x,y)
 local t=mget(x,y)
 if t==3 then mset(x,y,2) oil=min(oil+35,100) sfx(1)
 elseif t==4 then mset(x,y,2) key=true sfx(2)
 elseif t==5 and key then state="won" music(-1) sfx(3) end
end

function _draw()
 cls()
 if state=="title" then
  map(0,0,0,0,16,16)
  circfill(64,64,30,0)
  spr(17,60,50)
  print("\^w\^tlantern",36,62,10)
  print("press x to start",32,80,6)
  return
 end
 -- follow the player, but show nothing beyond the maze's edge
 local cx,cy=mid(0,p.px-60,31*8-128),mid(0,p.py-60,31*8-128)
 camera(cx,cy)
 map(cx\8,cy\8,cx\8*8,cy\8*8,17,17)
 spr(16+(p.px+p.py)\4%2,p.px,p.py,1,1,p.face)
 -- darkness beyond the light: half dark at its rim
 local r=18+oil/3
 for ty=cy\8,cy\8+16 do for tx=cx\8,cx\8+16 do
  local d=sqrt((tx*8-p.px)^2+(ty*8-p.py)^2)
  if d>r+6 then rectfill(tx*8,ty*8,tx*8+7,ty*8+7,0)
  elseif d>r then fillp(0x5a5a) rectfill(tx*8,ty*8,tx*8+7,ty*8+7,0x10) fillp() end
 end end
 camera()
 rectfill(0,0,127,8,0)
 print("oil",2,2,9)
 rect(16,2,66,6,5)
 if oil>0 then rectfill(17,3,16+oil/2,5,oil<25 and 8 or 10) end
 if key then spr(4,72,0) print("key",82,2,10) end
 if state=="won" then
  rectfill(14,44,113,76,0)
  print("you found the way out!",20,48,11)
  print(steps.." steps",50,58,7)
  print("press x to play again",22,68,6)
 elseif state=="lost" then
  rectfill(14,44,113,70,0)
  print("your lantern went out",22,48,8)
  print("press x to try again",24,60,6)
 end
end
'''

SPRITES = {
    1: """
55555555
56555565
55555555
55565555
55555555
65555556
55555555
55556555""",
    2: """
11111111
11111111
11111d11
11111111
11111111
1d111111
11111111
11111111""",
    3: """
11111111
111441d1
11199111
1199a911
1199a911
1199a911
11999911
11111111""",
    4: """
........
..aaa...
..a.a...
..aaa...
...a....
...aa...
...a....
...aa...""",
    5: """
44444444
4499994d
49999994
4999a994
49999994
49999994
49999994
49999994""",
    16: """
...ff...
..ffff..
..f1f1..
.22ff.a.
.2222a9a
.2222.a.
..2..2..
........""",
    17: """
...ff...
..ffff..
..f1f1..
.22ff.a.
.2222a9a
.2222.a.
..2.2...
........""",
}

FLAGS = {1: 1}

# A maze of 15 x 15 rooms carved by a random walk that backs up at dead ends; oil jars in some
# dead ends, the key in the one farthest from the start, the door in the far corner.
random.seed(11)
N = 15
grid = [["#"] * (2 * N + 1) for _ in range(2 * N + 1)]
depth = {(0, 0): 0}
stack = [(0, 0)]
grid[1][1] = "_"
while stack:
    x, y = stack[-1]
    ways = [(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
            if 0 <= x + dx < N and 0 <= y + dy < N and (x + dx, y + dy) not in depth]
    if not ways:
        stack.pop()
        continue
    nx, ny = random.choice(ways)
    depth[(nx, ny)] = depth[(x, y)] + 1
    grid[2 * ny + 1][2 * nx + 1] = "_"
    grid[y + ny + 1][x + nx + 1] = "_"
    stack.append((nx, ny))
ends = [c for c in depth if c != (0, 0) and c != (N - 1, N - 1) and
        sum(grid[2 * c[1] + 1 + dy][2 * c[0] + 1 + dx] != "#" for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))) == 1]
ends.sort(key=lambda c: depth[c])
kx, ky = ends[-1]
grid[2 * ky + 1][2 * kx + 1] = "k"
for c in ends[:-1][::3]:
    grid[2 * c[1] + 1][2 * c[0] + 1] = "o"
grid[2 * N - 1][2 * N - 1] = "D"
MAP = ({"#": 1, "_": 2, "o": 3, "k": 4, "D": 5}, ["".join(r) for r in grid])

SFX = {
    0: dict(speed=4, wave=6, vol=1, notes="c1"),
    1: dict(speed=4, wave=0, vol=5, notes="c3 g3 c4"),
    2: dict(speed=5, wave=5, vol=5, notes="e3 g3 c4 e4"),
    3: dict(speed=8, wave=5, vol=5, notes="c3 e3 g3 c4 . a3 c4 f4 f4/054"),
    4: dict(speed=14, wave=0, vol=5, fx=5, notes="g3 e3 c3 g2"),
    8: dict(speed=28, wave=7, vol=2, notes="d2 . . . f2 . . . c2 . . . e2 . . . "
                                          "d2 . . . a1 . . . c2 . . . d2 . . ."),
    9: dict(speed=28, wave=0, vol=1, notes="a3 . f3 . d4 . c4 . . . g3 . e3 . . . "
                                          "f3 . a3 . d4 . e4 . c4 . . . . . . ."),
}

MUSIC = [(3, [8, 9, None, None])]

# The label: the game's own pictures, large, for the browser and exports.
LABEL = dict(sky=1, ground=5, sprites=[(1, x, 96, 2) for x in range(0, 128, 16)] + [(16, 28, 48, 6), (4, 88, 64, 4)])
