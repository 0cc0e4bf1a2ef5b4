// The memory map: every region's byte view over its working copy, the register page with its
// defaults and side effects, and the peek/poke of each width from Lua.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "console/lua/lfix.h"
#include "console/lua/lstate.h"
#include "console/runtime/api.h"
#include "console/runtime/gfx.h"
#include "console/runtime/map_mapping.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"

using rt_test::Machine;
using rt_test::neighbours;

namespace {

// The register page after a run starts, written out here (every byte not named is 0).
std::array<int, 128> register_defaults() {
  std::array<int, 128> r{};
  for (int i = 0; i < 16; i++) {
    r[0x00 + i] = i;  // draw palette, colour 0 transparent
    r[0x10 + i] = i;  // screen palette
  }
  r[0x00] = 0x10;
  r[0x22] = r[0x23] = 0x80;  // clip rectangle to 128, 128
  r[0x25] = 6;               // pen colour
  r[0x55] = 0x60;            // screen at 0x6000
  r[0x56] = 0x20;            // map at 0x2000, 128 wide
  r[0x57] = 0x80;
  r[0x5E] = 0xFF;  // every bitplane read and written
  const int secondary[16] = {0x00, 0x01, 0x12, 0x13, 0x24, 0x15, 0xD6, 0x67,
                             0x48, 0x49, 0x9A, 0x3B, 0xDC, 0x5D, 0x8E, 0xEF};
  for (int i = 0; i < 16; i++) r[0x60 + i] = secondary[i];
  return r;
}

}  // namespace

TEST_F(Machine, RegisterDefaultsAfterARunStartReadThroughTheMirrors) {
  reset_runtime_state();
  const std::array<int, 128> expected = register_defaults();
  for (int a = 0x5F00; a < 0x5F80; a++) {
    if (a >= 0x5F44 && a < 0x5F4C) continue;   // the generator state is kept, not reset
    if (a == 0x5F27 || a == 0x5F37) continue;  // print cursor y and 0x5F37 are kept
    EXPECT_EQ(peek(a), expected[a - 0x5F00]) << std::hex << a;
  }
  // The raw bytes of mirrored registers were cleared; peek reads the mirrors.
  EXPECT_EQ(pstate.ram_image[0x5F00], 0);
  EXPECT_EQ(pstate.ram_image[0x5F25], 0);
}

TEST_F(Machine, ResetKeepsCursorYGeneratorAndMemoryKeepFlag) {
  pstate.cursor_x = 30;
  pstate.cursor_y = 42;
  poke(0x5F37, 1);
  kqlua::set_rand_seed(0, 0x12345678);
  kqlua::set_rand_seed(1, 0x9ABCDEF0);
  int before[8];
  for (int i = 0; i < 8; i++) before[i] = peek(0x5F44 + i);
  reset_runtime_state();
  EXPECT_EQ(pstate.cursor_x, 0);
  EXPECT_EQ(pstate.cursor_y, 42);
  EXPECT_EQ(peek(0x5F37), 1);
  for (int i = 0; i < 8; i++) EXPECT_EQ(peek(0x5F44 + i), before[i]);
  EXPECT_EQ(peek(0x5F44), 0x78);
  EXPECT_EQ(peek(0x5F4B), 0x9A);
}

