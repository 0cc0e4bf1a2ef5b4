// Every function of the cart API that takes an index, a count or a size, called by a cart at
// each end of its range and one past (-1, 0, the largest, one more): the result the function
// gives there, and no byte of memory changed but those the call is for.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/runtime/tests/api_fixture.h"
#include "console/runtime/tests/audio_standin.h"

namespace {

struct Range {
  int first, last;
};

struct Case {
  std::string code;           // cart code; it leaves the value to check in r
  const char *want;           // r as text ("<nil>" for none); "error: ..." for the error it stops with
  std::vector<Range> writes;  // the addresses the call may change; every other byte stays
  int frames = 1;             // frames the code may take (a costly call runs on past the first)
};

constexpr Range kScreen{0x6000, 0x7FFF};

// The 64 KB memory but the register page and the GPIO pins, whose bytes a run sets itself
// (the generator's state, the button states).
std::vector<int> memory_outside_registers() {
  std::vector<int> m;
  for (int a = 0; a < 0x10000; a++)
    if (a < 0x5F00 || a > 0x5FFF)
      m.push_back(zandev_peek(&pstate, pstate.ram_cart, a));
    else
      m.push_back(0);
  return m;
}

}  // namespace

class CartApiBounds : public api_test::Api {
 protected:
  void check(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      cart("done = true");
      ASSERT_EQ(text("done"), "true") << error_log();
      const std::vector<int> before = memory_outside_registers();
      cart(c.code + "\ndone = 1", c.frames);
      const std::string want = c.want;
      if (want.rfind("error: ", 0) == 0) {
        EXPECT_EQ(text("done"), "<nil>") << c.code;
        EXPECT_NE(error_log().find(want.substr(7)), std::string::npos) << c.code << ": " << error_log();
      } else {
        EXPECT_EQ(text("done"), "1") << c.code << ": " << error_log();
        EXPECT_EQ(text("r"), want) << c.code;
      }
      const std::vector<int> after = memory_outside_registers();
      for (int a = 0; a < 0x10000; a++) {
        bool allowed = false;
        for (Range w : c.writes) allowed = allowed || (a >= w.first && a <= w.last);
        if (!allowed && before[a] != after[a]) {
          ADD_FAILURE() << c.code << ": changed byte 0x" << std::hex << a;
          break;
        }
      }
    }
  }
};

TEST_F(CartApiBounds, PixelsSpritesAndMapCells) {
  check({
      // the screen: 0..127 each way
      {"pset(0, 0, 9) r = pget(0, 0)", "9", {{0x6000, 0x6000}}},
      {"pset(127, 127, 9) r = pget(127, 127)", "9", {{0x7FFF, 0x7FFF}}},
      {"r = pget(-1, 0)", "0", {}},
      {"r = pget(0, -1)", "0", {}},
      {"r = pget(128, 0)", "0", {}},
      {"r = pget(0, 128)", "0", {}},
      {"pset(-1, 0, 9) pset(0, -1, 9) pset(128, 0, 9) pset(0, 128, 9)", "<nil>", {}},
      {"r = pget(32767, 32767)", "0", {}},
      {"r = pget(-32768, -32768)", "0", {}},
      // the sprite sheet
      {"sset(0, 0, 9) r = sget(0, 0)", "9", {{0x0000, 0x0000}}},
      {"sset(127, 127, 9) r = sget(127, 127)", "9", {{0x1FFF, 0x1FFF}}},
      {"r = sget(-1, 0) + sget(0, -1) + sget(128, 0) + sget(0, 128)", "0", {}},
      {"sset(-1, 0, 9) sset(0, -1, 9) sset(128, 0, 9) sset(0, 128, 9)", "<nil>", {}},
      // the map: 128 cells wide, 64 rows (the lower 32 shared with the sheet)
      {"mset(0, 0, 200) r = mget(0, 0)", "200", {{0x2000, 0x2000}}},
      {"mset(127, 31, 200) r = mget(127, 31)", "200", {{0x2FFF, 0x2FFF}}},
      {"mset(127, 63, 200) r = mget(127, 63)", "200", {{0x1FFF, 0x1FFF}}},
      {"r = mget(-1, 0) + mget(0, -1) + mget(128, 0) + mget(0, 64)", "0", {}},
      {"mset(-1, 0, 1) mset(0, -1, 1) mset(128, 0, 1) mset(0, 64, 1)", "<nil>", {}},
      // sprite flags: sprites 0..255, flags 0..7
      {"fset(0, 0, true) r = fget(0, 0)", "true", {{0x3000, 0x3000}}},
      {"fset(255, 7, true) r = fget(255, 7)", "true", {{0x30FF, 0x30FF}}},
      {"fset(255, 255) r = fget(255)", "255", {{0x30FF, 0x30FF}}},
      // a flag bit past 7 is no flag: a map drawn by layer 256 draws nothing
      {"fset(1, 8, true) sset(8, 0, 9) mset(0, 0, 1) cls() map(0, 0, 0, 0, 1, 1, 256) r = pget(0, 0)",
       "0",
       {{0x0004, 0x0004}, {0x2000, 0x2000}, kScreen}},
      {"r = fget(-1)", "0", {}},
      {"r = fget(256)", "0", {}},
      {"r = tostr(fget(-1, 0)) .. tostr(fget(256, 0)) .. tostr(fget(0, -1)) .. tostr(fget(0, 8))",
       "falsefalsefalsefalse",
       {}},
      {"fset(-1, 255) fset(256, 255) fset(-1, 0, true) fset(256, 0, true) fset(0, -1, true) fset(0, 8, true)",
       "<nil>",
       {}},
  });
}

