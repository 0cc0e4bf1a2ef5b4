// Screen output: the console screen or the machine's screen mapped through the screen
// palette and the display modes into the engine's back page, with the message bar, the busy
// icon and the optional effects; and the reset and palette glitches.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/runtime/gfx.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/shell.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/platform/input.h"
#include "engine/platform/video.h"
#include "engine/text.h"
#include "engine/vok.h"

// Each frame is built in stages that must keep their order. kelm_main_draw lets an editor, a menu,
// the browser or the prompt draw, then blit_zandev_back_page_to_zandev_screen turns the chosen
// source into palette entries in pstate.output_bitmap, which is copied to the engine's back page.
// Overlays and effects are drawn on that page afterwards, so they bypass the cart's screen palette
// and display mode. update_reset_glitch stands apart: it counts a pending reset through its
// frames, scrambles cart memory on one of them and ends by queuing a run.
KelmBitmap *resource_bitmap(int n) {
  if (!pstate.resources) return nullptr;
  return static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, n, CVOK_TYPE_BITMAP));
}

// Draws nothing while no console font is loaded.
void draw_text(KelmBitmap *bmp, const char *text, int x, int y, int colour) {
  if (pstate.console_font)
    kelm_draw_text_ex(bmp, text, pstate.console_font, x, y, KELM_TEXT_ONE_COLOUR, (uint32_t)colour);
}

// Changes even rows only, down to row 126, and moves their pixels one column left, the first
// wrapping round to the end. The pattern comes from the clock divided by 4000, so it holds still
// for four seconds at a time. Multiplications wrap at 32 bits, which only stirs the pattern.
void draw_extpal_glitch(KelmBitmap *bmp) {
  uint32_t a = (uint32_t)kelm_get_time() / 4000 + 101;
  uint32_t step = 101101u * a, seed = 111514403u * a;
  int w = bmp->w < 128 ? bmp->w : 128;
  for (int y = 0; y < 127 && y < bmp->h; y += 2) {
    uint8_t *row = bmp->rows[y];
    if (y % 4 == 2) {
      uint8_t first = row[0];
      memmove(row, row + 1, (size_t)w - 1);
      row[w - 1] = first;
    } else {
      uint8_t first = row[0];
      uint32_t v = seed;
      for (int k = 0; k < w - 1; k++) {
        uint8_t p = row[k + 1];
        // Only the first two columns of each group of eight can change, and not where v divides by
        // 19. Subtracting 128 in a byte flips bit 7, so 8 becomes 136 and 136 becomes 8; a pixel
        // whose low four bits are zero becomes 1 instead.
        if ((k & 6) == 0 && v % 19 != 0) p = (p & 15) == 0 ? 1 : (uint8_t)(p - 128);
        row[k] = p;
        v += step;
      }
      row[w - 1] = first;
    }
    step += 202u * a;
    seed += 222806u * a;
  }
}

