#include "engine/image.h"

#include <lodepng.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/save.h"

namespace {

constexpr int kTgaColours = 256;  // the colours the kept TGA colour map holds
uint8_t tga_palette_0[kTgaColours * 3];

bool side_ok(long v) { return v >= 1 && v <= KELM_PNG_MAX_SIDE; }

// A file written through an atomic save (engine/save.h), with the little-endian fields of
// the TGA and BMP headers.
struct ImageWriter {
  KelmSave save{};

  bool open(const char *path) { return kelm_save_begin(&save, path) == 0; }
  bool write(const void *p, size_t n) { return save.f && kelm_fwrite(p, 1, (int)n, save.f) == (int)n; }
  bool put16(int v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    return write(b, 2);
  }
  bool put32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return write(b, 4);
  }
  // Replaces the target when ok; otherwise leaves it as it was.
  bool finish(bool ok) {
    if (ok) return kelm_save_commit(&save) == 0;
    kelm_save_abort(&save);
    return false;
  }
  ~ImageWriter() { kelm_save_abort(&save); }
};

// The largest sides a decode may produce.
struct SideLimit {
  unsigned w = KELM_PNG_MAX_SIDE, h = KELM_PNG_MAX_SIDE;
};

SideLimit limit_of(int max_w, int max_h) {
  SideLimit l;
  l.w = max_w < 1 ? 0 : std::min<unsigned>((unsigned)max_w, KELM_PNG_MAX_SIDE);
  l.h = max_h < 1 ? 0 : std::min<unsigned>((unsigned)max_h, KELM_PNG_MAX_SIDE);
  return l;
}

// Bytes that hold the signature and the header chunk: all lodepng_inspect reads.
constexpr int kPngHeadBytes = 33;

// Reads the sides from PNG header bytes; 0 or lodepng's error code. A picture outside the
// limit gives lodepng's "image too large" code. `inflated`, when given, receives the most
// bytes the picture's compressed data may inflate to: its scanlines with their filter bytes
// (an interlaced picture's seven passes need at most about twice as many).
unsigned inspect_png(const unsigned char *data, size_t size, unsigned *w, unsigned *h, SideLimit limit,
                     size_t *inflated = nullptr) {
  LodePNGState state;
  lodepng_state_init(&state);
  unsigned err = lodepng_inspect(w, h, &state, data, size);
  const size_t bpp = lodepng_get_bpp(&state.info_png.color);
  const bool interlaced = state.info_png.interlace_method != 0;
  lodepng_state_cleanup(&state);
  if (err) return err;
  if (*w < 1 || *h < 1 || *w > limit.w || *h > limit.h) return 92;
  if (inflated) {
    const size_t rows = (size_t)*h * (1 + ((size_t)*w * bpp + 7) / 8);
    *inflated = interlaced ? 2 * rows + 64 : rows;
  }
  return 0;
}

}  // namespace

unsigned kelm_decode_png_bytes(unsigned char **out, unsigned *w, unsigned *h, const unsigned char *data,
                               size_t size, int colortype, unsigned bitdepth, int max_w, int max_h) {
  *out = nullptr;
  size_t inflated = 0;
  SideLimit limit;
  if (max_w > 0) limit.w = std::min<unsigned>((unsigned)max_w, limit.w);
  if (max_h > 0) limit.h = std::min<unsigned>((unsigned)max_h, limit.h);
  if (unsigned err = inspect_png(data, size, w, h, limit, &inflated)) return err;
  // A small file can hold data that inflates to gigabytes: inflating stops as soon as the
  // output passes what the declared picture needs, and the picture is refused.
  LodePNGState state;
  lodepng_state_init(&state);
  state.info_raw.colortype = (LodePNGColorType)colortype;
  state.info_raw.bitdepth = bitdepth;
  state.decoder.zlibsettings.max_output_size = inflated;
  unsigned err = lodepng_decode(out, w, h, &state, data, size);
  lodepng_state_cleanup(&state);
  if (err) {
    free(*out);
    *out = nullptr;
  }
  return err;
}

