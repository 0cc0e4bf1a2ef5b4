# bounce: sprites from the sprite sheet, flipped and animated.
OUT = "demos/bounce.kq"

CODE = r'''
-- bounce: sprites and animation
-- the walker's frames are sprites
-- 1 to 4 of the sheet (open the
-- sprite editor to see them).
-- spr(n,x,y,w,h,flip_x) draws one.

w={x=10,dx=1,frame=0}
ball={x=64,y=20,dx=1.5,dy=0}

function _update()
 -- walk to and fro, a new frame every 4 steps
 w.x+=w.dx
 if w.x<0 or w.x>120 then w.dx=-w.dx end
 w.frame=(w.frame+0.25)%4
 -- the ball falls and bounces off the floor
 ball.dy+=0.2
 ball.x+=ball.dx ball.y+=ball.dy
 if ball.y>96 then ball.y=96 ball.dy=-ball.dy*0.9 end
 if ball.x<0 or ball.x>112 then ball.dx=-ball.dx end
end

function _draw()
 cls(12)
 rectfill(0,112,127,127,3)
 -- sprite 1+frame, flipped when walking left
 spr(1+flr(w.frame),w.x,104,1,1,w.dx<0)
 -- a 2x2 sprite: sprites 16, 17, 32, 33 drawn as one
 spr(16,ball.x,ball.y,2,2)
 -- sspr stretches part of the sheet: the ball at double size
 sspr(0,8,16,16,92,4,32,32)
 print("spr and sspr",4,4,7)
end
'''

SPRITES = {
    1: """
..444...
..fff...
..f1f...
.88888..
f.888.f.
..222...
..2.2...
.22.22..""",
    2: """
..444...
..fff...
..f1f...
.88888..
.f888f..
..222...
..22....
..2.2...""",
    3: """
..444...
..fff...
..f1f...
.88888..
..f8f...
..222...
...2....
..22....""",
    4: """
..444...
..fff...
..f1f...
.88888..
.f888f..
..222...
..22....
.2..2...""",
    16: """
.....888888.....
...8888888888...
..888888888888..
.88877888888888.
.88777888888888.
8887788888888888
8888888888888888
8888888888888888
8888888888888888
8888888888888882
8888888888888822
.88888888888822.
.88888888888222.
..888888882222..
...8822222222...
.....222222.....""",
}

# The label: a screen of the demo running (make_labels.py).
LABEL = "bounce.txt"
