// Byte buffers: the one growable byte container of the workstation. Messages, file
// contents, object text, data-file records, captures and network data all travel in one.
//
// Writes go to the cursor and advance it; `length` is the high-water mark of everything
// written; reads stop at `length`. Storage grows to twice the size a write needs and new
// storage is always zero, so after any write `capacity` >= `length` + 1 and a terminating
// NUL fits. Record and storage come from the C library heap (not the guarded allocator);
// when the heap fails the program stops with a message.
//
// Lengths and positions are 32-bit. A write that would take a buffer to 2 GiB or beyond
// writes nothing (its result is 0), and a negative cursor counts as 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct Buffer {
  int64_t capacity;  // bytes of storage at `data`
  uint8_t *data;
  int32_t group;   // allocation group 0..127, a tag of the module that made the buffer
  int32_t length;  // valid bytes
  int32_t cursor;  // position of the next read or write
  // 1 + the slot of the sandboxed program tree whose work made it (see tree_num_buffers), 0
  // for none: the tree's figures follow its growth and release wherever they happen.
  int32_t tree_slot = 0;
};

// Allocation groups used by this module and by the kernel's other modules.
enum : int32_t {
  BUFFER_GROUP_ESCAPE = 69,
  BUFFER_GROUP_LINE = 82,
  BUFFER_GROUP_STRING = 88,
  BUFFER_GROUP_COPY = 89,
  BUFFER_GROUP_STARTUP = 105,
  BUFFER_GROUP_VOK_WRITER = 111,
  BUFFER_GROUP_API = 112,
  BUFFER_GROUP_PROCESS = 114,
  BUFFER_GROUP_FILE = 117,
  BUFFER_GROUP_CAPTURE = 120,  // the audio recording
};

// Statistics of all live buffers (updated from any thread, so atomic). A group outside
// 0..127 is kept in its buffer but counted in no group, so a stray tag never writes past the
// table of counts.
extern std::atomic<int64_t> total_buffer_allocation;  // sum of capacities
extern std::atomic<int32_t> total_num_buffers;
extern std::atomic<int32_t> buffer_group_count[128];
int64_t get_total_buffer_allocation();
int32_t get_total_num_buffers();
// The same figures for the buffers a sandboxed program tree's work made (those created while
// one of its processes was the current one), for the tree's own status values: the machine's
// rise with every other program's work and each key the person types elsewhere. A buffer
// counts for its tree until it is released, wherever it went. Only kCountedTrees trees are
// counted at once; a tree past them counts nothing.
constexpr int kCountedTrees = 1024;
int32_t tree_num_buffers(int64_t tree);
int64_t tree_buffer_allocation(int64_t tree);
// From now on no buffer counts for a tree of the processes before (process ids start again
// at 1 after the process table is emptied); those still live go on counting for nobody's.
void buffer_forget_trees();

// Creation and release.
Buffer *create_buffer_2(int size, int group);          // capacity size + 1 (1 for a negative size)
Buffer *create_buffer_from_str(const char *s);         // group 88; cursor at the end
Buffer *create_buffer_from_buffer(const Buffer *src);  // group 89; cursor 0
Buffer *create_buffer_from_buffer_2(const Buffer *src, int group);
// The whole host file (group 117, cursor at the end), or NULL when it cannot be opened or read
// (a folder; a pipe or device is never opened) or holds 2 GiB or more.
Buffer *create_buffer_from_file(const char *path);
void destroy_buffer(Buffer *b);  // NULL is ignored
// A buffer owned by its scope, released on every way out of it.
struct BufferRelease {
  void operator()(Buffer *b) const { destroy_buffer(b); }
};
using BufferPtr = std::unique_ptr<Buffer, BufferRelease>;
// Room for n bytes plus a NUL (capacity becomes 2 x (n + 1) when it is short); returns 0.
int ballocate(Buffer *b, uint64_t n);
// Storage of exactly max(capacity, length + 1) bytes (the bytes past the length zero), so a
// buffer that held much and holds little gives the rest back.
void bfit(Buffer *b, int64_t capacity);
void bclear(Buffer *b);  // length = cursor = 0; NULL is ignored
// Keeps n bytes from start: a negative start changes nothing; start at or past the length,
// or n <= 0, empties the buffer; otherwise the bytes move to the front, the cursor moves
// back by start (not below 0) and the storage behind them is zeroed.
void bcrop(Buffer *b, int start, int n);
char *to_cstr(Buffer *b);  // NUL after the last valid byte; returns data (NULL for NULL)

// Writes at the cursor; no NUL is stored. Each returns the number of bytes written.
int bwrite(const void *src, int size, int count, Buffer *b);  // size x count (32-bit) bytes
int bwrite_uint8(int v, Buffer *b);
int bwrite_uint16(int v, Buffer *b);  // little-endian
int bwrite_uint32(uint32_t v, Buffer *b);
int bwrite_uint32_big_endian(uint32_t v, Buffer *b);
int bwrite_uint8_as_hex(int v, Buffer *b);  // two lower-case digits

// Appends: the cursor moves to the length, the text goes there, a NUL follows it.
int bappend_str(Buffer *b, const char *s);  // NULL appends nothing and changes nothing
int bwrite_int16_as_hex(int v, Buffer *b);  // 4 lower-case digits
int bwrite_int32_as_hex(int32_t v, Buffer *b);
int bwrite_int64_as_hex(int64_t v, Buffer *b);
// Message escaping: bytes 0x20..0x7F other than '"' and '\' are copied; every other byte
// becomes '\' and three decimal digits.
int bappend_str_escaped(Buffer *b, const char *s);
// Object-text escaping of n bytes (NULs are data), written at the cursor: '"' -> \", '\' ->
// \\, LF -> \n; bytes below 0x20, above 0x7E and ']' -> '\' and three decimal digits; a NUL
// follows each escape sequence. NULL buffer or n = 0 write nothing. Returns the advance.
int bwrite_escaped_string(const void *src, Buffer *b, uint64_t n);

// Reads at the cursor: too few bytes left means 0 and no movement.
int bread(void *dst, int size, int count, Buffer *b);  // copies what is left, up to size x count
int bread_uint8(Buffer *b);
int bread_uint16(Buffer *b);
uint32_t bread_uint32(Buffer *b);
uint32_t bread_uint32_big_endian(Buffer *b);
int bread_uint8_hex(Buffer *b);
// The next line of src (up to LF or CRLF, neither copied; a lone CR is data) in `line`,
// which is cleared first (or made, group 82, when NULL); NUL-terminated, cursor = length.
Buffer *breadln(Buffer *src, Buffer *line);

// Hex digits from C text, most significant first, advancing *p past each digit. A digit
// that is no hex digit counts as 0; when the text ends before the last digit the result is 0
// and *p stays on the NUL.
int read_u8_from_hex_str(const char **p);
int16_t read_i16_from_hex_str(const char **p);
int32_t read_i32_from_hex_str(const char **p);
uint32_t read_u32_from_hex_str(const char **p);
int64_t read_i64_from_hex_str(const char **p);

// 0..15 for '0'-'9', 'a'-'f', 'A'-'F'; 0 for every other character.
int hex_val(unsigned char c);

// The text in message escaping, in one shared buffer (main thread only) that stays valid
// until the next call.
const char *escape_lua_string(const char *s);
