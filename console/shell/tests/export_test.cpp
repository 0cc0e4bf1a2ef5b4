// The export and import commands through the real program: `zandev -export` from the command
// line, and export() / import() called by a cart run headless. Every file written is read back:
// pictures decoded, WAV headers and lengths, the web player's script evaluated and its cart
// blocks compared with the cart's, zip entries and their modes, the players' data file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "console/runtime/services.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/vok.h"
#include "console/runtime/tests/commands_fixture.h"
#include "console/shell/tests/console_fixture.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/program.h"
#include "engine/tests/alloc_watch.h"
#include "engine/tests/png_fixture.h"
#include "tests/support/read_back.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

// A cart with a sheet of diagonal stripes, a label, a map and sfx 0 at speed 16.
std::string fixture_cart(bool with_label = true) {
  std::string t = "zandev cartridge // x\nversion 43\n__lua__\nx = 1\n__gfx__\n";
  const char *hex = "0123456789abcdef";
  for (int y = 0; y < 128; y++) {
    for (int x = 0; x < 128; x++) t += hex[(x + y) % 16];
    t += "\n";
  }
  if (with_label) {
    t += "__label__\n";
    for (int y = 0; y < 128; y++) {
      for (int x = 0; x < 128; x++) t += hex[(x / 8 + y) % 16];
      t += "\n";
    }
  }
  t += "__map__\n";
  for (int y = 0; y < 32; y++) t += std::string(256, '0').replace(0, 4, "0102") + "\n";
  t += "__sfx__\n00100000";
  for (int i = 0; i < 32; i++) t += i < 8 ? "18150" : "00000";
  t += "\n";
  return t;
}

struct Png {
  KelmBitmap *b = nullptr;
  explicit Png(const std::string &path) : b(kelm_load_png(path.c_str())) {}
  ~Png() { kelm_destroy_bitmap(b); }
  uint32_t at(int x, int y) const { return reinterpret_cast<uint32_t *>(b->rows[y])[x]; }
};

uint32_t le32(const std::string &s, size_t at) {
  return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 |
         (uint32_t)(uint8_t)s[at + 3] << 24;
}

// Name and Unix mode of every entry of a zip's central directory.
std::vector<std::pair<std::string, unsigned>> zip_entries(const std::string &zip) {
  std::vector<std::pair<std::string, unsigned>> out;
  for (size_t at = 0; at + 46 <= zip.size(); at++) {
    if (le32(zip, at) != 0x02014b50) continue;
    const size_t n = (uint8_t)zip[at + 28] | (uint8_t)zip[at + 29] << 8;
    out.emplace_back(zip.substr(at + 46, n), le32(zip, at + 38) >> 16);
    at += 45 + n;
  }
  return out;
}

class Export : public ::testing::Test {
 protected:
  fs::path dir, root, home;
  KelmPalette palette{};

  void SetUp() override {
    dir = vt_test::make_temp_dir("kqexport");
    root = dir / "root";
    home = dir / "home";
    fs::create_directories(root);
    fs::create_directories(home);
    ASSERT_TRUE(vt_test::write_file((dir / "c.kq").string(), fixture_cart()));
    // as the console writes it, so that loading it has nothing to say
    zandev_cart *cart = kelm_load_zandev_cart((dir / "c.kq").c_str());
    ASSERT_NE(cart, nullptr);
    ASSERT_EQ(kelm_save_zandev_cart(cart, (dir / "c.kq").c_str()), 0);
    kelm_destroy_zandev_cart(cart);
    // The console's palette, from its data file, to know the colours a picture must hold.
    ASSERT_TRUE(shell_test::load_console_palette(&palette));
  }
  void TearDown() override { vt_test::remove_tree(dir.string()); }

  uint32_t rgb(int colour) const {
    const uint8_t *c = &palette.rgb[colour * 3];
    return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
  }

  // zandev -export <spec> <cart>, run in the test folder.
  vt_test::RunResult exported(const std::string &spec, const std::string &cart = "c.kq") {
    vt_test::RunOptions o;
    o.args = {"-home", home.string(), "-root_path", root.string(), "-export", spec, cart};
    o.cwd = dir.string();
    o.timeout_seconds = 120;
    return vt_test::run_program(vt_test::bin_path("zandev"), o);
  }
  // An export that fails: exit status 1, with `message` in what it printed.
  static void expect_failed(const vt_test::RunResult &r, const char *message) {
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  }
  // A cart run headless from the console's root folder.
  vt_test::RunResult headless(const std::string &code) {
    std::string cart = fixture_cart();
    cart.replace(cart.find("x = 1"), 5, code);
    vt_test::write_file((root / "run.kq").string(), cart);
    vt_test::RunOptions o;
    o.args = {"-home", home.string(), "-root_path", root.string(), "-x", (root / "run.kq").string()};
    o.cwd = dir.string();
    o.timeout_seconds = 120;
    return vt_test::run_program(vt_test::bin_path("zandev"), o);
  }
  std::string file(const std::string &rel) const { return vt_test::read_file((dir / rel).string()); }
  // The 32 KB block of the fixture cart, as the players must carry it.
  std::vector<uint8_t> fixture_block() const {
    zandev_cart *cart = kelm_load_zandev_cart((dir / "c.kq").c_str());
    std::vector<uint8_t> block(KQ_BLOCK_SIZE);
    EXPECT_EQ(save_zandev_cart_32k(cart, block.data()), 0);
    kelm_destroy_zandev_cart(cart);
    return block;
  }
};

}  // namespace

