// Byte buffers: growth and statistics, reads and writes at the cursor, appends, escaping,
// hex text, line reading, cropping and file loading.
#include "workstation/kernel/buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string bytes(const Buffer *b) { return std::string(reinterpret_cast<const char *>(b->data), b->length); }

// A buffer holding the given bytes, cursor 0.
Buffer *holding(const std::string &s) {
  Buffer *b = create_buffer_2(0, 0);
  bwrite(s.data(), 1, static_cast<int>(s.size()), b);
  b->cursor = 0;
  return b;
}

TEST(Buffer, CreationGrowthAndStatistics) {
  int64_t alloc0 = get_total_buffer_allocation();
  int32_t num0 = get_total_num_buffers(), group0 = buffer_group_count[7];
  for (int size : {0, -1}) {  // every size below 1 makes a buffer of one byte, as -5 below
    Buffer *small = create_buffer_2(size, 7);
    EXPECT_EQ(small->capacity, 1) << size;
    destroy_buffer(small);
  }
  Buffer *b = create_buffer_2(-5, 7);
  EXPECT_EQ(b->capacity, 1);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(get_total_num_buffers(), num0 + 1);
  EXPECT_EQ(buffer_group_count[7], group0 + 1);
  EXPECT_EQ(bwrite_uint8(0xAB, b), 1);
  EXPECT_EQ(b->capacity, 4);  // 2 x (0 + 1 + 1)
  EXPECT_EQ(get_total_buffer_allocation(), alloc0 + 4);
  // growth zero-fills: bytes past the length read as 0 through to_cstr and the storage
  b->cursor = 10;
  bwrite_uint8(1, b);
  EXPECT_EQ(b->capacity, 24);
  EXPECT_EQ(b->length, 11);
  EXPECT_EQ(bytes(b), std::string("\xAB", 1) + std::string(9, '\0') + "\x01");
  EXPECT_EQ(ballocate(b, 100), 0);
  EXPECT_EQ(b->capacity, 202);
  EXPECT_EQ(ballocate(b, 10), 0);  // never shrinks
  EXPECT_EQ(b->capacity, 202);
  EXPECT_EQ(b->data[150], 0);
  destroy_buffer(b);
  // a fit that grows zero-fills what it adds: one byte, and two
  for (int more : {1, 2}) {
    Buffer *f = create_buffer_2(8, 7);
    bfit(f, 8 + more);
    ASSERT_EQ(f->capacity, 8 + more);
    for (int i = 8; i < 8 + more; i++) EXPECT_EQ(f->data[i], 0) << more;
    destroy_buffer(f);
  }
  EXPECT_EQ(get_total_buffer_allocation(), alloc0);
  EXPECT_EQ(get_total_num_buffers(), num0);
  EXPECT_EQ(buffer_group_count[7], group0);

  // storage that holds the bytes and their zero exactly does not grow; a byte more does
  Buffer *fit = create_buffer_2(8, 7);
  EXPECT_EQ(bwrite("12345678", 1, 8, fit), 8);
  EXPECT_EQ(fit->capacity, 9);
  EXPECT_EQ(bwrite_uint8('9', fit), 1);
  EXPECT_EQ(fit->capacity, 20);
  destroy_buffer(fit);

  // the groups 0..127 are counted, both ends; one outside is kept but counted nowhere
  const struct {
    int group;
    bool counted;
  } groups[] = {{0, true}, {127, true}, {-1, false}, {128, false}, {500, false}};
  for (const auto &g : groups) {
    const int32_t first = buffer_group_count[0], last = buffer_group_count[127];
    Buffer *odd = create_buffer_2(3, g.group);
    EXPECT_EQ(odd->group, g.group);
    EXPECT_EQ(buffer_group_count[0] + buffer_group_count[127] - first - last, g.counted ? 1 : 0) << g.group;
    destroy_buffer(odd);
    EXPECT_EQ(buffer_group_count[0] + buffer_group_count[127], first + last) << g.group;
  }
  EXPECT_EQ(get_total_num_buffers(), num0);

  Buffer *s = create_buffer_from_str("abc");
  EXPECT_EQ(s->capacity, 5);
  EXPECT_EQ(s->length, 3);
  EXPECT_EQ(s->cursor, 3);
  EXPECT_EQ(s->group, BUFFER_GROUP_STRING);
  EXPECT_EQ(bread_uint8(s), 0);  // the cursor stands at the end
  s->cursor = 0;
  EXPECT_EQ(bread_uint8(s), 'a');
  Buffer *c = create_buffer_from_buffer(s);
  EXPECT_EQ(c->group, BUFFER_GROUP_COPY);
  EXPECT_EQ(c->capacity, 6);
  EXPECT_EQ(c->cursor, 0);
  EXPECT_EQ(bytes(c), "abc");
  Buffer *c2 = create_buffer_from_buffer_2(s, 40);
  EXPECT_EQ(c2->group, 40);
  for (Buffer *x : {s, c, c2}) destroy_buffer(x);

  destroy_buffer(nullptr);
  bclear(nullptr);
  EXPECT_EQ(to_cstr(nullptr), nullptr);
}

