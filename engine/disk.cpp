// File streams over disk files and memory, typed I/O, LZ4 blocks, whole-file helpers.
#include "engine/disk.h"

#include <cassert>
#include <lz4.h>
#include <lz4hc.h>

#include <cstdarg>
#include <cstring>

#include "engine/path.h"
#include "engine/save.h"

namespace {

constexpr int kFileBlock = 64 * 1024;
// LZ4's own input limit; above it LZ4_compressBound returns 0.
constexpr int kMaxLz4Input = 0x7E000000;

// False for null too, so callers can pass a stream straight in without checking it first.
bool is_disk(const KelmFile *f) { return f && f->kind == KELM_FILE_DISK && f->handle; }
bool is_memory(const KelmFile *f) { return f && f->kind == KELM_FILE_MEMORY; }

// Never negative, even if the position lies past the size, so callers can use it directly as a
// copy length.
int64_t mem_left(const KelmFile *f) {
  int64_t left = static_cast<int64_t>(f->size) - f->position;
  return left > 0 ? left : 0;
}

// After the content of a growable stream there is always a zero byte.
void terminate(KelmFile *f) {
  // (Wrapped memory has no capacity of its own; owned storage always holds the content.)
  assert(!f->capacity || f->size <= f->capacity);
  // Zero capacity marks bytes that belong to the caller, and those must not be written past their
  // end. For owned storage the zero goes to data[size], outside the counted content.
  if (f->capacity && f->data && f->size <= f->capacity) f->data[f->size] = 0;
}

// Reads n bytes into a zeroed value: what is left of a memory stream, or nothing when a disk
// read falls short.
void read_value(void *value, int n, KelmFile *f) {
  std::memset(value, 0, static_cast<size_t>(n));
  if (is_memory(f)) {
    kelm_fread(value, 1, n, f);
  } else if (is_disk(f)) {
    // Asking for one item of n bytes makes a short read return 0, but some bytes may already be
    // stored, so the value is cleared again. A memory stream keeps its partial bytes instead, with
    // zeros after them.
    if (std::fread(value, static_cast<size_t>(n), 1, f->handle) != 1)
      std::memset(value, 0, static_cast<size_t>(n));
  }
}

// Takes over the handle: it is closed here when the stream cannot be allocated, so the caller has
// nothing to clean up on null.
KelmFile *new_disk_stream(FILE *handle) {
  auto *f = static_cast<KelmFile *>(kelm_calloc(sizeof(KelmFile)));
  if (!f) {
    std::fclose(handle);
    return nullptr;
  }
  f->kind = KELM_FILE_DISK;
  f->handle = handle;
  return f;
}

}  // namespace

// The disk comes first. Only modes starting with 'r' can fall back to the virtual disk, and only
// when nothing at all stands at the path, so a file that exists but cannot be opened gives null.
KelmFile *kelm_fopen(const char *path, const char *mode) {
  if (!path || !mode || !*path) return nullptr;
  if (!kelm_is_legal_filename(path)) return nullptr;
  if (FILE *h = kelm_open_host_file(path, mode)) return new_disk_stream(h);
  // the virtual disk stands in for files that are missing, never for what is there
  if (mode[0] == 'r' && kelm_host_kind(path) == KELM_HOST_NONE) return kelm_fopen_vdisk(path, mode);
  return nullptr;
}

// Wraps the bytes without copying them, so they must outlive the stream. Capacity stays 0, which
// tells kelm_fclose not to free them and kelm_fwrite not to grow them. With null data the first
// write allocates storage that the stream then owns.
KelmFile *kelm_fopen_memory(void *data, int size) {
  auto *f = static_cast<KelmFile *>(kelm_calloc(sizeof(KelmFile)));
  if (!f) return nullptr;
  f->kind = KELM_FILE_MEMORY;
  f->data = static_cast<uint8_t *>(data);
  f->size = size > 0 ? size : 0;
  return f;
}

void kelm_fclose(KelmFile *f) {
  // Streams owned by the virtual disk are left alone here; closing one must not free it.
  if (!f || vdisk_file_owned(f)) return;
  if (f->kind == KELM_FILE_DISK && f->handle) std::fclose(f->handle);
  // Only storage the stream allocated itself has a capacity; wrapped bytes stay with the caller.
  if (f->kind == KELM_FILE_MEMORY && f->capacity) kelm_free(f->data);
  kelm_free(f);
}

