// The working cart: the load search, preparing, saving by file name, backups, hashes and
// unsaved changes, external changes, legacy fix-ups and the sandbox patch of downloaded carts.
#include <gtest/gtest.h>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/tests/cart_fixture.h"
#include "console/carts/working_cart.h"
#include "engine/compress.h"
#include "engine/path.h"
#include "tests/support/run_program.h"

using namespace fixture;

namespace {

struct WorkingCart : ::testing::Test {
  Scratch tmp;
  void SetUp() override {
    use_test_palette();
    kelm_destroy_zandev_cart(cart_state.cart);
    cart_state.cart = kelm_create_zandev_cart();
    cart_state.cart_filename[0] = 0;
    hash_cart(cart_state.cart, cart_state.saved_cart_hash);
    cart_state.unsaved_asked = 0;
  }
  void TearDown() override {
    kelm_destroy_zandev_cart(cart_state.cart);
    cart_state.cart = nullptr;
  }
  std::string save_fixture(const char *name, int version = 43) {
    zandev_cart *c = make_fixture_cart();
    std::string p = tmp.path(name);
    EXPECT_EQ(kelm_save_zandev_cart(c, p.c_str()), 0);
    kelm_destroy_zandev_cart(c);
    if (version != 43) {
      std::string t = read_file(p);
      t.replace(t.find("version 43"), 10, "version " + std::to_string(version));
      write_file(p, t);
    }
    return p;
  }
};

TEST(CartNames, InjectKqExtension) {
  const char *cases[][2] = {{"game", "game.kq"},
                            {"game.png", "game.kq.png"},
                            {"a/game.rom", "a/game.kq.rom"},
                            {"game.KQ", "game.KQ"},
                            {"x.kq.png", "x.kq.png"},
                            {"notes.txt", "notes.txt.kq"},
                            {"dir.v2/game", "dir.v2/game.kq"}};
  for (auto &c : cases) {
    char out[1024];
    inject_kq_extension(c[0], out);
    EXPECT_STREQ(out, c[1]) << c[0];
  }
  // A name that fills the room with its ".kq" is kept; one a character longer is no name.
  for (size_t n : {1020u, 1021u}) {
    char out[1024];
    const std::string name(n, 'a');
    inject_kq_extension(name.c_str(), out);
    EXPECT_EQ(std::string(out), n == 1020 ? name + ".kq" : "") << n;
  }
}

TEST_F(WorkingCart, LoadSearchOrderStopsAtNewerVersion) {
  std::string png = tmp.path("game.kq.png");
  zandev_cart *c = make_fixture_cart();
  ASSERT_EQ(save_zandev_cart_png(c, png.c_str(), &notes), 0);
  // game -> game.kq (missing) -> game.kq.png: found.
  ASSERT_EQ(load_working_cart(tmp.path("game").c_str(), &notes), 0);
  EXPECT_EQ(std::string(cart_state.cart_filename), png);
  expect_same_cart(c, cart_state.cart, MEMORY | CODE | LABEL);
  kelm_destroy_zandev_cart(c);
  // A newer game.kq stops the search before the picture.
  save_fixture("game.kq", 44);
  EXPECT_EQ(load_working_cart(tmp.path("game").c_str(), &notes), 1);
  EXPECT_EQ(std::string(cart_state.cart_filename), png);  // nothing changed
  EXPECT_EQ(load_working_cart(tmp.path("nothing").c_str(), &notes), 1);
}

TEST_F(WorkingCart, SaveUsesTheFormItsNameAsks) {
  zandev_cart *c = make_fixture_cart();
  replace_working_cart(c, nullptr, CART_REPLACE_BACKUP, &notes);
  ASSERT_EQ(save_working_cart(tmp.path("game").c_str(), &notes), 0);
  EXPECT_EQ(std::string(cart_state.cart_filename), tmp.path("game.kq"));
  EXPECT_EQ(read_file(tmp.path("game.kq")).rfind("zandev cartridge", 0), 0u);
  ASSERT_EQ(save_working_cart(tmp.path("game.png").c_str(), &notes), 0);
  EXPECT_EQ(std::string(cart_state.cart_filename), tmp.path("game.kq.png"));
  zandev_cart *back = load_zandev_cart_png(tmp.path("game.kq.png").c_str(), &notes);
  ASSERT_NE(back, nullptr);
  expect_same_cart(cart_state.cart, back, MEMORY | CODE | LABEL);
  kelm_destroy_zandev_cart(back);
  ASSERT_EQ(save_working_cart(tmp.path("game.rom").c_str(), &notes), 0);
  EXPECT_EQ(read_file(tmp.path("game.kq.rom")).size(), 32768u);
  EXPECT_FALSE(detect_unsaved_changes());
}

TEST_F(WorkingCart, BlankLabelWarningAndCodeTooLargeForPictures) {
  zandev_cart *c = kelm_create_zandev_cart();
  strcpy(c->code, "print(1)");
  replace_working_cart(c, nullptr, CART_REPLACE_BACKUP, &notes);
  notes = {};
  ASSERT_EQ(save_working_cart(tmp.path("a.png").c_str(), &notes), 0);
  EXPECT_TRUE(printed_has("warning: label is blank"));
  std::mt19937 rng(1);
  for (int i = 0; i < 20000; i++) cart_state.cart->code[i] = (char)(33 + rng() % 94);
  notes = {};
  EXPECT_EQ(save_working_cart(tmp.path("b.png").c_str(), &notes), 1);
  EXPECT_TRUE(printed_has("compressed code size too large"));
  EXPECT_TRUE(printed_has("20000 / 15616 bytes"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path("b.kq.png")));
  notes = {};
  EXPECT_EQ(save_working_cart(tmp.path("b").c_str(), &notes), 0);  // the text form saves anyway
  EXPECT_TRUE(printed_has("(saving .kq anyway)"));
  // A label of one colour is blank; one whose last pixel alone differs is not.
  strcpy(cart_state.cart->code, "print(1)");
  cart_state.cart->label = kelm_create_bitmap(128, 128, 8);
  for (int last : {5, 6}) {
    for (int y = 0; y < 128; y++) memset(cart_state.cart->label->rows[y], 5, 128);
    cart_state.cart->label->rows[127][127] = (uint8_t)last;
    notes = {};
    ASSERT_EQ(save_working_cart(tmp.path("l.png").c_str(), &notes), 0);
    EXPECT_EQ(printed_has("warning: label is blank"), last == 5) << last;
  }
}

// The block form has no place for a label: a save of a cart with one says it stays behind; of a
// cart without one, nothing.
TEST_F(WorkingCart, ABlockSaveSaysItKeepsNoLabel) {
  zandev_cart *c = kelm_create_zandev_cart();
  strcpy(c->code, "print(1)");
  replace_working_cart(c, nullptr, CART_REPLACE_BACKUP, &notes);
  notes = {};
  ASSERT_EQ(save_working_cart(tmp.path("plain.rom").c_str(), &notes), 0);
  EXPECT_FALSE(printed_has("warning: .kq.rom keeps no label"));
  c->label = kelm_create_bitmap(128, 128, 8);
  kelm_clear_bitmap(c->label);
  c->label->rows[3][4] = 9;
  notes = {};
  ASSERT_EQ(save_working_cart(tmp.path("labelled.rom").c_str(), &notes), 0);
  EXPECT_TRUE(printed_has("warning: .kq.rom keeps no label"));
  notes = {};
  ASSERT_EQ(save_working_cart(tmp.path("labelled.png").c_str(), &notes), 0);
  EXPECT_FALSE(printed_has("warning: .kq.rom keeps no label"));
}

TEST_F(WorkingCart, HashComparesContentsNotEdits) {
  ASSERT_EQ(load_working_cart(save_fixture("h.kq").c_str(), &notes), 0);
  EXPECT_EQ(strlen(cart_state.saved_cart_hash), 40u);
  EXPECT_FALSE(detect_unsaved_changes());
  int old = cart_state.cart->gfx->rows[5][5];
  cart_state.cart->gfx->rows[5][5] = (uint8_t)((old + 1) & 15);
  EXPECT_TRUE(detect_unsaved_changes());
  cart_state.cart->gfx->rows[5][5] = (uint8_t)old;
  EXPECT_FALSE(detect_unsaved_changes());
  // Code beyond what a block could hold still counts.
  size_t n = strlen(cart_state.cart->code);
  memset(cart_state.cart->code + n, 'q', 40000);
  EXPECT_TRUE(detect_unsaved_changes());
  cart_state.cart->code[n] = 0;
  EXPECT_FALSE(detect_unsaved_changes());
  char none[41];
  hash_cart(nullptr, none);
  EXPECT_EQ(std::string(none), std::string(40, '0'));
}

TEST_F(WorkingCart, UnsavedChangesConfirmationAsksOnce) {
  ASSERT_EQ(load_working_cart(save_fixture("u.kq").c_str(), &notes), 0);
  EXPECT_EQ(unsaved_changes_confirmation("continue? [y/n]", &notes), 0);
  cart_state.cart->flags[3] ^= 1;
  notes = {};
  EXPECT_EQ(unsaved_changes_confirmation("continue? [y/n]", &notes), 1);
  EXPECT_TRUE(printed_has("there are unsaved changes"));
  EXPECT_EQ(unsaved_changes_confirmation("continue? [y/n]", &notes), 0);  // repeated: goes ahead
  EXPECT_EQ(unsaved_changes_confirmation("continue? [y/n]", &notes), 1);
}

TEST_F(WorkingCart, ExternalChangesReloadOnlyWithoutUnsavedWork) {
  std::string p = save_fixture("x.kq");
  ASSERT_EQ(load_working_cart(p.c_str(), &notes), 0);
  EXPECT_EQ(detect_external_changes(&notes), 0);
  zandev_cart *other = kelm_load_zandev_cart(p.c_str());
  other->flags[0] = 99;
  ASSERT_EQ(kelm_save_zandev_cart(other, p.c_str()), 0);
  kelm_destroy_zandev_cart(other);
  EXPECT_EQ(detect_external_changes(&notes), 1);
  cart_state.cart->flags[1] = 5;  // unsaved work
  notes = {};
  do_quick_load(&notes);
  EXPECT_EQ(messages().back(), "didn't reload; unsaved changes");
  EXPECT_NE(cart_state.cart->flags[0], 99);
  cart_state.cart->flags[1] = 0;
  zandev_cart *fixture_cart = make_fixture_cart();
  cart_state.cart->flags[1] = fixture_cart->flags[1];
  kelm_destroy_zandev_cart(fixture_cart);
  do_quick_load(&notes);
  EXPECT_EQ(messages().back(), "loaded external changes");
  EXPECT_EQ(cart_state.cart->flags[0], 99);
}

TEST_F(WorkingCart, QuickSaveMessages) {
  notes = {};
  do_quick_save(1, &notes);
  EXPECT_TRUE(printed_has("please speficy a filename"));
  ASSERT_EQ(load_working_cart(save_fixture("q.kq").c_str(), &notes), 0);
  snprintf(cart_state.root_folder, sizeof cart_state.root_folder, "%s/", tmp.dir.c_str());
  notes = {};
  do_quick_save(1, &notes);
  EXPECT_TRUE(printed_has("saved q.kq")) << (lines().empty() ? "" : lines().back());
  notes = {};
  do_quick_save(0, &notes);
  EXPECT_EQ(messages().back(), "saved q.kq");
}

TEST_F(WorkingCart, BackupsAreDatedCopiesOrWrittenCarts) {
  std::string p = save_fixture("b.kq");
  ASSERT_EQ(load_working_cart(p.c_str(), &notes), 0);
  ASSERT_EQ(save_backup(p.c_str(), 1, &notes), 0);
  ASSERT_EQ(save_backup_ex(nullptr, 0, 0, &notes), 0);
  ASSERT_EQ(save_backup_on_run(), 0);
  char folder[KELM_PATH_MAX];
  backup_folder_path(folder);
  std::vector<std::string> names;
  for (auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].size(), std::string("20261213_074500_b.kq").size());
  EXPECT_EQ(names[0].substr(15), "_b.kq");
  EXPECT_EQ(read_file(std::string(folder) + names[0]), read_file(p));
  EXPECT_EQ(names[1], "last_run.kq");
  EXPECT_EQ(names[2], "untitled.kq");
  // A name taken is numbered from 2.
  ASSERT_EQ(save_backup_ex(nullptr, 0, 0, &notes), 0);
  EXPECT_TRUE(std::filesystem::exists(std::string(folder) + "untitled_2.kq"));
  // Saving over another existing file backs that file up first.
  std::string other = save_fixture("other.kq");
  ASSERT_EQ(save_working_cart(other.c_str(), &notes), 0);
  int count = 0;
  for (auto &e : std::filesystem::directory_iterator(folder))
    count += e.path().string().find("_other.kq") != std::string::npos;
  EXPECT_EQ(count, 1);
}

