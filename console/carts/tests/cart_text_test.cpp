// The cart record and the .kq text form: the byte-exact round trip, the specified details of
// each section, the reader's refusals, and a bounded corruption loop.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "console/carts/tests/cart_fixture.h"
#include "engine/path.h"
#include "engine/disk.h"
#include "engine/gfx.h"

using namespace fixture;

namespace {

std::string save_to_text(zandev_cart *c) {
  KelmFile *f = kelm_create_buffer(1024);
  EXPECT_EQ(kelm_save_zandev_cart_to_file(c, f), 0);
  std::string s((char *)f->data, (size_t)f->size);
  kelm_destroy_buffer(f);
  return s;
}

zandev_cart *load_from_text(const std::string &s, CartNotes *said = nullptr) {
  KelmFile *f = kelm_fopen_memory((void *)s.data(), (int)s.size());
  zandev_cart *c = kelm_load_zandev_cart_from_file(f, said);
  kelm_fclose(f);
  return c;
}

const std::string kHead = std::string("zandev cartridge // ") + KQ_HOME_URL + "\nversion 43\n";

TEST(CartRecord, NewCartDefaults) {
  zandev_cart *c = kelm_create_zandev_cart();
  EXPECT_EQ(c->sfx[0].speed, 1);
  for (int n = 1; n < 64; n++) ASSERT_EQ(c->sfx[n].speed, 16);
  EXPECT_EQ(c->music[7][0], 0x41);
  EXPECT_EQ(c->music[7][3], 0x44);
  EXPECT_EQ(c->gfx_view, c->gfx);
  EXPECT_EQ(c->label, nullptr);
  EXPECT_EQ(c->change_mask[100], 0xFF);
  // Only the two header lines: no section has content.
  EXPECT_EQ(save_to_text(c), kHead);
  kelm_destroy_zandev_cart(c);
  kelm_destroy_zandev_cart(nullptr);
}

TEST(CartRecord, PeekPokeFollowTheMemoryLayout) {
  zandev_cart *c = kelm_create_zandev_cart();
  zandev_cart_poke(c, 0x0001, 0x5A);  // sprite pixels 2 and 3 of row 0
  EXPECT_EQ(c->gfx->rows[0][2], 0xA);
  EXPECT_EQ(c->gfx->rows[0][3], 0x5);
  zandev_cart_poke(c, 0x1000 + 130, 0x37);  // shared half: sprite row 66 and map row 33
  EXPECT_EQ(c->map->rows[33][2], 0x37);
  EXPECT_EQ(c->gfx->rows[66][4], 0x7);
  zandev_cart_poke(c, 0x3100 + 4 * 5 + 2, 0x80 | 9);  // pattern 5 channel 2, flag bit 2
  EXPECT_EQ(c->music[5][2], 9);
  EXPECT_EQ(c->music_flags[5], 4);
  EXPECT_EQ(zandev_cart_peek(c, 0x3100 + 4 * 5 + 2), 0x89);
  int note = 0x3200 + 68 * 3 + 2 * 4;  // sfx 3 note 4
  zandev_cart_poke(c, note, 0xC5);
  zandev_cart_poke(c, note + 1, 0x8B);
  const zandev_note &n = c->sfx[3].notes[4];
  EXPECT_EQ(n.pitch, 5);
  EXPECT_EQ(n.waveform, 3 | 4);  // bits 6-8: 0xC5 >> 6 = 3, plus bit 8 from 0x8B
  EXPECT_EQ(n.volume, 5);
  EXPECT_EQ(n.effect, 0);
  EXPECT_EQ(n.custom, 0x80);
  zandev_cart_poke(c, 0x3200 + 68 * 3 + 64, 0x2B);
  EXPECT_EQ(c->sfx[3].editor_mode, 1);
  EXPECT_EQ(c->sfx[3].filters, 0x2A);
  kelm_destroy_zandev_cart(c);
}

// The cart's memory runs from 0 to its last sfx's loop end: a poke one past either end changes
// no byte of it, and a peek there reads 0.
TEST(CartRecord, MemoryAtItsEndsAndOnePast) {
  struct Case {
    int address;
    bool inside;
  };
  const Case cases[] = {{-1, false},
                        {0, true},
                        {KQ_CART_MEM_SIZE - 1, true},
                        {KQ_CART_MEM_SIZE, false},
                        // each part's first byte and the byte before it
                        {KQ_MEM_SHARED - 1, true},
                        {KQ_MEM_SHARED, true},
                        {KQ_MEM_MAP - 1, true},
                        {KQ_MEM_MAP, true},
                        {KQ_MEM_FLAGS - 1, true},
                        {KQ_MEM_FLAGS, true},
                        {KQ_MEM_MUSIC - 1, true},
                        {KQ_MEM_MUSIC, true},
                        {KQ_MEM_SFX - 1, true},
                        {KQ_MEM_SFX, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.address);
    zandev_cart *c = kelm_create_zandev_cart();
    std::vector<int> before(KQ_CART_MEM_SIZE);
    for (int a = 0; a < KQ_CART_MEM_SIZE; a++) before[a] = zandev_cart_peek(c, a);
    zandev_cart_poke(c, k.address, 0x17);
    EXPECT_EQ(zandev_cart_peek(c, k.address), k.inside ? 0x17 : 0);
    int others_changed = 0;
    for (int a = 0; a < KQ_CART_MEM_SIZE; a++)
      others_changed += a != k.address && zandev_cart_peek(c, a) != before[a];
    EXPECT_EQ(others_changed, 0);
    kelm_destroy_zandev_cart(c);
  }
}

// The shared half is the map's when any of its cells is set, to the last of its last row, and
// the sprites' otherwise, to their last byte.
TEST(CartRecord, SharedHalfFollowsTheMapToItsLastCellElseTheSprites) {
  for (const auto &[y, x] : {std::pair{32, 0}, std::pair{32, 127}, std::pair{63, 0}, std::pair{63, 127}}) {
    zandev_cart *c = kelm_create_zandev_cart();
    c->map->rows[y][x] = 0x5C;
    zandev_sync_shared_half(c);
    EXPECT_EQ(zandev_cart_peek(c, KQ_MEM_SHARED + (y - 32) * 128 + x), 0x5C) << y << "," << x;
    EXPECT_EQ(c->map->rows[y][x], 0x5C) << y << "," << x;
    kelm_destroy_zandev_cart(c);
  }
  zandev_cart *c = kelm_create_zandev_cart();
  c->gfx->rows[127][126] = 0xC;
  c->gfx->rows[127][127] = 0x5;
  zandev_sync_shared_half(c);
  EXPECT_EQ(c->map->rows[63][127], 0x5C);
  kelm_destroy_zandev_cart(c);
}

TEST(TextCart, FixtureRoundTripsByteForByte) {
  zandev_cart *a = make_fixture_cart();
  std::string text = save_to_text(a);
  zandev_cart *b = load_from_text(text);
  ASSERT_NE(b, nullptr);
  zandev_sync_shared_half(b);
  expect_same_cart(a, b, ALL);
  EXPECT_EQ(save_to_text(b), text);
  // The same through a disk file, with CR LF and CR line ends.
  Scratch tmp;
  for (const char *eol : {"\n", "\r\n", "\r"}) {
    std::string t;
    for (char ch : text) t += ch == '\n' ? std::string(eol) : std::string(1, ch);
    write_file(tmp.path("c.kq"), t);
    zandev_cart *d = kelm_load_zandev_cart(tmp.path("c.kq").c_str());
    ASSERT_NE(d, nullptr) << "eol " << (int)eol[0];
    zandev_sync_shared_half(d);
    expect_same_cart(a, d, ALL);
    kelm_destroy_zandev_cart(d);
  }
  kelm_destroy_zandev_cart(a);
  kelm_destroy_zandev_cart(b);
}

TEST(TextCart, SaveToPathWritesWholeFileOrNothing) {
  Scratch tmp;
  zandev_cart *a = make_fixture_cart();
  std::string path = tmp.path("game.kq");
  ASSERT_EQ(kelm_save_zandev_cart(a, path.c_str()), 0);
  std::string first = read_file(path);
  EXPECT_EQ(first, save_to_text(a));
  // A folder that does not exist: failure, and nothing half-written anywhere.
  EXPECT_EQ(kelm_save_zandev_cart(a, tmp.path("nope/game.kq").c_str()), 1);
  EXPECT_EQ(kelm_load_zandev_cart(tmp.path("nope/game.kq").c_str()), nullptr);
  kelm_destroy_zandev_cart(a);
  for (auto &e : std::filesystem::directory_iterator(tmp.dir))
    EXPECT_EQ(e.path().string().find("~tmp-"), std::string::npos);
}

TEST(TextCart, CodeOnlyCartAndLastLineEndings) {
  zandev_cart *c = kelm_create_zandev_cart();
  strcpy(c->code, "print(1)\nprint(2)");
  EXPECT_EQ(save_to_text(c), kHead + "__lua__\nprint(1)\nprint(2)\n");
  kelm_destroy_zandev_cart(c);
  // The last code line with or without a line end, from memory or disk: the same code.
  Scratch tmp;
  for (const std::string &tail : {std::string("x=1"), std::string("x=1\n")}) {
    std::string t = kHead + "__lua__\nprint(1)\n" + tail;
    zandev_cart *m = load_from_text(t);
    write_file(tmp.path("t.kq"), t);
    zandev_cart *d = kelm_load_zandev_cart(tmp.path("t.kq").c_str());
    EXPECT_STREQ(m->code, "print(1)\nx=1");
    EXPECT_STREQ(d->code, "print(1)\nx=1");
    kelm_destroy_zandev_cart(m);
    kelm_destroy_zandev_cart(d);
  }
  // Code that ends with a line break keeps it.
  c = kelm_create_zandev_cart();
  strcpy(c->code, "a\n");
  zandev_cart *back = load_from_text(save_to_text(c));
  EXPECT_STREQ(back->code, "a\n");
  kelm_destroy_zandev_cart(back);
  kelm_destroy_zandev_cart(c);
}

TEST(TextCart, SectionDetails) {
  // A code line that begins with a header ends the code.
  zandev_cart *c = load_from_text(kHead + "__lua__\na=1\n__gfx__\n0123\n");
  EXPECT_STREQ(c->code, "a=1");
  EXPECT_EQ(c->gfx->rows[0][3], 3);
  kelm_destroy_zandev_cart(c);

  // Waveform digit "b": waveform 3 with the custom flag; written back as "b".
  std::string sfx = "00100000" + std::string("0cb70") + std::string(31 * 5, '0');
  c = load_from_text(kHead + "__sfx__\n" + sfx + "\n");
  EXPECT_EQ(c->sfx[0].notes[0].pitch, 12);
  EXPECT_EQ(c->sfx[0].notes[0].waveform, 3);
  EXPECT_EQ(c->sfx[0].notes[0].custom, 0x80);
  EXPECT_EQ(c->sfx[0].notes[0].volume, 7);
  EXPECT_NE(save_to_text(c).find("\n" + sfx + "\n"), std::string::npos);
  kelm_destroy_zandev_cart(c);

  // Version 2 flags: one digit a flag. Version 3 music: flags, a blank, channels.
  c = load_from_text("zandev cartridge\nversion 2\n__gff__\n5a\n");
  EXPECT_EQ(c->flags[0], 5);
  EXPECT_EQ(c->flags[1], 10);
  kelm_destroy_zandev_cart(c);
  c = load_from_text("zandev cartridge\nversion 3\n__music__\n01 41424344\n00 00010203\n");
  EXPECT_EQ(c->music_flags[0], 1);
  EXPECT_EQ(c->music[0][0], 0x41);
  EXPECT_EQ(c->music[1][0], 0x41);  // channel 00 before version 4
  EXPECT_EQ(c->music[1][1], 1);
  kelm_destroy_zandev_cart(c);
  c = load_from_text("zandev cartridge\nversion 4\n__music__\n00 00010203\n");
  EXPECT_EQ(c->music[0][0], 0);
  kelm_destroy_zandev_cart(c);

  // Label colour 130 is "i"; "I" reads as 130 too.
  c = load_from_text(kHead + "__label__\niI\n");
  EXPECT_EQ(c->label->rows[0][0], 130);
  EXPECT_EQ(c->label->rows[0][1], 130);
  EXPECT_NE(save_to_text(c).find("__label__\nii0"), std::string::npos);
  kelm_destroy_zandev_cart(c);

  // Repeated headers continue where the earlier section stopped; "##end_kq" ends the cart.
  c = load_from_text(kHead + "__gfx__\n1\n__map__\n02\n__gfx__\n3\n##end_kq\n__gfx__\n4\n");
  EXPECT_EQ(c->gfx->rows[0][0], 1);
  EXPECT_EQ(c->gfx->rows[1][0], 3);
  EXPECT_EQ(c->gfx->rows[2][0], 0);
  EXPECT_EQ(c->map->rows[0][0], 2);
  kelm_destroy_zandev_cart(c);

  // Malformed hex reads as 0; an invalid low digit adds nothing.
  c = load_from_text(kHead + "__map__\nzzf!G1\n");
  EXPECT_EQ(c->map->rows[0][0], 0);
  EXPECT_EQ(c->map->rows[0][1], 0xF0);
  EXPECT_EQ(c->map->rows[0][2], 1);
  kelm_destroy_zandev_cart(c);
}

TEST(TextCart, FilterOnlySfxKeepsItsSettings) {
  zandev_cart *c = kelm_create_zandev_cart();
  c->sfx[9].filters = 0x16;
  zandev_cart *back = load_from_text(save_to_text(c));
  EXPECT_EQ(back->sfx[9].filters, 0x16);
  EXPECT_EQ(back->sfx[9].speed, 16);
  kelm_destroy_zandev_cart(back);
  kelm_destroy_zandev_cart(c);
}

// Line 2 is the version line only when it says "version"; a section's header there starts its
// section at version 0, a blank or other line is outside any section, and no code is lost.
TEST(TextCart, SecondLineIsTheVersionOnlyWhenItIsOne) {
  const struct {
    const char *text;
    int version;
    const char *code;
  } cases[] = {
      {"zandev cartridge // x\n__lua__\nprinth(\"ran\")\n", 0, "printh(\"ran\")"},
      {"zandev cartridge // x\r\n__lua__\r\na=1\r\nb=2", 0, "a=1\nb=2"},
      {"zandev cartridge // x\n\n__lua__\nprinth(\"ran\")\n", 0, "printh(\"ran\")"},
      {"zandev cartridge // x\n-- a note\n__lua__\nx=1\n", 0, "x=1"},
      {"zandev cartridge // x\nversion\n__lua__\nx=1\n", 0, "x=1"},
      {"zandev cartridge // x\nversion 43\n__lua__\nx=1\n", 43, "x=1"},
      // a version line is never the cart's code, even one that does not parse
      {"zandev cartridge // x\nversion x\n__lua__\nx=1\n", 0, "x=1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    zandev_cart *cart = load_from_text(c.text);
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(cart->version, c.version);
    EXPECT_STREQ(cart->code, c.code);
    kelm_destroy_zandev_cart(cart);
  }
  // Any section may come second; a version 0 cart reads its flags one digit each.
  zandev_cart *cart = load_from_text("zandev cartridge\n__gff__\n5a\n__lua__\ny=2\n");
  ASSERT_NE(cart, nullptr);
  EXPECT_EQ(cart->flags[0], 5);
  EXPECT_EQ(cart->flags[1], 10);
  EXPECT_STREQ(cart->code, "y=2");
  kelm_destroy_zandev_cart(cart);
}

TEST(TextCart, RefusalsWithTheirErrorCodes) {
  struct Case {
    std::string text;
    int error;
  };
  const Case cases[] = {
      {"", 0},
      {"hello\nversion 43\n", 0},
      {"zandev cart\n", 0},
      {"zandev cartridge\nversion 44\n", 1},
      {"zandev cartridge\nversion 999999\n__lua__\nx\n", 1},
      {"zandev cartridge\nversion 43\n__lua__\n" + std::string(65536, 'a') + "\n", 2},
      {"zandev cartridge\nversion 43\n__lua__\n" + std::string(40000, 'a') + "\n" + std::string(25535, 'b'),
       2},
  };
  for (const Case &c : cases) {
    cart_load_error = -1;
    EXPECT_EQ(load_from_text(c.text), nullptr) << c.text.substr(0, 40);
    EXPECT_EQ(cart_load_error, c.error) << c.text.substr(0, 40);
  }
  // Exactly 65,535 characters fit, one line or two (the line break counted), and so do 65,534; a
  // newer version loads with accept_future.
  for (const std::string &code : {std::string(65534, 'a'), std::string(65535, 'a'),
                                  std::string(40000, 'a') + "\n" + std::string(25534, 'b')}) {
    zandev_cart *whole = load_from_text("zandev cartridge\nversion 43\n__lua__\n" + code);
    ASSERT_NE(whole, nullptr) << code.size();
    EXPECT_EQ(std::string(whole->code), code);
    kelm_destroy_zandev_cart(whole);
  }
  zandev_cart *ok = nullptr;
  cart_accept_future = 1;
  ok = load_from_text("zandev cartridge\nversion 44\n");
  cart_accept_future = 0;
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->version, 44);
  kelm_destroy_zandev_cart(ok);
}

TEST(TextCart, MetaSectionsSurviveExactly) {
  std::string t = kHead + "__meta:one__\nfirst\n\n  indented\n__meta:two__ extra\nlast";
  zandev_cart *c = load_from_text(t);
  ASSERT_EQ(c->num_meta, 2);
  std::string out = save_to_text(c);
  EXPECT_NE(out.find("__meta:one__\nfirst\n\n  indented\n__meta:two__ extra\nlast\n"), std::string::npos);
  // The last section had no final line end in the file; once written it has one, and from
  // then on the text is stable.
  zandev_cart *d = load_from_text(out);
  EXPECT_EQ(save_to_text(d), out);
  zandev_cart *e = load_from_text(out);
  expect_same_cart(d, e, META);
  kelm_destroy_zandev_cart(e);
  kelm_destroy_zandev_cart(c);
  kelm_destroy_zandev_cart(d);

  // A section of its header alone, and one of a blank line, are written as they were read.
  for (const char *body : {"", "\n", "\n\n"}) {
    SCOPED_TRACE(std::string("meta lines ") + std::to_string(strlen(body)));
    const std::string text = kHead + "__meta:x__\n" + body;
    zandev_cart *m = load_from_text(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(save_to_text(m), text);
    kelm_destroy_zandev_cart(m);
  }
}

// A hostile file of meta headers or line breaks would otherwise make the reader hold many
// times its own size (a stream per header, a byte per line break). The bound is the sections'
// bytes, not their count: past it sections and lines are not kept, the cart's code and data
// still load, and the load says how many lines it left out.
TEST(TextCart, MetaSectionsAreBoundedBySizeAndTheCartStillLoads) {
  auto headers = [](int n) {
    std::string t;
    for (int i = 0; i < n; i++) t += "__meta:m" + std::to_string(i) + "__\nline\n";
    return t;
  };
  zandev_cart *c = load_from_text(kHead + headers(65));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->num_meta, 65);
  EXPECT_EQ(c->lines_ignored, 0);
  kelm_destroy_zandev_cart(c);
  // Sections at their own limit: many of them fit under the bound of them all.
  const std::string full = "__meta:big__\n" + std::string(KQ_META_MAX - 20, 'x') + "\n";
  c = load_from_text(kHead + full + full + full + full + full);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->num_meta, 5);
  kelm_destroy_zandev_cart(c);

