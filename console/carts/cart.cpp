/*
 * Creates and destroys the cart record and presents its unpacked fields as one flat range of
 * console memory. Peek and poke split an address by region and pack or unpack bitmaps, notes,
 * music flags and sfx settings on the way. The upper half of the sprite sheet and the lower half
 * of the map are the same addresses held in two bitmaps, so poke writes both, and the sync
 * function reconciles them after data arrived by another route.
 */
#include "console/carts/cart.h"

#include <cstring>

#include "console/carts/services.h"
#include "console/carts/undo.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"

int cart_accept_future = 0;

namespace {

int note_word(const zandev_note &n) {
  // Pitch takes bits 0-5, waveform 6-8, volume 9-11, effect 12-14 and custom 15. Pitch 24,
  // waveform 3, volume 5 gives 24 + 192 + 2560 = 0x0AD8.
  return (n.pitch & 63) | (n.waveform & 7) << 6 | (n.volume & 7) << 9 | (n.effect & 7) << 12 |
         (n.custom ? 1 : 0) << 15;
}

void set_note_word(zandev_note &n, int w) {
  n.pitch = w & 63;
  n.waveform = (w >> 6) & 7;
  n.volume = (w >> 9) & 7;
  n.effect = (w >> 12) & 7;
  n.custom = (w & 0x8000) ? 0x80 : 0;
}

// Sprite sheet byte: pixel row a / 64, pixels 2 (a mod 64) and the one after it.
int sheet_byte(const KelmBitmap *b, int a) {
  const uint8_t *row = b->rows[a / 64] + 2 * (a % 64);
  return (row[0] & 15) | (row[1] & 15) << 4;
}

void set_sheet_byte(KelmBitmap *b, int a, int v) {
  uint8_t *row = b->rows[a / 64] + 2 * (a % 64);
  row[0] = (uint8_t)(v & 15);
  row[1] = (uint8_t)((v >> 4) & 15);
}

}  // namespace

zandev_cart *kelm_create_zandev_cart() {
  auto *c = static_cast<zandev_cart *>(kelm_calloc(sizeof(zandev_cart)));
  if (!c) return nullptr;
  c->code = static_cast<char *>(kelm_calloc(KQ_CODE_BUFFER));
  c->gfx = kelm_create_bitmap(128, 128, 8);
  c->map = kelm_create_bitmap(128, 64, 8);
  for (auto &u : c->undo) u = kelm_create_undo_stack();
  // The caller gets a complete record or null, never one with a part missing.
  if (!c->code || !c->gfx || !c->map || !c->undo[0] || !c->undo[1] || !c->undo[2] || !c->undo[3]) {
    kelm_destroy_zandev_cart(c);
    return nullptr;
  }
  kelm_clear_bitmap(c->gfx);
  kelm_clear_bitmap(c->map);
  c->gfx_view = c->gfx;
  for (int i = 0; i < 64; i++) {
    c->sfx[i].speed = zandev_default_sfx_speed(i);
    // Values 65 to 68 are all above 63, so every channel of a new song is off.
    for (int ch = 0; ch < 4; ch++) c->music[i][ch] = 0x41 + ch;
  }
  memset(c->change_mask, 0xFF, sizeof c->change_mask);
  return c;
}

void kelm_destroy_zandev_cart(zandev_cart *c) {
  if (!c) return;
  kelm_destroy_bitmap(c->gfx);
  kelm_destroy_bitmap(c->map);
  // The view is cleared along with the sheet because it is only a second pointer, not a bitmap to
  // free.
  c->gfx = c->gfx_view = c->map = nullptr;
  // Nothing may go on playing from this record once its memory is gone.
  cart_audio().stop_song(c);
  for (auto &s : c->sfx) cart_audio().stop_sfx(&s);
  kelm_free(c->code);
  for (int i = 0; i < c->num_meta; i++) kelm_destroy_buffer(c->meta[i]);
  kelm_free(c->meta);
  kelm_destroy_bitmap(c->label);
  for (auto &u : c->undo) kelm_destroy_undo_stack(u);
  memset(c, 0, sizeof *c);
  kelm_free(c);
  cart_machine().forget_cart(c);
}

