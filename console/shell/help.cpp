// The built-in help: a fixed, ordered table of pages, each under one or more topic names,
// printed onto the console line by line. Five pages also draw a small figure.
#include "console/shell/help.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/editors/editors.h"
#include "console/runtime/circle.h"
#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "console/runtime/report.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/gfx.h"

namespace {

// The pages, in table order. "@" starts a page with its names (separated by blanks); each
// further line starts with its kind: "h" a syntax heading (colour 14), "H" a list heading
// (colour 6), "t" plain text (6), "c" code (7), "k" code that acts on the machine or the host
// (7, like "c"), "l" topic names (12), "n" a note (13), "=" an empty line, "g" the row of
// pattern glyphs, "f" the page's figure.
//
// An example is a run of "c" lines (those beginning "> " are typed at the prompt one by one,
// the others are typed as one piece) and the "t" lines right after it are what it prints; the
// help tests run every example and compare. "k" lines (run, load, shutdown ...) are not run.
constexpr char kPages[] = R"HELP(
@audio sfx
H audio api functions
=
l music sfx
@input
H input
=
t use the keyconfig command
t to set default button keys.
=
l btn btnp
@string strings
H strings
=
t text values in quotes: "abc"
t or 'abc'. join them with ..
t and get their length with #.
t \n in a string is a new line.
=
c > s = "hello".." there"
c > ?#s
t 11
=
l see also: sub chr ord split
l tostr tonum
@#
h #value
=
t the length of a string, or the
t number of items of a sequence
t (a table indexed from 1).
=
c > ?#"abc"
t 3
c > ?#{5, 6, 7, 8}
t 4
@table tables
H tables
=
t a table maps keys to values.
t sequences are indexed from 1.
t t.x is short for t["x"].
=
c > t = {1, 2, x = 3}
c > ?t[2]..t.x
t 23
=
l see also: add del deli all
l foreach pairs
@lua
H lua language
=
l function while do end repeat
l if for local true type = #
l logic numbers string table
@function return
h function name(args) ... end
=
t defines a function. return
t hands values back to the
t caller; a function may return
t several values.
=
c function twice(x) return x*2 end
c > ?twice(4)
t 8
c function two() return 1, 2 end
c > a, b = two()
c > ?a + b
t 3
@while
h while cond do ... end
=
t repeats the block as long as
t cond is true. the short form
t is one line with cond in
t brackets and no do or end.
=
c > i = 1
c > while i < 100 do i *= 2 end
c > ?i
t 128
c > while (i > 5) i /= 2
c > ?i
t 4
@do
h do ... end
=
t a block with its own locals:
t they are gone at its end.
=
c > x = 1
c > do local x = 2 print(x) end
c > ?x
t 2
t 1
@end
h end
=
t closes a block of function,
t if, for, while and do.
=
c > for i = 1, 2 do print(i) end
t 1
t 2
@repeat until
h repeat ... until cond
=
t runs the block, then repeats
t it until cond is true. the
t block always runs at least
t once.
=
c > n = 0
c > repeat n += 3 until n > 10
c > ?n
t 12
@if then elseif else
h if cond then ... end
h if a then .. elseif b then ..
h else .. end
=
t runs the first block whose
t condition is true. one line
t form, with cond in brackets:
t if (cond) statement
=
c > x = 5
c > if x > 3 then print("big") end
t big
c > if (x < 3) print("small")
c if x < 3 then print("a")
c elseif x < 9 then print("b")
c else print("c") end
t b
@for in
h for i = a, b, [step] do
h   ... end
h for k, v in pairs(t) do
h   ... end
=
t counts i from a to b by step
t (default 1), or walks through
t what an iterator gives.
=
c > for i = 1, 3 do print(i) end
t 1
t 2
t 3
c > for i=10,0,-5 do print(i) end
t 10
t 5
t 0
@true false nil boolean
h true false nil
=
t nil and false count as false;
t everything else is true, 0
t and "" too. nil is the value
t of an unset variable.
=
c > ?not nil
t true
c > ?0 and "yes"
t yes
c > ?nothing_here
t [nil]
@type types
h type(value)
=
t the type of a value as a string:
t "number" "string" "table"
t "function" "boolean" "nil"
=
c > ?type(3)
t number
c > ?type({})
t table
@local
h local name = value
=
t a variable seen only inside
t the current block. locals are
t also faster than globals.
=
c function f()
c  local y = 7
c  return y
c end
c > ?f()
t 7
c > ?y
t [nil]
@< > <= >= == ~= != and or not logic
H logical expressions
=
t compare: < > <= >= == ~= !=
t combine: and or not
t a and b: b when a is true
t a or b: a when a is true
=
c > ?3 != 4 and not false
t true
c > ?nil or "default"
t default
@=
h assignment: =
=
t give the variable on lhs
t the value of the rhs.
=
c > x = 3+5
c > ?x
t 8
@data mem
H data and memory
=
l peek poke memset memcpy
l reload cstore scoresub
l cartdata dget dset
=
H strings
=
l sub chr ord split tostr tonum
=
H tables
=
l add del deli all foreach pairs
@sfx
h sfx(n, [channel], [offset],
h     [len])
=
t play sfx n (0..63) on a channel
t (0..3, -1 any free one) from
t note offset for len notes.
t n = -1 stops the channel,
t n = -2 releases a loop.
t stat(46) tells what plays on
t channel 0 (-1: nothing).
=
k sfx(3)
c > sfx(-1, 0)
c > ?stat(46)
t -1
@music
h music(n, [fade_ms], [mask])
=
t play music from pattern n.
t n = -1 stops the music.
t fade_ms fades in, mask keeps
t channels free for sfx.
t stat(54) is the pattern that
t plays, -1 when none.
=
c > music(-1)
c > ?stat(54)
t -1
@btn
h btn([b], [player])
=
t is button b (0..5) held?
t 0 left 1 right 2 up 3 down
t 4 o    5 x
t without b: a bitfield of all.
t player 0 uses the arrows, z
t and x; player 1 s f e d, tab
t and q.
=
c > ?btn(4)
t false
c > ?btn()
t 0
@glyphs
H glyphs
=
t shift + a letter types a wide
t glyph. these hold fill patterns:
=
g
=
=
=
f
l see also: btn btnp fillp
@btnp
h btnp([b], [player])
=
t like btn, but true only on the
t frame it is pressed, and again
t after a short repeat delay.
t good for menus and jumps.
=
c > ?btnp(5, 1)
t false
@help man topic topics
H help command
=
t type help [topic] for help
=
t topics are shown in blue.
=
t press ctrl-u in the code editor
t for help on whatever is under
t the cursor.
=
H main topics
=
l gfx data audio system math lua
@math maths
H math functions
=
l cos sin atan2 sqrt srand rnd
l max min mid flr ceil sgn abs
l bnot band bor bxor
l shl shr lshr rotl rotr
=
H extra math topics
=
l numbers binary hex bitfields
@cos sin
h cos(a) sin(a)
=
t angles are in turns: 1.0 is a
t full circle, 0.25 is up.
=
=
=
=
=
=
=
=
=
=
=
f
t sin is inverted to suit the
t screen: y grows downwards.
t cos(0) = 1, sin(0.25) = -1
t cos(0.5) = -1
=
c > ?cos(0.5)
t -1
c > ?sin(0.25)
t -1
@atan2
h atan2(dx, dy)
=
t the angle (0..1) of a vector.
=
=
=
=
=
=
=
=
=
=
=
f
c angle = atan2(dx, dy)  -- 0.125
=
c > ?atan2(1, 0)
t 0
c > ?atan2(0, -1)
t 0.25
@sqrt
h sqrt(x)
=
t square root of x; 0 for
t negative x.
=
c > ?sqrt(16)
t 4
c > ?sqrt(2)
t 1.4142
@rnd
h rnd([x])
=
t random number from 0 up to x
t (default 1), never x itself.
t with a table, a random item of
t it. use flr(rnd(6))+1 for a
t dice throw.
=
c > srand(7) d = flr(rnd(6)) + 1
c > ?d >= 1 and d <= 6
t true
c > ?rnd({"only"})
t only
@srand
h srand(x)
=
t seed the random numbers: the
t same seed gives the same
t numbers again.
=
c > srand(1) a = rnd()
c > srand(1) ?a == rnd()
t true
@max min mid
h max(x, y) min(x, y)
h mid(x, y, z)
=
t the larger or smaller value.
t mid gives the middle value,
t handy to keep x in a range.
=
c > ?mid(1, 9, 5)
t 5
c > ?max(3, 7)..min(3, 7)
t 73
@flr ceil
h flr(x) ceil(x)
=
t round down / up to a whole
t number.
=
c > ?flr(2.7)
t 2
c > ?ceil(2.1)
t 3
c > ?flr(-1.5)
t -2
@sgn
h sgn(x)
=
t 1 for x >= 0, else -1.
=
c > ?sgn(-8)
t -1
c > ?sgn(0)
t 1
@abs
h abs(x)
=
t x without its sign.
=
c > ?abs(-3.5)
t 3.5
@bnot ~
h bnot(x) ~x
=
t every bit of x flipped,
t the 16 fraction bits too.
=
c > ?bnot(0b1010) & 0b1111
t 5
c > ?~5 \ 1
t -6
@band & &=
h band(x, y) x & y
=
t bits set in both x and y.
t useful to test a flag bit.
=
c > ?band(0b1100, 0b1010)
t 8
c > ?13 & 1
t 1
@bor | |=
h bor(x, y) x | y
=
t bits set in x or y.
=
c > ?bor(0b1100, 0b1010)
t 14
c > ?1 | 4
t 5
@bxor ^^ ~=
h bxor(x, y) x ^^ y
=
t bits set in one of x, y.
t x ~= y compares; see logic.
=
c > ?bxor(0b1100, 0b1010)
t 6
c > ?5 ^^ 1
t 4
@shl << <<=
h shl(x, n) x << n
=
t shift bits left by n: the same
t as multiplying by 2^n.
=
c > ?shl(3, 2)
t 12
c > ?1 << 4
t 16
@shr >> >>=
h shr(x, n) x >> n
=
t shift bits right by n,
t keeping the sign.
=
c > ?shr(12, 2)
t 3
c > ?-8 >> 1
t -4
@lshr >>> >>>=
h lshr(x, n) x >>> n
=
t shift right, filling with 0:
t the sign bit moves too.
=
c > ?lshr(8, 1)
t 4
c > ?-1 >>> 16 == 0x0.ffff
t true
@rotl <<> <<>=
h rotl(x, n) x <<> n
=
t rotate bits left by n: bits
t leaving on the left come back
t on the right.
=
c > ?rotl(1, 3)
t 8
c > ?0x4000 <<> 2 == 0x0.0001
t true
@rotr >>< >><=
h rotr(x, n) x >>< n
=
t rotate bits right by n.
=
c > ?rotr(8, 3)
t 1
c > ?1 >>< 1 == 0.5
t true
@numbers
H numbers
=
t numbers are 16.16 fixed point:
t -32768.0 to 32767.99998
n overflow wraps around.
=
c > ?32767 + 1
t -32768
c > ?1 / 3
t 0.3333
@hex hexadecimal
h 0x1f.8
=
t hexadecimal numbers start with
t 0x and may have a fraction.
t tostr(x, 1) shows x in hex.
=
c > ?0x1f.8
t 31.5
c > ?tostr(31.5, 1)
t 0x001f.8000
@binary
h 0b1010.1
=
t binary numbers start with 0b
t and may have a fraction too.
=
c > ?0b1010.1
t 10.5
@bitfield bitfields
H bitfields
=
t several flags stored in the
t bits of one number.
=
c > f = 0
c > f |= 1 << 2
c > ?f & 4 != 0
t true
=
l see also: band bor shl
@+ += - -=
h x + y   x - y
h x += y  x -= y
=
t add and subtract. x += y is
t short for x = x + y.
=
c > x = 10 x -= 4
c > ?x + 1
t 7
@* *= / /=
h x * y   x / y
=
t multiply and divide.
t dividing by 0 gives the
t largest number.
=
c > ?6 * 7
t 42
c > ?7 / 2
t 3.5
@\ \=
h x \ y
=
t integer division: flr(x / y).
=
c > ?7 \ 2
t 3
c > ?-7 \ 2
t -4
@% %=
h x % y
=
t remainder, always >= 0 for
t positive y.
=
c > ?7 % 3
t 1
c > ?-1 % 8
t 7
@^ ^=
h x ^ y
=
t x to the power of y.
=
c > ?2 ^ 5
t 32
@.. ..=
h a .. b
=
t join two strings; numbers are
t turned into text first.
=
c > ?"score: "..42
t score: 42
c > s = "ab" s ..= "c"
c > ?s
t abc
@...
h function f(...)
=
t the extra arguments of a
t function. select("#", ...)
t counts them.
=
c function count(...)
c  return select("#", ...)
c end
c > ?count(4, 5, 6)
t 3
@select unpack pack
h select(i, ...) pack(...)
h unpack(t, [i], [j])
=
t work with argument lists.
t select(i, ...) gives the
t arguments from i on; pack makes
t a table, unpack takes it apart.
=
c > ?select(2, "a", "b", "c")
t b
c > p = pack(7, 8, 9)
c > ?p.n
t 3
c > a, b = unpack(p)
c > ?a + b
t 15
@system
H system
=
H api functions
l time stat extcmd menuitem
l printh serial flip
=
H system commands
l load save run resume reset
l info folder ls cd shutdown
=
H callbacks and input
l _init _update _draw btn btnp
@_init
h function _init() ... end
=
t called once when the cart
t starts, before the first
t _update. set up the game here.
=
c function _init()
c  lives = 3
c end
c > _init()
c > ?lives
t 3
@_draw
h function _draw() ... end
=
t called once per frame to draw
t the screen, after _update.
t when the cart is too slow,
t some _draw calls are skipped.
=
c function _draw()
c  cls(1) circfill(64, 64, 8, 10)
c end
c > _draw()
c > ?pget(64, 64)
t 10
@_update _update60
h function _update() ... end
h function _update60() ... end
=
t called 30 (or 60) times a
t second before _draw: move
t things and read buttons here.
=
c function _update() x += 1 end
c > x = 0 _update() _update()
c > ?x
t 2
@gfx
H gfx api functions
=
l camera clip cls color pal palt
l fillp flip line rect rectfill
l rrect rrectfill oval ovalfill
l circ circfill pget pset
l print printh cursor
l map mget mset fget fset tline
l spr sspr sget sset
@flip
h flip()
=
t show the screen and wait for
t the next frame. a cart with
t _draw does this by itself.
=
c > flip() print("shown")
t shown
@camera
h camera([x], [y])
=
t offset all drawing by -x, -y.
t scroll a big level by moving
t the camera. no arguments
t reset it.
=
c camera(10, 0)
c pset(10, 5, 8)
c camera()
c > ?pget(0, 5)
t 8
@clip
h clip([x], [y], [w], [h])
=
t only draw inside the rectangle.
t no arguments: the whole screen.
=
c cls()
c clip(0, 0, 4, 4)
c rectfill(0, 0, 9, 9, 12)
c clip()
c > ?pget(3, 3)..pget(5, 5)
t 120
@cls
h cls([col])
=
t clear the screen to col and
t reset the cursor.
=
c > cls(2)
c > ?pget(100, 100)
t 2
@color
h color([col])
=
t the default drawing colour for
t calls that leave out col.
=
c > cls() color(9) pset(1, 1)
c > ?pget(1, 1)
t 9
@pal palette
h pal(c0, c1, [p])
=
t draw colour c0 as c1. p = 1
t changes the screen palette.
=
=
=
=
=
=
=
=
f
t pal() resets both.
=
c > cls() pal(7, 8) pset(0, 0, 7)
c > pal() ?pget(0, 0)
t 8
@palt
h palt(col, [t])
=
t is col transparent when
t drawing sprites? (default 0)
t palt() resets it.
=
c > cls(2) sset(8, 0, 5)
c > palt(5, true) spr(1, 0, 0)
c > ?pget(0, 0)
t 2
@fillp
h fillp([p])
=
t a 4x4 pattern of 16 bits for
t the shapes that follow.
c fillp(0x5a5a)
c rectfill(0, 0, 9, 9, 0x7e)
=
=
f
c > fillp()
c > ?"pattern off"
t pattern off
@line
h line(x0, y0, [x1, y1], [col])
=
t a line. without x1, y1 it goes
t on from the last end.
=
c > cls() line(0, 0, 10, 10, 11)
c > ?pget(5, 5)
t 11
@rect rectfill
h rect(x0, y0, x1, y1, [col])
h rectfill(x0, y0, x1, y1,
h          [col])
=
t outline or filled rectangle
t between two corners.
=
c > cls() rect(0, 0, 9, 9, 8)
c > ?pget(0, 5)..pget(5, 5)
t 80
@rrect rrectfill
h rrect(x, y, w, h, r, [col])
h rrectfill(x, y, w, h, r,
h           [col])
=
t rectangle with round corners
t of radius r, w x h in size.
=
c > cls() rrectfill(0,0,20,9,3,4)
c > ?pget(0, 0)..pget(10, 4)
t 04
@oval ovalfill
h oval(x0, y0, x1, y1, [col])
h ovalfill(x0, y0, x1, y1,
h          [col])
=
t an ellipse inside the box.
=
c > cls() ovalfill(0,0,30,10,14)
c > ?pget(15, 5)..pget(0, 0)
t 140
@circ circfill
h circ(x, y, r, [col])
h circfill(x, y, r, [col])
=
t a circle of radius r.
=
c > cls() circ(20, 20, 5, 7)
c > ?pget(25, 20)..pget(20, 20)
t 70
@map
h map(cx, cy, sx, sy, cw, ch,
h     [l])
=
t draw cw x ch map cells from
t cell cx, cy at screen sx, sy.
t l: only sprites with these
t flags.
=
c > cls() sset(8,0,9) mset(0,0,1)
c > map(0, 0, 40, 40, 1, 1)
c > ?pget(40, 40)
t 9
@mget mset
h mget(x, y) mset(x, y, n)
=
t read or write a map cell: the
t sprite number at cell x, y.
=
c > mset(5, 2, 33)
c > ?mget(5, 2)
t 33
@fget fset
h fget(n, [f]) fset(n, [f], v)
=
t read or write sprite flags:
t all 8 as a byte, or flag f.
=
c > fset(3, 0, true)
c > ?fget(3, 0)
t true
c > ?fget(3)
t 1
@tline
h tline(x0, y0, x1, y1, mx, my,
h       [mdx], [mdy])
=
t a line textured from the map,
t starting at map cell mx, my
t and stepping mdx, mdy (1/8).
=
c > cls() sset(8,0,12) mset(0,0,1)
c > tline(0, 0, 7, 0, 0, 0)
c > ?pget(0, 0)
t 12
@spr
h spr(n, x, y, [w], [h], [fx],
h     [fy])
=
t draw sprite n at x, y. w, h:
t how many sprites across and
t down (default 1). fx, fy flip
t it. colour 0 is transparent.
=
c > cls() sset(8, 0, 11)
c > spr(1, 60, 60)
c > ?pget(60, 60)
t 11
@sspr
h sspr(sx, sy, sw, sh, dx, dy,
h      [dw], [dh], [fx], [fy])
=
t draw part of the sprite sheet,
t stretched to dw x dh.
=
c > cls() sset(0, 0, 10)
c > sspr(0, 0, 1, 1, 0, 0, 4, 4)
c > ?pget(3, 3)
t 10
@sget sset
h sget(x, y) sset(x, y, [col])
=
t read or write a pixel of the
t sprite sheet.
=
c > sset(2, 3, 14)
c > ?sget(2, 3)
t 14
@pget pset
h pget(x, y) pset(x, y, [col])
=
t read or write a pixel of the
t screen.
=
c > pset(7, 7, 12)
c > ?pget(7, 7)
t 12
@print ?
h print(str, [x, y], [col])
h ?str
=
t print text at the cursor or at
t x, y. \n starts a new line.
t ?x is short for print(x).
=
c > print("hi\nthere")
t hi
t there
c > ?"sum: "..(1+2)
t sum: 3
@printh
h printh(str, [file], [over])
=
t print to the host's terminal
t or append to a .kql file.
t handy for debugging.
=
c > printh("hello host")
t hello host
@cursor
h cursor([x], [y], [col])
=
t set the print cursor and its
t colour.
=
c > cursor(40, 60, 12) print("hi")
t hi
@peek peek2 peek4 @ $
h peek(addr, [n]) @addr
h peek2(addr) %addr
h peek4(addr) $addr
=
t read 1, 2 or 4 bytes of memory.
t the screen starts at 0x6000.
=
c > poke(0x4300, 12, 34)
c > ?peek(0x4300)
t 12
c > ?@0x4301
t 34
@poke poke2 poke4
h poke(addr, [v, ...])
h poke2(addr, v) poke4(addr, v)
=
t write memory, 1, 2 or 4 bytes.
=
c > poke2(0x4300, 1000)
c > ?peek2(0x4300)
t 1000
@memset
h memset(dest, val, len)
=
t fill memory with a byte.
=
c > memset(0x4300, 7, 4)
c > ?peek(0x4303)
t 7
@memcpy
h memcpy(dest, src, len)
=
t copy memory.
=
c > poke(0x4300, 5, 6)
c > memcpy(0x4310, 0x4300, 2)
c > ?peek(0x4311)
t 6
@reload
h reload(dest, src, len,
h        [file])
=
t copy cart data back into memory
t (undoes pokes to the sprites,
t map, flags or sound). with
t file, copy from that cart; a
t green light at the top right
t shows the access.
=
c > mset(0, 0, 9) reload()
c > ?mget(0, 0)
t 0
@cstore
h cstore(dest, src, len,
h        [file])
=
t store memory into the cart file.
t with file, write that cart
t instead (the green light at
t the top right shows it).
=
k cstore(0, 0, 0x2000)
@scoresub
h scoresub(...)
=
n not available yet.
@cartdata
h cartdata(id)
=
t open 64 numbers of persistent
t data under id (a-z 0-9 _ -).
t returns true when the data
t existed before. call it once,
t in the cart's code.
=
k cartdata("my_game_1")
k best = dget(0)
@dget dset
h dget(i) dset(i, v)
=
t read or write persistent
t number i (0..63), after
t cartdata() in a running cart.
=
k if score > dget(0) then
k  dset(0, score)
k end
@sub
h sub(s, i, [j])
=
t part of string s, from i to j.
t negative numbers count from
t the end.
=
c > ?sub("hello", 2, 4)
t ell
c > ?sub("hello", -3)
t llo
@chr
h chr(n, ...)
=
t the characters of codes n.
=
c > ?chr(72, 105)
t Hi
@ord
h ord(s, [i], [n])
=
t the codes of characters of s.
=
c > ?ord("a")
t 97
c > ?ord("abc", 3)
t 99
@split
h split(s, [sep], [nums])
=
t split s into a table at sep
t (default ","). numbers are
t converted unless nums is false.
=
c > t = split("1,2,3")
c > ?t[2] + t[3]
t 5
@tostr
h tostr(v, [flags])
=
t v as a string. flags 1: hex.
=
c > ?tostr(12)..tostr(true)
t 12true
c > ?tostr(1.5, 1)
t 0x0001.8000
@tonum
h tonum(s, [flags])
=
t s as a number, or nothing.
t flags 1: read s as hex.
=
c > ?tonum("12") + 1
t 13
c > ?tonum("ff", 1)
t 255
@add
h add(t, v, [i])
=
t add v at the end of t (or at i).
t returns v.
=
c > t = {1, 2} add(t, 3)
c > ?#t
t 3
@del
h del(t, v)
=
t remove the first v from t;
t the items after it move up.
=
c > t = {"a","b","c"} del(t,"b")
c > ?t[2]
t c
@deli
h deli(t, [i])
=
t remove item i (default last)
t and return it.
=
c > t = {4, 5, 6}
c > ?deli(t, 1)
t 4
c > ?#t
t 2
@all
h for v in all(t) do ... end
=
t go through the items of t,
t in order from 1.
=
c for v in all({3, 4}) do
c  print(v)
c end
t 3
t 4
@foreach
h foreach(t, f)
=
t call f for each item of t.
=
c > foreach({1, 2}, print)
t 1
t 2
@pairs
h for k, v in pairs(t) do
h   ... end
=
t go through every key of t, in
t no particular order.
=
c n = 0
c for k, v in pairs({a=1, b=2}) do
c  n += v
c end
c > ?n
t 3
@run
h run([param])
=
t start the cart from the
t beginning. stat(6) gives param.
t at the prompt, ctrl-r runs it
t too.
=
k > run
@stop
h stop([msg])
=
t stop the cart; type resume
t to go on.
=
k if (lives < 1) stop("over")
@resume
h resume
=
t go on with a stopped cart.
=
k > resume
@reset
h reset()
=
t reset the draw state: colour,
t camera, clip, palette, cursor.
=
c > color(3) reset()
c > ?peek(0x5f25)
t 6
@yield
h yield()
=
t pause a coroutine: coresume
t goes on after the yield.
=
c c = cocreate(function()
c  yield(1)
c end)
c > ok, v = coresume(c)
c > ?v
t 1
@cocreate coresume coroutine coroutines
h cocreate(f) coresume(c, ...)
=
t run f as a coroutine, resumed
t step by step.
=
c c = cocreate(function()
c  for i = 1, 3 do yield(i) end
c end)
c > _, a = coresume(c)
c > _, b = coresume(c)
c > ?a..b
t 12
@costatus
h costatus(c)
=
t "suspended" "running" "dead"
=
c > c = cocreate(function() end)
c > ?costatus(c)
t suspended
c > coresume(c)
c > ?costatus(c)
t dead
@time t
h time() t()
=
t seconds since the cart started.
=
c > ?time() >= 0
t true
@menuitem
h menuitem(index, [label], [f])
=
t add an item to the pause menu 
t at slot index (1..5) with a
t label <= 16 chars long.
=
t f is a function that is called
t when the menu item is selected
t or the left or right buttons
t are pressed. it takes a single
t bitfield parameter indicating
t which button was pressed.
=
c menuitem(1, "foo", function(b)
c  ?"selected foo:"..b
c end)
=
t when no label or callback is
t specified, the item is deleted.
@stat
h stat(n)
=
t system status values, e.g.
t 0 memory 1 cpu 7 frame rate.
=
c > ?stat(7)
t 30
@serial
h serial(channel, addr, len)
=
t move bytes between memory and
t a serial channel.
=
c > poke(0x4300, 104, 105, 10)
c > serial(0x805, 0x4300, 3)
t hi
@extcmd
h extcmd(cmd, ...)
=
t system commands: "pause"
t "reset" "label" "screen"
t "rec" "video" "shutdown"
=
k extcmd("screen")
@load
h load filename
=
t load a cart from the current
t folder.
=
k > load hello
@save
h save filename
=
t save the cart.
=
k > save mygame
@import
h import filename.png
=
t import a picture into the
t sprite sheet.
=
k > import sheet.png
@export
h export filename
=
t write the cart in another form
t by the name's extension:
t .html web page  .bin players
t .kq.png .kq.rom .kq carts
t .png sprites  .label.png label
t .map.png map  .lua.png code
t .wav .raw sound
=
t a web page and a .kq.png cart
t show the cart's label: run the
t cart and press ctrl-7 first. a
t cart that ends at once takes
t its label itself: end it with
t extcmd("label"). save to keep
t the label.
=
t .bin players take their icon
t from the label, or with -i n
t from sprite n (-s n sprites
t wide, -c n colour see-through).
=
k > export mygame.html
k > export mygame.bin -i 1
@info
h info
=
t show size and status of the
t cart.
=
k > info
@backup
h backup
=
t keep a copy of the cart in the
t console's backup folder, its
t name led by the date and time.
t quitting with unsaved changes
t keeps one too, and the next
t start names it. the folder is
t backup/ in the console's own
t folder: folder backups opens
t it. running a cart keeps the
t cart it ran as last_run.kq.
=
t load a backup by its name with
t @backup/ before it, then save
t it under a name of your own:
=
k > backup
k > load @backup/last_run.kq
k > save mygame
@folder
h folder
=
t open the current folder on the
t host.
=
k > folder
@shutdown
h shutdown
=
t quit the console.
=
k > shutdown
@ls dir
h ls [path]
=
t list the files of a folder.
=
k > ls demos
@reboot
h reboot
=
t restart the console.
=
k > reboot
@browse s
h browse
=
t open the cart browser.
=
k > browse
@login logout
h login logout
=
n not available yet.
)HELP";

