// zlib streams through the PNG library, and the zip writer with its two switches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/deflate.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "tests/support/run_program.h"

namespace {

TEST(Deflate, RoundTripAndZlibCompatibility) {
  std::string text;
  for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i % 50) + "\n";
  uint8_t *packed = nullptr;
  int packed_len = 0;
  ASSERT_EQ(kelm_compress(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()),
                          &packed, &packed_len),
            0u);
  ASSERT_GT(packed_len, 0);
  EXPECT_LT(packed_len, static_cast<int>(text.size()) / 4);
  EXPECT_EQ(kelm_block_size(packed), packed_len + 16);  // an engine block: kelm_free works

  // Any zlib reader understands it.
  std::vector<uint8_t> plain(text.size());
  uLongf plain_len = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &plain_len, packed, static_cast<uLong>(packed_len)), Z_OK);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(plain_len)), text);

  uint8_t *back = nullptr;
  int back_len = 0;
  ASSERT_EQ(kelm_decompress(packed, packed_len, &back, &back_len), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), static_cast<size_t>(back_len)), text);
  kelm_free(back);

  // A corrupt stream gives the library's error and no output.
  packed[packed_len / 2] ^= 0x55;
  packed[2] = 0xFF;
  back = nullptr;
  EXPECT_NE(kelm_decompress(packed, packed_len, &back, &back_len), 0u);
  EXPECT_EQ(back, nullptr);
  kelm_free(packed);

  kelm_set_zlib_window_size(32768);
  ASSERT_EQ(kelm_compress(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()),
                          &packed, &packed_len),
            0u);
  kelm_free(packed);
  kelm_set_zlib_window_size(512);
}

// The lengths at their ends and one past: nothing packs into a stream that unpacks to nothing,
// while unpacking nothing is the library's own "too short" error; a negative length is refused.
TEST(Deflate, LengthsAtTheirEndsAndOnePast) {
  const uint8_t byte = 0;
  uint8_t *packed = nullptr;
  int packed_len = -1;
  ASSERT_EQ(kelm_compress(&byte, 0, &packed, &packed_len), 0u);
  ASSERT_GT(packed_len, 0);
  uint8_t *back = nullptr;
  int back_len = -1;
  EXPECT_EQ(kelm_decompress(packed, packed_len, &back, &back_len), 0u);
  EXPECT_EQ(back_len, 0);
  kelm_free(back);
  kelm_free(packed);
  struct Case {
    const char *what;
    bool compress;
    int length;
    unsigned err;
  } cases[] = {
      {"compress -1 bytes", true, -1, 83},
      {"decompress no byte", false, 0, 53},
      {"decompress -1 bytes", false, -1, 83},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t *out = nullptr;
    int out_len = -1;
    EXPECT_EQ(c.compress ? kelm_compress(&byte, c.length, &out, &out_len)
                         : kelm_decompress(&byte, c.length, &out, &out_len),
              c.err);
    EXPECT_EQ(out, nullptr);
  }
}

// The window size at its ends and one past: the writer reaches 20,000 bytes back (a block of
// noise given twice packs to about half) only under a window of 32,768; a size that is no power
// of two, or past either end, leaves the window as it was.
TEST(Deflate, WindowSizesAtTheirEndsAndOnePast) {
  std::string noise(20000, '\0');
  unsigned x = 1;
  for (char &c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::string twice = noise + noise;
  struct Case {
    int from, to;
    bool reaches;
  } cases[] = {
      {512, 32768, true}, {512, 65536, false}, {32768, 16384, false}, {32768, 1, false},
      {32768, 0, true},   {32768, 3, true},    {32768, -2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " then " + std::to_string(c.to));
    kelm_set_zlib_window_size(c.from);
    kelm_set_zlib_window_size(c.to);
    uint8_t *packed = nullptr;
    int packed_len = 0;
    ASSERT_EQ(kelm_compress(reinterpret_cast<const uint8_t *>(twice.data()), static_cast<int>(twice.size()),
                            &packed, &packed_len),
              0u);
    EXPECT_EQ(packed_len < 30000, c.reaches) << packed_len;
    uint8_t *back = nullptr;
    int back_len = 0;
    ASSERT_EQ(kelm_decompress(packed, packed_len, &back, &back_len), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), static_cast<size_t>(back_len)), twice);
    kelm_free(back);
    kelm_free(packed);
  }
  kelm_set_zlib_window_size(512);
}