TEST_F(Export, PicturesOfSheetLabelAndMap) {
  auto r = exported("sheet.png");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "EXPORT: sheet.png\nexported spritesheet\n");
  Png sheet((dir / "sheet.png").string());
  ASSERT_NE(sheet.b, nullptr);
  ASSERT_EQ(sheet.b->w, 128);
  ASSERT_EQ(sheet.b->h, 128);
  for (int y = 0; y < 128; y += 7)
    for (int x = 0; x < 128; x += 5)
      ASSERT_EQ(sheet.at(x, y), 0xFF000000u | rgb((x + y) % 16)) << x << "," << y;

  for (const char *spec : {"lab.label.png", "lab2.png -l"}) {
    r = exported(spec);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("exported label"), std::string::npos) << r.out;
  }
  Png label((dir / "lab.label.png").string());
  ASSERT_NE(label.b, nullptr);
  EXPECT_EQ(label.at(0, 0) >> 24, 0u) << "colour 0 of the label is transparent";
  EXPECT_EQ(label.at(8, 0), 0xFF000000u | rgb(1));
  EXPECT_TRUE(fs::exists(dir / "lab2.png"));

  r = exported("m.map.png");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(r.out, "EXPORT: m.map.png\nexported map\n");
  Png map((dir / "m.map.png").string());
  ASSERT_NE(map.b, nullptr);
  EXPECT_EQ(map.b->w, 1024);
  EXPECT_EQ(map.b->h, 512);
  // Cell (0, 0) is sprite 1, cell (1, 0) sprite 2; cell (2, 0) is 0 and stays colour 16.
  EXPECT_EQ(map.at(3, 2), 0xFF000000u | rgb((8 + 3 + 2) % 16));
  EXPECT_EQ(map.at(8 + 1, 0), 0xFF000000u | rgb((16 + 1) % 16));
  EXPECT_EQ(map.at(16 + 5, 5), 0xFF000000u | rgb(16));

  // The code as the code editor draws it: one line of code is one column of one row of text.
  r = exported("c.lua.png");
  EXPECT_NE(r.out.find("exported 192X6 bitmap"), std::string::npos) << r.out;
  Png code((dir / "c.lua.png").string());
  ASSERT_NE(code.b, nullptr);
  int inked = 0;
  for (int x = 0; x < 192; x++) inked += code.at(x, 2) != code.at(191, 0);
  EXPECT_GT(inked, 4) << "the letters of \"x = 1\"";

  // The cart forms say so too, and a file that cannot be written is named.
  for (const char *spec : {"copy.kq.png", "copy.kq"}) {
    r = exported(spec);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out, std::string("EXPORT: ") + spec + "\nexported cart\n");
    EXPECT_TRUE(fs::exists(dir / spec)) << spec;
  }
  fs::create_directories(dir / "taken.map.png");  // a folder where the file would go
  r = exported("taken.map.png");
  expect_failed(r, "export failed: taken.map.png is a folder, not a file\n");

  r = exported("f.gif");
  expect_failed(r, "exportable formats:\n .png      spritesheet\n .wav      sfx / music\n");
}

