// The graphics, map and sound editors of the desktop, driven as a user would: clicks on their
// canvas, keys, Ctrl+S; then the cart they belong to runs and shows (or plays) what was made.
// Sound goes to SDL's disk audio driver, whose file the pitch is read from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/host.h"

namespace {

using namespace tv_screen;

constexpr uint32_t kOut = 0xf2f0d8, kPanel = 0x2b2b33, kTerminalBg = 0x1a1c2c;
constexpr uint32_t kMint = 0x4ad0a0;  // colour 40

class Editors : public ::testing::Test {
 protected:
  static inline std::string home, user, audio_file;
  static inline bool started = false;

  static void SetUpTestSuite() {
    const char *driver = getenv("TV_TEST_VIDEO");
    setenv("SDL_VIDEODRIVER", driver != nullptr ? driver : "dummy", 1);
    home = vt_test::make_temp_dir("tveditors");
    audio_file = home + "/audio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
    user = make_user(home);
  }

  void SetUp() override {
    if (!started) {
      start_machine(user);
      started = true;
    } else {
      reboot();
    }
    ASSERT_TRUE(wait_for_desktop());
    frames(10);
  }

  static void reboot() {
    app_run.reboot_requested = 1;
    frames(1);
    wait_for_desktop();
    frames(10);
  }

  // A cart folder in the drive with main.lua holding `code`.
  void make_cart(const std::string &name, const std::string &code) {
    mkdir((user + "/drive/" + name).c_str(), 0755);
    vt_test::write_file(user + "/drive/" + name + "/main.lua", code);
  }