// The result depends on the kind of stream: whole items from disk, bytes from memory. Reading 10
// items of 4 bytes gives 10 from disk and 40 from memory. Code that must work with both passes
// size 1 or converts, as kelm_fread_lz4 does.
int kelm_fread(void *buffer, int size, int count, KelmFile *f) {
  if (size <= 0 || count <= 0 || !buffer) return 0;
  if (is_disk(f))
    return static_cast<int>(
        std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), f->handle));
  if (!is_memory(f) || !f->data) return 0;
  int64_t n = static_cast<int64_t>(size) * count;
  int64_t left = mem_left(f);
  // The cut is made in bytes, so the last item may be copied only in part.
  if (n > left) n = left;
  std::memcpy(buffer, f->data + f->position, static_cast<size_t>(n));
  f->position += static_cast<int32_t>(n);
  return static_cast<int>(n);
}

// A null src writes zeros. As with kelm_fread, the result is whole items on disk and bytes in
// memory.
int kelm_fwrite(const void *src, int size, int count, KelmFile *f) {
  if (size <= 0 || count <= 0) return 0;
  int64_t n = static_cast<int64_t>(size) * count;
  if (is_disk(f)) {
    if (src)
      return static_cast<int>(
          std::fwrite(src, static_cast<size_t>(size), static_cast<size_t>(count), f->handle));
    static const char zeros[256] = {};
    int done = 0;
    for (int i = 0; i < count; i++) {
      int64_t left = size;
      while (left > 0) {
        // An item of 600 bytes goes out as 256, 256 and 88. Only finished items are counted, to
        // match what fwrite would return.
        size_t k = left > 256 ? 256 : static_cast<size_t>(left);
        if (std::fwrite(zeros, 1, k, f->handle) != k) return done;
        left -= static_cast<int64_t>(k);
      }
      done++;
    }
    return done;
  }
  if (!is_memory(f)) return 0;
  int64_t end = static_cast<int64_t>(f->position) + n;
  // Owned storage, or a stream with no data yet, is grown to hold the end of the write. The end is
  // computed in 64 bits and checked first, because position and size are 32-bit.
  if (f->capacity || !f->data) {
    if (end > INT32_MAX || kelm_allocate_buffer_size(f, static_cast<int>(end)) != 0) return 0;
  } else if (end > f->size) {
    // Wrapped memory cannot grow: the write stops at the end of the caller's bytes.
    n = mem_left(f);
    end = f->position + n;
  }
  if (src)
    std::memcpy(f->data + f->position, src, static_cast<size_t>(n));
  else
    std::memset(f->data + f->position, 0, static_cast<size_t>(n));
  f->position = static_cast<int32_t>(end);
  // Overwriting in the middle leaves the size alone; only a write that passes the old end extends
  // it.
  if (f->position > f->size) f->size = f->position;
  terminate(f);
  return static_cast<int>(n);
}

// The two kinds differ in timing: a disk stream reports the end only after a read has run into it,
// a memory stream as soon as the position reaches the size.
int kelm_feof(KelmFile *f) {
  if (is_disk(f)) return std::feof(f->handle);
  if (is_memory(f)) return f->position >= f->size;
  return 0;
}

int kelm_fseek(KelmFile *f, int offset, int whence) {
  // Only moves relative to the current position are carried out; with any other whence the stream
  // stays where it is and the result is still 0.
  if (whence != SEEK_CUR) return 0;
  if (is_disk(f)) return std::fseek(f->handle, offset, SEEK_CUR);
  if (!is_memory(f)) return 0;
  int64_t pos = static_cast<int64_t>(f->position) + offset;
  // In memory the target is held within 0..size: from position 10 of 100, an offset of -50 lands
  // on 0 and one of 500 on 100.
  if (pos < 0) pos = 0;
  if (pos > f->size) pos = f->size;
  f->position = static_cast<int32_t>(pos);
  return 0;
}

// At the end a disk stream gives EOF but a memory stream gives 0, the same as a zero byte;
// next_byte gives -1 for both.
int kelm_fgetc(KelmFile *f) {
  if (is_disk(f)) return std::fgetc(f->handle);
  if (!is_memory(f) || !f->data || f->position >= f->size) return 0;
  return f->data[f->position++];
}

