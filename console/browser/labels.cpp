// Labels of browser items: from cached picture carts, local carts and the label cache, and the
// 16-slot display palette that shows a label's alternate colours.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/runtime/machine.h"
#include "console/runtime/screenconv.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/path.h"
#include "engine/strutil.h"

namespace {

// The decoded picture is only a stepping stone and is destroyed here, so the caller owns nothing
// but the returned label.
KelmBitmap *label_from_picture_path(const char *path) {
  KelmBitmap *pic = kelm_load_png_max(path, KQ_PNG_W, KQ_PNG_H);
  KelmBitmap *label = zandev_label_from_cart_picture(pic);
  kelm_destroy_bitmap(pic);
  return label;
}

void saved_label_path(const char *lid, char *out) {
  char name[256];
  snprintf(name, sizeof name, "hub/labels/%s.png", lid);
  kelm_prefix_with_appdata_path(name, out);
}

// Folds what a file looks like now (there or not, size, time, inode) into a running hash.
uint64_t fold_file_stamp(const char *path, uint64_t h) {
  // The zeroed struct makes a missing file fold in five zeros, a steady value that changes once
  // the file appears.
  struct stat st {};
  const bool there = path[0] && stat(path, &st) == 0;
  const uint64_t parts[] = {there, (uint64_t)st.st_size, (uint64_t)st.st_mtim.tv_sec,
                            (uint64_t)st.st_mtim.tv_nsec, (uint64_t)st.st_ino};
  // Multiplying after each xor makes the result depend on order, and passing h in lets several
  // files be chained into one stamp.
  for (uint64_t p : parts) h = (h ^ p) * 0x100000001B3ull;
  return h;
}

}  // namespace

bool local_cart_path(const browse_item *item, char *out) {
  return kelm_join_path(pstate.root_path, item->file_name, out);
}

// Cuts a 128x128 square out of a 32-bit picture and converts it to palette indices. The caller
// keeps pic and owns the new label; a square that would cross an edge gives null.
KelmBitmap *label_from_region(KelmBitmap *pic, int x0, int y0) {
  if (!pic || pic->bpp != 32 || x0 < 0 || y0 < 0 || x0 + 128 > pic->w || y0 + 128 > pic->h || !kelm_palette)
    return nullptr;
  KelmBitmap *region = kelm_create_bitmap(128, 128, 32);
  KelmBitmap *label = kelm_create_bitmap(128, 128, 8);
  if (region && label) {
    // Four bytes make a pixel, so x0 = 256 starts at byte 1024 of the row and 512 bytes are taken.
    for (int y = 0; y < 128; y++) memcpy(region->rows[y], pic->rows[y0 + y] + 4 * x0, 4 * 128);
    zandev_convert_bitmap(region, label, kelm_palette->rgb);
  } else {
    label = kelm_destroy_bitmap(label);
  }
  kelm_destroy_bitmap(region);
  return label;
}

KelmBitmap *create_label_from_file(const char *path) {
  if (!path || !path[0]) return nullptr;
  if (kelm_strcasestr(path, ".png")) return label_from_picture_path(path);
  zandev_cart *cart = kelm_load_zandev_cart(path);
  KelmBitmap *label = nullptr;
  // The size and depth must match exactly, because the copy below takes 16384 bytes. A copy is
  // needed since the cart is destroyed before returning.
  if (cart && cart->label && cart->label->w == 128 && cart->label->h == 128 && cart->label->bpp == 8) {
    label = kelm_create_bitmap(128, 128, 8);
    if (label) memcpy(label->data, cart->label->data, 128 * 128);
  }
  kelm_destroy_zandev_cart(cart);
  return label;
}