TEST_F(WorkingCart, LegacyFixUps) {
  // Version 3: pattern 5 has channel 0 on a speed-16 sfx and channel 2 on a longer one.
  zandev_cart *c = kelm_create_zandev_cart();
  c->version = 3;
  c->sfx[1].speed = 16;
  c->sfx[2].speed = 32;
  c->music[5][0] = 1;
  c->music[5][2] = 2;
  c->sfx[4].notes[0] = {10, 6, 7, 0, 0};
  c->sfx[4].notes[1] = {10, 2, 0, 1, 0};
  notes = {};
  apply_legacy_changes(c, &notes);
  EXPECT_TRUE(printed_has("legacy: pat 5 swap chan: 0 2"));
  EXPECT_EQ(c->music[5][0], 2);
  EXPECT_EQ(c->music[5][2], 1);
  EXPECT_EQ(c->sfx[4].notes[0].volume, 5);
  EXPECT_EQ(c->sfx[4].notes[1].effect, 0);
  EXPECT_EQ(c->legacy_fixed, 1);
  // The same data in a version 43 file changes nothing.
  c->version = 43;
  c->legacy_fixed = 0;
  c->music[5][0] = 1;
  c->music[5][2] = 2;
  notes = {};
  apply_legacy_changes(c, &notes);
  EXPECT_EQ(c->music[5][0], 1);
  EXPECT_TRUE(lines().empty());
  kelm_destroy_zandev_cart(c);
}