TEST_F(CartApiBounds, PalettesAndDrawing) {
  check({
      // a palette's index is taken AND 15: -1 is entry 15, 16 entry 0
      {"pal(15, 3) r = pal(-1, 4)", "3", {}},
      {"pal(0, 3) r = pal(16, 4)", "3", {}},
      {"pal(15, 3, 1) r = pal(-1, 4, 1)", "3", {}},
      {"pal(0, 3, 2) r = pal(16, 4, 2)", "3", {}},
      {"r = tostr(palt(15, true)) .. tostr(palt(-1, false))", "falsetrue", {}},
      {"r = pal(0, 1, 3)", "0", {}},
      {"r = pal(0, 1, -1)", "0", {}},
      // sprites 0..255; a block at most 16 sprites each way
      {"spr(-1, 0, 0) spr(256, 0, 0) spr(0, 0, 0, 0, 0) r = 0", "0", {}},
      {"spr(255, 120, 120) spr(0, 0, 0, 16, 16) spr(0, 0, 0, 17, 17) spr(0, 0, 0, 32767, 32767) r = 0",
       "0",
       {kScreen}},
      {"sspr(0, 0, 0, 0, 0, 0) sspr(0, 0, 129, 129, 0, 0) sspr(0, 0, 128, 128, 0, 0, 32767, 32767) r = 0",
       "0",
       {kScreen}},
      {"sspr(-1, -1, 128, 128, -32768, -32768, -32768, -32768) r = 0", "0", {kScreen}},
      // the map: a region past its edges, and the largest one
      {"map(-1, -1, 0, 0, 2, 2) map(127, 63, 0, 0, 2, 2) map(0, 0, 0, 0, 32767, 32767) r = 0",
       "0",
       {kScreen}},
      {"map(0, 0, 0, 0, 0, 0) map(0, 0, 0, 0, -1, -1) r = 0", "0", {}},
      {"tline(0, 0, 127, 0, -1, -1) tline(0, 0, 127, 0, 32767, 32767, 1, 1) r = tline(32767)",
       "13",
       {kScreen}},
      // shapes at the largest sizes: clipped to the screen
      {"circ(64, 64, 32767) circfill(64, 64, -1) oval(-32768, -32768, 32767, 32767) r = 0", "0", {kScreen}},
      {"rrect(0, 0, 32767, 32767, 32767) rrectfill(0, 0, -1, -1, -1) rectfill(-32768, -32768, 32767, 32767) "
       "r = 0",
       "0",
       {kScreen}},
      {"r = clip(-1, -1, 32767, 32767)", "0", {}},
      {"print('x', 32767, 32767) print('x', -32768, -32768) cursor(0, 32767) print('x') r = 0",
       "0",
       {kScreen}},
      {"camera(-32768, -32768) pset(0, 0, 9) camera(32767, 32767) pset(0, 0, 9) r = pget(0, 0)", "0", {}},
      // menu items 1..5, labels under 64 characters
      {"_menuitem(0, 'x') _menuitem(6, 'x') _menuitem(-1, 'x') _menuitem(5, '" + std::string(64, 'x') +
           "') r = 0",
       "0",
       {}},
  });
}