enum class Figure { none, glyphs, cos, atan2, pal, fillp };

struct HelpLine {
  char kind;
  std::string text;
};
struct HelpPage {
  std::vector<std::string> names;
  std::vector<HelpLine> lines;
  Figure figure = Figure::none;
};

const std::vector<HelpPage> &pages() {
  static const std::vector<HelpPage> table = [] {
    std::vector<HelpPage> t;
    std::string_view rest(kPages);
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty()) continue;
      if (line[0] == '@') {
        t.emplace_back();
        std::string_view names = line.substr(1);
        while (!names.empty()) {
          const size_t blank = names.find(' ');
          if (blank != 0) t.back().names.emplace_back(names.substr(0, blank));
          names = blank == std::string_view::npos ? std::string_view() : names.substr(blank + 1);
        }
        continue;
      }
      HelpLine l{line[0], line.size() > 2 ? std::string(line.substr(2)) : std::string()};
      t.back().lines.push_back(l);
    }
    static constexpr struct {
      const char *name;
      Figure figure;
    } figures[] = {{"glyphs", Figure::glyphs},
                   {"cos", Figure::cos},
                   {"atan2", Figure::atan2},
                   {"pal", Figure::pal},
                   {"fillp", Figure::fillp}};
    for (HelpPage &p : t)
      for (const auto &f : figures)
        if (p.names[0] == f.name) p.figure = f.figure;
    return t;
  }();
  return table;
}