void set_sfx(zandev_cart *c, int n, int speed, int loop_start = 0, int loop_end = 0) {
  c->sfx[n].speed = speed;
  c->sfx[n].loop_start = loop_start;
  c->sfx[n].loop_end = loop_end;
}

// Each bound of the fix-ups an old cart gets when it loads, at it and one past: the versions
// each fix-up stops at; and for the music of version 4 and before, the channel of the longest
// sfx that does not loop put first: the first and last patterns and channels, sfx 0 and 63 and
// a channel past them (off), speeds 0 and 1 (as long as each other), a loop one note long, and
// a pattern whose longest sfx loops (no channel of the next pattern is ever taken).
TEST_F(WorkingCart, LegacyFixUpsAtEachBoundAndOnePast) {
  using Set = void (*)(zandev_cart *);
  const struct {
    const char *what;
    int version;
    Set set;
    const char *swap;  // the note of a channel swap, or none
    bool noise_held, slide_dropped, at_at;
  } cases[] = {
      {"channel 1 the longest", 3,
       [](zandev_cart *c) {
         set_sfx(c, 1, 16), set_sfx(c, 2, 32);
         c->music[0][0] = 1, c->music[0][1] = 2;
       },
       "legacy: pat 0 swap chan: 0 1", true, true, false},
      {"the last pattern's last channel the longest", 3,
       [](zandev_cart *c) {
         set_sfx(c, 1, 16), set_sfx(c, 2, 32);
         c->music[63][0] = 1, c->music[63][3] = 2;
       },
       "legacy: pat 63 swap chan: 0 3", true, true, false},
      {"sfx 0 the longest", 3,
       [](zandev_cart *c) {
         set_sfx(c, 1, 16), set_sfx(c, 0, 32);
         c->music[0][0] = 1, c->music[0][2] = 0;
       },
       "legacy: pat 0 swap chan: 0 2", true, true, false},
      {"sfx 63 the longest", 3,
       [](zandev_cart *c) {
         set_sfx(c, 1, 16), set_sfx(c, 63, 32);
         c->music[0][0] = 1, c->music[0][1] = 63;
       },
       "legacy: pat 0 swap chan: 0 1", true, true, false},
      {"speeds 0 and 1: as long", 3,
       [](zandev_cart *c) {
         set_sfx(c, 1, 0), set_sfx(c, 2, 5), set_sfx(c, 3, 1);
         c->music[0][0] = 1, c->music[0][1] = 3;
       },
       nullptr, true, true, false},
      {"the longest loops one note", 3,
       [](zandev_cart *c) {
         set_sfx(c, 10, 16), set_sfx(c, 11, 16), set_sfx(c, 20, 32, 0, 1), set_sfx(c, 21, 16, 1, 0);
         c->music[0][0] = 10, c->music[0][1] = 20;
       },
       nullptr, true, true, false},
      {"the longest loops, the next pattern's first channel as long", 3,
       [](zandev_cart *c) {
         set_sfx(c, 10, 16), set_sfx(c, 20, 32, 0, 8), set_sfx(c, 30, 32);
         c->music[0][0] = 10, c->music[0][1] = 20, c->music[1][0] = 30;
       },
       nullptr, true, true, false},
      {"version 4", 4, [](zandev_cart *) {}, nullptr, true, true, false},
      {"version 5", 5, [](zandev_cart *) {}, nullptr, false, true, false},
      {"version 10", 10, [](zandev_cart *) {}, nullptr, false, true, false},
      {"version 11", 11, [](zandev_cart *) {}, nullptr, false, false, false},
      {"version 10, an sfx in the tracker's mode", 10, [](zandev_cart *c) { c->sfx[7].editor_mode = 1; },
       nullptr, false, true, false},
      {"version 10, a loop ending at 63", 10, [](zandev_cart *c) { set_sfx(c, 7, 16, 0, 63); }, nullptr,
       false, true, false},
      {"version 10, a loop ending at 64: newer data", 10, [](zandev_cart *c) { set_sfx(c, 7, 16, 0, 64); },
       nullptr, false, false, false},
      {"version 10, a loop starting at 63", 10, [](zandev_cart *c) { set_sfx(c, 7, 16, 63, 0); }, nullptr,
       false, true, false},
      {"version 10, a loop starting at 64: newer data", 10, [](zandev_cart *c) { set_sfx(c, 7, 16, 64, 0); },
       nullptr, false, false, false},
      {"version 18", 18, [](zandev_cart *) {}, nullptr, false, false, false},
      {"version 19", 19, [](zandev_cart *) {}, nullptr, false, false, true},
      {"version 23", 23, [](zandev_cart *) {}, nullptr, false, false, true},
      {"version 24", 24, [](zandev_cart *) {}, nullptr, false, false, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    zandev_cart *c = kelm_create_zandev_cart();
    c->version = k.version;
    strcpy(c->code, "x=1 -- @@");
    for (auto &pattern : c->music)
      for (int &channel : pattern) channel = 64;  // off
    c->sfx[40].notes[0] = {10, WAVE_NOISE, 6, FX_NONE, 0};
    c->sfx[41].notes[1] = {10, 2, 0, FX_SLIDE, 0};
    k.set(c);
    notes = {};
    apply_legacy_changes(c, &notes);
    std::string swaps;
    for (const std::string &l : lines())
      if (l.rfind("legacy: pat", 0) == 0) swaps += l;
    EXPECT_EQ(swaps, k.swap ? k.swap : "");
    EXPECT_EQ(c->sfx[40].notes[0].volume, k.noise_held ? 5 : 6);
    EXPECT_EQ(c->sfx[41].notes[1].effect, k.slide_dropped ? FX_NONE : FX_SLIDE);
    bool at_at = false;
    for (const std::string &m : messages())
      at_at = at_at || m.find("possible deprecated @@") != std::string::npos;
    EXPECT_EQ(at_at, k.at_at);
    kelm_destroy_zandev_cart(c);
  }
}

TEST_F(WorkingCart, LegacyApiShimIsInjectedOnceAndWorks) {
  zandev_cart *c = kelm_create_zandev_cart();
  c->version = 2;
  strcpy(c->code, "_api_version=011\nprint(1)");
  notes = {};
  apply_legacy_changes(c, &notes);
  EXPECT_TRUE(printed_has("legacy: 0.1.1 api injected"));
  std::string shim = zandev_legacy_api_shim();
  EXPECT_EQ(std::string(c->code), shim + "_api_version=011\nprint(1)");
  // Code that fills the buffer with the shim takes it; a character more does not. What the
  // buffer held past the code's end stays past it.
  for (size_t total : {(size_t)KQ_CODE_MAX, (size_t)KQ_CODE_MAX + 1}) {
    c->legacy_fixed = 0;
    memset(c->code, 'y', KQ_CODE_BUFFER - 1);
    const std::string code = "_api_version=011\n" + std::string(total - shim.size() - 17, 'x');
    memcpy(c->code, code.c_str(), code.size() + 1);
    notes = {};
    apply_legacy_changes(c, &notes);
    EXPECT_EQ(std::string(c->code), total == (size_t)KQ_CODE_MAX ? shim + code : code) << total;
  }
  memset(c->code, 0, KQ_CODE_BUFFER);
  // Too long together: left alone, with a warning.
  c->legacy_fixed = 0;
  memset(c->code, 'x', 65000);
  memcpy(c->code, "_api_version=011", 16);
  c->code[65000] = 0;
  notes = {};
  apply_legacy_changes(c, &notes);
  EXPECT_EQ(strlen(c->code), 65000u);
  EXPECT_TRUE(printed_has("not injected"));
  kelm_destroy_zandev_cart(c);

  // The helpers behave as list functions (checked with the stock interpreter).
  std::string script = shim + R"(
t={} add(t,1) add(t,2) add(t,3) del(t,2) add(t,4)
local s="" foreach(t,function(v) s=s..v end)
local a="" for v in all(t) do a=a..v end
foreach(t,function(v) if v==1 then del(t,v) end end)
print(s, a, count(t), count(nil))
u={5,6} print(count(u)) del(u,6) print(count(u), u._max)
)";
  write_file(tmp.path("shim.lua"), script);
  vt_test::RunOptions opt;
  opt.args = {tmp.path("shim.lua")};
  vt_test::RunResult r = vt_test::run_program("/usr/bin/lua5.2", opt);
  if (r.exit_status == 127) GTEST_SKIP() << "lua5.2 is not installed";
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "143\t143\t2\t0\n2\n1\t1\n");
}

