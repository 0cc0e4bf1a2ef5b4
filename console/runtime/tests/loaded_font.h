// A console font loaded in a test as the shell loads the data file's, put back when it goes.
#pragma once

#include "console/runtime/machine.h"
#include "engine/gfx.h"
#include "engine/vok.h"

namespace rt_test {

// A console font loaded as the shell loads the data file's: blank glyphs, except one pixel at the
// top right of 'a' (3x5) and one at the bottom right of glyph 200 (7x5).
struct LoadedFont {
  cvok *font = kelm_create_vok(0);
  LoadedFont()
      : LoadedFont(256, [](int c) {
          KelmBitmap *g = kelm_create_bitmap(c < 128 ? 4 : 8, 6, 8);
          if (c == 'a') g->rows[0][2] = 7;
          if (c == 200) g->rows[4][6] = 7;
          return g;
        }) {}
  // A font of the given glyphs, made by glyph(code).
  LoadedFont(int glyphs, KelmBitmap *(*glyph)(int)) {
    for (int c = 0; c < glyphs; c++) cvok_add_item(font, CVOK_TYPE_BITMAP, glyph(c));
    pstate.console_font = font;
  }
  ~LoadedFont() {
    pstate.console_font = nullptr;
    kelm_destroy_vok(font);
  }
  LoadedFont(const LoadedFont &) = delete;
  LoadedFont &operator=(const LoadedFont &) = delete;
};

}  // namespace rt_test