// Tries the cached cart picture first. If that is absent or yields no label, it falls back to the
// small PNG that save_hub_cart_label wrote.
KelmBitmap *create_label_from_cart_lid(const char *lid) {
  if (!lid || !browse_valid_id(lid)) return nullptr;
  const char *cached = get_hub_cart_filename(lid);
  if (cached[0])
    if (KelmBitmap *label = label_from_picture_path(cached)) return label;
  char path[KELM_PATH_MAX];
  saved_label_path(lid, path);
  KelmBitmap *pic = kelm_load_png_max(path, 128, 128);
  if (!pic) return nullptr;
  KelmBitmap *label = pic->w == 128 && pic->h == 128 ? label_from_region(pic, 0, 0) : nullptr;
  kelm_destroy_bitmap(pic);
  return label;
}

// Writes a label once: an existing file is left as it is. The lid is checked first because it
// becomes part of the path.
void save_hub_cart_label(browse_item *item) {
  if (!item->lid[0] || !item->label || !browse_valid_id(item->lid)) return;
  char path[KELM_PATH_MAX];
  saved_label_path(item->lid, path);
  if (!path[0] || kelm_file_exists(path)) return;
  kelm_save_png(path, item->label);
}

void extract_label_palette(browse_item *item) {
  // The identity fill below leaves label_pal[1] nonzero, so this test also stops a second run on
  // the same item.
  if (!item->label || item->label_pal[0] || item->label_pal[1]) return;
  int count[256] = {};
  for (int i = 0; i < 128 * 128; i++) count[item->label->data[i]]++;
  // 16384 is the whole label, the highest possible count. It marks a slot as taken, so these four
  // lose every comparison to a less used slot.
  for (int s : {0, 1, 6, 7}) count[s] = 16384;
  for (int i = 0; i < 16; i++) item->label_pal[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; i++) {
    if (!count[128 + i]) continue;
    int slot = i;
    // An alternate colour keeps its own number as slot if the label doesn't use it, otherwise it
    // takes the least used slot, the lowest on a tie. With 129 present and colour 2 unused, slot 1
    // is taken, so the search gives slot 2: alt_slot[1] = 2 and label_pal[2] = 129.
    if (count[i]) {
      slot = 0;
      for (int s = 1; s < 16; s++)
        if (count[s] < count[slot]) slot = s;
    }
    item->alt_slot[i] = static_cast<uint8_t>(slot);
    count[slot] = 16384;
    item->label_pal[slot] = static_cast<uint8_t>(128 + i);
  }
}

void make_item_label(browse_item *item) {
  if (item->kind != ITEM_CART || item->label) return;
  if (item->lid[0]) {
    item->label = create_label_from_cart_lid(item->lid);
  } else {
    char path[KELM_PATH_MAX];
    local_cart_path(item, path);
    item->label = create_label_from_file(path);
  }
  extract_label_palette(item);
}

// Covers the same files make_item_label would read, so an unchanged stamp means another attempt
// would find the same files.
uint64_t label_sources_stamp(const browse_item *item) {
  uint64_t h = 0xCBF29CE484222325ull;
  char path[KELM_PATH_MAX];
  if (item->lid[0]) {
    if (!browse_valid_id(item->lid)) return h;
    snprintf(path, sizeof path, "%s", get_hub_cart_filename(item->lid));
    h = fold_file_stamp(path, h);
    saved_label_path(item->lid, path);
  } else {
    local_cart_path(item, path);
  }
  return fold_file_stamp(path, h);
}

void draw_browse_label(const browse_item *item, KelmBitmap *screen) {
  const KelmBitmap *label = item->label;
  if (!label || !screen || label->w != 128 || label->h != 128 || label->bpp != 8 || screen->w != 128 ||
      screen->h != 128 || screen->bpp != 8)
    return;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      // Values 128 to 143 become the slot chosen by extract_label_palette; 130, for instance, is
      // drawn as alt_slot[2]. The colours come out right only with the item's label_pal as display
      // palette.
      const uint8_t v = label->rows[y][x];
      screen->rows[y][x] = v >= 128 && v < 144 ? item->alt_slot[v - 128] : v;
    }
}
