// Every system call that takes an index, a count or a size from a process, called by the boot
// process of the real program at each end of its range and one past (-1, 0, the largest, one
// more): the values it gives there. The program is built with the address and undefined
// behaviour sanitizers, so a read or write past a table ends the run with a report and the
// exit status the fixture checks.
#include <string>
#include <vector>

#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

struct Case {
  std::string label;
  std::string body;  // a function body; what it returns is shown
  std::string want;  // the values as show() prints them
};

// A display-sized draw target, every colour bit written.
constexpr const char *kDisplayTarget =
    "screen = userdata('u8', 480, 270) _set_draw_target(screen) poke(0x5508, 63, 63, 63, 63) pal()\n";

}  // namespace

class SystemCallBounds : public Headless {
 protected:
  void check(const std::vector<Case> &cases, const std::string &prologue = "") {
    std::string script = kShow + prologue, want;
    for (const Case &c : cases) {
      script += "show(\"" + c.label + "\", (function()\n" + c.body + "\nend)())\n";
      want += c.label + ": " + c.want + "\n";
    }
    const std::string out = run_to_exit(script);
    // line by line, so that a failure names its case
    size_t a = 0, b = 0;
    while (a < want.size() || b < out.size()) {
      const size_t ea = want.find('\n', a), eb = out.find('\n', b);
      EXPECT_EQ(out.substr(b, eb == std::string::npos ? std::string::npos : eb - b), want.substr(a, ea - a));
      if (ea == std::string::npos || eb == std::string::npos) break;
      a = ea + 1;
      b = eb + 1;
    }
  }
};

TEST_F(SystemCallBounds, ProcessRam) {
  check({
      // addresses: the low 24 bits, so -1 is the top byte and 16 MiB is 0
      {"top byte", "poke(0xffffff, 7) poke(0, 9) return peek(0xffffff), peek(-1), peek(0x1000000)", "7 7 9"},
      {"wide values wrap", "poke4(0xfffffe, 0x01020304) return peek(0xffffff), peek(0), peek2(0xfffffe)",
       "3 2 772"},
      // peek counts: 1..65,536
      {"peek counts",
       "return select('#', peek(0, 0)), select('#', peek(0, -1)), select('#', peek(0, 65536)), "
       "select('#', peek(0, 65537))",
       "0 0 65536 0"},
      {"wide peek counts",
       "return select('#', peek2(0, 65536)), select('#', peek4(0, 65537)), "
       "select('#', peek8(0, 0)), select('#', peek8(-8, 65536))",
       "65536 0 0 65536"},
      // a poke takes at most 65,537 arguments
      {"poke arguments",
       "local t = {} for i = 1, 65536 do t[i] = 5 end poke(0x900000, table.unpack(t)) "
       "t[65537] = 6 poke(0xa00000, table.unpack(t)) "
       "return peek(0x900000), peek(0x90ffff), peek(0x910000), peek(0xa00000)",
       "5 5 0 0"},
      // block counts: below 1 nothing, at most 16 MiB (the whole memory, wrapping)
      {"memset counts",
       "poke(0x800000, 1) memset(0x800000, 7, 0) memset(0x800000, 7, -1) local a = peek(0x800000) "
       "memset(0x7fffff, 2, 1) return a, peek(0x7ffffe), peek(0x7fffff), peek(0x800000)",
       "1 0 2 1"},
      {"memcpy counts",
       "poke(0x800000, 3, 4) memcpy(0x800010, 0x800000, 0) memcpy(0x800010, 0x800000, -1) "
       "local a = peek(0x800010) memcpy(0x800010, 0x800000, 1) return a, peek(0x800010), peek(0x800011)",
       "0 3 0"},
      {"whole memory",
       "memset(0xc00000, 0, 16777217) poke(0xbfffff, 8) memcpy(0xc00000, 0xc00001, 16777216) "
       "return peek(0xbffffe), peek(0xbfffff), peek(0xc00000)",
       "8 0 0"},
  });
}