  // Opens the editor for path, as the desktop does, and finds its window by a text only that
  // editor shows (at (tx, ty) in its window, on bg): the window's top-left corner on the screen.
  static std::pair<int, int> open_editor(const std::string &path, const std::string &text, int tx, int ty,
                                         uint32_t bg = kPanel) {
    click(20, 30);  // the terminal, where it shows left of the editors' windows
    type_line("edit " + path);
    frames(10);
    const int at = find_text(text, kOut, bg);
    if (at < 0) return {-1, -1};
    return {at % 480 - tx, at / 480 - ty};
  }
};

// Whether the picture shows the drawn pixels of the sprite at 1:1: colour 40 at (0,0), (1,0),
// (2,1) and along row 3 from 3 to 6, colour 0 around them; returns the sprite's top-left.
std::pair<int, int> find_sprite() {
  for (int y = 0; y < 266; y++)
    for (int x = 0; x < 472; x++) {
      if (pixel(x, y) != kMint || pixel(x + 1, y) != kMint || pixel(x + 2, y + 1) != kMint) continue;
      if (pixel(x + 1, y + 1) != 0 || pixel(x + 2, y) != 0 || pixel(x, y + 1) != 0) continue;
      bool row = true;
      for (int i = 3; i <= 6; i++) row = row && pixel(x + i, y + 3) == kMint;
      if (row && pixel(x + 7, y + 3) == 0 && pixel(x + 3, y + 4) == 0) return {x, y};
    }
  return {-1, -1};
}

TEST_F(Editors, ASpriteDrawnAndSavedIsWhatSprDraws) {
  make_cart("g", "function _draw() cls() spr(1, 10, 10) end\n");
  const auto [wx, wy] = open_editor("/g/gfx/0.gfx", "bank 0/127", 232, 16);
  keep_shot("gfxed_open");
  ASSERT_GE(wx, 0) << "no graphics editor on the screen";
  // colour 40 from the palette, then pixels on the 16x16 canvas (12 screen pixels a pixel)
  click(wx + 336 + 6, wy + 14 + 5 * 13 + 6);
  auto at = [&](int px, int py) { return std::pair<int, int>{wx + 4 + 12 * px + 6, wy + 14 + 12 * py + 6}; };
  for (auto [px, py] : {std::pair{0, 0}, {1, 0}, {2, 1}}) click(at(px, py).first, at(px, py).second);
  // a stroke of the pencil along row 3
  pointer(at(3, 3).first, at(3, 3).second, 1);
  pointer(at(5, 3).first, at(5, 3).second, 1);
  pointer(at(6, 3).first, at(6, 3).second, 1);
  pointer(at(6, 3).first, at(6, 3).second, 0);
  // a pixel drawn and taken back
  click(at(9, 9).first, at(9, 9).second);
  press(SDL_SCANCODE_Z, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  frames(4);
  keep_shot("gfxed_drawn");
  EXPECT_GE(find_text("saved /g/gfx/0.gfx", 0x9fc46b, kPanel), 0);
  struct stat st {};
  ASSERT_EQ(stat((user + "/drive/g/gfx/0.gfx").c_str(), &st), 0);

  // the saved file holds those pixels, read back by a program
  click(20, 30);  // the terminal, left of the editor
  type_line("b = fetch(\"/g/gfx/0.gfx\")[1].bmp");
  type_line("b:get(0,0), b:get(1,0), b:get(2,1), b:get(6,3), b:get(1,1), b:get(9,9), b:width()");
  EXPECT_TRUE(find_text("40  40  40  40  0  0  16", kOut, kTerminalBg) >= 0);

  // and the cart draws them with spr
  type_line("run /g");
  frames(10);
  keep_shot("gfx_cart");
  const auto [sx, sy] = find_sprite();
  ASSERT_GE(sx, 0) << "the sprite is not on the screen";
  // 10 pixels in from the cart window's corner, whose display was cleared to black
  EXPECT_EQ(pixel(sx - 10, sy - 10), 0u);
  EXPECT_NE(pixel(sx - 11, sy - 10), 0u);
}

// Text vok of a 16x16 sprite: colour 33 on the diagonal, 44 elsewhere.
std::string diagonal_sprite() {
  std::string hex;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) hex += x == y ? "21" : "2c";
  return "userdata(\"u8\",16,16,\"" + hex + "\")";
}

// Top-left corners of the 16x16 diagonal sprites the picture shows at 1:1.
std::vector<std::pair<int, int>> find_diagonals() {
  constexpr uint32_t kDiag = 0xffc86a, kFill = 0x4aa0d0;
  std::vector<std::pair<int, int>> found;
  for (int y = 0; y + 16 <= 270; y++)
    for (int x = 0; x + 16 <= 480; x++) {
      bool ok = true;
      for (int i = 0; i < 16 && ok; i++)
        ok = pixel(x + i, y + i) == kDiag && (i == 15 || pixel(x + i + 1, y + i) == kFill) &&
             (i == 0 || pixel(x + i - 1, y + i) == kFill);
      if (ok) found.emplace_back(x, y);
    }
  return found;
}

TEST_F(Editors, AMapCellPlacedShowsThroughMap) {
  make_cart("m", "function _draw() cls() map() end\n");
  mkdir((user + "/drive/m/gfx").c_str(), 0755);
  vt_test::write_file(user + "/drive/m/gfx/0.gfx",
                      "--[[vok]]\n{[1]={bmp=" + diagonal_sprite() + ",flags=0}}");
  const auto [wx, wy] = open_editor("/m/map/0.map", "sprites 0+", 354, 16);
  keep_shot("maped_open");
  ASSERT_GE(wx, 0) << "no map editor on the screen";
  click(wx + 330 + 14 + 7, wy + 24 + 7);  // sprite 1 in the picker
  // cells (2, 1) and (4, 2) of the view, 16 pixels a cell; a third taken back
  click(wx + 4 + 2 * 16 + 8, wy + 14 + 16 + 8);
  click(wx + 4 + 4 * 16 + 8, wy + 14 + 2 * 16 + 8);
  click(wx + 4 + 6 * 16 + 8, wy + 14 + 2 * 16 + 8);
  press(SDL_SCANCODE_Z, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  frames(4);
  keep_shot("maped_drawn");
  EXPECT_GE(find_text("saved /m/map/0.map", 0x9fc46b, kPanel), 0);
  EXPECT_EQ(find_diagonals().size(), 2u) << "the view shows the two cells";
  click(wx + 448 - 5, wy - 5);  // the editor's close box
  frames(4);
  EXPECT_EQ(find_diagonals().size(), 0u);

  type_line("run /m");
  frames(10);
  keep_shot("map_cart");
  const auto cells = find_diagonals();
  ASSERT_EQ(cells.size(), 2u);
  // cell (2, 1) at (32, 16) of the cart's display, cell (4, 2) at (64, 32)
  EXPECT_EQ(cells[1].first - cells[0].first, 32);
  EXPECT_EQ(cells[1].second - cells[0].second, 16);
  EXPECT_EQ(pixel(cells[0].first - 32, cells[0].second - 16), 0u);
  EXPECT_NE(pixel(cells[0].first - 33, cells[0].second - 16), 0u) << "the window's frame";
}

// In a cart's window the map tab shows and paints the sprites as the graphics tab holds them,
// saved or not; both tabs start on sprite 1, the first sprite a map cell can show.
TEST_F(Editors, TheMapTabPaintsWithTheSpriteJustDrawn) {
  make_cart("u", "function _draw() cls() end\n");
  const auto [wx, wy] = open_editor("/u", "bank 0/127", 232, 16 + 11);
  ASSERT_GE(wx, 0) << "no cart window with the graphics editor";
  const int top = wy + 11;  // below the tabs
  EXPECT_GE(find_text("sprite 1  16x16  (empty)", kOut, kTerminalBg), 0)
      << "the graphics tab starts on sprite 1";
  click(wx + 336 + 6, top + 14 + 5 * 13 + 6);  // colour 40
  press(SDL_SCANCODE_F);                       // the fill tool
  click(wx + 4 + 6, top + 14 + 6);             // the empty sprite filled
  frames(4);
  EXPECT_GE(area_of(kMint).count, 16 * 16 * 100) << "the canvas shows the sprite";
  press(SDL_SCANCODE_TAB, SDL_SCANCODE_LCTRL);  // the map tab
  frames(6);
  keep_shot("map_tab_unsaved_sprite");
  struct stat st {};
  EXPECT_NE(stat((user + "/drive/u/gfx/0.gfx").c_str(), &st), 0) << "the sprite is not saved";
  // the picker's cell of sprite 1 shows it, and it is the brush
  EXPECT_EQ(pixel(wx + 330 + 14 + 3, top + 24 + 3), kMint);
  EXPECT_GE(find_text("brush: sprite 1", kOut, kTerminalBg), 0);
  // a cell painted shows it in the view
  const int cx = wx + 4 + 2 * 16, cy = top + 14 + 16;
  EXPECT_NE(pixel(cx + 2, cy + 2), kMint);
  click(cx + 8, cy + 8);
  frames(4);
  keep_shot("map_tab_painted");
  EXPECT_EQ(pixel(cx + 2, cy + 2), kMint);
  EXPECT_EQ(pixel(cx + 14, cy + 2), kMint);
}

// Pixels selected, copied and pasted float with the pointer until a click outside drops them;
// the map's view is dragged by the middle button.
TEST_F(Editors, APastedSelectionDropsWhereItWasDraggedAndTheViewDrags) {
  make_cart("d", "function _draw() cls() end\n");
  const auto [wx, wy] = open_editor("/d/gfx/0.gfx", "bank 0/127", 232, 16);
  ASSERT_GE(wx, 0) << "no graphics editor on the screen";
  click(wx + 336 + 6, wy + 14 + 5 * 13 + 6);  // colour 40
  auto at = [&](int px, int py) { return std::pair<int, int>{wx + 4 + 12 * px + 6, wy + 14 + 12 * py + 6}; };
  click(at(1, 1).first, at(1, 1).second);
  press(SDL_SCANCODE_S);  // the select tool: pixels (0,0) to (2,2)
  pointer(at(0, 0).first, at(0, 0).second, 1);
  pointer(at(2, 2).first, at(2, 2).second, 1);
  pointer(at(2, 2).first, at(2, 2).second, 0);
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  EXPECT_GE(find_text("pasted: drag it into place", kOut, kPanel), 0);
  pointer(at(1, 1).first, at(1, 1).second, 1);  // dragged 5 across, 4 down
  pointer(at(6, 5).first, at(6, 5).second, 1);
  pointer(at(6, 5).first, at(6, 5).second, 0);
  click(at(12, 12).first, at(12, 12).second);  // outside: dropped there
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  frames(4);
  click(20, 30);
  type_line("b = fetch(\"/d/gfx/0.gfx\")[1].bmp");
  type_line("b:get(1,1), b:get(6,5), b:get(5,4), b:get(12,12)");
  EXPECT_GE(find_text("40  40  0  0", kOut, kTerminalBg), 0);

  make_cart("e", "function _draw() cls() end\n");
  mkdir((user + "/drive/e/gfx").c_str(), 0755);
  vt_test::write_file(user + "/drive/e/gfx/0.gfx",
                      "--[[vok]]\n{[1]={bmp=" + diagonal_sprite() + ",flags=0}}");
  const auto [mx, my] = open_editor("/e/map/0.map", "sprites 0+", 354, 16);
  ASSERT_GE(mx, 0) << "no map editor on the screen";
  click(mx + 330 + 14 + 7, my + 24 + 7);             // sprite 1
  click(mx + 4 + 4 * 16 + 8, my + 14 + 2 * 16 + 8);  // cell (4, 2)
  pointer(mx + 300, my + 190, 0);                    // the pointer off the cells
  const auto placed = find_diagonals();
  ASSERT_EQ(placed.size(), 1u);
  // the middle button drags the view two cells left and one up
  pointer(mx + 100, my + 100, 4);
  pointer(mx + 100 - 32, my + 100 - 16, 4);
  pointer(mx + 300, my + 190, 0);
  const auto moved = find_diagonals();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].first, placed[0].first - 32);
  EXPECT_EQ(moved[0].second, placed[0].second - 16);
}