namespace {

// Next byte of a stream, or -1 at the end.
int next_byte(KelmFile *f) {
  if (is_disk(f)) return std::fgetc(f->handle);
  if (!f->data || f->position >= f->size) return -1;
  return f->data[f->position++];
}

// Valid only straight after next_byte on the same stream. The -1 of an end is ignored, since
// nothing was consumed.
void unread_byte(KelmFile *f, int c) {
  if (c < 0) return;
  if (is_disk(f))
    std::ungetc(c, f->handle);
  else
    f->position--;
}

}  // namespace

// Reads one line and drops its ending, which may be "\n", "\r" or "\r\n". Null means the stream
// was already at its end. A disk file ending in a newline yields one extra empty string first,
// because its end shows only after a failed read.
char *kelm_fgets_sensitive(char *buffer, int n, KelmFile *f) {
  if (!buffer || n <= 0) return nullptr;
  buffer[0] = 0;
  if (!is_disk(f) && !is_memory(f)) return nullptr;
  if (kelm_feof(f)) return nullptr;
  int c = next_byte(f);
  int stored = 0;
  // A first byte of 0xFF is consumed and gives an empty string, like an end met on the first read.
  if (c != -1 && c != 0xFF) {
    while (c != -1 && c != '\n' && c != '\r') {
      // Reached only when n is 1: there is no room for text, so the byte goes back.
      if (stored >= n - 1) {
        unread_byte(f, c);
        c = -1;
        break;
      }
      buffer[stored++] = static_cast<char>(c);
      // With n = 4 and the line "abc\n", this call returns "abc" and the next one returns an empty
      // string for the newline left behind.
      if (stored >= n - 1) {  // full: whatever follows, a line ending too, is the next call's
        c = -1;
        break;
      }
      c = next_byte(f);
    }
    // One byte of look-ahead joins "\r\n" into a single ending; any other byte starts the next
    // line and is put back.
    if (c == '\r') {
      int d = next_byte(f);
      if (d != '\n') unread_byte(f, d);
    }
  }
  buffer[stored] = 0;
  return buffer;
}

char *kelm_fgets(char *buffer, int n, KelmFile *f) {
  // On disk the C library's fgets keeps the "\n" in the buffer, while the memory path drops it, so
  // callers must accept both.
  if (is_disk(f)) return std::fgets(buffer, n, f->handle);
  return kelm_fgets_sensitive(buffer, n, f);
}

static int write_text(KelmFile *f, const char *text, int len) {
  if (len <= 0) return 0;
  return kelm_fwrite(text, 1, len, f) > 0 ? len : 0;
}

int kelm_fprintf_1d(KelmFile *f, const char *format, int a) {
  char buf[1024];
  int len = std::snprintf(buf, sizeof buf, format, a);
  // snprintf returns the length the full text would have had. A result of 3000 characters is cut
  // to the 1023 that buf really holds.
  if (len >= static_cast<int>(sizeof buf)) len = sizeof buf - 1;
  return write_text(f, buf, len);
}

int kelm_fprintf_4x(KelmFile *f, const char *format, int a, int b, int c, int d) {
  char buf[1024];
  int len = std::snprintf(buf, sizeof buf, format, a, b, c, d);
  if (len >= static_cast<int>(sizeof buf)) len = sizeof buf - 1;
  return write_text(f, buf, len);
}

int kelm_fprintf_1s(KelmFile *f, const char *format, const char *text) {
  if (!format) return 0;
  if (!text) text = "";
  // Enough for a format with one plain "%s", whose two characters the text replaces. A format that
  // pads its output beyond this is cut by the clamp below.
  size_t cap = std::strlen(format) + std::strlen(text) + 16;
  // the allocator's limit, at most 1 GiB: the size stays an int
  if (cap > static_cast<size_t>(kelm_alloc_limit())) return 0;
  char *buf = static_cast<char *>(kelm_malloc_(static_cast<int>(cap)));
  if (!buf) return 0;
  int len = std::snprintf(buf, cap, format, text);
  if (len >= static_cast<int>(cap)) len = static_cast<int>(cap) - 1;
  int written = write_text(f, buf, len);
  kelm_free(buf);
  return written;
}