namespace {

// Decodes PNG bytes. A header whose sides are over the limit is refused before any pixel
// memory is allocated.
unsigned decode_png_bytes(unsigned char **out, unsigned *w, unsigned *h, const unsigned char *data,
                          size_t size, int colortype, unsigned bitdepth, SideLimit limit) {
  return kelm_decode_png_bytes(out, w, h, data, size, colortype, bitdepth, (int)limit.w, (int)limit.h);
}

// LodePNG_decode_kelm_file within a limit. A disk file's header is checked before the file
// is read into memory.
unsigned decode_png_stream(unsigned char **out, unsigned *w, unsigned *h, KelmFile *f, int colortype,
                           unsigned bitdepth, SideLimit limit) {
  *out = nullptr;
  *w = *h = 0;
  if (!f) return 100;
  if (f->kind == KELM_FILE_MEMORY) {
    f->position = 0;
    if (!f->data || f->size <= 0) return 48;  // lodepng's "empty input"
    return decode_png_bytes(out, w, h, f->data, (size_t)f->size, colortype, bitdepth, limit);
  }
  if (f->kind != KELM_FILE_DISK || !f->handle) return 100;
  if (fseek(f->handle, 0, SEEK_END) != 0) return 78;
  long size = ftell(f->handle);
  if (size < 0) return 78;
  if (size > KELM_PNG_MAX_FILE) return 333;
  rewind(f->handle);
  unsigned char head[kPngHeadBytes];
  size_t head_len = fread(head, 1, sizeof head, f->handle);
  if (unsigned err = inspect_png(head, head_len, w, h, limit)) return err;
  rewind(f->handle);
  unsigned char *buf = static_cast<unsigned char *>(malloc(size ? (size_t)size : 1));
  if (!buf) return 83;
  size_t got = fread(buf, 1, (size_t)size, f->handle);
  unsigned err = decode_png_bytes(out, w, h, buf, got, colortype, bitdepth, limit);
  free(buf);
  return err;
}

KelmBitmap *load_png_stream(KelmFile *f, SideLimit limit) {
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  unsigned err = decode_png_stream(&px, &w, &h, f, LCT_RGBA, 8, limit);
  KelmBitmap *bmp = nullptr;
  if (!err && px && side_ok(w) && side_ok(h) && w <= limit.w && h <= limit.h) {
    bmp = kelm_create_bitmap((int)w, (int)h, 32);
    if (bmp) {
      for (unsigned y = 0; y < h; y++) {
        const unsigned char *s = px + (size_t)y * w * 4;
        uint8_t *d = bmp->rows[y];
        for (unsigned x = 0; x < w; x++, s += 4, d += 4) {
          d[0] = s[2];  // RGBA -> B, G, R, A
          d[1] = s[1];
          d[2] = s[0];
          d[3] = s[3];
        }
      }
    }
  }
  free(px);
  return bmp;
}

KelmBitmap *load_png_path(const char *path, SideLimit limit) {
  if (!path || !kelm_is_legal_filename(path)) return nullptr;
  KelmFile *f = kelm_fopen(path, "rb");
  if (!f) return nullptr;
  KelmBitmap *bmp = load_png_stream(f, limit);
  kelm_fclose(f);  // a virtual-disk stream stays on the virtual disk
  return bmp;
}

// Opens an image file for a reader, logging "<reader> <path> " and, when it cannot be
// opened, "not found".
KelmFile *open_image(const char *reader, const char *path) {
  if (!path) return nullptr;
  kelm_debugf("%s %s ", reader, path);
  KelmFile *f = kelm_is_legal_filename(path) ? kelm_fopen(path, "rb") : nullptr;
  if (!f) kelm_debug("not found\n");
  return f;
}

// The bytes after the read position: a reader allocates pixels only for a file that holds them,
// so a header declaring a huge picture costs nothing.
int64_t bytes_left(KelmFile *f) {
  if (f->kind == KELM_FILE_MEMORY) return f->size - f->position;
  if (f->kind != KELM_FILE_DISK || !f->handle) return 0;
  long here = ftell(f->handle);
  if (here < 0 || fseek(f->handle, 0, SEEK_END) != 0) return 0;
  long end = ftell(f->handle);
  fseek(f->handle, here, SEEK_SET);
  return end < here ? 0 : end - here;
}

// Reads exactly n bytes or reports failure.
bool read_exact(KelmFile *f, void *dst, int n) { return kelm_fread(dst, 1, n, f) == n; }

void skip_bytes(KelmFile *f, int n) {
  uint8_t tmp[256];
  while (n > 0) {
    int k = n > 256 ? 256 : n;
    kelm_fread(tmp, 1, k, f);
    n -= k;
  }
}

}  // namespace

unsigned LodePNG_decode_kelm_file(unsigned char **out, unsigned *w, unsigned *h, KelmFile *f, int colortype,
                                  unsigned bitdepth) {
  return decode_png_stream(out, w, h, f, colortype, bitdepth, SideLimit{});
}