TEST_F(Machine, RegisterWritesUpdateTheirMirrors) {
  struct Case {
    int address, value;
    int32_t *mirror;
    int expected_mirror;
    int read_back;
  } cases[] = {
      {0x5F00, 0x13, &pstate.draw_pal[0], 0x13, 0x13},
      {0x5F1F, 0x8C, &pstate.screen_pal[15], 0x8C, 0x8C},
      {0x5F22, 100, &pstate.clip_rect[2], 100, 100},
      {0x5F24, 9, &pstate.print_home_x, 9, 9},
      {0x5F25, 12, &pstate.pen_colour, 12, 12},
      {0x5F26, 50, &pstate.cursor_x, 50, 50},
      {0x5F27, 60, &pstate.cursor_y, 60, 60},
      {0x5F2C, 5, &pstate.display_mode, 5, 5},
      {0x5F33, 0x07, &pstate.fill_pattern, 0x070000, 0x07},
      {0x5F34, 3, &pstate.colour_arg_mode, 3, 3},
      {0x5F35, 1, &pstate.line_no_start, 1, 1},
      {0x5F41, 0xAA, &pstate.audio_fx[1], 0xAA, 0xAA},
      {0x5F5E, 0xF1, &pstate.bitplane_masks, 0xF1, 0xF1},
      {0x5F6A, 0x77, &pstate.secondary_pal[10], 0x77, 0x77},
  };
  for (const Case &c : cases) {
    reset_runtime_state();
    poke(c.address, c.value);
    EXPECT_EQ(*c.mirror, c.expected_mirror) << std::hex << c.address;
    EXPECT_EQ(peek(c.address), c.read_back) << std::hex << c.address;
  }
  poke(0x5F5E, 0xF1);
  EXPECT_EQ(pstate.write_mask, 1);
  EXPECT_EQ(pstate.read_mask, 15);
}

TEST_F(Machine, EveryRegisterAndPinReadsBackWhatWasWritten) {
  for (int v : {0x00, 0x5A, 0xA5, 0xFF}) {
    reset_runtime_state();
    for (int a = 0x5F00; a < 0x6000; a++) {
      poke(a, v);
      EXPECT_EQ(peek(a), v) << std::hex << a << " " << v;
    }
  }
  reset_runtime_state();
}

TEST_F(Machine, CameraAndLineRegistersAreSigned16Bit) {
  poke(0x5F28, 0x10);
  poke(0x5F29, 0xFF);
  EXPECT_EQ(pstate.camera_x, -240);
  EXPECT_EQ(peek(0x5F28), 0x10);
  EXPECT_EQ(peek(0x5F29), 0xFF);
  poke(0x5F2A, 0x34);
  poke(0x5F2B, 0x12);
  EXPECT_EQ(pstate.camera_y, 0x1234);
  poke(0x5F3C, 0xFE);
  poke(0x5F3D, 0xFF);
  EXPECT_EQ(pstate.line_x, -2);
  poke(0x5F3E, 5);
  EXPECT_EQ(pstate.line_y, 5);
  EXPECT_EQ(peek(0x5F3F), 0);
}

TEST_F(Machine, RegisterSideEffects) {
  poke(0x5F56, 0x30);  // the map registers remake the mapping at once
  poke(0x5F57, 0x40);
  EXPECT_EQ(map_mapping_addr(), 0x3000);
  EXPECT_EQ(map_mapping_w(), 0x40);
  EXPECT_EQ(map_mapping_h(), 0x1000 / 0x40);
  poke(0x5F10, 0x81);  // alternate colour: the glitch effect starts
  EXPECT_EQ(neighbours().glitches, 1);
  poke(0x5F11, 0x01);
  EXPECT_EQ(neighbours().glitches, 1);
  poke(0x5F21, 10);  // clip registers re-apply the clip to the draw target
  EXPECT_EQ(pstate.draw_target->clip_y0, 10);
  poke(0x5F90, 0x42);  // GPIO
  EXPECT_EQ(neighbours().last_gpio_pin, 0x10);
  EXPECT_EQ(peek(0x5F90), 0x42);
  // Random generator words, little-endian.
  poke(0x5F44, 0x11);
  poke(0x5F47, 0x44);
  EXPECT_EQ(kqlua::get_rand_seed(0) & 0xFF0000FFu, 0x44000011u);
}

TEST_F(Machine, ButtonRegistersShowButtonsAndKeepTheTopBits) {
  poke(0x5F4C, 0xFF);
  for (int b = 0; b < 6; b++) EXPECT_EQ(pstate.btn_state[0][b], 1);
  EXPECT_EQ(peek(0x5F4C), 0xFF);
  poke(0x5F4C, 0x01);
  pstate.btn_state[0][6] = 1;  // button 6 comes from the input
  EXPECT_EQ(peek(0x5F4C), 0x41);
  poke(0x5F4D, 0x20);
  EXPECT_EQ(pstate.btn_state[1][5], 1);
}