// ---------------------------------------------------------------------------------------
// Typed values

void kelm_fwrite_uint8(int v, KelmFile *f) {
  // Keeps the low 8 bits, so -1 is stored as 0xFF; that is why the signed writer can share this
  // code.
  uint8_t b = static_cast<uint8_t>(v);
  kelm_fwrite(&b, 1, 1, f);
}
void kelm_fwrite_int8(int v, KelmFile *f) { kelm_fwrite_uint8(v, f); }
void kelm_fwrite_uint16(int v, KelmFile *f) {
  // The typed writers store values in the machine's own byte order: on a little-endian machine
  // 0x1234 becomes the bytes 34 12.
  uint16_t w = static_cast<uint16_t>(v);
  kelm_fwrite(&w, 2, 1, f);
}
void kelm_fwrite_int16(int v, KelmFile *f) { kelm_fwrite_uint16(v, f); }
void kelm_fwrite_uint32(uint32_t v, KelmFile *f) { kelm_fwrite(&v, 4, 1, f); }
void kelm_fwrite_int32(int32_t v, KelmFile *f) { kelm_fwrite(&v, 4, 1, f); }
void kelm_fwrite_float(float v, KelmFile *f) { kelm_fwrite(&v, 4, 1, f); }

int kelm_fread_uint8(KelmFile *f) {
  uint8_t v;
  read_value(&v, 1, f);
  return v;
}
// No sign extension takes place: a stored -1 comes back as 255. kelm_fread_int16 likewise gives
// 65535.
int kelm_fread_int8(KelmFile *f) { return kelm_fread_uint8(f); }
int kelm_fread_uint16(KelmFile *f) {
  uint16_t v;
  read_value(&v, 2, f);
  return v;
}
int kelm_fread_int16(KelmFile *f) { return kelm_fread_uint16(f); }
uint32_t kelm_fread_uint32(KelmFile *f) {
  uint32_t v;
  read_value(&v, 4, f);
  return v;
}
int32_t kelm_fread_int32(KelmFile *f) {
  int32_t v;
  read_value(&v, 4, f);
  return v;
}
float kelm_fread_float(KelmFile *f) {
  float v;
  read_value(&v, 4, f);
  return v;
}

static void read_array(void *p, int width, int n, KelmFile *f) {
  if (!p || n <= 0) return;
  std::memset(p, 0, static_cast<size_t>(width) * static_cast<size_t>(n));
  if (is_disk(f)) {
    size_t got = std::fread(p, static_cast<size_t>(width), static_cast<size_t>(n), f->handle);
    // Clears everything after the last whole item. With 10 bytes left and four 4-byte items
    // wanted, got is 2 and bytes 8 to 15 are zeroed, including the two stray bytes of the third
    // item.
    std::memset(static_cast<char *>(p) + got * width, 0, (static_cast<size_t>(n) - got) * width);
  } else {
    kelm_fread(p, width, n, f);
  }
}

void kelm_fwrite_int32s(const int32_t *p, int n, KelmFile *f) {
  // The null check matters because kelm_fwrite would take a null pointer as a request for zeros.
  if (p && n > 0) kelm_fwrite(p, 4, n, f);
}
void kelm_fread_int32s(int32_t *p, int n, KelmFile *f) { read_array(p, 4, n, f); }
void kelm_fwrite_int16s(const int16_t *p, int n, KelmFile *f) {
  if (p && n > 0) kelm_fwrite(p, 2, n, f);
}
void kelm_fread_int16s(int16_t *p, int n, KelmFile *f) { read_array(p, 2, n, f); }

// ---------------------------------------------------------------------------------------
// LZ4 blocks

int kelm_fwrite_lz4(const void *data, int length, KelmFile *f) {
  if (length < 0 || length > kMaxLz4Input || (!data && length > 0)) return -1;
  int bound = LZ4_compressBound(length);
  if (bound <= 0) return -1;
  // Scratch of the worst-case size means compression cannot fail for lack of room, even on data
  // that does not shrink.
  char *scratch = static_cast<char *>(kelm_malloc_(bound));
  if (!scratch) return -1;
  int c = LZ4_compress_HC(static_cast<const char *>(data), scratch, length, bound, LZ4HC_CLEVEL_DEFAULT);
  int result = -1;
  if (c > 0) {
    // A block is a 4-byte compressed length followed by that many bytes. The original length is
    // not stored, so the reader must know how much room to offer.
    int32_t len = c;
    // Counted in bytes, so that a block cut short (memory that cannot grow) is a failure.
    bool ok = kelm_fwrite(&len, 1, 4, f) == 4 && kelm_fwrite(scratch, 1, c, f) == c;
    if (ok) result = c;
  }
  kelm_free(scratch);
  return result;
}