namespace {

int peek(int a) { return zandev_peek(&pstate, pstate.ram_cart, a); }

void draw_message_bar(KelmBitmap *bmp) {
  int now = kelm_get_time();
  if (now < shell.message_end_time) {
    int offset = 0;
    // A start time of 0 shows the bar at once, without sliding. Otherwise it slides in and out
    // over 200 ms: at 0 ms elapsed the offset is 10, which puts the top at row 131, below a
    // 128-row screen; at 100 ms it is 5. The test on the remaining time comes second, so sliding
    // out wins for a very short message.
    if (shell.message_start_time) {
      int elapsed = now - shell.message_start_time;
      int remaining = shell.message_end_time - now;
      if (elapsed < 200) offset = (200 - elapsed) / 20;
      if (remaining < 200) offset = (200 - remaining) / 20;
    }
    // The exact wording picks this look with its icon, so a change to the text where the message
    // is raised must be made here too.
    if (!strcmp(shell.message_text, "devkit mouse enabled")) {
      kelm_rect(bmp, 0, 119 + offset, 101, 127 + offset, 0);
      kelm_rectfill(bmp, 1, 120 + offset, 100, 126 + offset, 6);
      draw_text(bmp, shell.message_text, 16, 121 + offset, 1);
      if (KelmBitmap *icon = resource_bitmap(226))
        kelm_draw_sprite(icon, bmp, 0, 0, 2, 112 + 2 * offset, 15, 15);
    } else if (!strcmp(shell.message_text, "devkit keyboard enabled")) {
      kelm_rect(bmp, 0, 119 + offset, 101, 127 + offset, 0);
      kelm_rectfill(bmp, 1, 120 + offset, 127, 126 + offset, 6);
      draw_text(bmp, shell.message_text, 16, 121 + offset, 1);
      if (KelmBitmap *icon = resource_bitmap(227))
        kelm_draw_sprite(icon, bmp, 0, 0, 109, 112 + 2 * offset, 17, 15);
    } else {
      // To the screen's last column: a bar never spills into a neighbouring display's tile.
      kelm_rectfill(bmp, 0, 121 + offset, 127, 127 + offset, 8);
      draw_text(bmp, shell.message_text, 1, 122 + offset, shell.message_colour);
    }
  } else if (shell.hover_text[0]) {
    kelm_rectfill(bmp, 0, 121, 127, 127, 8);  // the screen's last column, as the message bar
    draw_text(bmp, shell.hover_text, 1, 122, 2);
  }
}

// The light in the top right corner while a running cart reads or writes another cart file:
// green, darkening as it runs out.
void draw_cart_access(KelmBitmap *bmp) {
  // The strength is read before cart_access_frame runs, and that call comes ahead of the early
  // return so that it happens on every frame, whether or not a light is drawn.
  const int left = cart_access.strength;
  cart_access_frame();
  if (left <= 0 || !zandev_cart_program_running()) return;
  kelm_rectfill(bmp, 121, 2, 125, 4, 0);
  kelm_rectfill(bmp, 122, 3, 124, 3, left > 10 ? 11 : 3);
}

// Centres the screen in a frame whose side bars glow with the colours of the screen's edges:
// palette entries 16-47 (left) and 144-175 (right) are rewritten every frame.
void draw_tv_frame(KelmBitmap *bmp) {
  // Created once and kept for later frames. The copy is needed because the page is cleared before
  // the picture goes back to its centre, and because the glow is measured from the picture
  // afterwards.
  static KelmBitmap *screen = nullptr;
  if (!screen) screen = kelm_create_bitmap(128, 128, 8);
  if (!screen || !pstate.resources) return;
  KelmPalette *src = static_cast<KelmPalette *>(cvok_get_item(pstate.resources, 1, CVOK_TYPE_PALETTE));
  if (!src) return;
  kelm_blit(bmp, screen, 0, 0, 0, 0, 128, 128);
  kelm_clear_bitmap(bmp);
  kelm_blit(screen, bmp, 0, 0, (bmp->w - 128) / 2, (bmp->h - 128) / 2, 128, 128);

  // A copy is changed, so the palette resource keeps its own colours for the next frame.
  KelmPalette pal = *src;
  pal.rgb[255 * 3] = 73;
  pal.rgb[255 * 3 + 1] = 51;
  pal.rgb[255 * 3 + 2] = 59;
  int entry[2][32][3];
  for (int side = 0; side < 2; side++)
    for (int band = 0; band < 32; band++) {
      long sum[3] = {0, 0, 0}, weights = 0;
      for (int y = band * 4; y < band * 4 + 4; y++)
        for (int i = 0; i < 64; i++) {
          const int x = side == 0 ? i : 127 - i;
          const uint8_t *c = &pal.rgb[3 * screen->rows[y][x]];
          // Bright pixels and those near the edge count for more. A black pixel still weighs 80 at
          // the edge and 17 at the 64th column inward, so the total weight is never zero.
          const long w = c[0] + c[1] + c[2] + 80 - i;
          for (int k = 0; k < 3; k++) sum[k] += c[k] * w;
          weights += w;
        }
      for (int k = 0; k < 3; k++) entry[side][band][k] = weights ? (int)(sum[k] / weights) : 0;
    }
  // Each side gets 64 passes: taking turns only orders them, since the two sides' entries never mix.
  for (int pass = 0; pass < 2 * 64; pass++) {
    const int side = pass & 1;
    for (int j = 0; j < 32; j++)
      for (int k = 0; k < 3; k++) {
        const int a = entry[side][j > 0 ? j - 1 : 0][k], b = entry[side][j < 31 ? j + 1 : 31][k];
        // Smooths the bands in place: the weights 1, 6 and 1 add up to 8, which the shift divides
        // out, so an even bar keeps its colour. A band of 80 between two of 0 drops to 480 >> 3 =
        // 60. The end bands use themselves as the missing neighbour.
        entry[side][j][k] = (a + 6 * entry[side][j][k] + b) >> 3;
      }
  }
  KelmBitmap *backdrop = resource_bitmap(249);
  for (int side = 0; side < 2; side++)
    for (int j = 0; j < 32; j++) {
      uint8_t bg[3] = {0, 0, 0};
      if (backdrop && backdrop->bpp == 32) {
        const int x = side == 0 ? 1 : backdrop->w - 2, y = j * backdrop->h / 32;
        const uint32_t v = reinterpret_cast<const uint32_t *>(backdrop->rows[y])[x];
        bg[0] = (uint8_t)(v >> 16);
        bg[1] = (uint8_t)(v >> 8);
        bg[2] = (uint8_t)v;
      }
      const int e = (side == 0 ? 16 : 144) + j;
      // The glow adds at most 255 / 5 = 51, so the sum fits a byte as long as the backdrop's
      // component is 204 or less.
      for (int k = 0; k < 3; k++) pal.rgb[3 * e + k] = (uint8_t)(bg[k] + entry[side][j][k] / 5);
    }
  kelm_set_palette(&pal);
  for (int y = 0; y < bmp->h; y++) {
    // Maps the page's height onto 32 entries: with 128 rows, row 0 uses entry 16 and row 127 uses
    // 16 + 31 = 47. The mapped screen uses only entries 0-15 and 128-143, so rewriting the bars'
    // entries leaves its colours alone.
    kelm_rectfill(bmp, 0, y, 2, y, (uint32_t)(16 + y * 32 / bmp->h));
    kelm_rectfill(bmp, bmp->w - 3, y, bmp->w - 1, y, (uint32_t)(144 + y * 32 / bmp->h));
  }
  // Entry 172 is 144 + 28, so the corners share the glow of the right bar's band 28.
  bmp->rows[0][0] = bmp->rows[0][bmp->w - 1] = bmp->rows[bmp->h - 1][0] = bmp->rows[bmp->h - 1][bmp->w - 1] =
      172;
}

// The editors' mouse pointer: resource 89, 93/94 over a small hovered button, hidden while
// the code editor's typing asks for it; a dragged sfx number follows it.
void draw_editor_pointer(KelmBitmap *bmp) {
  static int last_mx = -1, last_my = -1;
  int mx = 0, my = 0, mb = 0;
  kelm_get_mouse(&mx, &my, &mb);
  // Letting go of the mouse button ends the drag.
  if (!mb) pstate.dragged_sfx = -1;
  int sprite = pstate.pointer_icon;
  if (sprite == 89) {
    const int i = kelm_gui_cursor_element();
    const guie *e = i >= 0 ? kelm_get_gui_element(i) : nullptr;
    if (e && e->w <= 19 && e->h <= 19 && (e->flags & KELM_GUIE_HOVER)) sprite = mb ? 94 : 93;
  }
  // A character typed in the code view hides the pointer for the configured time.
  if (code_typed_at >= 0 && shell.auto_hide_mouse_cursor >= 0)
    shell.pointer_hidden_until = code_typed_at + std::min(shell.auto_hide_mouse_cursor, 120) * 1000;
  // The typing time is used up here, so one keystroke sets the hiding time once. The setting is in
  // seconds, capped at 120, and a negative one turns hiding off.
  code_typed_at = -1;
  // Tested after the typing above, so a moved mouse or a held button brings the pointer back even
  // in a frame where a character was typed.
  if (pstate.devkit_input || pstate.editor_view != VIEW_CODE || mb || mx != last_mx || my != last_my)
    shell.pointer_hidden_until = 0;
  last_mx = mx;
  last_my = my;
  if (kelm_get_time() < shell.pointer_hidden_until || sprite == 0) return;
  if (KelmBitmap *p = resource_bitmap(sprite))
    kelm_draw_sprite(p, bmp, 0, 0, mx - p->w / 2, my - p->h / 2, p->w, p->h);
  if (pstate.dragged_sfx != -1) {
    kelm_rectfill(bmp, mx + 6, my + 4, mx + 14, my + 10, 7);
    char text[16];
    snprintf(text, sizeof text, "%02d", pstate.dragged_sfx);
    draw_text(bmp, text, mx + 7, my + 5, 14);
  }
}

}  // namespace