TEST_F(Machine, SpriteMapFlagsMusicAndSfxBytes) {
  zandev_cart *c = pstate.ram_cart;
  poke(0x1234, 0xAB);
  EXPECT_EQ(c->gfx->rows[72][104], 0xB);
  EXPECT_EQ(c->gfx->rows[72][105], 0xA);
  EXPECT_EQ(c->map->rows[36][52], 0xAB);
  EXPECT_EQ(peek(0x1234), 0xAB);
  poke(0x2085, 77);
  EXPECT_EQ(c->map->rows[1][5], 77);
  poke(0x3003, 0x81);
  EXPECT_EQ(c->flags[3], 0x81);
  poke(0x3105, 0x85);  // pattern 1 channel 1: sfx 5, flag bit 1
  EXPECT_EQ(c->music[1][1], 5);
  EXPECT_EQ(c->music_flags[1], 2);
  EXPECT_EQ(peek(0x3105), 0x85);
  poke(0x3201, 0xFF);
  const zandev_note &n = c->sfx[0].notes[0];
  EXPECT_EQ(n.custom, 0x80);
  EXPECT_EQ(n.volume, 7);
  EXPECT_EQ(n.effect, 7);
  EXPECT_EQ(n.waveform & 4, 4);
  poke(0x3200, 0xC5);
  EXPECT_EQ(n.pitch, 5);
  EXPECT_EQ(peek(0x3201), 0xFF);
  EXPECT_EQ(peek(0x3200), 0xC5);
  poke(0x3200 + 68 * 2 + 64, 0x0F);
  EXPECT_EQ(c->sfx[2].editor_mode, 1);
  EXPECT_EQ(c->sfx[2].filters, 0x0E);
  poke(0x3200 + 68 * 2 + 65, 33);
  EXPECT_EQ(c->sfx[2].speed, 33);
  EXPECT_EQ(peek(0x3200 + 68 * 2 + 65), 33);
}

TEST_F(Machine, ScreenUpperMemoryAndGeneralMemory) {
  poke(0x6000, 0x12);
  EXPECT_EQ(pixel(0, 0), 2);
  EXPECT_EQ(pixel(1, 0), 1);
  poke(0x7FFF, 0x34);
  EXPECT_EQ(pixel(126, 127), 4);
  EXPECT_EQ(pixel(127, 127), 3);
  poke(0x4300, 200);
  EXPECT_EQ(peek(0x4300), 200);
  poke(0x9000, 0x56);
  EXPECT_EQ(peek(0x9000), 0x56);
  // An upper page mapped as the draw target lives in its bitmap.
  poke(0x5F55, 0x80);
  EXPECT_EQ(pstate.page_is_bitmap[0], 1);
  EXPECT_EQ(pstate.draw_target, pstate.page_bitmaps[0]);
  EXPECT_EQ(peek(0x9000), 0x56);
  EXPECT_EQ(peek(0x7000), 0x56);  // the screen follows the draw target
  poke(0x5F55, 0x60);
  EXPECT_EQ(pstate.draw_target, pstate.displays[0]);
}

TEST_F(Machine, ScreenAndSpriteRegionsFollowTheirMappings) {
  poke(0x5F55, 0x00);  // draw into the sprite sheet
  poke(0x6000, 0x73);
  EXPECT_EQ(pstate.ram_cart->gfx->rows[0][0], 3);
  EXPECT_EQ(peek(0x0000), 0x73);
  poke(0x5F55, 0x60);
  poke(0x5F54, 0x60);  // sprites read the display
  poke(0x0002, 0x21);
  EXPECT_EQ(pixel(4, 0), 1);
  EXPECT_EQ(peek(0x6002), 0x21);
  poke(0x5F54, 0x00);
}

