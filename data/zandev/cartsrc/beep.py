# beep: sound effects: each button plays one; their notes are listed on screen.
OUT = "demos/beep.kq"

CODE = r'''
-- beep: sound effects
-- sfx(n) plays sound n from the
-- sfx editor's 64. each has 32
-- notes: pitch, waveform, volume
-- and effect. press a button:
-- arrows, z and x play sfx 0-5.

names={"jump","coin","laser","boom","power up","chime"}
last=-1

function _update()
 for b=0,5 do
  if btnp(b) then sfx(b) last=b end
 end
end

function _draw()
 cls(1)
 print("beep: press a button",4,4,7)
 for b=0,5 do
  local y=16+b*8
  print(sub("lrudzx",b+1,b+1).."  sfx "..b.."  "..names[b+1],4,y,b==last and 10 or 6)
 end
 -- which note of which sfx channel 0..3 is playing now
 for ch=0,3 do
  local n,note=stat(46+ch),stat(50+ch)
  if n>=0 then
   print("ch "..ch..": sfx "..n.." note "..note,4,72+ch*8,11)
   -- the pitch of each note as a bar, read from memory:
   -- sfx n starts at 0x3200+68*n, 2 bytes a note
   for i=0,31 do
    local pitch=peek(0x3200+68*n+i*2)&63
    pset(80+i,100-pitch\2,i==note and 7 or 13)
   end
  end
 end
end
'''

SFX = {
    0: dict(speed=3, wave=1, vol=5, notes="c3 e3 g3 c4"),
    1: dict(speed=4, wave=0, vol=6, notes="e4 b4 b4/030"),
    2: dict(speed=2, wave=3, vol=5, fx=3, notes="c5 a4 f4 d4 b3 g3"),
    3: dict(speed=6, wave=6, vol=7, fx=5, notes="c2 a1 f1 d1 c1 c1"),
    4: dict(speed=3, wave=4, vol=4, notes="c3 d3 e3 f3 g3 a3 b3 c4 d4 e4 f4 g4 a4 b4 c5 c5/045"),
    5: dict(speed=10, wave=0, vol=5, fx=5, notes="c4 e4 g4 c5"),
}

# The label: a screen of the demo running (make_labels.py).
LABEL = "beep.txt"
