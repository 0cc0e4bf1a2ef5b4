/*
 * Copies, cuts and pastes blocks of the sprite sheet, copies and cuts map cells, and moves sprites
 * together with the map cells that show them. A sprite copy goes both into a clip kept here and to
 * the editor shell's clipboard; a paste prefers the shell's picture and falls back on the clip.
 * Sprite flags travel beside the picture in the sheet layers' copied_flags, where -1 in the first
 * entry means there are none to paste. A move takes two calls: map_copy with cut set and no cells
 * selected marks the sprites, then map_paste_move carries them to the current sprite.
 */
#include "console/editors/gfx_clipboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/services.h"
#include "console/editors/snapshots.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"

namespace {

// Kept for the program's life, like the layer sets.
KelmBitmap *gfx_clip = nullptr, *map_clip = nullptr;

// The marker that ties the sheet and map undo states of one sprite move together.
int dual_op_marker_val = 55;

// A picture from the clipboard text larger than the sheet is refused: doubled it could not be
// pasted anyway, and the text may come from anywhere.
constexpr int kMaxPastedSide = 128;

void show(const char *text, int ms) { zandev_shell().show_message(text, ms); }

// Takes ownership of `with`, which must not be the clip itself, as that is destroyed first. A null
// leaves the old clip in place.
void replace(KelmBitmap *&clip, KelmBitmap *with) {
  if (!with) return;
  kelm_destroy_bitmap(clip);
  clip = with;
}

// Compares one byte per pixel, so both pictures must be 8-bit. A null or a different size counts
// as different.
bool same_picture(const KelmBitmap *a, const KelmBitmap *b) {
  if (!a || !b || a->w != b->w || a->h != b->h) return false;
  for (int y = 0; y < a->h; y++)
    if (memcmp(a->rows[y], b->rows[y], (size_t)a->w) != 0) return false;
  return true;
}

// Each pixel becomes a 2 x 2 square: (5, 3) of the result reads (2, 1) of the source. The caller
// keeps `b` and owns the result, which is null when no bitmap could be made.
KelmBitmap *doubled(const KelmBitmap *b) {
  KelmBitmap *d = kelm_create_bitmap(b->w * 2, b->h * 2, 8);
  if (!d) return nullptr;
  for (int y = 0; y < d->h; y++)
    for (int x = 0; x < d->w; x++) d->rows[y][x] = b->rows[y / 2][x / 2];
  return d;
}

// A map cell as the map view shows it: a floating layer's cells lie over the map.
int shown_cell(const KelmBitmap *map, const dbmp *layers, int x, int y) {
  // A 0 in the floating layer hides the map cell below it like any other value.
  if (const KelmBitmap *f = layers->floating) {
    const int fx = x - layers->float_x, fy = y - layers->float_y;
    if (fx >= 0 && fy >= 0 && fx < f->w && fy < f->h) return f->rows[fy][fx];
  }
  return x >= 0 && y >= 0 && x < map->w && y < map->h ? map->rows[y][x] : 0;
}

}  // namespace

// The clip stays owned here, and the pointer holds only until the next copy or paste replaces the
// clip.
KelmBitmap *gfx_clipboard() {
  if (!gfx_clip) gfx_clip = kelm_create_bitmap(8, 8, 8);
  return gfx_clip;
}

KelmBitmap *map_clipboard() {
  if (!map_clip) map_clip = kelm_create_bitmap(1, 1, 8);
  return map_clip;
}

void sprite_copy(int cut) {
  zandev_cart *cart = cart_state.cart;
  if (!cart || !cart->gfx) return;
  dbmp *layers = gfx_layers();
  int x0, y0, x1, y1;
  const bool pixels = get_selected_area(layers, &x0, &y0, &x1, &y1) != 0;
  // The corners are inclusive, so 127 is the last pixel of the sheet. An area wholly outside ends
  // up with its corners crossed and copies nothing.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 127), y1 = std::min(y1, 127);
  if (x1 < x0 || y1 < y0) return;
  KelmBitmap *copy = kelm_create_bitmap(x1 - x0 + 1, y1 - y0 + 1, 8);
  if (!copy) return;
  kelm_blit(cart->gfx, copy, x0, y0, 0, 0, copy->w, copy->h);
  replace(gfx_clip, copy);
  char text[48];
  if (pixels) {
    // Loose pixels have no flags of their own; the -1 makes a paste leave the flags of the sprites
    // it covers alone.
    layers->copied_flags[0] = -1;
    snprintf(text, sizeof text, "%s %d x %d pixels", cut ? "cut" : "copied", copy->w, copy->h);
  } else {
    // The flags of the copied sprites, row by row, as wide as the copy.
    const int bw = (copy->w + 7) / 8, bh = (copy->h + 7) / 8;
    // A copy 20 pixels wide spans (20 + 7) / 8 = 3 sprites. With x0 = 16 and y0 = 8 the first flag
    // read is (1 + 0) * 16 + 2 = 18. The mask keeps a real flag value from being taken for the -1
    // marker.
    for (int i = 0; i < bh; i++)
      for (int j = 0; j < bw && i * bw + j < 256; j++)
        layers->copied_flags[i * bw + j] = cart->flags[(y0 / 8 + i) * 16 + x0 / 8 + j] & 255;
    snprintf(text, sizeof text, "%s %d x %d sprites", cut ? "cut" : "copied", (int)ed::sel_w(),
             (int)ed::sel_h());
  }
  show(text, 2000);
  if (cut) clear_selected_region();
  // Only after the cut, which needs the selection to know what to clear.
  kelm_clear_bitmap(layers->selection);
  editor_shell().put_gfx_clipboard(gfx_clip);
}