TEST_F(SystemCallBounds, WindowsOtherProcessesAndSound) {
  check({
      // a window onto an array: offsets 0..its size - 4, lengths up to what is left of the array and
      // of the address space
      {"map offsets",
       "local u = userdata('u8', 4096, 2) return _map_ram(u, 0x800000, 8188), select('#', _map_ram(u, "
       "0x800000, 8192)), "
       "select('#', _map_ram(u, 0x800000, -1)), _map_ram(u, 0x800000, 0, 0)",
       "4 0 0 0"},
      {"map lengths",
       "local u = userdata('u8', 4096, 2) u:set(0, 1, 5) return _map_ram(u, 0x800000, 0, 0x7fffffff), "
       "_map_ram(u, 0xfff000, 0, 8192), peek(0x801000), peek(0xffffff), peek(0)",
       "8192 4096 5 0 0"},
      {"unmap",
       "local u = userdata('u8', 4096, 1) _map_ram(u, 0x800000) return _unmap_ram(u, 0x800000, -1), "
       "_unmap_ram(u, 0x800000, 0x7fffffff), _unmap_ram(u, -1, 0)",
       "true true true"},
      // another process's RAM and display: no such process gives 0
      {"other processes",
       "poke(0xffffff, 7) return _ppeek(pid(), -1), _ppeek(pid(), 0x1ffffff), _ppeek(-1, 0), "
       "_ppeek(0x7fffffff, 0), "
       "_ppeek4(-1, 0), _get_process_display_size(-1), _get_process_display_size(0x7fffffff)",
       "7 7 0 0 0 0 0 0"},
      // buttons 0..15 of players 0..7
      {"buttons", "return btn(15, 7), btn(16, 0), btn(0, 8), btn(0, -1), btn(-2), btnp(16, 0), btnp(0, 8)",
       "false false false false false false false"},
      // stat codes: each range's first and last and just outside; a key's scancode 0..511, any
      // address folded into the 24-bit space
      {"stat ranges",
       "return stat(149), stat(150), stat(153), stat(154), stat(302, -1), stat(302, 512), "
       "stat(312, -1) == stat(312, 0xffffff), stat(312, 0x1000000) == stat(312, 0)",
       "0.0   0.0 nil nil true true"},
      // the audio owner's channel fields: channels 0..15, fields 0..27, samples written from b
      {"channel fields",
       "note() return stat(499) == pid(), stat(400, -1), stat(415, 28), stat(400, 0x7fffffff), "
       "type(stat(415, 0)), stat(416, 0), stat(399, 0), stat(497), type(stat(498)), "
       "type(stat(400, 19, -2)), type(stat(415, 27, 0xffffff)), stat(465, 0, 0xffffff) >= 0",
       "true -1.0 -1.0 -1.0 number -1.0 0.0 -1.0 number number number true"},
      // sound: channels -1..15, instruments 0..255, tracks and patterns from 0
      {"notes",
       "for _, c in ipairs{-2, 0, 15, 16, 0x7fffffff} do note(60, 0, 64, 0, 0, c) note(60, -1, 64, 0, 0, c) "
       "note(60, 255, 64, 0, 0, c) note(60, 256, 64, 0, 0, c) end return 1",
       "1"},
      {"tracks and patterns",
       "for _, c in ipairs{-2, 0, 15, 16} do sfx(0, c) sfx(0x7fffffff, c) sfx(-1, c) end "
       "music(-2) music(0x7fffffff) music(0, 0, 255, 0x7fffffff) music(0, 0, 255, -1) music(-1) return 1",
       "1"},
  });
}

TEST_F(SystemCallBounds, TypedArraySizes) {
  check({
      // the element area: at most 16 MiB, refused before anything is made
      {"u8 16 MiB", "local u = userdata('u8', 4096, 4096) return u:width(), u:height()", "4096 4096"},
      {"u8 past 16 MiB", "return select('#', userdata('u8', 4097, 4096))", "0"},
      {"f64 16 MiB", "return userdata('f64', 2048, 1024):height()", "1024"},
      {"f64 past 16 MiB", "return select('#', userdata('f64', 2048, 1025))", "0"},
      {"huge sizes",
       "return select('#', userdata('u8', 0x7fffffff, 0x7fffffff)), select('#', userdata('i32', 0x40000000, "
       "1))",
       "0 0"},
      {"empty sizes",
       "return select('#', userdata('u8', 0, 1)), select('#', userdata('u8', 1, 0)), "
       "select('#', userdata('u8', -1, 1))",
       "0 0 0"},
      {"smallest", "return userdata('u8', 1, 1):width()", "1"},
      // elements: 0..width - 1 and 0..height - 1; outside, a read gives 0.0 and a write nothing
      {"get ends",
       "local u = userdata('u8', 4, 2) u:set(0, 0, 5) u:set(3, 1, 6) return u:get(0, 0), u:get(3, 1)", "5 6"},
      {"get past",
       "local u = userdata('u8', 4, 2) return u:get(-1, 0), u:get(4, 0), u:get(0, 2), u:get(0, -1)",
       "0.0 0.0 0.0 0.0"},
      // a count past the end is made up with zeros
      {"get counts",
       "local u = userdata('u8', 4, 2) u:set(3, 1, 4) return select('#', u:get(0, 0, 8)), "
       "select('#', u:get(0, 0, 0)), select('#', u:get(0, 0, -1)), u:get(3, 1, 2)",
       "8 0 0 4 0"},
      {"set past",
       "local u = userdata('u8', 4, 2) u:set(4, 1, 9) u:set(-1, 0, 9) u:set(0, 2, 9) u:set(3, 1, 7, 8, 9) "
       "return u:get(0, 0, 8)",
       "0 0 0 0 0 0 0 7"},
      {"rows and columns",
       "local u = userdata('u8', 4, 2) return select('#', u:row(-1)), select('#', u:row(2)), "
       "select('#', u:column(4)), u:row(1):width(), u:column(3):height()",
       "0 0 0 4 2"},
  });
}