class Zip : public testing::Test {
 protected:
  void SetUp() override { dir = vt_test::make_temp_dir("kelm_zip"); }
  void TearDown() override { vt_test::remove_tree(dir); }

  // zipinfo's listing: one "mode ... name" line per entry.
  std::vector<std::string> listing(const std::string &zip) {
    vt_test::RunOptions opt;
    opt.args = {zip};
    auto r = vt_test::run_program("/usr/bin/zipinfo", opt);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> entries;
    std::stringstream s(r.out);
    for (std::string line; std::getline(s, line);) {
      std::stringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      // mode, "3.0" (made by), "unx", size, ..., name
      if (f.size() >= 4 && f[1] == "3.0" && f[2] == "unx") entries.push_back(f[0] + " " + f.back());
    }
    return entries;
  }
  std::string dir;
};

TEST_F(Zip, EntriesCarryUnixModesAndTheExecutableSwitch) {
  std::string zip = dir + "/out.zip";
  const char body[] = "#!/bin/sh\necho hi\n";
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "game/", nullptr, 0, nullptr, 0, 9), 1);
  mz_set_executable_bit_on_next_file();
  ASSERT_EQ(
      mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "game/run", body, sizeof body - 1, nullptr, 0, 9),
      1);
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "game/data.vok", body, sizeof body - 1,
                                                    nullptr, 0, 0),
            1);
  // The switch applied to one entry only.
  EXPECT_EQ(listing(zip), (std::vector<std::string>{"?rwxrwxr-x game/", "-rwxrwxr-x game/run",
                                                    "-rw-r--r-- game/data.vok"}));

  // Every central directory entry: made by UNIX 3.0, needs version 1.0 to extract.
  std::ifstream in(zip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int central = 0;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    EXPECT_EQ(bytes.substr(at + 4, 4), std::string("\x1e\x03\x0a\x00", 4));
    central++;
  }
  EXPECT_EQ(central, 3);

  vt_test::RunOptions opt;
  opt.args = {"-p", zip, "game/run"};
  auto r = vt_test::run_program("/usr/bin/unzip", opt);
  EXPECT_EQ(r.out, body);
}

TEST_F(Zip, ForceSwitchStartsANewArchive) {
  std::string zip = dir + "/out.zip";
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "a.txt", "a", 1, nullptr, 0, 6), 1);
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "b.txt", "b", 1, nullptr, 0, 6), 1);
  EXPECT_EQ(listing(zip).size(), 2u);
  mz_set_force_create_new_file();
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "c.txt", "c", 1, nullptr, 0, 6), 1);
  EXPECT_EQ(listing(zip), (std::vector<std::string>{"-rw-r--r-- c.txt"}));
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "d.txt", "d", 1, nullptr, 0, 6), 1);
  EXPECT_EQ(listing(zip).size(), 2u);  // cleared after one use
}

