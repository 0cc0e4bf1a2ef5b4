# drift: slide across the ice to the hole in it; three levels, each a 16 x 16 part of the map.
import random
from collections import deque

OUT = "preload/game6.kq"

CODE = r'''
-- drift
-- a push with the arrows slides
-- you over the ice until a rock
-- stops you. stop on the hole to
-- go fishing. mind the water and
-- the number of pushes.
-- z starts the level again.

-- levels lie side by side in the map; moves allowed for each
limits={8,10,12}

function _init() state="title" music(0) end

function start() level=1 begin() state="play" end

function begin()
 lx=(level-1)*16 -- the level's first map column
 for y=0,15 do for x=0,15 do
  if mget(lx+x,y)==5 then p={x=x,y=y,dx=0,dy=0,px=x*8,py=y*8} end
 end end
 moves=0
end

function tile(x,y) return mget(lx+x,y) end

function _update()
 if state=="play" then play()
 elseif state=="level" then
  if btnp(4) or btnp(5) then level+=1 begin() state="play" end
 elseif btnp(4) or btnp(5) then
  if state=="title" then start() else state="title" music(0) end
 end
end

function play()
 if p.dx==0 and p.dy==0 then
  if btnp(4) then begin() return end
  local dx,dy=0,0
  if btnp(0) then dx=-1 elseif btnp(1) then dx=1
  elseif btnp(2) then dy=-1 elseif btnp(3) then dy=1 end
  if dx!=0 or dy!=0 then
   if fget(tile(p.x+dx,p.y+dy),0) then sfx(1) return end
   if moves==limits[level] then state="lost" music(-1) sfx(4) return end
   moves+=1 p.dx,p.dy=dx,dy sfx(0)
  end
  return
 end
 -- sliding: 2 pixels a frame, a new cell every 4 frames
 p.px+=p.dx*2 p.py+=p.dy*2
 if p.px%8==0 and p.py%8==0 then
  p.x,p.y=p.px\8,p.py\8
  local here=tile(p.x,p.y)
  if here==3 then
   p.dx,p.dy=0,0
   if level==#limits then state="won" music(-1) sfx(3) else state="level" sfx(2) end
  elseif here==4 then
   state="lost" music(-1) sfx(5)
  elseif fget(tile(p.x+p.dx,p.y+p.dy),0) then
   p.dx,p.dy=0,0 sfx(1)
  end
 end
end

function _draw()
 cls(1)
 if state=="title" then
  map(0,0,0,0,16,16)
  rectfill(14,40,113,84,1)
  print("\^w\^tdrift",44,46,12)
  print("slide to the hole",30,62,7)
  print("press x to start",32,72,6)
  return
 end
 map(lx,0,0,0,16,16)
 local f=p.dx==0 and p.dy==0 and 16 or 17
 spr(f,p.px,p.py,1,1,p.dx<0)
 rectfill(0,0,127,6,1)
 print("level "..level.."  pushes "..moves.."/"..limits[level],2,1,7)
 if state=="level" then
  rectfill(14,44,113,72,1)
  print("a fine catch!",38,48,11)
  print("press x for the next ice",16,60,6)
 elseif state=="won" then
  rectfill(14,44,113,72,1)
  print("all three holes fished!",18,48,11)
  print("press x to play again",22,60,6)
 elseif state=="lost" then
  rectfill(14,44,113,72,1)
  print(tile(p.x,p.y)==4 and "splash! into the water" or "out of pushes",20,48,8)
  print("press x to try again",24,60,6)
 end
end
'''

SPRITES = {
    1: """
77776777
7c777777
77777c77
77777777
6777777c
77c77777
77777767
77777777""",
    2: """
77777777
7755557
75565557
55555655
55655555
55555555
d555555d
7dddddd7""",
    3: """
77777777
77111177
71111117
71c11117
71111c17
71111117
77111177
77777777""",
    4: """
cccccccc
c1cccccc
cccccc1c
cccccccc
cc1ccccc
cccccccc
ccccc1cc
cccccccc""",
    16: """
...88...
..8888..
..ffff..
..f1f1..
.99ff99.
.999999.
..9..9..
........""",
    17: """
...88...
..8888..
..ffff..
..f1f1..
.99ff99.
.999999.
.9....9.
........""",
}
SPRITES[5] = SPRITES[1]  # the start is ice too

