// File and memory streams, typed I/O, line reading, LZ4 blocks, the virtual disk and the
// whole-file helpers.
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/path.h"
#include "engine/tests/alloc_limit.h"
#include "engine/tests/scratch.h"

namespace {

// Checks the streams by writing known bytes and comparing what comes back, the returned counts and
// the stream's own fields (position, size, data, capacity). The same helpers run over memory and
// disk streams, so write_values and check_values must keep one order, and read_lines serves every
// test of line reading. Disk tests work in the fixture's scratch folder, reached through path(),
// write() and read(). Wrapped memory belongs to the test and must outlive its stream, buffers from
// kelm_create_buffer or kelm_load_file end with kelm_destroy_buffer, and virtual-disk streams
// survive kelm_fclose. The last test gathers the limits in a table whose rows each render a result
// as one string.
class DiskTest : public testing::Test, protected Scratch {
 protected:
  DiskTest() : Scratch("kelm_disk") {}
};

// Every typed value written to a stream reads back the same, in little-endian order.
void write_values(KelmFile *f) {
  // The order and widths here are a contract with check_values and kValueBytes: a value added in
  // one place has to be added in all three. 0xBEEF must stay third, since the round-trip test
  // looks for its two bytes at offsets 2 and 3.
  kelm_fwrite_uint8(0xAB, f);
  kelm_fwrite_int8(-2, f);
  kelm_fwrite_uint16(0xBEEF, f);
  kelm_fwrite_int16(-3, f);
  kelm_fwrite_uint32(0xDEADBEEF, f);
  kelm_fwrite_int32(-123456, f);
  kelm_fwrite_float(1.5f, f);
  const int32_t i32[3] = {1, -1, 0x7FFFFFFF};
  const int16_t i16[2] = {-5, 300};
  kelm_fwrite_int32s(i32, 3, f);
  kelm_fwrite_int16s(i16, 2, f);
}

void check_values(KelmFile *f) {
  EXPECT_EQ(kelm_fread_uint8(f), 0xAB);
  // The single-value readers give the raw bits as a non-negative number: -2 was written as the
  // byte FE and comes back as 254, and -3 comes back as 65533. A caller that wants the sign has to
  // cast to the narrow type. The array readers below fill signed elements, so -5 is still -5
  // there.
  EXPECT_EQ(kelm_fread_int8(f), 0xFE);  // not sign-extended
  EXPECT_EQ(kelm_fread_uint16(f), 0xBEEF);
  EXPECT_EQ(kelm_fread_int16(f), 0xFFFD);  // not sign-extended
  EXPECT_EQ(kelm_fread_uint32(f), 0xDEADBEEFu);
  EXPECT_EQ(kelm_fread_int32(f), -123456);
  EXPECT_EQ(kelm_fread_float(f), 1.5f);
  int32_t i32[3];
  int16_t i16[2];
  kelm_fread_int32s(i32, 3, f);
  kelm_fread_int16s(i16, 2, f);
  EXPECT_EQ(i32[0], 1);
  EXPECT_EQ(i32[1], -1);
  EXPECT_EQ(i32[2], 0x7FFFFFFF);
  EXPECT_EQ(i16[0], -5);
  EXPECT_EQ(i16[1], 300);
}

// One term for each write in write_values, in its order; the last two are the arrays, 3 x 4 and 2
// x 2 bytes. The sum is 34.
constexpr int kValueBytes = 1 + 1 + 2 + 2 + 4 + 4 + 4 + 12 + 4;

TEST_F(DiskTest, TypedValuesRoundTripThroughMemoryAndDisk) {
  KelmFile *m = kelm_create_buffer(0);
  write_values(m);
  ASSERT_EQ(m->size, kValueBytes);
  // 0xBEEF starts after the two single bytes, so a low byte first at offset 2 proves the
  // little-endian layout and not merely that writer and reader agree with each other.
  EXPECT_EQ(m->data[2], 0xEF);
  EXPECT_EQ(m->data[3], 0xBE);
  // Writing left the position at the end. It is set directly because kelm_fseek moves only
  // relative to the current position.
  m->position = 0;
  check_values(m);
  EXPECT_TRUE(kelm_feof(m));

  KelmFile *d = kelm_fopen(path("values.bin").c_str(), "wb");
  ASSERT_NE(d, nullptr);
  write_values(d);
  kelm_fclose(d);
  // The disk file must hold the same 34 bytes as the memory stream, so data written through one
  // kind of stream can be read through the other.
  EXPECT_EQ(read("values.bin"), std::string(reinterpret_cast<char *>(m->data), m->size));
  d = kelm_fopen(path("values.bin").c_str(), "rb");
  ASSERT_NE(d, nullptr);
  check_values(d);
  // A read past the end looks like a stored zero, so a caller that must tell them apart has to
  // check the end or the size itself.
  EXPECT_EQ(kelm_fread_uint32(d), 0u);  // past the end: 0
  kelm_fclose(d);
  kelm_destroy_buffer(m);
}

TEST_F(DiskTest, ReadsAtTheEndOfMemoryAreBounded) {
  // The last two bytes are 0x1234 in little-endian order. After the skip of four, a 4-byte read
  // finds only 34 12 and leaves the upper half zero.
  uint8_t bytes[6] = {1, 2, 3, 4, 0x34, 0x12};
  KelmFile *f = kelm_fopen_memory(bytes, 6);
  kelm_fseek(f, 4, SEEK_CUR);
  // Two bytes left: they become the low half of the value.
  EXPECT_EQ(kelm_fread_uint32(f), 0x1234u);
  EXPECT_EQ(f->position, 6);
  EXPECT_EQ(kelm_fread_uint8(f), 0);
  char buf[8];
  f->position = 3;
  // Three bytes are left from position 3, so asking for 8 items of one byte gives 3. The next call
  // asks for 2 items of 4 bytes with nothing left and gives 0.
  EXPECT_EQ(kelm_fread(buf, 1, 8, f), 3);  // bytes, not items
  EXPECT_EQ(kelm_fread(buf, 4, 2, f), 0);
  EXPECT_EQ(kelm_fgetc(f), 0);
  int32_t arr[3] = {7, 7, 7};
  // From position 2 the bytes 03 04 34 12 make one whole value, 0x12340403. The elements start at
  // 7 so that the zeros in the other two show the reader clearing what it could not fill.
  f->position = 2;
  kelm_fread_int32s(arr, 3, f);  // one whole value left; the rest zeroed
  EXPECT_EQ(arr[0], 0x12340403);
  EXPECT_EQ(arr[1], 0);
  EXPECT_EQ(arr[2], 0);
  kelm_fclose(f);
}

TEST_F(DiskTest, SeekMovesOnlyRelativelyAndStaysInside) {
  uint8_t bytes[4] = {10, 20, 30, 40};
  KelmFile *f = kelm_fopen_memory(bytes, 4);
  kelm_fseek(f, 2, SEEK_CUR);
  EXPECT_EQ(f->position, 2);
  // Code ported from stdio must not rewind with SEEK_SET here: the call reports 0, as for success,
  // yet the position stays at 2.
  EXPECT_EQ(kelm_fseek(f, 0, SEEK_SET), 0);  // whence 0 and 2 do nothing
  kelm_fseek(f, 0, SEEK_END);
  EXPECT_EQ(f->position, 2);
  kelm_fseek(f, -100, SEEK_CUR);
  EXPECT_EQ(f->position, 0);
  kelm_fseek(f, 1000, SEEK_CUR);
  EXPECT_EQ(f->position, 4);
  // INT32_MIN has no positive counterpart in 32 bits, so a clamp that negated the offset would go
  // wrong. From position 4 the move must still stop at 0.
  kelm_fseek(f, INT32_MIN, SEEK_CUR);
  EXPECT_EQ(f->position, 0);
  kelm_fclose(f);
}

TEST_F(DiskTest, WritesToWrappedMemoryStopAtItsEnd) {
  // Six bytes are allotted but only five are wrapped. The sixth is the terminator, which the
  // clipped write must leave in place for the string comparison to work.
  char bytes[6] = "-----";
  KelmFile *f = kelm_fopen_memory(bytes, 5);
  f->position = 3;
  // Two bytes of room remain from position 3, so "ab" is stored and the count says 2 of 6. Wrapped
  // memory cannot grow as a created buffer does, so callers have to look at the count.
  EXPECT_EQ(kelm_fwrite("abcdef", 1, 6, f), 2);
  EXPECT_STREQ(bytes, "---ab");
  EXPECT_EQ(f->position, 5);
  EXPECT_EQ(kelm_fwrite("z", 1, 1, f), 0);
  kelm_fclose(f);  // wrapped memory is not freed
}

TEST_F(DiskTest, StreamsOfUnknownKindDoNothing) {
  KelmFile f{};
  // The streams made elsewhere here are memory or disk ones; 7 stands for a kind that no branch
  // handles. Each call must fall through to its empty result (0 or null) without touching the
  // zeroed fields.
  f.kind = 7;
  char buf[4] = "abc";
  EXPECT_EQ(kelm_fread(buf, 1, 3, &f), 0);
  EXPECT_EQ(kelm_fwrite(buf, 1, 3, &f), 0);
  EXPECT_EQ(kelm_feof(&f), 0);
  EXPECT_EQ(kelm_fgetc(&f), 0);
  EXPECT_EQ(kelm_fgets_sensitive(buf, 4, &f), nullptr);
  EXPECT_EQ(kelm_fread_uint32(&f), 0u);
}

// Collects lines until the reader returns null. n may not exceed the 64 bytes of buf. The stop
// after 101 lines turns a reader that never reports its end into a failed comparison instead of an
// endless loop; with n = 1 the reader returns empty lines without advancing.
std::vector<std::string> read_lines(KelmFile *f, int n = 64) {
  std::vector<std::string> lines;
  char buf[64];
  while (kelm_fgets_sensitive(buf, n, f)) {
    lines.push_back(buf);
    if (lines.size() > 100) break;
  }
  return lines;
}

TEST_F(DiskTest, LineReadingAcceptsEveryLineEnding) {
  const std::string text = "a\r\nb\rc\n";
  KelmFile *m = kelm_fopen_memory(const_cast<char *>(text.data()), static_cast<int>(text.size()));
  // CR LF counts as one ending, and a lone CR or LF as one each, so the seven bytes give three
  // lines with no empty line between "a" and "b".
  EXPECT_EQ(read_lines(m), (std::vector<std::string>{"a", "b", "c"}));
  kelm_fclose(m);
  // A disk stream notices its end one read later, so it yields one more empty line.
  write("lines.txt", text);
  KelmFile *d = kelm_fopen(path("lines.txt").c_str(), "rb");
  EXPECT_EQ(read_lines(d), (std::vector<std::string>{"a", "b", "c", ""}));
  kelm_fclose(d);

  write("last.txt", "one\ntwo");
  d = kelm_fopen(path("last.txt").c_str(), "rb");
  // With no final line ending, the reader runs into the end while collecting "two". The disk
  // stream then already knows it is at its end, so the extra empty line seen above does not
  // appear.
  EXPECT_EQ(read_lines(d), (std::vector<std::string>{"one", "two"}));
  kelm_fclose(d);
}

TEST_F(DiskTest, LineReadingSplitsLongLinesAndStopsAtEmptyMarkers) {
  // The byte 0xFF acts as an ending of its own: after "gh" it is consumed and gives an empty line,
  // and "x" follows as the next one.
  const std::string text =
      "abcdefgh\n\xff"
      "x\n";
  KelmFile *m = kelm_fopen_memory(const_cast<char *>(text.data()), static_cast<int>(text.size()));
  // n = 4 stores at most 3 bytes per line; the rest comes with the next call.
  EXPECT_EQ(read_lines(m, 4), (std::vector<std::string>{"abc", "def", "gh", "", "x"}));
  kelm_fclose(m);
  // A line that fills the buffer exactly leaves its ending to the next call, an empty line.
  const std::string exact = "abc\r\ndef\n";
  m = kelm_fopen_memory(const_cast<char *>(exact.data()), static_cast<int>(exact.size()));
  // "abc" uses all three bytes that n = 4 allows, so its CR LF is still unread. The next call
  // consumes both as one ending and returns an empty line; the same happens after "def".
  EXPECT_EQ(read_lines(m, 4), (std::vector<std::string>{"abc", "", "def", ""}));
  kelm_fclose(m);
  EXPECT_EQ(kelm_fgets_sensitive(nullptr, 4, nullptr), nullptr);
  char buf[4];
  // Without a stream the result is null, but the buffer is still made an empty string, so a caller
  // that ignores the result does not read uninitialised bytes.
  EXPECT_EQ(kelm_fgets_sensitive(buf, 4, nullptr), nullptr);
  EXPECT_STREQ(buf, "");
}

TEST_F(DiskTest, FormattedWriters) {
  KelmFile *m = kelm_create_buffer(0);
  kelm_fprintf_1d(m, "n=%d;", 42);
  kelm_fprintf_4x(m, "%d,%d,%d,%d;", 1, 2, 3, 4);
  kelm_fprintf_1s(m, "s=%s", "text");
  // Reading data as a C string relies on the buffer keeping a zero byte after its contents,
  // outside size.
  EXPECT_STREQ(reinterpret_cast<char *>(m->data), "n=42;1,2,3,4;s=text");
  std::string long_text(5000, 'q');
  kelm_clear_buffer(m);
  kelm_fprintf_1s(m, "<%s>", long_text.c_str());
  // 5000 characters and the two brackets. The text writer sizes its room from its argument,
  // whereas the number writers cut at 1023 bytes, as the table of bounds below shows.
  EXPECT_EQ(m->size, 5002);
  kelm_destroy_buffer(m);
}

TEST_F(DiskTest, ReservedDeviceNamesAreRefused) {
  // Names are matched without regard to case and on the part before the first dot, so "nul.kq.png"
  // is refused although its last extension is harmless. "console.png" further down must still
  // open, because only the whole stem counts and not a prefix.
  for (const char *name : {"con.txt", "LPT1", "nul.kq.png", "Aux", "com0.dat", "prn"}) {
    std::string p = path(name);
    EXPECT_EQ(kelm_fopen(p.c_str(), "wb"), nullptr) << name;
    struct stat st;
    EXPECT_NE(::stat(p.c_str(), &st), 0) << name << " must not be created";
  }
  KelmFile *ok = kelm_fopen(path("console.png").c_str(), "wb");
  EXPECT_NE(ok, nullptr);
  kelm_fclose(ok);
}

// Only files (and folders, for reading) are opened: a pipe, a socket or a device is refused at
// once by every opener, for reading and writing, and is never waited on (a pipe with no writer
// would hold a blocking open for ever); what each entry is, is named.
TEST_F(DiskTest, OnlyFilesAreOpened) {
  write("file.txt", "bytes");
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path("sock").c_str());
  // A scratch path may be too long for sun_path, or sockets may not be permitted. The socket
  // checks are then left out, and the rest of the test still runs.
  const bool have_socket = sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  const struct {
    std::string path;
    KelmHostKind kind;
    bool reads, writes;
  } cases[] = {
      {path("file.txt"), KELM_HOST_FILE, true, true}, {path("folder"), KELM_HOST_FOLDER, true, false},
      {path("pipe"), KELM_HOST_PIPE, false, false},   {"/dev/null", KELM_HOST_DEVICE, false, false},
      {path("missing"), KELM_HOST_NONE, false, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kelm_host_kind(c.path.c_str()), c.kind) << c.path;
    KelmFile *r = kelm_fopen(c.path.c_str(), "rb");
    EXPECT_EQ(r != nullptr, c.reads) << c.path;
    // Several rows leave r, whole or w null, so this loop relies on kelm_fclose and
    // kelm_destroy_buffer accepting null.
    kelm_fclose(r);
    KelmFile *whole = kelm_load_file(c.path.c_str());
    // A folder can be opened as a stream for reading, but it has no contents to load, so only the
    // regular file gives a buffer.
    EXPECT_EQ(whole != nullptr, c.reads && c.kind == KELM_HOST_FILE) << c.path;
    kelm_destroy_buffer(whole);
    if (c.kind == KELM_HOST_FOLDER) continue;
    // Append mode keeps the contents of file.txt, which are compared after the loop. For the
    // missing path it creates the file, so the kind had to be asked before this point.
    KelmFile *w = kelm_fopen(c.path.c_str(), "ab");
    EXPECT_EQ(w != nullptr, c.writes) << c.path;
    kelm_fclose(w);
  }
  EXPECT_EQ(read("file.txt"), "bytes");
  // A source that is refused for being a pipe gives the same code, 1, as a source that does not
  // exist.
  EXPECT_EQ(kelm_copy_file(path("pipe").c_str(), path("copy").c_str()), 1);
  if (have_socket) {
    EXPECT_EQ(kelm_host_kind(path("sock").c_str()), KELM_HOST_SOCKET);
    EXPECT_EQ(kelm_fopen(path("sock").c_str(), "rb"), nullptr);
  }
  if (sock >= 0) ::close(sock);
  const std::pair<KelmHostKind, const char *> names[] = {
      {KELM_HOST_NONE, "nothing"}, {KELM_HOST_FILE, "file"},     {KELM_HOST_FOLDER, "folder"},
      {KELM_HOST_PIPE, "pipe"},    {KELM_HOST_SOCKET, "socket"}, {KELM_HOST_DEVICE, "device"}};
  for (const auto &[kind, name] : names) EXPECT_STREQ(kelm_host_kind_name(kind), name);
}