TEST_F(Export, BadArgumentsWriteNothing) {
  for (const char *spec : {"-X out.png", "out.png -5"}) {
    auto r = exported(spec);
    EXPECT_EQ(r.exit_status, 1) << spec;
    EXPECT_NE(r.out.find("bad argument"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// A working cart that did not load is exported in no form: the command line says "could not
// load", writes nothing and ends with status 1. The picture form can tell damage (its size, its
// digest), so noise, an empty file, a cut file and a huge one are no cart.
TEST_F(Export, NothingIsExportedFromACartThatDidNotLoad) {
  auto r = exported("good.kq.png");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  const std::string good = file("good.kq.png");
  std::string noise = good.substr(0, 16);  // a picture's signature and header, then noise
  uint32_t x = 77;
  while (noise.size() < good.size()) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  ASSERT_TRUE(vt_test::write_file((dir / "noise.kq.png").string(), noise));
  ASSERT_TRUE(vt_test::write_file((dir / "empty.kq.png").string(), ""));
  ASSERT_TRUE(vt_test::write_file((dir / "cut.kq.png").string(), good.substr(0, good.size() / 2)));
  ASSERT_TRUE(vt_test::write_file((dir / "huge.kq.png").string(), ""));
  fs::resize_file(dir / "huge.kq.png", uintmax_t(4) << 30);  // sparse: no disk is used
  for (const char *cart : {"noise.kq.png", "empty.kq.png", "cut.kq.png", "huge.kq.png"})
    for (const char *out : {"out.kq.rom", "out.kq.png", "out.kq", "out.png"}) {
      r = exported(out, cart);
      expect_failed(r, (std::string("could not load ") + cart + "\n").c_str());
      EXPECT_FALSE(fs::exists(dir / out)) << cart << " -> " << out;
    }
}

// A ROM file has no digest and no end marker: every length reads as a block. The block the
// exporter wrote, its code alone, a file one byte longer than the code area (a block padded with
// zeros) and a block followed by 100 more bytes all load and export. So does a block that begins
// with a picture's signature: one the exporter wrote for a sheet whose first pixels spell it, and
// the signature followed by zeros; the picture reader fails on them and hands them on.
TEST_F(Export, EveryRomFileLoadsAndExports) {
  auto r = exported("good.kq.rom");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  const std::string good = file("good.kq.rom");
  ASSERT_EQ(good.size(), 32768u);
  ASSERT_TRUE(vt_test::write_file((dir / "code.kq.rom").string(), std::string(good.c_str() + 0x4300)));
  ASSERT_TRUE(vt_test::write_file((dir / "padded.kq.rom").string(), std::string(0x3D01, '\x11')));
  ASSERT_TRUE(vt_test::write_file((dir / "longer.kq.rom").string(), good + std::string(100, '\x5A')));

  const std::string signature = "\x89PNG\r\n\x1A\n";
  const char *sig_pixels = "9805e474d0a0a1a0";
  std::string sig_cart = fixture_cart();
  sig_cart.replace(sig_cart.find("__gfx__\n") + 8, 16, sig_pixels);
  ASSERT_TRUE(vt_test::write_file((dir / "sig.kq").string(), sig_cart));
  r = exported("sig.kq.rom", "sig.kq");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  ASSERT_EQ(file("sig.kq.rom").substr(0, 8), signature);
  std::string zeros = signature;
  zeros.resize(32768, '\0');
  ASSERT_TRUE(vt_test::write_file((dir / "zeros.kq.rom").string(), zeros));

  struct Case {
    const char *cart;
    const char *first_pixels;  // the sprite sheet's first pixels of row 0 of the exported cart
    const char *code;
  };
  const Case cases[] = {{"good.kq.rom", "0123", "x = 1"},    {"code.kq.rom", "0000", "x = 1"},
                        {"padded.kq.rom", "1111", ""},       {"longer.kq.rom", "0123", "x = 1"},
                        {"sig.kq.rom", sig_pixels, "x = 1"}, {"zeros.kq.rom", "9805e474d0a0a1a00000", ""}};
  for (const Case &c : cases) {
    r = exported("again.kq.png", c.cart);
    EXPECT_EQ(r.exit_status, 0) << c.cart << r.out;
    zandev_cart *back = load_zandev_cart_any_format((dir / "again.kq.png").c_str(), nullptr);
    ASSERT_NE(back, nullptr) << c.cart;
    std::string row;
    for (size_t x = 0; x < strlen(c.first_pixels); x++) row += "0123456789abcdef"[back->gfx->rows[0][x]];
    EXPECT_EQ(row, c.first_pixels) << c.cart;
    EXPECT_STREQ(back->code, c.code) << c.cart;
    kelm_destroy_zandev_cart(back);
    fs::remove(dir / "again.kq.png");
  }
}

TEST_F(Export, ImportingAnExportedSheetGivesItBack) {
  auto r = exported("sheet.png");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  fs::copy_file(dir / "sheet.png", root / "sheet.png");
  // The cart clears its sheet, imports the picture into it and exports it again.
  r = headless(
      "memset(0,0,0x2000) import('sheet.png') printh(sget(5,9)..' '..sget(127,127)) export('again.png')");
  EXPECT_NE(r.out.find("14 14\n"), std::string::npos) << r.out << r.err;
  Png first((dir / "sheet.png").string()), again((root / "again.png").string());
  ASSERT_NE(again.b, nullptr) << r.out;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) ASSERT_EQ(again.at(x, y), first.at(x, y)) << x << "," << y;

  // A 256x256 picture shrunk by 2 fills the sheet exactly.
  KelmBitmap *big = kelm_create_bitmap(256, 256, 32);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++)
      reinterpret_cast<uint32_t *>(big->rows[y])[x] = 0xFF000000u | rgb(x < 128 ? 8 : 12);
  ASSERT_EQ(kelm_save_png((root / "big.png").c_str(), big), 0);
  kelm_destroy_bitmap(big);
  r = headless("import('big.png -s 2') printh(sget(63,127)..' '..sget(64,0)..' '..sget(127,127))");
  EXPECT_NE(r.out.find("8 12 12\n"), std::string::npos) << r.out;
}

TEST_F(Export, CartExportsStayInsideTheRoot) {
  fs::create_directories(root / "sub");
  auto r = headless("cd('sub') export('../../../escaped.png') export('../../up.kq') export('../in.kq')");
  EXPECT_FALSE(fs::exists(dir / "escaped.png"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escaped.png"));
  EXPECT_FALSE(fs::exists(root / "escaped.png")) << r.out << r.err;
  EXPECT_FALSE(fs::exists(root / "up.kq")) << r.out;
  EXPECT_TRUE(fs::exists(root / "in.kq")) << r.out;
}

TEST_F(Export, SfxAsWavAndRaw) {
  auto r = exported("s.wav");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("sfx 0 :: ticks 512\nwrote 1 file \n"), std::string::npos) << r.out;
  const std::string wav = file("s.wav");
  ASSERT_EQ(wav.size(), 187436u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 187436u - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 24), 22050u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), 93696u * 2);
  bool sound = false;
  for (size_t i = 44; i < wav.size() && !sound; i += 2) sound = wav[i] || wav[i + 1];
  EXPECT_TRUE(sound) << "the sfx is heard";

  r = exported("s.raw");
  EXPECT_EQ(file("s.raw"), wav.substr(44)) << r.out;

  r = exported("sfx%d.wav");
  EXPECT_NE(r.out.find("wrote 64 files"), std::string::npos) << r.out;
  EXPECT_EQ(file("sfx0.wav"), wav);
  EXPECT_EQ(file("sfx63.wav").size(), 44u + 32 * 16 * 183 * 2);
  // As another program reads them: every size field the file's own.
  const std::vector<vt_test::ReadBack> read =
      vt_test::read_back("wav", {(dir / "s.wav").string(), (dir / "sfx63.wav").string()});
  for (size_t i = 0; i < read.size(); i++) {
    const int frames = i == 0 ? 93696 : 32 * 16 * 183;
    ASSERT_EQ(read[i].refused, "") << i;
    EXPECT_EQ(read[i].fields, vt_test::pcm_wav_fields(22050, 1, 16, frames)) << i;
  }
}

TEST_F(Export, LiveRecordingSavedAsWav) {
  auto r =
      headless("extcmd('audio_rec') sfx(0) for i = 1, 5 do flip() end extcmd('audio_end', 1) printh('done')");
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out << r.err;
  std::vector<fs::path> wavs;
  for (const auto &e : fs::directory_iterator(root))
    if (e.path().extension() == ".wav") wavs.push_back(e.path());
  ASSERT_EQ(wavs.size(), 1u) << r.out;
  const std::string wav = vt_test::read_file(wavs[0].string());
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 40), wav.size() - 44);
  EXPECT_EQ(wav.size() % 2, 0u);
  const vt_test::ReadBack read = vt_test::read_back("wav", wavs[0].string());
  ASSERT_EQ(read.refused, "");
  EXPECT_EQ(read["riff_size"], std::to_string(wav.size() - 8));
  EXPECT_EQ(read["frames"], std::to_string((wav.size() - 44) / 2));
  EXPECT_EQ(read["rate"], "22050");
}

