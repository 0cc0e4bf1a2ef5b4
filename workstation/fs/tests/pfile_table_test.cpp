// The file table: sorted insertion, probed and hashed lookup, holes and compaction.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "workstation/fs/pdisk.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {
namespace {

FileRecord *insert(const char *path) {
  Buffer *b = create_buffer_from_str(path);
  return pfile_insert(b, PFILE_RAM, b);
}

class FileTable : public testing::Test {
 protected:
  void SetUp() override {
    pfile_init();
    pfile_reset();
  }
  void TearDown() override { pfile_reset(); }
};

TEST_F(FileTable, InsertsInPathOrder) {
  EXPECT_EQ(get_index_by_name("/ram/a"), -1);
  insert("/ram/b");
  EXPECT_EQ(get_index_by_name("/ram/b"), 0);
  insert("/ram/a");
  insert("/ram/c");
  ASSERT_EQ(num_pfiles, 3);
  EXPECT_STREQ(to_cstr(pfiles[0]->path), "/ram/a");
  EXPECT_STREQ(to_cstr(pfiles[1]->path), "/ram/b");
  EXPECT_STREQ(to_cstr(pfiles[2]->path), "/ram/c");
  EXPECT_EQ(get_ram_file_by_name(nullptr), nullptr);
  EXPECT_EQ(get_ram_file_by_index(3), nullptr);
  EXPECT_EQ(get_ram_file_by_index(-1), nullptr);
}

TEST_F(FileTable, FindsEveryKeyAcrossProbesAndHoles) {
  char key[32];
  for (int i = 2999; i >= 0; i--) {  // reverse order: every insert shifts the array
    snprintf(key, sizeof key, "/ram/f%05d", i * 2);
    ASSERT_NE(insert(key), nullptr);
  }
  for (int i = 0; i < 3000; i++) {
    snprintf(key, sizeof key, "/ram/f%05d", i * 2);
    ASSERT_EQ(get_index_by_name(key), i) << key;
    snprintf(key, sizeof key, "/ram/f%05d", i * 2 + 1);
    ASSERT_EQ(get_index_by_name(key), -1) << key;
  }
  // A key between the probes at 1,024 and 2,048, found by the scan of that stretch only.
  EXPECT_EQ(get_index_by_name("/ram/f03000"), 1500);

  // Holes: cleared records stay in place until compaction and are skipped by lookups.
  clear_pfile(pfiles[1024]);
  clear_pfile(pfiles[1501]);
  EXPECT_EQ(get_index_by_name("/ram/f02048"), -1);
  EXPECT_EQ(get_index_by_name("/ram/f02046"), 1023);
  EXPECT_EQ(get_index_by_name("/ram/f02050"), 1025);
  EXPECT_EQ(get_index_by_name("/ram/f03000"), 1500);
  EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_FREE), 2);
  insert("/ram/f02049");  // inserted beside a hole
  EXPECT_EQ(pdisk_pfile_iterator(), 2999);
  EXPECT_EQ(num_pfiles, 2999);
  for (int i = 1; i < num_pfiles; i++)
    ASSERT_LT(strcmp(to_cstr(pfiles[i - 1]->path), to_cstr(pfiles[i]->path)), 0);
  EXPECT_STREQ(to_cstr(pdisk_pfile_iterator_item(1024)->path), "/ram/f02049");
  EXPECT_EQ(pdisk_pfile_iterator_item(2999), nullptr);
}

TEST_F(FileTable, RefusesTheInsertBeyondCapacity) {
  char key[32];
  for (int i = 0; i < kMaxPfiles; i++) {
    snprintf(key, sizeof key, "/r/%07d", i);
    ASSERT_NE(insert(key), nullptr);
  }
  Buffer *b = create_buffer_from_str("/r/x");
  EXPECT_EQ(pfile_insert(b, PFILE_RAM, b), nullptr);
  destroy_buffer(b);
  EXPECT_EQ(get_index_by_name("/r/0200000"), 200000);
}