  // Each bound at it and one past. A section costs its header line, a byte and 256 against
  // the bound of them all, and each line kept its bytes and its line break; one section holds
  // its header line, a zero and its lines within its own limit. 27 fillers of 150268 bytes
  // leave 137068 of the bound. A section not kept leaves out its header and its lines.
  std::string fill;
  for (int i = 0; i < 27; i++) fill += "__meta:f__\n" + std::string(150000, 'f') + "\n";
  const auto line = [](int n) { return std::string(n, 'x') + "\n"; };
  const std::string own = "__meta:m__\n" + line(131000);  // 131012 bytes held
  const struct {
    const char *what;
    std::string text;
    int num_meta, ignored;
  } bounds[] = {
      {"a line to the bound of them all", fill + "__meta:m__\n" + line(136800), 28, 0},
      {"one byte past it", fill + "__meta:m__\n" + line(136801), 28, 1},
      {"a section's header to the bound", fill + "__meta:m__\n" + line(136533) + "__meta:z__\n", 29, 0},
      {"one byte past it", fill + "__meta:m__\n" + line(136534) + "__meta:z__\nzz\n", 28, 2},
      {"a line to a section's own limit", own + line(KQ_META_MAX - 131012), 1, 0},
      {"one byte past it", own + line(KQ_META_MAX - 131011), 1, 1},
      {"a blank line after the limit keeps its break", own + line(KQ_META_MAX - 131012) + "\n", 1, 0},
      {"a line of one byte after it does not", own + line(KQ_META_MAX - 131012) + "x\n", 1, 1},
  };
  for (const auto &b : bounds) {
    c = load_from_text(kHead + b.text);
    ASSERT_NE(c, nullptr) << b.what;
    EXPECT_EQ(c->num_meta, b.num_meta) << b.what;
    EXPECT_EQ(c->lines_ignored, b.ignored) << b.what;
    kelm_destroy_zandev_cart(c);
  }