TEST_F(DiskTest, Lz4BlocksRoundTrip) {
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 rng(7);
  // Slowly changing values with two random low bits compress, but not trivially. The fixed seed
  // makes the block the same on every run.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>((i / 37) ^ (rng() & 3));
  KelmFile *m = kelm_create_buffer(0);
  int c = kelm_fwrite_lz4(data.data(), static_cast<int>(data.size()), m);
  ASSERT_GT(c, 0);
  // A block is a 4-byte length followed by that many compressed bytes; the returned count leaves
  // out the 4.
  EXPECT_EQ(m->size, 4 + c);
  kelm_fwrite_lz4(nullptr, 0, m);  // an empty block is a block too
  m->position = 0;
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(kelm_fread_lz4(back.data(), static_cast<int>(back.size()), m), static_cast<int>(data.size()));
  EXPECT_EQ(back, data);
  uint8_t none[1];
  // 0 means a valid block of no bytes, while failure is -1, so callers must test for a negative
  // result and not for zero. The end check that follows proves that both reads consumed exactly
  // their own block.
  EXPECT_EQ(kelm_fread_lz4(none, 1, m), 0);
  EXPECT_TRUE(kelm_feof(m));

  // The same through a disk file.
  KelmFile *d = kelm_fopen(path("block.lz4").c_str(), "wb");
  // The earlier reads left m at its end, so this block is appended there. Equal results show that
  // the kind of stream does not change the compression.
  ASSERT_EQ(kelm_fwrite_lz4(data.data(), 1000, d), kelm_fwrite_lz4(data.data(), 1000, m));
  kelm_fclose(d);
  d = kelm_fopen(path("block.lz4").c_str(), "rb");
  std::vector<uint8_t> small(1000);
  EXPECT_EQ(kelm_fread_lz4(small.data(), 1000, d), 1000);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), data.begin()));
  kelm_fclose(d);
  kelm_destroy_buffer(m);
}