TEST_F(Machine, CartDataWordsAndTheirDirtyFlag) {
  poke(0x5E04, 0x78);
  poke(0x5E07, 0x12);
  EXPECT_EQ(pstate.cartdata[1], 0x12000078);
  EXPECT_EQ(pstate.cartdata_dirty, 1);
  pstate.cartdata_dirty = 0;
  poke(0x5E04, 0x78);  // the same byte: not dirty
  EXPECT_EQ(pstate.cartdata_dirty, 0);
  EXPECT_EQ(peek(0x5E07), 0x12);
}

TEST_F(Machine, WithoutAMachineOnlyTheCartRegionsExist) {
  EXPECT_EQ(zandev_peek(nullptr, pstate.ram_cart, 0x6000), 0);
  zandev_poke(nullptr, pstate.ram_cart, 0x8000, 5);
  EXPECT_EQ(peek(0x8000), 0);
  zandev_poke(nullptr, pstate.ram_cart, 0x0000, 0x21);
  EXPECT_EQ(zandev_peek(nullptr, pstate.ram_cart, 0x0000), 0x21);
}

TEST_F(Machine, PendingResetDropsGeneralAndCartDataWritesOnly) {
  pstate.reset_glitch = 3;
  poke(0x4300, 9);
  poke(0x5E00, 9);
  poke(0x6000, 0x11);
  EXPECT_EQ(peek(0x4300), 0);
  EXPECT_EQ(peek(0x5E00), 0);
  EXPECT_EQ(pixel(0, 0), 1);
  pstate.reset_glitch = 0;
}

TEST_F(Machine, AddressesAndValuesWrap) {
  poke(0x14300, 0x1FF);
  EXPECT_EQ(peek(0x4300), 0xFF);
  EXPECT_EQ(peek(-0xBD00), 0xFF);  // -0xBD00 & 0xFFFF == 0x4300
}

TEST_F(Machine, PeekOperatorsTakeTheRaw16_16Address) {
  poke(0xFFFF, 0x34);
  poke(0x0000, 0x12);
  EXPECT_EQ(zandev_peek_2(kqlua::kq_from_int(-1)), kqlua::kq_from_int(0x1234));
  poke(0x0001, 0x56);
  EXPECT_EQ(zandev_peek_1(kqlua::kq_from_int(1) + 0x8000), kqlua::kq_from_int(0x56));  // 1.5 reads 1
  EXPECT_EQ(zandev_peek_1(-0x8000), kqlua::kq_from_int(0x34));                         // -0.5 reads 0xFFFF
  poke(0x4300, 0xFF);
  poke(0x4301, 0xFF);
  EXPECT_EQ(zandev_peek_2(kqlua::kq_from_int(0x4300)), kqlua::kq_from_int(-1));
  for (int i = 0; i < 4; i++) poke(0x4302 + i, (int[]){0, 0x80, 1, 0}[i]);
  EXPECT_EQ(zandev_peek_4(kqlua::kq_from_int(0x4302)), 0x18000);  // 1.5
}

TEST_F(Machine, LuaPeekAndPokeOfEveryWidthAgreeWithTheOperators) {
  run("poke(0x4300, 255, 255, 0, 0x80, 1, 0)\n"
      "a = peek2(0x4300) b = peek4(0x4302) c = @0x4300 d = %0x4300 e = $0x4302\n"
      "poke2(0x4310, -2) f = peek2(0x4310) g = peek(0x4310) h = peek(0x4311)\n"
      "poke4(0x4320, -1.5) i = peek4(0x4320) j = $0x4320\n"
      "k, l, m = peek(0x4300, 3) n = select('#', peek(0x4300, 0)) o = select('#', peek(0x4300))\n"
      "poke(0x6000, 0x12, 0x34) p = peek(0x6000) q = peek2(0x6000)\n"
      "poke(0x4330) r = peek(0x4330) poke2(0xFFFF, 0x1234) s = peek(0) u = peek(0xFFFF)");
  ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING) << error_log();
  frames(1);
  expect_numbers({{"a", -1}, {"b", 1.5}, {"c", 255}, {"d", -1}, {"e", 1.5}});
  expect_numbers({{"f", -2}, {"g", 0xFE}, {"h", 0xFF}});
  expect_numbers({{"i", -1.5}, {"j", -1.5}});
  expect_numbers({{"k", 255}, {"l", 255}, {"m", 0}, {"n", 0}, {"o", 1}});
  expect_numbers({{"p", 0x12}, {"q", 0x3412}});
  EXPECT_EQ(pixel(0, 0), 2);
  expect_numbers({{"r", 0}, {"s", 0x12}, {"u", 0x34}});
}