// The screen palette's modes (register 0x5F5F); any other value maps every pixel through the
// screen palette alone.
enum ScreenPalMode : int {
  SCREEN_PAL_BY_ROW = 16,     // rows whose bit is set in 0x5F70-0x5F7F use the secondary table
  SCREEN_PAL_BY_HALF = 32,    // with display mode 1: a left-half pixel takes the secondary table
                              // where its twin 64 columns right is set
  SCREEN_PAL_KEY_FIRST = 48,  // 48-63: key colour (mode - 48) takes a colour per 8-row band
  SCREEN_PAL_KEY_LAST = 63,
};

// Works in place on the top left 128 by 128 pixels, and leaves a smaller bitmap untouched. A mode
// that matches none of the tests changes nothing.
void apply_draw_mode(KelmBitmap *bmp, int mode) {
  if (!bmp || bmp->w < 128 || bmp->h < 128) return;
  const int m = mode & ~DISPLAY_IGNORED_BIT;
  uint8_t **r = bmp->rows;
  // Runs from right to left because the source column x / 2 is never right of x: column 127 takes
  // 63 before 63 is overwritten. From the left, column 2 would read column 1 after it had already
  // become a copy of column 0. The vertical stretch runs upwards for the same reason.
  if (m == DISPLAY_STRETCH_X || m == DISPLAY_STRETCH_XY)
    for (int y = 0; y < 128; y++)
      for (int x = 127; x >= 0; x--) r[y][x] = r[y][x / 2];
  if (m == DISPLAY_STRETCH_Y || m == DISPLAY_STRETCH_XY)
    for (int y = 127; y >= 0; y--) memcpy(r[y], r[y / 2], 128);
  if (m == DISPLAY_MIRROR_X || m == DISPLAY_MIRROR_XY)
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 64; x++) r[y][127 - x] = r[y][x];
  if (m == DISPLAY_MIRROR_Y || m == DISPLAY_MIRROR_XY)
    for (int y = 0; y < 64; y++) memcpy(r[127 - y], r[y], 128);
  // Swaps pairs of rows, so it stops at the middle; going on to row 127 would swap them all back.
  // The half turn takes both this flip and the horizontal one.
  if (m == DISPLAY_FLIP_Y || m == DISPLAY_FLIP_XY || m == DISPLAY_ROTATE_180)
    for (int y = 0; y < 64; y++) {
      uint8_t t[128];
      memcpy(t, r[y], 128);
      memcpy(r[y], r[127 - y], 128);
      memcpy(r[127 - y], t, 128);
    }
  if (m == DISPLAY_FLIP_X || m == DISPLAY_FLIP_XY || m == DISPLAY_ROTATE_180)
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 64; x++) {
        uint8_t t = r[y][x];
        r[y][x] = r[y][127 - x];
        r[y][127 - x] = t;
      }
  if (m == DISPLAY_ROTATE_90 || m == DISPLAY_ROTATE_270) {
    // A quarter turn reads pixels that the loop has already written, so it needs a full copy. With
    // DISPLAY_ROTATE_90 the old top left pixel lands top right, a clockwise turn; with
    // DISPLAY_ROTATE_270 it lands bottom left.
    static uint8_t old[128][128];
    for (int y = 0; y < 128; y++) memcpy(old[y], r[y], 128);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) r[y][x] = m == DISPLAY_ROTATE_90 ? old[127 - x][y] : old[x][127 - y];
  }
}

