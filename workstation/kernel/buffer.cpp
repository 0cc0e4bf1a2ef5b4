// Byte buffers (see buffer.h).
#include "workstation/kernel/buffer.h"

#include <cassert>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/disk.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

std::atomic<int64_t> total_buffer_allocation{0};
std::atomic<int32_t> total_num_buffers{0};
std::atomic<int32_t> buffer_group_count[128];

namespace {

constexpr int64_t kMaxLength = INT32_MAX;  // lengths and positions are 32-bit

[[noreturn]] void out_of_memory(int64_t bytes) {
  char what[64];
  snprintf(what, sizeof what, "buffer of %lld bytes", static_cast<long long>(bytes));
  machine_out_of_memory(what);
}

void count_group(int32_t group, int delta) {
  if (group >= 0 && group < 128) buffer_group_count[group] += delta;
}

// The sandboxed program trees whose work made live buffers, with their count and bytes. A slot
// is taken by the first buffer of its tree and given up with the last; kRetired marks one whose
// tree was forgotten while buffers of it lived. Buffers are made and released on the main
// thread only; the audio thread only grows one, so the figures are atomic and slots are not.
struct TreeCount {
  int64_t tree;  // 0 free
  std::atomic<int32_t> count;
  std::atomic<int64_t> bytes;
};
constexpr int64_t kRetired = -1;
TreeCount tree_counts[kCountedTrees];
int last_slot = -1;  // the slot found last, tried first

// The slot of the tree of the process whose code runs, or -1 (none runs, it is not sandboxed,
// or every slot is taken).
int slot_now() {
  const Process *p = cproc;
  if (p == nullptr || !p->sandboxed || p->tree <= 0) return -1;
  if (last_slot >= 0 && tree_counts[last_slot].tree == p->tree) return last_slot;
  int free_slot = -1;
  for (int i = 0; i < kCountedTrees; i++) {
    if (tree_counts[i].tree == p->tree) return last_slot = i;
    if (free_slot < 0 && tree_counts[i].tree == 0) free_slot = i;
  }
  if (free_slot >= 0) tree_counts[free_slot].tree = p->tree;
  return last_slot = free_slot;
}

void count_tree_bytes(const Buffer *b, int64_t delta) {
  if (b->tree_slot > 0 && b->tree_slot <= kCountedTrees) tree_counts[b->tree_slot - 1].bytes += delta;
}

const TreeCount *tree_count_of(int64_t tree) {
  for (const TreeCount &t : tree_counts)
    if (tree > 0 && t.tree == tree) return &t;
  return nullptr;
}

Buffer *new_buffer(int64_t capacity, int group) {
  Buffer *b = static_cast<Buffer *>(calloc(1, sizeof(Buffer)));
  if (b == nullptr) out_of_memory(sizeof(Buffer));
  b->data = static_cast<uint8_t *>(calloc(static_cast<size_t>(capacity), 1));
  if (b->data == nullptr) out_of_memory(capacity);
  b->capacity = capacity;
  b->group = group;
  total_buffer_allocation += capacity;
  total_num_buffers++;
  count_group(group, 1);
  if (const int slot = slot_now(); slot >= 0) {
    b->tree_slot = slot + 1;
    tree_counts[slot].count++;
    count_tree_bytes(b, capacity);
  }
  return b;
}

// Makes room for `needed` bytes of storage: to twice that when short; new bytes are zero.
void grow_to(Buffer *b, int64_t needed) {
  if (b->capacity >= needed) return;
  int64_t cap = 2 * needed;
  uint8_t *data = static_cast<uint8_t *>(realloc(b->data, static_cast<size_t>(cap)));
  if (data == nullptr) out_of_memory(cap);
  memset(data + b->capacity, 0, static_cast<size_t>(cap - b->capacity));
  total_buffer_allocation += cap - b->capacity;
  count_tree_bytes(b, cap - b->capacity);
  b->data = data;
  b->capacity = cap;
}

int32_t cursor_of(const Buffer *b) { return b->cursor < 0 ? 0 : b->cursor; }

// Writes n bytes at position p (the cursor or the length) by the growth rule and moves the
// cursor past them. Returns n, or 0 when the buffer would reach 2 GiB.
int put_at(Buffer *b, int64_t p, const void *src, int64_t n) {
  if (n <= 0) return 0;
  if (p + n >= kMaxLength) return 0;
  grow_to(b, p + n + 1);
  memcpy(b->data + p, src, static_cast<size_t>(n));
  b->cursor = static_cast<int32_t>(p + n);
  if (b->cursor > b->length) b->length = b->cursor;
  assert(b->capacity >= int64_t{b->length} + 1);  // the terminating NUL fits
  return static_cast<int>(n);
}

int put(Buffer *b, const void *src, int64_t n) { return put_at(b, cursor_of(b), src, n); }

// Appends at the length and stores a NUL after the new bytes.
int append(Buffer *b, const void *src, int64_t n) {
  int w = put_at(b, b->length, src, n);
  if (w > 0) b->data[b->length] = 0;
  return w;
}

// Bytes left between the cursor and the length.
int64_t left(const Buffer *b) { return static_cast<int64_t>(b->length) - cursor_of(b); }

constexpr std::array<uint8_t, 256> kHexVal = [] {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; c++) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; c++) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; c++) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  return t;
}();