// The pitch of what reached the audio device from byte `from` of the disk driver's file on:
// left samples, rising zero crossings over the span between the first and the last.
double pitch_heard(const std::string &raw, size_t from, size_t *crossings) {
  std::vector<int16_t> left;
  for (size_t i = from & ~size_t{3}; i + 4 <= raw.size(); i += 4) {
    int16_t v;
    memcpy(&v, raw.data() + i, 2);
    left.push_back(v);
  }
  size_t first = 0, last = 0, n = 0;
  for (size_t i = 1; i + 1 < left.size(); i++)
    if (left[i - 1] < 0 && left[i] >= 0 && std::abs(left[i + 1]) > 0) {
      if (n == 0) first = i;
      last = i;
      n++;
    }
  *crossings = n;
  return n > 1 ? (n - 1) * 44100.0 / static_cast<double>(last - first) : 0;
}

TEST_F(Editors, AnInstrumentAndTrackMadeInTheEditorPlayThroughSfx) {
  make_cart("s", "sfx(0)\nfunction _draw() cls() end\n");
  const auto [wx, wy] = open_editor("/s/sfx/0.sfx", "node 0", 122, 16, kTerminalBg);
  keep_shot("sfxed_open");
  ASSERT_GE(wx, 0) << "no sound editor on the screen";
  // instrument 2, its oscillator (node 1) an octave up: pitch value A from 0 to 12
  click(wx + 48 + 32, wy + 18);
  click(wx + 48 + 32, wy + 18);
  click(wx + 20, wy + 27 + 9 + 3);
  for (int i = 0; i < 12; i++) click(wx + 220 + 17, wy + 69 + 4);
  keep_shot("sfxed_instrument");
  EXPECT_GE(find_text("node 1", kOut, kTerminalBg), 0);
  EXPECT_GE(find_text("12", kOut, 0x44444f), 0);
  // track 0: the note A of octave 4 (the key n) on three rows, with that instrument
  press(SDL_SCANCODE_TAB);
  for (int i = 0; i < 3; i++) press(SDL_SCANCODE_N);
  keep_shot("sfxed_track");
  EXPECT_GE(find_text("A-4  2 64", kOut, kTerminalBg), 0);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  frames(4);
  EXPECT_GE(find_text("saved /s/sfx/0.sfx", 0x9fc46b, kPanel), 0);
  click(wx + 448 - 5, wy - 5);  // the editor's close box
  frames(4);
  EXPECT_LT(find_text("A-4  2 64", kOut, kTerminalBg), 0);

  // the cart plays track 0 by itself: note 57 an octave up is 880 Hz
  frames(30);
  const size_t from = vt_test::read_file(audio_file).size();
  click(20, 30);
  type_line("run /s");
  frames(90);
  size_t crossings = 0;
  const double hz = pitch_heard(vt_test::read_file(audio_file), from, &crossings);
  ASSERT_GT(crossings, 100u) << "nothing heard from the cart";
  EXPECT_NEAR(hz, 880, 15) << crossings << " crossings";

  // opened again, the editor shows what was saved
  const auto [ax, ay] = open_editor("/s/sfx/0.sfx", "node 0", 122, 16, kTerminalBg);
  ASSERT_GE(ax, 0) << "no sound editor on the screen";
  press(SDL_SCANCODE_TAB);
  EXPECT_GE(find_text("A-4  2 64", kOut, kTerminalBg), 0);
}

