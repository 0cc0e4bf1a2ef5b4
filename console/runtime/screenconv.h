// Conversions between the engine's true-colour bitmaps and the console's colours: images
// dropped onto the console (to screen-palette slots) and the exporters, label code and cart
// browser (to and from the 32 console colours). The palette is 256 RGB triples.
#pragma once

#include <cstdint>

struct KelmBitmap;

void zandev_convert_bitmap_to_screen_pal(KelmBitmap *src, KelmBitmap *dst, const uint8_t *palette);
void zandev_convert_bitmap(KelmBitmap *src, KelmBitmap *dst, const uint8_t *palette);
