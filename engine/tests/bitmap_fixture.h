// Bitmaps for pixel tests: one owned for a test's duration, and its rows as text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx.h"

struct Bmp {
  KelmBitmap* b;
  Bmp(int w, int h, int bpp = 8) : b(kelm_create_bitmap(w, h, bpp)) {}
  ~Bmp() { kelm_destroy_bitmap(b); }
  Bmp(const Bmp&) = delete;
  Bmp& operator=(const Bmp&) = delete;
  operator KelmBitmap*() const { return b; }
  KelmBitmap* operator->() const { return b; }
  uint32_t& px(int x, int y) const { return reinterpret_cast<uint32_t*>(b->rows[y])[x]; }
  uint32_t at(int x, int y) const { return b->bpp == 8 ? b->rows[y][x] : px(x, y); }
};

// Rows as text: '.' for 0, '1'..'9' and 'a'..'z' for 1..35, '#' above; 32-bit pixels by
// their low byte.
inline std::vector<std::string> pic(KelmBitmap* b) {
  std::vector<std::string> out;
  for (int y = 0; y < b->h; y++) {
    std::string row;
    for (int x = 0; x < b->w; x++) {
      const uint32_t v = b->bpp == 8 ? b->rows[y][x] : reinterpret_cast<uint32_t*>(b->rows[y])[x] & 0xFF;
      row += v == 0   ? '.'
             : v < 10 ? static_cast<char>('0' + v)
             : v < 36 ? static_cast<char>('a' + v - 10)
                      : '#';
    }
    out.push_back(row);
  }
  return out;
}

// Fills a bitmap from rows in the notation of pic(); 32-bit pixels other than 0 are opaque.
inline void load(KelmBitmap* b, const std::vector<std::string>& rows) {
  for (int y = 0; y < b->h; y++)
    for (int x = 0; x < b->w; x++) {
      const char c = rows[y][x];
      const uint32_t v = c == '.' ? 0 : c <= '9' ? c - '0' : c - 'a' + 10;
      if (b->bpp == 8)
        b->rows[y][x] = static_cast<uint8_t>(v);
      else
        reinterpret_cast<uint32_t*>(b->rows[y])[x] = v ? 0xFF000000u | v : 0;
    }
}