  struct Case {
    std::string text;
    bool some_meta_kept;
  };
  std::string many_full;
  for (int i = 0; i < KQ_META_TOTAL_MAX / KQ_META_MAX + 2; i++) many_full += full;
  const Case cases[] = {
      {headers(20000), true},
      {many_full, true},
      // Line breaks past the bound are not kept either.
      {"__meta:a__\n" + std::string(KQ_META_TOTAL_MAX + 1, '\n'), true},
  };
  Scratch tmp;
  for (const Case &k : cases) {
    const std::string path = tmp.path("bomb.kq");
    { std::ofstream(path, std::ios::binary) << kHead << "__lua__\nprint(1)\n__gfx__\n7\n" << k.text; }
    notes = {};
    ASSERT_EQ(load_working_cart(path.c_str(), &notes), 0);
    EXPECT_STREQ(cart_state.cart->code, "print(1)");
    EXPECT_EQ(cart_state.cart->gfx->rows[0][0], 7);
    EXPECT_GT(cart_state.cart->lines_ignored, 0);
    EXPECT_EQ(cart_state.cart->num_meta > 0, k.some_meta_kept);
    int kept = 0;
    for (int i = 0; i < cart_state.cart->num_meta; i++) kept += cart_state.cart->meta[i]->size;
    EXPECT_LE(kept, KQ_META_TOTAL_MAX);
    ASSERT_GE(notes.count, 1);
    const std::string said = cart_note_text(notes, 0);
    EXPECT_EQ(said.substr(0, said.find(',')),
              std::to_string(cart_state.cart->lines_ignored) + " lines ignored");
  }
}

// Saves the working cart over its file and returns what the backup the save named holds (empty
// when it named none).
std::string save_and_read_backup(const std::string &path) {
  notes = {};
  EXPECT_EQ(save_working_cart(path.c_str(), &notes, true), 0);
  std::string named;
  for (int i = 0; i < notes.count; i++)
    if (!strncmp(cart_note_text(notes, i), kBackupLoadPrefix, strlen(kBackupLoadPrefix)))
      named = cart_note_text(notes, i);
  char kept[KELM_PATH_MAX];
  if (named.empty() || !backup_load_path(named.c_str(), kept)) return "";
  return read_file(kept);
}