TEST_F(DiskTest, CorruptLz4BlocksFailInsideTheDestination) {
  std::string text;
  for (int i = 0; i < 200; i++) text += "pattern " + std::to_string(i % 13) + "; ";
  KelmFile *m = kelm_create_buffer(0);
  int c = kelm_fwrite_lz4(text.data(), static_cast<int>(text.size()), m);
  ASSERT_GT(c, 0);
  std::vector<uint8_t> good(m->data, m->data + m->size);

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int capacity;
  };
  // Overwrites only the 4-byte length and keeps the compressed bytes. A length of 0 is corrupt as
  // well: even empty input compresses to one token byte, so a valid block never has it.
  auto length = [&](int32_t len) {
    auto b = good;
    std::memcpy(b.data(), &len, 4);
    return b;
  };
  const Case cases[] = {
      {"destination too small", good, static_cast<int>(text.size()) - 1},
      {"negative length", length(-5), 4096},
      {"zero length", length(0), 4096},
      {"length past the data", length(c + 1), 4096},
      {"huge length", length(0x7FFFFFFF), 4096},
      {"truncated block", std::vector<uint8_t>(good.begin(), good.end() - 10), 4096},
      {"garbage block", std::vector<uint8_t>(good.size(), 0xFF), 4096},
      {"garbage after a valid length",
       [&] {
         auto b = good;
         std::memset(b.data() + 4, 0xFF, b.size() - 4);
         return b;
       }(),
       4096},
      {"only a length", std::vector<uint8_t>(good.begin(), good.begin() + 4), 4096},
      {"nothing", {}, 4096},
  };
  for (const Case &k : cases) {
    // The destination lives in a block of exactly `capacity` bytes, so ASan sees any
    // write past it.
    std::vector<uint8_t> bytes = k.bytes;
    KelmFile *f = kelm_fopen_memory(bytes.data(), static_cast<int>(bytes.size()));
    auto *dest = new uint8_t[k.capacity];
    // The filler differs from zero, so the check below proves that a failed read clears the whole
    // destination, all `capacity` bytes of it. Callers must therefore pass the true size, and they
    // lose any earlier contents on failure.
    std::memset(dest, 0x77, k.capacity);
    int got = kelm_fread_lz4(dest, k.capacity, f);
    EXPECT_EQ(got, -1) << k.what;
    bool zeroed = true;
    for (int i = 0; i < k.capacity; i++) zeroed &= dest[i] == 0;
    EXPECT_TRUE(zeroed) << k.what;
    delete[] dest;
    kelm_fclose(f);
  }
  kelm_destroy_buffer(m);
}