TEST_F(Export, WebPlayerPageAndScript) {
  auto r = exported("game.html");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("game.js\ngame.html\n"), std::string::npos) << r.out;
  const std::string page = file("game.html");
  EXPECT_EQ(page.find("##js_file##"), std::string::npos);
  EXPECT_EQ(page.find("##label_file##"), std::string::npos);
  EXPECT_NE(page.find("game.js"), std::string::npos);
  EXPECT_NE(page.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos) << "a PNG's signature";
  // As a page reader sees it: the elements that hold the player closed where they open, the
  // script named with its signature.
  const vt_test::ReadBack read = vt_test::read_back("html", (dir / "game.html").string());
  ASSERT_EQ(read.refused, "");
  EXPECT_EQ(read["scripts"].rfind("game.js?k=", 0), 0u) << read["scripts"];
  EXPECT_EQ(read["scripts"].size(), 10u + 16u) << read["scripts"];
  EXPECT_EQ(read["body"], "1");
  const std::string js = file("game.js");
  EXPECT_EQ(js.rfind("var _cartname=[`c.kq`];\nvar _cdpos=0; var iii=0; var ciii=0;\nvar _cartdat=[\n", 0),
            0u);

  // The script as a browser reads it: the array is the cart block, byte for byte.
  const std::string check = dir.string() + "/check.js";
  // The data part (the player script after it needs a browser page).
  vt_test::write_file(
      check,
      js.substr(0, js.find("];\n\n") + 3) +
          "\nif (typeof module !== 'undefined') console.log(JSON.stringify({n: _cartname, d: _cartdat}));\n");
  vt_test::RunOptions o;
  o.args = {check};
  auto node = vt_test::run_program("/usr/bin/node", o);
  if (node.exit_status == 127) GTEST_SKIP() << "no node";
  ASSERT_EQ(node.exit_status, 0) << node.err;
  const std::vector<uint8_t> block = fixture_block();
  std::string expected = "{\"n\":[\"c.kq\"],\"d\":[";
  for (size_t i = 0; i < block.size(); i++) expected += (i ? "," : "") + std::to_string(block[i]);
  EXPECT_EQ(node.out, expected + "]}\n");
  size_t lines = 0;
  for (char c : js.substr(0, js.find("];\n\n"))) lines += c == '\n';
  EXPECT_EQ(lines, 2u + 128u);

  // The script plays only for a page that names it with its own signature: loaded by the
  // page written with it, it goes on; by a page another export left, it stops before its
  // player and leaves the page the flag that says why.
  const size_t named = page.find("game.js?k=");
  ASSERT_NE(named, std::string::npos);
  const std::string own = page.substr(named, page.find('"', named) - named);
  // The check, between the carts and the player (which needs a browser).
  const size_t from = js.find("];\n\n") + 4;
  const std::string page_check = js.substr(from, js.find("\n}\n", from) + 3 - from);
  for (const std::string &src : {own, std::string("game.js?k=0123456789abcdef"), std::string("game.js")}) {
    SCOPED_TRACE(src);
    vt_test::write_file(
        check, "var document = {currentScript: {src: 'file:///x/" + src + "'}}, window = {};\ntry {\n" +
                   page_check +
                   "\nconsole.log('played');\n} catch (e) {\nconsole.log(window.zandevScriptOther "
                   "? 'refused' : 'failed ' + e);\n}\n");
    node = vt_test::run_program("/usr/bin/node", o);
    EXPECT_EQ(node.out, src == own ? "played\n" : "refused\n") << node.err;
  }
}