TEST(Buffer, WritesAtTheCursorAndReads) {
  Buffer *b = create_buffer_2(0, 0);
  EXPECT_EQ(bwrite_uint16(0x12345, b), 2);
  EXPECT_EQ(bwrite_uint32(0xA1B2C3D4u, b), 4);
  EXPECT_EQ(bwrite_uint32_big_endian(0xA1B2C3D4u, b), 4);
  EXPECT_EQ(bwrite_uint8_as_hex(0x3C, b), 2);
  EXPECT_EQ(bytes(b), std::string("\x45\x23\xD4\xC3\xB2\xA1\xA1\xB2\xC3\xD4"
                                  "3c",
                                  12));
  EXPECT_EQ(bwrite("xyz", 1, 0, b), 0);
  EXPECT_EQ(bwrite("xyz", -1, 3, b), -3);  // a negative product writes nothing
  EXPECT_EQ(b->length, 12);

  b->cursor = 0;
  EXPECT_EQ(bread_uint16(b), 0x2345);
  EXPECT_EQ(bread_uint32(b), 0xA1B2C3D4u);
  EXPECT_EQ(bread_uint32_big_endian(b), 0xA1B2C3D4u);
  EXPECT_EQ(bread_uint8_hex(b), 0x3C);
  EXPECT_EQ(b->cursor, 12);

  // overwriting before the end keeps the length unless the write passes it
  b->cursor = 2;
  bwrite_uint16(0, b);
  EXPECT_EQ(b->length, 12);
  b->cursor = 11;
  bwrite_uint32(0, b);
  EXPECT_EQ(b->length, 15);

  // too few bytes: 0 and no movement; bread copies what is left
  b->cursor = 12;
  EXPECT_EQ(bread_uint32(b), 0u);
  EXPECT_EQ(b->cursor, 12);
  char out[8] = {};
  EXPECT_EQ(bread(out, 1, 8, b), 3);
  EXPECT_EQ(b->cursor, 15);
  b->cursor = 12;
  EXPECT_EQ(bread(out, 1, 1, b), 1);  // the least that reads anything
  EXPECT_EQ(b->cursor, 13);
  for (int asked : {3, 4}) {  // what is left, and a byte more
    b->cursor = 12;
    EXPECT_EQ(bread(out, 1, asked, b), 3) << asked;
    EXPECT_EQ(b->cursor, 15) << asked;
  }
  EXPECT_EQ(bread(out, 1, 8, b), 0);
  b->cursor = 14;
  EXPECT_EQ(bread_uint16(b), 0);
  EXPECT_EQ(bread_uint8_hex(b), 0);
  EXPECT_EQ(b->cursor, 14);
  destroy_buffer(b);

  // a cursor below 0 stands at 0: writes and reads there, at 0 and one before it
  for (int32_t at : {0, -1}) {
    Buffer *c = holding("abc");
    c->cursor = at;
    EXPECT_EQ(bwrite_uint8('x', c), 1) << at;
    EXPECT_EQ(bytes(c), "xbc") << at;
    c->cursor = at;
    EXPECT_EQ(bread_uint16(c), 'x' | 'b' << 8) << at;
    EXPECT_EQ(c->cursor, 2) << at;
    destroy_buffer(c);
  }
}