TEST_F(SystemCallBounds, TypedArrayOperations) {
  check({
      // flat element numbers 0..N - 1 through an index array
      {"take",
       "local s = userdata('u8', 4, 1) s:set(0, 0, 1, 2, 3, 4) local i = userdata('i32', 2, 1) i:set(0, 0, "
       "3, 0) "
       "local d = userdata('u8', 4, 1) s:take(i, d, 0, 0, 1, 1, 1, 2) "
       "s:take(i, d, -1, 0, 1, 1, 1, 1) s:take(i, d, 2, 0, 1, 1, 1, 1) s:take(i, d, 0, 3, 2, 1, 1, 1) "
       "s:take(i, d, 0, 0, 0x7fffffff, 1, 1, 0x7fffffff) return 1",
       "1"},
      // an index entry outside the source takes nothing; an index offset moves along the index
      {"take results",
       "local s = userdata('u8', 4, 1) s:set(0, 0, 10, 20, 30, 40) local i = userdata('i32', 4, 1) "
       "i:set(0, 0, 3, 0, -1, 4) local function all(u) return table.concat({u:get(0, 0, 4)}, ',') end "
       "return all(s:take(i)), all(s:take(i, nil, -1)), all(s:take(i, nil, 3)), all(s:take(i, nil, 4))",
       "40,10,0,0 0,40,10,0 0,0,0,0 0,0,0,0"},
      // a run of interpolations must end inside the array
      {"lerp results",
       "local u = userdata('f64', 4, 1) u:set(0, 0, 0, 0, 0, 6) local a = u:lerp() == u "
       "local b, c = select('#', u:lerp(0, 4)), select('#', u:lerp(-1, 2)) "
       "local v = userdata('f64', 4, 1) v:set(0, 0, 0, 8, 0, 6) v:lerp(1, 2) "
       "return a, b, c, table.concat({u:get(0, 0, 4)}, ','), v:get(0, 0, 4)",
       "true 0 0 0.0,2.0,4.0,6.0 0.0 8.0 7.0 6.0"},
      // rows per pass: 1..a's height, dividing it
      {"matmul results",
       "local m, n = userdata('f64', 2, 3), userdata('f64', 4, 2) m:set(0, 0, 1, 2, 3, 4, 5, 6) "
       "n:set(0, 0, 1, 0, 0, 1, 0, 1, 1, 0) local p = m:matmul(n) "
       "local r = userdata('f64', 2, 2) r:set(0, 0, 0, 1, 1, 0) "
       "return p:width(), p:height(), table.concat({p:get(0, 2, 4)}, ','), select('#', m:matmul(n, nil, 0)), "
       "select('#', m:matmul(n, nil, 2)), select('#', m:matmul(n, nil, 4)), m:matmul(n, nil, 1):get(3, 2), "
       "select('#', m:matmul(n, nil, -1)), m:matmul(r, true), m:get(0, 0, 2)",
       "4 3 5.0,6.0,6.0,5.0 0 0 0 5.0 0 true 2.0 1.0"},
      // a new shape no larger than the array's elements; a width of 0 or less keeps a row's bytes, a
      // height of 0 or less the height
      {"mutate",
       "local u = userdata('u8', 4, 4) return u:mutate('u8', 4096, 4096), u:mutate('u8', 0, 1), "
       "u:mutate('u8', -1, -1), u:mutate('u8', 2, 8), u:width(), u:height()",
       "new size is larger than old size nil nil new size is larger than old size 4 1"},
      // columns 0..width - 1
      {"sort",
       "local u = userdata('i32', 2, 3) u:set(0, 0, 5, 3, 4, 2, 3, 1) return u:sort(-1), u:sort(2), "
       "u:sort(1) > 0, "
       "u:get(0, 0, 6)",
       "nil nil true 3 1 4 2 5 3"},
      {"peek and poke",
       "local u = userdata('u8', 4, 1) poke(0x800000, 1, 2, 3, 4) u:peek(0x800000, 0, 4) "
       "u:peek(0x800000, -1, 2) u:peek(0x800000, 0, 0x7fffffff) u:peek(0x800000, 4, 1) "
       "u:poke(0x810000, 0, 4) u:poke(0x820000, 4, 1) u:poke(0x830000, 0, -1) u:poke(0x840000, 0, "
       "0x7fffffff) "
       "return peek(0x810003), peek(0x820000), u:get(0, 0, 4)",
       "4 0 1 2 3 4"},
      {"blit",
       "local a, b, c = userdata('u8', 4, 2), userdata('u8', 4, 2), userdata('u8', 4, 2) "
       "a:set(0, 0, 1, 2, 3, 4, 5, 6, 7, 8) a:blit(b, 0, 0, 0, 0, 4, 2) "
       "a:blit(c, -1, -1, 3, 1, 2, 2) a:blit(c, 0x7fffffff, 0, 0, 0, 0x7fffffff, 0x7fffffff) "
       "a:blit(c, 0, 0, -0x80000000, -0x80000000, 0x7fffffff, 0x7fffffff) return b:get(0, 0, 8)",
       "1 2 3 4 5 6 7 8"},
      {"lerp and convert",
       "local u = userdata('f64', 4, 1) u:lerp(-1, 4, 1) u:lerp(3, 2, 1) u:lerp(0, 0x7fffffff, 0x7fffffff) "
       "u:lerp(0, -1, -1) return u:convert('u8'):width()",
       "4"},
      {"matrices",
       "local m, n = userdata('f64', 3, 3), userdata('f64', 2, 2) return select('#', m:matmul(n)), "
       "select('#', n:matmul2d(m)), vec(1):dot(vec(1, 2))",
       "0 0 1.0"},
  });
}