// An export cut short leaves its temporaries; the next export takes them, even when the id in
// their name belongs to a live process again (here this test's), and never takes a user's
// file named like one.
TEST_F(Export, AWebExportTakesWhatAnExportCutShortLeft) {
  const std::string left = "game.js~tmp-" + std::to_string(getpid()) + "-1";
  ASSERT_TRUE(vt_test::write_file((dir / left).string(), std::string(2 << 20, 'j')));
  ASSERT_TRUE(vt_test::write_file((dir / "game.js.tmp-1-1").string(), "mine"));
  auto r = exported("game.html");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_FALSE(fs::exists(dir / left));
  EXPECT_EQ(file("game.js.tmp-1-1"), "mine");
  EXPECT_TRUE(fs::exists(dir / "game.js"));
}

TEST_F(Export, WebPlayerWithTwoCartsWasmAndTemplates) {
  vt_test::write_file((dir / "q`${x}.kq").string(), fixture_cart());
  auto r = exported("two.js q`${x}.kq");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("exporting 2 carts"), std::string::npos);
  const std::string js = file("two.js");
  EXPECT_EQ(js.rfind("var _cartname=[`c.kq`, `q\\`\\${x}.kq`];\n", 0), 0u) << js.substr(0, 80);
  const size_t first_end = js.find("_cartdat=[") + 10;
  size_t numbers = 0;
  for (size_t i = first_end; i < js.size() && js[i] != ']'; i++) numbers += js[i] == ',';
  EXPECT_EQ(numbers + 1, 65536u);
  EXPECT_FALSE(fs::exists(dir / "two.html"));

  r = exported("w.html -w -p nothere");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("plate not found"), std::string::npos);
  EXPECT_NE(r.out.find("w.wasm\nw.js\nw.html\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "w.wasm"));
  const std::string wjs = file("w.js");
  EXPECT_NE(wjs.find("w.wasm"), std::string::npos);
  EXPECT_EQ(wjs.find("zandev_wasm.wasm"), std::string::npos);

  // A template of one's own (a host path from the command line): a lone "##" stays.
  vt_test::write_file((dir / "mine.html").string(), "<p>## ##js_file## <\"x\"></p>");
  r = exported("p.html -p mine");
  const std::string mine = file("p.html");
  EXPECT_EQ(mine.rfind("<p>## p.js?k=", 0), 0u) << mine;
  EXPECT_EQ(mine.substr(mine.size() - 10), " <\"x\"></p>") << mine;
  r = exported("f.html -f");
  EXPECT_TRUE(fs::exists(dir / "f_html/index.html")) << r.out;
  EXPECT_TRUE(fs::exists(dir / "f_html/f.js"));
}

TEST_F(Export, WebPlayerNeedsALabel) {
  vt_test::write_file((dir / "nolabel.kq").string(), fixture_cart(false));
  auto r = exported("game.html", "nolabel.kq");
  expect_failed(r, "please capture a label first");
  EXPECT_FALSE(fs::exists(dir / "game.html"));
  EXPECT_FALSE(fs::exists(dir / "game.js"));
  r = exported("game.html missing.kq");
  expect_failed(r, "** missing.kq not found");
  EXPECT_FALSE(fs::exists(dir / "game.js")) << "no half-written script";
}

TEST_F(Export, NativePlayers) {
  auto r = exported("game.bin -i 0 -s 2");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("game.bin/\ngame.bin/windows/\ngame.bin/linux/\n"), std::string::npos) << r.out;
  // The files that hold placeholders, not players, are named before the "ok".
  EXPECT_NE(r.out.find("game_raspi.zip\nplaceholders, not players:\nwindows/game.exe\nwindows/SDL2.dll\n"
                       "game.app/Contents/MacOS/game\ngame.app/Contents/Frameworks/SDL2.framework/\n"
                       "raspi/game\nraspi/game_dyn\nraspi/game_64\nok\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\nlinux/game\n"), std::string::npos) << "the Linux player is a player";
  const fs::path bin = dir / "game.bin";
  for (const char *f : {"windows/data.vok", "windows/game.exe", "windows/SDL2.dll", "linux/data.vok",
                        "linux/game", "linux/game.png", "game.app/Contents/MacOS/data.vok",
                        "game.app/Contents/MacOS/game", "game.app/Contents/Frameworks/SDL2.framework/SDL2",
                        "game.app/Contents/Frameworks/SDL2.framework/Versions/A/SDL2",
                        "game.app/Contents/Frameworks/SDL2.framework/Versions/Current/SDL2", "raspi/game",
                        "raspi/game_dyn", "raspi/game_64", "raspi/game.png"})
    EXPECT_TRUE(fs::exists(bin / f)) << f;
  EXPECT_EQ(fs::file_size(bin / "game.app/Contents/Resources/game.icns"), 65948u);
  EXPECT_NE(file("game.bin/game.app/Contents/Info.plist")
                .find("\t<key>CFBundleIdentifier</key>\n\t<string>com.zandev_author.game</string>\n"),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((bin / "linux/game").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
  Png icon((bin / "linux/game.png").string());
  ASSERT_NE(icon.b, nullptr);
  EXPECT_EQ(icon.b->w, 128);

  // Each bundle as an archive reader sees it: every entry's checksum right, its names.
  const std::vector<vt_test::ReadBack> bundles =
      vt_test::read_back("zip", {(bin / "game_linux.zip").string(), (bin / "game_raspi.zip").string(),
                                 (bin / "game_windows.zip").string(), (bin / "game_osx.zip").string()});
  const char *bundle_names[] = {
      "game_linux/data.vok,game_linux/game,game_linux/game.png",
      "game_raspi/data.vok,game_raspi/game,game_raspi/game.png,game_raspi/game_64,game_raspi/game_dyn",
      "game_windows/SDL2.dll,game_windows/data.vok,game_windows/game.exe",
  };
  for (size_t i = 0; i < bundles.size(); i++) {
    ASSERT_EQ(bundles[i].refused, "") << i;
    if (i < 3) {
      EXPECT_EQ(bundles[i]["names"], bundle_names[i]) << i;
    }
  }
  EXPECT_NE(bundles[3]["names"].find("game.app/Contents/Resources/game.icns"), std::string::npos)
      << bundles[3]["names"];

  const auto linux_zip = zip_entries(file("game.bin/game_linux.zip"));
  std::vector<std::string> names;
  for (const auto &[name, mode] : linux_zip) {
    names.push_back(name);
    EXPECT_EQ(mode & 0777, name == "game_linux/game" ? 0775u : 0644u) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"game_linux/data.vok", "game_linux/game", "game_linux/game.png"}));
  bool app_folder = false;
  for (const auto &[name, mode] : zip_entries(file("game.bin/game_osx.zip"))) {
    EXPECT_EQ(name.rfind("game.app/", 0), 0u) << name;
    app_folder |= name == "game.app/Contents/";
  }
  EXPECT_TRUE(app_folder);
  for (const auto &[name, mode] : zip_entries(file("game.bin/game_windows.zip"))) {
    if (name == "game_windows/game.exe") {
      EXPECT_EQ(mode & 0777, 0775u);
    }
  }

  // The data file: boot cart, resources titled "game" with the icon, font, then the cart block.
  cvok *dat = kelm_load_vok((bin / "linux/data.vok").c_str());
  ASSERT_NE(dat, nullptr);
  ASSERT_EQ(dat->count, 4);
  KelmFile *block = static_cast<KelmFile *>(cvok_get_item(dat, 3, CVOK_TYPE_FILE));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->name, "c.kq");
  EXPECT_EQ(std::vector<uint8_t>(block->data, block->data + block->size), fixture_block());
  KelmFile *res_file = static_cast<KelmFile *>(cvok_get_item(dat, 1, CVOK_TYPE_FILE));
  res_file->position = 0;
  cvok *res = kelm_load_vok_file("resources", res_file);
  ASSERT_NE(res, nullptr);
  KelmFile *title = static_cast<KelmFile *>(cvok_get_item(res, 4, CVOK_TYPE_FILE));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string((const char *)title->data, title->size), "game");
  KelmBitmap *res_icon = static_cast<KelmBitmap *>(cvok_get_item(res, 6, CVOK_TYPE_BITMAP));
  ASSERT_NE(res_icon, nullptr);
  EXPECT_EQ(reinterpret_cast<uint32_t *>(res_icon->rows[20])[20], icon.at(20, 20));
  kelm_destroy_vok(res);
  kelm_destroy_vok(dat);
}