FLAGS = {2: 1}

# The fewest pushes that bring each level from its start to its hole (a check that it can be
# done, and the number the limits are measured from).
def fewest(rows):
    start = next((x, y) for y, r in enumerate(rows) for x, c in enumerate(r) if c == "s")
    seen = {start: 0}
    queue = deque([start])
    while queue:
        x, y = queue.popleft()
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            cx, cy = x, y
            if rows[cy + dy][cx + dx] == "#":
                continue
            while True:
                cx, cy = cx + dx, cy + dy
                c = rows[cy][cx]
                if c in "o~" or rows[cy + dy][cx + dx] == "#":
                    break
            if c == "~":
                continue
            if c == "o":
                return seen[(x, y)] + 1
            if (cx, cy) not in seen:
                seen[(cx, cy)] = seen[(x, y)] + 1
                queue.append((cx, cy))
    raise ValueError("a level that cannot be done")




# Levels made from a seed: rocks and water strewn over the ice, kept when the fewest pushes
# fall in the level's range; the limit leaves three pushes to spare.
def make_level(rng, low, high):
    while True:
        rows = [["#"] * 16] + [["#"] + ["."] * 14 + ["#"] for _ in range(14)] + [["#"] * 16]
        for _ in range(22):
            rows[rng.randint(1, 14)][rng.randint(1, 14)] = "#"
        for _ in range(5):
            rows[rng.randint(1, 14)][rng.randint(1, 14)] = "~"
        sx, sy, hx, hy = (rng.randint(1, 14) for _ in range(4))
        if (sx, sy) == (hx, hy):
            continue
        rows[sy][sx], rows[hy][hx] = "s", "o"
        rows = ["".join(r) for r in rows]
        try:
            n = fewest(rows)
        except ValueError:
            continue
        if low <= n <= high:
            return rows, n + 3


rng = random.Random(5)
LEVELS, LIMITS = zip(*(make_level(rng, low, high) for low, high in ((4, 5), (6, 7), (8, 10))))

# '.' is ice here, not an empty cell
MAP = ({"#": 2, "i": 1, "s": 5, "o": 3, "~": 4},
       ["".join(r[y] for r in LEVELS).replace(".", "i") for y in range(16)])
CODE = CODE.replace("limits={8,10,12}", "limits={%s}" % ",".join(map(str, LIMITS)))

SFX = {
    0: dict(speed=3, wave=6, vol=3, fx=5, notes="c3 c3 c3"),
    1: dict(speed=3, wave=2, vol=5, fx=3, notes="c2 g1"),
    2: dict(speed=6, wave=0, vol=5, notes="c3 e3 g3 c4 c4/054"),
    3: dict(speed=8, wave=5, vol=5, notes="c3 e3 g3 c4 e4 g4 c5 c5/055"),
    4: dict(speed=12, wave=2, vol=5, fx=5, notes="e2 d#2 d2 c#2"),
    5: dict(speed=5, wave=6, vol=6, fx=5, notes="c3 g2 e2 c2 c1"),
    8: dict(speed=16, wave=0, vol=3, notes="c2 . g2 . e2 . g2 . a1 . e2 . c2 . e2 . "
                                          "f1 . c2 . a1 . c2 . g1 . d2 . b1 . d2 ."),
    9: dict(speed=16, wave=7, vol=2, notes="e3 . . . g3 . . . c4 . . . b3 . . . "
                                          "a3 . . . c4 . . . g3 . . . . . . ."),
}

MUSIC = [(3, [8, 9, None, None])]

# The label: the game's own pictures, large, for the browser and exports.
LABEL = dict(sky=12, ground=7, sprites=[(1, x, 96, 2) for x in range(0, 128, 16)] + [(16, 24, 48, 6), (3, 84, 64, 4)])