TEST_F(SystemCallBounds, DrawingTablesAndStrings) {
  check(
      {
          // sprite flags: an index is taken AND 8191, a bit 0..7
          {"flags", "fset(8191, 5) fset(0, 1) return fget(8191), fget(-1), fget(8192), fget(0)", "5 5 1 1"},
          {"flag bits",
           "fset(1, 0) fset(1, 7, true) fset(1, 8, true) fset(1, -1, true) return fget(1), fget(1, 7), "
           "fget(1, 8)",
           "128 true false"},
          // sprite slots: set AND 8191, drawn 0..16383
          {"sprite slots",
           "local function sheet(c) local u = userdata('u8', 2, 2) u:set(0, 0, c, c, c, c) return u end "
           "_set_spr(8191, sheet(5)) spr(8191, 0, 0) local a = pget(0, 0) "
           "_set_spr(-1, sheet(6)) spr(8191, 0, 0) local b = pget(0, 0) "
           "_set_spr(8192, sheet(7)) spr(0, 0, 0) return a, b, pget(0, 0)",
           "5 6 7"},
          // colour tables and palettes: an entry is taken AND 63 or AND 255
          {"palette entries",
           "pal(255, 0x111111, 2) pal(256, 0x222222, 2) local a, b = peek4(0x53fc), peek4(0x5000) "
           "pal(-1, 0x333333, 2) return a, b, peek4(0x53fc)",
           "1118481 2236962 3355443"},
          {"sprite indexes past the slots",
           "spr(-1, 0, 0) spr(16384, 0, 0) spr(0x7fffffff, 0, 0) spr(-0x80000000, 0, 0) return pget(0, 0)",
           "7"},
          // the draw target: 480 x 270 pixels
          {"pixels",
           "pset(0, 0, 7) pset(479, 269, 8) pset(-1, 0, 9) pset(480, 0, 9) pset(0, 270, 9) "
           "return pget(0, 0), pget(479, 269), pget(-1, 0), pget(480, 0), pget(0, 270), pget(0, -1)",
           "7 8 0 0 0 0"},
          {"huge shapes",
           "rectfill(-0x80000000, -0x80000000, 0x7fffffff, 0x7fffffff, 1) "
           "circfill(0, 0, 0x7fffffff, 1) oval(-0x80000000, -0x80000000, 0x7fffffff, 0x7fffffff) "
           "return pget(0, 0), pget(479, 269)",
           "1 1"},
          // a process's display copied from its RAM: any rectangle, clipped
          {"process video",
           "_blit_process_video(pid(), -1, -1, 0x7fffffff, 0x7fffffff, 0, 0) "
           "_blit_process_video(pid(), 0x7fffffff, 0x7fffffff, 1, 1, -0x80000000, -0x80000000) "
           "_blit_process_video(pid(), 0, 0, 480, 270, 479, 269) _blit_process_video(pid(), 0, 0, -1, -1) "
           "return _blit_process_video(-1), _blit_process_video(0x7fffffff)",
           "true true"},
          {"process video one column",
           "local z = pget(6, 5) poke2(0x5478, 480) poke(0x547d, 0) poke(0x547f, peek(0x547f) & ~2) "
           "poke(0x10000, 9, 10) _blit_process_video(pid(), 0, 0, 1, 1, 5, 5) "
           "_blit_process_video(pid(), 0, 0, 2, 1, 5, 6) _blit_process_video(pid(), 0, 0, 0, 1, 5, 7) "
           "return pget(5, 5), pget(6, 5) == z, pget(5, 6), pget(6, 6), pget(5, 7) == z",
           "9 true 9 10 true"},
          // through a mask: only pixels with a bit of it set, whole groups of 8 and the rest
          {"process video through a mask",
           "local t = userdata('u8', 17, 3) _set_draw_target(t) poke2(0x5478, 480) poke(0x547d, 0x0f) "
           "poke(0x547f, peek(0x547f) & ~2) poke(0x10000, 0, 1, 0x10, 3, 0, 5, 0x20, 7, 8, 9, 0, 11, 12, "
           "0x30, 14, 15, 16) "
           "_blit_process_video(pid(), 0, 0, 8, 1, 0, 0) _blit_process_video(pid(), 0, 0, 15, 1, 0, 1) "
           "_blit_process_video(pid(), 0, 0, 17, 1, 0, 2) poke(0x547d, 0) _set_draw_target(screen) "
           "local function row(y) return table.concat({t:get(0, y, 17)}, ',') end return row(0), row(1), "
           "row(2)",
           "0,1,0,3,0,5,0,7,0,0,0,0,0,0,0,0,0 0,1,0,3,0,5,0,7,8,9,0,11,12,0,14,0,0 "
           "0,1,0,3,0,5,0,7,8,9,0,11,12,0,14,15,0"},
          // a window that ends a byte before its page: that byte shows as 8, as unmapped memory does
          {"process video past a window",
           "local u = userdata('u8', 4095, 1) u:set(4090, 0, 1, 2, 3, 4, 5) _map_ram(u, 0x10000) "
           "local t = userdata('u8', 6, 1) _set_draw_target(t) poke2(0x5478, 480) poke(0x547d, 0) "
           "poke(0x547f, peek(0x547f) & ~2) _blit_process_video(pid(), 4090, 0, 6, 1, 0, 0) "
           "_set_draw_target(screen) "
           "_unmap_ram(u) return t:get(0, 0, 6)",
           "1 2 3 4 5 8"},
          // the map: cells 0..width - 1 and 0..height - 1 of the i16 array mapped at 0x100000
          {"no map", "return select('#', mget(0, 0))", "0"},
          {"map cells",
           "local m = userdata('i16', 4, 3) _map_ram(m, 0x100000) mset(3, 2, 9) mset(0, 0, 0x12345) "
           "mset(4, 0, 9) mset(-1, 0, 9) mset(0, 3, 9) mset(0, -1, 9) "
           "return mget(3, 2), mget(0, 0), select('#', mget(4, 0)), select('#', mget(0, 3)), "
           "select('#', mget(-1, 0)), m:get(1, 0, 11)",
           "9 9029 0 0 0 0 0 0 0 0 0 0 0 0 0 9"},
          // list positions: 1..#t + 1
          {"add positions", "local t = {1, 2, 3} add(t, 8, 4) add(t, 9, 1) return #t, t[1], t[5]", "5 9 8"},
          {"add past", "return pcall(add, {1, 2, 3}, 9, 0), pcall(add, {1, 2, 3}, 9, 5)",
           "false false bad argument #2 to 'add' (position out of bounds)"},
          {"deli positions", "local t = {1, 2, 3} return deli(t, 0), deli(t, 4), deli(t, 3), deli(t, 1), #t",
           "nil nil 3 1 1"},
          // string positions and counts
          {"ord",
           "return ord('abc', 0), ord('abc', 3), ord('abc', 4), select('#', ord('abc', 1, 0)), "
           "select('#', ord('abc', 2, 3))",
           "nil 99 nil 0 3"},
          {"chr", "return #chr(0), #chr(255), #chr(-1), #chr(256), ord(chr(256)), ord(chr(-1))",
           "1 1 1 1 0 255"},
          {"split widths", "return #split('abc', 0), #split('abc', -1), #split('abc', 3), #split('abc', 4)",
           "3 3 1 1"},
          {"string index",
           "return _strindex('abc', 0), _strindex('abc', 1), _strindex('abc', 3), _strindex('abc', 4)",
           "nil a c nil"},
      },
      kDisplayTarget);
}