// n hex digits, first most significant; 0 with *p on the NUL when the text ends early.
uint64_t read_hex_digits(const char **p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(**p);
    if (c == 0) return 0;
    v = (v << 4) | kHexVal[c];
    (*p)++;
  }
  return v;
}

constexpr char kHexDigits[] = "0123456789abcdef";

int append_hex(Buffer *b, uint64_t v, int digits) {
  char text[16];
  for (int i = digits - 1; i >= 0; i--, v >>= 4) text[i] = kHexDigits[v & 15];
  return append(b, text, digits);
}

}  // namespace

int hex_val(unsigned char c) { return kHexVal[c]; }

int64_t get_total_buffer_allocation() { return total_buffer_allocation; }
int32_t get_total_num_buffers() { return total_num_buffers; }

int32_t tree_num_buffers(int64_t tree) {
  const TreeCount *t = tree_count_of(tree);
  return t != nullptr ? t->count.load() : 0;
}

int64_t tree_buffer_allocation(int64_t tree) {
  const TreeCount *t = tree_count_of(tree);
  return t != nullptr ? t->bytes.load() : 0;
}

void buffer_forget_trees() {
  for (TreeCount &t : tree_counts)
    if (t.tree != 0) t.tree = t.count == 0 ? 0 : kRetired;
  last_slot = -1;
}

Buffer *create_buffer_2(int size, int group) {
  return new_buffer(size < 0 ? 1 : static_cast<int64_t>(size) + 1, group);
}

Buffer *create_buffer_from_str(const char *s) {
  size_t n = strlen(s);
  if (static_cast<int64_t>(n) >= kMaxLength - 1) out_of_memory(static_cast<int64_t>(n));
  Buffer *b = new_buffer(static_cast<int64_t>(n) + 2, BUFFER_GROUP_STRING);
  memcpy(b->data, s, n);
  b->length = b->cursor = static_cast<int32_t>(n);
  return b;
}

Buffer *create_buffer_from_buffer_2(const Buffer *src, int group) {
  // The full 64-bit capacity is copied: read as 32-bit, a capacity past 2 GiB would turn
  // negative and leave a 1-byte copy too small for the source's bytes.
  Buffer *b = new_buffer(src->capacity + 1, group);
  if (src->length > 0) memcpy(b->data, src->data, static_cast<size_t>(src->length));
  b->length = src->length;
  return b;
}

Buffer *create_buffer_from_buffer(const Buffer *src) {
  return create_buffer_from_buffer_2(src, BUFFER_GROUP_COPY);
}

Buffer *create_buffer_from_file(const char *path) {
  static uint8_t chunk[16384];                // one scratch area for every load (main thread only)
  FILE *f = kelm_open_host_file(path, "rb");  // a pipe or a device is refused, never waited on
  if (f == nullptr) return nullptr;
  Buffer *b = create_buffer_2(4096, BUFFER_GROUP_FILE);
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (put(b, chunk, static_cast<int64_t>(n)) == 0) {  // 2 GiB or more: refused
      fclose(f);
      destroy_buffer(b);
      return nullptr;
    }
  }
  const bool read = !ferror(f);  // a folder opens, but has no bytes to read
  fclose(f);
  if (!read) {
    destroy_buffer(b);
    return nullptr;
  }
  return b;
}

