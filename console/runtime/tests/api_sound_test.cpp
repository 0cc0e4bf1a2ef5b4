// Sound calls reaching the audio engine, stat codes and cart data, through carts run by the
// machine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "console/carts/cart.h"
#include "console/carts/glyph.h"
#include "console/runtime/api_sound.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/sound_state.h"
#include "console/runtime/services.h"
#include "console/runtime/stat.h"
#include "console/runtime/stat_codes.h"
#include "console/runtime/tests/api_fixture.h"
#include "console/runtime/tests/audio_standin.h"
#include "engine/datetime.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/platform/input.h"

using api_test::Api;

class Sound : public Api {
 protected:
  void SetUp() override {
    Api::SetUp();
    audio_standin::reset();
    for (auto &m : channel_moments) m = KelmMixerMoment{};
    music_moment = KelmMixerMoment{};
  }
};

TEST_F(Sound, SfxAndMusicReachTheEngineWithTheirArguments) {
  cart(
      "r1 = select('#', sfx(3, 4))\n"
      "r2 = sfx(70)\n"
      "r3 = select('#', sfx(5, -2))\n"
      "sfx(-2, -2)\n"
      "r4 = sfx(-1, 1)\n"
      "sfx(-1, -2)\n"
      "sfx(7, 2, 40, 3)\n"
      "sfx(-9)\n"
      "r5 = select('#', sfx())\n"
      "music(-1, 500)\n"
      "music(-2)\n"
      "music(4, 100, 3)\n"
      "done = true\n");
  ASSERT_EQ(text("done"), "true") << error_log();
  // r2: the channel the engine used
  EXPECT_EQ(texts("r", 5), (std::vector<std::string>{"0", "2", "0", "1", "0"}));
  std::vector<std::string> want = {
      "stop_sfx 63",
      "play_sfx_ex 63 0 0 ch -1",  // sfx(70) plays sfx 63
      "stop_sfx 5",                // sfx(5, -2) stops sfx 5 everywhere
      "release -1",                // sfx(-2, -2) releases every channel
      "play_sfx_ex -1 0 0 ch 1",   // sfx(-1, 1) stops channel 1
      "play_sfx_ex -1 0 0 ch -1",  // channel -2 means all
      "stop_sfx 7",
      "play_sfx_ex 7 31 3 ch 2",  // offset clamped to 31
      "stop_sfx 0",
      "play_sfx_ex 0 0 0 ch -1",  // other negative numbers play sfx 0
      "music_stop 500 0",         // fade out over 500 ms
      "play_song 0 fade 0",       // music(-2) plays pattern 0
      "play_song 4 fade 100",
  };
  EXPECT_EQ(audio_standin::calls(), want);
  EXPECT_EQ(pstate.music_channel_mask, 3);
}

TEST_F(Sound, PromptCommandAfterAStoppedCartDropsTheHeldSound) {
  cart("function _update() end");
  zandev_sound_state.audio_paused = 1;
  audio_standin::calls().clear();
  prompt("sfx(1)");
  std::vector<std::string> want = {"music_stop 0 0", "stop_sfx 1", "play_sfx_ex 1 0 0 ch -1"};
  EXPECT_EQ(audio_standin::calls(), want);
  EXPECT_EQ(zandev_sound_state.audio_paused, 0);
  // From the cart itself the held sound stays.
  zandev_sound_state.audio_paused = 1;
  audio_standin::calls().clear();
  cart("sfx(2)");
  EXPECT_EQ(audio_standin::calls().front(), "stop_sfx 2");
  zandev_sound_state.audio_paused = 0;
}