TEST_F(Zip, FailuresLeaveTheArchiveAsItWas) {
  std::string zip = dir + "/out.zip";
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "a.txt", "a", 1, nullptr, 0, 6), 1);
  std::ifstream in(zip, std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "", "x", 1, nullptr, 0, 6), 0);
  EXPECT_EQ(
      mz_zip_add_mem_to_archive_file_in_place((dir + "/no/such/dir.zip").c_str(), "a", "x", 1, nullptr, 0, 6),
      0);
  // only a file is read or replaced: a pipe there is neither waited on nor replaced
  ASSERT_EQ(mkfifo((dir + "/pipe.zip").c_str(), 0644), 0);
  EXPECT_EQ(mz_zip_add_mem_to_archive_file_in_place((dir + "/pipe.zip").c_str(), "a", "x", 1, nullptr, 0, 6),
            0);
  mz_set_force_create_new_file();
  EXPECT_EQ(mz_zip_add_mem_to_archive_file_in_place((dir + "/pipe.zip").c_str(), "a", "x", 1, nullptr, 0, 6),
            0);
  struct stat st;
  EXPECT_TRUE(stat((dir + "/pipe.zip").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  std::ofstream(dir + "/notzip.zip") << "this is not an archive";
  EXPECT_EQ(
      mz_zip_add_mem_to_archive_file_in_place((dir + "/notzip.zip").c_str(), "a", "x", 1, nullptr, 0, 6), 0);
  std::ifstream in2(zip, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(before, after);
}

// Comments on entries, the first of the archive among them, and an archive that another writer
// made (its first entry marked as made by DOS) taking one more: every central directory entry
// is found past the name, extra field and comment of the one before, and marked made by UNIX
// 3.0, needing 1.0, with the flags of its level as its local header has them.
TEST_F(Zip, CommentsAndEntriesOfAnotherWriter) {
  const std::string zip = dir + "/out.zip";
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "a.txt", "a", 1, "first", 5, 9), 1);
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "b.txt", "bb", 2, "second one", 10, 1), 1);
  std::string bytes = vt_test::read_file(zip);
  const size_t first = bytes.find("PK\x01\x02");
  ASSERT_NE(first, std::string::npos);
  bytes[first + 4] = 20, bytes[first + 5] = 0;  // made by DOS, 2.0
  KelmZip *z = kelm_zip_begin(bytes.data(), bytes.size());
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(kelm_zip_add(z, "c.txt", "ccc", 3, 6, false), 1);
  uint8_t *out = nullptr;
  size_t n = 0;
  ASSERT_EQ(kelm_zip_finish(z, &out, &n), 1);
  bytes.assign(reinterpret_cast<char *>(out), n);
  std::free(out);
  ASSERT_TRUE(vt_test::write_file(zip, bytes));

  const char flags[3] = {2, 4, 0};  // deflated at the most, the least and the usual level
  int central = 0;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    SCOPED_TRACE(central);
    EXPECT_EQ(bytes.substr(at + 4, 4), std::string("\x1e\x03\x0a\x00", 4));
    const auto u32 = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                                   static_cast<uint8_t>(bytes[i + 2]) << 16 |
                                   static_cast<uint8_t>(bytes[i + 3]) << 24);
    };
    const size_t local = u32(at + 42);
    EXPECT_EQ(bytes.substr(local + 4, 2), std::string("\x0a\x00", 2));
    EXPECT_EQ(bytes.substr(local + 6, 2), bytes.substr(at + 8, 2));  // the flags
    if (central < 3) {
      EXPECT_EQ(bytes[at + 8], flags[central]);
    }
    central++;
  }
  EXPECT_EQ(central, 3);
  int err = 0;
  zip_t *check = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(check, nullptr) << err;
  const char *want[] = {"first", "second one", nullptr};
  for (zip_uint64_t i = 0; i < 3; i++) {
    zip_uint32_t len = 0;
    const char *comment = zip_file_get_comment(check, i, &len, 0);
    EXPECT_EQ(want[i] ? std::string(want[i]) : "", comment ? std::string(comment, len) : "") << i;
  }
  zip_discard(check);
  vt_test::RunOptions opt;
  opt.args = {"-tq", zip};
  EXPECT_EQ(vt_test::run_program("/usr/bin/unzip", opt).exit_status, 0);
  // a name that is not UTF-8 is refused, and nothing of it is kept
  z = kelm_zip_begin();
  EXPECT_EQ(kelm_zip_add(z, "bad\xff.txt", "x", 1, 6, false), 0);
  kelm_zip_discard(z);
}