TEST_F(CartApiBounds, MemoryCounts) {
  check({
      // peek counts: 0 or less gives nothing, one value per count
      {"r = select('#', peek(0x4300, 0)) + select('#', peek(0x4300, -1))", "0", {}},
      {"r = select('#', peek(0x4300, 1)) .. ',' .. select('#', peek2(0x4300, 1)) .. ',' .. select('#', "
       "peek4(0x4300, 1))",
       "1,1,1",
       {}},
      {"r = select('#', peek(0x4300, 2000))", "2000", {}},
      // addresses wrap at the top of memory
      {"poke(0xffff, 7) r = peek(-1) .. ',' .. peek2(-1)", "7,7", {{0xFFFF, 0xFFFF}}},
      {"poke4(0xfffe, 0x1.0002) r = peek(0) .. ',' .. peek(0xfffe)",
       "1,2",
       {{0xFFFE, 0xFFFE}, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}, {0x0001, 0x0001}}},
      // block lengths: 0 and below do nothing, the largest (32767) fills to 0xffff - 1 from 0x8000
      {"memset(0x8000, 7, 0) memset(0x8000, 7, -1) memcpy(0x8000, 0x4300, 0) memcpy(0x8000, 0x4300, -1) r = "
       "peek(0x8000)",
       "0",
       {}},
      {"memset(0x8000, 0, 32767) poke(0xffff, 0) memset(0x8000, 7, 32767) r = peek(0xfffe) .. ',' .. "
       "peek(0xffff)",
       "7,0",
       {{0x8000, 0xFFFF}}},
      {"memcpy(0x8001, 0x8000, 32767) r = peek(0xffff) .. ',' .. peek(0)", "7,0", {{0x8001, 0xFFFF}}},
      // one more than the largest wraps to the most negative length: nothing
      {"memset(0x8000, 9, 32767 + 1) memcpy(0x8000, 0x4300, 32767 + 1) r = peek(0x8000)", "7", {}},
      {"reload(0x8000, 0, 0) reload(0x8000, 0, -1) reload(0x8000, 0, 32767 + 1) r = peek(0x8000)", "7", {}},
      {"r = reload(0x8000, 0x4300, 32767) .. ',' .. peek(0xfffe) .. ',' .. peek(0xffff)",
       "32767,0,7",
       {{0x8000, 0xFFFE}}},
  });
}

TEST_F(CartApiBounds, CartDataSoundAndInput) {
  check({
      // cart data: words 0..63
      {"cartdata('bounds') dset(0, 1) dset(63, 2) r = dget(0) + dget(63)",
       "3",
       {{0x5E00 + 2, 0x5E00 + 2}, {0x5EFC + 2, 0x5EFC + 2}}},
      {"cartdata('bounds') dset(-1, 1) dset(64, 1) r = dget(-1) + dget(64)", "0", {}},
      // sound: sfx and patterns 0..63, channels -2..3, offsets 0..31
      {"sfx(64) sfx(-3) sfx(0, 4) sfx(0, -3) sfx(63, 3, 31, 32767) sfx(0, 0, -1, -1) sfx(0, 0, 32, 0) r = 0",
       "0",
       {}},
      {"music(-2) music(64) music(63, 32767, 32767) music(-1) r = 0", "0", {}},
      // buttons 0..7 of players 0..7
      {"r = tostr(btn(-1)) .. tostr(btn(8)) .. tostr(btn(0, -1)) .. tostr(btn(0, 8)) .. tostr(btnp(7, 7))",
       "falsefalsefalsefalsefalse",
       {}},
      {"r = stat(-1) .. stat(32767)", "00", {}},
      // the pause menu's items 1..5 answer nothing until chosen; displays 0..7 (at most 7, none
      // but 0 unless drawn per display)
      {"r = select('#', _get_menu_item_selected(0)) .. select('#', _get_menu_item_selected(1)) .. "
       "select('#', _get_menu_item_selected(5)) .. select('#', _get_menu_item_selected(6)) .. "
       "select('#', _get_menu_item_selected(-1))",
       "00000",
       {}},
      {"r = tostr(_map_display(-1)) .. tostr(_map_display(0)) .. tostr(_map_display(7)) .. "
       "tostr(_map_display(32767)) .. tostr(_map_display(0))",
       "truetruefalsefalsetrue",
       {}},
  });
}