TEST_F(SystemCallBounds, ClipCameraSpritesAndText) {
  check(
      {
          // a clipping rectangle past the target's edges is cut to them; one wholly outside is empty
          {"clip ends",
           "clip(0, 0, 480, 270) pset(479, 269, 5) clip(-1, -1, 2, 2) pset(0, 0, 6) pset(1, 1, 7) "
           "clip(0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff) pset(479, 269, 9) pset(0, 0, 9) "
           "clip(-0x80000000, -0x80000000, 0x7fffffff, 0x7fffffff) pset(0, 0, 9) clip() "
           "return pget(479, 269), pget(0, 0), pget(1, 1)",
           "5 6 0"},
          // the camera: any 32-bit offset, the old one given back
          {"camera ends",
           "camera(0x7fffffff, 0x7fffffff) pset(0x7fffffff, 0x7fffffff, 4) local a, b = camera(-0x80000000, "
           "0) "
           "pset(-0x80000000, 1, 3) local c, d = camera() return a, b, c, d, pget(0, 0), pget(0, 1)",
           "2147483647 2147483647 -2147483648 0 4 3"},
          // a stretched sprite: any source rectangle (outside the sprite nothing is drawn), any size
          {"stretched sprites",
           "cls() local u = userdata('u8', 2, 2) u:set(0, 0, 5, 5, 5, 5) _set_spr(1, u) "
           "sspr(1, -1, -1, 3, 3, 0, 0) local a, b = pget(0, 0), pget(1, 1) "
           "sspr(1, 0, 0, 2, 2, 10, 10, 0x7fffffff, 0x7fffffff) "
           "sspr(1, 0, 0, 0, 0, 0, 0, 9, 9) sspr(1, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0, 0) "
           "sspr(1, 0, 0, 2, 2, -0x80000000, -0x80000000, 0x7fffffff, 0x7fffffff) "
           "sspr(1, 0, 0, 2, 2, 0, 0, -1, -1) return a, b, pget(479, 269), pget(9, 9)",
           "0 5 5 0"},
          // a textured line at the far ends of the numbers, and with no depth
          {"textured lines",
           "local u = userdata('u8', 2, 2) u:set(0, 0, 6, 6, 6, 6) _set_spr(2, u) "
           "tline3d(2, 0, 20, 479, 20, 0, 0, 1, 1) local a = pget(479, 20) "
           "tline3d(2, -0x80000000, 21, 0x7fffffff, 21, -1e300, 0, 1e300, 0) "
           "tline3d(2, 0, 22, 479, 22, 0, 0, 1, 1, 0, 0) tline3d(2, 0, 23, 479, 23, 0, 0, 1, 1, -1, 1) "
           "tline3d(2, 0, 24, 0, 24) tline3d(2, 0 / 0, 25, 479, 25) return a, pget(0, 26)",
           "6 0"},
          // a map drawn from any cell rectangle with any tile size: cells outside the map draw nothing,
          // one cell stretched to the largest tile covers the target
          {"map drawing",
           "local s = userdata('u8', 2, 2) s:set(0, 0, 4, 4, 4, 4) _set_spr(3, s) local m = userdata('i16', "
           "4, 3) "
           "m:set(0, 0, 3) cls() _draw_map(m, -1, -1, 0, 0, 0x7fffffff, 0x7fffffff, 0, 2, 2) "
           "local a, b = pget(2, 2), pget(1, 1) cls() _draw_map(m, 0, 0, 0, 0, 4, 3, 0, 0, 2) _draw_map(m, "
           "4, 3, 0, 0) "
           "_draw_map(m, 0x7fffffff, 0x7fffffff, 0, 0, 0x7fffffff, 0x7fffffff, 0, 0x7fffffff, 0x7fffffff) "
           "_draw_map(m, -0x80000000, -0x80000000, 0, 0, 0x7fffffff, 0x7fffffff) local c = pget(0, 0) "
           "_draw_map(m, 0, 0, 0, 0, 1, 1, 0, 0x7fffffff, 0x7fffffff) return a, b, c, pget(0, 0), pget(479, "
           "269)",
           "4 0 0 4 4"},
          // text: at the far ends of the coordinates, none, and a long line
          {"text positions",
           "return _print_kqscii('', 0, 0), _print_kqscii('a', 0x7fffffff, 0x7fffffff) ~= nil, "
           "_print_kqscii('a', -0x80000000, -0x80000000) ~= nil, _print_kqscii(string.rep('a', 65536), 0, "
           "30)",
           "0 true true 524288 38"},
      },
      kDisplayTarget);
}

