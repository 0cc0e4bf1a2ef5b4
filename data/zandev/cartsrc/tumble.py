# tumble: a one-screen platform game. Collect every coin, then reach the flag.
OUT = "preload/game1.kq"

CODE = r'''
-- tumble
-- collect all coins, then touch the flag.
-- arrows move, x or z jumps.
-- spikes cost a life; three and it is over.

-- sprite flags: 0 solid ground, 1 hurts
function solid(x,y) return fget(mget(x\8,y\8),0) end
function hits(x,y)
 -- the player's 7x7 box touches ground?
 return solid(x,y) or solid(x+6,y) or solid(x,y+6) or solid(x+6,y+6)
end

function _init()
 state="title" best=nil
 music(0)
end

function start()
 reload(0x2000,0x2000,0x1000) -- put back the coins taken last game
 coins,total,lives,frames=0,0,3,0
 for y=0,15 do for x=0,15 do
  if mget(x,y)==4 then total+=1 end
 end end
 respawn()
 state="play"
end

function respawn()
 p={x=8,y=113,dx=0,dy=0,ground=false,face=false}
end

function _update()
 if state=="play" then play()
 elseif btnp(4) or btnp(5) then
  if state=="title" then start() else state="title" music(0) end
 end
end

function play()
 frames+=1
 -- walk
 p.dx=0
 if btn(0) then p.dx=-1 p.face=true end
 if btn(1) then p.dx=1 p.face=false end
 if not hits(p.x+p.dx,p.y) then p.x=mid(0,p.x+p.dx,121) end
 -- jump and fall, one pixel at a time so we never pass through ground
 if p.ground and (btnp(4) or btnp(5) or btnp(2)) then
  p.dy=-4 sfx(0)
 end
 p.dy=min(p.dy+0.3,4)
 p.ground=false
 local s=sgn(p.dy)
 for i=1,ceil(abs(p.dy)) do
  if hits(p.x,p.y+s) then
   if s>0 then p.ground=true end
   p.dy=0 break
  end
  p.y+=s
 end
 -- what lies under the middle of the player?
 local cx,cy=(p.x+3)\8,(p.y+3)\8
 local tile=mget(cx,cy)
 if tile==4 then
  mset(cx,cy,0) coins+=1 sfx(1)
 elseif fget(tile,1) then
  lives-=1 sfx(2)
  if lives==0 then state="lost" music(-1) sfx(4) else respawn() end
 elseif tile==5 and coins==total then
  state="won" music(-1) sfx(3)
  if not best or frames<best then best=frames end
 end
end

function _draw()
 cls(12)
 map(0,0,0,0,16,16)
 if state=="title" then
  rectfill(14,30,113,78,1)
  print("\^w\^ttumble",40,36,10)
  print("collect every coin,",26,54,7)
  print("then reach the flag",26,61,7)
  print("press x to start",32,70,6)
  return
 end
 local frame=16
 if not p.ground then frame=18 elseif p.dx!=0 and frames\4%2==0 then frame=17 end
 spr(frame,p.x,p.y,1,1,p.face)
 print("coins "..coins.."/"..total,2,2,7)
 print("lives "..lives,98,2,8)
 if tile_hint() then print("find all coins first!",22,96,7) end
 if state=="won" then
  rectfill(14,40,113,76,1)
  print("you made it!",40,46,11)
  print("time "..flr(frames/30).." s  best "..flr(best/30).." s",18,56,7)
  print("press x to play again",22,66,6)
 elseif state=="lost" then
  rectfill(14,40,113,70,1)
  print("out of lives",40,46,8)
  print("press x to try again",24,58,6)
 end
end

-- standing at the flag without every coin
function tile_hint()
 return state=="play" and mget((p.x+3)\8,(p.y+3)\8)==5 and coins<total
end
'''

SPRITES = {
    1: """
33b33b33
3bb3b3b3
44444444
44944444
44444494
49444444
44444944
44444444""",
    2: """
........
..7..7..
..6..6..
.666666.
.666666.
66666666
66666666
55555555""",
    4: """
........
..aaaa..
.aa77aa.
.a7aaaa.
.aaaa9a.
.aa99aa.
..aaaa..
........""",
    5: """
.7......
.78888..
.788888.
.78888..
.7......
.7......
.7......
777.....""",
    16: """
..eee...
.eeeee..
ee7e7ee.
ee1e1ee.
eeeeeee.
.eeeee..
.e...e..
........""",
    17: """
..eee...
.eeeee..
ee7e7ee.
ee1e1ee.
eeeeeee.
.eeeee..
..e.e...
........""",
    18: """
e.eee.e.
.eeeee..
ee7e7ee.
ee1e1ee.
eeeeeee.
.eeeee..
........
........""",
}

FLAGS = {1: 1, 2: 2}

MAP = ({"#": 1, "^": 2, "o": 4, "F": 5}, [
    "................",
    "................",
    "........o.......",
    "......####......",
    "................",
    "..o.........o...",
    ".####......####.",
    "................",
    ".......o........",
    "......####......",
    "................",
    "...o.........o..",
    "..###......####.",
    "................",
    "......^^......F.",
    "################",
])

SFX = {
    0: dict(speed=3, wave=1, vol=5, notes="c3 e3 g3 c4"),
    1: dict(speed=4, wave=0, vol=6, notes="e4 b4 b4/030"),
    2: dict(speed=5, wave=2, vol=6, fx=3, notes="g2 d#2 c2 g1"),
    3: dict(speed=8, wave=5, vol=5, notes="c3 e3 g3 c4 . g3 c4 c4/054"),
    4: dict(speed=12, wave=2, vol=5, fx=5, notes="g2 f#2 f2 e2"),
    # music: bass, melody and a second melody
    8: dict(speed=16, wave=1, vol=4, notes="c2 . c2 g1 a1 . a1 e1 f1 . f1 c2 g1 . g1 b1 "
                                          "c2 . c2 g1 a1 . a1 e1 f1 . g1 . c2 . . ."),
    9: dict(speed=16, wave=0, vol=3, notes="e3 g3 c4 g3 e3 . c3 . f3 a3 c4 a3 g3 . d3 . "
                                          "e3 g3 c4 e4 d4 . c4 . a3 . g3 . c3 . . ."),
    10: dict(speed=16, wave=4, vol=2, notes="c3 . . . a2 . . . f2 . . . g2 . . . "
                                           "c3 . . . a2 . . . f2 . g2 . c3 . . ."),
}

MUSIC = [
    (1, [8, 9, None, None]),
    (2, [8, 9, 10, None]),
]

# The label: the game's own pictures, large, for the browser and exports.
LABEL = dict(sky=12, ground=4, stars=7, sprites=[(1, x, 96, 2) for x in range(0, 128, 16)] + [(16, 16, 48, 6), (4, 76, 28, 3), (5, 88, 64, 4)])
