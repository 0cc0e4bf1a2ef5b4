// The export pieces that need no machine: the argument line, the choice of exporter, the WAV
// header, the players' icon in its three forms, and the escaping and confinement of names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/export_args.h"
#include "console/carts/export_player.h"
#include "console/carts/notes.h"
#include "console/carts/tests/cart_fixture.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "engine/vok.h"
#include "tests/support/run_program.h"

namespace {

std::string all_notes(const CartNotes &n) {
  std::string s;
  for (int i = 0; i < n.count; i++) s += std::string(cart_note_text(n, i)) + "\n";
  return s;
}

uint32_t at(KelmBitmap *b, int x, int y) { return reinterpret_cast<uint32_t *>(b->rows[y])[x]; }

// An engine palette in force for the icon tests: colour i is (i, 2i, 3i) plus 40.
struct Palette {
  KelmPalette *saved = kelm_palette;
  KelmPalette pal{};
  Palette() {
    for (int i = 0; i < 256; i++)
      for (int c = 0; c < 3; c++) pal.rgb[i * 3 + c] = (uint8_t)(40 + i * (c + 1));
    kelm_palette = &pal;
  }
  ~Palette() { kelm_palette = saved; }
};

}  // namespace

TEST(ExportArgs, ParsesNamesFlagsAndValues) {
  CartNotes n;
  export_parameters *p =
      extract_parameters("game.bin,extra.kq -i 3 -s 2 -l -p my page -e notes.txt -c x", &n);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->count, 3);
  EXPECT_STREQ(p->names[0], "game.bin");
  EXPECT_STREQ(p->names[1], "extra.kq");
  EXPECT_STREQ(p->names[2], "page");  // -p takes one token
  EXPECT_EQ(export_value(*p, 'i'), 3);
  EXPECT_EQ(export_value(*p, 's'), 2);
  EXPECT_EQ(export_value(*p, 'l'), 1);
  EXPECT_EQ(export_value(*p, 'c'), 0);  // a value that is not a number reads as 0
  EXPECT_EQ(export_value(*p, 'w'), -1);
  EXPECT_STREQ(p->text_p, "my");
  EXPECT_STREQ(p->text_e, "notes.txt");
  EXPECT_EQ(n.count, 0);

  for (const char *bad : {"out.png -X", "-5 out.png", "out.png - x"}) {
    CartNotes b;
    EXPECT_EQ(extract_parameters(bad, &b), nullptr) << bad;
    EXPECT_EQ(all_notes(b), "bad argument\n") << bad;
  }
}

TEST(ExportArgs, LongNamesAreCutAndExtraNamesDropped) {
  std::string line = std::string(3000, 'a') + " ";
  for (int i = 0; i < 70; i++) line += "n" + std::to_string(i) + " ";
  line += "-p " + std::string(500, 'p');
  export_parameters *p = extract_parameters(line.c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, KQ_EXPORT_NAMES);
  EXPECT_EQ(strlen(p->names[0]), (size_t)KQ_EXPORT_NAME_MAX - 1);
  EXPECT_STREQ(p->names[63], "n62");
  EXPECT_EQ(strlen(p->text_p), (size_t)KQ_EXPORT_TEXT_MAX - 1);
}