int zandev_cart_peek(const zandev_cart *c, int a) {
  if (!c || a < 0 || a >= KQ_CART_MEM_SIZE) return 0;
  if (a < KQ_MEM_MAP) return sheet_byte(c->gfx_view, a);
  if (a < KQ_MEM_FLAGS) {
    int i = a - KQ_MEM_MAP;
    return c->map->rows[i / 128][i % 128];
  }
  if (a < KQ_MEM_MUSIC) return c->flags[a - KQ_MEM_FLAGS] & 0xFF;
  if (a < KQ_MEM_SFX) {
    int p = (a - KQ_MEM_MUSIC) / 4, ch = (a - KQ_MEM_MUSIC) % 4;
    // The pattern's flag bits are spread over its channel bytes: bit ch of the flags becomes bit 7
    // of channel ch.
    return (c->music[p][ch] & 0x7F) | ((c->music_flags[p] >> ch) & 1) << 7;
  }
  const sfx_record &s = c->sfx[(a - KQ_MEM_SFX) / KQ_SFX_BYTES];
  int o = (a - KQ_MEM_SFX) % KQ_SFX_BYTES;
  // Notes are stored low byte first: offset 5 is the high byte of note 2.
  if (o < 64) return (note_word(s.notes[o / 2]) >> (o % 2 * 8)) & 0xFF;
  switch (o) {
    case 64:
      return (s.editor_mode ? SFX_EDIT_TRACKER : SFX_EDIT_PITCH) | (s.filters & 0xFE);
    case 65:
      return s.speed & 0xFF;
    case 66:
      return s.loop_start & 0xFF;
    default:
      return s.loop_end & 0xFF;
  }
}

void zandev_cart_poke(zandev_cart *c, int a, int v) {
  if (!c || a < 0 || a >= KQ_CART_MEM_SIZE) return;
  v &= 0xFF;
  if (a < KQ_MEM_MAP) {
    set_sheet_byte(c->gfx_view, a, v);
    // Address 0x1080 gives i = 128, which is map row 33, column 0. Peek reads this range from the
    // sheet alone, so the map copy must be kept equal here.
    if (a >= KQ_MEM_SHARED) {
      int i = a - KQ_MEM_SHARED;
      c->map->rows[32 + i / 128][i % 128] = (uint8_t)v;
    }
  } else if (a < KQ_MEM_FLAGS) {
    int i = a - KQ_MEM_MAP;
    c->map->rows[i / 128][i % 128] = (uint8_t)v;
  } else if (a < KQ_MEM_MUSIC) {
    c->flags[a - KQ_MEM_FLAGS] = v;
  } else if (a < KQ_MEM_SFX) {
    const music_pattern m = zandev_music_pattern(c, (a - KQ_MEM_MUSIC) / 4);
    const int ch = (a - KQ_MEM_MUSIC) % 4;
    m.channels[ch] = v & 0x7F;
    *m.flags = (*m.flags & ~(1 << ch)) | (v >> 7) << ch;
  } else {
    sfx_record &s = c->sfx[(a - KQ_MEM_SFX) / KQ_SFX_BYTES];
    int o = (a - KQ_MEM_SFX) % KQ_SFX_BYTES;
    if (o < 64) {
      zandev_note &n = s.notes[o / 2];
      int shift = o % 2 * 8;
      // Only the addressed half of the word changes; v was cut to 8 bits above, so it cannot spill
      // into the other half.
      set_note_word(n, (note_word(n) & ~(0xFF << shift)) | v << shift);
    } else if (o == 64) {
      s.editor_mode = v & 1;
      s.filters = v & 0xFE;
    } else if (o == 65) {
      s.speed = v;
    } else if (o == 66) {
      s.loop_start = v;
    } else {
      s.loop_end = v;
    }
  }
}

void zandev_sync_shared_half(zandev_cart *c) {
  if (!c) return;
  bool map_used = false;
  for (int y = 32; y < 64 && !map_used; y++)
    for (int x = 0; x < 128; x++)
      if (c->map->rows[y][x]) {
        map_used = true;
        break;
      }
  // The whole half goes one way: a single used map cell makes the map's zero cells overwrite
  // sprite pixels too. This works on the record's own sheet, not on the view.
  for (int i = 0; i < 0x1000; i++) {
    uint8_t &cell = c->map->rows[32 + i / 128][i % 128];
    if (map_used)
      set_sheet_byte(c->gfx, KQ_MEM_SHARED + i, cell);
    else
      cell = (uint8_t)sheet_byte(c->gfx, KQ_MEM_SHARED + i);
  }
}