// The display number matters only while a cart runs with REG_DRAW_TARGET set. Otherwise a running
// cart shows its own gfx bitmap, and the console shows display 0.
void blit_zandev_back_page_to_zandev_screen(int display) {
  KelmBitmap *out = pstate.output_bitmap;
  if (!out) return;
  const bool cart_runs = zandev_cart_program_running();
  KelmBitmap *src = pstate.displays[0];
  if (cart_runs) {
    if (peek(REG_DRAW_TARGET) != 0)
      src = pstate.displays[display & 3];
    else if (pstate.ram_cart)
      src = pstate.ram_cart->gfx;
  }
  if (!src) return;
  uint8_t S[32];
  for (int i = 0; i < 32; i++) S[i] = (uint8_t)peek(REG_SECONDARY_PAL + i);
  const int mode = peek(REG_SCREEN_PAL_MODE);
  uint8_t pal[16];
  // The mask keeps the colour number and bit 7, so results lie in 0-15 or 128-143.
  for (int i = 0; i < 16; i++) pal[i] = (uint8_t)(pstate.screen_pal[i] & 0x8F);
  bool ext = false;
  for (int y = 0; y < 128; y++) {
    const uint8_t *s = src->rows[y];
    uint8_t *o = out->rows[y];
    const int bits = peek(REG_ROW_PAL_BITS + y / 8);
    // One byte covers eight rows, lowest bit first: row 10 uses bit 2 of the second byte.
    const bool row_bit = (bits >> (y % 8)) & 1;
    if (mode == SCREEN_PAL_BY_ROW) {
      ext = true;
      for (int x = 0; x < 128; x++) o[x] = (uint8_t)((row_bit ? S[s[x] & 15] : pal[s[x] & 15]) & 0x8F);
    } else if (mode == SCREEN_PAL_BY_HALF && pstate.display_mode == DISPLAY_STRETCH_X && cart_runs) {
      ext = true;
      // Only the left 64 columns are written, since apply_draw_mode below stretches them over the
      // whole row. The source's right half serves as a mask and is not shown itself.
      for (int x = 0; x < 64; x++) o[x] = (uint8_t)((s[x + 64] ? S[s[x] & 15] : pal[s[x] & 15]) & 0x8F);
    } else if (mode >= SCREEN_PAL_KEY_FIRST && mode <= SCREEN_PAL_KEY_LAST) {
      ext = true;
      const int k = mode - SCREEN_PAL_KEY_FIRST;
      // A set row bit picks the next band's colour, so row 20 uses entry 2 or 3. The last band
      // wraps round to entry 0.
      const int b = row_bit ? (y / 8 + 1) % 16 : y / 8;
      for (int x = 0; x < 128; x++) o[x] = (uint8_t)(((s[x] & 15) == k ? S[b] : pal[s[x] & 15]) & 0x8F);
    } else {
      for (int x = 0; x < 128; x++) o[x] = pal[s[x] & 15];
    }
  }
  if (ext) activate_extpal_glitch();
  if (cart_runs) apply_draw_mode(out, pstate.display_mode);
}