KelmBitmap *console_screen() { return pstate.displays[0]; }

// Fill-pattern rectangles drawn through the rasteriser with the pattern register set for each.
void rectfill_with_pattern(int32_t pattern, int x0, int y0, int x1, int y1, int colour) {
  const int32_t saved = pstate.fill_pattern;
  pstate.fill_pattern = pattern;
  draw_rectfill(console_screen(), x0, y0, x1, y1, colour);
  pstate.fill_pattern = saved;
}

void draw_glyph_patterns(int y) {
  static constexpr uint16_t patterns[16] = {0x0000, 0x5A5A, 0x511F, 0x7D7D, 0xB81E, 0xF9A0, 0x51BF, 0xB5C0,
                                            0x99A0, 0xB120, 0xA0E1, 0x9B40, 0xF600, 0xB160, 0x1B1F, 0xF5C0};
  for (int i = 0; i < 16; i++) {
    int32_t p = (int16_t)patterns[i];
    if (p < 0) p -= 1;
    rectfill_with_pattern(p, 8 * i, y - 15, 8 * i + 6, y - 5, i % 2 ? 9 : 6);
  }
}

void draw_angle_diagram(int y, const char *label) {
  KelmBitmap *s = console_screen();
  draw_circle(s, 34, y - 34, 20, 7);
  kelm_line(s, 34, y - 34, 48, y - 48, 14);
  draw_circle(s, 34, y - 34, 1, 7);
  draw_circle(s, 48, y - 48, 1, 7);
  draw_text(s, "x,y", 28, y - 30, 13);
  draw_text(s, label, 54, y - 53, 13);
  static constexpr struct {
    const char *text;
    int tx, ty, x0, y0, x1, y1;
  } ticks[] = {{"0.0", 57, -36, 54, -34, 52, -34},
               {"0.25", 27, -61, 34, -54, 34, -52},
               {"0.5", 1, -36, 14, -34, 16, -34},
               {"0.75", 27, -11, 34, -14, 34, -16}};
  for (const auto &t : ticks) {
    draw_text(s, t.text, t.tx, y + t.ty, 6);
    kelm_line(s, t.x0, y + t.y0, t.x1, y + t.y1, 7);
  }
}

