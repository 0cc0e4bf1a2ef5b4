# ember: catch the embers that drift down from the bonfire, dodge the raindrops.
OUT = "preload/game7.kq"

CODE = r'''
-- ember
-- left and right move the stove.
-- catch 25 embers to keep the
-- village warm tonight. three
-- raindrops and your fire is out.

function _init() state="title" music(0) end

function start()
 px,caught,fire,falling,timer=60,0,3,{},0
 state="play"
end

function _update()
 if state=="play" then play()
 elseif btnp(4) or btnp(5) then
  if state=="title" then start() else state="title" music(0) end
 end
end

function play()
 if btn(0) then px=max(px-2,0) end
 if btn(1) then px=min(px+2,112) end
 timer+=1
 -- a new ember or drop now and then, faster as the night goes on
 if timer%max(10,24-caught\2)==0 then
  local rain=rnd()<0.3
  add(falling,{x=8+rnd(112),y=10,rain=rain,v=rain and 1.2+rnd(0.6) or 0.5+rnd(0.5+caught/25),s=rnd()})
 end
 for f in all(falling) do
  f.y+=f.v
  if not f.rain then f.x+=sin(f.s+f.y/40)*0.6 end
  if f.y>104 and f.y<112 and f.x>px-3 and f.x<px+18 then
   del(falling,f)
   if f.rain then
    fire-=1 sfx(1)
    if fire==0 then state="lost" music(-1) sfx(3) end
   else
    caught+=1 sfx(0)
    if caught==25 then state="won" music(-1) sfx(2) end
   end
  elseif f.y>120 then del(falling,f) end
 end
end

function _draw()
 cls(1)
 map(0,0,0,0,16,16)
 -- the bonfire flickers: swap its colours now and then
 if time()*8%2<1 then pal(9,10) pal(8,9) end
 spr(6,56,8,2,1)
 pal()
 if state=="title" then
  rectfill(16,40,111,76,0)
  print("\^w\^tember",44,44,9)
  print("catch embers, not rain",20,60,7)
  print("press x to start",32,68,6)
  return
 end
 for f in all(falling) do
  if f.rain then spr(18,f.x-4,f.y-4) else spr(16+time()*6%2,f.x-4,f.y-4) end
 end
 spr(20,px,104,2,1)
 print("embers "..caught.."/25",2,2,10)
 for i=1,fire do spr(16,126-i*8,0) end
 if state=="won" then
  rectfill(14,44,113,70,0)
  print("a warm night for all!",22,48,11)
  print("press x to play again",22,60,6)
 elseif state=="lost" then
  rectfill(14,44,113,70,0)
  print("the rain put you out",24,48,8)
  print("press x to try again",24,60,6)
 end
end
'''

SPRITES = {
    1: """
11111111
11111111
11111111
11171111
11111111
11111111
11111111
11111111""",
    2: """
......3.
.....333
....3333
...33b33
..333333
.3333b33
33333333
....44..""",
    3: """
........
...55...
..5555..
.555555.
55555555
55a55a55
55555555
55555555""",
    4: """
33b33b33
3bb3b3bb
44444444
44944444
44444494
49444444
44444944
44444444""",
    6: """
........
...8....
..898...
.89a98..
.8aaa98.
4494a944
.444444.
44....44""",
    7: """
........
....8...
...898..
..89a98.
.89aa98.
449aa944
.444444.
44....44""",
    16: """
........
...9....
..9a9...
.9a7a9..
..9a9...
...9....
........
........""",
    17: """
........
....9...
...9a9..
..9a7a9.
...9a9..
....9...
........
........""",
    18: """
........
...c....
...c....
..ccc...
..c7c...
..ccc...
........
........""",
    20: """
................
................
.66666666666666.
.65555555555556.
.65888899888856.
.65555555555556.
..666666666666..
..5..........5..""",
}

MAP = ({"*": 1, "t": 2, "h": 3, "g": 4}, [
    "................",
    "..*.......*.....",
    ".....*.........*",
    "*..........*....",
    "........*.......",
    "..*.............",
    ".............*..",
    ".....*..........",
    "...........t....",
    ".t........ttt...",
    "ttt..h...tttttt.",
    "tttthhh..ttttttt",
    "ttthhhhh.ttthhtt",
    "tttthhhttttthhhh",
    "gggggggggggggggg",
    "gggggggggggggggg",
])

SFX = {
    0: dict(speed=4, wave=0, vol=5, notes="g3 d4 g4"),
    1: dict(speed=5, wave=6, vol=6, fx=5, notes="c4 c3 c2"),
    2: dict(speed=8, wave=5, vol=5, notes="c3 g3 c4 e4 . c4 e4 g4 g4/054"),
    3: dict(speed=12, wave=2, vol=5, fx=5, notes="g2 f2 d#2 c2"),
    8: dict(speed=18, wave=5, vol=3, notes="d2 . a2 . d2 . a2 . c2 . g2 . c2 . g2 . "
                                          "a#1 . f2 . a#1 . f2 . a1 . e2 . a1 . c#2 ."),
    9: dict(speed=18, wave=0, vol=2, notes="f3 . e3 . d3 . . . e3 . g3 . e3 . . . "
                                          "d3 . f3 . a3 . g3 . f3 . e3 . . . . ."),
}

MUSIC = [(3, [8, 9, None, None])]

# The label: the game's own pictures, large, for the browser and exports.
LABEL = dict(sky=1, ground=4, stars=7, sprites=[(4, x, 96, 2) for x in range(0, 128, 16)] + [(6, 40, 48, 6), (16, 96, 24, 3), (17, 12, 20, 3)])