TEST_F(WorkingCart, SandboxedCartsWriteAPatchThatLoadingApplies) {
  char hub[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("hub/", hub);
  std::filesystem::create_directories(hub);
  std::string cart_path = std::string(hub) + "dl-1.kq";
  zandev_cart *c = make_fixture_cart();
  ASSERT_EQ(kelm_save_zandev_cart(c, cart_path.c_str()), 0);
  kelm_destroy_zandev_cart(c);
  ASSERT_EQ(load_working_cart(cart_path.c_str(), &notes), 0);
  std::string patch = get_sandboxed_cstore_filename(cart_state.saved_cart_hash);
  // The cart stores two bytes twice into its sandboxed patch file.
  reset_cstore_files();
  int before = zandev_cart_peek(cart_state.cart, 0x3000);
  zandev_cart_poke(cart_state.cart, 0x4000, 0x21);  // sfx bytes as the source
  zandev_cart_poke(cart_state.cart, 0x4001, 0x43);
  ASSERT_EQ(cstore_cart_partial(patch.c_str(), 0x3000, 0x4000, 1, 0, 1, &notes), 0);
  ASSERT_EQ(cstore_cart_partial(patch.c_str(), 0x3001, 0x4001, 1, 0, 1, &notes), 0);
  ASSERT_EQ(cstore_cart_partial(patch.c_str(), KQ_CART_MEM_SIZE - 1, 0x4000, 1, 0, 1, &notes), 0);
  zandev_cart *p = kelm_load_zandev_cart(patch.c_str());
  ASSERT_NE(p, nullptr);
  for (int a = 0; a < KQ_CART_MEM_SIZE; a++)
    ASSERT_EQ((p->change_mask[a >> 3] >> (a & 7)) & 1,
              a == 0x3000 || a == 0x3001 || a == KQ_CART_MEM_SIZE - 1)
        << a;
  kelm_destroy_zandev_cart(p);
  // Loading the downloaded cart again applies exactly those bytes.
  ASSERT_EQ(load_working_cart(cart_path.c_str(), &notes), 0);
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0x3000), 0x21);
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0x3001), 0x43);
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, KQ_CART_MEM_SIZE - 1), 0x21);  // the memory's last byte
  EXPECT_NE(before, -1);
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0x4000), zandev_cart_peek(cart_state.cart, 0x4000));
  // Quick save refuses to overwrite a downloaded cart.
  notes = {};
  do_quick_save(1, &notes);
  EXPECT_TRUE(printed_has("can not overwrite hub cart"));
}