// Lengths at their ends and one past: an entry of no byte that is no folder and one of a byte;
// a file already where the archive goes of no byte (taken as no archive: replaced) and of one
// byte (no archive: refused and kept).
TEST_F(Zip, LengthsAtTheirEndsAndOnePast) {
  const std::string zip = dir + "/out.zip";
  EXPECT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "empty.txt", "", 0, nullptr, 0, 6), 1);
  EXPECT_EQ(mz_zip_add_mem_to_archive_file_in_place(zip.c_str(), "one.txt", "1", 1, nullptr, 0, 6), 1);
  EXPECT_EQ(listing(zip), (std::vector<std::string>{"-rw-r--r-- empty.txt", "-rw-r--r-- one.txt"}));
  struct Case {
    const char *what;
    std::string there;
    int added;
  } cases[] = {
      {"an empty file", "", 1},
      {"a file of one byte", "P", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/there.zip";
    ASSERT_TRUE(vt_test::write_file(path, c.there));
    EXPECT_EQ(mz_zip_add_mem_to_archive_file_in_place(path.c_str(), "a.txt", "a", 1, nullptr, 0, 6), c.added);
    if (c.added) {
      EXPECT_EQ(listing(path), (std::vector<std::string>{"-rw-r--r-- a.txt"}));
    } else {
      EXPECT_EQ(vt_test::read_file(path), c.there);
    }
  }
}

// An archive built whole in memory: consistent by libzip's own check and by unzip's test, with
// the modes of its entries; one read back from its bytes takes more entries, and bytes that are
// no archive are refused. The one-entry add leaves nothing beside the archive.
TEST_F(Zip, ArchivesBuiltInMemoryAreWholeAndConsistent) {
  KelmZip *z = kelm_zip_begin();
  ASSERT_NE(z, nullptr);
  const std::string big(100000, 'b');
  EXPECT_EQ(kelm_zip_add(z, "p/", nullptr, 0, 6, false), 1);
  EXPECT_EQ(kelm_zip_add(z, "p/run", "#!/bin/sh\n", 10, 6, true), 1);
  EXPECT_EQ(kelm_zip_add(z, "p/big.dat", big.data(), big.size(), 6, false), 1);
  EXPECT_EQ(kelm_zip_add(z, "", "x", 1, 6, false), 0);
  uint8_t *bytes = nullptr;
  size_t n = 0;
  ASSERT_EQ(kelm_zip_finish(z, &bytes, &n), 1);
  const std::string zip = dir + "/mem.zip";
  ASSERT_TRUE(vt_test::write_file(zip, std::string(reinterpret_cast<char *>(bytes), n)));
  int err = 0;
  zip_t *check = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(check, nullptr) << err;
  zip_discard(check);
  vt_test::RunOptions opt;
  opt.args = {"-tq", zip};
  EXPECT_EQ(vt_test::run_program("/usr/bin/unzip", opt).exit_status, 0);
  EXPECT_EQ(listing(zip),
            (std::vector<std::string>{"?rwxrwxr-x p/", "-rwxrwxr-x p/run", "-rw-r--r-- p/big.dat"}));

  // more entries on the same bytes
  z = kelm_zip_begin(bytes, n);
  std::free(bytes);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(kelm_zip_add(z, "p/more.txt", "m", 1, 0, false), 1);
  ASSERT_EQ(kelm_zip_finish(z, &bytes, &n), 1);
  ASSERT_TRUE(vt_test::write_file(zip, std::string(reinterpret_cast<char *>(bytes), n)));
  std::free(bytes);
  EXPECT_EQ(listing(zip).size(), 4u);
  EXPECT_EQ(kelm_zip_begin("not an archive", 14), nullptr);
  // an archive with no entries is still one
  z = kelm_zip_begin();
  ASSERT_EQ(kelm_zip_finish(z, &bytes, &n), 1);
  ASSERT_TRUE(vt_test::write_file(dir + "/empty.zip", std::string(reinterpret_cast<char *>(bytes), n)));
  std::free(bytes);
  check = zip_open((dir + "/empty.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(check, nullptr) << err;
  EXPECT_EQ(zip_get_num_entries(check, 0), 0);
  zip_discard(check);

  const std::string alone = vt_test::make_temp_dir("kelm_zip_alone");
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place((alone + "/a.zip").c_str(), "a", "x", 1, nullptr, 0, 6),
            1);
  ASSERT_EQ(mz_zip_add_mem_to_archive_file_in_place((alone + "/a.zip").c_str(), "b", "y", 1, nullptr, 0, 6),
            1);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(alone))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.zip"});
  vt_test::remove_tree(alone);
}

}  // namespace
