// Image files as the file globals read and write them: PNG and QOI decoded to RGBA and encoded
// from a 2D u8 or i32 array, and the pixel conversions through palette bank 0 (u8 pixels are
// colour indices, matched back to the nearest bank-0 colour).

#include <lodepng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/image.h"
#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/qoi.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace tvfs {

namespace {

uint32_t bank0(int c) { return static_cast<uint32_t>(::peek4(0x5000 + 4 * (c & 63))); }

int nearest_bank0(const uint8_t *px, const uint32_t *pal) {
  int best = 0;
  int64_t best_d = INT64_MAX;
  for (int c = 0; c < 64; c++) {
    const int dr = px[0] - static_cast<int>((pal[c] >> 16) & 255);
    const int dg = px[1] - static_cast<int>((pal[c] >> 8) & 255);
    const int db = px[2] - static_cast<int>(pal[c] & 255);
    const int64_t d = 2 * dr * dr + 7 * dg * dg + db * db;
    if (d < best_d) best_d = d, best = c;
  }
  return best;
}

}  // namespace

// Decoded RGBA pixels of an image file, or null when the bytes are no image of that kind.
MallocPtr decode_image(const char *ext, const uint8_t *data, size_t len, int flags, uint32_t *w,
                       uint32_t *h) {
  if (is_png_ext(ext) && !(flags & 2) && len >= 5 && memcmp(data + 1, "PNG", 3) == 0) {
    unsigned char *px = nullptr;
    unsigned pw = 0, ph = 0;
    // the size is read first, so a small file cannot make the host allocate more than the
    // largest typed array could hold
    LodePNGState state;
    lodepng_state_init(&state);
    const unsigned bad = lodepng_inspect(&pw, &ph, &state, data, len);
    lodepng_state_cleanup(&state);
    if (bad != 0 || static_cast<uint64_t>(pw) * ph > kQoiDecodeMaxPixels) return nullptr;
    if (kelm_decode_png_bytes(&px, &pw, &ph, data, len, LCT_RGBA, 8) != 0) return nullptr;
    *w = pw, *h = ph;
    return MallocPtr(px);
  }
  if (strcmp(ext, "qoi") == 0) {
    QoiDescription d{};
    uint8_t *px = qoi_decode(data, len, &d, 4);
    if (px == nullptr) return nullptr;
    *w = d.width, *h = d.height;
    return MallocPtr(px);
  }
  return nullptr;
}

// Whether the value at `idx` is one an image file is stored from: a 2D u8 or i32 array.
bool is_image_value(lua_State *L, int idx) {
  const userdata *u = to_userdata_record(L, idx);
  return u != nullptr && u->dims == 2 && (u->utype == UTYPE_U8 || u->utype == UTYPE_I32);
}

// An image value (2D u8 or i32 array) encoded as PNG or QOI; null when it is none or fails.
MallocPtr encode_image(lua_State *L, const char *ext, size_t *out_len) {
  if (!is_image_value(L, 2)) return nullptr;
  userdata *u = to_userdata_record(L, 2);
  const int64_t n = userdata_count(u);
  MallocPtr rgba(static_cast<uint8_t *>(malloc(static_cast<size_t>(n) * 4)));
  if (rgba == nullptr) return nullptr;
  if (u->utype == UTYPE_U8) {
    convert_bitmap_8_to_32(userdata_elements(u), rgba.get(), n);
  } else {
    const uint8_t *e = userdata_elements(u);
    for (int64_t i = 0; i < n; i++) {
      uint32_t v;
      memcpy(&v, e + 4 * i, 4);
      uint8_t *o = rgba.get() + 4 * i;
      o[0] = static_cast<uint8_t>(v >> 16), o[1] = static_cast<uint8_t>(v >> 8);
      o[2] = static_cast<uint8_t>(v), o[3] = static_cast<uint8_t>(v >> 24);
    }
  }
  spend_cpu(static_cast<int>(n & 0x3FFFFFFF));
  if (strcmp(ext, "qoi") == 0) {
    const QoiDescription d{static_cast<uint32_t>(u->width), static_cast<uint32_t>(u->height), 4, 1};
    return MallocPtr(qoi_encode(rgba.get(), &d, out_len));
  }
  unsigned char *png = nullptr;
  size_t png_len = 0;
  if (lodepng_encode32(&png, &png_len, rgba.get(), static_cast<unsigned>(u->width),
                       static_cast<unsigned>(u->height)) != 0) {
    free(png);
    return nullptr;
  }
  *out_len = png_len;
  return MallocPtr(png);
}

void convert_bitmap_8_to_32(const uint8_t *pixels, uint8_t *rgba, int64_t n) {
  uint32_t pal[64];
  for (int c = 0; c < 64; c++) pal[c] = bank0(c);
  for (int64_t i = 0; i < n; i++) {
    const uint32_t v = pal[pixels[i] & 63];
    uint8_t *o = rgba + 4 * i;
    o[0] = static_cast<uint8_t>(v >> 16), o[1] = static_cast<uint8_t>(v >> 8), o[2] = static_cast<uint8_t>(v);
    o[3] = 255;
  }
}

void convert_bitmap_32_to_8(const uint8_t *rgba, uint8_t *pixels, int64_t n) {
  uint32_t pal[64];
  for (int c = 0; c < 64; c++) pal[c] = bank0(c);
  uint32_t last_rgb = 0;
  int last = -1;
  for (int64_t i = 0; i < n; i++) {
    const uint8_t *p = rgba + 4 * i;
    const uint32_t rgb = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    if (last < 0 || rgb != last_rgb) last = nearest_bank0(p, pal), last_rgb = rgb;
    pixels[i] = static_cast<uint8_t>(last);
  }
}

}  // namespace tvfs