// A cart saved in the picture form from an editor (Ctrl+Shift+S) keeps its sprites, map and
// sound: after a reboot the picture file is read again and the cart runs from it.
TEST_F(Editors, ACartSavedAsAPictureKeepsItsGraphicsMapAndSound) {
  make_cart("p", "function _draw() cls() map() spr(1, 100, 40) end\n");
  for (const char *folder : {"gfx", "map", "sfx"}) mkdir((user + "/drive/p/" + folder).c_str(), 0755);
  vt_test::write_file(user + "/drive/p/gfx/0.gfx",
                      "--[[vok]]\n{[1]={bmp=" + diagonal_sprite() + ",flags=0}}");
  std::string cells = "0000";
  for (int i = 1; i < 4; i++) cells += i == 1 ? "0001" : "0000";
  vt_test::write_file(user + "/drive/p/map/0.map", "--[[vok]]\n{{bmp=userdata(\"i16\",4,1,\"" + cells +
                                                       "\"),tile_w=16,tile_h=16,name=\"a\"}}");
  vt_test::write_file(user + "/drive/p/sfx/0.sfx",
                      "--[[vok]]\n{tracks=userdata(\"u8\",16,\"04000c0000000000393939390000\")}");
  const auto [wx, wy] = open_editor("/p/gfx/0.gfx", "bank 0/127", 232, 16);
  ASSERT_GE(wx, 0) << "no graphics editor on the screen";
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);
  keep_shot("save_cart_as");
  EXPECT_GE(find_text("save cart as:", 0xf2b35a, kPanel), 0);
  EXPECT_GE(find_text("/p.tvq.png", 0xffffff, 0x5cc0e8), 0) << "the proposed name, selected";
  press(SDL_SCANCODE_RETURN);
  frames(20);
  keep_shot("saved_cart_as");
  EXPECT_GE(find_text("saved the cart as /p.tvq.png", 0x9fc46b, kPanel), 0);
  frames(40);  // written back to the host a moment after the last change
  const std::string png = vt_test::read_file(user + "/drive/p.tvq.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  {
    // the cart had no label taken and its map shows one cell: the picture shows its sprites,
    // three times their size from (16, 23) (the low bits of each colour carry the cart)
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32(&px, &w, &h, reinterpret_cast<const unsigned char *>(png.data()), png.size()),
              0u);
    ASSERT_EQ(w * h, 512u * 384u);
    auto label = [&](int x, int y) {
      const unsigned char *p = px + 4 * ((38 + y) * 512 + 16 + x);
      return static_cast<uint32_t>((p[0] & 0xF8) << 16 | (p[1] & 0xF8) << 8 | (p[2] & 0xF8));
    };
    EXPECT_EQ(label(16 + 1, 23 + 1), 0xffc86au & 0xF8F8F8) << "sprite 1's diagonal";
    EXPECT_EQ(label(16 + 47, 23 + 47), 0xffc86au & 0xF8F8F8);
    EXPECT_EQ(label(16 + 40, 23 + 4), 0x4aa0d0u & 0xF8F8F8) << "and the rest of it";
    EXPECT_EQ(label(16 + 49, 23 + 4), 0x1a1c2cu & 0xF8F8F8) << "no other sprite";
    EXPECT_EQ(label(300, 200), 0x1a1c2cu & 0xF8F8F8);
    free(px);
  }

  reboot();
  type_line("run /p.tvq.png");
  frames(10);
  keep_shot("png_cart");
  const auto shown = find_diagonals();
  ASSERT_EQ(shown.size(), 2u) << "the map's cell and the sprite";
  // map cell (1, 0) at (16, 0) of the display, the sprite at (100, 40)
  EXPECT_EQ(shown[1].first - shown[0].first, 84);
  EXPECT_EQ(shown[1].second - shown[0].second, 40);
  click(20, 30);
  type_line("s = fetch(\"/p.tvq.png/sfx/0.sfx\").tracks");
  type_line("s:get(0), s:get(2), s:get(8), s:get(11)");
  EXPECT_GE(find_text("4  12  57  57", kOut, kTerminalBg), 0);
}