TEST_F(DiskTest, VirtualDiskCatchesWritesAndRealFilesWin) {
  std::string p = path("vd/exported.kq");  // the folder does not exist on disk
  EXPECT_EQ(kelm_fopen(p.c_str(), "rb"), nullptr);
  EXPECT_EQ(kelm_fopen(p.c_str(), "wb"), nullptr);  // "w" never falls back
  // Only this opener creates a virtual file. Afterwards plain kelm_fopen finds it for reading,
  // when the disk has no file of that path.
  KelmFile *w = kelm_fopen_vdisk(p.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(vdisk_file_owned(w));
  kelm_fwrite("virtual", 1, 7, w);
  kelm_fclose(w);  // virtual-disk streams stay alive
  EXPECT_TRUE(vdisk_file_owned(w));

  KelmFile *r = kelm_fopen(p.c_str(), "rb");
  // There is one stream for each key, not one for each open. Every opener shares its position and
  // contents, so two readers of the same key would disturb each other.
  ASSERT_EQ(r, w);
  char buf[16] = {};
  EXPECT_EQ(kelm_fread(buf, 1, 16, r), 7);
  EXPECT_STREQ(buf, "virtual");
  EXPECT_TRUE(kelm_file_exists(p.c_str()));
  // The read above left the position at 7, and the same stream comes back at 0.
  EXPECT_EQ(kelm_fopen(p.c_str(), "rb")->position, 0);  // rewound on every open

  // Reopening for writing empties it.
  KelmFile *w2 = kelm_fopen_vdisk(p.c_str(), "w");
  // Emptying happens in place: the pointer is the same, so r and w now see the new contents too.
  EXPECT_EQ(w2, w);
  EXPECT_EQ(w2->size, 0);
  kelm_fwrite("v2", 1, 2, w2);

  // A real file of that path wins.
  ::mkdir(path("vd").c_str(), 0755);
  write("vd/exported.kq", "disk");
  KelmFile *d = kelm_fopen(p.c_str(), "rb");
  ASSERT_NE(d, nullptr);
  // Ownership tells the two cases apart. This stream is an ordinary disk file, so the kelm_fclose
  // below really ends it, and the four bytes read are "disk" and not "v2".
  EXPECT_FALSE(vdisk_file_owned(d));
  EXPECT_EQ(kelm_fread(buf, 1, 16, d), 4);
  kelm_fclose(d);

  EXPECT_EQ(kelm_fopen_vdisk(path("vd/missing").c_str(), "r"), nullptr);
  EXPECT_EQ(kelm_fopen_vdisk(p.c_str(), "a"), nullptr);
  std::string long_key = "/" + std::string(70, 'k');
  EXPECT_EQ(kelm_fopen_vdisk(long_key.c_str(), "w"), nullptr);
}

// A memory read into a buffer of 16 bytes, from a stream holding one less, as many and one
// more: it copies what there is up to what was asked, never past the buffer.
TEST_F(DiskTest, AMemoryReadFillsItsBufferAtItsEndsAndOnePast) {
  for (int held : {15, 16, 17}) {
    SCOPED_TRACE(held);
    std::vector<uint8_t> bytes(static_cast<size_t>(held));
    for (int i = 0; i < held; i++) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>('a' + i);
    KelmFile *f = kelm_fopen_memory(bytes.data(), held);
    auto buffer = std::make_unique<uint8_t[]>(16);  // exactly its size, for ASan
    std::memset(buffer.get(), '.', 16);
    // With 15 bytes held, one '.' must survive at the end of the buffer. With 17, the position
    // stops at 16 and one byte stays unread.
    const int want = held < 16 ? held : 16;
    EXPECT_EQ(kelm_fread(buffer.get(), 1, 16, f), want);
    EXPECT_EQ(f->position, want);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.get()), 16),
              std::string(reinterpret_cast<char *>(bytes.data()), static_cast<size_t>(want)) +
                  std::string(static_cast<size_t>(16 - want), '.'));
    kelm_fclose(f);
  }
}