TEST_F(SystemCallBounds, DigestsTokensDeltasAndObjectText) {
  check({
      // digests over 0, 1 and a page and a byte
      {"crc", "return _crc(''), _crc('a'), _crc(string.rep('a', 65537)) == _crc(string.rep('a', 65537))",
       "0 3904355907 true"},
      {"md5", "return _md5(''), _md5('a')",
       "d41d8cd98f00b204e9800998ecf8427e 0cc175b9c0f1b6a831c399e269772661"},
      // a token's position: 1..#text
      {"tokens",
       "return select('#', tokenoid('abc', 0)), select('#', tokenoid('abc', -1)), "
       "select('#', tokenoid('abc', 4)), select('#', tokenoid('', 1)), select('#', tokenoid('abc', 3)) > 0, "
       "select('#', tokenoid('abc', 0x7fffffffffff))",
       "0 0 0 0 true 0"},
      // deltas: between empty texts, and any damage to one gives no result
      {"deltas",
       "local a, b = string.rep('abcdefgh', 40), string.rep('abcdefgh', 39) .. 'xyz' "
       "local e, d = create_delta('', ''), create_delta(a, b) "
       "return apply_delta('', e) == '', apply_delta(a, d) == b, select('#', apply_delta(a, d:sub(1, -2))), "
       "select('#', apply_delta('x' .. a, d)), select('#', apply_delta(a, '')), "
       "select('#', apply_delta(a, 'dst\\0\\255\\255\\255\\255' .. d:sub(9))), "
       "select('#', apply_delta(a, d .. 'x'))",
       "true true 0 0 0 0 0"},
      // object text of deep and large values
      {"deep object text",
       "local t = {} local top = t for i = 1, 1000 do t.n = {} t = t.n end "
       "local s = vok(top) return type(s), select('#', unvok(string.rep('{', 100000)))",
       "string 0"},
      {"large object text",
       "local t = {} for i = 1, 65536 do t[i] = i end local s = vok(t) local u = unvok(s) return #u, "
       "u[65536]",
       "65536 65536"},
      // a random entry of a table: none of an empty one, each of 1..#t reached
      {"random entries",
       "local t = {} for i = 1, 1000 do t[i] = i end local lo, hi = 1000, 1 for i = 1, 4000 do local v = "
       "rnd(t) "
       "lo, hi = math.min(lo, v), math.max(hi, v) end "
       "return select('#', rnd({})), rnd({7}), lo >= 1 and lo <= 5, hi <= 1000 and hi >= 995",
       "0 7 true true"},
      // a message: the largest one read back whole, one byte more refused to the sender
      {"message sizes",
       "local function send(n) local _, why = send_message(pid(), {s = string.rep('x', n)}) local m "
       "repeat m = _read_message() until m == nil or m.s return why == nil and m ~= nil and #m.s == n, why "
       "end "
       "local lo, hi = 4 * 1024 * 1024 - 1024, 4 * 1024 * 1024 local ends = send(lo) and not send(hi) "
       "while hi - lo > 1 do local mid = (lo + hi) // 2 if send(mid) then lo = mid else hi = mid end end "
       "return ends, lo > 4 * 1024 * 1024 - 256, send(lo), select(2, send(lo + 1)), send(0)",
       "true true true message too large true nil"},
      // transposing: into a smaller or larger array takes only what fits
      {"transpose",
       "local u = userdata('u8', 3, 1) u:set(0, 0, 1, 2, 3) local t = u:transpose() "
       "local s, l = userdata('u8', 1, 1), userdata('u8', 4, 4) u:transpose(s) u:transpose(l) "
       "return t:width(), t:height(), t:get(0, 2), s:get(0, 0), l:get(0, 0), l:get(0, 2), l:get(0, 3)",
       "1 3 3 1 1 3 0"},
  });
}