void draw_palette_grid(int y) {
  KelmBitmap *s = console_screen();
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) {
      const int c = 4 * r + k, x0 = 2 + 12 * k, y0 = y - 40 + 10 * r;
      kelm_rectfill(s, x0, y0, 13 + 12 * k, y - 31 + 10 * r, (uint32_t)c);
      char number[8];
      snprintf(number, sizeof number, "%2d", c);
      draw_text(s, number, x0 + 2, y0 + 2, c == 7 ? 5 : 7);
    }
}

void draw_fill_samples(int y) {
  static constexpr struct {
    int32_t pattern;
    int colour, x0, y0, x1, y1;
  } samples[] = {{0x8421, 0x78, 4, -29, 60, -21},
                 {0x50A0, 0x78, 64, -29, 120, -21},
                 {0xB81D, 0x2E, 4, -11, 40, 0},
                 {0x51BF, 0x2E, 44, -11, 80, 0},
                 {0x7ADF, 0x2E, 84, -11, 120, 0}};
  for (const auto &s : samples) rectfill_with_pattern(s.pattern, s.x0, y + s.y0, s.x1, y + s.y1, s.colour);
}

void draw_figure(Figure f) {
  const int y = pstate.cursor_y;
  switch (f) {
    case Figure::glyphs:
      draw_glyph_patterns(y);
      break;
    case Figure::cos:
      draw_angle_diagram(y, "x+cos(a), y+sin(a)");
      break;
    case Figure::atan2:
      draw_angle_diagram(y, "x+dx, y+dy");
      break;
    case Figure::pal:
      draw_palette_grid(y);
      break;
    case Figure::fillp:
      draw_fill_samples(y);
      break;
    case Figure::none:
      break;
  }
}

