# maze: a map bigger than the screen, and the camera following the player through it.
OUT = "demos/maze.kq"

CODE = r'''
-- maze: the map and the camera
-- the map is 32x32 cells here;
-- the screen shows 16x16 of them.
-- camera(x,y) moves the view so
-- the walker stays in the middle.
-- arrows walk; walls (sprite 1)
-- have flag 0 set.

p={x=12,y=12}

-- is the map cell under pixel x,y a wall?
function wall(x,y) return fget(mget(x\8,y\8),0) end

function _update()
 local dx,dy=0,0
 if btn(0) then dx=-1 end
 if btn(1) then dx=1 end
 if btn(2) then dy=-1 end
 if btn(3) then dy=1 end
 -- test the walker's corners before moving
 local nx,ny=p.x+dx,p.y+dy
 if not (wall(nx,p.y) or wall(nx+5,p.y) or wall(nx,p.y+5) or wall(nx+5,p.y+5)) then p.x=nx end
 if not (wall(p.x,ny) or wall(p.x+5,ny) or wall(p.x,ny+5) or wall(p.x+5,ny+5)) then p.y=ny end
end

function _draw()
 cls()
 -- follow the walker, but never show what lies outside the map
 local cx=mid(0,p.x-60,32*8-128)
 local cy=mid(0,p.y-60,32*8-128)
 camera(cx,cy)
 map(0,0,0,0,32,32)
 spr(16,p.x-1,p.y-1)
 camera() -- back to screen positions for the text
 print("cell "..(p.x\8)..","..(p.y\8).."  camera "..cx..","..cy,2,2,7)
end
'''

SPRITES = {
    1: """
33333333
3bbbbbb3
3b3333b3
3b3bb3b3
3b3bb3b3
3b3333b3
3bbbbbb3
33333333""",
    2: """
44444444
44444f44
44444444
4f444444
44444444
444444f4
44f44444
44444444""",
    3: """
44444444
44aaa444
4aa7aa44
4a7aaa44
4aaaaa44
44aaa444
44444444
44444444""",
    16: """
.eeeee..
e77e77e.
e71e71e.
eeeeeee.
e8888ee.
.eeeee..
........
........""",
}

FLAGS = {1: 1}

MAP = ({"#": 1, "-": 2, "o": 3}, [
    "################################",
    "#---#------------#-------------#",
    "#---#-#########--#--########---#",
    "#-----#-------#-----#----o-#---#",
    "#####-#--###--#######-####-#---#",
    "#-----#--#o#--------#------#---#",
    "#-#####--#-########-#-######---#",
    "#-#------#--------#-#------#---#",
    "#-#-##########--#-#-######-#---#",
    "#-#-#--------#--#-#--------#---#",
    "#---#-######-#--#-##########---#",
    "###-#-#o---#-#--#--------------#",
    "#---#-#----#-#--############---#",
    "#-###-####-#-#-------------#---#",
    "#-----------#-###########--#---#",
    "#############-#---------#--#---#",
    "#-------------#--o------#--#---#",
    "#-###########-#-------###--#---#",
    "#-#---------#-#--------#---#---#",
    "#-#-#######-#-####-----#-###---#",
    "#-#-#-----#-#----#-----#-------#",
    "#-#-#-###-#-####-#######-#######",
    "#-#-#---#-#----#---------#-----#",
    "#-#-###-#-####-###########-###-#",
    "#-#-----#----#-------------#o#-#",
    "#-###########-##############-#-#",
    "#-----------#----------------#-#",
    "###########-################-#-#",
    "#-----------#------------------#",
    "#-###########-################-#",
    "#------------------------------#",
    "################################",
])

# The label: a screen of the demo running (make_labels.py).
LABEL = "maze.txt"
