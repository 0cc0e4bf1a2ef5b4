// List images: one 1024x544 picture per page of the cart library, 32 cells of 128x136 pixels,
// each a label with five rows of text below it (numbers, title, author, lid, mid), one
// character per pixel in the green channel.
#include <cstdio>
#include <cstring>

#include "console/browser/browser.h"
#include "engine/gfx.h"
#include "engine/image.h"

namespace {

// A text row of a cell, up to its first 0 (at most 127 characters, always terminated).
void read_row(const KelmBitmap *pic, int x0, int y, char *out) {
  int n = 0;
  for (; n < 127; n++) {
    const uint8_t g = pic->rows[y][4 * (x0 + n) + 1];
    if (!g) break;
    out[n] = static_cast<char>(g);
  }
  out[n] = 0;
}

}  // namespace

bool list_image_too_big(const char *path) { return kelm_png_larger_than(path, 1024, 544); }

int populate_browse_list_from_png_file(browse_list_record *list, const char *path, int append) {
  KelmBitmap *pic = kelm_load_png_max(path, 1024, 544);
  const bool found = pic || list_image_too_big(path);
  const bool fav = list->name && !strcmp(list->name, "fav");
  list->has_header = 0;
  if (append) {
    if (!found) return 1;
    if (list->count > 0 && list->items[list->count - 1].kind == ITEM_LOAD_MORE) {
      browse_item &last = list->items[list->count - 1];
      kelm_destroy_bitmap(last.label);
      last = browse_item{};
      list->count--;
    }
  } else if (!found && (list->count > 0 || fav)) {
    return 1;
  } else if (!(found && fav)) {
    clear_browse_list(list);
    if (browse_item *h = add_browse_item(list, 0)) {
      const bool search = list->name && !strcmp(list->name, "search");
      h->icon = 178;
      snprintf(h->title, sizeof h->title, "%s", search ? "[search]" : "[update]");
      h->kind = search ? ITEM_SEARCH : ITEM_UPDATE;
      list->has_header = 1;
    }
    if (!found) return 1;
  }
  if (!pic || pic->w != 1024 || pic->h != 544 || pic->bpp != 32) {
    kelm_destroy_bitmap(pic);
    return 2;
  }
  bool empty_cell = false;
  for (int k = 0; k < 32; k++) {
    const int x0 = 128 * (k % 8), y0 = 136 * (k / 8);
    char row[5][128];
    for (int r = 0; r < 5; r++) read_row(pic, x0, y0 + 128 + r, row[r]);
    int n[3] = {0, 0, 0};
    sscanf(row[0], "%d %d %d", &n[0], &n[1], &n[2]);
    if (!n[0]) {
      empty_cell = true;
      continue;
    }
    browse_item *it = add_browse_item(list, 0);
    if (!it) break;
    it->catsub = n[2];
    snprintf(it->title, sizeof it->title, "%s", row[1]);
    snprintf(it->author, sizeof it->author, "%s", row[2]);
    // An id that is not a plain id is no id: the numbers stand in for it.
    snprintf(it->lid, sizeof it->lid, "%s", browse_valid_id(row[3]) ? row[3] : "");
    snprintf(it->mid, sizeof it->mid, "%s", browse_valid_id(row[4]) ? row[4] : "");
    if (!it->lid[0]) snprintf(it->lid, sizeof it->lid, "%d", n[0]);
    if (!it->mid[0]) snprintf(it->mid, sizeof it->mid, "%d", n[1]);
    if (!browse_valid_id(it->lid)) it->lid[0] = 0;  // a negative number
    if (!browse_valid_id(it->mid)) it->mid[0] = 0;
    sanitise_title_string(it->title);
    sanitise_author_string(it->author);
    it->kind = ITEM_CART;
    it->icon = 176;
    if (strlen(it->lid) > 1) prefetch_hub_cart(it->lid);
    it->label = label_from_region(pic, x0, y0);
    extract_label_palette(it);
  }
  if (list->count > 1 && !empty_cell) {
    if (browse_item *more = add_browse_item(list, 0)) {
      more->icon = 178;
      more->kind = ITEM_LOAD_MORE;
      snprintf(more->title, sizeof more->title, "%s", "[load more]");
      more->label = kelm_create_bitmap(128, 128, 8);
    }
  }
  kelm_destroy_bitmap(pic);
  if (!fav) update_list_favourites(list);
  return 0;
}