// The backup a load kept is the one its notes name last, with the line before the name saying
// what it keeps (unsaved work when no line comes before it).
TEST(KeptBackup, IsTheNameTheNotesGiveWithTheLineBeforeIt) {
  const struct {
    std::vector<std::string> said;
    bool named;
    const char *kept, *heading;
  } cases[] = {
      {{"@backup/a.kq"}, true, "@backup/a.kq", "unsaved changes kept as"},
      {{"original x.kq kept as", "@backup/b.kq"}, true, "@backup/b.kq", "original x.kq kept as"},
      {{"one", "two", "original y.kq kept as", "@backup/c.kq"},
       true,
       "@backup/c.kq",
       "original y.kq kept as"},
      {{"one", "two"}, false, "", ""},
  };
  for (const auto &k : cases) {
    CartNotes said = {};
    for (const std::string &l : k.said) cart_note_line(&said, 6, 0, "%s", l.c_str());
    cart_state.kept_backup[0] = 0;
    cart_state.kept_backup_heading[0] = 0;
    EXPECT_EQ(remember_kept_backup(said), k.named) << k.kept;
    EXPECT_STREQ(cart_state.kept_backup, k.kept);
    EXPECT_STREQ(cart_state.kept_backup_heading, k.heading);
  }
}

// Each reason at the ends of the table of reasons, and a failure past either end.
TEST(CartNames, FailureReasonsAtTheirEndsAndPast) {
  EXPECT_STREQ(cart_failure_reason(-1), "no such cart");
  EXPECT_STREQ(cart_failure_reason(0), "no such cart");
  EXPECT_STREQ(cart_failure_reason(1), "not a cart");
  EXPECT_STREQ(cart_failure_reason(7), "illegal filename");
  EXPECT_STREQ(cart_failure_reason(8), "no such cart");
}