unsigned LodePNG_decode32_kelm_file(unsigned char **out, unsigned *w, unsigned *h, KelmFile *f) {
  return LodePNG_decode_kelm_file(out, w, h, f, LCT_RGBA, 8);
}

KelmBitmap *kelm_load_png_from_file(KelmFile *f) { return load_png_stream(f, SideLimit{}); }
KelmBitmap *kelm_load_png(const char *path) { return load_png_path(path, SideLimit{}); }

KelmBitmap *kelm_load_png_from_file_max(KelmFile *f, int max_w, int max_h) {
  return load_png_stream(f, limit_of(max_w, max_h));
}
KelmBitmap *kelm_load_png_max(const char *path, int max_w, int max_h) {
  return load_png_path(path, limit_of(max_w, max_h));
}

bool kelm_png_larger_than(const char *path, int max_w, int max_h, int *w, int *h) {
  int pw = 0, ph = 0;
  const bool larger = kelm_png_size(path, &pw, &ph) == 0 && (pw > max_w || ph > max_h);
  if (w) *w = pw;
  if (h) *h = ph;
  return larger;
}

int kelm_png_size(const char *path, int *w, int *h) {
  if (w) *w = 0;
  if (h) *h = 0;
  if (!path || !kelm_is_legal_filename(path)) return 1;
  KelmFile *f = kelm_fopen(path, "rb");
  if (!f) return 1;
  unsigned char head[kPngHeadBytes];
  int n = kelm_fread(head, 1, (int)sizeof head, f);
  kelm_fclose(f);
  unsigned pw = 0, ph = 0;
  LodePNGState state;
  lodepng_state_init(&state);
  unsigned err = n > 0 ? lodepng_inspect(&pw, &ph, &state, head, (size_t)n) : 1;
  lodepng_state_cleanup(&state);
  if (err || pw > INT32_MAX || ph > INT32_MAX) return 1;
  if (w) *w = (int)pw;
  if (h) *h = (int)ph;
  return 0;
}

unsigned kelm_encode_png_rgba(unsigned char **out, size_t *size, const unsigned char *rgba, unsigned w,
                              unsigned h) {
  // The encoder would otherwise choose the smallest form that holds the pixels (a palette, grey,
  // no alpha): a cart picture would come out indexed.
  LodePNGState state;
  lodepng_state_init(&state);
  state.encoder.auto_convert = 0;
  state.info_raw.colortype = LCT_RGBA;
  state.info_raw.bitdepth = 8;
  state.info_png.color.colortype = LCT_RGBA;
  state.info_png.color.bitdepth = 8;
  *out = nullptr;
  *size = 0;
  const unsigned err = lodepng_encode(out, size, rgba, w, h, &state);
  lodepng_state_cleanup(&state);
  if (err) {
    free(*out);
    *out = nullptr;
    *size = 0;
  }
  return err;
}

unsigned kelm_encode_png_bitmap(unsigned char **out, size_t *size, const KelmBitmap *bmp) {
  *out = nullptr;
  *size = 0;
  if (!bmp || (bmp->bpp != 8 && bmp->bpp != 32) || bmp->w <= 0 || bmp->h <= 0) return 1;
  size_t n = (size_t)bmp->w * bmp->h;
  unsigned char *rgba = static_cast<unsigned char *>(malloc(n * 4));
  if (!rgba) return 83;  // lodepng's "memory allocation failed"
  for (int y = 0; y < bmp->h; y++) {
    unsigned char *d = rgba + (size_t)y * bmp->w * 4;
    const uint8_t *s = bmp->rows[y];
    for (int x = 0; x < bmp->w; x++, d += 4) {
      if (bmp->bpp == 32) {
        d[0] = s[x * 4 + 2];
        d[1] = s[x * 4 + 1];
        d[2] = s[x * 4 + 0];
        d[3] = s[x * 4 + 3];
      } else {
        int c = s[x];
        if (kelm_palette) {
          d[0] = kelm_palette->rgb[c * 3];
          d[1] = kelm_palette->rgb[c * 3 + 1];
          d[2] = kelm_palette->rgb[c * 3 + 2];
        } else {
          d[0] = d[1] = d[2] = (unsigned char)c;
        }
        d[3] = c ? 255 : 0;
      }
    }
  }
  unsigned err = kelm_encode_png_rgba(out, size, rgba, (unsigned)bmp->w, (unsigned)bmp->h);
  free(rgba);
  return err;
}