TEST_F(Sound, SoundReadingsOfStat) {
  cart(
      "function _update() a16 = stat(16) a20 = stat(20) a24 = stat(24) a26 = stat(26) a46 = stat(46)"
      " a47 = stat(47) a54 = stat(54) a57 = stat(57) end");
  expect_numbers({{"a16", -1}, {"a20", -1}, {"a24", -1}, {"a46", -1}});  // nothing sampled, nothing live
  EXPECT_EQ(text("a57"), "false");
  audio_standin::channel_sfx[4] = &pstate.ram_cart->sfx[9];  // voice 0's music slot
  audio_standin::channel_sfx[1] = &pstate.ram_cart->sfx[3];  // voice 1's sfx slot
  audio_standin::playing_note = 7;
  audio_standin::music_playing = 1;
  audio_standin::song_pattern = 12;
  audio_standin::song_ticks = 5;
  channel_moments[1].sfx = &pstate.ram_cart->sfx[6];
  music_moment = {&pstate.ram_cart->sfx[0], 0, 8, 2, 1};
  frames(1);
  expect_numbers({{"a16", 9}, {"a20", 7}, {"a24", 12}, {"a26", 5}});  // a16: the voice's music slot
  // Nothing sampled on voice 0: the live reading of 16; the sample of voice 1.
  expect_numbers({{"a46", 9}, {"a47", 6}, {"a54", 8}});
  EXPECT_EQ(text("a57"), "true");
  audio_standin::reset();
}

// The sfx numbers the voice readings give at each end, 0 and 63: a voice's sfx slot playing sfx 0
// gives 0, not its music slot's sfx; sfx 63 is found on a slot and in a sample.
TEST_F(Sound, VoiceReadingsAtTheFirstAndLastSfx) {
  cart("function _update() a16 = stat(16) a17 = stat(17) a46 = stat(46) a47 = stat(47) end");
  audio_standin::channel_sfx[0] = &pstate.ram_cart->sfx[0];   // voice 0's sfx slot
  audio_standin::channel_sfx[4] = &pstate.ram_cart->sfx[9];   // voice 0's music slot
  audio_standin::channel_sfx[1] = &pstate.ram_cart->sfx[63];  // voice 1's sfx slot
  channel_moments[0].sfx = &pstate.ram_cart->sfx[63];
  channel_moments[1].sfx = &pstate.ram_cart->sfx[0];
  frames(1);
  audio_standin::reset();
  expect_numbers({{"a16", 0}, {"a17", 63}, {"a46", 63}, {"a47", 0}});
}

class Stat : public Api {};

// The first and last code of every range, and the codes just outside, each read in a state
// where it gives something other than what its neighbour gives.
TEST_F(Stat, RangesEndWhereTheyShould) {
  cart(
      "codes = {15, 16, 19, 20, 23, 26, 27, 37, 39, 40, 45, 46, 49, 50, 53, 54, 56, 57, 63, 64, 71, 72, 189,"
      " 190, 193, 194}\n"
      "function _update() poke(0x5F2D, 5) s = ''\n"
      "for n in all(codes) do s = s .. n .. '=' .. tostr(stat(n), n >= 190) .. ' ' end end");
  for (auto &m : channel_moments) m = KelmMixerMoment{};
  audio_standin::channel_sfx[0] = &pstate.ram_cart->sfx[1];  // voice 0's sfx slot
  audio_standin::channel_sfx[7] = &pstate.ram_cart->sfx[5];  // voice 3's music slot
  audio_standin::playing_note = 7;
  audio_standin::music_playing = 1;
  audio_standin::song_ticks = 5;
  channel_moments[0] = {&pstate.ram_cart->sfx[6], 10, 0, 0, 0};
  channel_moments[3] = {&pstate.ram_cart->sfx[2], 11, 0, 0, 0};
  music_moment = {&pstate.ram_cart->sfx[0], 0, 8, 2, 1};
  pstate.page_is_bitmap[0] = pstate.page_is_bitmap[3] = 1;
  pstate.devkit_input = 3;
  kelm_state.mouse_motion_y = -12;
  frames(1);
  pstate.page_is_bitmap[0] = pstate.page_is_bitmap[3] = 0;
  music_moment = KelmMixerMoment{};
  for (auto &m : channel_moments) m = KelmMixerMoment{};
  audio_standin::reset();
  EXPECT_EQ(
      text("s"),
      "15=68 16=1 19=5 20=7 23=7 26=5 27=0 37=3 39=-12 40=0 45=0 46=6 49=2 50=10 53=11 54=8 56=1 57=true "
      "63=0 64=[nil] 71=[nil] 72=0 189=0 190=0x0000.0001 193=0x0000.0001 194=0x0000.0000 ")
      << error_log();
  // Which readings tell a library cart's player that it takes over the keyboard or the mouse.
  const std::pair<int, const char *> notices[] = {{27, ""},
                                                  {31, "devkit keyboard enabled|2000"},
                                                  {32, "devkit mouse enabled|2000"},
                                                  {40, "devkit mouse enabled|2000"},
                                                  {41, ""}};
  for (auto [code, notice] : notices) {
    cart("function _update() poke(0x5F2D, 1) v = stat(" + std::to_string(code) + ") end");
    snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "1234");
    pstate.devkit_notice_shown = 0;
    audio_standin::messages().clear();
    frames(1);
    pstate.running_cart_lid[0] = 0;
    std::string shown;
    for (const std::string &m : audio_standin::messages()) shown += m;
    EXPECT_EQ(shown, notice) << code;
  }
}

