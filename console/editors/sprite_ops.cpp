// The sprite editor's keyboard operations: flips, the quarter turn, shifting the selected area
// or carrying a pixel selection over the sheet, stepping the current sprite block, zooming
// and selecting all.
#include <algorithm>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/platform/input.h"

namespace {

// These functions edit the cart's sheet, the selection mask and the shared editor state behind
// ed::at in place, and record no undo step themselves. sprite_op takes flips and turns from its
// argument but reads the arrow keys itself, then either rearranges the area or carries a
// selection. The stepping and zooming functions change only editor state, keeping view, block size
// and current sprite in step.
constexpr int kRight = 79, kLeft = 80, kDown = 81, kUp = 82;

int arrow(int minus, int plus) {
  return kelm_get_key_state(plus) == KELM_KEYSTATE_PRESSED    ? 1
         : kelm_get_key_state(minus) == KELM_KEYSTATE_PRESSED ? -1
                                                              : 0;
}

// Sprite 100 is column 4, row 6, so the view goes to pixel (32, 48) and the navigator to row 4,
// the first of its group of four rows.
void move_view_to_sprite(int sprite) {
  ed::at(ed::kGfxViewX) = (sprite % 16) * 8;
  ed::at(ed::kGfxViewY) = (sprite / 16) * 8;
  ed::at(ed::kNavRow) = (sprite / 64) * 4;
}

}  // namespace

void sprite_op(int op) {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  KelmBitmap *sheet = cart->gfx;
  dbmp *layers = gfx_layers();
  int x0, y0, x1, y1;
  const bool selected = get_selected_area(layers, &x0, &y0, &x1, &y1) != 0;
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 127), y1 = std::min(y1, 127);
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  // A quarter turn swaps the axes, so a non-square area would read outside the copy.
  if (w <= 0 || h <= 0 || (op == 'r' && w != h)) return;
  std::vector<uint8_t> copy((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) copy[(size_t)y * w + x] = sheet->rows[y0 + y][x0 + x];
  const auto at = [&](int x, int y) { return copy[(size_t)y * w + x]; };
  const int dx = arrow(kLeft, kRight), dy = arrow(kUp, kDown);
  if (!selected || (dx == 0 && dy == 0)) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint8_t v = at(x, y);
        if (op == 'f' || op == 'h') v = at(w - 1 - x, y);
        if (op == 'v') v = at(x, h - 1 - y);
        // Turns counter-clockwise: in an 8 by 8 area the top left pixel comes from (7, 0), the top
        // right.
        if (op == 'r') v = at(h - 1 - y, x);
        // A held arrow replaces any flip. Adding w keeps the remainder positive: x = 0, dx = 1, w
        // = 8 reads column 7.
        if (dx || dy) v = at(((x - dx) % w + w) % w, ((y - dy) % h + h) % h);
        sheet->rows[y0 + y][x0 + x] = v;
      }
    return;
  }
  // A lifted selection moves one pixel over the sheet, which shows again what it passed.
  if ((dx < 0 && x0 == 0) || (dy < 0 && y0 == 0) || (dx > 0 && x0 == 128 - w) || (dy > 0 && y0 == 128 - h))
    return;
  // The carried pixels are already in copy, so the whole sheet can be restored from the backup
  // first.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) sheet->rows[y][x] = layers->backup->rows[y][x];
  const int ox = ed::at(ed::kSelOriginX), oy = ed::at(ed::kSelOriginY);
  // The lifted place is emptied before the pixels are drawn, so a move that overlaps it keeps
  // them.
  for (int y = std::max(oy, 0); y < std::min(oy + h, 128); y++)
    for (int x = std::max(ox, 0); x < std::min(ox + w, 128); x++) sheet->rows[y][x] = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) sheet->rows[y0 + dy + y][x0 + dx + x] = at(x, y);
  KelmBitmap *mask = layers->selection;
  // A second buffer keeps marks already moved from being read again as unmoved ones.
  std::vector<uint8_t> moved((size_t)mask->w * mask->h, 0);
  for (int y = 0; y < mask->h; y++)
    for (int x = 0; x < mask->w; x++) {
      const int nx = x + dx, ny = y + dy;
      if (mask->rows[y][x] && nx >= 0 && ny >= 0 && nx < mask->w && ny < mask->h)
        moved[(size_t)ny * mask->w + nx] = 1;
    }
  for (int y = 0; y < mask->h; y++)
    for (int x = 0; x < mask->w; x++) mask->rows[y][x] = moved[(size_t)y * mask->w + x];
}

void switch_sprite(int delta) {
  int32_t &start = ed::at(ed::kAnimLoopStart), &end = ed::at(ed::kAnimLoopEnd);
  const int sw = std::max(1, (int)ed::sel_w()), sh = std::max(1, (int)ed::sel_h());
  const int cs = ed::current_sprite();
  int col = cs % 16, row = cs / 16;
  if (delta == 1 || delta == -1) {
    col += delta * sw;
    // Leaving a row enters the next block row: column 14 with a block 2 wide gives 16, so column
    // 0, sh rows down.
    if (col >= 16) {
      col -= 16;
      row += sh;
    } else if (col < 0) {
      col += 16;
      row -= sh;
    }
  } else {
    row += delta / 16 * sh;
  }
  int r = std::clamp(row * 16 + col, 0, 255);
  if ((delta == 1 || delta == -1) && start >= 0 && end >= 0 && start < end) {
    // The span counts the last block's width: loop 8 to 11, width 1, gives 4, so 12 wraps to 8 and
    // 7 to 11.
    const int span = sw + end - start;
    while (r < start) r += span;
    while (r > end) r -= span;
  } else if (delta != 1 && delta != -1) {
    start = end = -1;
  }
  ed::current_sprite() = r;
  move_view_to_sprite(r);
}

void switch_zoom(int delta) {
  const bool sheet = pstate.editor_view == VIEW_SPRITES;
  int32_t &zoom = ed::at(sheet ? ed::kGfxZoom : ed::kMapZoom);
  const int to = std::clamp(zoom + delta, 0, sheet ? 3 : 2);
  // The large layouts keep the view's centre.
  if (ed::at(sheet ? ed::kGfxLayout : ed::kMapLayout) != ed::kLayoutNormal) {
    // Uses the old zoom, so it must precede the assignment. From zoom 0 to 1 the half view grows
    // from 8 by 7 to 16 by 14 units, moving the corner by (-8, -7).
    const int s_old = 8 >> zoom, s_new = 8 >> to;
    ed::at(sheet ? ed::kGfxViewX : ed::kMapViewX) += 128 / (2 * s_old) - 128 / (2 * s_new);
    ed::at(sheet ? ed::kGfxViewY : ed::kMapViewY) += 112 / (2 * s_old) - 112 / (2 * s_new);
  }
  zoom = to;
  if (sheet) ed::sel_w() = ed::sel_h() = 1 << to;
}

void sprite_select_all() {
  KelmBitmap *mask = gfx_layers()->selection;
  // Read before the mask is cleared; a full selection has its last corner set, so the next call
  // returns to the top half.
  const bool top_half = mask->rows[0][0] && mask->rows[63][127] && !mask->rows[127][127];
  kelm_clear_bitmap(mask);
  for (int y = 0; y < (top_half ? 128 : 64); y++)
    for (int x = 0; x < 128; x++) mask->rows[y][x] = 1;
  zandev_shell().show_message(top_half ? "selected all (including shared)" : "selected top half", 2000);
}