TEST(Buffer, AppendsAndHexText) {
  Buffer *b = create_buffer_from_str("ab");
  b->cursor = 0;
  EXPECT_EQ(bappend_str(b, nullptr), 0);
  EXPECT_EQ(b->cursor, 0);  // NULL changes nothing
  EXPECT_EQ(bappend_str(b, "cd"), 2);
  EXPECT_EQ(b->cursor, 4);
  EXPECT_EQ(b->data[4], 0);
  EXPECT_EQ(bwrite_int16_as_hex(0x12345, b), 4);
  EXPECT_EQ(bwrite_int32_as_hex(-2, b), 8);
  EXPECT_EQ(bwrite_int64_as_hex(-1, b), 16);
  EXPECT_EQ(bwrite_int64_as_hex(0x0123456789ABCDEFll, b), 16);
  EXPECT_STREQ(to_cstr(b), "abcd2345fffffffeffffffffffffffff0123456789abcdef");
  // An append of one byte over bytes past the length ends the text after it.
  b->length = b->cursor = 2;
  EXPECT_EQ(bappend_str(b, "x"), 1);
  EXPECT_STREQ(reinterpret_cast<char *>(b->data), "abx");
  destroy_buffer(b);

  struct {
    const char *text;
    int digits;
    int64_t value;
    size_t consumed;
  } cases[] = {
      {"ffff", 4, -1, 4},
      {"80000000", 8, INT32_MIN, 8},
      {"7fffFFFF", 8, INT32_MAX, 8},
      {"a", 2, 0, 1},
      {"zz", 2, 0, 2},
      {"0A", 2, 10, 2},
      {"fffffffffffffffe", 16, -2, 16},
      {"123", 4, 0, 3},
  };
  for (const auto &c : cases) {
    const char *p = c.text;
    int64_t v = c.digits == 2   ? read_u8_from_hex_str(&p)
                : c.digits == 4 ? read_i16_from_hex_str(&p)
                : c.digits == 8 ? read_i32_from_hex_str(&p)
                                : read_i64_from_hex_str(&p);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed) << c.text;
  }
  const char *p = "ffffffff";
  EXPECT_EQ(read_u32_from_hex_str(&p), 0xFFFFFFFFu);

  // each end of the three digit ranges, and the characters either side of it
  const struct {
    char c;
    int value;
  } digits[] = {{'/', 0},  {'0', 0}, {'9', 9}, {':', 0},  {'@', 0},  {'A', 10},
                {'F', 15}, {'G', 0}, {'`', 0}, {'a', 10}, {'f', 15}, {'g', 0}};
  for (const auto &d : digits) EXPECT_EQ(hex_val(static_cast<unsigned char>(d.c)), d.value) << d.c;
}

