// Files dropped on the window, through the shell's handler: carts load through "load @dropped",
// pictures go into the sprite sheet or to the serial image channel, other files to the serial
// file channel; what cannot be taken says so.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/estate.h"
#include "console/editors/snapshots.h"
#include "console/runtime/machine.h"
#include "console/shell/drop.h"
#include "console/shell/serial.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "tests/support/run_program.h"

namespace {

class Drop : public shell_test::ShellMachine {
 protected:
  std::string dir;
  KelmPalette palette{};
  KelmPalette *saved_palette = nullptr;
  void SetUp() override {
    ShellMachine::SetUp();
    dir = vt_test::make_temp_dir("kqdrop");
    ASSERT_TRUE(shell_test::load_console_palette(&palette));
    saved_palette = kelm_palette;
    kelm_palette = &palette;
  }
  void TearDown() override {
    kelm_palette = saved_palette;
    vt_test::remove_tree(dir);
    ShellMachine::TearDown();
  }
  std::string file(const std::string &name, const std::string &bytes) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(vt_test::write_file(path, bytes));
    return path;
  }
  // A w x h picture of one true colour (the console's colour 8 is red).
  std::string png(const std::string &name, int w, int h, uint32_t argb) {
    KelmBitmap *b = kelm_create_bitmap(w, h, 32);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) reinterpret_cast<uint32_t *>(b->rows[y])[x] = argb;
    const std::string path = dir + "/" + name;
    EXPECT_EQ(kelm_save_png(path.c_str(), b), 0);
    kelm_destroy_bitmap(b);
    return path;
  }
  // Drops the file and lets the handler act; the path is always cleared.
  std::string dropped(const std::string &path) {
    snprintf(kelm_state.dropped_file, sizeof kelm_state.dropped_file, "%s", path.c_str());
    std::string out = rt_test::console_output([] { handle_dropped_file(); });
    for (int i = 0; i < 10 && pstate.machine_state == MACHINE_RUNNING; i++) step();
    EXPECT_EQ(kelm_state.dropped_file[0], 0);
    return out;
  }
};

TEST_F(Drop, CartBecomesTheWorkingCartThroughLoadDropped) {
  const std::string path =
      file("game.kq", "zandev cartridge // x\nversion 43\n__lua__\nprinth(\"dropped code\")\n");
  run("function _update() end");
  frames(1);
  hash_cart(cart_state.cart, cart_state.saved_cart_hash);  // nothing unsaved to ask about
  dropped(path);
  EXPECT_NE(std::string(cart_state.cart->code).find("dropped code"), std::string::npos);
  // The slot is emptied by the load: a second load finds nothing.
  EXPECT_EQ(zandev_take_dropped_cart(), nullptr);
}

TEST_F(Drop, OtherFilesGoToTheSerialChannelsWhileACartRuns) {
  run("function _update() end");
  frames(1);
  dropped(file("data.bin", std::string("\x01\x02\x03", 3)));
  EXPECT_EQ(get_serial_file_remaining(), 3);

  dropped(png("small.png", 3, 2, 0xFFE5333F));
  EXPECT_EQ(get_serial_image_file_remaining(), 4 + 3 * 2);

  const int before = get_serial_image_file_remaining();
  dropped(png("wide.png", 600, 100, 0xFF000000));
  EXPECT_STREQ(shell.message_text, "image is too large (512 max)");
  EXPECT_EQ(get_serial_image_file_remaining(), before);

  dropped(png("song.kqm.png", 4, 4, 0xFF000000));
  EXPECT_STREQ(shell.message_text, "kqm.png not supported");
}

// A picture of 512 pixels a side goes to the serial image channel and one of 513 is refused, in
// either direction; a file of 16 MB goes to the serial file channel and one byte more is refused,
// and a file of one byte is read whole.
TEST_F(Drop, PictureAndFileSizesAtTheirLimitsAndOnePast) {
  run("function _update() end");
  frames(1);
  struct Picture {
    int w, h;
    bool taken;
  };
  for (const Picture &p :
       {Picture{512, 1, true}, Picture{513, 1, false}, Picture{1, 512, true}, Picture{1, 513, false}}) {
    reset_serial_file_buffers();
    shell.message_text[0] = 0;
    dropped(png("side.png", p.w, p.h, 0xFF000000));
    EXPECT_EQ(get_serial_image_file_remaining(), p.taken ? 4 + p.w * p.h : 0) << p.w << "x" << p.h;
    EXPECT_EQ(std::string(shell.message_text) == "image is too large (512 max)", !p.taken)
        << p.w << "x" << p.h;
  }
  constexpr int kLimit = 16 * 1024 * 1024;
  for (int size : {1, kLimit, kLimit + 1}) {
    reset_serial_file_buffers();
    shell.message_text[0] = 0;
    dropped(file("data.bin", std::string((size_t)size, 'd')));
    const bool taken = size <= kLimit;
    EXPECT_EQ(get_serial_file_remaining(), taken ? size : 0) << size;
    EXPECT_EQ(std::string(shell.message_text) == "file is too large (16mb max)", !taken) << size;
  }
}

TEST_F(Drop, AtThePromptOnlyCartsAreTaken) {
  pstate.machine_state = MACHINE_CONSOLE;
  pstate.editor_view = VIEW_PROMPT;
  const std::string out = dropped(png("wide.png", 600, 100, 0xFF000000));
  EXPECT_NE(out.find("could not load cartridge"), std::string::npos) << out;
  EXPECT_EQ(get_serial_image_file_remaining(), 0);
}

TEST_F(Drop, PictureLandsAtTheCurrentSpriteInTheSpriteEditor) {
  pstate.machine_state = MACHINE_CONSOLE;
  pstate.editor_view = VIEW_SPRITES;
  ed::current_sprite() = 17;  // the cell at (8, 8)
  dropped(png("red.png", 4, 3, 0xFFE5333F));
  KelmBitmap *sheet = cart_state.cart->gfx;
  EXPECT_EQ(sheet->rows[8][8], 8);
  EXPECT_EQ(sheet->rows[10][11], 8);
  EXPECT_EQ(sheet->rows[11][8], 0);
  EXPECT_EQ(sheet->rows[8][12], 0);
  EXPECT_EQ(get_serial_image_file_remaining(), 0);
  undo_gfx(0);  // the picture came in as one undo step
  EXPECT_EQ(sheet->rows[8][8], 0);
}

// At the sheet's last cell a larger picture is cut at the sheet's right and bottom edges: the
// last row and column are filled, and nothing lands past them.
TEST_F(Drop, PictureAtTheSheetsLastCellIsCutAtItsEdges) {
  pstate.machine_state = MACHINE_CONSOLE;
  pstate.editor_view = VIEW_SPRITES;
  ed::current_sprite() = 255;  // the cell at (120, 120)
  dropped(png("red.png", 9, 9, 0xFFE5333F));
  KelmBitmap *sheet = cart_state.cart->gfx;
  EXPECT_EQ(sheet->rows[120][120], 8);
  EXPECT_EQ(sheet->rows[127][127], 8);
  EXPECT_EQ(sheet->rows[127][119], 0);
  EXPECT_EQ(sheet->rows[121][0], 0);
}

}  // namespace