// stat codes come in ranges: each range's first and last code, and the codes just outside it.
// Nothing plays and developer input is off.
TEST_F(CartApiBounds, StatRanges) {
  check({
      // the pause menu's panel: 12..15
      {"r = stat(11) .. ',' .. stat(12) .. ',' .. stat(15) .. ',' .. stat(16)", "1,23,68,-1", {}},
      // live sound 16..26, none playing: -1; 27 is no code
      {"r = stat(16) .. stat(19) .. stat(20) .. stat(23) .. stat(24) .. stat(26) .. ',' .. stat(27)",
       "-1-1-1-1-1-1,0",
       {}},
      // the key and mouse readings 28..40, developer input off
      {"r = tostr(stat(28, -1)) .. tostr(stat(28, 32767)) .. stat(32) .. stat(39) .. stat(40) .. stat(41)",
       "falsefalse0000",
       {}},
      // sampled sound 46..56 (the live reading when nothing was sampled)
      {"r = stat(45) .. ',' .. stat(46) .. stat(49) .. stat(50) .. stat(53) .. stat(56) .. ',' .. "
       "tostr(stat(57)) .. stat(58)",
       "0,-1-1-1-1-1,false0",
       {}},
      // nil 64..71
      {"r = stat(63) .. tostr(stat(64)) .. tostr(stat(71)) .. stat(72)", "0[nil][nil]0", {}},
      // dates: 80..85 and 90..95
      {"r = stat(79) .. ',' .. (stat(80) > 2000 and 1 or 0) .. ',' .. (stat(85) < 60 and 1 or 0) .. ',' .. "
       "stat(86) .. stat(89) .. ',' .. (stat(90) > 2000 and 1 or 0) .. ',' .. stat(96)",
       "0,1,1,00,1,0",
       {}},
      // upper-memory pages 190..193, held as bitmaps or not
      {"r = stat(189) .. stat(190) .. stat(193) .. stat(194)", "0000", {}},
  });
}

// Reload and cstore with a file name: addresses past the cart's end read 0 and store nothing,
// lengths below 1 do nothing, the largest length copies up to the top of memory.
TEST_F(CartApiBounds, NamedCartFiles) {
  const std::string root = rt_test::temp_home() + "/bounds";
  mkdir(root.c_str(), 0755);
  unlink((root + "/b.kq").c_str());
  snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s/game.kq", root.c_str());
  check({
      // the cart's last byte, and one past it
      {"memset(0x8000, 5, 4) r = cstore(0x42ff, 0x8000, 1, 'b.kq') .. ',' .. reload(0x9000, 0x42ff, 2, "
       "'b.kq') .. ',' .. peek(0x9000) .. peek(0x9001)",
       "1,2,50",
       {{0x8000, 0x8003}, {0x9000, 0x9001}}},
      {"memset(0x8000, 6, 2) r = cstore(0x4300, 0x8000, 2, 'b.kq') .. ',' .. reload(0x9000, 0x4300, 2, "
       "'b.kq') .. ',' .. peek(0x9000) .. peek(0x9001) .. ',' .. reload(0x9002, 0x42ff, 1, 'b.kq') .. "
       "peek(0x9002)",
       "2,2,00,15",
       {{0x8000, 0x8001}, {0x9000, 0x9002}}},
      // a cart address of -1 stores nothing there: the next byte is the cart's first
      {"memset(0x8000, 7, 2) r = cstore(-1, 0x8000, 2, 'b.kq') .. ',' .. reload(0x9000, -1, 2, 'b.kq') .. "
       "',' .. peek(0x9000) .. peek(0x9001)",
       "2,2,07",
       {{0x8000, 0x8001}, {0x9000, 0x9001}}},
      // lengths 0, -1 and one past the largest (the most negative) move nothing
      {"memset(0x8000, 9, 2) memset(0x9000, 1, 1) cstore(0, 0x8000, 0, 'b.kq') cstore(0, 0x8000, -1, 'b.kq') "
       "cstore(0, 0x8000, 32767 + 1, 'b.kq') reload(0x9000, 0, 0, 'b.kq') reload(0x9000, 0, -1, 'b.kq') "
       "reload(0x9000, 0, 32767 + 1, 'b.kq') r = peek(0x9000) .. ',' .. reload(0x9001, 0, 1, 'b.kq') .. "
       "peek(0x9001)",
       "1,17",
       {{0x8000, 0x8001}, {0x9000, 0x9001}}},
      // the largest length: the whole cart and zeros after it, to the top of memory
      {"r = reload(0x8000, 0, 32767, 'b.kq') .. ',' .. peek(0x8000) .. peek(0x8000 + 0x42ff) .. peek(0x8000 "
       "+ 0x4300) .. peek(0xfffe)",
       "32767,7500",
       {{0x8000, 0xFFFE}}},
      {"memset(0x8000, 3, 32767) r = cstore(0, 0x8000, 32767, 'b.kq') .. ',' .. reload(0x9000, 0x42ff, 2, "
       "'b.kq') .. ',' .. peek(0x9000) .. peek(0x9001)",
       "32767,2,30",
       {{0x8000, 0xFFFE}, {0x9000, 0x9001}},
       30},
  });
  pstate.root_path[0] = 0;
  cart_state.cart_filename[0] = 0;
}