// A picture cart written without a label shows the empty window of its card; once a tab of its
// window saves, the window shows a picture of the cart's sprites instead.
TEST_F(Editors, APictureCartWithoutALabelShowsItsSpritesOnceSaved) {
  make_cart("b", "function _draw() cls() end\n");
  click(20, 30);
  type_line("mkdir(\"/b.tvq.png\") cp(\"/b/main.lua\", \"/b.tvq.png/main.lua\")");
  const std::string file = user + "/drive/b.tvq.png";
  // the label area's colour at (x, y), less the low bits that carry the cart; -1 without a picture
  auto label = [&](int x, int y) -> int64_t {
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    int64_t c = -1;
    if (lodepng_decode32_file(&px, &w, &h, file.c_str()) == 0 && w == 512 && h == 384) {
      const unsigned char *p = px + 4 * ((38 + y) * 512 + 16 + x);
      c = (p[0] & 0xF8) << 16 | (p[1] & 0xF8) << 8 | (p[2] & 0xF8);
    }
    free(px);
    return c;
  };
  for (int f = 0; f < 300 && label(0, 0) < 0; f += 10) frames(10);
  ASSERT_GE(label(0, 0), 0) << "no picture cart written";
  EXPECT_EQ(label(16 + 24, 23 + 24), label(0, 0)) << "an empty window";

  reboot();  // read back from the picture: its label is the empty window
  const auto [wx, wy] = open_editor("/b.tvq.png", "bank 0/127", 232, 16 + 11);
  ASSERT_GE(wx, 0) << "no cart window";
  click(wx + 336 + 6, wy + 11 + 14 + 5 * 13 + 6);  // colour 40
  press(SDL_SCANCODE_F);
  click(wx + 4 + 6, wy + 11 + 14 + 6);  // sprite 1 filled
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  constexpr int64_t kMintHigh = kMint & 0xF8F8F8;
  for (int f = 0; f < 300 && label(16 + 24, 23 + 24) != kMintHigh; f += 10) frames(10);
  EXPECT_EQ(label(16 + 24, 23 + 24), kMintHigh) << "the sprite, three times its size";
  EXPECT_EQ(label(300, 200), 0x1a1c2c & 0xF8F8F8);
}