// poke and its wider forms write their values and no further: the byte after the last value, one
// value or two, keeps what it held.
TEST_F(Machine, PokesStopAtTheirLastValue) {
  cart(
      "memset(0x4300, 9, 16) poke(0x4300, 1) a = peek(0x4301) poke(0x4304, 1, 2) b = peek(0x4306) "
      "poke2(0x4308, 1, 2) c = peek(0x430c)");
  expect_numbers({{"a", 9}, {"b", 9}, {"c", 9}});
}

// What each memory call adds to the frame's count, at each bound of its charge and one past: a
// unit per peeked value after the first, one per poked value after the second (of at most 32,768
// arguments), one per four bytes of memcpy and memset (counted from the byte after), eight per
// reloaded byte up to 4,096; a charge of 0 units is one, and a call that moves nothing charges
// nothing. The copies and fills of one byte take place. A peek given an address, and a poke
// given a value, give back the 2 cycles the interpreter charged for the call.
TEST_F(Machine, MemoryCallsChargeAtEachBoundAndOnePast) {
  cart("a = 1\n");
  struct Case {
    const char *what;
    kqlua::lua_CFunction f;
    std::vector<double> args;
    bool fast;
    int units;           // below 0: no charge
    int byte = 0;        // what 0x4300 holds after
    int given_back = 0;  // cycles
  };
  // a poke of 7s into the upper 32 KB, from 0x8000, of `arguments` in all
  const auto poke_upper = [](int arguments) {
    std::vector<double> args(arguments, 7);
    args[0] = 0x8000;
    return args;
  };
  const Case cases[] = {
      {"peek without arguments", kq_peek_multiple, {}, false, 0},
      {"peek at an address", kq_peek_multiple, {0x4400}, false, 0, 0, 2},
      {"peek of no value", kq_peek_multiple, {0x4400, 0}, false, -1, 0, 2},
      {"peek of a value", kq_peek_multiple, {0x4400, 1}, false, 0, 0, 2},
      {"peek of two values", kq_peek_multiple, {0x4400, 2}, false, 1, 0, 2},
      {"peek of three values", kq_peek_multiple, {0x4400, 3}, false, 2, 0, 2},
      {"poke at an address", kqf_poke, {0x4300}, true, 1},
      {"poke of a value", kqf_poke, {0x4300, 7}, true, 0, 7, 2},
      {"poke of three values", kqf_poke, {0x4300, 7, 7, 7}, true, 2, 7, 2},
      {"poke of 32,768 arguments", kqf_poke, poke_upper(32768), true, 32766, 0, 2},
      {"poke of 32,769 arguments", kqf_poke, poke_upper(32769), true, 32766, 0, 2},
      {"memcpy of nothing", kq_memcpy, {0x4300, 0x4400, 0}, false, -1},
      {"memcpy of a byte", kq_memcpy, {0x4300, 0x4400, 1}, false, 0, 9},
      {"memcpy of 6 bytes", kq_memcpy, {0x4300, 0x4400, 6}, false, 1, 9},
      {"memcpy of 7 bytes", kq_memcpy, {0x4300, 0x4400, 7}, false, 2, 9},
      {"memset of nothing", kq_memset, {0x4300, 7, 0}, false, -1},
      {"memset of a byte", kq_memset, {0x4300, 7, 1}, false, 0, 7},
      {"memset of 6 bytes", kq_memset, {0x4300, 7, 6}, false, 1, 7},
      {"memset of 7 bytes", kq_memset, {0x4300, 7, 7}, false, 2, 7},
      {"reload of -1 bytes", kq_reload, {0x8000, 0, -1}, false, -1},
      {"reload of nothing", kq_reload, {0x8000, 0, 0}, false, 0},
      {"reload of 4,095 bytes", kq_reload, {0x8000, 0, 4095}, false, 4095 * 8},
      {"reload of 4,096 bytes", kq_reload, {0x8000, 0, 4096}, false, 4096 * 8},
      {"reload of 4,097 bytes", kq_reload, {0x8000, 0, 4097}, false, 4096 * 8},
  };
  for (const Case &c : cases) {
    poke(0x4300, 0);
    for (int a = 0x4400; a < 0x4410; a++) poke(a, 9);
    kqlua::lua_State *T = kqlua::lua_newthread(L0_cart);
    ASSERT_TRUE(kqlua::lua_checkstack(T, (int)c.args.size())) << c.what;
    for (double a : c.args) kqlua::lua_pushnumber(T, (kqlua::lua_Number)std::llround(a * 65536));
    if (c.fast) T->fast_call_nargs = (int)c.args.size();
    const int before = pstate.cycles_since_flip, slice_before = kqlua::lua_get_cpu_cycles();
    c.f(T);
    const int charged = c.units < 0 ? 0 : 2 * (c.units == 0 ? 1 : c.units);
    EXPECT_EQ(pstate.cycles_since_flip - before, charged) << c.what;
    EXPECT_EQ(kqlua::lua_get_cpu_cycles() - slice_before, charged - c.given_back) << c.what;
    EXPECT_EQ(peek(0x4300), c.byte) << c.what;
    kqlua::lua_settop(L0_cart, -2);
  }
}