void print_page(const HelpPage &page) {
  for (const HelpLine &l : page.lines) {
    switch (l.kind) {
      case 'h':
        zan_print_col(("\x80 " + l.text).c_str(), 14);
        break;
      case 'H':
        zan_print_col(("\x80 " + l.text).c_str(), 6);
        break;
      case 'c':
      case 'k':
        zan_print_col(l.text.c_str(), 7);
        break;
      case 'l':
        zan_print_col(l.text.c_str(), 12);
        break;
      case 'n':
        zan_print_col(l.text.c_str(), 13);
        break;
      case 'g': {
        static constexpr uint8_t glyphs[16] = {128, 129, 130, 132, 133, 134, 135, 136,
                                               137, 138, 140, 141, 144, 146, 147, 149};
        zan_print_col(std::string(glyphs, glyphs + 16).c_str(), 6);
        break;
      }
      case 'f':
        draw_figure(page.figure);
        break;
      case '=':
        zan_print("");
        break;
      default:
        zan_print_col(l.text.c_str(), 6);
        break;
    }
  }
}

bool page_matches(const HelpPage &page, std::string_view topic) {
  for (const std::string &n : page.names)
    if (topic == n) return true;
  const unsigned char c = topic.size() == 1 ? (unsigned char)topic[0] : 0;
  return page.figure == Figure::glyphs && c >= 128 && c <= 153;
}