void destroy_buffer(Buffer *b) {
  if (b == nullptr) return;
  total_buffer_allocation -= b->capacity;
  total_num_buffers--;
  count_group(b->group, -1);
  count_tree_bytes(b, -b->capacity);
  if (b->tree_slot > 0 && b->tree_slot <= kCountedTrees && --tree_counts[b->tree_slot - 1].count == 0)
    tree_counts[b->tree_slot - 1].tree = 0;
  free(b->data);
  free(b);
}

int ballocate(Buffer *b, uint64_t n) {
  if (n >= static_cast<uint64_t>(INT64_MAX / 4)) out_of_memory(INT64_MAX);
  grow_to(b, static_cast<int64_t>(n) + 1);
  return 0;
}

void bfit(Buffer *b, int64_t capacity) {
  capacity = std::max<int64_t>(capacity, int64_t{b->length} + 1);
  if (capacity == b->capacity) return;
  uint8_t *data = static_cast<uint8_t *>(realloc(b->data, static_cast<size_t>(capacity)));
  if (data == nullptr) out_of_memory(capacity);
  if (capacity > b->capacity) memset(data + b->capacity, 0, static_cast<size_t>(capacity - b->capacity));
  total_buffer_allocation += capacity - b->capacity;
  count_tree_bytes(b, capacity - b->capacity);
  b->data = data;
  b->capacity = capacity;
}

void bclear(Buffer *b) {
  if (b == nullptr) return;
  b->length = b->cursor = 0;
}

void bcrop(Buffer *b, int start, int n) {
  if (start < 0) return;
  if (start >= b->length || n <= 0) {
    b->length = b->cursor = 0;
    return;
  }
  if (n > b->length - start) n = b->length - start;
  memmove(b->data, b->data + start, static_cast<size_t>(n));
  b->length = n;
  b->cursor = b->cursor - start < 0 ? 0 : b->cursor - start;
  memset(b->data + n, 0, static_cast<size_t>(b->capacity - n));
}

char *to_cstr(Buffer *b) {
  if (b == nullptr) return nullptr;
  grow_to(b, static_cast<int64_t>(b->length) + 1);
  b->data[b->length] = 0;
  return reinterpret_cast<char *>(b->data);
}

int bwrite(const void *src, int size, int count, Buffer *b) {
  int32_t n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(size) * count));
  if (n <= 0) return n;
  return put(b, src, n);
}

int bwrite_uint8(int v, Buffer *b) {
  uint8_t x = static_cast<uint8_t>(v);
  return put(b, &x, 1);
}