TEST_F(CartApiBounds, StringsAndTables) {
  check({
      // string positions: 1..#s, negative from the end
      {"r = sub('abc', 0) .. ',' .. sub('abc', -1) .. ',' .. sub('abc', 3) .. ',' .. sub('abc', 4) .. ','",
       "abc,c,c,,",
       {}},
      {"r = sub('abc', 1, -1) .. ',' .. sub('abc', 1, 0) .. ',' .. sub('abc', 2, 32767) .. ','",
       "abc,,bc,",
       {}},
      {"r = tostr(ord('abc', 0)) .. tostr(ord('abc', -1)) .. tostr(ord('abc', 3)) .. tostr(ord('abc', 4))",
       "[nil][nil]99[nil]",
       {}},
      {"r = select('#', ord('abc', 1, 0)) .. select('#', ord('abc', 1, -1)) .. select('#', ord('abc', 1, 3)) "
       ".. "
       "select('#', ord('abc', 2, 3))",
       "0033",
       {}},
      {"r = #chr(0) .. #chr(255) .. #chr(-1) .. #chr(256)", "1111", {}},
      {"r = ord(chr(256)) .. ',' .. ord(chr(-1))", "0,255", {}},
      // table positions: 1..#t + 1
      {"t = {1, 2, 3} add(t, 9, 0)", "error: position out of bounds", {}},
      {"t = {1, 2, 3} add(t, 9, 5)", "error: position out of bounds", {}},
      {"t = {1, 2, 3} add(t, 9, 4) add(t, 8, 1) r = #t .. ',' .. t[1] .. t[5]", "5,89", {}},
      {"t = {1, 2, 3} r = select('#', deli(t, 0)) .. select('#', deli(t, 4)) .. select('#', deli(t, -1)) .. "
       "#t",
       "0003",
       {}},
      {"t = {1, 2, 3} r = deli(t, 3) .. deli(t, 1) .. #t", "311", {}},
      {"r = select('#', unpack({1, 2, 3}, 0, 4)) .. select('#', unpack({1, 2, 3}, 4, 3))", "50", {}},
      {"r = select(-1, 1, 2, 3) .. select(3, 1, 2, 3) .. select('#', select(4, 1, 2, 3))", "330", {}},
      {"r = select('#', unpack({}, 1, 32767))", "32767", {}},
      // a random entry of a table: none of an empty one, the only one of a one-entry one
      {"r = tostr(rnd({})) .. rnd({7}) .. rnd({7}) .. rnd({7})", "[nil]777", {}},
      {"t = {} for i = 1, 1000 do t[i] = i end lo, hi = 1000, 1 for i = 1, 4000 do v = rnd(t) "
       "lo, hi = min(lo, v), max(hi, v) end "
       "r = tostr(lo <= 5) .. tostr(hi >= 995) .. tostr(lo >= 1) .. tostr(hi <= 1000)",
       "truetruetruetrue",
       {},
       10},
      // shift counts: 0..31, past it all bits are gone (a rotation takes the count AND 31)
      {"r = tostr(shl(1, 0), 1) .. tostr(shl(1, 15), 1) .. tostr(shl(1, 16), 1) .. tostr(shl(1, -1), 1) .. "
       "tostr(shl(1, 32), 1) .. tostr(shl(1, -32), 1)",
       "0x0001.00000x8000.00000x0000.00000x0000.80000x0000.00000x0000.0000",
       {}},
      {"r = tostr(shr(-1, 31), 1) .. tostr(shr(-1, 32), 1) .. tostr(lshr(-1, 31), 1) .. tostr(lshr(-1, 32), "
       "1)",
       "0xffff.ffff0xffff.ffff0x0000.00010x0000.0000",
       {}},
      {"r = tostr(rotl(1, 32), 1) .. tostr(rotl(1, -1), 1) .. tostr(rotr(1, 31), 1) .. tostr(rotr(1, 0), 1)",
       "0x0001.00000x0000.80000x0002.00000x0001.0000",
       {}},
      // split widths are clamped to 1..#s; a separator longer than 256 bytes is ","
      {"r = #split('abc', 0) .. #split('abc', -1) .. #split('abc', 3) .. #split('abc', 4) .. #split('', 1)",
       "33110",
       {}},
      {"r = #split('a;b;c,d', ';" + std::string(255, 'x') + "') .. #split('a;b;c,d', ';" +
           std::string(256, 'x') + "')",
       "32",
       {}},
      // the largest counts of results
      {"r = select('#', ord('a', 1, 32767))", "32767", {}},
      {"r = select('#', peek(0x4300, 32767))", "32767", {}},
  });
}

