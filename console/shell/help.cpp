// The built-in help: a fixed, ordered table of pages, each under one or more topic names,
// printed onto the console line by line. Five pages also draw a small figure.
#include "console/shell/help.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
// (colour 6), "t" plain text (6), "c" code (7), "l" topic names (12), "n" a note (13), "=" an
// empty line, "g" the row of pattern glyphs, "f" the page's figure.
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
t join them with .. and get
t their length with #.
=
c > s = "hello".." there"
c > ?#s
t 11
=
l see also: sub chr ord split
@#
h #value
=
t the length of a string, or the
t number of items of a sequence.
=
c > ?#"abc"
t 3
@table tables
H tables
=
t a table maps keys to values.
t sequences are indexed from 1.
=
c > t = {1, 2, x = 3}
c > ?t[2]..t.x
t 23
=
l see also: add del deli all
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
t hands values back to the caller.
=
c function twice(x) return x*2 end
c > ?twice(4)
t 8
@while
h while cond do ... end
=
t repeats the block while cond
t is true. one line form:
c while (cond) statement
@do
h do ... end
=
t a block with its own locals.
@end
h end
=
t closes a block of function,
t if, for, while and do.
@repeat until
h repeat ... until cond
=
t runs the block, then repeats
t it until cond is true.
@if then elseif else
h if cond then ... end
h if a then .. elseif b then ..
h end
=
t one line form (in brackets):
c if (x > 3) y = 1
@for in
h for i = a, b, [step] do ... end
h for k, v in pairs(t) do ... end
=
c for i = 1, 3 do ?i end
@true false nil boolean
h true false nil
=
t nil and false count as false;
t everything else is true.
@type types
h type(value)
=
t the type of a value as a string:
t "number" "string" "table"
t "function" "boolean" "nil"
@local
h local name = value
=
t a variable seen only inside
t the current block.
@< > <= >= == ~= != and or not logic
H logical expressions
=
t compare: < > <= >= == ~= !=
t combine: and or not
=
c > ?3 != 4 and not false
t true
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
t (0..3, -1 any free one).
t n = -1 stops the channel,
t n = -2 releases a loop.
@music
h music(n, [fade_ms], [mask])
=
t play music from pattern n.
t n = -1 stops the music.
@btn
h btn([b], [player])
=
t is button b (0..5) held?
t 0 left 1 right 2 up 3 down
t 4 o    5 x
t without b: a bitfield of all.
@glyphs
H glyphs
=
t shift + a letter types a wide
t glyph. these carry fill patterns:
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
@sqrt
h sqrt(x)
=
t square root of x.
@rnd
h rnd([x])
=
t random number from 0 up to x
t (default 1). with a table,
t a random item of it.
@srand
h srand(x)
=
t seed the random numbers.
@max min mid
h max(x, y) min(x, y)
h mid(x, y, z)
=
t mid gives the middle value.
c > ?mid(1, 9, 5)
t 5
@flr ceil
h flr(x) ceil(x)
=
t round down / up to a whole
t number.
@sgn
h sgn(x)
=
t 1 for x >= 0, else -1.
@abs
h abs(x)
=
t x without its sign.
@bnot ~
h bnot(x) ~x
=
t every bit of x flipped.
@band & &=
h band(x, y) x & y
=
t bits set in both x and y.
@bor | |=
h bor(x, y) x | y
=
t bits set in x or y.
@bxor ^^ ~=
h bxor(x, y) x ^^ y
=
t bits set in one of x, y.
t x ~= y compares; see logic.
@shl << <<=
h shl(x, n) x << n
=
t shift bits left by n.
@shr >> >>=
h shr(x, n) x >> n
=
t shift bits right by n,
t keeping the sign.
@lshr >>> >>>=
h lshr(x, n) x >>> n
=
t shift right, filling with 0.
@rotl <<> <<>=
h rotl(x, n) x <<> n
=
t rotate bits left by n.
@rotr >>< >><=
h rotr(x, n) x >>< n
=
t rotate bits right by n.
@numbers
H numbers
=
t numbers are 16.16 fixed point:
t -32768.0 to 32767.99998
n overflow wraps around.
@hex hexadecimal
h 0x1f.8
=
t hexadecimal numbers start with
t 0x and may have a fraction.
@binary
h 0b1010.1
=
t binary numbers start with 0b.
@bitfield bitfields
H bitfields
=
t several flags stored in the
t bits of one number.
l see also: band bor shl
@+ += - -=
h x + y   x - y
h x += y  x -= y
=
t add and subtract.
@* *= / /=
h x * y   x / y
=
t multiply and divide.
@\ \=
h x \ y
=
t integer division: flr(x / y).
@% %=
h x % y
=
t remainder, always >= 0 for
t positive y.
@^ ^=
h x ^ y
=
t x to the power of y.
@.. ..=
h a .. b
=
t join two strings.
@...
h function f(...)
=
t the extra arguments of a
t function.
@select unpack pack
h select(i, ...) pack(...)
h unpack(t, [i], [j])
=
t work with argument lists.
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
t starts.
@_draw
h function _draw() ... end
=
t called once per frame to draw
t the screen.
@_update _update60
h function _update() ... end
h function _update60() ... end
=
t called 30 (or 60) times a
t second before _draw.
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
t the next frame.
@camera
h camera([x], [y])
=
t offset all drawing by -x, -y.
@clip
h clip([x], [y], [w], [h])
=
t only draw inside the rectangle.
t no arguments: the whole screen.
@cls
h cls([col])
=
t clear the screen to col and
t reset the cursor.
@color
h color([col])
=
t the default drawing colour.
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
@palt
h palt(col, [t])
=
t is col transparent when
t drawing sprites? (default 0)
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
@line
h line(x0, y0, [x1, y1], [col])
=
t a line. without x1, y1 it goes
t on from the last end.
@rect rectfill
h rect(x0, y0, x1, y1, [col])
h rectfill(x0, y0, x1, y1, [col])
=
t outline or filled rectangle.
@rrect rrectfill
h rrect(x, y, w, h, r, [col])
h rrectfill(x, y, w, h, r, [col])
=
t rectangle with round corners.
@oval ovalfill
h oval(x0, y0, x1, y1, [col])
h ovalfill(x0, y0, x1, y1, [col])
=
t an ellipse inside the box.
@circ circfill
h circ(x, y, r, [col])
h circfill(x, y, r, [col])
=
t a circle of radius r.
@map
h map(cx, cy, sx, sy, cw, ch, [l])
=
t draw map cells at sx, sy.
t l: only sprites with these
t flags.
@mget mset
h mget(x, y) mset(x, y, n)
=
t read or write a map cell.
@fget fset
h fget(n, [f]) fset(n, [f], v)
=
t read or write sprite flags.
@tline
h tline(x0, y0, x1, y1, mx, my,
h       [mdx], [mdy])
=
t a line textured from the map.
@spr
h spr(n, x, y, [w], [h], [fx],
h     [fy])
=
t draw sprite n at x, y.
@sspr
h sspr(sx, sy, sw, sh, dx, dy,
h      [dw], [dh], [fx], [fy])
=
t draw part of the sprite sheet,
t stretched to dw x dh.
@sget sset
h sget(x, y) sset(x, y, [col])
=
t read or write the sprite sheet.
@pget pset
h pget(x, y) pset(x, y, [col])
=
t read or write a pixel.
@print ?
h print(str, [x, y], [col])
h ?str
=
t print text at the cursor or at
t x, y.
@printh
h printh(str, [file], [over])
=
t print to the host's terminal
t or append to a .kql file.
@cursor
h cursor([x], [y], [col])
=
t set the print cursor.
@peek peek2 peek4 @ $
h peek(addr, [n]) @addr
h peek2(addr) %addr
h peek4(addr) $addr
=
t read 1, 2 or 4 bytes of memory.
@poke poke2 poke4
h poke(addr, [v, ...])
h poke2(addr, v) poke4(addr, v)
=
t write memory.
@memset
h memset(dest, val, len)
=
t fill memory with a byte.
@memcpy
h memcpy(dest, src, len)
=
t copy memory.
@reload
h reload(dest, src, len, [file])
=
t copy cart data back into memory.
@cstore
h cstore(dest, src, len, [file])
=
t store memory into the cart file.
@scoresub
h scoresub(...)
=
n not available yet.
@cartdata
h cartdata(id)
=
t open 64 numbers of persistent
t data under id (a-z 0-9 _ -).
@dget dset
h dget(i) dset(i, v)
=
t read or write persistent
t number i (0..63).
@sub
h sub(s, i, [j])
=
t part of string s.
c > ?sub("hello", 2, 4)
t ell
@chr
h chr(n, ...)
=
t the characters of codes n.
@ord
h ord(s, [i], [n])
=
t the codes of characters of s.
@split
h split(s, [sep], [nums])
=
t split s into a table.
c > t = split("1,2,3")
@tostr
h tostr(v, [flags])
=
t v as a string.
@tonum
h tonum(s, [flags])
=
t s as a number, or nothing.
@add
h add(t, v, [i])
=
t add v at the end of t (or at i).
@del
h del(t, v)
=
t remove the first v from t.
@deli
h deli(t, [i])
=
t remove item i (default last).
@all
h for v in all(t) do ... end
=
t go through the items of t.
@foreach
h foreach(t, f)
=
t call f for each item of t.
@pairs
h for k, v in pairs(t) do ... end
=
t go through every key of t.
@run
h run([param])
=
t start the cart from the
t beginning.
@stop
h stop([msg])
=
t stop the cart; type resume
t to go on.
@resume
h resume
=
t go on with a stopped cart.
@reset
h reset()
=
t reset the draw state.
@yield
h yield()
=
t pause a coroutine.
@cocreate coresume coroutine coroutines
h cocreate(f) coresume(c, ...)
=
t run f as a coroutine, resumed
t step by step.
@costatus
h costatus(c)
=
t "suspended" "running" "dead"
@time t
h time() t()
=
t seconds since the cart started.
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
@serial
h serial(channel, addr, len)
=
t move bytes between memory and
t a serial channel.
@extcmd
h extcmd(cmd, ...)
=
t system commands: "pause"
t "reset" "label" "screen"
t "rec" "video" "shutdown"
@load
h load filename
=
t load a cart from the current
t folder.
@save
h save filename
=
t save the cart.
@import
h import filename.png
=
t import a picture into the
t sprite sheet.
@export
h export filename
=
t write the cart in another form
t by the name's extension:
t .html web page  .bin players
t .kq.png .kq.rom .kq carts
t .png sprites  .label.png label
t .map.png map  .wav .raw sound
=
t a web page and a .kq.png cart
t show the cart's label: capture
t one first.
=
l label
@label labels capture
h label capture
=
t while the cart runs, ctrl-7
t (or f2) makes the screen the
t cart's label. save to keep it.
=
t ctrl-6 (f1) saves a screenshot
t ctrl-8 (f3) starts a video
t ctrl-9 (f4) saves it as a gif
=
l export
@info
h info
=
t show size and status of the
t cart.
@folder
h folder
=
t open the current folder on the
t host.
@shutdown
h shutdown
=
t quit the console.
@ls dir
h ls [path]
=
t list the files of a folder.
@reboot
h reboot
=
t restart the console.
@browse s
h browse
=
t open the cart browser.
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
                 {(int32_t)(int16_t)0xB81D, 0x2E, 4, -11, 40, 0},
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
  if (text) print_topic(text, false);  // the code editor's cursor word comes through its own entry
}

void print_editor_help_topic(const char *word) {
  if (word) print_topic(word, true);
}

void zandev_install_help() {
  // Other providers fill the rest of this table: only the help entry changes here.
  install_entries(zandev_shell_tools,
                  [](ShellToolServices &tools) { tools.zandev_help_topic = print_help_topic; });
}