// The sound data is copied byte by byte: forwards and backwards, a page less one byte, a page
// and a page and one (across a page's end), exactly the bytes asked for are copied and the
// bytes before and after keep their zero; a copy overlapping itself by one byte either way
// moves the bytes as they were.
TEST_F(Machine, AByteByByteCopyStopsAtItsEndsAndOnePast) {
  for (const bool backwards : {false, true}) {
    const int src = backwards ? 0x3000 : 0x3200, dest = backwards ? 0x3200 : 0x3000;
    for (const int n : {255, 256, 257}) {
      SCOPED_TRACE(std::to_string(n) + (backwards ? " backwards" : " forwards"));
      cart("for i = -1, 258 do poke(" + std::to_string(src) + " + i, i % 250 + 2) poke(" +
           std::to_string(dest) + " + i, 0) end memcpy(" + std::to_string(dest) + ", " + std::to_string(src) +
           ", " + std::to_string(n) + ")");
      EXPECT_EQ(peek(dest - 1), 0);
      for (int i = 0; i < n; i++) ASSERT_EQ(peek(dest + i), i % 250 + 2) << i;
      EXPECT_EQ(peek(dest + n), 0);
    }
  }
  const struct {
    const char *copy;
    int want[6];
  } overlaps[] = {{"memcpy(0x3000, 0x3001, 4)", {2, 3, 4, 5, 5, 6}},
                  {"memcpy(0x3001, 0x3000, 4)", {1, 1, 2, 3, 4, 6}}};
  for (const auto &o : overlaps) {
    cart(std::string("for i = 0, 5 do poke(0x3000 + i, i + 1) end ") + o.copy);
    for (int i = 0; i < 6; i++) EXPECT_EQ(peek(0x3000 + i), o.want[i]) << o.copy << " at " << i;
  }
}