TEST_F(Stat, FixedAndMachineCodes) {
  snprintf(pstate.current_folder, sizeof pstate.current_folder, "games/");
  cart(
      "r1 = stat(5) r2 = tostr(stat(64)) r3 = stat(102) r4 = stat() r5 = stat(1) r6 = stat(124)"
      " r7 = stat(104) r8 = stat(80) r9 = #stat(106) r10 = tostr(stat(101)) r11 = stat(8) r12 = stat(14)"
      " r13 = tostr(stat(190), 1) r14 = stat(0) r15 = stat(99) r16 = stat(13) r17 = stat(110) r18 = "
      "stat(5000)\n"
      "done = true");
  ASSERT_EQ(text("done"), "true") << error_log();
  expect_texts({{"r1", "43"}, {"r2", "[nil]"}, {"r3", "0"}});
  EXPECT_GE(number("r4"), 0);
  EXPECT_LT(number("r4"), 1);
  EXPECT_GE(number("r5"), number("r4"));  // the same reading, a little later
  expect_texts({{"r6", "/games/"}, {"r7", "false"}});
  EXPECT_GE(number("r8"), 2024);
  expect_texts({{"r9", "40"}, {"r10", "[nil]"}, {"r11", "30"}, {"r12", "104"}, {"r13", "0x0000.0000"}});
  EXPECT_GT(number("r14"), 0);
  EXPECT_GT(number("r15"), 0);
  expect_texts({{"r16", "59"}, {"r17", "false"}, {"r18", "0"}});  // r16: no menu items
}

// The clipboard text a cart was given arrives in UTF-8 from the host; stat(4) hands it to the cart
// in glyphs. (Its converter was once declared with a third argument the definition lacks, so it
// never linked and the cart got the UTF-8 bytes.)
TEST_F(Stat, ClipboardTextComesInGlyphs) {
  const std::string glyphs = "\x80\x8b\x99";  // three glyphs above 127
  char *utf8 = convert_glyphs_to_escaped(glyphs.c_str(), nullptr);
  ASSERT_NE(utf8, nullptr);
  const std::string host = std::string(utf8) + "hi";
  kelm_free(utf8);
  ASSERT_GT(host.size(), glyphs.size() + 2);  // each glyph takes several UTF-8 bytes
  app.cart_clipboard_text = strdup(host.c_str());
  cart("s = stat(4) n = #s a = ord(s, 1) b = ord(s, 2) c = ord(s, 3) d = sub(s, 4)");
  free(app.cart_clipboard_text);
  app.cart_clipboard_text = nullptr;
  EXPECT_EQ(text("n"), "5") << error_log();
  expect_texts({{"a", "128"}, {"b", "139"}, {"c", "153"}, {"d", "hi"}});
  cart("e = stat(4)");  // nothing given: empty
  EXPECT_EQ(text("e"), "");
  // Texts at the end of the buffer a cart's string starts in (8,192 bytes with the closing zero)
  // and one past it, and a longer one, are taken whole.
  for (size_t n : {8191, 8192, 20000}) {
    app.cart_clipboard_text = strdup(std::string(n, 'x').c_str());
    cart("l = #stat(4)");
    free(app.cart_clipboard_text);
    app.cart_clipboard_text = nullptr;
    EXPECT_EQ(text("l"), std::to_string(n));
  }
}

