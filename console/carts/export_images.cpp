/*
 * Turns a cart's indexed pixels into PNG files and a PNG back into indexed pixels. The sheet
 * export and the import share the 16-entry RGB table built by zandev_screen_rgb: one looks a slot
 * up in it, the other searches it for the nearest slot. The map and label exports instead hand
 * 8-bit palette indexes to kelm_save_png. Import changes the cart itself, and passes the sheet's
 * shared half through the cart's memory calls only after the pixels are in place.
 */
#include "console/carts/export_images.h"

#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/export_args.h"
#include "console/carts/notes.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/path.h"

namespace {

// The largest picture `import` reads: what the reach of -x, -y and -s can place.
constexpr int kMaxImportSide = 2048;

uint32_t engine_rgb(int index) {
  if (!kelm_palette) return 0xFF000000u;
  const uint8_t *c = &kelm_palette->rgb[(index & 0xFF) * 3];
  return 0xFF000000u | (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
}

// The path's folder and name with ".png" in place of any extension.
void png_beside(const char *path, char *out) {
  char folder[KELM_PATH_MAX], name[KELM_PATH_MAX];
  export_split(path, folder, name, nullptr);
  // snprintf returns the length it wanted, so a path that would be cut becomes an empty string,
  // which the callers test before saving.
  if (snprintf(out, KELM_PATH_MAX, "%s%s.png", folder, name) >= KELM_PATH_MAX) out[0] = 0;
}

}  // namespace

ExportBitmap::~ExportBitmap() { kelm_destroy_bitmap(b); }

void zandev_screen_rgb(const int32_t *screen_pal, uint32_t out[16]) {
  // The mask keeps the low four bits and bit 7: 0x8C stays 0x8C, while 0x4C becomes 0x0C. Without
  // a screen palette, slot i shows colour i.
  for (int i = 0; i < 16; i++) out[i] = engine_rgb(screen_pal ? screen_pal[i] & 0x8F : i);
}

int export_spritesheet_png(zandev_cart *cart, const char *path, const int32_t *screen_pal, CartNotes *notes) {
  if (!cart || !cart->gfx) return 1;
  uint32_t rgb[16];
  zandev_screen_rgb(screen_pal, rgb);
  ExportBitmap out(kelm_create_bitmap(128, 128, 32));
  if (!out.b) return 1;
  for (int y = 0; y < 128; y++) {
    uint32_t *d = reinterpret_cast<uint32_t *>(out.b->rows[y]);
    for (int x = 0; x < 128; x++) d[x] = rgb[cart->gfx->rows[y][x] & 15];
  }
  char file[KELM_PATH_MAX];
  png_beside(path, file);
  if (!file[0] || kelm_save_png(file, out.b) != 0) {
    cart_note_line(notes, -1, 0, "could not write %s", kelm_get_filename_without_path(path));
    return 1;
  }
  cart_note_line(notes, -1, 0, "exported spritesheet");
  return 0;
}

int export_label_png(zandev_cart *cart, const char *path, CartNotes *notes) {
  if (!cart || !cart->label || cart->label->w < 128 || cart->label->h < 128) {
    cart_note_line(notes, -1, 0, "no label found");
    return 1;
  }
  char file[KELM_PATH_MAX];
  png_beside(path, file);
  if (!file[0] || kelm_save_png(file, cart->label) != 0) {
    cart_note_line(notes, -1, 0, "could not write %s", kelm_get_filename_without_path(path));
    return 1;
  }
  cart_note_line(notes, -1, 0, "exported label");
  return 0;
}

int save_map_png(zandev_cart *cart, const char *path, const int32_t *screen_pal, int draw_cell_zero) {
  if (!cart || !cart->map || !cart->gfx) return 1;
  ExportBitmap out(kelm_create_bitmap(1024, 512, 8));
  if (!out.b) return 1;
  for (int y = 0; y < 512; y++) {
    uint8_t *d = out.b->rows[y];
    for (int x = 0; x < 1024; x++) {
      const int cell = cart->map->rows[y / 8][x / 8];
      // Index 0 would come out transparent in the PNG, so undrawn cells and pixels of colour 0 are
      // both stored as 16.
      int colour = 16;
      if (cell != 0 || draw_cell_zero) {
        // The sheet holds 16 cells of 8 pixels per row: cell 37 starts at row 37 / 16 * 8 = 16 and
        // column 37 % 16 * 8 = 40.
        const int pixel = cart->gfx->rows[cell / 16 * 8 + y % 8][cell % 16 * 8 + x % 8] & 15;
        colour = (screen_pal ? screen_pal[pixel] : pixel) & 0x8F;
        if (colour == 0) colour = 16;
      }
      d[x] = (uint8_t)colour;
    }
  }
  return kelm_save_png(path, out.b) == 0 ? 0 : 1;
}

int import_png_to_cart(zandev_cart *cart, const char *path, const export_parameters &p,
                       const int32_t *screen_pal, CartNotes *notes) {
  if (!cart) return 1;
  // Only what fits the reach of -x, -y and -s is read; a larger picture is refused rather than
  // silently cut, from its header alone, before anything is decoded.
  int declared_w = 0, declared_h = 0;
  if (kelm_png_larger_than(path, kMaxImportSide, kMaxImportSide, &declared_w, &declared_h)) {
    cart_note_line(notes, -1, 0, "picture too large: %dx%d (at most 2048x2048)", declared_w, declared_h);
    return 1;
  }
  ExportBitmap picture(kelm_load_png_max(path, kMaxImportSide, kMaxImportSide));
  if (!picture.b) {
    cart_note_line(notes, -1, 0, "could not import");
    return 1;
  }
  const bool to_label = export_flag(p, 'l') || zandev_find_nocase(path, ".label.png");
  if (to_label && !cart->label) {
    cart->label = kelm_create_bitmap(128, 128, 8);
    if (!cart->label) return 1;
    kelm_clear_bitmap(cart->label);
  }
  KelmBitmap *target = to_label ? cart->label : cart->gfx;
  int shrink = export_value(p, 's');
  // At least 1, because both loops divide by it.
  shrink = shrink > 16 ? 16 : shrink < 1 ? 1 : shrink;
  const int ox = export_value(p, 'x') > 0 ? export_value(p, 'x') : 0;
  const int oy = export_value(p, 'y') > 0 ? export_value(p, 'y') : 0;
  uint32_t rgb[16];
  zandev_screen_rgb(screen_pal, rgb);
  const int w = picture.b->w, h = picture.b->h;
  for (int y = 0; y < h; y++) {
    const uint32_t *s = reinterpret_cast<const uint32_t *>(picture.b->rows[y]);
    // Shrinking doesn't average: with -s 4 and -y 8, picture rows 8 to 11 all land on target row
    // 10 and the last one stays. Target positions never decrease, so the first one past the edge
    // ends the loop.
    const int ty = oy + y / shrink;
    if (ty >= target->h) break;
    for (int x = 0; x < w; x++) {
      const int tx = ox + x / shrink;
      if (tx >= target->w) break;
      const int r = (s[x] >> 16) & 0xFF, g = (s[x] >> 8) & 0xFF, b = s[x] & 0xFF;
      // Nearest means the smallest squared RGB distance, at most 3 * 255 * 255 = 195075, so slot 0
      // always beats the starting value. The strict comparison gives a tie to the lower slot, and
      // the picture's alpha plays no part.
      int best = 0, best_d = 0x7FFFFFFF;
      for (int i = 0; i < 16; i++) {
        const int dr = r - (int)((rgb[i] >> 16) & 0xFF), dg = g - (int)((rgb[i] >> 8) & 0xFF),
                  db = b - (int)(rgb[i] & 0xFF);
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) best_d = d, best = i;
      }
      target->rows[ty][tx] = (uint8_t)best;
    }
  }
  const int shown_w = picture.b->w < 128 ? picture.b->w : 128,
            shown_h = picture.b->h < 128 ? picture.b->h : 128;
  cart_note_line(notes, -1, 0, to_label ? "imported %d,%d to label" : "imported %d,%d to spritesheet",
                 shown_w, shown_h);
  // The sheet's lower half is the map's shared half.
  for (int a = KQ_MEM_SHARED; a < KQ_MEM_MAP; a++) zandev_cart_poke(cart, a, zandev_cart_peek(cart, a));
  return 0;
}