// Each name, the -p and -e texts and a value's token fill their fields at one short of the
// field, the whole field (its NUL included) and one past, which is cut; the field after each is
// left whole. An escaped name fills its buffer the same way, cut before an entity that would
// not fit.
TEST(ExportArgs, NamesAndTextsFillTheirFieldsAtTheirEndsAndOnePast) {
  for (const int delta : {-1, 0, 1}) {
    SCOPED_TRACE(delta);
    const std::string name(KQ_EXPORT_NAME_MAX - 1 + delta, 'a'), text(KQ_EXPORT_TEXT_MAX - 1 + delta, 'p');
    const std::string number = std::string(30 + delta, '0') + "7";  // the token holds 31 characters
    const std::string line = name + " second -p " + text + " -e " + text + " -x " + number + " -y 5";
    export_parameters *p = extract_parameters(line.c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 2);
    EXPECT_EQ(std::string(p->names[0]), name.substr(0, KQ_EXPORT_NAME_MAX - 1));
    EXPECT_STREQ(p->names[1], "second");
    EXPECT_EQ(std::string(p->text_p), text.substr(0, KQ_EXPORT_TEXT_MAX - 1));
    EXPECT_EQ(std::string(p->text_e), text.substr(0, KQ_EXPORT_TEXT_MAX - 1));
    EXPECT_EQ(export_value(*p, 'x'), delta < 1 ? 7 : 0);
    EXPECT_EQ(export_value(*p, 'y'), 5);

    // Six "&amp;" (30 bytes) and 0, 1 or 2 "x" into 32 bytes: the second "x" does not fit.
    constexpr int capacity = 32;
    std::vector<char> out(capacity + 1, '#');
    zandev_escape_xml((std::string(6, '&') + std::string(1 + delta, 'x')).c_str(), out.data(), capacity);
    std::string expected;
    for (int i = 0; i < 6; i++) expected += "&amp;";
    EXPECT_EQ(std::string(out.data()), expected + (delta < 0 ? "" : "x"));
    EXPECT_EQ(out[capacity], '#');
  }
  // Room for the NUL alone, and no room at all.
  char tiny[2] = {'#', '#'};
  zandev_escape_xml("&x", tiny, 1);
  EXPECT_EQ(std::string(tiny, 2), std::string("\0#", 2));
  tiny[0] = '#';
  zandev_escape_xml("&x", tiny, 0);
  EXPECT_EQ(std::string(tiny, 2), "##");
}

