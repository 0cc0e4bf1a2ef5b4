// A browser in a scratch per-user data folder and carts root, with a palette whose 32 console
// colours stay apart, the shell's messages collected, and list images made to order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/browser/browser.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "tests/support/run_program.h"

namespace browser_test {

// Sets up the global state the browser works on and puts the saved parts back afterwards.
// Browser::SetUp points the config, program state, palette and shell services at scratch values;
// TearDown restores the saved palette and shell and removes the folder. The image helpers write
// Cell texts and colours as pixels for the list reader to decode, so a test can compare its input
// with the items that come back.
inline std::vector<std::string> messages;
inline void collect_message(const char *text, int) { messages.push_back(text); }

// RGB of console colour c (0-15, 128-143) under the fixture's palette.
inline uint32_t colour_rgb(int c) {
  // Colours 128-143 become k 16-31. Bits 0-1 of k set red, bits 2-3 green and bit 4 blue: colour 9
  // gives 80, 160, 0 and colour 137 (k 25) gives 80, 160, 120.
  const int k = c < 16 ? c : c - 112;
  return 0xFF000000u | (uint32_t)((k & 3) * 80) << 16 | (uint32_t)(((k >> 2) & 3) * 80) << 8 |
         (uint32_t)(((k >> 4) & 3) * 120);
}

struct Cell {
  std::string numbers, title, author, lid, mid;
  int colour = 8;  // the label's colour
};

inline void put32(KelmBitmap *b, int x, int y, uint32_t v) {
  reinterpret_cast<uint32_t *>(b->rows[y])[x] = v;
}

// Writes a list image of the given cells (the rest empty) as a PNG.
inline void write_list_image(const std::string &path, const std::vector<Cell> &cells, int w = 1024,
                             int h = 544) {
  KelmBitmap *pic = kelm_create_bitmap(w, h, 32);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) put32(pic, x, y, 0xFF000000u);
  // Cells are drawn only at the full page size; at other sizes the picture stays black. Callers
  // pass at most 32 cells, eight across and four down.
  for (size_t k = 0; k < cells.size() && w == 1024 && h == 544; k++) {
    const int x0 = 128 * (int)(k % 8), y0 = 136 * (int)(k / 8);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) put32(pic, x0 + x, y0 + y, colour_rgb(cells[k].colour));
    const std::string *rows[5] = {&cells[k].numbers, &cells[k].title, &cells[k].author, &cells[k].lid,
                                  &cells[k].mid};
    // Each text is one pixel row under the label, a character per pixel in the green byte: 'G'
    // (0x47) becomes 0xFF004700. The uint8_t cast stops bytes past 127 from sign-extending into
    // the other channels.
    for (int r = 0; r < 5; r++)
      for (size_t i = 0; i < rows[r]->size() && i < 128; i++)
        put32(pic, x0 + (int)i, y0 + 128 + r, 0xFF000000u | (uint32_t)(uint8_t)(*rows[r])[i] << 8);
  }
  kelm_save_png(path.c_str(), pic);
  kelm_destroy_bitmap(pic);
}

inline Cell cart_cell(int n) {
  return {std::to_string(1000 + n) + " " + std::to_string(50 + n) + " 3",
          "Game " + std::to_string(n),
          "Author " + std::to_string(n),
          "game" + std::to_string(n) + "-1",
          "",
          8 + n % 4};
}

inline std::string read_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Browser : ::testing::Test {
  std::string dir, home, root;
  KelmPalette palette{};
  KelmPalette *saved_palette = nullptr;
  ShellServices saved_shell{};

  void SetUp() override {
    dir = vt_test::make_temp_dir("kq_browser");
    home = dir + "/home/";
    root = dir + "/root/";
    std::filesystem::create_directories(home + "hub/carts");
    std::filesystem::create_directories(home + "hub/labels");
    std::filesystem::create_directories(root);
    kelm_config_default();
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
    pstate.current_folder[0] = 0;
    saved_palette = kelm_palette;
    for (int i = 0; i < 256; i++) {
      const uint32_t c = colour_rgb(i < 16 || (i >= 128 && i < 144) ? i : 0);
      palette.rgb[3 * i] = (uint8_t)(c >> 16);
      palette.rgb[3 * i + 1] = (uint8_t)(c >> 8);
      palette.rgb[3 * i + 2] = (uint8_t)c;
    }
    kelm_palette = &palette;
    saved_shell = zandev_shell();
    ShellServices s = saved_shell;
    s.show_message = collect_message;
    zandev_shell.install(&s);
    messages.clear();
    // The lists are global, so what an earlier test left is cleared. browse_init comes later, once
    // a test has written the files it should find.
    browse_shutdown();
  }
  void TearDown() override {
    // Wait first: the worker could still change the download state or write into the folder
    // removed below.
    wait_browse_download_worker();
    browse_dl.dl_state = DL_IDLE;
    browse_shutdown();
    zandev_shell.install(&saved_shell);
    kelm_palette = saved_palette;
    cconfig.home[0] = 0;
    vt_test::remove_tree(dir);
  }
  void write(const std::string &path, const std::string &bytes) { vt_test::write_file(path, bytes); }
  browse_list_record &list(int i) { return browse_list[i]; }
  std::vector<std::string> titles(int i) {
    std::vector<std::string> t;
    for (int k = 0; k < browse_list[i].count; k++) t.push_back(browse_list[i].items[k].title);
    return t;
  }
};

}  // namespace browser_test
