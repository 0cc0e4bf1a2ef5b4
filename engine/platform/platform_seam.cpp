// The scancode viewer (-scancodes).
#include "engine/platform/platform_seam.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/audio.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/program.h"
#include "engine/text.h"

namespace {

// Runs an interactive window that shows which scancode each key produces. It zeroes the configured
// scancode maps, prints the named codes and the help box to standard output, then loops over
// drawing, handling messages and presenting until quit is requested. The drawing step reads the
// shared key states and also reports new presses, using an array the loop keeps from one frame to
// the next.
constexpr const char *kViewerBox[] = {
    "  .============================================================================,",
    "  |                                                                            |",
    "  |  To map key A to B (when A is pressed, it shows up as if B were pressed),  |",
    "  |  press A to get the scancode, and look up B in the list. Then, add it to   |",
    "  |  map_scancodes in config.txt. For example, to map backspace (42) as        |",
    "  |  escape (41), and also right shift(229) as right cursor key (79):          |",
    "  |                                                                            |",
    "  |  map_scancodes 42=41,229=79                                                |",
    "  |                                                                            |",
    "  |  Note: this does not apply to textinput events mapped via kbd layout.      |",
    "  |                                                                            |",
    "  `============================================================================'",
};

// held carries each key's state from the previous call, so a press is printed once however long
// the key stays down. Without a back page nothing is drawn or printed and held stays as it was.
void draw_viewer_frame(uint8_t held[512]) {
  KelmBitmap *page = kelm_back_page;
  if (!page) return;
  kelm_rectfill(page, 0, 0, page->w - 1, page->h - 1, 0x111122);
  kelm_draw_text_ex(page, ":: scancode viewer    // alt+f4 / ctrl-q to quit", kelm_font1, 20, 20, 0,
                    0xffffff);
  for (int r = 0; r < 16; r++) {
    for (int c = 0; c < 32; c++) {
      const int code = 32 * r + c;
      // Code 229 falls in row 7, column 5, so its text starts at x = 142, y = 224. The last cell,
      // 511, ends at 784 by 428, inside the 800 by 480 screen.
      const int x = 22 + 24 * c, y = 56 + 24 * r;
      const bool down = kelmkey[code] != 0;
      kelm_rectfill(page, x - 2, y - 8, x + 18, y + 12, down ? 0xffffff : 0x555052);
      char text[8];
      std::snprintf(text, sizeof text, "%03d", code);
      kelm_draw_text_ex(page, text, kelm_font1, x, y, KELM_TEXT_ONE_COLOUR, down ? 0 : 0xaaaaaa);
      if (down && !held[code]) {
        std::printf("pressed scancode:%4d    name:%16s\n", code, kelm_get_key_name(code));
        std::fflush(stdout);
      }
      // Stored for released keys too, so the next press of the same key is printed again.
      held[code] = down ? 1 : 0;
    }
  }
}

}  // namespace

void kelm_scancode_viewer() {
  if (!kelm_inited) kelm_init();
  kelm_set_screen(800, 480, 32, KELM_SCREEN_WINDOWED);
  kelm_state.scancode_viewer = 1;
  // Cleared before the first messages are handled, so that the codes shown are those of the keys
  // themselves and not of an earlier mapping in the configuration.
  std::memset(cconfig.scancode_map, 0, sizeof cconfig.scancode_map);
  std::memset(cconfig.reverse_scancode_map, 0, sizeof cconfig.reverse_scancode_map);
  int shown = 0;
  for (int code = 0; code < 256; code++) {
    const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));  // a table: no SDL start needed
    if (!name || !*name) continue;
    std::printf("%20s:%03d   ", name, code);
    // Counts printed names rather than codes, so rows keep four entries although unnamed codes are
    // skipped.
    if (++shown % 4 == 0) std::printf("\n");
  }
  std::printf("\n\n");
  for (const char *line : kViewerBox) std::printf("%s\n", line);
  std::printf("\n");
  std::fflush(stdout);
  uint8_t held[512] = {};
  while (!kelm_quit) {
    draw_viewer_frame(held);
    // Runs after the drawing, so a key that goes down here is highlighted and printed on the next
    // pass.
    kelm_handle_messages();
    kelm_blit_back_page();
    if (cconfig.headless) break;  // no window and no keys: nothing to wait for
  }
  // The viewer keeps nothing (it turned the shut-down off): the program's own end follows.
  kelm_end_program(0);
}
