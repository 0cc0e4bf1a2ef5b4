// Pictures of a cart written as PNG files (sprite sheet, label, map) and PNG pictures brought
// back into its sprite sheet or label. Colours go through the engine palette; `screen_pal`
// is the console's screen palette (16 entries, the console colour shown in each slot).
#pragma once

#include <cstdint>

struct zandev_cart;
struct KelmBitmap;
struct CartNotes;
struct export_parameters;

// Owns a bitmap for a scope (null allowed).
struct ExportBitmap {
  KelmBitmap *b;
  explicit ExportBitmap(KelmBitmap *bmp) : b(bmp) {}
  ~ExportBitmap();
  ExportBitmap(const ExportBitmap &) = delete;
  ExportBitmap &operator=(const ExportBitmap &) = delete;
};

// The RGB (0xFFRRGGBB) of each of the 16 screen slots: the engine palette's colour at
// (screen palette entry & 0x8F).
void zandev_screen_rgb(const int32_t *screen_pal, uint32_t out[16]);

// The sheet as an opaque RGBA picture, at the path's folder and name with ".png". 0 written.
int export_spritesheet_png(zandev_cart *cart, const char *path, const int32_t *screen_pal, CartNotes *notes);
// The label through the engine palette (colour 0 transparent), at the folder and name with
// ".png". 0 written.
int export_label_png(zandev_cart *cart, const char *path, CartNotes *notes);
// The whole map drawn with the sheet, 1,024 x 512, at the path unchanged. Cell 0 is drawn only
// when draw_cell_zero is set. 0 written.
int save_map_png(zandev_cart *cart, const char *path, const int32_t *screen_pal, int draw_cell_zero);

// Brings the picture at path into the cart's sheet, or its label (-l, or a name holding
// ".label.png"), as the nearest screen slots; -s shrinks it, -x/-y place it. The sheet's
// shared half is copied on to the map. 0 imported; 1 the picture could not be read, or is
// more than 2,048 pixels wide or high.
int import_png_to_cart(zandev_cart *cart, const char *path, const export_parameters &p,
                       const int32_t *screen_pal, CartNotes *notes);