// A serial call hands the channel, the address and the length in bits (1.0 is 8 bits, the
// fraction's top 3 bits the rest) to the channels once, or `repeat` times, and reports the
// bits moved as bytes, the sum held to the largest number.
TEST_F(CartApiBounds, SerialChannelAddressCountAndRepeat) {
  struct SerialCase {
    Case c;
    std::vector<std::string> calls;  // what the channels were asked, in order
    int limit = 12;                  // bits the channels move per call at most
  };
  const std::string largest = std::to_string(0x7fffffff >> 13);
  const std::vector<SerialCase> cases = {
      {{"r = serial(-1, 0x4300, 1) + serial(0, 0x4300, 1) + serial(4095, 0x4300, 1) + serial(4096, 0x4300, "
        "1)",
        "4",
        {}},
       {"serial_write -1 17152 8", "serial_write 0 17152 8", "serial_write 4095 17152 8",
        "serial_write 4096 17152 8"}},
      {{"r = serial(32767, -1, 1) + serial(-32768, 0x7fff, 1) + serial(1, -32768, 1)", "3", {}},
       {"serial_write 32767 -1 8", "serial_write -32768 32767 8", "serial_write 1 -32768 8"}},
      // lengths: 0 and below move nothing; 0.125 is one bit; the largest is 262,143 bits
      {{"r = serial(1, 0x4300, 0) + serial(1, 0x4300, -1) + serial(1, 0x4300, 0.125)", "0.125", {}},
       {"serial_write 1 17152 0", "serial_write 1 17152 -8", "serial_write 1 17152 1"}},
      {{"r = serial(1, 0x4300, 0x7fff.ffff) .. ',' .. serial(1, 0x4300, -0x8000)", "32767.875,0", {}},
       {"serial_write 1 17152 " + largest, "serial_write 1 17152 -262144"},
       1 << 20},
      // repeats: none at 0 and below, each call counted up to the largest
      {{"r = serial(1, 0x4300, 1, 0) + serial(1, 0x4300, 1, -1) + serial(1, 0x4300, 1, 2)", "2", {}},
       {"serial_write 1 17152 8", "serial_write 1 17152 8"}},
      {{"r = serial(1, 0x4300, 0.125, 0x7fff)", "4095.875", {}},
       std::vector<std::string>(0x7fff, "serial_write 1 17152 1")},
      // a sum of exactly 32768 bytes, the first past the largest number, is held too
      {{"r = tostr(serial(1, 0x4300, 16384, 2) == 0x7fff.ffff)", "true", {}},
       std::vector<std::string>(2, "serial_write 1 17152 131072"),
       1 << 20},
      {{"r = tostr(serial(1, 0x4300, 0x7fff.ffff, 2) == 0x7fff.ffff)", "true", {}},
       std::vector<std::string>(2, "serial_write 1 17152 " + largest),
       1 << 20},
  };
  for (const SerialCase &s : cases) {
    audio_standin::reset();
    audio_standin::serial_limit = s.limit;
    check({s.c});
    EXPECT_EQ(audio_standin::calls(), s.calls) << s.c.code;
  }
  audio_standin::reset();
}