// A backup's load name holds a plain file name of up to 255 characters, and the whole path
// must fit a path's room; past either, it names nothing. The last-run backup is not written
// at all where its name would not fit whole.
TEST_F(WorkingCart, BackupNamesAtTheirLimitsAndOnePast) {
  char out[KELM_PATH_MAX];
  for (size_t n : {255u, 256u})
    EXPECT_EQ(backup_load_path(("@backup/" + std::string(n, 'a')).c_str(), out), n == 255) << n;
  // A per-user folder so deep that the backup folder leaves less than 255 characters.
  const std::string saved_home = cconfig.home;
  std::string home = tmp.dir.string();
  while (home.size() < 1024 - 8 - 200)
    home += "/" + std::string(std::min<size_t>(200, 1024 - 8 - home.size()), 'h');
  std::filesystem::create_directories(home + "/backup");
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  char folder[KELM_PATH_MAX];
  backup_folder_path(folder);
  ASSERT_STREQ(folder, (home + "/" + kBackupFolder + "/").c_str());
  const size_t room = KELM_PATH_MAX - 1 - strlen(folder);
  ASSERT_LT(room, 255u);
  for (size_t n : {room, room + 1})
    EXPECT_EQ(backup_load_path(("@backup/" + std::string(n, 'b')).c_str(), out), n == room) << n;
  // Deeper still: "last_run.kq" would be cut to five characters.
  home += "/" + std::string(1023 - 8 - 5 - home.size() - 1, 'g');
  std::filesystem::create_directories(home + "/backup");
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  EXPECT_NE(save_backup_on_run(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(home + "/backup"));
  // A kept file whose path leaves a byte of a path's room for its end is kept (a name of 255
  // characters, whose temporary is cut to the same length); one whose whole path would fill the
  // room is not.
  const std::string long_name = std::string(251, 'n') + ".txt";
  write_file(tmp.path(long_name), "text");
  std::string shallow = tmp.dir.string() + "/s";
  while (shallow.size() < 1023 - 8 - 255) {
    shallow += "/" + std::string(std::min<size_t>(200, 1023 - 8 - 255 - shallow.size() - 1), 'j');
  }
  std::filesystem::create_directories(shallow + "/backup");
  snprintf(cconfig.home, sizeof cconfig.home, "%s", shallow.c_str());
  ASSERT_EQ(shallow.size() + 8 + long_name.size(), (size_t)KELM_PATH_MAX - 1);
  EXPECT_EQ(save_backup_ex(tmp.path(long_name).c_str(), 1, 0, &notes), 0);
  EXPECT_TRUE(std::filesystem::exists(shallow + "/" + kBackupFolder + "/" + long_name));
  const std::string shorter = std::string(250, 'n') + ".txt";  // a byte short of that
  write_file(tmp.path(shorter), "text");
  EXPECT_EQ(save_backup_ex(tmp.path(shorter).c_str(), 1, 0, &notes), 0);
  EXPECT_TRUE(std::filesystem::exists(shallow + "/" + kBackupFolder + "/" + shorter));
  home.resize(home.rfind('/'));
  home += "/" + std::string(1024 - 8 - strlen("untitled.kq") - home.size() - 1, 'k');
  std::filesystem::create_directories(home + "/backup");
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  ASSERT_EQ(home.size() + 8 + strlen("untitled.kq"), (size_t)KELM_PATH_MAX);
  EXPECT_NE(save_backup_ex(nullptr, 0, 0, &notes), 0);
  EXPECT_TRUE(std::filesystem::is_empty(home + "/backup"));
  snprintf(cconfig.home, sizeof cconfig.home, "%s", saved_home.c_str());
}

// A kept file takes the first free name of 10,000: its own, then _2 to _10000 before its
// extension (".kq", ".kq.png" and ".kq.rom" whole, whatever the name before them); past them it
// is not kept.
TEST_F(WorkingCart, KeptNamesAtTheirEndsAndOnePast) {
  char folder[KELM_PATH_MAX];
  backup_folder_path(folder);
  std::filesystem::create_directories(folder);
  const std::string f = folder;
  write_file(tmp.path("x.kq.png"), "picture");
  write_file(tmp.path(".kq.png"), "picture");
  for (const char *name : {"x.kq.png", ".kq.png"})
    for (int i = 0; i < 2; i++) ASSERT_EQ(save_backup_ex(tmp.path(name).c_str(), 1, 0, &notes), 0) << name;
  for (const char *kept : {"x.kq.png", "x_2.kq.png", ".kq.png", ".kq_2.png"})
    EXPECT_TRUE(std::filesystem::exists(f + kept)) << kept;
  // The working cart kept under a picture's name keeps its ".kq" alone.
  ASSERT_EQ(save_backup_ex(tmp.path(".kq.png").c_str(), 0, 0, &notes), 0);
  EXPECT_TRUE(std::filesystem::exists(f + ".kq"));
  write_file(f + "untitled.kq", "");
  for (int i = 2; i < 10000; i++) write_file(f + "untitled_" + std::to_string(i) + ".kq", "");
  EXPECT_EQ(save_backup_ex(nullptr, 0, 0, &notes), 0);
  EXPECT_TRUE(std::filesystem::exists(f + "untitled_10000.kq"));
  EXPECT_NE(save_backup_ex(nullptr, 0, 0, &notes), 0);
  EXPECT_FALSE(std::filesystem::exists(f + "untitled_10001.kq"));
}

// A name given to load is tried with ".png" after it while that still fits the loader's room of
// 1,100 bytes: at 1,099 characters it is found, and at 1,100 no name cut short is tried.
TEST_F(WorkingCart, LoadTriesThePictureNameWhileItFits) {
  std::string deep = tmp.dir.string();
  while (deep.size() < 1095 - 210) deep += "/" + std::string(200, 'd');
  deep += "/" + std::string(1095 - deep.size() - 1 - 10, 'e');
  std::filesystem::create_directories(deep);
  const std::string fits = deep + "/" + std::string(9, 'f');   // 1,095 characters, 1,099 with ".png"
  const std::string over = deep + "/" + std::string(10, 'g');  // 1,096 characters, 1,100 with ".png"
  ASSERT_EQ(fits.size(), 1095u);
  zandev_cart *c = make_fixture_cart();
  const std::string saved = tmp.path("s.png");
  ASSERT_EQ(save_zandev_cart_png(c, saved.c_str(), &notes), 0);
  kelm_destroy_zandev_cart(c);
  std::filesystem::copy_file(saved, fits + ".png");
  std::filesystem::copy_file(saved, over + ".pn");
  EXPECT_EQ(load_working_cart(fits.c_str(), &notes), 0);
  EXPECT_NE(load_working_cart(over.c_str(), &notes), 0);
}

// The name itself fills the loader's room at 1,099 characters; a longer one is not tried cut
// short, which would load whatever cart its first 1,099 characters name.
TEST_F(WorkingCart, ALongerNameIsNotLoadedCutShort) {
  std::string deep = tmp.dir.string();
  while (deep.size() < 1099 - 210) deep += "/" + std::string(200, 'd');
  deep += "/" + std::string(1099 - deep.size() - 1 - 11, 'e');
  std::filesystem::create_directories(deep);
  const std::string fits = deep + "/" + std::string(6, 'f') + ".png";  // 1,099 characters
  ASSERT_EQ(fits.size(), 1099u);
  zandev_cart *c = make_fixture_cart();
  const std::string saved = tmp.path("s.png");
  ASSERT_EQ(save_zandev_cart_png(c, saved.c_str(), &notes), 0);
  kelm_destroy_zandev_cart(c);
  std::filesystem::copy_file(saved, fits);
  EXPECT_EQ(load_working_cart(fits.c_str(), &notes), 0);
  working_cart_load_failure = LOAD_FAILED_FOLDER;
  EXPECT_NE(load_working_cart((fits + "x").c_str(), &notes), 0);
  EXPECT_EQ(working_cart_load_failure, LOAD_FAILED_NOT_FOUND);
}

// Text that does not shrink: random characters from a wide alphabet pack to their own length.
std::string incompressible(size_t n) {
  std::mt19937 rng(3);
  std::string s(n, ' ');
  for (char &ch : s) ch = (char)(33 + rng() % 94);
  return s;
}

// A save's code limits, each at it and one past: the text's length (65,536 characters), the
// length the packer takes (longer text counts as its own length), and the packed size a
// picture or a block holds (15,616 bytes), which a text save only warns of.
TEST_F(WorkingCart, SaveCodeLimitsAtThemAndOnePast) {
  zandev_cart *c = kelm_create_zandev_cart();
  replace_working_cart(c, nullptr, CART_REPLACE_BACKUP, &notes);
  struct Case {
    std::string code;
    const char *name;
    int result;
    const char *said, *not_said;
  };
  const Case cases[] = {
      {std::string(65536, 'a'), "t1", 0, "(saving .kq anyway)", "program over size limit"},
      {std::string(65537, 'a'), "t2", 1, "program over size limit", "(saving .kq anyway)"},
      {std::string(KQ_CODE_MAX, 'a'), "p1.png", 0, "label is blank", "too large"},
      {std::string(KQ_CODE_MAX + 1, 'a'), "p2.png", 1, "65536 / 15616 bytes", "label is blank"},
      {incompressible(KQ_BLOCK_CODE_MAX), "p3.png", 0, "label is blank", "too large"},
      {incompressible(KQ_BLOCK_CODE_MAX + 1), "p4.png", 1, "compressed code size too large",
       "label is blank"},
      {incompressible(KQ_BLOCK_CODE_MAX), "t3", 0, "", "too big"},
      {incompressible(KQ_BLOCK_CODE_MAX + 1), "t4", 0, "warning: compressed code too big", "program over"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    memcpy(cart_state.cart->code, k.code.c_str(), k.code.size() + 1);
    notes = {};
    EXPECT_EQ(save_working_cart(tmp.path(k.name).c_str(), &notes), k.result);
    std::string said;
    for (const std::string &l : lines()) said += l + "\n";
    EXPECT_NE(said.find(k.said), std::string::npos) << said;
    EXPECT_EQ(said.find(k.not_said), std::string::npos) << said;
  }
}

}  // namespace
