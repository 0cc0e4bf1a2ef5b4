// The shared half: sprite sheet rows 64-127 and map rows 32-63 are the same 4 KB of console
// memory, so every edit of one is copied into the other.
#include <cstdint>

#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/gfx_clipboard.h"
#include "engine/disk.h"
#include "engine/gfx.h"

namespace {

// Byte i of the shared half as the sheet holds it: two pixels, the left one in the low nibble.
uint8_t *sheet_pixel_pair(KelmBitmap *gfx, int i, int half) {
  return &gfx->rows[64 + i / 64][(i % 64) * 2 + half];
}

uint8_t &map_cell(KelmBitmap *map, int i) { return map->rows[32 + i / 128][i % 128]; }

// Overwrites the start of a stack's current state with the bitmap's pixels, so that a copy
// made by the other editor does not count as an edit of this one.
void refresh_state_pixels(undo_stack *stack, const KelmBitmap *b) {
  KelmFile *st = stack ? stack->state : nullptr;
  const int n = b->w * b->h;
  if (!st || st->size < n) return;
  for (int y = 0; y < b->h; y++)
    for (int x = 0; x < b->w; x++) st->data[y * b->w + x] = b->rows[y][x];
}

}  // namespace

void sync_shared_gfx_to_map(zandev_cart *c) {
  if (!c || !c->gfx || !c->map) return;
  for (int i = 0; i < 0x1000; i++)
    map_cell(c->map, i) =
        (uint8_t)((*sheet_pixel_pair(c->gfx, i, 0) & 15) | (*sheet_pixel_pair(c->gfx, i, 1) & 15) << 4);
}

void sync_shared_map_to_gfx(zandev_cart *c) {
  if (!c || !c->gfx || !c->map) return;
  for (int i = 0; i < 0x1000; i++) {
    const uint8_t v = map_cell(c->map, i);
    *sheet_pixel_pair(c->gfx, i, 0) = v & 15;
    *sheet_pixel_pair(c->gfx, i, 1) = v >> 4;
  }
}

void sync_shared_gfx_to_map() {
  zandev_cart *c = cart_state.cart;
  if (!c || !c->map) return;
  sync_shared_gfx_to_map(c);
  refresh_state_pixels(c->undo[1], c->map);
}

void sync_shared_map_to_gfx() {
  zandev_cart *c = cart_state.cart;
  if (!c || !c->gfx) return;
  sync_shared_map_to_gfx(c);
  refresh_state_pixels(c->undo[0], c->gfx);
}