TEST(Buffer, Escaping) {
  Buffer *b = create_buffer_2(0, 0);
  EXPECT_EQ(bappend_str_escaped(b, "\xC3\xA9"), 8);
  EXPECT_EQ(bappend_str_escaped(b, "a\"\\\n~"), 2 + 4 + 4 + 4);
  EXPECT_STREQ(to_cstr(b), "\\195\\169a\\034\\092\\010~");
  // the copied range 0x20..0x7F at each end, and one byte outside it
  const struct {
    const char *text, *escaped;
  } copied[] = {{" ", " "}, {"\x1F", "\\031"}, {"\x7F", "\x7F"}, {"\x80", "\\128"}};
  for (const auto &e : copied) {
    bclear(b);
    EXPECT_EQ(bappend_str_escaped(b, e.text), static_cast<int>(strlen(e.escaped))) << e.escaped;
    EXPECT_STREQ(to_cstr(b), e.escaped);
  }
  bclear(b);
  EXPECT_EQ(bwrite_escaped_string("a]b", b, 3), 6);
  EXPECT_EQ(bwrite_escaped_string("\t\n\"\\\x7F\0", b, 6), 4 + 2 + 2 + 2 + 4 + 4);
  EXPECT_EQ(bytes(b), "a\\093b\\009\\n\\\"\\\\\\127\\000");
  // the escaped ranges at each end (below 0x20, above 0x7E), and one byte inside
  const struct {
    const char *text, *escaped;
  } ends[] = {{" ", " "}, {"\x1F", "\\031"}, {"~", "~"}, {"\x7F", "\\127"}};
  for (const auto &e : ends) {
    bclear(b);
    EXPECT_EQ(bwrite_escaped_string(e.text, b, 1), static_cast<int>(strlen(e.escaped))) << e.escaped;
    EXPECT_EQ(bytes(b), e.escaped);
  }
  EXPECT_EQ(bwrite_escaped_string("x", b, 0), 0);
  EXPECT_EQ(bwrite_escaped_string("x", nullptr, 1), 0);
  // an escape that ends at the length ends the text, over a stale byte; one that ends a byte
  // before it leaves that byte
  bclear(b);
  EXPECT_EQ(bwrite_escaped_string("]", b, 1), 4);
  EXPECT_EQ(b->data[4], 0);
  bclear(b);
  bappend_str(b, "abc");
  b->cursor = 0;
  EXPECT_EQ(bwrite_escaped_string("\n", b, 1), 2);
  EXPECT_EQ(bytes(b), "\\nc");
  // An escaped append goes to the end whatever the cursor, an empty text included.
  for (const char *text : {"", "z"}) {
    b->cursor = 1;
    bappend_str_escaped(b, text);
    EXPECT_EQ(b->cursor, b->length) << '"' << text << '"';
    EXPECT_EQ(b->data[b->length], 0);
  }
  EXPECT_STREQ(escape_lua_string("q\"1"), "q\\0341");
  EXPECT_STREQ(escape_lua_string("ok"), "ok");  // the shared buffer starts over
  destroy_buffer(b);
}

TEST(Buffer, LineReading) {
  Buffer *src = holding(std::string("ab\r\ncd\ref\n", 10));
  Buffer *line = breadln(src, nullptr);
  EXPECT_EQ(line->group, BUFFER_GROUP_LINE);
  EXPECT_EQ(line->capacity, 17);
  EXPECT_EQ(bytes(line), "ab");
  EXPECT_EQ(line->cursor, 2);
  EXPECT_EQ(breadln(src, line), line);
  EXPECT_EQ(bytes(line), "cd\ref");
  EXPECT_EQ(line->data[line->length], 0);
  EXPECT_EQ(src->cursor, src->length);
  EXPECT_EQ(bytes(breadln(src, line)), "");
  EXPECT_EQ(src->cursor, src->length);
  destroy_buffer(src);
  // a CR LF that ends the bytes ends the line; a final CR is data, also over a stale LF past
  // the length
  src = holding("x\r\n");
  EXPECT_EQ(bytes(breadln(src, line)), "x");
  EXPECT_EQ(src->cursor, 3);
  bclear(src);
  bwrite("y\r", 1, 2, src);
  src->cursor = 0;
  EXPECT_EQ(bytes(breadln(src, line)), "y\r");
  EXPECT_EQ(src->cursor, 2);
  EXPECT_EQ(bytes(breadln(src, line)), "");
  EXPECT_EQ(src->cursor, 2);
  destroy_buffer(src);
  destroy_buffer(line);
}

// Storage of 8 bytes holds at most 7 and the NUL after them: appends that end one before that,
// at it, and one past it (which grows the storage to twice what it needs) keep every byte and
// the NUL; copies of a buffer so filled, and of a string, hold it whole.
TEST(Buffer, WritesAndCopiesFillTheStorageAtItsEndsAndOnePast) {
  const struct {
    int length;
    int64_t capacity;  // after the append
  } cases[] = {{6, 8}, {7, 8}, {8, 18}};
  for (const auto &c : cases) {
    Buffer *b = create_buffer_2(7, 7);
    ASSERT_EQ(b->capacity, 8);
    const std::string text = std::string("abcdefgh").substr(0, static_cast<size_t>(c.length));
    EXPECT_EQ(bappend_str(b, text.c_str()), c.length);
    EXPECT_EQ(b->capacity, c.capacity) << c.length;
    EXPECT_EQ(bytes(b), text);
    EXPECT_EQ(b->data[c.length], 0) << c.length;
    Buffer *copy = create_buffer_from_buffer(b);
    EXPECT_EQ(copy->capacity, b->capacity + 1);
    EXPECT_EQ(bytes(copy), text);
    Buffer *from_text = create_buffer_from_str(text.c_str());
    EXPECT_EQ(from_text->capacity, c.length + 2);
    EXPECT_EQ(bytes(from_text), text);
    EXPECT_EQ(from_text->cursor, c.length);
    EXPECT_EQ(from_text->data[c.length], 0);
    for (Buffer *d : {b, copy, from_text}) destroy_buffer(d);
  }
}