// A virtual disk's key fills the stream's name field: 63 characters and the terminator at
// most; a longer key is refused, not cut to a prefix another key could share.
TEST_F(DiskTest, AVirtualKeyFillsTheStreamsNameAtItsEndsAndOnePast) {
  constexpr int kField = static_cast<int>(sizeof(KelmFile::name));
  // With a field of 64 bytes the lengths are 62, 63 and 64: one to spare, exactly full with its
  // terminator, and one too long.
  for (int length : {kField - 2, kField - 1, kField}) {
    SCOPED_TRACE(length);
    // The filler letter depends on the length, 'k', 'l' and 'm' for these three. Virtual files
    // stay for the rest of the process, so keys of one letter would let the prefix lookup below
    // find the 63-character key of the round before.
    const std::string key =
        "/" + std::string(static_cast<size_t>(length - 1), static_cast<char>('a' + length % 26));
    KelmFile *w = kelm_fopen_vdisk(key.c_str(), "w");
    if (length >= kField) {
      EXPECT_EQ(w, nullptr);
      // Looks up the first 63 characters of the refused key; finding a stream would mean that the
      // key had been cut and stored after all.
      EXPECT_EQ(kelm_fopen_vdisk(key.substr(0, static_cast<size_t>(kField - 1)).c_str(), "r"), nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(w->name), key);
    // A terminator written one byte past the name would land in this field, and a zero here would
    // change how the stream behaves.
    EXPECT_NE(w->capacity, 0);  // the field after the name: still a growable stream
    kelm_fwrite("v", 1, 1, w);
    EXPECT_EQ(kelm_fopen_vdisk(key.c_str(), "r"), w);
  }
  // Keys of no character and of one.
  EXPECT_EQ(kelm_fopen_vdisk("", "w"), nullptr);
  EXPECT_NE(kelm_fopen_vdisk("k", "w"), nullptr);
}

// The virtual disk's table holds 512 streams: in a fresh process the 512th key is taken and
// the 513th refused.
TEST(VirtualDiskTable, FillsAtItsEndAndRefusesOnePast) {
  // In this style the child process runs the test program anew, so the table starts empty. A plain
  // fork would inherit the keys that earlier tests left, and the count would reach its limit too
  // early.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Tries 513 keys and expects 512 successes. Looking up the first key afterwards shows that the
  // refused one did not push out an existing entry. The outcome travels back as the exit status,
  // since the child's memory is not visible here.
  EXPECT_EXIT(
      {
        int made = 0;
        for (int i = 0; i < KELM_VDISK_MAX_FILES + 1; i++)
          made += kelm_fopen_vdisk(("/table/" + std::to_string(i)).c_str(), "w") != nullptr;
        const bool first_kept = kelm_fopen_vdisk("/table/0", "r") != nullptr;
        std::exit(made == KELM_VDISK_MAX_FILES && first_kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DiskTest, LoadFileReadsEverythingAndLeavesThePositionAtTheEnd) {
  std::string big(200000, 0);
  // Multiplying by 7 and keeping the low byte runs through all 256 values, so zero bytes and line
  // endings must pass unchanged.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  write("big.bin", big);
  KelmFile *f = kelm_load_file(path("big.bin").c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size, 200000);
  // The caller has to set the position to 0 before reading from the stream; data can be used
  // directly.
  EXPECT_EQ(f->position, f->size);
  EXPECT_EQ(std::memcmp(f->data, big.data(), big.size()), 0);
  // The byte after the contents is zero and is not counted in size, which lets a text file be used
  // as a C string.
  EXPECT_EQ(f->data[f->size], 0);
  kelm_destroy_buffer(f);
  EXPECT_EQ(kelm_load_file(path("missing").c_str()), nullptr);
}

TEST_F(DiskTest, CopyFileReportsEachFailureAndKeepsTheOldTarget) {
  write("src.bin", std::string(70000, 'a'));
  EXPECT_EQ(kelm_copy_file(path("src.bin").c_str(), path("dst.bin").c_str()), 0);
  EXPECT_EQ(read("dst.bin"), std::string(70000, 'a'));
  // The codes separate the two sides: 1 when the source cannot be read, 2 when the target cannot
  // be written, as with the missing folder on the next line.
  EXPECT_EQ(kelm_copy_file(path("nope").c_str(), path("dst.bin").c_str()), 1);
  EXPECT_EQ(kelm_copy_file(path("src.bin").c_str(), path("no/such/folder/x").c_str()), 2);
  // The target is a folder: nothing can be renamed over it; it stays, and no temporary
  // file is left behind.
  ::mkdir(path("target").c_str(), 0755);
  EXPECT_EQ(kelm_copy_file(path("src.bin").c_str(), path("target").c_str()), 2);
  struct stat st;
  ASSERT_EQ(::stat(path("target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  KelmFindData rec;
  // The search returns 0 for as long as it has an entry, and it lists "." and "..", which the
  // expected count includes.
  int found = kelm_find_first(dir.c_str(), "*", &rec, -1);
  int entries = 0;
  while (found == 0) {
    entries++;
    EXPECT_EQ(std::string(rec.name).find("~tmp-"), std::string::npos) << rec.name;
    found = kelm_find_next(&rec);
  }
  kelm_find_close(&rec);
  EXPECT_EQ(entries, 5);  // ., .., src.bin, dst.bin, target
}

// Each bound of the streams, tried at the bound and one past it: the bytes a memory stream
// holds, the pieces of zeros a disk write is made of, the room of a formatted write, the
// length of a line, the values of a typed array and the sizes of an LZ4 block. Memory streams
// here wrap blocks of exactly their size, so that ASan sees a byte read or written past them.
TEST_F(DiskTest, StreamsAtEachBoundAndOnePast) {
  auto text = [](KelmFile *m) { return std::string(reinterpret_cast<char *>(m->data), m->size); };
  // A formatted or typed write into a fresh buffer: what it returned, then what the buffer holds.
  auto into_buffer = [&](const std::function<int(KelmFile *)> &write) {
    KelmFile *m = kelm_create_buffer(0);
    const int r = write(m);
    std::string s = std::to_string(r) + ":" + text(m);
    kelm_destroy_buffer(m);
    return s;
  };
  // Every line kelm_fgets_sensitive gives for the bytes, lines of at most n - 1 bytes.
  auto lines_of = [](std::vector<uint8_t> bytes, int n) {
    KelmFile *f = kelm_fopen_memory(bytes.data(), static_cast<int>(bytes.size()));
    std::vector<std::string> lines = read_lines(f, n);
    kelm_fclose(f);
    std::string s;
    for (const std::string &l : lines) s += "[" + l + "]";
    return s;
  };
  // Takes the length explicitly because some inputs hold a zero byte, where a C string would end.
  auto bytes = [](const char *s, size_t n) { return std::vector<uint8_t>(s, s + n); };
  // A null source makes kelm_fwrite write zeros. The result counts items and the file shows bytes:
  // 257 x 2 gives "2:514 zeros".
  auto disk_zeros = [&](int size, int count) {
    KelmFile *d = kelm_fopen(path("zeros.bin").c_str(), "wb");
    const int r = kelm_fwrite(nullptr, size, count, d);
    kelm_fclose(d);
    const std::string back = read("zeros.bin");
    return std::to_string(r) + ":" + std::to_string(back.size()) +
           (back.find_first_not_of('\0') == std::string::npos ? " zeros" : " not zeros");
  };
  auto seek_by = [](int offset) {
    std::vector<uint8_t> four = {10, 20, 30, 40};
    KelmFile *f = kelm_fopen_memory(four.data(), 4);
    kelm_fseek(f, offset, SEEK_CUR);
    const int at = f->position;
    kelm_fclose(f);
    return std::to_string(at);
  };
  // An LZ4 block of `length` bytes of text written to memory of `room` bytes that cannot grow.
  auto lz4_into = [](int length, int room) {
    std::vector<uint8_t> block(static_cast<size_t>(room));
    KelmFile *f = kelm_fopen_memory(block.data(), room);
    const int r = kelm_fwrite_lz4("text that fills a block", length, f);
    kelm_fclose(f);
    return std::to_string(r);
  };
  // The empty block read back into a destination of `capacity` bytes.
  auto empty_block_into = [](int capacity) {
    KelmFile *m = kelm_create_buffer(0);
    kelm_fwrite_lz4(nullptr, 0, m);
    m->position = 0;
    uint8_t dest[1] = {0x77};
    const int r = kelm_fread_lz4(dest, capacity, m);
    kelm_destroy_buffer(m);
    return std::to_string(r) + ":" + std::to_string(dest[0]);
  };
  // Rows hold functions, so a stream exists only while its own row runs in the loop at the end;
  // `what` names the row when it fails.
  const struct {
    const char *what;
    std::function<std::string()> got;
    std::string want;
  } cases[] = {
      {"a memory stream of one byte reads it",
       [&] {
         std::vector<uint8_t> one = {0x5a};
         KelmFile *f = kelm_fopen_memory(one.data(), 1);
         const int v = kelm_fread_uint8(f);
         kelm_fclose(f);
         return std::to_string(v);
       },
       "90"},
      {"a value one byte longer than what is left takes what is left",
       [&] {
         std::vector<uint8_t> three = {1, 2, 3};
         KelmFile *f = kelm_fopen_memory(three.data(), 3);
         // 1 + 2 x 256 + 3 x 65536 = 197121, with the missing top byte taken as zero.
         const uint32_t v = kelm_fread_uint32(f);
         const int at = f->position;
         kelm_fclose(f);
         return std::to_string(v) + " at " + std::to_string(at);
       },
       "197121 at 3"},
      {"bytes of a memory stream one at a time, to its last and past it",
       [&] {
         std::vector<uint8_t> two = {'a', 'b'};
         KelmFile *f = kelm_fopen_memory(two.data(), 2);
         std::string got;
         for (int i = 0; i < 3; i++) got += std::to_string(kelm_fgetc(f)) + " ";
         kelm_fclose(f);
         return got;
       },
       "97 98 0 "},
      {"seeking to one before the start stops at it", [&] { return seek_by(-1); }, "0"},
      {"seeking to one past the end stops at it", [&] { return seek_by(5); }, "4"},
      {"seeking to the end", [&] { return seek_by(4); }, "4"},
      {"zeros of no size write nothing", [&] { return disk_zeros(0, 5); }, "0:0 zeros"},
      {"zeros of one piece of 256 bytes", [&] { return disk_zeros(256, 2); }, "2:512 zeros"},
      {"zeros of a piece and one byte", [&] { return disk_zeros(257, 2); }, "2:514 zeros"},
      {"zeros of one byte", [&] { return disk_zeros(1, 1); }, "1:1 zeros"},
      {"zeros ending one past the largest buffer are refused",
       [&] {
         return into_buffer([](KelmFile *m) {
           // One byte is already there, so INT32_MAX more would end at 2147483648, which a 32-bit
           // size cannot hold. The write is refused as a whole and the "a" stays.
           kelm_fwrite("a", 1, 1, m);
           return kelm_fwrite(nullptr, 1, INT32_MAX, m);
         });
       },
       "0:a"},
      {"a line that ends the stream without an ending", [&] { return lines_of(bytes("ab", 2), 64); }, "[ab]"},
      {"a line ending in CR at the end of the stream", [&] { return lines_of(bytes("a\r", 2), 64); }, "[a]"},
      {"a zero byte after a CR starts the next line",
       [&] {
         // After a CR the reader has to see whether an LF follows. The zero byte that it finds
         // instead belongs to the next line and must not be swallowed or taken for the end. Three
         // bytes are copied from the second line because a C string would stop at that zero.
         std::vector<uint8_t> b = bytes("ab\r\0cd", 6);
         KelmFile *f = kelm_fopen_memory(b.data(), 6);
         char line[8];
         kelm_fgets_sensitive(line, 8, f);
         std::string s = line;
         kelm_fgets_sensitive(line, 8, f);
         kelm_fclose(f);
         return s + "|" + std::string(line, 3);
       },
       std::string("ab|\0cd", 6)},
      {"a line of room 2 holds one byte", [&] { return lines_of(bytes("ab\n", 3), 2); }, "[a][b][]"},
      {"a line of room 1 holds nothing and reads nothing",
       [&] {
         std::vector<uint8_t> b = bytes("ab", 2);
         KelmFile *f = kelm_fopen_memory(b.data(), 2);
         auto *room = new char[1];
         room[0] = 'x';
         // Room for the terminator alone gives an empty line and leaves the position at 0, so a
         // loop that reads with n = 1 would never reach the end.
         const bool given = kelm_fgets_sensitive(room, 1, f) == room;
         std::string s = std::string(given ? "given " : "none ") + (room[0] ? "?" : "empty") + " at " +
                         std::to_string(f->position);
         delete[] room;
         kelm_fclose(f);
         return s;
       },
       "given empty at 0"},
      {"a line of room 0 is refused",
       [&] {
         std::vector<uint8_t> b = bytes("ab", 2);
         KelmFile *f = kelm_fopen_memory(b.data(), 2);
         char room[1] = {'x'};
         // With no room even for a terminator the buffer must stay untouched, hence the 'x' in the
         // expected text.
         const bool given = kelm_fgets_sensitive(room, 0, f) != nullptr;
         kelm_fclose(f);
         return std::string(given ? "given " : "none ") + room[0];
       },
       "none x"},
      {"a formatted write of one byte",
       [&] { return into_buffer([](KelmFile *m) { return kelm_fprintf_1d(m, "%d", 7); }); }, "1:7"},
      {"a formatted number's 1024 bytes are cut to 1023",
       [&] {
         // 1022 characters and "10" make 1024, one more than fits beside the terminator, so the
         // final 0 is dropped. The result is the 1023 bytes stored, not the full length that
         // snprintf would report.
         const std::string format = std::string(1022, 'x') + "%d";
         return into_buffer([&](KelmFile *m) { return kelm_fprintf_1d(m, format.c_str(), 10); });
       },
       "1023:" + std::string(1022, 'x') + "1"},
      {"a formatted number of 1023 bytes is whole",
       [&] {
         const std::string format = std::string(1021, 'x') + "%d";
         return into_buffer([&](KelmFile *m) { return kelm_fprintf_1d(m, format.c_str(), 10); });
       },
       "1023:" + std::string(1021, 'x') + "10"},
      {"four formatted numbers' 1024 bytes are cut to 1023",
       [&] {
         const std::string format = std::string(1020, 'x') + "%d%d%d%d";
         return into_buffer([&](KelmFile *m) { return kelm_fprintf_4x(m, format.c_str(), 1, 2, 3, 4); });
       },
       "1023:" + std::string(1020, 'x') + "123"},
      {"a formatted text as wide as its room is cut one short",
       [&] { return into_buffer([](KelmFile *m) { return kelm_fprintf_1s(m, "%20s", ""); }); },
       "19:" + std::string(19, ' ')},
      {"a formatted text one narrower than its room is whole",
       [&] { return into_buffer([](KelmFile *m) { return kelm_fprintf_1s(m, "%19s", ""); }); },
       "19:" + std::string(19, ' ')},
      {"a formatted text whose room is the allocator's limit",
       [&] {
         AllocLimit limit(4096);
         // The text writer's room is the length of the text, the length of the format and 16 more:
         // 4078 + 2 + 16 = 4096, exactly the limit. The "%20s" row follows the same sum: 0 + 4 +
         // 16 = 20 bytes hold 19 characters and the terminator.
         const std::string t(4096 - 16 - 2, 'q');
         return into_buffer([&](KelmFile *m) { return kelm_fprintf_1s(m, "%s", t.c_str()); });
       },
       "4078:" + std::string(4078, 'q')},
      {"a formatted text whose room is one past the allocator's limit",
       [&] {
         AllocLimit limit(4096);
         // One more character makes the room 4097. The allocation is refused, the writer returns 0
         // and the buffer stays empty.
         const std::string t(4096 - 16 - 2 + 1, 'q');
         return into_buffer([&](KelmFile *m) { return kelm_fprintf_1s(m, "%s", t.c_str()); });
       },
       "0:"},
      {"a formatted write into wrapped memory that is full",
       [&] {
         std::vector<uint8_t> two = {'-', '-'};
         KelmFile *f = kelm_fopen_memory(two.data(), 2);
         f->position = 2;
         const int r = kelm_fprintf_1d(f, "%d", 7);
         kelm_fclose(f);
         return std::to_string(r);
       },
       "0"},
      {"one typed value of each width written and read",
       [&] {
         return into_buffer([](KelmFile *m) {
           const int32_t i32 = -2;
           // In little-endian order 0x4142 is stored as 42 41, the letters "BA", after FE FF FF FF
           // for -2. The expected literal is split before "BA" because both letters are hex digits
           // and would otherwise extend the last escape.
           const int16_t i16 = 0x4142;
           kelm_fwrite_int32s(&i32, 1, m);
           kelm_fwrite_int16s(&i16, 1, m);
           m->position = 0;
           int32_t back32 = 0;
           int16_t back16 = 0;
           kelm_fread_int32s(&back32, 1, m);
           kelm_fread_int16s(&back16, 1, m);
           return static_cast<int>(back32 == i32 && back16 == i16);
         });
       },
       std::string("1:\xfe\xff\xff\xff"
                   "BA",
                   8)},
      {"an LZ4 block of one byte from nowhere is refused",
       [&] { return into_buffer([](KelmFile *m) { return kelm_fwrite_lz4(nullptr, 1, m); }); }, "-1:"},
      {"an LZ4 block into room for its length alone is refused", [&] { return lz4_into(3, 4); }, "-1"},
      {"an LZ4 block into room one byte short of it is refused", [&] { return lz4_into(3, 4 + 3); }, "-1"},
      {"an LZ4 block into room for all of it", [&] { return lz4_into(3, 4 + 4); }, "4"},
      {"the empty block into a destination of no bytes", [&] { return empty_block_into(0); }, "0:119"},
      {"the empty block into a destination of -1 bytes", [&] { return empty_block_into(-1); }, "-1:119"},
      {"the empty block into a destination larger than LZ4's largest input",
       [&] {
         // reserved, never touched unless the read fails and clears it
         const size_t huge = 0x7F000000;
         // 0x7F000000 bytes still fit an int but exceed LZ4's input limit of 0x7E000000. Without
         // reservation the pages cost nothing until they are touched, and reading the empty block
         // touches none.
         void *dest =
             mmap(nullptr, huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
         // This text differs from the expected "0", so a machine that cannot map the range reports
         // a failure instead of passing unnoticed.
         if (dest == MAP_FAILED) return std::string("no room");
         KelmFile *m = kelm_create_buffer(0);
         kelm_fwrite_lz4(nullptr, 0, m);
         m->position = 0;
         const int r = kelm_fread_lz4(dest, static_cast<int>(huge), m);
         kelm_destroy_buffer(m);
         munmap(dest, huge);
         return std::to_string(r);
       },
       "0"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
}

}  // namespace
