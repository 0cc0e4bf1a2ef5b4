/*
 * Makes two layer sets and turns a selection mask into the rectangle an editing command works on.
 * Each set comes into being with the first call of gfx_layers or map_layers, so code that reaches
 * for the raw pointers has to allow for null. The area lookup scans the mask and, when no pixel is
 * set, falls back to view and sprite values in the editor state, choosing between map and sheet
 * rules by comparing the set's address.
 */
#include "console/editors/layers.h"

#include <algorithm>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/estate.h"
#include "engine/gfx.h"
#include "engine/mem.h"

namespace {

// The size is cut to the smaller of both bitmaps, so neither is overrun. Pixels of a larger target
// outside that size keep their old values.
void copy_pixels(const KelmBitmap *from, KelmBitmap *to, int w, int h) {
  w = std::min({w, from->w, to->w});
  h = std::min({h, from->h, to->h});
  for (int y = 0; y < h; y++) memcpy(to->rows[y], from->rows[y], (size_t)w);
}

// Kept here rather than in the machine record, which a machine restart clears: the sets live
// as long as the program.
dbmp *gfx_set = nullptr, *map_set = nullptr;

dbmp *layers_in(dbmp *&set) {
  if (!set) set = create_dbmp(128, 128);
  return set;
}

}  // namespace

dbmp *create_dbmp(int w, int h) {
  dbmp *d = static_cast<dbmp *>(kelm_calloc(sizeof(dbmp)));
  if (!d) return nullptr;
  for (KelmBitmap *dbmp::*b : {&dbmp::selection, &dbmp::backup, &dbmp::selection_backup})
    d->*b = kelm_create_bitmap(w, h, 8);
  d->copied_flags[0] = -1;
  return d;
}

dbmp *gfx_layers() { return layers_in(gfx_set); }
dbmp *map_layers() { return layers_in(map_set); }

void drop_picture_selections() {
  for (dbmp *d : {gfx_set, map_set}) {
    if (!d) continue;  // never made: nothing selected
    kelm_clear_bitmap(d->selection);
    kelm_clear_bitmap(d->selection_backup);
    d->floating = kelm_destroy_bitmap(d->floating);
    d->float_x = d->float_y = 0;
    memset(d->copy_rect, 0, sizeof d->copy_rect);
  }
}

void backup_bmp(KelmBitmap *picture, dbmp *d) {
  if (!picture || !d) return;
  copy_pixels(picture, d->backup, picture->w, picture->h);
  copy_pixels(d->selection, d->selection_backup, 128, 128);
  if (d == gfx_set && cart_state.cart) memcpy(d->flag_backup, cart_state.cart->flags, sizeof d->flag_backup);
}

int selection_active(const KelmBitmap *mask) {
  if (!mask) return 0;
  for (int y = 0; y < mask->h; y++)
    for (int x = 0; x < mask->w; x++)
      if (mask->rows[y][x]) return 1;
  return 0;
}

int get_selected_area(dbmp *d, int *x0, int *y0, int *x1, int *y1) {
  // The box starts inside out, so the first selected pixel sets all four edges; ax1 still at -1
  // afterwards means nothing was selected.
  int ax0 = 1 << 30, ay0 = 1 << 30, ax1 = -1, ay1 = -1;
  const KelmBitmap *m = d->selection;
  for (int y = 0; m && y < m->h; y++)
    for (int x = 0; x < m->w; x++)
      if (m->rows[y][x]) {
        ax0 = std::min(ax0, x);
        ay0 = std::min(ay0, y);
        ax1 = std::max(ax1, x);
        ay1 = std::max(ay1, y);
      }
  const int found = ax1 >= 0;
  if (!found) {
    if (d == map_set) {
      const int vx = ed::at(ed::kMapViewX), vy = ed::at(ed::kMapViewY);
      // Cell size in screen pixels: zoom 1 gives 4, so 127 / 4 = 31 and the inclusive area is 32
      // cells wide.
      const int c = 8 >> std::clamp(ed::at(ed::kMapZoom), 0, 3);
      const int layout = ed::at(ed::kMapLayout);
      const int h = layout == ed::kLayoutNormal ? 67 : layout == ed::kLayoutFullScreen ? 127 : 111;
      ax0 = vx, ay0 = vy, ax1 = vx + 127 / c, ay1 = vy + h / c;
    } else {
      const int cs = ed::current_sprite();
      // Sixteen sprites to a row: sprite 18 starts at pixel (16, 8).
      ax0 = (cs % 16) * 8;
      ay0 = (cs / 16) * 8;
      ax1 = ax0 + 8 * ed::sel_w() - 1;
      ay1 = ay0 + 8 * ed::sel_h() - 1;
      const int vx = ed::at(ed::kGfxViewX), vy = ed::at(ed::kGfxViewY);
      const int s = 8 >> std::clamp(ed::at(ed::kGfxZoom), 0, 3);
      const int layout = ed::at(ed::kGfxLayout);
      if (layout == ed::kLayoutFullScreen) {
        ax0 = vx, ay0 = vy, ax1 = vx + 127 / s, ay1 = vy + 127 / s;
      } else if (layout != ed::kLayoutNormal) {
        // The sprite block stays the default only in the normal layout with the view's corner
        // exactly on it; otherwise the visible pixels count.
        ax0 = vx, ay0 = vy, ax1 = vx + 127 / s, ay1 = vy + 111 / s;
      } else if (ax0 != vx || ay0 != vy) {
        ax0 = vx, ay0 = vy, ax1 = vx + 63 / s, ay1 = vy + 63 / s;
      }
    }
  }
  if (ax0 > ax1) std::swap(ax0, ax1);
  if (ay0 > ay1) std::swap(ay0, ay1);
  *x0 = ax0, *y0 = ay0, *x1 = ax1, *y1 = ay1;
  return found;
}