TEST_F(Export, NativePlayersStopWithoutIconOrCart) {
  vt_test::write_file((dir / "nolabel.kq").string(), fixture_cart(false));
  auto r = exported("game.bin", "nolabel.kq");
  expect_failed(r, "no icon found\nplease capture a label or use -i\n");
  EXPECT_FALSE(fs::exists(dir / "game.bin"));
  r = exported("game.bin x.kq");
  expect_failed(r, "exporting 2 carts");
  EXPECT_NE(r.out.find("** x.kq not found"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "game.bin/linux/data.vok"));
}

// The Linux player is the console program itself: beside its data.vok it plays the carts packed
// there, the first one unless the command line names another, from any working folder.
TEST_F(Export, ExportedLinuxPlayerRunsItsCarts) {
  std::string cart = fixture_cart();
  cart.replace(cart.find("x = 1"), 5, "printh(\"from the player\") printh(6 * 7)");
  ASSERT_TRUE(vt_test::write_file((dir / "c.kq").string(), cart));
  ASSERT_TRUE(vt_test::write_file((dir / "other.kq").string(),
                                  "zandev cartridge // x\nversion 43\n__lua__\nprinth(\"second cart\")\n"));
  auto r = exported("game.bin -i 0 other.kq");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const fs::path player = dir / "game.bin/linux/game";
  ASSERT_GT(fs::file_size(player), 5u) << "the data file holds no Linux player";

  vt_test::RunOptions o;
  o.args = {"-home", home.string(), "-x"};
  o.cwd = home.string();
  o.timeout_seconds = 120;
  r = vt_test::run_program(player.string(), o);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "RUNNING: c.kq\nfrom the player\n42\n");

  o.args = {"-home", home.string(), "-x", "other.kq"};
  r = vt_test::run_program(player.string(), o);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "RUNNING: other.kq\nsecond cart\n");
}