// The memory reading in KB, held to 0 .. 2,048 (2 MB): at each end and one past.
TEST_F(Stat, MemoryReadingAtItsEndsAndOnePast) {
  cart("x = 1");
  kqlua::lua_State *T = kqlua::lua_newthread(L0_cart);
  const int32_t memory = pstate.lua_memory, overhead = pstate.token_overhead;
  struct Case {
    int32_t used;
    double kb;
  };
  for (const Case &c : {Case{2097152, 2048}, Case{2097153, 2048}, Case{0, 0}, Case{-1, 0}}) {
    pstate.lua_memory = c.used;
    pstate.token_overhead = 0;
    kqlua::lua_pushnumber(T, (kqlua::lua_Number)(KQSTAT_MEMORY_UNCOLLECTED << 16));
    kq_stat(T);
    const double kb = kqlua::lua_tonumberx(T, -1, nullptr) / 65536.0;
    kqlua::lua_settop(T, 0);
    pstate.lua_memory = memory;
    pstate.token_overhead = overhead;
    EXPECT_EQ(kb, c.kb) << c.used;
  }
  kqlua::lua_settop(L0_cart, -2);
}

// The date codes at each end and one past: 80-85 the UTC year to second, 90-95 the local ones,
// and 79, 86, 89, 96 nothing. Read within one second (the second is not 0, so that a reading of
// nothing would tell).
TEST_F(Stat, DateCodesAtTheirEndsAndOnePast) {
  KelmDateTime utc{}, local{}, after{};
  do {
    kelm_get_datetime(&utc, 0);
    kelm_get_datetime(&local, 1);
    cart(
        "a, b, c, d = stat(79), stat(80), stat(85), stat(86) e, f, g, h = stat(89), stat(90), stat(95), "
        "stat(96)");
    kelm_get_datetime(&after, 0);
  } while (utc.second == 0 || after.second != utc.second);
  expect_numbers({{"a", 0}, {"b", utc.year}, {"c", utc.second}, {"d", 0}});
  expect_numbers({{"e", 0}, {"f", local.year}, {"g", local.second}, {"h", 0}});
}

// The typed-character queue at one character and none: waiting, taken, then empty.
TEST_F(Stat, KeyQueueAtOneCharacterAndNone) {
  cart("function _update() poke(0x5F2D, 1) a = stat(30) b = stat(31) c = stat(30) d = stat(31) end");
  pstate.key_buffer[0] = 'q';
  pstate.key_buffer_len = 1;
  frames(1);
  expect_texts({{"a", "true"}, {"b", "q"}, {"c", "false"}, {"d", ""}});
}

// Whether bytes of the dropped file or picture remain: none left and one left.
TEST_F(Stat, SerialBytesLeftAtNoneAndOne) {
  static int left;
  zandev_devices.install_entries([](DeviceServices &d) {
    d.get_serial_file_remaining = [] { return left; };
    d.get_serial_image_file_remaining = [] { return left; };
  });
  for (int n : {0, 1}) {
    left = n;
    cart("a, b = stat(120), stat(121)");
    const char *want = n > 0 ? "true" : "false";
    expect_texts({{"a", want}, {"b", want}});
  }
  zandev_devices.install_entries([](DeviceServices &d) {
    d.get_serial_file_remaining = zandev_devices.standins().get_serial_file_remaining;
    d.get_serial_image_file_remaining = zandev_devices.standins().get_serial_image_file_remaining;
  });
}

TEST_F(Stat, BitmapPagesReadTheRawUnit) {
  cart("function _update() p = tostr(stat(190), 1) q = stat(191) end");
  pstate.page_is_bitmap[0] = 1;
  frames(1);
  EXPECT_EQ(text("p"), "0x0000.0001");
  EXPECT_EQ(text("q"), "0");
  pstate.page_is_bitmap[0] = 0;
}

TEST_F(Stat, DeveloperKeyboardNeedsTheRegisterBit) {
  cart(
      "function _update() k1 = stat(28, 4) k2 = stat(30) k3 = stat(31)\n"
      "poke(0x5F2D, 1)\n"
      "k4 = stat(28, 4) k5 = stat(28, 'x') k6 = stat(30) k7 = stat(31) k8 = stat(31) k9 = stat(31) k10 = "
      "stat(28, 5)\n"
      "poke(0x5F2D, 0) end");
  pstate.key_buffer[0] = 'h';
  pstate.key_buffer[1] = 'i';
  pstate.key_buffer_len = 2;
  kelmkey[KELM_KEY_A] = 1;
  frames(1);
  kelmkey[KELM_KEY_A] = 0;
  EXPECT_EQ(texts("k", 10),
            (std::vector<std::string>{"false", "false", "", "true", "0", "true", "h", "i", "", "false"}));
}