// Every form is written over only when a save gives back the file's bytes: otherwise the load
// says what it can see, and the save keeps the original in a backup it names first. A cart this
// program wrote reproduces, so its saves keep nothing; a file once saved reproduces too.
TEST(CartForms, ASaveKeepsEveryFileItWouldNotGiveBackAndNoOther) {
  Scratch tmp;
  use_test_palette();
  zandev_cart *c = make_fixture_cart();
  memcpy(c->code, "-- tiny game\nx=1", 17);
  std::string own[3];
  const char *names[3] = {"g.kq", "g.kq.png", "g.kq.rom"};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(save_zandev_cart_by_name(c, tmp.path(names[i]).c_str(), nullptr), 0);
    own[i] = read_file(tmp.path(names[i]));
  }
  kelm_destroy_zandev_cart(c);
  const std::string &text = own[0], &rom = own[2];
  const size_t lua = text.find("__lua__\n") + 7, code = KQ_BLOCK_CODE + 20;
  std::string flipped = rom;
  flipped[code] = (char)(flipped[code] ^ 4);
  std::string version3 = text;
  version3.replace(version3.find("version 43"), 10, "version 3");
  const struct {
    const char *name;
    std::string bytes;
    const char *said;  // a note the load gives: every file kept says how it differs
    bool kept;
  } cases[] = {
      {"g.kq", text, "", false},
      {"g.kq.png", own[1], "", false},
      {"g.kq.rom", rom, "", false},
      // A byte in place of the line end after a header: the rest of that line is counted.
      {"g.kq", text.substr(0, lua) + "x" + text.substr(lua + 1), "text after a section header", true},
      // An old version's fix-ups change what a save writes.
      {"g.kq", version3, "g.kq: version 3, a save writes version 43", true},
      {"g.kq", text.substr(0, text.size() - 1) + "\r\n", "g.kq: line ends in cr, first at line", true},
      // A block a byte short or long, anywhere before the code, is said at load.
      {"g.kq.rom", rom.substr(0, 100) + rom.substr(101), "g.kq.rom is 32767 bytes, not 32768: damaged", true},
      {"g.kq.rom", rom.substr(0, 100) + "x" + rom.substr(100), "g.kq.rom is 32769 bytes, not 32768: damaged",
       true},
      {"g.kq.rom", rom.substr(0, rom.size() - 1), "g.kq.rom is 32767 bytes, not 32768: damaged", true},
      // A flip in the code area that still loads: just after the code.
      {"g.kq.rom", flipped, "g.kq.rom: bytes after its code", true},
  };
  for (const auto &k : cases) {
    const std::string path = tmp.path(k.name);
    write_file(path, k.bytes);
    notes = {};
    ASSERT_EQ(load_working_cart(path.c_str(), &notes), 0) << k.name;
    EXPECT_EQ(cart_state.cart->not_reproduced, k.kept ? 1 : 0) << k.name << " " << k.said;
    std::string all;
    for (int i = 0; i < notes.count; i++) all += std::string(cart_note_text(notes, i)) + "\n";
    if (*k.said) {
      EXPECT_NE(all.find(k.said), std::string::npos) << all;
    } else {
      EXPECT_EQ(all, "") << k.name;
    }
    cart_state.cart->gfx->rows[0][0] ^= 1;  // one thing changed
    EXPECT_EQ(save_and_read_backup(path), k.kept ? k.bytes : "") << k.name << " " << k.said;
    // Saved once, the file holds what a save writes: the next save keeps nothing.
    EXPECT_EQ(save_and_read_backup(path), "") << k.name;
  }
  // cstore into its own file keeps it the same way, once.
  write_file(tmp.path("g.kq.rom"), flipped);
  notes = {};
  reset_cstore_files();
  ASSERT_EQ(cstore_cart_partial(tmp.path("g.kq.rom").c_str(), 0, 0, 16, 0, 0, &notes), 0);
  std::string named;
  for (int i = 0; i < notes.count; i++)
    if (!strncmp(cart_note_text(notes, i), kBackupLoadPrefix, strlen(kBackupLoadPrefix)))
      named = cart_note_text(notes, i);
  char kept[KELM_PATH_MAX];
  ASSERT_TRUE(backup_load_path(named.c_str(), kept)) << named;
  EXPECT_EQ(read_file(kept), flipped);
}