// An insert moves every later record up one: the table's front taken when one record short of
// full (the move reaches the second-last slot) and when full but one (it reaches the last), and
// a further insert at the front refused with the table unchanged.
TEST_F(FileTable, AnInsertAtTheFrontMovesTheTableAtItsEndsAndOnePast) {
  char key[32];
  for (int i = 2; i < kMaxPfiles; i++) {
    snprintf(key, sizeof key, "/r/%07d", i);
    ASSERT_NE(insert(key), nullptr);
  }
  for (int i : {1, 0}) {
    snprintf(key, sizeof key, "/r/%07d", i);
    ASSERT_NE(insert(key), nullptr) << i;
    EXPECT_EQ(get_index_by_name(key), 0);
  }
  ASSERT_EQ(num_pfiles, kMaxPfiles);
  Buffer *b = create_buffer_from_str("/r/");
  EXPECT_EQ(pfile_insert(b, PFILE_RAM, b), nullptr);
  destroy_buffer(b);
  EXPECT_EQ(num_pfiles, kMaxPfiles);
  EXPECT_STREQ(to_cstr(pfiles[1]->path), "/r/0000001");
  EXPECT_STREQ(to_cstr(pfiles[kMaxPfiles - 1]->path), "/r/0262143");
  EXPECT_EQ(get_index_by_name("/r/0200000"), 200000);
  EXPECT_EQ(get_index_by_name("/r/"), -1);
}

// An open record of a host file is keyed by its path as a RAM file is, so records of one key
// sit together in either order: the RAM file among them is found wherever it sits, the first
// slot and the last included, and past a hole; a key with no RAM file finds none, not the next
// key's. Fillers put the first host record of the key on the probe at 1,024.
TEST_F(FileTable, FindsTheRamFileAmongTheRecordsOfItsKey) {
  const struct {
    int fillers;
    const char *kinds;  // records of "/k" in the order inserted: h host, r RAM, f host then cleared
    bool found;
  } cases[] = {{0, "r", true},   {0, "h", false},   {0, "hr", true},    {0, "rh", true},
               {0, "hfr", true}, {0, "hhf", false}, {1024, "hr", true}, {1024, "h", false}};
  for (const auto &c : cases) {
    pfile_reset();
    char key[32];
    for (int i = 0; i < c.fillers; i++) {
      snprintf(key, sizeof key, "/a%04d", i);
      ASSERT_NE(insert(key), nullptr);
    }
    for (const char *k = c.kinds; *k != 0; k++) {
      Buffer *b = create_buffer_from_str("/k");
      FileRecord *f = pfile_insert(b, *k == 'r' ? PFILE_RAM : PFILE_HOST, b);
      ASSERT_NE(f, nullptr);
      if (*k == 'f') clear_pfile(f);
    }
    FileRecord *ram = get_ram_file_by_name("/k");
    EXPECT_EQ(ram != nullptr, c.found) << c.fillers << c.kinds;
    if (ram != nullptr) EXPECT_STREQ(to_cstr(ram->path), "/k");
    if (!c.found) {  // and with a RAM file of the next key after them
      insert("/l");
      EXPECT_EQ(get_ram_file_by_name("/k"), nullptr) << c.fillers << c.kinds;
    }
  }
}

class FileSize : public DriveTest {};

TEST_F(FileSize, OfRamAndHostFiles) {
  put_host("/a.txt", "hello");
  write_file("/ram/x", "123");
  const struct {
    const char *path;
    int32_t size;
  } cases[] = {{"/a.txt", 5},    {"/missing", 0},         {"/ram/x", 3},
               {"/ram/none", 0}, {"/i32.bin", INT32_MAX}, {"/i32p1.bin", INT32_MAX}};
  // the largest size the answer holds, and one byte more, told as the largest
  put_host("/i32.bin", "");
  std::filesystem::resize_file(host("/i32.bin"), uintmax_t(INT32_MAX));
  put_host("/i32p1.bin", "");
  std::filesystem::resize_file(host("/i32p1.bin"), uintmax_t(INT32_MAX) + 1);
  for (const auto &c : cases) {
    Buffer *p = create_buffer_from_str(c.path);
    EXPECT_EQ(pfile_size(p, 0), c.size) << c.path;
    destroy_buffer(p);
  }
}

}  // namespace
}  // namespace tvfs