// A Linux player whose data.vok is missing or cut names that file, says what is wrong with it and
// that exporting again mends it; it never names the console's own data file, nor a cart it has not.
TEST_F(Export, ExportedLinuxPlayerNamesItsMissingOrDamagedData) {
  ASSERT_TRUE(vt_test::write_file((dir / "c.kq").string(), fixture_cart()));
  auto r = exported("game.bin");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const fs::path linux_dir = dir / "game.bin/linux", data = linux_dir / "data.vok";
  const std::string whole = vt_test::read_file(data.string());
  ASSERT_GT(whole.size(), 1000u);
  struct Case {
    const char *what;
    size_t keep;  // bytes of data.vok kept; npos: none, the file is gone
  } cases[] = {{"missing", std::string::npos}, {"damaged", 600}, {"damaged", 0}};
  for (const Case &c : cases) {
    fs::remove(data);
    if (c.keep != std::string::npos) {
      ASSERT_TRUE(vt_test::write_file(data.string(), whole.substr(0, c.keep)));
    }
    vt_test::RunOptions o;
    o.args = {"-home", home.string(), "-x"};
    o.cwd = home.string();
    o.timeout_seconds = 120;
    r = vt_test::run_program((linux_dir / "game").string(), o);
    EXPECT_EQ(r.exit_status, 1) << c.what;
    EXPECT_NE(r.out.find("couldn't load " + data.string() + ": the file is " + c.what +
                         "\nexport the cart again to mend the player\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("zandev.dat"), std::string::npos) << r.out;
    // no cart could be named: the reason comes first
    EXPECT_EQ(r.out.find("RUNNING"), std::string::npos) << r.out;
  }
}

// At the prompt (no program running) the commands' messages are console lines.
using PromptExport = commands_test::CommandsOn<shell_test::ShellMachine>;

TEST_F(PromptExport, ImportSaysWhatItDid) {
  const auto picture = [&](const char *name, int w, int h) {
    KelmBitmap *b = kelm_create_bitmap(w, h, 32);
    kelm_clear_bitmap(b);
    EXPECT_EQ(kelm_save_png((root + "/" + name).c_str(), b), 0);
    kelm_destroy_bitmap(b);
  };
  picture("wide.png", 2049, 2);
  picture("small.png", 4, 3);
  picture("big.png", 300, 200);
  EXPECT_EQ(prompt_call("import('wide.png')"),
            "picture too large: 2049x2 (at most 2048x2048)\nFAILED TO IMPORT: " + root + "/wide.png\n");
  EXPECT_EQ(prompt_call("import('nothere.png')"),
            "could not import\nFAILED TO IMPORT: " + root + "/nothere.png\n");
  EXPECT_EQ(prompt_call("import('c.kq.png')"), "importable formats:\n .png  spritesheet\n");
  EXPECT_EQ(prompt_call("import('small.png')"), "imported 4,3 to spritesheet\n");
  EXPECT_EQ(prompt_call("import('big.png -l')"), "imported 128,128 to label\n");
  ASSERT_NE(cart_state.cart->label, nullptr);
  EXPECT_EQ(prompt_call("export('x.gif')").rfind("exportable formats:\n", 0), 0u);
  EXPECT_EQ(prompt_call("export('-Q x.png')"), "bad argument\n");
}

// A small file declaring a 16384 x 16384 picture (a gigabyte of pixels once decoded) is refused
// from its header: the message names the declared size and nothing near its size is allocated.
// An export in a cart form over another cart is a save of the working cart under that name:
// (after the question, which a headless run does not ask) the cart there is kept in a backup
// the export names, and the file then holds the cart exported.
TEST_F(PromptExport, ACartFormOverAnotherCartKeepsThatCartInANamedBackup) {
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "mine = 1");
  for (const std::string name : {"other.kq", "other.kq.png", "other.kq.rom"}) {
    SCOPED_TRACE(name);
    const std::string path = root + "/" + name,
                      theirs = std::string(shell_test::kCartHeader) + "theirs = 2\n";
    ASSERT_TRUE(vt_test::write_file(path, theirs));
    const std::string call = "export('" + name + "')";
    const std::string said = prompt_call(call);  // headless: no question
    const size_t at = said.find(name + " kept as\n@backup/");
    ASSERT_NE(at, std::string::npos) << said;
    const size_t from = said.find("@backup/", at);
    const std::string load_name = said.substr(from, said.find('\n', from) - from);
    char kept[KELM_PATH_MAX];
    ASSERT_TRUE(backup_load_path(load_name.c_str(), kept)) << load_name;
    EXPECT_EQ(vt_test::read_file(kept), theirs);
    zandev_cart *c = load_zandev_cart_any_format(path.c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->code, "mine = 1");
    kelm_destroy_zandev_cart(c);
  }
}

TEST_F(PromptExport, ImportRefusesAHugePictureBeforeDecodingIt) {
  const std::string huge = png_fixture::grey_png(16384, 16384);
  ASSERT_LT(huge.size(), 100000u);
  ASSERT_TRUE(vt_test::write_file(root + "/huge.png", huge));
  const bool watched = alloc_watch::start();
  EXPECT_EQ(prompt_call("import('huge.png')"),
            "picture too large: 16384x16384 (at most 2048x2048)\nFAILED TO IMPORT: " + root + "/huge.png\n");
  if (watched) {
    EXPECT_LT(alloc_watch::largest.load(), size_t{16} << 20);
  }
}

// In a window, the 64-file sfx export shows the screen and pumps the window's events between
// its files: every pump also advances the music fade, which the test counts.
namespace window_export {

int pumps = 0;
void (*fading)() = nullptr;
void counting_fading() {
  pumps++;
  fading();
}

class WindowExport : public shell_test::Console {
 protected:
  // Types the command at the prompt and returns the pumps while Return is pressed and handled.
  int pumps_while(const std::string &command) {
    KelmProgramServices services = kelm_program_services();
    const KelmProgramServices saved = services;
    fading = services.kelm_update_music_fading;
    services.kelm_update_music_fading = counting_fading;
    kelm_set_program_services(&services);
    type(command);
    pumps = 0;
    press(40);  // Return: two frames, each with its own pump
    kelm_set_program_services(&saved);
    return pumps;
  }
};

TEST_F(WindowExport, NumberedSfxExportPumpsEventsBetweenFiles) {
  boot_to_prompt();
  const int during = pumps_while("export sfx%d.wav");
  EXPECT_TRUE(fs::exists(root + "sfx63.wav"));
  EXPECT_NE(screen_text().find("wrote 64 files"), std::string::npos) << screen_text();
  EXPECT_GE(during, 2 + 64);
}

// The native export does the same after its own line and each folder's and zip's, and leaves
// the console's draw colour at 12.
TEST_F(WindowExport, NativeExportPumpsEventsAndSetsDrawColour12) {
  boot_to_prompt();
  const int during = pumps_while("export game.bin -i 0");
  EXPECT_TRUE(fs::exists(root + "game.bin/game_raspi.zip")) << screen_text();
  EXPECT_GE(during, 2 + 1 + 4 + 4) << screen_text();
  EXPECT_EQ(pstate.pen_colour, 12);
}

// A player of a cart with unsaved changes is refused before anything is asked: no question
// about replacing the file that would not be written.
TEST_F(WindowExport, UnsavedChangesStopAPlayerExportBeforeTheOverwriteQuestion) {
  boot_to_prompt();
  for (const char *name : {"game.html", "game.bin"}) {
    SCOPED_TRACE(name);
    write_file(root + name, "kept");
    zandev_editors().zandev_set_code_tab_text(0, "-- edited");
    clear_screen();
    enter(std::string("export ") + name);
    settle();
    const std::string text = screen_text();
    EXPECT_NE(text.find("can not export unsaved changes"), std::string::npos) << text;
    EXPECT_EQ(text.find("file already exists"), std::string::npos) << text;
    EXPECT_FALSE(pstate.awaiting_answer);
    EXPECT_EQ(vt_test::read_file(root + name), "kept");
  }
  // Saved, the same export asks before it replaces the page.
  enter("save game.kq");
  settle();
  clear_screen();
  enter("export game.html");
  settle();
  EXPECT_NE(screen_text().find("overwrite? [y/n]"), std::string::npos) << screen_text();
  EXPECT_TRUE(pstate.awaiting_answer);
  type("n");
  settle();
}

}  // namespace window_export