void sprite_paste(int twice) {
  zandev_cart *cart = cart_state.cart;
  if (!cart || !cart->gfx) return;
  dbmp *layers = gfx_layers();
  KelmBitmap *clip = gfx_clipboard();
  // A picture taken from the shell belongs to this function, which destroys it or hands it on to
  // the clip.
  if (KelmBitmap *pasted = editor_shell().take_gfx_clipboard()) {
    if (pasted->w > kMaxPastedSide || pasted->h > kMaxPastedSide || pasted->w == 0 || pasted->h == 0) {
      kelm_destroy_bitmap(pasted);
      show("picture too large to paste", 2000);
      return;
    }
    if (twice) {
      KelmBitmap *big = doubled(pasted);
      kelm_destroy_bitmap(pasted);
      pasted = big;
    }
    if (pasted) {
      // The stored flags belong to the last picture copied. If that picture comes back unchanged
      // they still apply; a different one, or the same one doubled, must not bring them along.
      if (!same_picture(pasted, clip)) layers->copied_flags[0] = -1;
      replace(gfx_clip, pasted);
      clip = gfx_clip;
    }
  }
  if (!clip) return;
  const int cs = std::clamp((int)ed::current_sprite(), 0, 255);
  kelm_blit(clip, cart->gfx, 0, 0, (cs % 16) * 8, (cs / 16) * 8, clip->w, clip->h);
  const int bw = (clip->w + 7) / 8, bh = (clip->h + 7) / 8;
  // The flags are packed in rows of `bw`, the copy's width in sprites. Both loops stop at the
  // sheet's edge: from sprite 15 a second column would otherwise land on sprite 16, at the start
  // of the next row.
  if (layers->copied_flags[0] != -1)
    for (int i = 0; i < bh && cs / 16 + i < 16; i++)
      for (int j = 0; j < bw && cs % 16 + j < 16; j++)
        if (i * bw + j < 256) cart->flags[cs + 16 * i + j] = layers->copied_flags[i * bw + j];
  char text[48];
  snprintf(text, sizeof text, "pasted %d x %d sprites", bw, bh);
  show(text, 2000);
}

void map_copy(int cut) {
  zandev_cart *cart = cart_state.cart;
  if (!cart || !cart->map) return;
  dbmp *layers = map_layers();
  const bool cells = layers->floating || selection_active(layers->selection);
  if (cut && !cells) {
    // The mark is x, y, width and height in sheet pixels, so sprite 37 is marked at (40, 16). A
    // width of 0 means that nothing is marked.
    int *mark = gfx_layers()->copy_rect;
    const int cs = ed::current_sprite();
    mark[0] = (cs % 16) * 8;
    mark[1] = (cs / 16) * 8;
    mark[2] = ed::sel_w() * 8;
    mark[3] = ed::sel_h() * 8;
    char text[48];
    snprintf(text, sizeof text, "marked %d sprites to be moved", (int)(ed::sel_w() * ed::sel_h()));
    show(text, 2000);
    return;
  }
  int x0, y0, x1, y1;
  get_selected_area(layers, &x0, &y0, &x1, &y1);
  KelmBitmap *copy = kelm_create_bitmap(x1 - x0 + 1, y1 - y0 + 1, 8);
  if (!copy) return;
  for (int y = 0; y < copy->h; y++)
    for (int x = 0; x < copy->w; x++)
      copy->rows[y][x] = (uint8_t)shown_cell(cart->map, layers, x0 + x, y0 + y);
  replace(map_clip, copy);
  char text[48];
  snprintf(text, sizeof text, "%s %d x %d cels", cut ? "cut" : "copied", copy->w, copy->h);
  show(text, 2000);
  if (cut) {
    // Lifted cells are what the cut takes: they go, rather than dropping back onto the map. The
    // map view takes no snapshot before ctrl+x (it may only mark sprites), so the cut makes its
    // own undo step.
    push_map_undo(0);
    layers->floating = kelm_destroy_bitmap(layers->floating);
    clear_selected_region();
  }
  // This also puts a floating layer down on the map, which is right after a copy; after a cut the
  // layer is already gone.
  map_deselect();
}

