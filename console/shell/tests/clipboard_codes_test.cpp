// Clipboard codes, cart hex files and the activity log.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/shell/activity_log.h"
#include "console/shell/cart_hex.h"
#include "console/shell/clipboard_codes.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/gfx.h"
#include "engine/path.h"
#include "engine/platform/input.h"

namespace {

using ClipboardCodes = shell_test::ShellMachine;

std::string code_of(int (*fn)(const zandev_cart *, int, char *, size_t, int), const zandev_cart *c, int n) {
  std::string out(KQ_HUB_CODE_BUFFER, '\0');
  const int len = fn(c, n, out.data(), out.size(), 0);
  out.resize((size_t)len);
  return out;
}

TEST_F(ClipboardCodes, GfxCodeRoundTrips) {
  KelmBitmap *b = kelm_create_bitmap(2, 2, 8);
  b->rows[0][0] = 1, b->rows[0][1] = 2, b->rows[1][0] = 3, b->rows[1][1] = 4;
  char out[64];
  convert_bmp_to_hub_code(b, out, sizeof out, 0);
  EXPECT_STREQ(out, "[gfx]02021234[/gfx]");
  kelm_destroy_bitmap(b);

  // The whole sprite sheet: the largest 8-bit code the editors copy.
  KelmBitmap *sheet = cart_state.cart->gfx;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) sheet->rows[y][x] = (uint8_t)((x * 7 + y * 3) & 15);
  std::string code(KQ_HUB_CODE_BUFFER, '\0');
  code.resize((size_t)convert_bmp_to_hub_code(sheet, code.data(), code.size(), 0));
  KelmBitmap *back = convert_hub_code_to_bmp(("pasted: " + code).c_str());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->w, 128);
  ASSERT_EQ(back->h, 128);
  for (int y = 0; y < 128; y++) EXPECT_EQ(memcmp(back->rows[y], sheet->rows[y], 128), 0) << y;
  kelm_destroy_bitmap(back);

  // Without the tag nothing is pasted; a short code leaves the rest blank.
  EXPECT_EQ(convert_hub_code_to_bmp("0202ffff"), nullptr);
  KelmBitmap *part = convert_hub_code_to_bmp("[gfx]0303f[/gfx]");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->rows[0][0], 15);
  EXPECT_EQ(part->rows[0][1], 0);
  kelm_destroy_bitmap(part);
  // A width of 0 holds no pixels: there is nothing to paste.
  EXPECT_EQ(convert_hub_code_to_bmp("[gfx]0005"), nullptr);
}

// Sfx copied into a scratch cart are numbered from 0; pasting puts their bytes back.
TEST_F(ClipboardCodes, SfxCodeRoundTrips) {
  zandev_cart *c = cart_state.cart;
  for (int a = 0x3200; a < 0x4300; a++) zandev_cart_poke(c, a, (a * 37 + 11) & 0xFF);
  zandev_cart *scratch = kelm_create_zandev_cart();
  // The editors copy sfx 10-12 into a scratch cart first.
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 68; k++)
      zandev_cart_poke(scratch, 0x3200 + 68 * i + k, zandev_cart_peek(c, 0x3200 + 68 * (10 + i) + k));
  const std::string code = code_of(convert_sfxes_to_hub_code, scratch, 3);
  EXPECT_EQ(code.substr(0, 9), "[sfx]0300");
  EXPECT_EQ(code.size(), 9u + 3 * (2 + 136) + 6);
  EXPECT_EQ(code.substr(9, 2), "00");
  EXPECT_EQ(code.substr(9 + 138, 2), "01");
  EXPECT_EQ(code.substr(9 + 276, 2), "02");
  EXPECT_EQ(code.substr(code.size() - 6), "[/sfx]");
  int n = -1, m = -1;
  zandev_cart *pasted = convert_hub_code_to_song(code.c_str(), &n, &m);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(m, 0);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 68; k++)
      ASSERT_EQ(zandev_cart_peek(pasted, 0x3200 + 68 * i + k), zandev_cart_peek(scratch, 0x3200 + 68 * i + k))
          << i << " " << k;
  kelm_destroy_zandev_cart(pasted);
  kelm_destroy_zandev_cart(scratch);
  EXPECT_EQ(convert_hub_code_to_song("no code here", &n, &m), nullptr);
}