// A cart folder opens in one window with the graphics, map and sound editors as tabs.
TEST_F(Editors, ACartOpensWithItsEditorsAsTabs) {
  make_cart("t", "function _draw() cls() end\n");
  const auto [wx, wy] = open_editor("/t", "bank 0/127", 232, 16 + 11);
  keep_shot("cart_tabs");
  ASSERT_GE(wx, 0) << "no cart window with the graphics editor";
  EXPECT_GE(find_text("cart /t", 0x9a9aa6, 0x44444f), 0);
  click(wx + 2 + 40 + 2 + 40 + 4, wy + 5);  // the map tab
  EXPECT_GE(find_text("sprites 0+", kOut, kPanel), 0);
  keep_shot("cart_tab_map");
  press(SDL_SCANCODE_TAB, SDL_SCANCODE_LCTRL);
  EXPECT_GE(find_text("node 0", kOut, kTerminalBg), 0);
  keep_shot("cart_tab_sound");
  press(SDL_SCANCODE_TAB, SDL_SCANCODE_LCTRL);
  EXPECT_GE(find_text("bank 0/127", kOut, kPanel), 0);
  // the code tab opens the cart's code in the code editor
  click(wx + 6, wy + 5);
  frames(10);
  keep_shot("cart_code");
  EXPECT_GE(find_text("t code", 0xffffff, 0x3a6fd8), 0);
}