void zandev_convert_screen_to_output() { blit_zandev_back_page_to_zandev_screen(0); }

void activate_extpal_glitch() {
  // Sets the end time only while it is 0, so being called on every frame does not prolong the
  // glitch.
  if (shell.extpal_glitch_until == 0) shell.extpal_glitch_until = kelm_get_time() + 150;
}

void update_reset_glitch() {
  if (!reset_glitch_pending()) return;
  // The counter moves once a call and passes RESET_GLITCH_SCRAMBLE on the way to the limit, so
  // memory is scrambled in a single call. Past the limit the cart is run again, with its earlier
  // parameter unless a new one is waiting.
  pstate.reset_glitch++;
  const int limit = pstate.fps == 60 ? kResetGlitchLimit60 : kResetGlitchLimit30;
  if (pstate.reset_glitch > limit) {
    pstate.reset_glitch = RESET_GLITCH_IDLE;
    pstate.pending_command = COMMAND_RUN;
    if (!pstate.next_run_param[0]) memcpy(pstate.next_run_param, pstate.run_param, sizeof pstate.run_param);
    return;
  }
  if (pstate.reset_glitch != RESET_GLITCH_SCRAMBLE) return;
  zandev_cart *c = pstate.ram_cart;
  auto R = [](uint32_t n) { return (int)kelm_random(n); };
  // The writes below may hit this register, so its value is saved here and put back as the last
  // step.
  const int keep = peek(REG_KEEP_ON_STOP);
  if (R(8) == 0) pstate.display_mode = R(kScrambledDisplayModes);
  for (int i = 0; i < 4; i++) zandev_poke(&pstate, c, REG_AUDIO_FX, R(256));
  if (R(4) == 0) zandev_poke(&pstate, c, REG_BITPLANES, R(16) | 0xF0);
  R(3);
  R(10);
  const int n = app.glitch_test ? 20 * shell.glitch_test_shots : 40;
  for (int i = 0; i < n; i++) {
    int a = R(0x3000);
    zandev_poke(&pstate, c, a, R(256));
  }
  for (int i = 0; i < 2; i++) {
    int a = REG_PAGE + R(32);
    zandev_poke(&pstate, c, a, R(140));
  }
  if (R(4) == 0)
    for (int a = REG_FILL_PATTERN; a <= REG_FILL_PATTERN + 2; a++) zandev_poke(&pstate, c, a, R(256));
  if (R(4) == 0)
    for (int a = REG_PRINT_ATTRS; a <= REG_OUTSIDE_PIXEL; a++) zandev_poke(&pstate, c, a, R(256));
  const int k = app.glitch_test ? shell.glitch_test_shots : 2;
  for (int i = 0; i < k; i++) {
    // The two copy addresses differ by less than 0x800, so data moves a short way. With R(n) below
    // n, d + len stays under 0x3000, and so do both ranges of the second copy and the fill below.
    int d = R(0x2800) + 0x400, len = R(0x400), a = R(0x800), b = R(0x800);
    zandev_memcpy(&pstate, c, d, d + a - b, len);
    int len2 = R(0x400), s = R(0x2C00), t = R(0x2C00);
    zandev_memcpy(&pstate, c, t, s, len2);
  }
  for (int i = 0; i < k; i++) {
    int a = R(0x2E00), len = R(0x200), v = R(256);
    zandev_memset(&pstate, c, a, v, len);
  }
  zandev_poke(&pstate, c, REG_KEEP_ON_STOP, keep);
}