TEST_F(SystemCallBounds, Sockets) {
  check({
      // socket ids: none is -1, 0, the largest id or one more; a write's empty data is refused first
      {"ids",
       "local n = 0 for _, id in ipairs{-1, 0, 0x7fffffff, 0x80000000, 0x7fffffffffffffff, 0 / 0} do "
       "n = n + select('#', _read_socket(id)) + select('#', _write_socket(id, 'x')) + "
       "select('#', _sock_status(id)) + select('#', _accept_socket(id)) + select('#', _close_socket(id)) end "
       "return n, _write_socket(1, '')",
       "0 nil no data to send"},
      // a peer's queue holds at most 65,535 bytes of datagrams (their length heads counted once
      // queued): after the largest datagram the host sends (65,507 bytes) and its head, 24 bytes
      // more fit and 25 do not; a datagram past the largest is refused by the host
      {"datagram sizes",
       "local l, port for i = 1, 50 do port = 20000 + flr(rnd(30000)) l = _create_udp_socket(port, '*') "
       "if l then break end end "
       "local c = _create_udp_socket(port, '127.0.0.1') "
       "local big = select(2, _write_socket(c, string.rep('x', 65508))) "
       "local sent = {_write_socket(c, string.rep('a', 65507)), _write_socket(c, string.rep('b', 25)), "
       "_write_socket(c, string.rep('c', 24)), _write_socket(c, 'd')} "
       "local child for i = 1, 100 do flip() child = _accept_socket(l) if child then break end end "
       "local a, b, d = _read_socket(child), _read_socket(child), select('#', _read_socket(child)) "
       "_close_socket(child) _close_socket(c) _close_socket(l) "
       "return big, table.concat(sent, ','), #a, a:sub(-1), #b, b:sub(1, 1), d",
       "errno 90 65507,25,24,1 65507 a 24 c 0"},
  });
}

TEST_F(SystemCallBounds, SignalsProcessesFocusAndPointer) {
  check({
      // signal codes: none below the first or past the last, nor one whose low 32 bits name one
      {"signal codes",
       "local n = 0 for _, c in ipairs{-1, 0, 14, 66, 0x100000021, 0x100000024, 0x7fffffffffffffff, "
       "-0x7fffffffffffffff - 1} do n = n + select('#', _signal(c)) end return n, stat(986)",
       "0 0.0"},
      // nor from a sandbox, which may not stop or restart the machine by any spelling of the code
      {"sandboxed signal codes",
       "local c = _create_process_from_code('_signal(33) _signal(34) _signal(0x100000021) "
       "_signal(0x100000022) "
       "_signal(-0xffffffdf) while true do flip() end', 'sb', '/sb.lua', 'sb') "
       "for i = 1, 3 do _run_process_slice(c, 0.5) flip() end local state = _process_state(c) "
       "_kill_process(c) "
       "return state",
       "0"},
      // process ids: none at -1, 0 or past the ids; modes other than 0 and 1 do nothing
      {"kill ids",
       "local c = _create_process_from_code('while true do flip() end', 'k', '/k.lua') "
       "for _, id in ipairs{-1, 0, 0x7fffffff, 2^53, 9.3e18, -9.3e18, 1 / 0, 0 / 0} do _kill_process(id) end "
       "_kill_process(c, 2) _kill_process(c, -1) _kill_process(c, 0x100000000) local alive = "
       "_process_state(c) "
       "_kill_process(c, 0) return alive, _process_state(c) ~= 0",
       "0 true"},
      // the focus is the window manager's to give: from any other process, any id changes nothing
      {"focus ids",
       "local n = 0 for _, id in ipairs{-1, 0, 0x7fffffffffffffff, 1.5, 'x'} do "
       "n = n + select('#', _set_input_focus(id)) end return n",
       "0"},
      // the pointer: any coordinates, the far ends of the numbers included
      {"pointer",
       "local n = 0 for _, p in ipairs{{0, 0}, {479, 269}, {-1, -1}, {480, 270}, {0x7fffffff, 0x7fffffff}, "
       "{-0x80000000, -0x80000000}, {0x7fffffffffffffff, -0x7fffffffffffffff - 1}} do "
       "n = n + select('#', _warp_mouse(p[1], p[2])) flip() end return n",
       "0"},
  });
}

TEST_F(SystemCallBounds, FillPatternCursorAndDates) {
  check(
      {
          // a fill pattern is 16 bits, or 8 rows of 8; every other bit is dropped
          {"fill patterns",
           "fillp(0xffff) local a = peek2(0x5500) fillp(0x10000) local b = peek2(0x5500) fillp(-1) "
           "local c = peek2(0x5500) fillp(1, 2, 3, 4, 5, 6, 7, 0x1ff) return a, b, c, peek(0x5500), "
           "peek(0x5507), peek(0x5508)",
           "-1 0 -1 128 255 63"},
          // the cursor: any 32-bit position, a wider one wrapped to its low 32 bits
          {"cursor",
           "cursor(0x7fffffff, -0x80000000) local a, b = peek4(0x54f0), peek4(0x54f4) cursor(0x80000000, -1) "
           "return a, b, peek4(0x54f0), peek4(0x54f4)",
           "2147483647 -2147483648 -2147483648 -1"},
          // times: from -1 (refused, as the conversion's failure value) to the last second a date
          // can name; an offset that takes a time past the numbers is refused, not wrapped
          {"dates",
           "local function d(...) local ok, v = pcall(date, '!*t', ...) return ok and v.year or v end "
           "return d(0), d(-1), d(-2), d(67768036191676799), d(67768036191676800), d(math.maxinteger), "
           "d(math.maxinteger, 1), d(math.mininteger, -1), d(0, math.maxinteger), d(-2, 1)",
           "1970 time result cannot be represented in this installation 1969 2147485547 date result cannot "
           "be represented in this installation date result cannot be represented in this installation time "
           "result cannot be represented in this installation time result cannot be represented in this "
           "installation date result cannot be represented in this installation time result cannot be "
           "represented in this installation"},
      },
      kDisplayTarget);
}