int bwrite_uint16(int v, Buffer *b) {
  uint8_t x[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return put(b, x, 2);
}

int bwrite_uint32(uint32_t v, Buffer *b) {
  uint8_t x[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return put(b, x, 4);
}

int bwrite_uint32_big_endian(uint32_t v, Buffer *b) {
  uint8_t x[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  return put(b, x, 4);
}

int bwrite_uint8_as_hex(int v, Buffer *b) {
  char x[2] = {kHexDigits[(v >> 4) & 15], kHexDigits[v & 15]};
  return put(b, x, 2);
}

namespace {

// Every append starts with the cursor at the length and leaves a NUL behind the text, even
// when the text is empty.
void start_append(Buffer *b) {
  b->cursor = b->length;
  grow_to(b, static_cast<int64_t>(b->length) + 1);
  b->data[b->length] = 0;
}

}  // namespace

int bappend_str(Buffer *b, const char *s) {
  if (s == nullptr) return 0;
  start_append(b);
  return append(b, s, static_cast<int64_t>(strlen(s)));
}

int bwrite_int16_as_hex(int v, Buffer *b) { return append_hex(b, static_cast<uint16_t>(v), 4); }
int bwrite_int32_as_hex(int32_t v, Buffer *b) { return append_hex(b, static_cast<uint32_t>(v), 8); }
int bwrite_int64_as_hex(int64_t v, Buffer *b) { return append_hex(b, static_cast<uint64_t>(v), 16); }

int bappend_str_escaped(Buffer *b, const char *s) {
  start_append(b);
  int total = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++) {
    if (*p >= 0x20 && *p <= 0x7F && *p != '"' && *p != '\\') {
      total += append(b, p, 1);
    } else {
      char esc[5];
      snprintf(esc, sizeof esc, "\\%03d", *p);
      total += append(b, esc, 4);
    }
  }
  return total;
}

int bwrite_escaped_string(const void *src, Buffer *b, uint64_t n) {
  if (b == nullptr || n == 0) return 0;
  int32_t start = cursor_of(b);
  const unsigned char *p = static_cast<const unsigned char *>(src);
  for (uint64_t i = 0; i < n; i++) {
    unsigned char c = p[i];
    char esc[5];
    int len = 0;
    if (c == '"' || c == '\\') {
      esc[0] = '\\';
      esc[1] = static_cast<char>(c);
      len = 2;
    } else if (c == '\n') {
      esc[0] = '\\';
      esc[1] = 'n';
      len = 2;
    } else if (c < 0x20 || c > 0x7E || c == ']') {
      snprintf(esc, sizeof esc, "\\%03d", c);
      len = 4;
    }
    if (len == 0) {
      if (put(b, &c, 1) == 0) break;
    } else {
      if (put(b, esc, len) == 0) break;
      if (b->cursor >= b->length) b->data[b->cursor] = 0;  // as an append would; capacity > cursor
    }
  }
  return b->cursor - start;
}

int bread(void *dst, int size, int count, Buffer *b) {
  int64_t n = static_cast<int64_t>(size) * count;
  if (n > left(b)) n = left(b);
  if (n <= 0) return 0;
  int32_t c = cursor_of(b);
  memcpy(dst, b->data + c, static_cast<size_t>(n));
  b->cursor = c + static_cast<int32_t>(n);
  return static_cast<int>(n);
}

namespace {

// Little-endian bytes at the cursor, when at least n are left.
bool take(Buffer *b, int n, uint8_t *out) {
  if (left(b) < n) return false;
  int32_t c = cursor_of(b);
  memcpy(out, b->data + c, static_cast<size_t>(n));
  b->cursor = c + n;
  return true;
}

}  // namespace

int bread_uint8(Buffer *b) {
  uint8_t x[1];
  return take(b, 1, x) ? x[0] : 0;
}

int bread_uint16(Buffer *b) {
  uint8_t x[2];
  return take(b, 2, x) ? x[0] | (x[1] << 8) : 0;
}

uint32_t bread_uint32(Buffer *b) {
  uint8_t x[4];
  if (!take(b, 4, x)) return 0;
  return x[0] | (x[1] << 8) | (x[2] << 16) | (static_cast<uint32_t>(x[3]) << 24);
}

uint32_t bread_uint32_big_endian(Buffer *b) {
  uint8_t x[4];
  if (!take(b, 4, x)) return 0;
  return (static_cast<uint32_t>(x[0]) << 24) | (x[1] << 16) | (x[2] << 8) | x[3];
}

int bread_uint8_hex(Buffer *b) {
  uint8_t x[2];
  return take(b, 2, x) ? 16 * kHexVal[x[0]] + kHexVal[x[1]] : 0;
}

Buffer *breadln(Buffer *src, Buffer *line) {
  if (line == nullptr)
    line = create_buffer_2(16, BUFFER_GROUP_LINE);
  else
    bclear(line);
  int32_t c = cursor_of(src), end = src->length, start = c;
  while (c < end && src->data[c] != '\n' &&
         !(src->data[c] == '\r' && c + 1 < end && src->data[c + 1] == '\n'))
    c++;
  put(line, src->data + start, c - start);
  if (c < end) c += src->data[c] == '\n' ? 1 : 2;
  src->cursor = c;
  to_cstr(line);
  line->cursor = line->length;
  return line;
}

int read_u8_from_hex_str(const char **p) { return static_cast<int>(read_hex_digits(p, 2)); }
int16_t read_i16_from_hex_str(const char **p) { return static_cast<int16_t>(read_hex_digits(p, 4)); }
int32_t read_i32_from_hex_str(const char **p) { return static_cast<int32_t>(read_hex_digits(p, 8)); }
uint32_t read_u32_from_hex_str(const char **p) { return static_cast<uint32_t>(read_hex_digits(p, 8)); }
int64_t read_i64_from_hex_str(const char **p) { return static_cast<int64_t>(read_hex_digits(p, 16)); }

const char *escape_lua_string(const char *s) {
  static Buffer *shared = create_buffer_2(1024, BUFFER_GROUP_ESCAPE);  // kept for the whole run
  bclear(shared);
  bappend_str_escaped(shared, s);
  return to_cstr(shared);
}