// Sprite rows 64-127 (0x1000-0x1FFF) are the map's rows 32-63: a byte copied onto the first or
// the last of them shows in the map, and one copied onto the byte before them does not.
TEST_F(Machine, ACopyOntoTheSharedSpriteRowsShowsInTheMapAtItsEnds) {
  const struct {
    int dest, x, y, want;
  } cases[] = {{0x0FFF, 127, 31, 0}, {0x1000, 0, 32, 0x5A}, {0x1FFF, 127, 63, 0x5A}};
  for (const auto &c : cases) {
    cart("poke(0x4300, 0x5a) memcpy(" + std::to_string(c.dest) + ", 0x4300, 1) v = mget(" +
         std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    EXPECT_EQ(number("v"), c.want) << c.dest;
  }
  // The copy's one byte is the only cell it writes: the cell after it keeps what it showed,
  // drawn on the sheet as the draw target though its sprite byte was.
  cart(
      "poke(0x5f55, 0x00) pset(2, 64, 5) poke(0x5f55, 0x60) before = mget(1, 32) memcpy(0x1000, 0x4300, 1) "
      "after = mget(1, 32)");
  EXPECT_EQ(number("after"), number("before"));
}

TEST_F(Machine, DisplaySelection) {
  set_draw_display(5);
  EXPECT_EQ(pstate.draw_display, 3);
  EXPECT_EQ(pstate.draw_target, pstate.displays[3]);
  set_draw_display(-1);
  EXPECT_EQ(pstate.draw_display, 0);
  // A page under the map cannot become a bitmap.
  poke(0x5F56, 0x80);
  poke(0x5F55, 0x80);
  EXPECT_EQ(pstate.draw_target, pstate.displays[0]);
  EXPECT_EQ(pstate.page_is_bitmap[0], 0);
  poke(0x5F56, 0x20);
  // Moving the map over a bitmap page packs it back into memory.
  poke(0x5F55, 0xA0);
  pstate.page_bitmaps[1]->rows[0][0] = 5;
  EXPECT_EQ(set_high_vidmem_mode(1, 1), 1);  // already a bitmap: nothing changes
  poke(0x5F56, 0xA0);
  EXPECT_EQ(set_high_vidmem_mode(1, 1), 0);
  EXPECT_EQ(pstate.ram_image[0xA000], 5);
}

TEST_F(Machine, SwitchingAPageChargesOnlyWhenItsFormChanges) {
  struct Case {
    int page, mode, map_base, expected_mode, cycles;
  } cases[] = {
      {2, 1, 0x20, 1, 2048},  // unpacked: 1,024 units
      {2, 1, 0x20, 1, 0},     // already a bitmap
      {2, 1, 0xC0, 0, 2048},  // the map moved over it: packed back
      {2, 1, 0xC0, 0, 0},     // stays plain under the map
      {3, 0, 0x20, 0, 0},     // plain and asked plain
  };
  for (const Case &c : cases) {
    pstate.ram_image[0x5F56] = (uint8_t)c.map_base;  // the register alone, without the remapping
    pstate.cycles_since_flip = 0;
    EXPECT_EQ(set_high_vidmem_mode(c.page, c.mode), c.expected_mode) << c.page << " " << c.map_base;
    EXPECT_EQ(pstate.cycles_since_flip, c.cycles) << c.page << " " << c.map_base;
  }
  pstate.ram_image[0x5F56] = 0x20;
}

TEST_F(Machine, DisplayCountFollowsTheBackPage) {
  KelmBitmap *saved = kelm_back_page;
  struct Case {
    int w, h, displays;
  } cases[] = {{128, 128, 1}, {256, 128, 2}, {256, 256, 4}, {640, 480, 4}, {100, 100, 1}, {100, 512, 1}};
  for (const Case &c : cases) {
    kelm_back_page = kelm_create_bitmap(c.w, c.h, 32);
    EXPECT_EQ(get_number_of_displays(), c.displays) << c.w << "x" << c.h;
    app.tv_frame = 1;
    EXPECT_EQ(get_number_of_displays(), 1);
    app.tv_frame = 0;
    kelm_destroy_bitmap(kelm_back_page);
  }
  kelm_back_page = saved;
}

TEST_F(Machine, MovingTheMapOverAPageThatIsNoLongerDrawnPacksItBack) {
  // Page 0 became a bitmap as a draw target, then drawing went back to the screen: moving the
  // map over it must still bring the drawn pixels into memory for mget to read.
  run("poke(0x5F55, 0x80) pset(0, 0, 7) pset(1, 0, 2) poke(0x5F55, 0x60)\n"
      "poke(0x5F56, 0x80) a = mget(0, 0)");
  ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING) << error_log();
  frames(1);
  EXPECT_EQ(pstate.page_is_bitmap[0], 0);
  expect_numbers({{"a", 0x27}});
}