TEST(ExportArgs, TheFirstExtensionFoundDecides) {
  const struct {
    const char *line;
    ExportKind kind;
  } cases[] = {
      {"foo.png", ExportKind::sheet_png},
      {"foo.png -l", ExportKind::label_png},
      {"foo.label.png", ExportKind::label_png},
      {"foo.gif", ExportKind::none},
      {"a.png b.html", ExportKind::html},
      {"A.HTML", ExportKind::html},
      {"g.wasm", ExportKind::wasm},
      {"g.js", ExportKind::js},
      {"g.bin -i 1", ExportKind::bin},
      {"g.kq.png", ExportKind::cart_png},
      {"g.kq.rom", ExportKind::cart_rom},
      {"@clip", ExportKind::cart_rom},
      {"g.kq", ExportKind::cart_text},
      {"m.map.png", ExportKind::map_png},
      {"c.lua.png", ExportKind::code_png},
      {"sfx%d.wav", ExportKind::audio},
      {"s.RAW", ExportKind::audio},
  };
  for (const auto &c : cases) {
    export_parameters *p = extract_parameters(c.line, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(export_kind(c.line, *p), c.kind) << c.line;
  }
}

// A player's carts go by their cart names: the picture's and the block's extension is dropped,
// so a cart saved as "game.kq.rom" is "game.kq" to the page's title and the player's lines.
TEST(ExportArgs, CartNamesDropThePictureAndBlockExtensions) {
  const struct {
    const char *path, *folder, *cart;
  } cases[] = {
      {"/a/game.kq.png", "/a/", "game.kq"},
      {"/a/game.kq.rom", "/a/", "game.kq"},
      {"/a/game.KQ.ROM", "/a/", "game.KQ"},
      {"game.kq", "", "game.kq"},
      {"game.png", "", "game"},
      {"game.rom", "", "game.rom"},
  };
  for (const auto &c : cases) {
    char folder[1024], cart[1024];
    export_split(c.path, folder, nullptr, cart);
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(cart, c.cart) << c.path;
  }
}

TEST(ExportArgs, WavHeader) {
  uint8_t h[KQ_WAV_HEADER];
  zandev_wav_header(h, 93696 * 2);
  const uint8_t expected[KQ_WAV_HEADER] = {'R', 'I', 'F',  'F',  0x24, 0xDC, 0x02, 0,    'W',  'A',  'V',
                                           'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                                           1,   0,   0x22, 0x56, 0,    0,    0x44, 0xAC, 0,    0,    2,
                                           0,   16,  0,    'd',  'a',  't',  'a',  0,    0xDC, 0x02, 0};
  EXPECT_EQ(std::vector<uint8_t>(h, h + KQ_WAV_HEADER),
            std::vector<uint8_t>(expected, expected + KQ_WAV_HEADER));
}

TEST(ExportArgs, NamesAreEscapedForTheirDocument) {
  const struct {
    void (*escape)(const char *text, char *out, int capacity);
    const char *in;
    int capacity;
    const char *out;
  } cases[] = {
      {zandev_escape_xml, "a<b>&\"c'", 256, "a&lt;b&gt;&amp;&quot;c&#39;"},
      {zandev_escape_js_template, "x`+${alert(1)}\\", 256, "x\\`+\\${alert(1)}\\\\"},
      {zandev_escape_xml, "&&&&", 10, "&amp;"},  // cut between whole entities, never overrun
  };
  for (const auto &c : cases) {
    char out[256];
    c.escape(c.in, out, c.capacity);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(ExportArgs, ConsoleNamesStayUnderTheRoot) {
  fixture::Scratch scratch;
  const std::string root = cart_state.root_folder;
  char out[1024];
  for (const char *name : {"x.png", "a/../x.png"}) {
    export_host_path(name, 0, out);
    EXPECT_EQ(std::string(out).rfind(root, 0), 0u) << name << " -> " << out;
    EXPECT_EQ(std::string(out).find(".."), std::string::npos) << out;
  }
  // A name that climbs above the root names nothing.
  for (const char *name : {"../../etc/x.png", "/../x.png", "a/../../x.png"}) {
    export_host_path(name, 0, out);
    EXPECT_STREQ(out, "") << name;
  }
  export_host_path("../host/x.png", 1, out);  // command-line exports take host paths
  EXPECT_STREQ(out, "../host/x.png");
}

TEST(PlayerIcon, FromSpritesWithTransparencyAndShadow) {
  Palette pal;
  zandev_cart *cart = kelm_create_zandev_cart();
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) cart->gfx->rows[y][x] = (uint8_t)(1 + (x + y) % 15);
  cart->gfx->rows[0][0] = 0;  // transparent corner of sprite 0
  export_parameters *p = extract_parameters("g.bin -i 0 -s 2", nullptr);
  KelmBitmap *icon = make_player_icon(cart, *p);
  ASSERT_NE(icon, nullptr);
  // Sprites 0, 1, 16 and 17 fill 112x112 at (8, 8); 7 icon pixels per sheet pixel.
  EXPECT_EQ(at(icon, 8 + 7 * 5 + 3, 8 + 7 * 9 + 3),
            0xFF000000u | (40u + 15) << 16 | (40u + 30) << 8 | (40u + 45));
  EXPECT_EQ(at(icon, 119, 119) >> 24, 255u);
  EXPECT_EQ(at(icon, 10, 10) >> 24, 0u)
      << "colour 0 is see-through, and nothing is above-left to cast a shadow";
  const uint32_t below = at(icon, 121, 121);
  EXPECT_EQ(below & 0xFFFFFF, 0u);
  EXPECT_GT(below >> 24, 0u);
  EXPECT_LT(below >> 24, 80u);
  EXPECT_EQ(at(icon, 0, 0), 0u);
  kelm_destroy_bitmap(icon);

  p = extract_parameters("g.bin -i 0 -s 4", nullptr);
  icon = make_player_icon(cart, *p);
  EXPECT_EQ(at(icon, 127, 127) >> 24, 0u) << "sheet pixel (31, 31) is colour 0";
  EXPECT_EQ(at(icon, 40, 36) >> 24, 255u) << "margin 0: sheet pixel (10, 9) at (40, 36)";
  kelm_destroy_bitmap(icon);
  kelm_destroy_zandev_cart(cart);
}

TEST(PlayerIcon, LabelIconsAreOpaqueUnlessAColourIsCut) {
  Palette pal;
  zandev_cart *cart = kelm_create_zandev_cart();
  export_parameters *p = extract_parameters("g.bin", nullptr);
  EXPECT_EQ(make_player_icon(cart, *p), nullptr) << "no label and no -i";
  cart->label = kelm_create_bitmap(128, 128, 8);
  kelm_clear_bitmap(cart->label);
  cart->label->rows[5][5] = 7;
  KelmBitmap *icon = make_player_icon(cart, *p);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) ASSERT_EQ(at(icon, x, y) >> 24, 255u);
  kelm_destroy_bitmap(icon);
  p = extract_parameters("g.bin -c 0", nullptr);
  icon = make_player_icon(cart, *p);
  EXPECT_EQ(at(icon, 5, 5) >> 24, 255u);
  // The shadow is centred 2 pixels down and right of what casts it.
  EXPECT_EQ(at(icon, 7, 7) & 0xFFFFFF, 0u);
  EXPECT_GT(at(icon, 7, 7) >> 24, at(icon, 6, 6) >> 24);
  EXPECT_GT(at(icon, 6, 6) >> 24, at(icon, 3, 3) >> 24);
  EXPECT_EQ(at(icon, 60, 60), 0u);
  kelm_destroy_bitmap(icon);
  kelm_destroy_zandev_cart(cart);
}

TEST(PlayerIcon, IcnsLayout) {
  fixture::Scratch scratch;
  KelmBitmap *icon = kelm_create_bitmap(128, 128, 32);
  kelm_clear_bitmap(icon);
  reinterpret_cast<uint32_t *>(icon->rows[1])[2] = 0xFF112233u;
  const std::string path = (scratch.dir / "i.icns").string();
  ASSERT_EQ(save_icns(icon, path.c_str()), 0);
  const std::string b = vt_test::read_file(path);
  ASSERT_EQ(b.size(), (size_t)KQ_ICNS_SIZE);
  EXPECT_EQ(b.substr(0, 4), "icns");
  EXPECT_EQ(b.substr(8, 4), "it32");
  EXPECT_EQ((uint8_t)b[4] << 24 | (uint8_t)b[5] << 16 | (uint8_t)b[6] << 8 | (uint8_t)b[7], KQ_ICNS_SIZE);
  const size_t red = 20 + 129 * 1 + 1 + 2, green = red + 128 * 129, blue = green + 128 * 129;
  EXPECT_EQ((uint8_t)b[20], 0x7F);
  EXPECT_EQ((uint8_t)b[red], 0x11);
  EXPECT_EQ((uint8_t)b[green], 0x22);
  EXPECT_EQ((uint8_t)b[blue], 0x33);
  const size_t mask = 20 + 3 * 128 * 129;
  EXPECT_EQ(b.substr(mask, 4), "t8mk");
  EXPECT_EQ((uint8_t)b[mask + 8 + 128 + 2], 255);
  EXPECT_EQ((uint8_t)b[mask + 8], 0);
  kelm_destroy_bitmap(icon);
}

TEST(PlayerIcon, WindowsInjectionOnlyInsideTheProgram) {
  const uint8_t marker[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                              0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};
  KelmBitmap *icon = kelm_create_bitmap(128, 128, 32);
  kelm_clear_bitmap(icon);
  reinterpret_cast<uint32_t *>(icon->rows[127])[0] = 0x80112233u;  // bottom-left pixel
  reinterpret_cast<uint32_t *>(icon->rows[0])[127] = 0xFF445566u;  // top-right pixel
  std::vector<uint8_t> exe(100000, 0xAA);
  const int at_marker = 20000;
  memcpy(exe.data() + at_marker, marker, 16);
  ASSERT_EQ(inject_windows_icon(icon, exe.data(), (int)exe.size()), 1);
  const int start = at_marker - KQ_ICON_MARKER_OFFSET;
  EXPECT_EQ(exe[start - 1], 0xAA);
  EXPECT_EQ(std::vector<uint8_t>(exe.begin() + start, exe.begin() + start + 4),
            (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x80}));
  const int top_right = start + 127 * 512 + 127 * 4;
  EXPECT_EQ(std::vector<uint8_t>(exe.begin() + top_right, exe.begin() + top_right + 4),
            (std::vector<uint8_t>{0x66, 0x55, 0x44, 0xFF}));
  EXPECT_EQ(exe[start + 65536], 0xAA);

  // A marker too near either end: the program stays as it was.
  const struct { int marker, length; } near_ends[] = {{100, 30000}, {14631, 90000}, {20000, 30000}};
  for (const auto &c : near_ends) {
    std::vector<uint8_t> program(c.length, 0xAA);
    memcpy(program.data() + c.marker, marker, 16);
    const std::vector<uint8_t> before = program;
    EXPECT_EQ(inject_windows_icon(icon, program.data(), c.length), 0) << c.marker;
    EXPECT_EQ(program, before) << c.marker;
  }
  kelm_destroy_bitmap(icon);
}

