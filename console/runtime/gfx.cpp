// Draw-target selection and upper-memory page forms.
#include "console/runtime/gfx.h"

#include "console/carts/cart.h"
#include "console/lua/lruntime.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "engine/gfx.h"

// Resolves the sprite-source and draw-target registers to bitmaps and converts upper-memory pages
// between packed bytes and one byte per pixel. set_draw_display looks up both through
// select_video_memory and then reapplies the clip. Choosing a page goes on to
// set_high_vidmem_mode, so a lookup can unpack memory and cost CPU; page_is_bitmap records which
// form a page is in.
KelmBitmap *select_video_memory(int value, KelmBitmap *fallback) {
  zandev_cart *c = pstate.ram_cart;
  if (value == 0x00) return c ? c->gfx : fallback;
  if (value == 0x60) return pstate.displays[pstate.draw_display];
  if (value >= 0x80 && (value & 0x1F) == 0) {
    // Values 0x80, 0xA0, 0xC0 and 0xE0 select pages 0 to 3.
    int k = (value - 0x80) / 0x20;
    if (set_high_vidmem_mode(k, 1)) return pstate.page_bitmaps[k];
  }
  return fallback;
}

void update_gfx_clipping() {
  zandev_cart *c = pstate.ram_cart;
  if (c && c->gfx) kelm_reset_clip(c->gfx);
  KelmBitmap *t = pstate.draw_target;
  if (!t) return;
  kelm_reset_clip(t);
  kelm_set_clip(t, pstate.clip_rect[0], pstate.clip_rect[1], pstate.clip_rect[2], pstate.clip_rect[3]);
}

void set_draw_display(int display) {
  display = display < 0 ? 0 : display > 3 ? 3 : display;
  pstate.draw_display = display;
  zandev_cart *c = pstate.ram_cart;
  if (c) c->gfx_view = select_video_memory(pstate.ram_image[REG_SPRITE_SOURCE], c->gfx);
  pstate.draw_target = select_video_memory(pstate.ram_image[REG_DRAW_TARGET], pstate.displays[display]);
  update_gfx_clipping();
}

static void pack_page(int k) {
  KelmBitmap *b = pstate.page_bitmaps[k];
  uint8_t *mem = pstate.ram_image + 0x8000 + k * 0x2000;
  for (int i = 0; i < 0x2000; i++) {
    // A row is 64 bytes with the left pixel in the low nibble: byte 65 holds x 2 and 3 of row 1.
    const uint8_t *row = b->rows[i >> 6];
    int x = (i & 63) * 2;
    mem[i] = (uint8_t)((row[x] & 15) | (row[x + 1] & 15) << 4);
  }
}

static void unpack_page(int k) {
  KelmBitmap *b = pstate.page_bitmaps[k];
  const uint8_t *mem = pstate.ram_image + 0x8000 + k * 0x2000;
  for (int i = 0; i < 0x2000; i++) {
    uint8_t *row = b->rows[i >> 6];
    int x = (i & 63) * 2;
    row[x] = mem[i] & 15;
    row[x + 1] = mem[i] >> 4;
  }
}

int set_high_vidmem_mode(int k, int mode) {
  if (k < 0 || k > 3 || !pstate.page_bitmaps[k]) return 0;
  int old = pstate.page_is_bitmap[k], now;
  int map_base = pstate.ram_image[REG_MAP_BASE] * 256;
  // A map based in upper memory keeps the pages it reaches as bytes. With base 0xA000, page 0 ends
  // at 0x9FFF and stays free, while pages 1 to 3 are forced back.
  bool map_over = map_base >= 0x8000 && map_base <= 0x9FFF + k * 0x2000;
  if (map_over) {
    if (!old) return 0;
    pack_page(k);
    now = 0;
  } else if (!old) {
    if (!mode) return 0;
    unpack_page(k);
    now = mode;
  } else if (!mode) {
    pack_page(k);
    now = 0;
  } else {
    now = mode;
  }
  if (now != old) {
    pstate.page_is_bitmap[k] = now;
    update_mem_section_formats();
    kqlua::spend_cpu(1024);
  }
  return now;
}

int get_number_of_displays() {
  if (app.tv_frame || !kelm_back_page) return 1;
  // A back page of 256 by 256 gives four displays.
  int n = (kelm_back_page->w / 128) * (kelm_back_page->h / 128);
  return n < 1 ? 1 : n > 4 ? 4 : n;
}