// Of the developer keyboard codes, only those that read keys tell a library cart's player;
// 29 counts joysticks.
TEST_F(Stat, OnlyKeyboardCodesShowTheDeveloperKeyboardNotice) {
  cart("function _update() poke(0x5F2D, 1) j = stat(29) end");
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "1234");  // a library cart
  audio_standin::messages().clear();
  frames(1);
  EXPECT_TRUE(audio_standin::messages().empty());
  cart("function _update() poke(0x5F2D, 1) k = stat(30) end");
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "1234");
  frames(1);
  EXPECT_EQ(audio_standin::messages(), (std::vector<std::string>{"devkit keyboard enabled|2000"}));
  pstate.running_cart_lid[0] = 0;
}

class CartData : public Api {
 protected:
  std::string folder;
  void SetUp() override {
    Api::SetUp();
    char tmpl[] = "/tmp/kq_cdata_XXXXXX";
    folder = mkdtemp(tmpl);
    snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", folder.c_str());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + folder + "'";
    if (system(cmd.c_str())) {
    }
    Api::TearDown();
  }
  std::string file(const char *id) {
    std::ifstream in(folder + "/" + id + ".kqd.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(CartData, DgetAndDsetNeedCartdataFirst) {
  cart("x = dget(0)");
  EXPECT_NE(error_log().find("dget called before cartdata()"), std::string::npos) << error_log();
  cart("dset(0, 1)");
  EXPECT_NE(error_log().find("dset called before cartdata()"), std::string::npos) << error_log();
}

TEST_F(CartData, PersistsAcrossTwoRuns) {
  cart(
      "r = tostr(cartdata('zz_t')) dset(3, -1) a = dget(64) b = dget(-1)\n"
      "function _update() end");
  EXPECT_EQ(text("r"), "false");  // no file yet
  EXPECT_EQ(text("a"), "0");
  EXPECT_EQ(text("b"), "0");
  EXPECT_EQ(pstate.cartdata_dirty, 1);
  ASSERT_EQ(save_cdata(), 0);
  EXPECT_EQ(pstate.cartdata_dirty, 0);
  std::string data = file("zz_t");
  ASSERT_EQ(data.size(), 520u);
  EXPECT_EQ(data.substr(0, 65), "000000000000000000000000ffff0000" + std::string(32, '0') + "\n");

  cart("r = tostr(cartdata('zz_t')) v = dget(3) dset(3, -1)\nfunction _update() end");
  EXPECT_EQ(text("r"), "true");
  EXPECT_EQ(number("v"), -1);
  EXPECT_EQ(pstate.cartdata_dirty, 0);  // the same value again leaves the flag
}

// A reset the cart asks for restarts it with what it stored, as run() does, also when the
// frame slice's periodic save was not yet due.
TEST_F(CartData, ResetRequestedByTheCartKeepsWhatItStored) {
  run("cartdata('zz_reset') dset(5, 7) extcmd('reset')\nfunction _update() end");
  pstate.cartdata_save_time = kelm_get_time();
  frames(1);
  ASSERT_EQ(pstate.reset_glitch, 1) << error_log();
  pstate.reset_glitch = 0;
  const std::string data = file("zz_reset");
  ASSERT_EQ(data.size(), 520u);
  EXPECT_EQ(data.substr(40, 8), "00070000");
  cart("cartdata('zz_reset') v = dget(5)");
  EXPECT_EQ(number("v"), 7);
}

TEST_F(CartData, IdRules) {
  cart(
      "long = '' for i = 1, 65 do long ..= 'x' end\n"
      "r1 = select('#', cartdata()) r2 = select('#', cartdata({})) r3 = select('#', cartdata(long))\n"
      "done = true\nfunction _update() end");
  ASSERT_EQ(text("done"), "true") << error_log();
  EXPECT_EQ(texts("r", 3), (std::vector<std::string>{"0", "0", "0"}));
  cart("cartdata('Upper')");
  EXPECT_NE(error_log().find("cart data id: bad char"), std::string::npos) << error_log();
  cart("cartdata('a') cartdata('b') cartdata('c') cartdata('d') cartdata('a') ok = true cartdata('e')");
  EXPECT_EQ(text("ok"), "true");
  EXPECT_NE(error_log().find("too many cartdata() slots"), std::string::npos) << error_log();
  // The slots are counted before the id's letters: a fifth id is one too many, also a bad one.
  cart("cartdata('a') cartdata('b') cartdata('c') cartdata('d') cartdata('E')");
  EXPECT_NE(error_log().find("too many cartdata() slots"), std::string::npos) << error_log();
  EXPECT_EQ(error_log().find("bad char"), std::string::npos) << error_log();
}

TEST_F(CartData, LenientReadingOfDamagedFiles) {
  {
    std::ofstream out(folder + "/damaged.kqd.txt");
    out << "0001000 0xZZ FFFF0000";  // only hex digits count: 00010000, FFFF0000, then zero
  }
  cart("cartdata('damaged') a = dget(0) b = dget(1) c = dget(2)\nfunction _update() end");
  EXPECT_EQ(number("a"), 1);
  EXPECT_EQ(number("b"), -1);
  EXPECT_EQ(number("c"), 0);
}

// Reading counts the digits 0-9, a-f and A-F and nothing beside them (the characters one
// before and one after each range are skipped).
TEST_F(CartData, DigitsAtTheEndsOfTheirRangesAndOnePast) {
  {
    std::ofstream out(folder + "/digits.kqd.txt");
    out << "/0:9`a@AgfGF00";
  }
  cart("r = cartdata('digits')\nfunction _update() end");
  EXPECT_EQ(text("r"), "true") << error_log();
  EXPECT_EQ((uint32_t)pstate.cartdata[0], 0x09AAFF00u);
  EXPECT_EQ(pstate.cartdata[1], 0);
}

// A file is read up to its first 1,024 bytes and its first 512 digits: a digit at byte 1,024 is
// read and one at 1,025 is not; the 512th digit is read and a 513th is not.
TEST_F(CartData, FileReadAtItsEndsAndOnePast) {
  struct Case {
    const char *id;
    std::string text;
    int word;
    uint32_t value;
  };
  std::string full;
  for (int i = 0; i < 8; i++) full += std::string(64, i == 7 ? '1' : '0') + "\n";
  full[518] = 'f';
  const Case cases[] = {{"last", std::string(1023, 'z') + "1", 0, 1},
                        {"past", std::string(1024, 'z') + "1", 0, 0},
                        {"digits", full + "e", 63, 0x1111111Fu}};
  for (const Case &c : cases) {
    {
      std::ofstream out(folder + "/" + c.id + ".kqd.txt", std::ios::binary);
      out << c.text;
    }
    cart(std::string("r = cartdata('") + c.id + "')\nfunction _update() end");
    EXPECT_EQ(text("r"), "true") << c.id << error_log();
    EXPECT_EQ((uint32_t)pstate.cartdata[c.word], c.value) << c.id;
  }
}

// Ids of the letters a-z, the digits, "-" and "_" are taken (their ends among them), the
// characters one past each range are refused; so is no id of 64 characters, which is saved.
TEST_F(CartData, IdCharactersAndLengthAtTheirEndsAndOnePast) {
  struct Case {
    std::string id;
    bool taken;
  };
  const Case cases[] = {{"a", true},  {"z", true},  {"0", true},
                        {"9", true},  {"`", false}, {"{", false},
                        {"/", false}, {":", false}, {std::string(64, 'x'), true}};
  for (const Case &c : cases) {
    cart("r = cartdata('" + c.id + "') done = true\nfunction _update() end");
    EXPECT_EQ(text("done"), c.taken ? "true" : "<nil>") << c.id << error_log();
    if (!c.taken) {
      EXPECT_NE(error_log().find("cart data id: bad char"), std::string::npos) << c.id << error_log();
    }
  }
  cart("cartdata('" + std::string(64, 'x') + "') dset(63, 2)\nfunction _update() end");
  ASSERT_EQ(save_cdata(), 0);
  const std::string data = file(std::string(64, 'x').c_str());
  ASSERT_EQ(data.size(), 520u);
  EXPECT_EQ(data.substr(511), "00020000\n");
}

TEST_F(Sound, SerialConvertsLengthsToBits) {
  cart(
      "a = serial(0x804, 0x4300, 1.5) b = select('#', serial(0x805, 'baud=9600'))"
      " c = serial(0x806, 0x4300, 0.125, 3) d = serial(0x807, 0x4300, 2, 0)");
  EXPECT_EQ(number("a"), 1.5);  // 12 bits moved = 1.5 bytes
  EXPECT_EQ(number("b"), 0);
  EXPECT_EQ(number("c"), 0.375);  // one bit, three times
  EXPECT_EQ(number("d"), 0);      // repeated no times
  std::vector<std::string> want = {"serial_write 2052 17152 12", "serial_params 2053 baud=9600",
                                   "serial_write 2054 17152 1", "serial_write 2054 17152 1",
                                   "serial_write 2054 17152 1"};
  EXPECT_EQ(audio_standin::calls(), want);
}

// A parameter text of 256 characters reaches the channel; one of 257 is ignored.
TEST_F(Sound, SerialParameterTextAtItsLongestAndOnePast) {
  for (int n : {256, 257}) {
    const std::string text(n, 'x');
    cart("serial(0x805, '" + text + "') done = true");
    ASSERT_EQ(this->text("done"), "true") << error_log();
    const std::vector<std::string> want =
        n <= 256 ? std::vector<std::string>{"serial_params 2053 " + text} : std::vector<std::string>{};
    EXPECT_EQ(audio_standin::calls(), want) << n;
    audio_standin::reset();
  }
}

namespace {

// An id that cannot name the cart's data is refused with the reason: a NUL (which would cut
// the id short and open the data of "a") as any bad character, an id too long for a data file
// with no result, and neither makes a file.
TEST_F(CartData, IdsThatCannotNameTheDataAreRefusedWithTheReason) {
  cart("cartdata('a\\0b')");
  EXPECT_NE(error_log().find("cart data id: bad char"), std::string::npos) << error_log();
  const std::string said =
      rt_test::console_output([&] { cart("n = select('#', cartdata('" + std::string(300, 'a') + "'))"); });
  EXPECT_EQ(said, "cartdata: bad cart data id\n");
  EXPECT_EQ(text("n"), "0");
  save_cdata();
  EXPECT_EQ(file("a"), "");
  EXPECT_EQ(file(std::string(300, 'a').c_str()), "");
}

}  // namespace

// The slots of a cart's data at each end and one past: 0 and 63 are kept and read back, -1 and 64
// are neither kept nor read, and leave the data unchanged (not dirty).
TEST_F(CartData, SlotsAtEachEndAndOnePast) {
  cart("cartdata('zz_ends') dset(-1, 3) dset(64, 4)\nfunction _update() end");
  EXPECT_EQ(pstate.cartdata_dirty, 0);
  cart(
      "cartdata('zz_ends') dset(0, 1) dset(63, 2) a = dget(0) b = dget(63) c = dget(-1) d = dget(64)\n"
      "function _update() end");
  expect_numbers({{"a", 1}, {"b", 2}, {"c", 0}, {"d", 0}});
  EXPECT_EQ(pstate.cartdata_dirty, 1);
}

// sfx at each end of its numbers, channels and offsets and one past: numbers past 63 play 63,
// channels -2 to 3 are taken and -3 and 4 refused, offsets past 31 play from 31 and below 0 from
// 0; stopping a number everywhere takes 0 to 63 and nothing past them.
TEST_F(Sound, SfxArgumentsAtEachBoundAndOnePast) {
  const struct {
    const char *code;
    std::vector<std::string> calls;
  } cases[] = {
      {"sfx(64)", {"stop_sfx 63", "play_sfx_ex 63 0 0 ch -1"}},
      {"sfx(1, -3)", {}},
      {"sfx(1, 4)", {}},
      {"sfx(1, 3)", {"stop_sfx 1", "play_sfx_ex 1 0 0 ch 3"}},
      {"sfx(1, 0, -1)", {"stop_sfx 1", "play_sfx_ex 1 0 0 ch 0"}},
      {"sfx(1, 0, 32)", {"stop_sfx 1", "play_sfx_ex 1 31 0 ch 0"}},
      {"sfx(0, -2)", {"stop_sfx 0"}},
      {"sfx(63, -2)", {"stop_sfx 63"}},
      {"sfx(64, -2)", {}},
  };
  for (const auto &c : cases) {
    cart(c.code);
    EXPECT_EQ(audio_standin::calls(), c.calls) << c.code;
    audio_standin::reset();
  }
}