int kelm_save_png(const char *path, KelmBitmap *bmp) {
  if (!path || !bmp || (bmp->bpp != 8 && bmp->bpp != 32) || bmp->w <= 0 || bmp->h <= 0) return 1;
  unsigned char *png = nullptr;
  size_t png_size = 0;
  unsigned err = kelm_encode_png_bitmap(&png, &png_size, bmp);
  bool ok = false;
  if (!err) {
    // Through the common saver: written whole or not at all, and reserved device names are
    // refused here as for every saved file.
    ok = kelm_save_bytes(path, png, png_size) == 0;
    if (!ok) err = 79;  // lodepng's "failed to open file for writing"
  }
  free(png);
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "kelm_save_png result: %u  file: %s\n", err, path);
  kelm_debug(kelm_debug_string);
  // A failed save is reported: the caller must never take a missing picture for a saved one.
  return ok ? 0 : 1;
}

int kelm_save_tga(const char *path, KelmBitmap *bmp) {
  if (!path) return 1;
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "kelm_save_tga %s\n", path);
  kelm_debug(kelm_debug_string);
  if (!bmp || (bmp->bpp != 8 && bmp->bpp != 32) || !kelm_is_legal_filename(path)) return 1;
  ImageWriter out;
  if (!out.open(path)) return 1;
  bool eight = bmp->bpp == 8;
  uint8_t head[18] = {};
  head[1] = eight ? 1 : 0;
  head[2] = eight ? 1 : 2;
  head[5] = eight ? 0x00 : 0;  // colour-map length 256, little-endian
  head[6] = eight ? 0x01 : 0;
  head[7] = eight ? 24 : 0;
  head[12] = (uint8_t)bmp->w;
  head[13] = (uint8_t)(bmp->w >> 8);
  head[14] = (uint8_t)bmp->h;
  head[15] = (uint8_t)(bmp->h >> 8);
  head[16] = (uint8_t)bmp->bpp;
  bool ok = out.write(head, 18);
  if (eight) {
    uint8_t map[768];
    for (int i = 0; i < 256; i++) {
      const uint8_t *c = kelm_palette ? kelm_palette->rgb + i * 3 : nullptr;
      map[i * 3 + 0] = c ? c[2] : (uint8_t)i;
      map[i * 3 + 1] = c ? c[1] : (uint8_t)i;
      map[i * 3 + 2] = c ? c[0] : (uint8_t)i;
    }
    ok = ok && out.write(map, 768);
  }
  for (int y = bmp->h - 1; ok && y >= 0; y--) ok = out.write(bmp->rows[y], (size_t)bmp->w * (bmp->bpp / 8));
  if (!out.finish(ok)) return 1;
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "saved %s\n", path);
  kelm_debug(kelm_debug_string);
  return 0;
}

int kelm_save_bmp(const char *path, KelmBitmap *bmp) {
  if (!path) return 1;
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "kelm_save_bmp %s\n", path);
  kelm_debug(kelm_debug_string);
  if (!bmp || bmp->bpp != 32 || !kelm_is_legal_filename(path)) return 1;
  ImageWriter out;
  if (!out.open(path)) return 1;
  int row = (bmp->w * 3 + 3) & ~3;
  uint32_t data = (uint32_t)row * bmp->h;
  bool ok = out.write("BM", 2) && out.put32(54 + data) && out.put16(0) && out.put16(0) && out.put32(54) &&
            out.put32(40) && out.put32(bmp->w) && out.put32(bmp->h) && out.put16(1) && out.put16(24) &&
            out.put32(0) && out.put32(data) && out.put32(2834) && out.put32(2834) && out.put32(0) &&
            out.put32(0);
  uint8_t *line = static_cast<uint8_t *>(calloc((size_t)row, 1));
  ok = ok && line;
  for (int y = bmp->h - 1; ok && y >= 0; y--) {
    const uint8_t *s = bmp->rows[y];
    for (int x = 0; x < bmp->w; x++) memcpy(line + x * 3, s + x * 4, 3);  // B, G, R
    ok = out.write(line, (size_t)row);
  }
  free(line);
  return out.finish(ok) ? 0 : 1;
}