// A text cart that a save would not give back, and whose reader placed every line, says how
// it differs from what a save writes: its header lines, its line ends, or the first line that
// differs, named by what it is. A cart as this console writes it says nothing.
TEST(TextCart, ALoadNamesHowTheFileDiffersFromASave) {
  Scratch tmp;
  const std::string code = "__lua__\nprint('hi')\n";
  const std::string gfx = "__gfx__\n" + std::string(127, '0') + "7\n";
  const std::string label = "__label__\n" + std::string(128, '1') + "\n";
  std::string label_whole = "__label__\n";
  for (int y = 0; y < 128; y++) label_whole += std::string(128, '1') + "\n";
  const struct {
    const char *what;
    std::string bytes;
    const char *said;            // every note, one a line
    bool other_address = false;  // told nothing, though a save writes the console's own address
  } cases[] = {
      {"as a save writes it", kHead + code + gfx, ""},
      // Another tool's web address on the first line is not damage: nothing is told.
      {"another program's web address", "zandev cartridge // elsewhere\nversion 43\n" + code, "", true},
      {"another address, and another version", "zandev cartridge // elsewhere\nversion 8\n" + code,
       "t.kq: version 8, a save writes version 43\n"},
      {"another first line", "zandev cartridge, elsewhere\nversion 43\n" + code,
       "t.kq: first line not as this console writes it\n"},
      {"an address with a blank in it", "zandev cartridge // else where\nversion 43\n" + code,
       "t.kq: first line not as this console writes it\n"},
      {"an older version", "zandev cartridge // " + std::string(KQ_HOME_URL) + "\nversion 8\n" + code,
       "t.kq: version 8, a save writes version 43\n"},
      {"more after the number", "zandev cartridge // " + std::string(KQ_HOME_URL) + "\nversion 43 x\n" + code,
       "t.kq: version line not as this console writes it\n"},
      {"no version line", "zandev cartridge // " + std::string(KQ_HOME_URL) + "\n" + code,
       "t.kq: no version line, read as version 0\n"},
      {"cr lf line ends",
       "zandev cartridge // " + std::string(KQ_HOME_URL) + "\r\nversion 43\r\n__lua__\r\nx=1\r\n",
       "t.kq: line ends in cr, first at line 1\n"},
      {"cr line ends past the header lines", kHead + "__lua__\rx=1\r",
       "t.kq: line ends in cr, first at line 3\n"},
      {"a cr ending the last line alone", kHead + "__lua__\nx=1\r",
       "t.kq: line ends in cr, first at line 4\n"},
      {"a byte that is no character", kHead + "__lua__\nprint('\xff')\n",
       "t.kq: line 4 holds byte 0xff, which a save writes otherwise\n"},
      {"cut after a header line", kHead + code + "__gfx__\n",
       "t.kq: line 5, a section line a save would not write\n"},
      {"a label cut short", kHead + label, "t.kq: file ends at line 4, before the cart does\n"},
      {"a label without its blank line", kHead + label_whole,
       "t.kq: file ends at line 131, before the cart does\n"},
      {"no line end after the last line", kHead + "__lua__\nx=1", "t.kq: no line end after the last line\n"},
      {"blank rows after the sprites", kHead + code + gfx + "\n\n",
       "t.kq: line 7 on: lines a save would not write\n"},
      {"sections in another order", kHead + gfx + code,
       "t.kq: line 3, a section line not as this console writes it\n"},
      {"the first line alone", "zandev cartridge // " + std::string(KQ_HOME_URL) + "\n",
       "t.kq: not as this console writes it\n"},
      {"the word version alone", "zandev cartridge // " + std::string(KQ_HOME_URL) + "\nversion\n" + code,
       "t.kq: version line not as this console writes it\n"},
      {"version 0", "zandev cartridge // " + std::string(KQ_HOME_URL) + "\nversion 0\n" + code,
       "t.kq: version 0, a save writes version 43\n"},
      {"a byte below the first that is no character", kHead + "__lua__\nx=1--\x7f\n",
       "t.kq: line 4 not as this console writes it\n"},
      {"version -1", "zandev cartridge // " + std::string(KQ_HOME_URL) + "\nversion -1\n" + code,
       "t.kq: version line not as this console writes it\n"},
      {"the lowest byte that is no character", kHead + "__lua__\nprint('\x80')\n",
       "t.kq: line 4 holds byte 0x80, which a save writes otherwise\n"},
      {"a byte that is no character ending its line", kHead + "__lua__\nx=1--\xff\n",
       "t.kq: line 4 holds byte 0xff, which a save writes otherwise\n"},
      {"the header lines alone, of another version",
       "zandev cartridge // " + std::string(KQ_HOME_URL) + "\nversion 8\n",
       "t.kq: version 8, a save writes version 43\n"},
      {"a line of two underscores after the cart", kHead + code + gfx + "__\n",
       "1 line ignored, first at line 7\n 1 not in its section's form\n"},
      // A byte that starts a glyph's bytes, alone at the end of its line: a save writes the
      // glyph whole, so the line goes on past the file's, and no byte of the file's differs.
      {"a lead byte alone ending its line", kHead + "__lua__\nx=\xe3\n",
       "t.kq: line 4 not as this console writes it\n"},
      // A meta section's header is kept up to a NUL: a save writes its start alone, which the
      // file's line goes on past, so the lines differ after the last byte a save writes.
      {"a meta header going on past a NUL after a high byte",
       kHead + code + std::string("__meta:\xe9") + '\0' + "x__\n",
       "t.kq: line 5, a section line not as this console writes it\n"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = tmp.path("t.kq");
    write_file(path, k.bytes);
    notes = {};
    zandev_cart *c = load_zandev_cart_any_format(path.c_str(), &notes);
    ASSERT_NE(c, nullptr);
    std::string all;
    for (int i = 0; i < notes.count; i++) all += std::string(cart_note_text(notes, i)) + "\n";
    EXPECT_EQ(all, k.said);
    // What is said and what the save gate finds agree: a note exactly when a save would differ,
    // but for another web address, which is no damage (a save still keeps the file first).
    EXPECT_EQ(cart_reproduces_file(c, path.c_str()), all.empty() && !k.other_address);
    kelm_destroy_zandev_cart(c);
  }
}

// A damaged section header leaves its lines outside any section. The load says how many it
// ignored, and a save over the same file first keeps the original in a backup that it names,
// so the lines are never lost unasked; the next save, of a file that now holds the cart
// whole, keeps no more backups.
TEST(TextCart, LinesOutsideAnySectionAreToldAndTheirFileKeptBeforeASave) {
  Scratch tmp;
  const std::string path = tmp.path("damaged.kq");
  const std::string text = kHead + "__lux__\nfunction _draw()\n cls(1)\n\nend\n__gfx__\n77\n";
  { std::ofstream(path, std::ios::binary) << text; }
  notes = {};
  ASSERT_EQ(load_working_cart(path.c_str(), &notes), 0);
  ASSERT_GE(notes.count, 1);
  // The short sprite row is read as far as it goes, and said so.
  ASSERT_EQ(notes.count, 4);
  EXPECT_STREQ(cart_note_text(notes, 0), "4 lines ignored, first at line 3");
  EXPECT_STREQ(cart_note_text(notes, 1), " 3 outside any section");
  EXPECT_STREQ(cart_note_text(notes, 2), " 1 misspelt section header");
  EXPECT_STREQ(cart_note_text(notes, 3), "1 short row read and padded, first at line 9");
  EXPECT_STREQ(cart_state.cart->code, "");
  EXPECT_EQ(cart_state.cart->gfx->rows[0][1], 7);

  EXPECT_EQ(save_and_read_backup(path), text);
  EXPECT_EQ(read_file(path).find("function _draw"), std::string::npos);

  notes = {};
  ASSERT_EQ(save_working_cart(path.c_str(), &notes, true), 0);
  for (int i = 0; i < notes.count; i++)
    EXPECT_EQ(strstr(cart_note_text(notes, i), kBackupLoadPrefix), nullptr) << cart_note_text(notes, i);
}

// One line is one line.
TEST(TextCart, OneIgnoredLineIsSaidInTheSingular) {
  zandev_cart *c = load_from_text(kHead + "stray\n__lua__\nx=1\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lines_ignored, 1);
  EXPECT_STREQ(c->code, "x=1");
  kelm_destroy_zandev_cart(c);
}

// The rows of each data section as its writer makes them, for carts of a given version.
struct SectionRows {
  const char *header;
  int limit;                                            // rows the section holds
  std::string (*row)(int version);                      // one whole row
  bool (*last_placed)(const zandev_cart *c, int last);  // the row at `last` reached the cart
};

const SectionRows kRows[] = {
    {"__gfx__", 128, [](int) { return std::string(128, 'a'); },
     [](const zandev_cart *c, int last) { return c->gfx->rows[last][127] == 10; }},
    {"__gff__", 2,
     [](int v) {
       std::string r;
       for (int i = 0; i < 128; i++) r += v >= 3 ? "0c" : "c";
       return r;
     },
     [](const zandev_cart *c, int last) {
       return c->flags[last * 128 + 126] == 12 && c->flags[last * 128 + 127] == 12;
     }},
    {"__map__", 64,
     [](int) {
       std::string r;
       for (int i = 0; i < 128; i++) r += "ab";
       return r;
     },
     [](const zandev_cart *c, int last) { return c->map->rows[last][127] == 0xab; }},
    {"__sfx__", 64, [](int) { return "00050000" + std::string(32 * 5, '0'); },
     [](const zandev_cart *c, int last) { return c->sfx[last].speed == 5; }},
    {"__music__", 64, [](int v) { return std::string(v >= 3 ? "00 " : "") + "01020304"; },
     [](const zandev_cart *c, int last) { return c->music[last][3] == 4; }},
    {"__label__", 128, [](int) { return std::string(128, 'g'); },
     [](const zandev_cart *c, int last) { return c->label && c->label->rows[last][127] == 128; }},
    {"__change_mask__", 1, [](int) { return std::string(2 * KQ_CHANGE_MASK_SIZE, '0'); },
     [](const zandev_cart *c, int) { return c->change_mask[KQ_CHANGE_MASK_SIZE - 1] == 0; }},
};

std::string head_of(int version) {
  return "zandev cartridge // x\nversion " + std::to_string(version) + "\n";
}

std::string rows_of(const SectionRows &s, int version, int n) {
  std::string t = std::string(s.header) + "\n";
  for (int i = 0; i < n; i++) t += s.row(version) + "\n";
  return t;
}

// A cart of every section at its full rows, in the row widths of each version, reads whole:
// nothing is ignored, and every section's last row is in the cart.
TEST(TextCart, FullCartsOfEveryVersionReadWhole) {
  for (int version : {0, 2, 3, 4, 42, 43}) {
    std::string t = head_of(version) + "__lua__\nx=1\n";
    for (const SectionRows &s : kRows) t += rows_of(s, version, s.limit);
    t += "__meta:notes__\nanything at all\n";
    SCOPED_TRACE(version);
    zandev_cart *c = load_from_text(t);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lines_ignored, 0);
    EXPECT_STREQ(c->code, "x=1");
    for (const SectionRows &s : kRows) EXPECT_TRUE(s.last_placed(c, s.limit - 1)) << s.header;
    kelm_destroy_zandev_cart(c);
  }
  // What the writer makes reads whole too, the blank lines after the label and music included.
  zandev_cart *a = make_fixture_cart();
  zandev_cart *b = load_from_text(save_to_text(a));
  EXPECT_EQ(b->lines_ignored, 0);
  kelm_destroy_zandev_cart(a);
  kelm_destroy_zandev_cart(b);
}

// Each bound of the text reader exactly at it and one past: a section's rows (the 64th and the
// 65th map line among them) and each row's width, for both widths a version gives. A line past
// a bound is counted, and nothing of it lands beyond the section. Last, the header that makes a
// file a text cart, within the bytes given and the longest line read.
TEST(TextCart, EveryRowLimitAndRowWidthAtItsBoundAndOnePast) {
  struct Case {
    std::string what, text;
    int ignored;
    const SectionRows *section;  // whose last row must be in the cart
    int version;
  };
  std::vector<Case> cases;
  for (const SectionRows &s : kRows)
    for (int version : {2, 3, 43}) {
      const std::string v = std::to_string(version);
      const std::string row = s.row(version);
      cases.push_back(
          {std::string(s.header) + " v" + v + " at its rows", rows_of(s, version, s.limit), 0, &s, version});
      // The change mask ends after its one line: the next lies outside any section.
      cases.push_back({std::string(s.header) + " v" + v + " one row past", rows_of(s, version, s.limit + 1),
                       1, &s, version});
      cases.push_back({std::string(s.header) + " v" + v + " a row one wider",
                       std::string(s.header) + "\n" + row + row.substr(0, 1) + "\n", 1, nullptr, version});
      // A short row is read and padded: nothing of it is lost.
      cases.push_back({std::string(s.header) + " v" + v + " a row one shorter",
                       std::string(s.header) + "\n" + row.substr(0, row.size() - 1) + "\n", 0, nullptr,
                       version});
      std::string odd = row;
      odd[row.size() / 2] = 'x';
      cases.push_back({std::string(s.header) + " v" + v + " a character it does not read",
                       std::string(s.header) + "\n" + odd + "\n", 1, nullptr, version});
      std::string last = row;
      last.back() = 'x';
      cases.push_back({std::string(s.header) + " v" + v + " a character it does not read at the row's end",
                       std::string(s.header) + "\n" + last + "\n", 1, nullptr, version});
    }
  // A music row cut within its flags is read as one from version 3 (the blank after the flags
  // put back), and as a row of channels before; a third character is not the blank.
  cases.push_back({"__music__ v3 a row of its flags alone", "__music__\n00\n", 0, nullptr, 3});
  cases.push_back({"__music__ v3 its flags and one more character", "__music__\n001\n", 1, nullptr, 3});
  cases.push_back({"__music__ v2 a row of one character", "__music__\n0\n", 0, nullptr, 2});
  // A hex digit at each end of its ranges is read; the character just past either end is not
  // one, and its row is counted.
  for (const char *digits : {"09af", ":", "`", "g", "/"}) {
    std::string row(128, '7');
    row.replace(60, strlen(digits), digits);
    cases.push_back({std::string("__gfx__ a row holding ") + digits, "__gfx__\n" + row + "\n",
                     strlen(digits) > 1 ? 0 : 1, nullptr, 43});
  }
  // In a data section a word of letters, digits, underscores and colons with an underscore at
  // one end reads as a misspelt header, at each end of the letters and digits: it ends the
  // section, and the row after it lies outside any. A character past those ends is none of
  // them: the line is a row not in its section's form.
  for (const char *word : {"_a", "_z", "_A", "_Z", "_a0", "_a9", "a_", "Z_"})
    cases.push_back({std::string("__gfx__ a misspelt header ") + word,
                     std::string("__gfx__\n") + word + "\n77777777\n", 2, nullptr, 43});
  for (const char *word : {"_`", "_{", "_@", "_[", "_a/"})
    cases.push_back({std::string("__gfx__ no header ") + word,
                     std::string("__gfx__\n") + word + "\n77777777\n", 1, nullptr, 43});
  // A sound's and a pattern's rows read hex digits of either case, as their writer's scan does.
  for (const char *digits : {"09afAF", "@", "G"}) {
    std::string sfx = kRows[3].row(43), music = kRows[4].row(43);
    sfx.replace(20, strlen(digits), digits);
    music.replace(4, 1, digits, 1);
    music.replace(music.size() - 1, 1, digits + strlen(digits) - 1, 1);
    const int ignored = strlen(digits) > 1 ? 0 : 1;
    cases.push_back(
        {std::string("__sfx__ a row holding ") + digits, "__sfx__\n" + sfx + "\n", ignored, nullptr, 43});
    cases.push_back({std::string("__music__ a row holding ") + digits, "__music__\n" + music + "\n", ignored,
                     nullptr, 43});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    zandev_cart *c = load_from_text(head_of(k.version) + k.text + "__lua__\nz=1\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lines_ignored, k.ignored);
    EXPECT_STREQ(c->code, "z=1");
    if (k.section) {
      EXPECT_TRUE(k.section->last_placed(c, k.section->limit - 1));
    }
    kelm_destroy_zandev_cart(c);
  }
  // The half pair that ends a row one character short keeps its high digit.
  zandev_cart *c = load_from_text(head_of(43) + "__map__\n" + std::string(254, '0') + "f\n__lua__\nz=1\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->map->rows[0][127], 0xf0);
  EXPECT_EQ(c->map->rows[0][126], 0);
  kelm_destroy_zandev_cart(c);

  // Before version 3 a flag is one digit: one that is no digit reads as no flags.
  c = load_from_text(head_of(2) + "__gff__\n" + std::string(64, 'c') + "x" + std::string(63, 'c') +
                     "\n__lua__\nz=1\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags[63], 12);
  EXPECT_EQ(c->flags[64], 0);
  EXPECT_EQ(c->flags[65], 12);
  kelm_destroy_zandev_cart(c);

  // A sound row cut after each of its four leading values keeps the values it has and the
  // record's own for the rest (the first sound's speed is 1).
  const struct {
    const char *row;
    int editor_mode, filters, speed, loop_start, loop_end;
  } sfx_heads[] = {
      {"", 0, 0, 1, 0, 0},       {"03", 1, 2, 1, 0, 0},       {"0305", 1, 2, 5, 0, 0},
      {"030507", 1, 2, 5, 7, 0}, {"03050709", 1, 2, 5, 7, 9},
  };
  for (const auto &h : sfx_heads) {
    SCOPED_TRACE(std::string("sound row ") + h.row);
    c = load_from_text(head_of(43) + "__sfx__\n" + h.row + "\n__lua__\nz=1\n");
    ASSERT_NE(c, nullptr);
    const sfx_record &s = c->sfx[0];
    EXPECT_EQ(s.editor_mode, h.editor_mode);
    EXPECT_EQ(s.filters, h.filters);
    EXPECT_EQ(s.speed, h.speed);
    EXPECT_EQ(s.loop_start, h.loop_start);
    EXPECT_EQ(s.loop_end, h.loop_end);
    EXPECT_EQ(c->lines_ignored, 0);
    kelm_destroy_zandev_cart(c);
  }

  // A pattern that differs from a new cart's in its last channel alone is written, and read back.
  zandev_cart *made = kelm_create_zandev_cart();
  made->music[5][3] = 0x10;
  c = load_from_text(save_to_text(made));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->music[5][3], 0x10);
  kelm_destroy_zandev_cart(c);
  kelm_destroy_zandev_cart(made);

  // What a save writes at each bound of a section's values and rows: a sprite pixel past the
  // 16 colours as the last of them, a label pixel below 128 as a digit, a blank label not at all,
  // and the map's rows up to its last used one, the first alone included.
  const auto label_text = [](const std::string &first) {
    std::string t = "__label__\n" + first + "\n";
    for (int y = 1; y < 128; y++) t += std::string(128, '0') + "\n";
    return t + "\n";
  };
  const struct {
    const char *what;
    void (*make)(zandev_cart *c);
    std::string saved;  // after the two header lines
  } saves[] = {
      {"a sprite pixel of 15", [](zandev_cart *c) { c->gfx->rows[0][0] = 15; },
       "__gfx__\nf" + std::string(127, '0') + "\n"},
      {"a sprite pixel of 16", [](zandev_cart *c) { c->gfx->rows[0][0] = 16; },
       "__gfx__\nf" + std::string(127, '0') + "\n"},
      {"a blank label",
       [](zandev_cart *c) {
         c->label = kelm_create_bitmap(128, 128, 8);
         kelm_clear_bitmap(c->label);
       },
       ""},
      {"a label pixel of 127",
       [](zandev_cart *c) {
         c->label = kelm_create_bitmap(128, 128, 8);
         kelm_clear_bitmap(c->label);
         c->label->rows[0][0] = 127;
       },
       label_text("f" + std::string(127, '0'))},
      {"a label pixel of 128",
       [](zandev_cart *c) {
         c->label = kelm_create_bitmap(128, 128, 8);
         kelm_clear_bitmap(c->label);
         c->label->rows[0][0] = 128;
       },
       label_text("g" + std::string(127, '0'))},
      {"a sound of its first row", [](zandev_cart *c) { c->sfx[0].speed = 5; },
       "__sfx__\n00050000" + std::string(32 * 5, '0') + "\n"},
      {"a pattern of its first row", [](zandev_cart *c) { c->music_flags[0] = 1; },
       "__music__\n01 41424344\n\n"},
      {"a map of its first row", [](zandev_cart *c) { c->map->rows[0][0] = 0x12; },
       "__map__\n12" + std::string(254, '0') + "\n"},
  };
  for (const auto &k : saves) {
    SCOPED_TRACE(k.what);
    zandev_cart *m = kelm_create_zandev_cart();
    k.make(m);
    EXPECT_EQ(save_to_text(m), kHead + k.saved);
    kelm_destroy_zandev_cart(m);
  }

  // The label's characters at each end of their ranges read their colours; the character just
  // past an end reads as colour 0, and its row is counted.
  const struct {
    char ch;
    int colour;
    bool whole;
  } label_chars[] = {
      {'0', 0, true},   {'9', 9, true},   {'a', 10, true},  {'f', 15, true},
      {'A', 10, true},  {'F', 15, true},  {'g', 128, true}, {'v', 143, true},
      {'G', 128, true}, {'V', 143, true}, {'/', 0, false},  {':', 0, false},
      {'`', 0, false},  {'@', 0, false},  {'w', 0, false},  {'W', 0, false},
  };
  for (const auto &l : label_chars) {
    SCOPED_TRACE(std::string("label character ") + l.ch);
    std::string row(128, '1');
    row[5] = l.ch;
    c = load_from_text(head_of(43) + "__label__\n" + row + "\n__lua__\nz=1\n");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->label, nullptr);
    EXPECT_EQ(c->label->rows[0][5], l.colour);
    EXPECT_EQ(c->label->rows[0][6], 1);
    EXPECT_EQ(c->lines_ignored, l.whole ? 0 : 1);
    kelm_destroy_zandev_cart(c);
  }

  // A file is a text cart when its first line holds the header whole, within the bytes given
  // (the probe is given a file's start; here the byte after them is the header's own) and within
  // the longest line the reader reads; the loader agrees.
  const std::string header = "zandev cartridge";
  const struct {
    const char *what;
    std::string bytes;
    int len;  // given to the probe (-1: all)
    bool text;
  } probes[] = {
      {"the header alone", header, 16, true},
      {"one character short of it", header, 15, false},
      {"the header ended by a CR", header + "\r", -1, true},
      {"the header ending the longest line", std::string(KQ_TEXT_LINE_MAX - 16, 'x') + header + "\n", -1,
       true},
      {"one character past it", std::string(KQ_TEXT_LINE_MAX - 15, 'x') + header + "\n", -1, false},
  };
  for (const auto &p : probes) {
    SCOPED_TRACE(p.what);
    const int len = p.len < 0 ? (int)p.bytes.size() : p.len;
    EXPECT_EQ(kelm_is_zandev_text_cart(reinterpret_cast<const uint8_t *>(p.bytes.data()), len), p.text);
    c = load_from_text(p.bytes.substr(0, (size_t)len));
    EXPECT_EQ(c != nullptr, p.text);
    kelm_destroy_zandev_cart(c);
  }
}

// A damaged cart is read as far as it reads, and every line it could not place is counted
// wherever it stands: a misspelt "__lua__" after a full or a short data section ends that
// section, so the code after it is never taken for its rows, and a row past a section's limit
// is counted too. The load says how many and where the first is, and a save over the file
// first keeps the original in a backup it names.
TEST(TextCart, DamagedCartsCountEveryLineAndASaveKeepsTheOriginal) {
  const std::string code = "function _draw()\n cls()\n print(\"precious code\")\nend\n";
  const SectionRows &gfx = kRows[0], &map = kRows[2], &sfx = kRows[3];
  struct Case {
    const char *name;
    std::string text;
    const char *said;  // the load's first line
    int clear_from;    // sprite rows from here on hold nothing (-1: not looked at)
  };
  const Case cases[] = {
      {"dmg2.kq", rows_of(gfx, 43, 128) + "__lua\n" + code, "5 lines ignored, first at line 132", -1},
      {"dmg3.kq", rows_of(gfx, 43, 2) + "_lua__\n" + code, "5 lines ignored, first at line 6", 2},
      {"dmg4.kq", rows_of(sfx, 43, 64) + "__Lua__\n" + code, "5 lines ignored, first at line 68", 0},
      {"gfx129.kq", rows_of(gfx, 43, 129) + "__lua__\nx=1\n", "1 line ignored, first at line 132", -1},
      {"map65.kq", rows_of(map, 43, 65) + "__lua__\nx=1\n", "1 line ignored, first at line 68", -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Scratch tmp;
    const std::string path = tmp.path(k.name), text = kHead + k.text;
    write_file(path, text);
    notes = {};
    ASSERT_EQ(load_working_cart(path.c_str(), &notes), 0);
    ASSERT_GE(notes.count, 1);
    EXPECT_STREQ(cart_note_text(notes, 0), k.said);
    // No code line became a sprite row: the rows after the section's own stay clear.
    EXPECT_STREQ(cart_state.cart->code, k.text.find("__lua__\n") != std::string::npos ? "x=1" : "");
    for (int y = std::max(k.clear_from, 0); k.clear_from >= 0 && y < 128; y++)
      for (int x = 0; x < 128; x++) ASSERT_EQ(cart_state.cart->gfx->rows[y][x], 0) << y;

    EXPECT_EQ(save_and_read_backup(path), text);
  }
}

// The load says, for every line it did not place as the file has it, what it did with it and
// where the first such line is, in the file's own numbering (a line longer than the reader
// reads counts once, and the lines after it keep their numbers). A misspelt header right after
// the code's ends the code, so the rows after it are not run as code.
TEST(TextCart, TheLoadNoteTellsWhatWasDoneWithEachLine) {
  const std::string row(128, '7');
  struct Case {
    const char *what;
    std::string body;  // after the two header lines
    std::vector<std::string> said;
    int ignored;
    const char *code;
  };
  const Case cases[] = {
      {"a NUL in a code line",
       "__lua__\nprinth(\"a1\") printh(\"x\")" + std::string(1, '\0') + "printh(\"after nul\")\n",
       {"1 code line read without its NUL bytes, first at line 4"},
       1,
       "printh(\"a1\") printh(\"x\")printh(\"after nul\")"},
      // A NUL that starts a line is the line's first byte, not the end of the file, after either
      // line end.
      {"a code line starting with a NUL",
       "__lua__\nx=1\n" + std::string(1, '\0') + "y=2\n",
       {"1 code line read without its NUL bytes, first at line 5"},
       1,
       "x=1\ny=2"},
      {"a code line starting with a NUL after a CR",
       "__lua__\nx=1\r" + std::string(1, '\0') + "y=2\n",
       {"1 code line read without its NUL bytes, first at line 5"},
       1,
       "x=1\ny=2"},
      // each way a line is altered keeps its own first line
      {"a short sprite row, then a NUL in a code line",
       "__gfx__\n77777777\n__lua__\nx" + std::string(1, '\0') + "=1\n",
       {"1 code line read without its NUL bytes, first at line 6",
        "1 short row read and padded, first at line 4"},
       1,
       "x=1"},
      {"a misspelt header after __lua__",
       "__lua__\n__gfx_\n" + row + "\n" + row + "\n",
       {"3 lines ignored, first at line 4", " 2 outside any section", " 1 misspelt section header"},
       3,
       ""},
      {"code then a misspelt header",
       "__lua__\nx = 1\ngff__ \n",
       {"1 line ignored, first at line 5", " 1 misspelt section header"},
       1,
       "x = 1"},
      {"an overlong line",
       "__meta:m__\n" + std::string(KQ_TEXT_LINE_MAX + 10, 'x') + "\n__gfx__\n77777777\n",
       {"1 line ignored, first at line 4", " 1 longer than a line can be",
        "1 short row read and padded, first at line 6"},
       1,
       ""},
      {"a short sprite row", "__gfx__\n77777777\n", {"1 short row read and padded, first at line 4"}, 0, ""},
      // a line of the reader's length is read whole; one more character makes it one too long
      {"a line at the length",
       "__meta:m__\n" + std::string(KQ_TEXT_LINE_MAX, 'x') + "\n__gfx__\n77777777\n",
       {"1 short row read and padded, first at line 6"},
       0,
       ""},
      {"a line one past the length",
       "__meta:m__\n" + std::string(KQ_TEXT_LINE_MAX + 1, 'x') + "\n__gfx__\n77777777\n",
       {"1 line ignored, first at line 4", " 1 longer than a line can be",
        "1 short row read and padded, first at line 6"},
       1,
       ""},
      // Code may hold names with underscores: only a name of a section is taken for a header.
      {"code of underscored names", "__lua__\n__index\n_x_\nlua\n", {}, 0, "__index\n_x_\nlua"},
      // the last character of a line's first word decides it, and a line of blanks has none
      {"a stray last character in a data section",
       "__gfx__\n_x!\n77777777\n",
       {"1 line ignored, first at line 4", " 1 not in its section's form",
        "1 short row read and padded, first at line 5"},
       1,
       ""},
      {"code lines of blanks alone", "__lua__\nx = 1\n  \n\t\n", {}, 0, "x = 1\n  \n\t"},
      // in a data section, a first word ended by a tab is one too
      {"a misspelt header and a tab in a data section",
       "__gfx__\nlua_\t-- x\n77777777\n",
       {"2 lines ignored, first at line 4", " 1 outside any section", " 1 misspelt section header"},
       2,
       ""},
      // a kind counted twice is said in the plural
      {"two misspelt headers",
       "__lua__\nx = 1\ngff__\n__gfx_\n",
       {"2 lines ignored, first at line 5", " 2 misspelt section headers"},
       2,
       "x = 1"},
      {"two short sprite rows",
       "__gfx__\n77777777\n77777777\n",
       {"2 short rows read and padded, first at line 4"},
       0,
       ""},
      {"code then a misspelt header ending in a tab",
       "__lua__\nx = 1\ngff__\t\n",
       {"1 line ignored, first at line 5", " 1 misspelt section header"},
       1,
       "x = 1"},
      // A line is looked at from its first character: a blank line holds nothing to lose, and a
      // line of one character is counted wherever a longer one would be.
      {"a blank line outside any section", "\n__lua__\nx=1\n", {}, 0, "x=1"},
      {"a line of one character outside any section",
       "x\n__lua__\nx=1\n",
       {"1 line ignored, first at line 3", " 1 outside any section"},
       1,
       "x=1"},
      {"a blank line after the end marker", "__lua__\nx=1\n##end_kq\n\n", {}, 0, "x=1"},
      {"a line of one character after it",
       "__lua__\nx=1\n##end_kq\n\nx\n",
       {"1 line ignored, first at line 7", " 1 outside any section"},
       1,
       "x=1"},
      {"one character after a section header",
       "__lua__x\nx=1\n",
       {"1 line ignored, first at line 3", " 1 text after a section header"},
       1,
       "x=1"},
      {"a blank line past a section's rows", rows_of(kRows[1], 43, 2) + "\n", {}, 0, ""},
      {"a line of one character past them",
       rows_of(kRows[1], 43, 2) + "7\n",
       {"1 line ignored, first at line 6", " 1 past a section's rows"},
       1,
       ""},
      {"a blank data row", "__gfx__\n\n77777777\n", {"1 short row read and padded, first at line 5"}, 0, ""},
      {"a data row of one character",
       "__gfx__\n7\n",
       {"1 short row read and padded, first at line 4"},
       0,
       ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    notes = {};
    zandev_cart *c = load_from_text(kHead + k.body, &notes);
    ASSERT_NE(c, nullptr);
    std::vector<std::string> said;
    for (int i = 0; i < notes.count; i++) said.push_back(cart_note_text(notes, i));
    EXPECT_EQ(said, k.said);
    EXPECT_EQ(c->lines_ignored, k.ignored);
    EXPECT_STREQ(c->code, k.code);
    if (std::string(k.what).find("sprite") != std::string::npos) {
      EXPECT_EQ(c->gfx->rows[0][7], 7);
    }
    kelm_destroy_zandev_cart(c);
  }
}

// A code line of one word that names a section, its underscores misspelt and in any case, is
// a misspelt header, at each end of the letters and digits a name holds; a character past an
// end makes the line code.
TEST(TextCart, ACodeLineIsAMisspeltHeaderAtEachEndOfItsCharacters) {
  const struct {
    const char *line;
    bool header;
  } words[] = {
      {"__lua_", true},
      {"__LuA_", true},
      {"_meta:z_", true},
      {"_meta:Z_", true},
      {"_meta:0_", true},
      {"_meta:9_", true},
      {"_meta:`_", false},
      {"_meta:{_", false},
      {"_meta:@_", false},
      {"_meta:[_", false},
      {"_meta:/_", false},
      // two underscores are the fewest a misspelt header has
      {"_lua_", true},
      {"lua_", false},
      {"change_mask", false},
  };
  for (const auto &w : words) {
    SCOPED_TRACE(w.line);
    zandev_cart *c = load_from_text(kHead + "__lua__\nx = 1\n" + w.line + "\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lines_ignored, w.header ? 1 : 0);
    EXPECT_EQ(std::string(c->code), w.header ? "x = 1" : std::string("x = 1\n") + w.line);
    kelm_destroy_zandev_cart(c);
  }
}

// A code line holding a NUL is read whole without it, and a save over its file first keeps the
// original, NUL and all, in a backup it names.
TEST(TextCart, ACodeLineWithANulIsKeptWholeInTheBackupBeforeASave) {
  Scratch tmp;
  const std::string path = tmp.path("zero.kq");
  const std::string text =
      kHead + "__lua__\nprinth(\"a1\") printh(\"x\")" + std::string(1, '\0') + "printh(\"after nul\")\n";
  write_file(path, text);
  notes = {};
  ASSERT_EQ(load_working_cart(path.c_str(), &notes), 0);
  ASSERT_GE(notes.count, 1);
  EXPECT_STREQ(cart_note_text(notes, 0), "1 code line read without its NUL bytes, first at line 4");
  const std::string kept = save_and_read_backup(path);
  EXPECT_EQ(kept, text);
  EXPECT_NE(read_file(path).find("printh(\"x\")printh(\"after nul\")"), std::string::npos);
}

TEST(TextCart, CorruptedTextNeverCrashes) {
  zandev_cart *a = make_fixture_cart();
  std::string text = save_to_text(a);
  kelm_destroy_zandev_cart(a);
  std::mt19937 rng(5);
  for (int round = 0; round < 400; round++) {
    std::string t = text;
    switch (round % 4) {
      case 0:
        t.resize(rng() % t.size());
        break;
      case 1:
        for (int k = 0; k < 50; k++) t[rng() % t.size()] = (char)rng();
        break;
      case 2:
        t.insert(rng() % t.size(), std::string(rng() % 300000, (char)('0' + rng() % 70)));
        break;
      default: {
        std::string junk(rng() % 5000, ' ');
        for (char &ch : junk) ch = (char)rng();
        t = kHead + junk;
      }
    }
    zandev_cart *c = load_from_text(t);
    if (c) {
      EXPECT_LE(strlen(c->code), 65535u);
      kelm_destroy_zandev_cart(c);
    }
  }
}

}  // namespace