// F1 shows the keys of the editor in front, made from its rows and those every editor shares,
// over it; any key closes the sheet and does nothing else.
TEST_F(Editors, F1ShowsTheKeysOfTheEditorInFront) {
  constexpr uint32_t kTitle = 0xf2b35a;
  make_cart("k", "function _draw() cls() end\n");
  const auto [wx, wy] = open_editor("/k", "bank 0/127", 232, 16 + 11);
  ASSERT_GE(wx, 0) << "no cart window with the graphics editor";
  press(SDL_SCANCODE_F1);
  keep_shot("gfxed_keys");
  EXPECT_GE(find_text("Graphics editor keys:", kTitle, kTerminalBg), 0);
  EXPECT_GE(find_text("Keys of every editor:", kTitle, kTerminalBg), 0);
  EXPECT_GE(find_text("flip across, flip down, turn a quarter", kOut, kTerminalBg), 0);
  press(SDL_SCANCODE_P);  // closes the sheet; the pen stays the tool, as it was
  EXPECT_LT(find_text("Graphics editor keys:", kTitle, kTerminalBg), 0);
  EXPECT_GE(find_text("bank 0/127", kOut, kPanel), 0);
  press(SDL_SCANCODE_L);
  EXPECT_GE(find_text("tool: line", 0x9a9aa6, kTerminalBg), 0);
  // the sound tab's sheet is its own
  press(SDL_SCANCODE_TAB, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_TAB, SDL_SCANCODE_LCTRL);
  ASSERT_GE(find_text("node 0", kOut, kTerminalBg), 0);
  press(SDL_SCANCODE_F1);
  keep_shot("sfxed_keys");
  EXPECT_GE(find_text("Sound editor keys:", kTitle, kTerminalBg), 0);
  EXPECT_LT(find_text("Graphics editor keys:", kTitle, kTerminalBg), 0);
  press(SDL_SCANCODE_F1);
  EXPECT_LT(find_text("Sound editor keys:", kTitle, kTerminalBg), 0);
}

}  // namespace
