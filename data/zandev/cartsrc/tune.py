# tune: music made of patterns; each pattern plays up to four sfx side by side.
OUT = "demos/tune.kq"

CODE = r'''
-- tune: music
-- music(0) plays from pattern 0.
-- each pattern plays up to four
-- sfx at once (here drums, bass
-- and a melody); a pattern can
-- loop back. x stops and starts.

function _init() music(0) playing=true end

function _update()
 if btnp(5) then
  playing=not playing
  if playing then music(0) else music(-1,500) end -- fade out over 500 ms
 end
end

function _draw()
 cls(1)
 print("tune: music patterns",4,4,7)
 -- stat(54): pattern now playing; stat(46..49): sfx per channel
 print("pattern "..stat(54),4,16,10)
 for ch=0,3 do
  local n=stat(46+ch)
  local note=stat(50+ch)
  print("channel "..ch..": sfx "..n,4,28+ch*10,6)
  if n>=0 then rectfill(70,28+ch*10,70+note*1.5,32+ch*10,8+ch) end
 end
 print(playing and "x: stop" or "x: play",4,80,13)
end
'''

SFX = {
    # drums: a low thump and a noise tick
    0: dict(speed=14, wave=6, vol=0, notes=" ".join(
        ["c1/065", ".", "c4/623", ".", "c1/065", "c1/045", "c4/623", "."] * 4)),
    # bass lines for the two halves
    1: dict(speed=14, wave=1, vol=5, notes="c2 . c2 c2 g1 . g1 g1 a1 . a1 a1 f1 . g1 g1 "
                                          "c2 . c2 c2 g1 . g1 g1 a1 . a1 a1 f1 . f1 g1"),
    2: dict(speed=14, wave=1, vol=5, notes="f1 . f1 f1 c2 . c2 c2 a1 . a1 a1 g1 . g1 g1 "
                                          "f1 . f1 f1 c2 . c2 c2 g1 . g1 a1 g1 . g1 ."),
    # melodies
    3: dict(speed=14, wave=0, vol=4, notes="e3 . g3 . c4 . b3 g3 a3 . . . e3 . d3 . "
                                          "e3 . g3 . c4 . d4 e4 d4 . c4 . a3 . g3 ."),
    4: dict(speed=14, wave=4, vol=3, notes="a3 . c4 . f4 . e4 c4 e4 . . . d4 . b3 . "
                                          "c4 . a3 . f3 . a3 c4 b3 . . . g3 . . ."),
}

MUSIC = [
    (1, [0, 1, 3, None]),
    (0, [0, 2, 4, None]),
    (2, [0, 1, None, None]),
]

# The label: a screen of the demo running (make_labels.py).
LABEL = "tune.txt"
