// The console's data file zandev.dat, as the build packs it from data/zandev/, and the
// packer vokpack that makes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/tests/bitmap_fixture.h"
#include "engine/vok.h"
#include "tests/support/run_program.h"

namespace {

// The length is passed explicitly, so zero bytes inside a binary stream are kept and a stream of
// size 0 gives an empty string.
std::string stream_text(const KelmFile *f) { return std::string((const char *)f->data, f->size); }

// Item `slot` of the data file is a stream holding a container: rewind it and read it.
cvok *nested(cvok *dat, int slot) {
  // Asking for the type as well as the slot gives null when the slot holds something other than a
  // stream, and that null is passed on for the caller's assertion to report.
  KelmFile *f = (KelmFile *)cvok_get_item(dat, slot, CVOK_TYPE_FILE);
  if (!f) return nullptr;
  // The loader reads from the stream's current position, so the stream is set to its start
  // whatever an earlier read left. The stream stays in `dat`; the container read from it is
  // separate, and the caller destroys it.
  f->position = 0;
  return kelm_load_vok_file("", f);
}

vt_test::RunResult vokpack(std::vector<std::string> args) {
  vt_test::RunOptions opt;
  opt.args = std::move(args);
  return vt_test::run_program(vt_test::bin_path("vokpack"), opt);
}

void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  // A fatal assertion leaves only this function, which must return void for it. The calling test
  // runs on without the file.
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Each test gets a freshly loaded container in `dat`, released after its body. Containers obtained
// through `nested` are not covered by that, so the tests destroy them themselves.
class ZandevDat : public ::testing::Test {
 protected:
  void SetUp() override {
    dat = kelm_load_vok(vt_test::bin_path("zandev.dat").c_str());
    // If this fails, gtest skips the test body but still runs TearDown, which then hands over a
    // null `dat`.
    ASSERT_NE(dat, nullptr) << "zandev.dat is built beside the programs";
  }
  void TearDown() override { kelm_destroy_vok(dat); }
  cvok *dat = nullptr;
};

TEST_F(ZandevDat, EveryItemIsAStream) {
  ASSERT_EQ(dat->count, 8);
  for (int i = 0; i < 8; i++) EXPECT_NE(cvok_get_item(dat, i, CVOK_TYPE_FILE), nullptr) << i;
  // Item 0: the boot cart, a text cart with its boot sound as sfx 0.
  std::string boot = stream_text((KelmFile *)cvok_get_item(dat, 0, CVOK_TYPE_FILE));
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // "begins with".
  EXPECT_EQ(boot.rfind("zandev cartridge", 0), 0u);
  // The newlines on both sides pin a whole line: "version 430" would not match.
  EXPECT_NE(boot.find("\nversion 43\n"), std::string::npos);
  EXPECT_NE(boot.find("\n__sfx__\n"), std::string::npos);
  // Items 1-4, 6 and 7 hold containers; item 5 is an empty marker.
  for (int i : {1, 2, 3, 4, 6, 7}) {
    cvok *v = nested(dat, i);
    EXPECT_NE(v, nullptr) << i;
    kelm_destroy_vok(v);
  }
  EXPECT_EQ(((KelmFile *)cvok_get_item(dat, 5, CVOK_TYPE_FILE))->size, 0);
}

TEST_F(ZandevDat, ResourceContainerHasEveryIndexInUse) {
  cvok *res = nested(dat, 1);
  ASSERT_NE(res, nullptr);
  EXPECT_GE(res->count, 277);  // the scale-mode toggle at 275-276 is the last index drawn
  KelmPalette *pal = (KelmPalette *)cvok_get_item(res, 1, CVOK_TYPE_PALETTE);
  ASSERT_NE(pal, nullptr);
  // Each entry takes three bytes, so entry 16 starts at byte 48. The three values OR to 0 only if
  // every one of them is 0.
  EXPECT_EQ(pal->rgb[16 * 3] | pal->rgb[16 * 3 + 1] | pal->rgb[16 * 3 + 2], 0);  // entry 16 black
  EXPECT_NE(pal->rgb[7 * 3], 0);
  EXPECT_NE(pal->rgb[136 * 3], 0);  // the alternates are there
  KelmFile *title = (KelmFile *)cvok_get_item(res, 4, CVOK_TYPE_FILE);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(stream_text(title), "zandev");
  // A width of 0 marks a bitmap whose size is not checked, only its depth, as for slot 249.
  struct Size {
    int slot, w, h, bpp;
  } sizes[] = {{0, 40, 10, 8},   {6, 128, 128, 32}, {145, 160, 205, 8}, {188, 7, 7, 8},
               {212, 12, 12, 8}, {223, 12, 12, 8},  {245, 7, 7, 8},     {247, 7, 7, 8},
               {248, 7, 7, 8},   {249, 0, 0, 32},   {267, 7, 5, 8}};
  for (const Size &s : sizes) {
    KelmBitmap *b = (KelmBitmap *)cvok_get_item(res, s.slot, CVOK_TYPE_BITMAP);
    ASSERT_NE(b, nullptr) << s.slot;
    if (s.w) {
      EXPECT_EQ(b->w, s.w) << s.slot;
      EXPECT_EQ(b->h, s.h) << s.slot;
    }
    EXPECT_EQ(b->bpp, s.bpp) << s.slot;
  }
  // For these slots only the presence of a bitmap is checked, not its size or depth.
  int images[] = {5,   13,  28,  44,  64,  69,  78,  83,  86,  89,  93,  94,  103, 118, 127, 138, 148, 152,
                  158, 166, 168, 175, 176, 194, 201, 204, 211, 226, 227, 229, 244, 246, 258, 259, 268, 276};
  for (int slot : images) EXPECT_NE(cvok_get_item(res, slot, CVOK_TYPE_BITMAP), nullptr) << slot;
  kelm_destroy_vok(res);
}

TEST_F(ZandevDat, FontHas256GlyphBitmaps) {
  cvok *font = nested(dat, 2);
  ASSERT_NE(font, nullptr);
  // This must be fatal: the code below reads `items` directly for all 256 slots, without the
  // checks of `cvok_get_item`.
  ASSERT_EQ(font->count, 256);
  for (int c = 0; c < 256; c++) {
    KelmBitmap *g = (KelmBitmap *)cvok_get_item(font, c, CVOK_TYPE_BITMAP);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_EQ(g->w, c < 128 ? 4 : 8) << c;
    EXPECT_EQ(g->h, 6) << c;
    EXPECT_EQ(g->bpp, 8);
  }
  // Counts the nonzero pixels of a glyph. At 8 bits a pixel `data` holds one byte for each, so a
  // 4x6 glyph is 24 bytes.
  auto ink = [&](int c) {
    KelmBitmap *g = (KelmBitmap *)font->items[c];
    int n = 0;
    for (int i = 0; i < g->w * g->h; i++) n += g->data[i] != 0;
    return n;
  };
  EXPECT_EQ(ink(0), 0);    // glyph 0 is blank
  EXPECT_EQ(ink(32), 0);   // so is the space
  EXPECT_EQ(ink(16), 15);  // a filled 3x5 cell
  for (int c :
       std::initializer_list<int>{'0', '9', 'a', 'z', 'A', 'Z', '?', 128, 131, 139, 142, 143, 145, 148, 151})
    EXPECT_GT(ink(c), 0) << c;
  // Glyphs stay inside their 3x5 (7x5) cell: the last column and row are spacing.
  for (int c = 0; c < 256; c++) {
    KelmBitmap *g = (KelmBitmap *)font->items[c];
    for (int x = 0; x < g->w; x++) EXPECT_EQ(g->rows[5][x], 0) << c;
    for (int y = 0; y < 6; y++) EXPECT_EQ(g->rows[y][g->w - 1], 0) << c;
  }
  kelm_destroy_vok(font);
}

TEST_F(ZandevDat, CartAndPlayerContainers) {
  cvok *demos = nested(dat, 3);
  ASSERT_NE(demos, nullptr);
  EXPECT_EQ(demos->count, 12);
  // The loop is bounded by the actual count, so a wrong number of carts is reported above without
  // reading past the container.
  for (int i = 0; i < demos->count; i++)
    EXPECT_EQ(stream_text((KelmFile *)cvok_get_item(demos, i, CVOK_TYPE_FILE)).rfind("zandev cartridge", 0),
              0u);
  kelm_destroy_vok(demos);

  cvok *web = nested(dat, 4);
  ASSERT_NE(web, nullptr);
  ASSERT_EQ(web->count, 4);
  std::string page = stream_text((KelmFile *)web->items[1]);
  EXPECT_NE(page.find("##js_file##"), std::string::npos);
  EXPECT_NE(page.find("##label_file##"), std::string::npos);
  std::string loader = stream_text((KelmFile *)web->items[2]);
  size_t at = loader.find("zandev_wasm.wasm");
  EXPECT_NE(at, std::string::npos);
  // A second search from just past the first hit shows that the name occurs exactly once. Had the
  // first search failed, `at + 1` would wrap to 0 and this search would simply find nothing again.
  EXPECT_EQ(loader.find("zandev_wasm.wasm", at + 1), std::string::npos);
  // The explicit length of 4 is needed because the literal begins with a zero byte and would
  // otherwise make an empty string.
  EXPECT_EQ(stream_text((KelmFile *)web->items[3]).substr(0, 4), std::string("\0asm", 4));
  kelm_destroy_vok(web);

  cvok *preload = nested(dat, 6);
  ASSERT_NE(preload, nullptr);
  EXPECT_EQ(preload->count, 8);
  kelm_destroy_vok(preload);

  cvok *players = nested(dat, 7);
  ASSERT_NE(players, nullptr);
  ASSERT_EQ(players->count, 9);
  for (int i : {0, 1, 3, 6, 7, 8}) EXPECT_EQ(stream_text((KelmFile *)players->items[i]), "empty") << i;
  // Slot 2 is the console program itself, packed at build time as the Linux player.
  const KelmFile *linux_player = (KelmFile *)players->items[2];
  ASSERT_GE(linux_player->size, 4);
  // The literal is split because E is a hexadecimal digit: written as one piece, the escape would
  // take it in as part of its number.
  EXPECT_EQ(std::string((const char *)linux_player->data, 4),
            "\x7F"
            "ELF");
  cvok *framework = nested(players, 5);
  EXPECT_NE(framework, nullptr);
  kelm_destroy_vok(framework);
  kelm_destroy_vok(players);
}

TEST(Vokpack, PacksADescriptionAndListsIt) {
  std::string dir = vt_test::make_temp_dir("vokpack");
  write_file(dir + "/pic.pic", "1.2\n.3.\n");
  // One colour is written in hexadecimal and one as three decimal numbers, so both notations are
  // parsed.
  write_file(dir + "/pal.txt", "// two colours\n#ff0000\n0 255 0\n");
  write_file(dir + "/data.bin", std::string("\0\1\2", 3));
  write_file(dir + "/inner.txt", "name inner\ntext note hello there\n");
  // `name` and `slot` add no item. The picture, palette, file, nested container and bitmap take
  // slots 0 to 4, and `upto 8` repeats `empty pad` for slots 5, 6 and 7. The next slot is then 8,
  // which the closing `slot 8` checks.
  write_file(dir + "/top.txt",
             "// top\nname top\nslot 0\npicture pic.pic\npalette pal.txt\nfile data.bin blob\n"
             "vok inner.txt\nbitmap 2 3 32 0xff00ff00\nupto 8 empty pad\nslot 8\n");
  std::string out = dir + "/top.vok";
  vt_test::RunResult r = vokpack({dir + "/top.txt", out});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  cvok *v = kelm_load_vok(out.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "top");
  ASSERT_EQ(v->count, 8);
  KelmBitmap *picture = (KelmBitmap *)cvok_get_item(v, 0, CVOK_TYPE_BITMAP);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(pic(picture), (std::vector<std::string>{"1.2", ".3."}));
  KelmPalette *pal = (KelmPalette *)cvok_get_item(v, 1, CVOK_TYPE_PALETTE);
  ASSERT_NE(pal, nullptr);
  // Nine bytes are three entries: red, green, and a third the description does not list, which
  // stays black. `memcmp` is used because the data contains zeros.
  EXPECT_EQ(memcmp(pal->rgb, "\xff\0\0\0\xff\0\0\0\0", 9), 0);
  KelmFile *blob = (KelmFile *)cvok_get_item(v, 2, CVOK_TYPE_FILE);
  ASSERT_NE(blob, nullptr);
  EXPECT_STREQ(blob->name, "blob");
  EXPECT_EQ(stream_text(blob), std::string("\0\1\2", 3));
  cvok *inner = nested(v, 3);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(stream_text((KelmFile *)inner->items[0]), "hello there");
  kelm_destroy_vok(inner);
  KelmBitmap *solid = (KelmBitmap *)cvok_get_item(v, 4, CVOK_TYPE_BITMAP);
  ASSERT_NE(solid, nullptr);
  uint32_t px;
  // Row 2, byte 4 is the last pixel of the 2x3 bitmap at four bytes a pixel, so the fill is
  // checked at its far corner.
  memcpy(&px, solid->rows[2] + 4, 4);
  EXPECT_EQ(px, 0xff00ff00u);
  kelm_destroy_vok(v);

  r = vokpack({"--list", out});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The listing descends into nested containers, so the note inside "inner" appears as well.
  for (const char *line : {"container \"top\" of 8 items", "  0  bitmap  3x2 8-bit", "\"blob\" 3 bytes",
                           "container \"inner\" of 1 items", "\"note\" 11 bytes"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  vt_test::remove_tree(dir);
}

TEST(Vokpack, RefusesBadDescriptionsAndLeavesNoFile) {
  std::string dir = vt_test::make_temp_dir("vokpack");
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"slot 1\n", "slot 1 expected"},
      {"file missing.bin\n", "cannot open"},
      {"frobnicate 3\n", "unknown item kind"},
      {"bitmap 0 4 8 1\n", "bad bitmap size"},
      {"vok self.txt\n", "nested too deeply"},
      // Items that add nothing cannot be repeated up to a count.
      {"upto 3 name pad\n", "upto cannot repeat 'name': it adds no item"},
      {"upto 3 slot 0\n", "upto cannot repeat 'slot': it adds no item"},
  };
  for (const Case &c : cases) {
    // Each description is written under the same name, so the case `vok self.txt` includes itself
    // and runs into the nesting limit.
    write_file(dir + "/self.txt", c.text);
    std::string out = dir + "/out.vok";
    vt_test::RunResult r = vokpack({dir + "/self.txt", out});
    EXPECT_EQ(r.exit_status, 1) << c.text;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Opening for reading creates nothing, so a null result shows that the refused run left no
    // output behind.
    FILE *f = fopen(out.c_str(), "rb");
    EXPECT_EQ(f, nullptr) << c.text;
    if (f) fclose(f);
  }
  // The file still holds the last case's text, which is not a container, so listing it fails with
  // 1. Running without arguments gives the separate status 2.
  vt_test::RunResult r = vokpack({"--list", dir + "/self.txt"});
  EXPECT_EQ(r.exit_status, 1);
  r = vokpack({});
  EXPECT_EQ(r.exit_status, 2);
  vt_test::remove_tree(dir);
}

}  // namespace