void kelm_main_draw() {
  KelmBitmap *bp = kelm_back_page;
  // Cleared even when nothing is drawn, so a hover text has to be set again during each frame that
  // shows it.
  shell.hover_text[0] = 0;
  const int start = kelm_get_time();
  if (pstate.pending_command || !bp) return;
  kelm_clear_bitmap(bp);
  KelmBitmap *d0 = pstate.displays[0];

  if (pstate.editor_view != VIEW_PROMPT && pstate.overlay == OVERLAY_NONE) {
    kelm_rectfill(d0, 0, 0, 127, 127, 5);
    if (pstate.editor_view == VIEW_CODE)
      kelm_rectfill(d0, 0, 0, 127, 127, code_background_colour(app.gui_theme));
    kelm_rectfill(d0, 0, 0, 127, 7, 8);
    kelm_rectfill(d0, 0, 121, 127, 127, 8);
    kelm_gui_broadcast(KELM_GUI_DRAW, KELM_GUIE_KIND_ANY);
    zandev_editors().draw_code_tab_preview();
    draw_editor_pointer(d0);
  } else if (pstate.overlay == OVERLAY_KEY_CONFIG && pstate.machine_state == MACHINE_CONSOLE) {
    zandev_menus().keyconfig_draw();
  } else if (pstate.overlay == OVERLAY_BROWSER) {
    zandev_browser().browse_draw();
  } else if (pstate.machine_state == MACHINE_CONSOLE && pstate.listing_state == LISTING_NONE &&
             !pstate.awaiting_answer && !cart_state.unsaved_asked &&
             cart_state.drive_change_asked != CART_SAVE_AT_PROMPT) {
    draw_command_string(1, 1);
  }

  if (shell.download_state != DL_IDLE && pstate.machine_state == MACHINE_RUNNING &&
      pstate.running_cart == RUNNING_COMMAND) {
    // Copies the console screen as it is, without the screen palette or display mode, while a
    // download runs behind a command.
    kelm_blit(d0, pstate.output_bitmap, 0, 0, 0, 0, 128, 128);
  } else if (!pstate.cart_swap_frames && !app.menu_callback_pending && !pstate.holdframe) {
    // When this is skipped, the output bitmap still holds the previous picture, and the copy below
    // shows it again.
    blit_zandev_back_page_to_zandev_screen(0);
  }
  kelm_blit(pstate.output_bitmap, bp, 0, 0, 0, 0, 128, 128);

  if (app.pause_state || app.menu_callback_pending) zandev_menus().draw_paused_menu();

  if (zandev_cart_program_running() && (pstate.cart_swap_frames > 0 || pstate.cart_swap_cooldown > 140)) {
    // A failed download keeps the download icon for as long as its message is up; it is recognised
    // by the message's exact wording.
    const bool failed =
        !strcmp(shell.message_text, "download failed") && kelm_get_time() < shell.message_end_time;
    const bool download = shell.download_state > DL_IDLE || downloading_hub_cart() || failed;
    // Each picture lasts two steps. At busy_steps 35 the half is 17, which gives 229 + 1 = 230 for
    // a download and 212 + 5 = 217 otherwise.
    int frame = download ? 229 + (pstate.busy_steps / 2) % 16 : 212 + (pstate.busy_steps / 2) % 12;
    if (KelmBitmap *icon = resource_bitmap(frame)) kelm_draw_sprite(icon, bp, 0, 0, 3, 3, 12, 12);
  }
  // Taken before the access light, the message bar and the effects, so the captured frame has none
  // of them.
  if (shell.video_frame) kelm_blit(bp, shell.video_frame, 0, 0, 0, 0, 128, 128);
  draw_cart_access(bp);
  draw_message_bar(bp);
  app.draw_time_ms = kelm_get_time() - start;

  const int now = kelm_get_time();
  // Both bounds matter: an end time of 0 fails the first, and the second limits the glitch to the
  // last 149 ms before the end.
  if (now < shell.extpal_glitch_until && now >= shell.extpal_glitch_until - 149) draw_extpal_glitch(bp);
  if (app.tv_frame) draw_tv_frame(bp);

  if (pstate.running_cart == RUNNING_CART && !pstate.running_cart_lid[0] && !app.tv_frame &&
      (peek(REG_DRAW_OPTIONS) & DRAW_PER_DISPLAY)) {
    const int cols = bp->w / 128, rows = bp->h / 128;
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < cols; c++) {
        int d = r * cols + c;
        // Tile 0 is already drawn with its overlays, and there are only four displays. On a 256 by
        // 256 page, display 3 goes to (128, 128). Each pass overwrites the shared output bitmap,
        // so its tile must be copied before the next.
        if (d < 1 || d > 3) continue;
        blit_zandev_back_page_to_zandev_screen(d);
        kelm_blit(pstate.output_bitmap, bp, 0, 0, 128 * c, 128 * r, 128, 128);
      }
  } else {
    set_draw_display(0);
    const int n = get_number_of_displays();
    // Clears the extra displays while they are not shown, so that old pictures do not reappear
    // when they are.
    for (int i = 1; i < n && i < 4; i++)
      if (pstate.displays[i]) kelm_clear_bitmap(pstate.displays[i]);
  }
  if (app.show_perf) draw_resource_data(bp);
  if (!app.pause_state) draw_cpu_spinner(bp);
  // Comes last so that the overlays in the top left 128 by 128 pixels are transformed with the
  // picture. Values below DISPLAY_TRANSFORMS are ignored here.
  if (shell.transform_screen >= DISPLAY_TRANSFORMS) apply_draw_mode(bp, shell.transform_screen);
}
