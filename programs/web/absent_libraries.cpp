// The browser program carries no PNG, LZ4, GIF or zip library: Debian ships them for the
// desktop only. What a player in the page needs never reaches them (its data are written
// uncompressed and its carts come as blocks); the rest (screenshots, recordings, exports) has
// nowhere to go in a page. Each entry fails the way its library reports a failure, so the
// callers say so instead of stopping the page.
#include <gif_lib.h>
#include <lodepng.h>
#include <lz4.h>
#include <lz4hc.h>
#include <spawn.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr unsigned kPngUnavailable = 83;  // the PNG library's "memory allocation failed"
}

// LZ4 blocks.
int LZ4_compressBound(int size) { return size > 0 ? size + size / 255 + 16 : 0; }
int LZ4_compress_HC(const char *, char *, int, int, int) { return 0; }
int LZ4_decompress_safe(const char *, char *, int, int) { return -1; }

// PNG.
void lodepng_state_init(LodePNGState *state) {
  if (state) std::memset(state, 0, sizeof *state);
}
void lodepng_state_cleanup(LodePNGState *) {}
unsigned lodepng_inspect(unsigned *w, unsigned *h, LodePNGState *, const unsigned char *, size_t) {
  if (w) *w = 0;
  if (h) *h = 0;
  return kPngUnavailable;
}
unsigned lodepng_get_bpp(const LodePNGColorMode *) { return 0; }
unsigned lodepng_decode(unsigned char **out, unsigned *w, unsigned *h, LodePNGState *state,
                        const unsigned char *in, size_t size) {
  if (out) *out = nullptr;
  return lodepng_inspect(w, h, state, in, size);
}
unsigned lodepng_decode_memory(unsigned char **out, unsigned *w, unsigned *h, const unsigned char *, size_t,
                               LodePNGColorType, unsigned) {
  if (out) *out = nullptr;
  return lodepng_inspect(w, h, nullptr, nullptr, 0);
}
unsigned lodepng_encode(unsigned char **out, size_t *size, const unsigned char *, unsigned, unsigned,
                        LodePNGState *) {
  if (out) *out = nullptr;
  if (size) *size = 0;
  return kPngUnavailable;
}

// GIF.
GifFileType *EGifOpen(void *, OutputFunc, int *error) {
  if (error) *error = E_GIF_ERR_OPEN_FAILED;
  return nullptr;
}
int EGifCloseFile(GifFileType *, int *error) {
  if (error) *error = E_GIF_ERR_CLOSE_FAILED;
  return GIF_ERROR;
}
int EGifPutScreenDesc(GifFileType *, const int, const int, const int, const int, const ColorMapObject *) {
  return GIF_ERROR;
}
int EGifPutImageDesc(GifFileType *, const int, const int, const int, const int, const bool,
                     const ColorMapObject *) {
  return GIF_ERROR;
}
void EGifSetGifVersion(GifFileType *, const bool) {}
int EGifPutLine(GifFileType *, GifPixelType *, int) { return GIF_ERROR; }
int EGifPutExtensionLeader(GifFileType *, const int) { return GIF_ERROR; }
int EGifPutExtensionBlock(GifFileType *, const int, const void *) { return GIF_ERROR; }
int EGifPutExtensionTrailer(GifFileType *) { return GIF_ERROR; }
int EGifPutExtension(GifFileType *, const int, const int, const void *) { return GIF_ERROR; }
const char *GifErrorString(int) { return "no GIF writer in the browser"; }
ColorMapObject *GifMakeMapObject(int, const GifColorType *) { return nullptr; }
void GifFreeMapObject(ColorMapObject *) {}

// Zip archives.
zip_t *zip_open(const char *, int, int *error) {
  if (error) *error = ZIP_ER_OPEN;
  return nullptr;
}
int zip_close(zip_t *) { return -1; }
void zip_discard(zip_t *) {}
zip_int64_t zip_dir_add(zip_t *, const char *, zip_flags_t) { return -1; }
zip_int64_t zip_file_add(zip_t *, const char *, zip_source_t *, zip_flags_t) { return -1; }
int zip_file_set_comment(zip_t *, zip_uint64_t, const char *, zip_uint16_t, zip_flags_t) { return -1; }
int zip_file_set_external_attributes(zip_t *, zip_uint64_t, zip_flags_t, zip_uint8_t, zip_uint32_t) {
  return -1;
}
int zip_set_file_compression(zip_t *, zip_uint64_t, zip_int32_t, zip_uint32_t) { return -1; }
zip_source_t *zip_source_buffer(zip_t *, const void *, zip_uint64_t, int) { return nullptr; }
void zip_source_free(zip_source_t *) {}
// (archives built in memory: a source that never opens, so none is built)
zip_source_t *zip_source_buffer_create(const void *, zip_uint64_t, int, zip_error_t *) { return nullptr; }
zip_t *zip_open_from_source(zip_source_t *, int, zip_error_t *) { return nullptr; }
void zip_source_keep(zip_source_t *) {}
int zip_source_open(zip_source_t *) { return -1; }
int zip_source_close(zip_source_t *) { return -1; }
zip_int64_t zip_source_read(zip_source_t *, void *, zip_uint64_t) { return -1; }
int zip_source_stat(zip_source_t *, zip_stat_t *) { return -1; }
void zip_stat_init(zip_stat_t *st) { *st = {}; }
void zip_error_init(zip_error_t *e) { *e = {}; }
void zip_error_fini(zip_error_t *) {}
int zip_delete(zip_t *, zip_uint64_t) { return -1; }
zip_int64_t zip_get_num_entries(zip_t *, zip_flags_t) { return -1; }
zip_int64_t zip_name_locate(zip_t *, const char *, zip_flags_t) { return -1; }

// Other programs: a page starts none.
extern "C" int posix_spawnp(pid_t *, const char *, const posix_spawn_file_actions_t *,
                            const posix_spawnattr_t *, char *const[], char *const[]) {
  return ENOSYS;
}