// Returns the number of decompressed bytes, or -1 with all of dest zeroed, so a caller that
// ignores the result sees zeros and no half-filled data.
int kelm_fread_lz4(void *dest, int capacity, KelmFile *f) {
  if (!dest || capacity < 0) return -1;
  int result = -1;
  int32_t c = kelm_fread_int32(f);
  // A block can never be longer than the worst case for `capacity` bytes; refusing longer
  // lengths keeps a corrupt length from asking for a huge allocation.
  int limit = LZ4_compressBound(capacity);
  if (limit <= 0) limit = INT32_MAX;  // capacities beyond LZ4's own input limit
  // A length cut short by the end of the stream reads as 0 and is refused here. In memory the
  // length can also be checked against the bytes left; on disk only the read itself can tell.
  bool plausible = c > 0 && c <= limit && (!is_memory(f) || c <= mem_left(f));
  char *scratch = plausible ? static_cast<char *>(kelm_malloc_(c)) : nullptr;
  if (scratch) {
    // kelm_fread counts items on disk and bytes in memory, so the disk's 0 or 1 is multiplied by c
    // to compare both in bytes.
    int got = is_disk(f) ? kelm_fread(scratch, c, 1, f) * c : kelm_fread(scratch, 1, c, f);
    if (got == c) result = LZ4_decompress_safe(scratch, static_cast<char *>(dest), c, capacity);
    kelm_free(scratch);
  }
  if (result < 0) {
    // A corrupt block may have been partly decompressed before the error was found, so dest is
    // cleared whole.
    std::memset(dest, 0, static_cast<size_t>(capacity));
    return -1;
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Whole files

KelmFile *kelm_load_file(const char *path) {
  if (!path) return nullptr;
  FILE *h = kelm_open_host_file(path, "rb");
  if (!h) return nullptr;
  KelmFile *buf = kelm_create_buffer(1024);
  char *block = static_cast<char *>(kelm_malloc_(kFileBlock));
  bool ok = buf && block;
  while (ok) {
    size_t got = std::fread(block, 1, kFileBlock, h);
    if (got == 0) {
      ok = !std::ferror(h);  // a read error (a folder has no bytes to read) is no empty file
      break;
    }
    // A short write means the buffer could not grow; the whole load then fails, so no truncated
    // file is handed out.
    ok = kelm_fwrite(block, 1, static_cast<int>(got), buf) == static_cast<int>(got);
  }
  kelm_free(block);
  std::fclose(h);
  if (!ok) {
    kelm_destroy_buffer(buf);
    return nullptr;
  }
  // The position is at the end of the content, where the last write left it; the file's bytes
  // start at data. The caller owns the buffer.
  return buf;
}

// Returns 0 when copied, 1 when the source cannot be opened and 2 when the copy could not be made
// or saved.
int kelm_copy_file(const char *src, const char *dest) {
  FILE *in = src ? kelm_open_host_file(src, "rb") : nullptr;
  if (!in) return 1;
  char *block = static_cast<char *>(kelm_malloc_(kFileBlock));
  // Without a block the saver is not called at all, so dest is not touched.
  const int saved = block ? kelm_save_with(dest,
                                           [&](KelmFile *out) {
                                             for (;;) {
                                               const size_t got = std::fread(block, 1, kFileBlock, in);
                                               // A count of 0 means either the end or a read error.
                                               // Returning false on an error tells the saver that
                                               // the content is incomplete.
                                               if (got == 0) return !std::ferror(in);
                                               // Writes straight to the handle, so the saver must
                                               // pass a disk stream here.
                                               if (std::fwrite(block, 1, got, out->handle) != got)
                                                 return false;
                                             }
                                           })
                          : -1;
  kelm_free(block);
  std::fclose(in);
  return saved == 0 ? 0 : 2;
}
