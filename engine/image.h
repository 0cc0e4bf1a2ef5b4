// Image files: PNG through lodepng, and uncompressed TGA and 24-bit BMP with readers and
// writers of our own.
//
// PNG and BMP files load as 32-bit bitmaps (0xAARRGGBB words, bytes B, G, R, A in memory);
// TGA files keep their depth (8 or 32). 8-bit bitmaps are saved through `kelm_palette`.
// Readers try the disk first and then the virtual disk. Savers save atomically
// (engine/save.h), so a failed save leaves an existing file as it was.
#pragma once

#include <cstddef>
#include <cstdint>

struct KelmBitmap;
struct KelmFile;

// Largest side accepted by the PNG reader.
constexpr int KELM_PNG_MAX_SIDE = 16384;
// Largest PNG file the reader takes into memory.
constexpr int KELM_PNG_MAX_FILE = 268435456;

// A new 32-bit bitmap, or null (missing file, not a PNG, a side of 0 or above 16,384).
KelmBitmap *kelm_load_png(const char *path);
// The same from an open stream (disk or memory); the stream stays open.
KelmBitmap *kelm_load_png_from_file(KelmFile *f);
// The same for a caller that knows the largest picture it can use: a picture wider than max_w
// or taller than max_h is refused from its header, before any pixel memory is allocated, so a
// small file that declares a huge picture costs nothing.
KelmBitmap *kelm_load_png_max(const char *path, int max_w, int max_h);
KelmBitmap *kelm_load_png_from_file_max(KelmFile *f, int max_w, int max_h);
// The size a PNG file declares in its header, without decoding it: 0, or non-zero (missing
// file, reserved name, no PNG header).
int kelm_png_size(const char *path, int *w, int *h);
// True when the PNG's header declares a picture wider than max_w or taller than max_h, so it can
// be refused before it is decoded; the declared size goes to *w and *h when they are given.
bool kelm_png_larger_than(const char *path, int max_w, int max_h, int *w = nullptr, int *h = nullptr);
// The codec is the system's shared library, whose allocator cannot be the engine's: the pixel
// blocks it returns are freed with free(), not kelm_free.
// Decodes PNG bytes into *out (free it with free()) as `colortype` (lodepng's numbering) of
// `bitdepth` bits. Sides over max_w or max_h (0: the reader's largest side) are refused from
// the header, and compressed data that would inflate past what the declared picture needs is
// refused as soon as it does, so a small file can never take much memory. 0, or lodepng's
// error code (*out is then null).
unsigned kelm_decode_png_bytes(unsigned char **out, unsigned *w, unsigned *h, const unsigned char *data,
                               size_t size, int colortype, unsigned bitdepth, int max_w = 0, int max_h = 0);
// Decodes the whole stream as 8-bit RGBA into *out (free it with free()). Returns 0, or 100
// without a stream, 333 for a file over 256 MiB, else lodepng's error code.
unsigned LodePNG_decode32_kelm_file(unsigned char **out, unsigned *w, unsigned *h, KelmFile *f);
unsigned LodePNG_decode_kelm_file(unsigned char **out, unsigned *w, unsigned *h, KelmFile *f, int colortype,
                                  unsigned bitdepth);

// Encodes 8-bit RGBA pixels (R, G, B, A, row after row) as a PNG of that form: colour type 6,
// depth 8, never the smaller palette, grey or alpha-less form the encoder would pick. *out is
// freed with free(). 0, or lodepng's error code (*out is then null). Every PNG writer of both
// programs encodes through here.
unsigned kelm_encode_png_rgba(unsigned char **out, size_t *size, const unsigned char *rgba, unsigned w,
                              unsigned h);

// Writes an 8-bit RGBA PNG; an 8-bit bitmap goes through the engine palette with index 0
// transparent. Returns 0 when the file was written, 1 otherwise (the encoder's result is
// also logged).
// The PNG bytes kelm_save_png writes for a bitmap, in a new buffer (free it with free()): 0, or
// lodepng's error code.
unsigned kelm_encode_png_bitmap(unsigned char **out, size_t *size, const KelmBitmap *bmp);
int kelm_save_png(const char *path, KelmBitmap *bmp);

// 0 ok, 1 failure (null bitmap, unsupported depth, reserved name, cannot write).
int kelm_save_tga(const char *path, KelmBitmap *bmp);
int kelm_save_bmp(const char *path, KelmBitmap *bmp);

KelmBitmap *kelm_load_image(const char *path);
KelmBitmap *kelm_load_bmp(const char *path);
KelmBitmap *kelm_load_tga(const char *path);
// The colour map of the last TGA read: 256 RGB triples.
uint8_t *get_tga_palette();