void map_paste_move() {
  zandev_cart *cart = cart_state.cart;
  int *mark = gfx_layers()->copy_rect;
  if (!cart) return;
  if (mark[2] == 0) {
    show("no sprites marked for moving", 1500);
    return;
  }
  // The sheet's states before and after the move and the map's state after it share this number;
  // the map's state before it gets 0.
  const int marker = dual_op_marker_val;
  push_gfx_undo(marker);
  push_map_undo(0);
  const bool cells = selection_active(map_layers()->selection);
  move_map_sprites(mark[0], mark[1], mark[2], mark[3]);
  const int moved = mark[2] * mark[3] / 64;
  // The mark is used up: another paste without a new mark only shows the message above.
  mark[0] = mark[1] = mark[2] = mark[3] = 0;
  char text[48];
  if (cells)
    snprintf(text, sizeof text, "moved %d sprites", moved);
  else
    snprintf(text, sizeof text, "moved %d (in top half of map)", moved);
  show(text, 2000);
  push_gfx_undo(marker);
  push_map_undo(marker);
  // Runs from 1 to 255 and round again, leaving out 0, which the untied map states carry.
  dual_op_marker_val = dual_op_marker_val >= 255 ? 1 : dual_op_marker_val + 1;
}

void map_select_all() {
  const KelmBitmap *mask = map_layers()->selection;
  // Three cells stand for the whole mask: the corners of the top half are selected and the last
  // cell of the map is not. Repeated calls therefore alternate between the top half and the whole
  // map.
  if (mask->rows[0][0] && mask->rows[31][127] && !mask->rows[63][127]) {
    map_select(0, 0, 127, 63);
    show("selected all (including shared)", 2000);
  } else {
    map_deselect();
    map_select(0, 0, 127, 31);
    show("selected top half of map", 2000);
  }
}

void move_map_sprites(int x, int y, int w, int h) {
  zandev_cart *cart = cart_state.cart;
  if (!cart || !cart->gfx || !cart->map || w < 8 || h < 8) return;
  KelmBitmap *sheet = cart->gfx;
  const int bw = w / 8, bh = h / 8, source = (y / 8) * 16 + x / 8;
  // Moving sprite 1 to 18 gives a delta of 17, so a cell showing sprite 2 of the same block
  // becomes 19.
  const int to = std::clamp((int)ed::current_sprite(), 0, 255), delta = to - source;
  KelmBitmap *pixels = kelm_create_bitmap(w, h, 8);
  if (!pixels) return;
  // Pixels and flags are both lifted before anything is written, so the old and new places may
  // overlap.
  kelm_blit(sheet, pixels, x, y, 0, 0, w, h);
  std::vector<int> flags((size_t)bw * bh, 0);
  for (int i = 0; i < bh; i++)
    for (int j = 0; j < bw; j++)
      if (const int n = source + 16 * i + j; n <= 255) {
        flags[(size_t)i * bw + j] = cart->flags[n];
        cart->flags[n] = 0;
      }
  // Has to come before the blit, or it would wipe moved pixels where the two places overlap.
  kelm_rectfill(sheet, x, y, x + w - 1, y + h - 1, 0);
  kelm_blit(pixels, sheet, 0, 0, (to % 16) * 8, (to / 16) * 8, w, h);
  kelm_destroy_bitmap(pixels);
  for (int i = 0; i < bh; i++)
    for (int j = 0; j < bw; j++)
      if (const int n = to + 16 * i + j; n <= 255) cart->flags[n] = flags[(size_t)i * bw + j];
  // Brings the moved pixels into the shared half before the cells change; done after the loop, it
  // would overwrite the re-pointed cells there.
  sync_shared_gfx_to_map(cart);
  // Re-point the cells that showed a moved sprite.
  const KelmBitmap *mask = map_layers()->selection;
  const bool cells = selection_active(mask);
  KelmBitmap *map = cart->map;
  const int c0 = x / 8, r0 = y / 8;
  // Without a selection only the top 32 rows are changed, since bytes in the shared half may be
  // sprite pixels rather than cells.
  for (int my = 0; my < (cells ? map->h : 32); my++)
    for (int mx = 0; mx < map->w; mx++) {
      if (cells && (my >= mask->h || mx >= mask->w || !mask->rows[my][mx])) continue;
      // The low four bits are the sprite's column on the sheet and the high four its row: 37 is
      // column 5, row 2.
      const int v = map->rows[my][mx], col = v & 15, row = v >> 4;
      if (col >= c0 && col < c0 + bw && row >= r0 && row < r0 + bh) map->rows[my][mx] = (uint8_t)(v + delta);
    }
  sync_shared_map_to_gfx(cart);
}