TEST(Buffer, Cropping) {
  struct {
    int start, n;
    const char *kept;
    int cursor;
    int before = 7;  // the cursor before the crop
  } cases[] = {
      {0, 10, "0123456789", 7},
      {0, 3, "012", 7},  // from the first byte
      {10, 5, "", 0},
      {4, 6, "456789", 3},
      {4, 100, "456789", 3},
      {8, 2, "89", 0},
      {3, 0, "", 0},
      {-1, 3, "0123456789", 7},
      // the last byte alone, one byte, one short of the bytes after the start and one past them
      {9, 1, "9", 0},
      {3, 1, "3", 4},
      {4, 5, "45678", 3},
      {4, 7, "456789", 3},
      // from the length, and from the last byte, with the cursor past the length
      {10, 1, "", 0, 12},
      {9, 1, "9", 3, 12},
  };
  for (const auto &c : cases) {
    Buffer *b = holding("0123456789");
    b->cursor = c.before;
    bcrop(b, c.start, c.n);
    EXPECT_EQ(bytes(b), c.kept) << c.start << "," << c.n;
    EXPECT_EQ(b->cursor, c.cursor) << c.start << "," << c.n;
    for (int64_t i = b->length; i < b->capacity && b->length > 0 && c.start > 0; i++)
      ASSERT_EQ(b->data[i], 0) << "stale byte at " << i;
    destroy_buffer(b);
  }
  // a copy of a buffer of one byte holds it
  Buffer *one = holding("x");
  Buffer *copy = create_buffer_from_buffer(one);
  EXPECT_EQ(bytes(copy), "x");
  destroy_buffer(copy);
  destroy_buffer(one);
}

// Lengths and positions are 32-bit: a write that would make the length 2 GiB - 1 is refused,
// one a byte shorter is made (into storage reserved of which only the last page is touched).
TEST(Buffer, WritesEndBeforeTwoGibibytes) {
  const size_t reserved = size_t{INT32_MAX} + 4096;
  void *storage =
      mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(storage, MAP_FAILED);
  const struct {
    int32_t at;
    int written;
  } cases[] = {{INT32_MAX - 5, 4}, {INT32_MAX - 4, 0}};
  for (const auto &c : cases) {
    Buffer b{static_cast<int64_t>(reserved), static_cast<uint8_t *>(storage), 0, c.at, c.at};
    EXPECT_EQ(bwrite_uint32(0x01020304u, &b), c.written) << c.at;
    EXPECT_EQ(b.length, c.at + c.written) << c.at;
  }
  munmap(storage, reserved);
}

TEST(Buffer, LoadingAHostFile) {
  EXPECT_EQ(create_buffer_from_file("/nonexistent/folder/file"), nullptr);
  char path[] = "/tmp/tvq_buffer_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content(40000, 'z');  // more than two 16 KB chunks
  content[0] = 'A';
  content[39999] = 'Z';
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  Buffer *b = create_buffer_from_file(path);
  unlink(path);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->group, BUFFER_GROUP_FILE);
  EXPECT_EQ(b->length, 40000);
  EXPECT_EQ(b->cursor, 40000);
  EXPECT_EQ(bytes(b), content);
  destroy_buffer(b);
  // a last chunk of one byte
  char path2[] = "/tmp/tvq_buffer_XXXXXX";
  fd = mkstemp(path2);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), 16385), 16385);
  close(fd);
  b = create_buffer_from_file(path2);
  unlink(path2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bytes(b), content.substr(0, 16385));
  destroy_buffer(b);
}

}  // namespace