KelmBitmap *kelm_load_bmp(const char *path) {
  KelmFile *f = open_image("kelm_load_bmp", path);
  if (!f) return nullptr;
  KelmBitmap *bmp = nullptr;
  uint8_t magic[2] = {};
  if (read_exact(f, magic, 2) && magic[0] == 'B' && magic[1] == 'M') {
    skip_bytes(f, 16);
    int32_t w = kelm_fread_int32(f);
    int32_t h = kelm_fread_int32(f);
    int planes = kelm_fread_uint16(f);
    int bits = kelm_fread_uint16(f);
    uint32_t compression = kelm_fread_uint32(f);
    skip_bytes(f, 12);
    uint32_t used = kelm_fread_uint32(f);
    kelm_fread_uint32(f);  // important colours
    (void)planes;
    // the sides first: only then is the row size known not to overflow
    if (bits == 24 && compression == 0 && used == 0 && side_ok(w) && side_ok(h) &&
        bytes_left(f) >= (int64_t)((w * 3 + 3) & ~3) * h) {
      int row = (w * 3 + 3) & ~3;
      bmp = kelm_create_bitmap(w, h, 32);
      uint8_t *line = static_cast<uint8_t *>(malloc((size_t)row));
      bool ok = bmp && line;
      for (int y = h - 1; ok && y >= 0; y--) {
        ok = read_exact(f, line, row);
        uint8_t *d = bmp->rows[y];
        for (int x = 0; ok && x < w; x++) {
          d[x * 4 + 0] = line[x * 3 + 0];
          d[x * 4 + 1] = line[x * 3 + 1];
          d[x * 4 + 2] = line[x * 3 + 2];
          d[x * 4 + 3] = 0;
        }
      }
      free(line);
      if (!ok) bmp = kelm_destroy_bitmap(bmp);
    }
  }
  kelm_fclose(f);
  kelm_debug(bmp ? "ok\n" : "failed\n");
  return bmp;
}

// The header's colour-map type and image type, as far as the reader takes them (uncompressed
// images only).
enum : int { TGA_HAS_COLOUR_MAP = 1 };
enum : int { TGA_COLOUR_MAPPED = 1, TGA_TRUE_COLOUR = 2 };

KelmBitmap *kelm_load_tga(const char *path) {
  KelmFile *f = open_image("kelm_load_tga", path);
  if (!f) return nullptr;
  KelmBitmap *bmp = nullptr;
  int id_len = kelm_fread_uint8(f);
  int map_type = kelm_fread_uint8(f);
  int image_type = kelm_fread_uint8(f);
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "[%d %d]", image_type, map_type);
  kelm_debug(kelm_debug_string);
  if (image_type == TGA_COLOUR_MAPPED || image_type == TGA_TRUE_COLOUR) {
    kelm_fread_uint16(f);  // first colour-map index
    int map_len = kelm_fread_uint16(f);
    int map_bits = kelm_fread_uint8(f);
    skip_bytes(f, 4);
    int w = kelm_fread_uint16(f);
    int h = kelm_fread_uint16(f);
    int bpp = kelm_fread_uint8(f);
    int desc = kelm_fread_uint8(f);
    skip_bytes(f, id_len);
    // Sides are capped as for every decoded picture, so a header cannot ask for a huge bitmap.
    // A colour map whose colours are kept but that is longer than the kept table is a file this
    // reader does not take: refused before any of its colours is kept. Maps of other entry sizes
    // are skipped whole, whatever their length.
    const bool map_fits = map_type != TGA_HAS_COLOUR_MAP || map_bits != 24 || map_len <= kTgaColours;
    if ((bpp == 8 || bpp == 32) && side_ok(w) && side_ok(h) && map_fits) {
      if (map_type == TGA_HAS_COLOUR_MAP && map_len > 0) {
        if (map_bits == 24) {
          for (int i = 0; i < map_len; i++) {
            uint8_t bgr[3] = {};
            kelm_fread(bgr, 1, 3, f);
            tga_palette_0[i * 3 + 0] = bgr[2];
            tga_palette_0[i * 3 + 1] = bgr[1];
            tga_palette_0[i * 3 + 2] = bgr[0];
          }
        } else {
          skip_bytes(f, map_len * ((map_bits + 7) / 8));
        }
      }
      if (bytes_left(f) >= (int64_t)w * h * (bpp / 8)) bmp = kelm_create_bitmap(w, h, bpp);
      bool ok = bmp != nullptr;
      bool top_down = (desc & 0x20) != 0;
      for (int i = 0; ok && i < h; i++) {
        int y = top_down ? i : h - 1 - i;
        ok = read_exact(f, bmp->rows[y], w * (bpp / 8));
      }
      if (!ok) bmp = kelm_destroy_bitmap(bmp);
    }
  }
  kelm_fclose(f);
  kelm_debug(bmp ? "ok\n" : "failed\n");
  return bmp;
}

KelmBitmap *kelm_load_image(const char *path) {
  KelmBitmap *bmp = kelm_load_bmp(path);
  return bmp ? bmp : kelm_load_tga(path);
}

uint8_t *get_tga_palette() { return tga_palette_0; }