// Patterns carry the sfx they play (instruments first) and their flags; empty channels none.
TEST_F(ClipboardCodes, PatternCodeCarriesItsSfx) {
  zandev_cart *c = kelm_create_zandev_cart();
  for (int k = 0; k < 4; k++) c->music[0][k] = 64 + k;  // all empty
  c->music[1][0] = 5, c->music[1][1] = 9, c->music[1][2] = 5, c->music[1][3] = 70;
  c->music_flags[1] = 5;
  c->sfx[9].notes[3].custom = 0x80;
  c->sfx[9].notes[3].waveform = 2;
  c->sfx[9].notes[3].volume = 5;
  c->sfx[5].speed = 33;
  const std::string code = code_of(convert_patterns_to_hub_code, c, 2);
  EXPECT_EQ(code.substr(0, 9), "[sfx]0302");
  // Instrument 2 first, then 5 and 9, each once.
  EXPECT_EQ(code.substr(9, 2), "02");
  EXPECT_EQ(code.substr(9 + 138, 2), "05");
  EXPECT_EQ(code.substr(9 + 276, 2), "09");
  const std::string patterns = code.substr(9 + 3 * 138, 18);
  EXPECT_EQ(patterns,
            "404142430"
            "05090546"
            "5");
  int n = 0, m = 0;
  zandev_cart *pasted = convert_hub_code_to_song(code.c_str(), &n, &m);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(n, 64);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(pasted->music[1][1], 9);
  EXPECT_EQ(pasted->music[0][2], 66);
  EXPECT_EQ(pasted->music_flags[1], 5);
  EXPECT_EQ(pasted->sfx[5].speed, 33);
  EXPECT_EQ(pasted->sfx[9].notes[3].volume, 5);
  kelm_destroy_zandev_cart(pasted);
  kelm_destroy_zandev_cart(c);
  // A pasted pattern count past 64 keeps patterns 0-63 and skips the rest.
  std::string many = "[sfx]00ff";
  for (int j = 0; j < 255; j++)
    many +=
        "0102030"
        "4"
        "1";
  zandev_cart *big = convert_hub_code_to_song(many.c_str(), &n, &m);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(m, 64);
  EXPECT_EQ(big->music[63][3], 4);
  kelm_destroy_zandev_cart(big);
}

// A whole cart picture file travels as "[cart]" hex and comes back byte for byte.
TEST_F(ClipboardCodes, CartHexRoundTrips) {
  const std::string dir = rt_test::temp_home() + "/";
  std::string bytes;
  for (int i = 0; i < 5000; i++) bytes += (char)((i * 131) & 0xFF);
  std::ofstream(dir + "c.kq.png", std::ios::binary) << bytes;
  ASSERT_EQ(convert_binary_file_to_hex((dir + "c.kq.png").c_str(), (dir + "c.hex").c_str()), 0);
  std::ifstream hf(dir + "c.hex");
  const std::string hex((std::istreambuf_iterator<char>(hf)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hex.substr(0, 8), "[cart]00");
  EXPECT_EQ(hex.substr(hex.size() - 7), "[/cart]");
  ASSERT_EQ(convert_hex_to_binary_file(hex.c_str(), (dir + "back.kq.png").c_str()), 0);
  std::ifstream bf(dir + "back.kq.png", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(bf)), std::istreambuf_iterator<char>()), bytes);
  EXPECT_EQ(convert_binary_file_to_hex((dir + "none.png").c_str(), (dir + "x.hex").c_str()), 1);
  EXPECT_EQ(convert_binary_file_to_hex((dir + "c.kq.png").c_str(), (dir + "no/such/x.hex").c_str()), 2);
  // A dangling digit is dropped; a short text gives an empty file.
  ASSERT_EQ(convert_hex_to_binary_file("[cart]41424[/cart]", (dir + "ab").c_str()), 0);
  std::ifstream ab(dir + "ab", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(ab)), std::istreambuf_iterator<char>()), "AB");
}

// The activity log: a header per cart, one character per active interval.
TEST_F(ClipboardCodes, ActivityLogWritesAHeaderPerCart) {
  char path[1024];
  kelm_prefix_with_appdata_path("activity_log.txt", path);
  remove(path);
  shell.record_activity_log = 1;
  kelm_seam_enable(1);
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "/carts/game.kq");
  pstate.machine_state = MACHINE_CONSOLE;
  pstate.editor_view = VIEW_CODE;
  for (int t = 0; t < 4; t++) {
    pstate.btnp_state[0][4] = 1;  // a press each interval
    kelm_seam_set_time(100000 + 3100 * t);
    log_activity();
  }
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "/carts/other.kq");
  kelm_seam_set_time(100000 + 3100 * 5);
  log_activity();
  flush_activity_log_buffer();
  shell.record_activity_log = 0;
  kelm_seam_clear_time();
  kelm_seam_enable(0);
  std::ifstream f(path);
  const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find(" /carts/game.kq\n cccc"), std::string::npos) << log;
  EXPECT_NE(log.find(" /carts/other.kq\n c"), std::string::npos) << log;
  EXPECT_EQ(log[0], '\n');
  EXPECT_EQ(log[5], '-');
}

}  // namespace