namespace {

// The web player's parts as the data file holds them: player script, page template, loader and
// module.
cvok *web_player_parts() {
  cvok *v = kelm_create_vok(4);
  const char *texts[] = {"var zandevScriptWhole = true;\n",
                         "<img src=\"##label_file##\"><script src=\"##js_file##\"></script>\n", "", "wasm"};
  for (const char *t : texts) {
    KelmFile *f = kelm_create_buffer(64);
    cbuffer_add_data(f, t, (int)strlen(t));
    cvok_add_item(v, CVOK_TYPE_FILE, f);
  }
  return v;
}

// The signature a page names its script by, or a script checks its page for.
std::string named_signature(const std::string &text) {
  const size_t at = text.find("?k=");
  return at == std::string::npos ? "" : text.substr(at + 3, 16);
}

int kill_at_step = 0, save_steps = 0;

}  // namespace

// An export killed at any step of any of its saves, alternating between two carts, leaves a page
// and a script that either come from one export (whole, as an export that ran through writes
// them) or name different signatures, so that the script refuses to play for that page.
TEST(WebExport, AKilledExportNeverLeavesAPageThatPlaysAnotherCart) {
  fixture::Scratch tmp;
  fixture::use_test_palette();
  cvok *parts = web_player_parts();
  zandev_cart *carts[2];
  for (int i = 0; i < 2; i++) {
    carts[i] = kelm_create_zandev_cart();
    snprintf(carts[i]->code, KQ_CODE_BUFFER, "cart = %d", i);
    carts[i]->label = kelm_create_bitmap(128, 128, 8);
    for (int y = 0; y < 128; y++) memset(carts[i]->label->rows[y], i ? 12 : 8, 128);
  }
  const std::string out = tmp.path("root/game");
  auto export_of = [&](int which) {
    const PlayerExportSource src{
        carts[which], which ? "b.kq" : "a.kq", 1, parts, nullptr, nullptr, nullptr, nullptr, nullptr};
    CartNotes n{};
    return export_html((out + ".html").c_str(), 1, 1, src, &n);
  };
  std::string page[2], script[2];
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(export_of(i), 0);
    page[i] = vt_test::read_file(out + ".html");
    script[i] = vt_test::read_file(out + ".js");
    ASSERT_EQ(named_signature(page[i]), named_signature(script[i]));
  }
  ASSERT_NE(named_signature(page[0]), named_signature(page[1]));

  int kills = 0, stale = 0;
  for (int round = 0; round < 2; round++) {
    const int which = round % 2;
    for (int k = 0;; k++) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        kill_at_step = k;
        kelm_save_fault = [](const char *, KelmSaveStep) {
          if (save_steps++ == kill_at_step) raise(SIGKILL);
          return false;
        };
        _exit(export_of(which));
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const std::string p = vt_test::read_file(out + ".html"), s = vt_test::read_file(out + ".js");
      SCOPED_TRACE("round " + std::to_string(round) + ", killed at step " + std::to_string(k));
      if (named_signature(p) == named_signature(s))
        EXPECT_TRUE((p == page[0] && s == script[0]) || (p == page[1] && s == script[1]));
      else
        stale++;
      if (!WIFSIGNALED(status)) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(p, page[which]);
        break;
      }
      kills++;
    }
  }
  EXPECT_GE(kills, 20);
  EXPECT_GE(stale, 1);  // some kills fell between the script and the page
  for (zandev_cart *c : carts) kelm_destroy_zandev_cart(c);
  kelm_destroy_vok(parts);
}