TEST_F(SystemCallBounds, TypedArrayCopiesConversionsAndTransforms) {
  check({
      // a copy's offsets, span length, strides and count: pairs outside either array are skipped
      {"copy offsets",
       "local function run(...) local a, b = userdata('u8', 4, 1), userdata('u8', 4, 1) b:set(0, 0, 1, 2, 3, "
       "4) "
       "a:copy(b, true, ...) return table.concat({a:get(0, 0, 4)}, ',') end "
       "return run(0, 0, 4), run(-1, 0, 4), run(0, -1, 4), run(3, 0, 4), run(4, 0, 4), run(0, 3, 4), run(0, "
       "4, 4)",
       "1,2,3,4 0,1,2,3 2,3,4,0 4,0,0,0 0,0,0,0 0,0,0,1 0,0,0,0"},
      {"copy lengths, strides and counts",
       "local function run(...) local a, b = userdata('u8', 4, 1), userdata('u8', 4, 1) b:set(0, 0, 1, 2, 3, "
       "4) "
       "a:copy(b, true, ...) return table.concat({a:get(0, 0, 4)}, ',') end "
       "return run(0, 0, 0), run(0, 0, -1), run(0, 0, 0x7fffffff), run(0, 0, 1, 1, 1, 4), run(0, 0, 1, 2, 2, "
       "3), "
       "run(0, 0, 1, -1, -1, 4), run(0, 0, 1, 0x7fffffff, 0x7fffffff, 0x7fffffff), run(3, 3, 1, -1, -1, 4), "
       "run(0, 0, 2, 2, 2, 0x7fffffff)",
       "0,0,0,0 0,0,0,0 1,2,3,4 1,2,3,4 1,0,3,0 1,0,0,0 1,0,0,0 1,2,3,4 1,2,3,4"},
      // a conversion to each type; a name that is none of them makes u8, as the constructor does
      {"convert",
       "local u = userdata('f64', 2, 1) u:set(0, 0, -1, 256) local function c(t) local v = u:convert(t) "
       "return v and table.concat({v:get(0, 0, 2)}, ',') or 'none' end "
       "return c('u8'), c('i16'), c('i32'), c('i64'), c('f64'), c('u9'), c(''), c(nil)",
       "255,0 -1,256 -1,256 -1,256 -1.0,256.0 255,0 255,0 255,0"},
      // the attributes of the smallest and the largest arrays
      {"attribs",
       "return table.concat({userdata('u8', 1, 1):attribs()}, ','), table.concat({userdata('u8', 4096, "
       "4096):attribs()}, "
       "','), table.concat({userdata('f64', 2048, 1024):attribs()}, ','), table.concat({vec(1):attribs()}, "
       "',')",
       "1,1,u8,2 4096,4096,u8,2 2048,1024,f64,2 1,1,f64,1"},
      // a blit's source and destination corners at each edge and one past (arguments: target,
      // source x and y, target x and y, width, height)
      {"blit edges",
       "local function run(...) local a, b = userdata('u8', 4, 2), userdata('u8', 4, 2) "
       "a:set(0, 0, 1, 2, 3, 4, 5, 6, 7, 8) a:blit(b, ...) return table.concat({b:get(0, 0, 8)}, ',') end "
       "return run(0, 0, 3, 1, 1, 1), run(3, 1, 0, 0, 1, 1), run(4, 0, 0, 0, 1, 1), run(0, 2, 0, 0, 1, 1), "
       "run(0, 0, 4, 0, 1, 1), run(0, 0, 0, 2, 1, 1), run(-1, 0, 0, 0, 2, 1), run(0, 0, -1, 0, 2, 1)",
       "0,0,0,0,0,0,0,1 8,0,0,0,0,0,0,0 0,0,0,0,0,0,0,0 0,0,0,0,0,0,0,0 0,0,0,0,0,0,0,0 0,0,0,0,0,0,0,0 "
       "0,1,0,0,0,0,0,0 2,0,0,0,0,0,0,0"},
      // transforms: rows per pass 1 or the block (3 rows for 2-D, 4 for 3-D), dividing the height
      {"transform modes",
       "local b2, b3 = userdata('f64', 2, 3), userdata('f64', 3, 4) b2:set(0, 0, 1, 0, 0, 1, 5, 7) "
       "b3:set(0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 7, 9) local a2, a3 = userdata('f64', 2, 3), "
       "userdata('f64', 3, 4) "
       "a2:set(0, 0, 1, 1, 2, 2, 3, 3) a3:set(0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4) "
       "local function m(a, b, f, mode) local r = a[f](a, b, nil, mode) return r and r:get(0, 0) or 'none' "
       "end "
       "return m(a2, b2, 'matmul2d', 1), m(a2, b2, 'matmul2d', 3), m(a2, b2, 'matmul2d', 0), "
       "m(a2, b2, 'matmul2d', -1), m(a2, b2, 'matmul2d', 2), m(a2, b2, 'matmul2d', 4), "
       "m(a2, b2, 'matmul2d', 0x7fffffff), m(a3, b3, 'matmul3d', 1), m(a3, b3, 'matmul3d', 4), "
       "m(a3, b3, 'matmul3d', 0), m(a3, b3, 'matmul3d', -1), m(a3, b3, 'matmul3d', 2), "
       "m(a3, b3, 'matmul3d', 5), m(a3, b3, 'matmul3d', 0x7fffffff)",
       "6.0 1.0 none none none none none 6.0 1.0 none none none none none"},
  });
}