bool is_topic_name(std::string_view topic) {
  for (const HelpPage &p : pages())
    for (const std::string &n : p.names)
      if (topic == n) return true;
  return false;
}

}  // namespace

int help_page_count() { return (int)pages().size(); }

std::vector<std::string> help_page_lines(int page) {
  std::vector<std::string> lines;
  if (page < 0 || page >= help_page_count()) return lines;
  for (const HelpLine &l : pages()[(size_t)page].lines)
    lines.push_back(std::string(1, l.kind) + " " + l.text);
  return lines;
}

std::vector<std::string> help_topic_names() {
  std::vector<std::string> all;
  for (const HelpPage &p : pages()) all.insert(all.end(), p.names.begin(), p.names.end());
  return all;
}

namespace {

// From the code editor, each matching page starts on a cleared screen so that the last one is
// what stays in view.
void print_topic(std::string_view topic, bool from_editor) {
  cursor_cr();
  if (topic.size() >= 2 && topic.front() == '<' && topic.back() == '>' && !is_topic_name(topic)) {
    zan_print_col("type the topic without <>. e.g.:", 13);
    zan_print("help gfx");
    return;
  }
  int printed = 0;
  for (const HelpPage &page : pages())
    if (page_matches(page, topic)) {
      if (from_editor) {
        kelm_clear_bitmap(pstate.displays[0]);
        pstate.cursor_x = pstate.cursor_y = 0;
      }
      print_page(page);
      printed++;
    }
  if (printed) {
    zan_print("");
  } else {
    zan_print_col("topic not found:", 13);
    zan_print(std::string(topic).c_str());
  }
}

}  // namespace

void print_help_topic(const char *text) {
  if (text) {
    print_topic(text, false);
    return;
  }
  std::string word;
  if (code_cursor_word(&word)) print_topic(word, true);
}

void zandev_install_help() {
  // Other providers fill the rest of this table: only the help entry changes here.
  install_entries(zandev_shell_tools,
                  [](ShellToolServices &tools) { tools.zandev_help_topic = print_help_topic; });
}
