// File operations on RAM and host files: sharing, modes, charges, atomic host writes, copies,
// folders, deletion and the history events.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tests/save_fault.h"

#include "workstation/fs/fsapi.h"
#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"

namespace tvfs {
namespace {

struct Event {
  int kind;
  std::string path;
};
std::vector<Event> events;
void record_event(int kind, const char *path, const char *) { events.push_back({kind, path}); }

class Files : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    events.clear();
    saved = pdisk_history_event;
    pdisk_history_event = record_event;
  }
  void TearDown() override {
    pdisk_history_event = saved;
    DriveTest::TearDown();
  }
  void (*saved)(int, const char *, const char *) = nullptr;
};

TEST_F(Files, RamFilesAreSharedRecords) {
  const int before = num_pfiles;
  EXPECT_EQ(pfopen("/ram/none", "r"), nullptr);
  EXPECT_EQ(num_pfiles, before);
  FileRecord *a = pfopen("/ram/f", "w");
  ASSERT_NE(a, nullptr);
  pfwrite("0123456789", 1, 10, a);
  pfclose(a);
  EXPECT_EQ(get_mount_by_mount_point("/ram", MOUNT_ANY)->dirty, 1);
  FileRecord *b = pfopen("/ram/f", "a");
  EXPECT_EQ(b, a);
  pfwrite("abc", 1, 3, b);
  pfclose(b);
  EXPECT_EQ(read_file("/ram/f"), "0123456789abc");
  FileRecord *r = pfopen("/ram/f", "r");
  FileRecord *w = pfopen("/ram/f", "w");
  EXPECT_EQ(r, w);
  EXPECT_EQ(r->contents->length, 0);
  pfclose(w);
  char buf[4];
  EXPECT_EQ(pfread(buf, 1, 4, r), 0);
  EXPECT_EQ(pmkdir("/ram/dir"), 0);
  EXPECT_EQ(pmkdir("/ram/dir"), 1);
  EXPECT_EQ(pmkdir("/ram/f"), 1);
  EXPECT_EQ(pmkdir("bad path"), 1);
  for (const char *mode : {"r", "w", "a"}) EXPECT_EQ(pfopen("/ram/dir", mode), nullptr);
  EXPECT_EQ(pdisk_directory_exists("/ram/dir", 0), 1);
  EXPECT_EQ(pdisk_directory_exists("/ram/f", 1), 0);
  EXPECT_EQ(pdisk_directory_exists("/ram", 0), 0);
  EXPECT_EQ(pdisk_directory_exists("/ram", 1), 1);
  EXPECT_EQ(pfopen_ram_file("/ram/f", "w")->last_open, fake_now);
  EXPECT_EQ(pfopen_ram_file("/ram/missing", "r"), nullptr);
}

TEST_F(Files, HostReadsAreWholeOrCappedAndCharged) {
  put_host("/big.bin", std::string(1000000, 'x'));
  FileRecord *f = pfopen("/big.bin", "rm");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->contents->length, 262144);
  pfclose(f);
  tvlua::cpu_cycles = 0;
  f = pfopen("/big.bin", "r");
  EXPECT_EQ(f->contents->length, 1000000);
  EXPECT_EQ(tvlua::cpu_cycles, 125000);
  pfclose(f);
  EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_HOST), 0);
  tvlua::cpu_cycles = 0;
  EXPECT_EQ(pdisk_file_exists("/big.bin"), 1);
  EXPECT_EQ(tvlua::cpu_cycles, 16);
  EXPECT_EQ(pdisk_file_exists("/none.bin"), 0);
  EXPECT_EQ(pfopen("/none.bin", "r"), nullptr);
  EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_HOST), 0);
}

// A cart path names a cart only when the file's size and first bytes say so; only those are
// read, and a file that is no cart is neither mounted nor replaced by a write-back.
TEST_F(Files, CartFilesAreToldByTheirFirstBytes) {
  static const std::string kPngHead = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  const struct {
    const char *path;
    std::string bytes;
    uintmax_t size;  // when not 0: the file made that large, sparse
    int probe;
  } cases[] = {
      {"/new.tvq", "", 0, CART_FILE_CART},  // empty: a new cart
      {"/t.tvq", "tarvolin cartridge // x\nversion 2\n\n:: [eoc]\n", 0, CART_FILE_CART},
      {"/t1.tvq", "anything\nversion 1\n", 0, CART_FILE_CART},
      // a text cart's first line and a changed second: mounted, and read-only with its reason
      {"/tv.tvq", "tarvolin cartridge // x\nversiom 2\n\n:: [eoc]\n", 0, CART_FILE_CART},
      {"/notes.tvq", "just some notes\n", 0, CART_FILE_OTHER},
      {"/zeros.tvq", "", uintmax_t(1) << 30, CART_FILE_OTHER},
      {"/big.tvq", "tarvolin cartridge // x\nversion 2\n", uintmax_t(400) << 20, CART_FILE_OTHER},
      {"/r.tvq.rom", "tvq\x02\x01\0\0\0x", 0, CART_FILE_CART},
      {"/code.tvq.rom", "print(1)\n", 0, CART_FILE_CART},
      {"/bin.tvq.rom", std::string("\x01\x02\x03\x04", 4), 0, CART_FILE_OTHER},
      {"/big.tvq.rom", "tvq\x02", uintmax_t(100) << 20, CART_FILE_OTHER},
      {"/p.tvq.png", kPngHead + std::string("\0\0\x02\0\0\0\x01\x80", 8), 0, CART_FILE_CART},
      // a picture of another size: a picture cart whose header was changed, mounted read-only
      {"/small.tvq.png", kPngHead + std::string("\0\0\0\x10\0\0\0\x10", 8), 0, CART_FILE_CART},
      {"/jpeg.tvq.png", "\xff\xd8\xff\xe0 no picture cart", 0, CART_FILE_OTHER},
      // a picture's signature alone, and a card's header of 24 bytes under a changed signature
      {"/sig.tvq.png", kPngHead.substr(0, 8), 0, CART_FILE_CART},
      {"/sig7.tvq.png", kPngHead.substr(0, 7), 0, CART_FILE_OTHER},
      {"/head.tvq.png", "\x89PNX" + kPngHead.substr(4, 12) + std::string("\0\0\x02\0\0\0\x01\x80", 8), 0,
       CART_FILE_CART},
      {"/plain.txt", "tarvolin cartridge // x\nversion 2\n", 0, CART_FILE_OTHER},
      {"/none.tvq", "", 0, CART_FILE_NONE},
      // a second line of "version " to its last byte, and one byte short
      {"/v8.tvq", "x\nversion ", 0, CART_FILE_CART},
      {"/v7.tvq", "x\nversion", 0, CART_FILE_OTHER},
      // "version " running past the 512 bytes a probe reads
      {"/v512.tvq", std::string(504, 'x') + "\nversion 2\n", 0, CART_FILE_OTHER},
      {"/first.tvq", "tarvolin cartridge\nno version\n", 0, CART_FILE_CART},
      // a code cart's head: three bytes and two, text to past what is read, control bytes
      {"/3.tvq.rom", "tvq", 0, CART_FILE_CART},
      {"/2.tvq.rom", "tv", 0, CART_FILE_OTHER},
      {"/vqa.tvq.rom", std::string("\0vqa", 4), 0, CART_FILE_CART},
      {"/long.tvq.rom", std::string(600, 'a'), 0, CART_FILE_CART},
      {"/ctl.tvq.rom", "print(1)\x1f", 0, CART_FILE_OTHER},
      {"/sp.tvq.rom", "a b\r\n\tc", 0, CART_FILE_CART},
  };
  for (const auto &c : cases) {
    if (std::string(c.path) != "/none.tvq") put_host(c.path, c.bytes);
    if (c.size != 0) std::filesystem::resize_file(host(c.path), c.size);
  }
  for (const auto &c : cases) {
    EXPECT_EQ(probe_cart_file(c.path), c.probe) << c.path;
    EXPECT_EQ(pdisk_directory_exists(c.path, 1), c.probe == CART_FILE_CART) << c.path;  // mounted, or not
  }
  // what is no cart stays a file, whatever is asked of its name
  EXPECT_EQ(pmkdir("/zeros.tvq"), 1);
  EXPECT_EQ(write_file("/notes.tvq/main.lua", "x"), false);
  flush_dirty_mounts_immediately();
  EXPECT_EQ(get_host("/notes.tvq"), "just some notes\n");
  EXPECT_EQ(pfile_size64("/zeros.tvq", 0), int64_t(1) << 30);
  // a file too large to be any cart is not read whole, by any open
  EXPECT_EQ(pfopen("/big.tvq", "r"), nullptr);
  EXPECT_EQ(pdisk_cart_file_exists("/big.tvq"), 1);
  FileRecord *capped = pfopen("/big.tvq", "rm");
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(capped->contents->length, 262144);
  pfclose(capped);
  EXPECT_EQ(pdisk_cart_file_exists("/new.tvq"), 1);
  EXPECT_EQ(pdisk_cart_file_exists("/none.tvq"), 0);

  // each form's largest file and one byte more, looked at only (no cart is read for this)
  const struct {
    const char *path;
    std::string bytes;
    int64_t size;
    int probe;
  } sizes[] = {
      {"/max.tvq", "tarvolin cartridge // x\nversion 2\n", kMaxTextCartBytes, CART_FILE_CART},
      {"/max1.tvq", "tarvolin cartridge // x\nversion 2\n", kMaxTextCartBytes + 1, CART_FILE_OTHER},
      {"/max.tvq.rom", "tvq\x02", kMaxRomCartBytes, CART_FILE_CART},
      {"/max1.tvq.rom", "tvq\x02", kMaxRomCartBytes + 1, CART_FILE_OTHER},
      {"/max.tvq.png", kPngHead + std::string("\0\0\x02\0\0\0\x01\x80", 8), kMaxPngCartBytes, CART_FILE_CART},
      {"/max1.tvq.png", kPngHead + std::string("\0\0\x02\0\0\0\x01\x80", 8), kMaxPngCartBytes + 1,
       CART_FILE_OTHER},
  };
  for (const auto &c : sizes) {
    put_host(c.path, c.bytes);
    std::filesystem::resize_file(host(c.path), static_cast<uintmax_t>(c.size));
    EXPECT_EQ(probe_cart_file(c.path), c.probe) << c.path;
  }
}

// A file too large to read whole is still copied and appended to, a chunk at a time.
TEST_F(Files, LargeHostFilesAreStreamed) {
  put_host("/big.bin", "head");
  std::filesystem::resize_file(host("/big.bin"), uintmax_t(kMaxHostRead) + 1);
  int64_t bytes = 0;
  EXPECT_EQ(pcopy("/big.bin", "/copy.bin", &bytes), COPY_DONE);
  EXPECT_EQ(bytes, kMaxHostRead + 1);
  EXPECT_EQ(std::filesystem::file_size(host("/copy.bin")), uintmax_t(kMaxHostRead) + 1);
  std::filesystem::remove(host("/copy.bin"));
  FileRecord *f = pfopen("/big.bin", "a");
  ASSERT_NE(f, nullptr);
  pfwrite("tail", 1, 4, f);
  EXPECT_EQ(pfclose_checked(f), 0);
  EXPECT_EQ(std::filesystem::file_size(host("/big.bin")), uintmax_t(kMaxHostRead) + 5);
  std::ifstream in(host("/big.bin"), std::ios::binary);
  char head[4], tail[4];
  in.read(head, 4);
  in.seekg(-4, std::ios::end);
  in.read(tail, 4);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(tail, 4), "tail");
  // into RAM only with room for it, asked before a byte is read
  EXPECT_EQ(pcopy("/big.bin", "/ram/big.bin", &bytes), COPY_FAILED);
  EXPECT_EQ(get_ram_file_by_name("/ram/big.bin"), nullptr);
}

// On a full disk a copy, an append and a write fail as such, and the old bytes stay.
TEST_F(Files, AFullDiskFailsWritesAndKeepsTheOldBytes) {
  put_host("/a.txt", "old");
  put_host("/b.txt", "source");
  SaveFault fault;
  int64_t bytes = 0;
  EXPECT_EQ(pcopy("/b.txt", "/a.txt", &bytes), COPY_FAILED);
  FileRecord *f = pfopen("/a.txt", "a");
  pfwrite("more", 1, 4, f);
  EXPECT_EQ(pfclose_checked(f), -1);
  EXPECT_EQ(get_host("/a.txt"), "old");
  EXPECT_TRUE(events.empty()) << "nothing written enters the history";
}

TEST_F(Files, HostWritesReplaceTheFileAtTheClose) {
  put_host("/doc.txt", "old");
  FileRecord *f = pfopen("/doc.txt", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(get_host("/doc.txt"), "old");  // not emptied by the open
  pfwrite(std::string(800, 'n').data(), 1, 800, f);
  tvlua::cpu_cycles = 0;
  pfclose(f);
  EXPECT_EQ(tvlua::cpu_cycles, 100 + 69905);
  EXPECT_EQ(get_host("/doc.txt"), std::string(800, 'n'));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 0);
  EXPECT_EQ(events[0].path, "/doc.txt");
  EXPECT_EQ(pending_sync, 1);
  sync_fs(1);
  EXPECT_EQ(pending_sync, 0);

  // An append is charged for the bytes appended, not for the old ones read back to replace
  // the file in one step.
  const std::string appended(16, '+');
  tvlua::cpu_cycles = 0;
  f = pfopen("/doc.txt", "a");
  pfwrite(appended.data(), 1, 16, f);
  pfclose(f);
  EXPECT_EQ(tvlua::cpu_cycles, 2 + 69905);
  EXPECT_EQ(get_host("/doc.txt"), std::string(800, 'n') + appended);

  // A reboot drops a pending write: the host file keeps its bytes.
  f = pfopen("/doc.txt", "w");
  pfwrite("lost", 1, 4, f);
  pfile_reset();
  EXPECT_EQ(get_host("/doc.txt"), std::string(800, 'n') + appended);
  mount_host_path("/", drive.c_str());
  EXPECT_EQ(pfopen("/nofolder/x.txt", "w"), nullptr);
  EXPECT_EQ(pfopen("/x#\x01y", "w"), nullptr);  // control bytes never reach the host
}

TEST_F(Files, CopiesShadowsAndFolders) {
  put_host("/src.txt", "abc");
  EXPECT_EQ(fcopy("/src.txt", "/ram/dst"), 3);
  EXPECT_EQ(read_file("/ram/dst"), "abc");
  EXPECT_EQ(fcopy("/ram/dst", "/ram/dst"), 3);  // onto itself: kept, not emptied
  EXPECT_EQ(read_file("/ram/dst"), "abc");
  EXPECT_EQ(fcopy("/missing", "/ram/dst"), 0);
  EXPECT_EQ(read_file("/ram/dst"), "abc");
  put_host("/empty.txt", "");
  EXPECT_EQ(fcopy("/empty.txt", "/ram/dst"), 0);
  EXPECT_EQ(read_file("/ram/dst"), "");

  EXPECT_EQ(pfshadow("/src.txt"), 0);
  FileRecord *s = get_ram_file_by_name("/src.txt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(to_cstr(s->contents)), "abc");
  EXPECT_EQ(pfshadow("/missing"), 1);
  EXPECT_EQ(pfshadow("/ram/none"), 1);

  EXPECT_EQ(pmkdir("/newdir"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(host("/newdir")));
  EXPECT_EQ(pmkdir("/newdir"), -1);
  ASSERT_EQ(events.size(), 1u);  // only the folder that was made
  EXPECT_EQ(events[0].kind, 2);

  // a host folder is no file, not even an empty one: a folder named as a cart file neither
  std::filesystem::create_directories(host("/game.tvq"));
  put_host("/game.tvq/main.lua", "x");
  for (const char *mode : {"r", "rf"}) EXPECT_EQ(pfopen("/newdir", mode), nullptr) << mode;
  EXPECT_EQ(pfopen("/game.tvq", "rf"), nullptr);
  EXPECT_EQ(fcopy("/newdir", "/ram/dst"), 0);
  EXPECT_EQ(pfshadow("/newdir"), 1);
}

// A copy into RAM is found while the host file of its path is open (the open record has the
// same key), and copied again it takes the new bytes: one copy, not a second beside the first.
TEST_F(Files, AShadowIsFoundBesideAnOpenRecordOfItsPathAndCopiedAgainInPlace) {
  put_host("/s.txt", "abc");
  FileRecord *open = pfopen("/s.txt", "r");
  ASSERT_NE(open, nullptr);
  const int ram_files = pdisk_count_slots_by_kind(PFILE_RAM);
  EXPECT_EQ(pfshadow("/s.txt"), 0);
  FileRecord *s = get_ram_file_by_name("/s.txt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(to_cstr(s->contents)), "abc");
  put_host("/s.txt", "abcd");
  EXPECT_EQ(pfshadow("/s.txt"), 0);
  EXPECT_EQ(get_ram_file_by_name("/s.txt"), s);
  EXPECT_EQ(std::string(to_cstr(s->contents)), "abcd");
  EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_RAM), ram_files + 1);
  pfclose(open);
}

// Folders and carts copy whole: a folder with what it holds, a folder named as a cart stays a
// folder, a cart file stays a file of its form or is written afresh in another; a folder is
// never copied into itself.
TEST_F(Files, CopiesOfFoldersAndCarts) {
  const std::string cart =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\n--[[vok]]\n\"cls(3)\"\n:: [eoc]\n";
  put_host("/proj/main.lua", "print(1)");
  put_host("/proj/sub/deep/x.txt", "deep");
  put_host("/proj/inner.tvq", cart);  // a cart file inside travels as its bytes
  put_host("/fc.tvq/main.lua", "print(2)");
  put_host("/a.tvq", cart);
  put_host("/file.txt", "plain");
  std::filesystem::create_directories(host("/proj/empty"));

  const struct {
    const char *src, *dst;
    int result;
    const char *check;  // a file that must hold `want` after the copy
    const char *want;
  } cases[] = {
      {"/file.txt", "/file2.txt", COPY_DONE, "/file2.txt", "plain"},
      {"/proj", "/proj2", COPY_DONE, "/proj2/sub/deep/x.txt", "deep"},
      {"/proj", "/ram/p", COPY_DONE, "/ram/p/main.lua", "print(1)"},
      {"/ram/p", "/ram/q", COPY_DONE, "/ram/q/sub/deep/x.txt", "deep"},
      {"/fc.tvq", "/fc2.tvq", COPY_DONE, "/fc2.tvq/main.lua", "print(2)"},
      {"/a.tvq", "/b.tvq", COPY_DONE, "/b.tvq/main.lua", "\"cls(3)\""},
      {"/a.tvq", "/c.tvq.rom", COPY_DONE, "/c.tvq.rom/main.lua", "\"cls(3)\""},
      {"/a.tvq", "/d", COPY_DONE, "/d/main.lua", "\"cls(3)\""},
      {"/proj", "/e.tvq", COPY_DONE, "/e.tvq/sub/deep/x.txt", "deep"},
      {"/proj", "/proj", COPY_SAME, nullptr, nullptr},
      {"/a.tvq", "a.tvq", COPY_SAME, nullptr, nullptr},
      {"/file.txt", "/file.txt", COPY_SAME, nullptr, nullptr},
      {"/proj", "/proj/sub/again", COPY_INTO_ITSELF, nullptr, nullptr},
      {"/", "/x", COPY_INTO_ITSELF, nullptr, nullptr},
      {"/nothing", "/y", COPY_NO_SOURCE, nullptr, nullptr},
      {"bad path", "/y", COPY_NO_SOURCE, nullptr, nullptr},
      {"/file.txt", "bad path", COPY_FAILED, nullptr, nullptr},
      {"/proj", "/file.txt", COPY_FAILED, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    int64_t bytes = 0;
    EXPECT_EQ(pcopy(c.src, c.dst, &bytes), c.result) << c.src << " -> " << c.dst;
    if (c.check != nullptr) {
      flush_dirty_mounts_immediately();
      const std::string got = read_file(c.check);
      EXPECT_NE(got.find(c.want), std::string::npos) << c.src << " -> " << c.dst << ": " << got;
      EXPECT_GT(bytes, 0) << c.src;
    }
  }
  EXPECT_EQ(get_host("/file.txt"), "plain") << "a failed copy leaves the destination";
  EXPECT_FALSE(std::filesystem::exists(host("/proj/sub/again")));
  // what each copy is on the host
  EXPECT_TRUE(std::filesystem::is_directory(host("/proj2/empty")));
  EXPECT_EQ(get_host("/proj2/inner.tvq"), cart);
  EXPECT_TRUE(std::filesystem::is_directory(host("/fc2.tvq")));
  EXPECT_EQ(get_host("/b.tvq"), cart);
  EXPECT_EQ(get_host("/c.tvq.rom").substr(0, 3), "tvq");
  EXPECT_TRUE(std::filesystem::is_directory(host("/d")));
  EXPECT_TRUE(std::filesystem::is_regular_file(host("/e.tvq")));
  EXPECT_NE(get_host("/e.tvq").find(":: sub/deep/x.txt\n"), std::string::npos) << get_host("/e.tvq");
  // a copy onto a cart of its form replaces it, mounted or not
  put_host("/z.tvq", "tarvolin cartridge // x\nversion 2\n\n:: old.lua\n--[[vok]]\n\"\"\n:: [eoc]\n");
  EXPECT_EQ(read_file("/z.tvq/old.lua"), "--[[vok]]\n\"\"");
  int64_t bytes = 0;
  EXPECT_EQ(pcopy("/a.tvq", "/z.tvq", &bytes), COPY_DONE);
  EXPECT_EQ(get_host("/z.tvq"), cart);
  EXPECT_EQ(read_file("/z.tvq/old.lua"), "<none>");
  // a folder larger than one listing shows is not copied in part; one name fewer is all there
  pmkdir("/ram/many");
  for (int i = 1; i < kListedNamesMax; i++) write_file(("/ram/many/f" + std::to_string(i)).c_str(), "");
  EXPECT_EQ(pcopy("/ram/many", "/ram/many1", &bytes), COPY_DONE);
  EXPECT_EQ(read_file(("/ram/many1/f" + std::to_string(kListedNamesMax - 1)).c_str()), "");
  for (int i = 0; i < kListedNamesMax; i++) write_file(("/ram/many/f" + std::to_string(i)).c_str(), "");
  EXPECT_EQ(pcopy("/ram/many", "/ram/many2", &bytes), COPY_FAILED);
  EXPECT_EQ(pdisk_directory_exists("/ram/many2", 1), 0);
}

TEST_F(Files, DeletionOnHostAndInCartridges) {
  put_host("/full/a.txt", "a");
  delete_path("/full");
  EXPECT_TRUE(std::filesystem::exists(host("/full/a.txt")));
  EXPECT_TRUE(events.empty());  // nothing was deleted, nothing recorded
  delete_path("/full/a.txt");
  delete_path("/full");
  EXPECT_FALSE(std::filesystem::exists(host("/full")));
  EXPECT_EQ(events.size(), 2u);
  // a folder that holds only its metadata file goes with it; one that holds more keeps both
  put_host("/meta/.info.vok", "m");
  delete_path("/meta");
  EXPECT_FALSE(std::filesystem::exists(host("/meta")));
  put_host("/meta2/.info.vok", "m");
  put_host("/meta2/a.txt", "a");
  delete_path("/meta2");
  EXPECT_EQ(get_host("/meta2/.info.vok"), "m");
  EXPECT_EQ(get_host("/meta2/a.txt"), "a");

  put_host("/c.tvq",
           "tarvolin cartridge // x\nversion 2\n\n:: gfx/\n:: gfx/0.txt\nz\n:: main.lua\nm\n:: [eoc]\n");
  EXPECT_EQ(read_file("/c.tvq/gfx/0.txt"), "z");
  delete_path("/c.tvq/gfx");
  EXPECT_EQ(pdisk_directory_exists("/c.tvq/gfx", 1), 0);
  EXPECT_EQ(read_file("/c.tvq/gfx/0.txt"), "<none>");
  EXPECT_EQ(get_mount_by_mount_point("/c.tvq", MOUNT_ANY)->dirty, 1);
  flush_dirty_mounts_immediately();
  // the write-back keeps the cart's own first line
  EXPECT_EQ(get_host("/c.tvq"), "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nm\n:: [eoc]\n");

  // A changed cart deleted while the machine is held exclusively goes with its changes: its
  // file is removed and nothing writes it back once exclusive mode ends.
  ASSERT_TRUE(write_file("/c.tvq/main.lua", "changed"));
  const Mount *m = get_mount_by_mount_point("/c.tvq", MOUNT_ANY);
  ASSERT_NE(m, nullptr);
  const std::string main_origin = std::string(to_cstr(m->origin)) + "/main.lua";
  events.clear();
  app.exclusive_process = 3;
  delete_path("/c.tvq");
  EXPECT_EQ(get_mount_by_mount_point("/c.tvq", MOUNT_ANY), nullptr);
  EXPECT_EQ(get_ram_file_by_name(main_origin.c_str()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(host("/c.tvq")));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 1);
  app.exclusive_process = EXCLUSIVE_NONE;
  fake_now += 1000;
  flush_dirty_mounts_delayed();
  EXPECT_FALSE(std::filesystem::exists(host("/c.tvq")));

  write_file("/ram/k/x", "1");
  write_file("/ram/kx", "2");
  pmkdir("/ram/k");
  delete_path("/ram/k");
  EXPECT_EQ(read_file("/ram/k/x"), "<none>");
  EXPECT_EQ(read_file("/ram/kx"), "2");
  // A file goes alone, even with records below its path.
  write_file("/ram/a", "1");
  write_file("/ram/a/b", "2");
  delete_path("/ram/a");
  EXPECT_EQ(read_file("/ram/a"), "<none>");
  EXPECT_EQ(read_file("/ram/a/b"), "2");
}

// Host names, and the sizes a host file is read whole at, at each bound and one past: no
// control byte reaches the host, wherever it stands in the name, while a space and a tilde do;
// a file of the largest size read whole is read, one byte more is not (only streamed); the
// last chunk is kept whatever its length, down to a single byte; a host folder is asked
// whether it takes a file down to a name of one byte, and the host's reasons read in lower
// case from their first letter.
TEST_F(Files, HostNamesAndReadsAtTheirBoundsAndOnePast) {
  const struct {
    const char *path;  // past the '#', which ends what a path's own rules look at
    bool opens;
  } names[] = {
      {"/h#a b", true},     {"/h#a~b", true},    {"/h#a\x1f", false},
      {"/h#\x1f.b", false}, {"/h#a\x7f", false}, {"/h#a\x01", false},
  };
  for (const auto &c : names) {
    FileRecord *f = pfopen(c.path, "w");
    EXPECT_EQ(f != nullptr, c.opens) << c.path;
    if (f == nullptr) continue;
    pfwrite("1", 1, 1, f);
    EXPECT_EQ(pfclose_checked(f), 0) << c.path;
    EXPECT_EQ(get_host(c.path), "1") << c.path;
  }
  put_host("/one.bin", "x");
  EXPECT_EQ(read_file("/one.bin"), "x");
  put_host("/chunk1.bin", std::string(16385, 'c'));
  EXPECT_EQ(read_file("/chunk1.bin"), std::string(16385, 'c'));

  put_host("/max.bin", "head");
  std::filesystem::resize_file(host("/max.bin"), uintmax_t(kMaxHostRead));
  FileRecord *f = pfopen("/max.bin", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->contents->length, kMaxHostRead);
  pfclose(f);
  std::filesystem::resize_file(host("/max.bin"), uintmax_t(kMaxHostRead) + 1);
  EXPECT_EQ(pfopen("/max.bin", "r"), nullptr);
  EXPECT_EQ(pfshadow("/max.bin"), 1);

  // a mount's host folder is held to the same, from its first byte
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(drive);
  std::filesystem::create_directory(drive / "\x7f");
  ASSERT_EQ(mount_host_path("/odd", "\x7f"), 0);
  FileRecord *odd = pfopen("/odd/x", "w");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(odd, nullptr);
  pfclose(odd);
  // a host folder of a single byte is asked whether it takes a file, as a longer one is
  std::filesystem::current_path(drive);
  std::filesystem::create_directory(drive / "r");
  ASSERT_EQ(chmod(host("/r").c_str(), 0555), 0);
  ASSERT_EQ(mount_host_path("/ro", "r"), 0);
  const std::string read_only = holder_refusal("/ro/x.txt");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(read_only, "the folder /ro is read-only");

  // the host's reasons in lower case from the first letter, "A" too; an acronym stays
  const struct {
    int error;
    const char *reason;
  } reasons[] = {
      {E2BIG, "argument list too long"},
      {ENOENT, "no such file or directory"},
      {EDOTDOT, "RFS specific error"},
  };
  for (const auto &c : reasons) EXPECT_EQ(host_reason(c.error), c.reason) << c.error;

  // a folder is no obstacle to a look at it, a pipe is
  std::filesystem::create_directories(host("/folder"));
  EXPECT_EQ(pdisk_host_obstacle("/folder", 0, false), "");
  ASSERT_EQ(mkfifo(host("/pipe").c_str(), 0600), 0);
  EXPECT_EQ(pdisk_host_obstacle("/pipe", 0, false), "/pipe is a pipe, not a file");
  EXPECT_EQ(pdisk_host_obstacle("/folder/deeper/x.txt", 0, true), "");
}

// A copy's own bounds, each at the bound and one past: a folder tree as deep as a copy goes
// and one deeper, an empty file (copied as a file, not failed as nothing), a folder refused as
// a source before anything is charged, a folder's one left-out entry named as the first, its
// metadata file carried along, and the room in RAM to the last byte.
TEST_F(Files, CopyBoundsAtTheirEndsAndOnePast) {
  int64_t bytes = 0;
  std::string deep = "/deep";
  for (int i = 0; i < 64; i++) deep += "/d";
  put_host(deep + "/x", "64");
  EXPECT_EQ(pcopy("/deep", "/deep2", &bytes), COPY_DONE);
  EXPECT_EQ(get_host("/deep2" + deep.substr(5) + "/x"), "64");
  std::filesystem::create_directories(host(deep + "/d"));
  EXPECT_EQ(pcopy("/deep", "/deep3", &bytes), COPY_FAILED);
  EXPECT_FALSE(std::filesystem::exists(host("/deep3/d")));

  put_host("/empty.txt", "");
  EXPECT_EQ(fcopy("/empty.txt", "/empty2.txt"), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(host("/empty2.txt")));
  EXPECT_EQ(pcopy("/empty.txt", "/empty3.txt", &bytes), COPY_DONE);
  EXPECT_TRUE(std::filesystem::is_regular_file(host("/empty3.txt")));
  put_host("/new.tvq", "");  // an empty cart file: a new cart, copied as its bytes
  EXPECT_EQ(pcopy("/new.tvq", "/new2.tvq", &bytes), COPY_DONE);
  EXPECT_TRUE(std::filesystem::is_regular_file(host("/new2.tvq")));

  std::filesystem::create_directories(host("/folder"));
  tvlua::cpu_cycles = 0;
  EXPECT_EQ(fcopy("/folder", "/dst.txt"), 0);
  EXPECT_EQ(tvlua::cpu_cycles, 0);
  EXPECT_FALSE(std::filesystem::exists(host("/dst.txt")));

  put_host("/linked/a.txt", "a");
  put_host("/linked/.info.vok", "{title=\"t\"}");
  std::filesystem::create_symlink(host("/linked/a.txt"), host("/linked/b.txt"));
  CopyMisses missed;
  EXPECT_EQ(pcopy("/linked", "/linked2", &bytes, &missed), COPY_PARTIAL);
  EXPECT_EQ(missed.count, 1);
  EXPECT_EQ(missed.first.why, MISS_LINK);
  EXPECT_EQ(missed.first.from, "/linked/b.txt");
  EXPECT_EQ(get_host("/linked2/a.txt"), "a");
  EXPECT_EQ(get_host("/linked2/.info.vok"), "{title=\"t\"}");

  const int64_t used = pdisk_ram_file_bytes();
  EXPECT_EQ(pdisk_ram_room("/ram/room", 0, kRamFilesLimit - used), 1);
  EXPECT_EQ(pdisk_ram_room("/ram/room", 0, kRamFilesLimit - used + 1), 0);
  // a whole write's parts come to at most 2 GiB - 1 bytes; such a write into RAM is then
  // refused for room, before a byte of it is read (no part here holds its bytes)
  static const char none = 0;
  EXPECT_EQ(write_whole("/ram/big.txt", "w", {{&none, INT32_MAX - 1}, {&none, 1}}), kRamFull);
  EXPECT_EQ(write_whole("/ram/big.txt", "w", {{&none, INT32_MAX}, {&none, 1}}), kWriteFailed);
  EXPECT_EQ(pdisk_entry_kind("/ram/big.txt"), ENTRY_NONE);
}

// A copy job moves about a piece at a time: one chunk when the piece is a chunk, a second one
// when the piece is a byte more; a chunk whose last byte alone is not zero is written, not
// skipped as zeros; a
// chunk a byte short is the file's last.
TEST_F(Files, CopyJobPiecesAtAndPastAChunk) {
  std::string bytes_in(4 * 16384, 'p');
  bytes_in[16383] = 0;
  put_host("/four.bin", bytes_in);
  int r = COPY_MORE;
  CopyJob *j = copy_job_begin("/four.bin", "/four2.bin", &r);
  ASSERT_NE(j, nullptr);
  const struct { int64_t piece, moved; } steps[] = {{16384, 16384}, {16385, 32768}, {1, 16384}};
  for (const auto &s : steps) {
    int64_t moved = 0;
    EXPECT_EQ(copy_job_step(j, s.piece, &moved, nullptr), COPY_MORE) << s.piece;
    EXPECT_EQ(moved, s.moved) << s.piece;
  }
  int64_t moved = 0;
  EXPECT_EQ(copy_job_step(j, 1, &moved, nullptr), COPY_DONE);
  copy_job_end(j);
  EXPECT_EQ(get_host("/four2.bin"), bytes_in);
  // a chunk a byte short ends the file in the step that reads it
  put_host("/short.bin", std::string(16383, 's'));
  j = copy_job_begin("/short.bin", "/short2.bin", &r);
  ASSERT_NE(j, nullptr);
  moved = 0;
  EXPECT_EQ(copy_job_step(j, 1, &moved, nullptr), COPY_DONE);
  EXPECT_EQ(moved, 16383);
  copy_job_end(j);
  put_host("/last.bin", std::string("\0\0x", 3));
  EXPECT_EQ(pcopy("/last.bin", "/last2.bin", &moved), COPY_DONE);
  EXPECT_EQ(get_host("/last2.bin"), std::string("\0\0x", 3));
}

// The copy call gives way where its slice ends. A caller that can yield yields again, copying
// nothing, when it is resumed with no cycle of its budget left, and copies a piece with one
// left. One that cannot yield is stopped between pieces once its cycles pass the hard limit:
// at the limit it copies on to the end, one past it the call fails and leaves no file.
TEST_F(Files, CopyCallBudgetAtItsEndsAndOnePast) {
  using namespace tvlua;
  put_host("/two.bin", std::string((1 << 20) + 1, 't'));  // two of the largest pieces
  lua_State *L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  lua_pushcclosure(L, lua54_fcopy, 0);
  lua_setglobal(L, "cp");

  lua_State *co = lua_newthread(L);
  lua_getglobal(co, "cp");
  lua_pushstring(co, "/two.bin");
  lua_pushstring(co, "/co.bin");
  cpu_cycles_max = INT32_MAX;
  cpu_superyielding = 0x40000000;  // the first turn yields before any piece
  int nres = 0;
  ASSERT_EQ(lua_resume(co, L, 2, &nres), LUA_YIELD);
  cpu_superyielding = 0;
  const struct {
    int32_t room;
    bool copies;
  } turns[] = {{0, false}, {1, true}};
  for (const auto &t : turns) {
    cpu_cycles = 1000000;
    cpu_cycles_max = 1000000 + t.room;
    ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_YIELD) << t.room;
    EXPECT_EQ(cpu_cycles != 1000000, t.copies) << t.room;
  }
  cpu_cycles = 0;
  cpu_cycles_max = INT32_MAX;
  ASSERT_EQ(lua_resume(co, L, 0, &nres), LUA_OK);
  EXPECT_EQ(get_host("/co.bin"), get_host("/two.bin"));

  // From the main thread, which cannot yield: the cycles at the check between the two pieces
  // are those of a call the limit stops there.
  auto copy = [L](int32_t hard_max) {
    cpu_cycles = 0;
    cpu_cycles_hard_max = hard_max;
    cpu_hard_limit_deadline = 0;  // no grace: the limit stops the call at once
    lua_getglobal(L, "cp");
    lua_pushstring(L, "/two.bin");
    lua_pushstring(L, "/main.bin");
    const int status = lua_pcall(L, 2, 0, 0);
    lua_settop(L, 0);
    cpu_cycles_hard_max = INT32_MAX;
    return status;
  };
  ASSERT_NE(copy(0), LUA_OK);
  const int32_t at_check = cpu_cycles;
  EXPECT_FALSE(std::filesystem::exists(host("/main.bin")));
  EXPECT_NE(copy(at_check - 1), LUA_OK);
  EXPECT_FALSE(std::filesystem::exists(host("/main.bin")));
  EXPECT_EQ(copy(at_check), LUA_OK);
  EXPECT_EQ(get_host("/main.bin"), get_host("/two.bin"));
  cpu_overrun = 0;
  lua_close(L);
}

// A folder copied a piece at a time takes entries until the piece is moved: one entry of a
// piece's size, two when the piece is a byte more, and says it is done only after the last.
// A copy into a picture cart is held to what the picture holds once the last entry is in, not
// before: each file alone fits, the two together do not, and the copy is taken back.
TEST_F(Files, FolderCopyJobPiecesAndTheFitAtTheLastEntry) {
  for (const char *name : {"a", "b", "c", "d"}) put_host(std::string("/four/") + name, "0123456789");
  int r = COPY_MORE;
  CopyJob *j = copy_job_begin("/four", "/four2", &r);
  ASSERT_NE(j, nullptr);
  const struct {
    int64_t piece, moved;
    int result;
  } steps[] = {{10, 10, COPY_MORE}, {11, 20, COPY_MORE}, {1, 10, COPY_DONE}};
  for (const auto &s : steps) {
    int64_t moved = 0;
    EXPECT_EQ(copy_job_step(j, s.piece, &moved, nullptr), s.result) << s.piece;
    EXPECT_EQ(moved, s.moved) << s.piece;
  }
  copy_job_end(j);
  EXPECT_EQ(get_host("/four2/d"), "0123456789");

  uint32_t seed = 1;
  for (const char *name : {"/big/a", "/big/b"}) {
    std::string noise(150000, 0);
    for (char &c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    put_host(name, noise);
  }
  j = copy_job_begin("/big", "/p.tvq.png", &r);
  ASSERT_NE(j, nullptr);
  int64_t moved = 0;
  EXPECT_EQ(copy_job_step(j, 1, &moved, nullptr), COPY_MORE);
  CopyMisses missed;
  EXPECT_EQ(copy_job_step(j, 1, &moved, &missed), COPY_FAILED);
  EXPECT_EQ(missed.first.why, MISS_FORM);
  copy_job_end(j);
  EXPECT_FALSE(std::filesystem::exists(host("/p.tvq.png")));
}

// A new file is written for any length from nothing up, on the host and in RAM, and a negative
// one is refused; a plain first line holds spaces and tabs to its last byte, and no other
// control byte; a file's size is told up to the largest a 32-bit size holds.
TEST_F(Files, NewFilesFirstLinesAndSizesAtTheirBounds) {
  const struct {
    const char *path;
    std::string bytes;
    int64_t n;
    int result;
  } news[] = {
      {"/n0.txt", "", 0, 0},  {"/n1.txt", "x", 1, 0},    {"/ram/n0", "", 0, 0},
      {"/ram/n1", "y", 1, 0}, {"/ram/neg", "z", -1, -1}, {"/neg.txt", "z", -1, -1},
  };
  for (const auto &c : news) {
    EXPECT_EQ(pfwrite_new(c.path, reinterpret_cast<const uint8_t *>(c.bytes.data()), c.n), c.result)
        << c.path;
    EXPECT_EQ(read_file(c.path), c.result == 0 ? c.bytes : "<none>") << c.path;
  }
  const struct {
    std::string text;
    bool plain;
    const char *line;
  } lines[] = {
      {"a b\tc\n", true, "a b\tc"}, {"\n", true, ""},       {"a\x1f\n", false, ""},
      {"ab\x01\n", false, ""},      {"a\x7f\n", false, ""}, {"no line feed", false, ""},
  };
  for (const auto &c : lines) {
    ASSERT_TRUE(write_file("/ram/line", c.text));
    std::string line;
    EXPECT_EQ(pfile_first_line("/ram/line", 0, &line), c.plain) << c.text;
    if (c.plain) {
      EXPECT_EQ(line, c.line);
    }
  }
}

// A first line is looked for in a file's first 256 bytes, in RAM and on the host alike: a line
// feed at byte 255 (the head's last) ends a plain line, one at byte 256 is past it.
TEST_F(Files, AFirstLineFillsItsHeadAtItsEndsAndOnePast) {
  for (const char *path : {"/ram/head", "/head.txt"})
    for (size_t feed : {254, 255, 256}) {
      const std::string bytes = std::string(feed, 'h') + "\n" + std::string(40, 't');
      if (path[1] == 'r')
        ASSERT_TRUE(write_file(path, bytes));
      else
        put_host(path, bytes);
      std::string line = "untouched";
      EXPECT_EQ(pfile_first_line(path, 0, &line), feed < 256) << path << " " << feed;
      EXPECT_EQ(line, feed < 256 ? std::string(feed, 'h') : "untouched") << path << " " << feed;
    }
}

// Whether an entry reads, asked of the host as it stands: a socket is a file that will not
// open, and a file opens even as the lowest descriptor, when standard input is closed.
TEST_F(Files, EntryKindsTellWhatDoesNotOpen) {
  put_host("/a.txt", "a");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string where = host("/sock");
  ASSERT_LT(where.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, where.c_str(), where.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
  int error = 0;
  EXPECT_EQ(pdisk_entry_kind("/sock", &error), ENTRY_FILE);
  EXPECT_EQ(error, ENXIO);
  close(sock);

  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  close(0);
  errno = EIO;
  EXPECT_EQ(pdisk_entry_kind("/a.txt", &error), ENTRY_FILE);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  EXPECT_EQ(error, 0);
}

// A file gone from the host between a copy's plan and its turn is missed as unread, with the
// host's reason; one that became a folder is missed as unread before anything opens it, so no
// host reason comes with it.
TEST_F(Files, AFileGoneBeforeItsTurnIsMissedWithTheHostsReason) {
  put_host("/gone/a.txt", "a");
  put_host("/gone/b.txt", "b");
  const struct {
    const char *to;
    bool folder;  // b.txt made a folder, not taken away
    int error;
  } cases[] = {{"/ram/gone2", false, ENOENT}, {"/gone3", false, ENOENT}, {"/gone4", true, 0}};
  for (const auto &c : cases) {
    int r = COPY_MORE;
    CopyJob *j = copy_job_begin("/gone", c.to, &r);
    ASSERT_NE(j, nullptr) << c.to;
    std::filesystem::remove(host("/gone/b.txt"));
    if (c.folder) std::filesystem::create_directories(host("/gone/b.txt"));
    CopyMisses missed;
    int64_t moved = 0;
    while (r == COPY_MORE) r = copy_job_step(j, INT64_MAX, &moved, &missed);
    copy_job_end(j);
    EXPECT_EQ(r, COPY_PARTIAL) << c.to;
    EXPECT_EQ(missed.count, 1) << c.to;
    EXPECT_EQ(missed.first.why, MISS_READ) << c.to;
    EXPECT_EQ(missed.first.error, c.error) << c.to;
    EXPECT_EQ(missed.first.from, "/gone/b.txt") << c.to;
    std::filesystem::remove(host("/gone/b.txt"));
    put_host("/gone/b.txt", "b");
  }
}

TEST_F(Files, TraceDescribesAnOpen) {
  write_file("/ram/t", "1");
  testing::internal::CaptureStdout();
  trace_pfopen("/ram/t", "r");
  trace_pfopen("/ram/u", "r");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "@@ tracing pfopen /ram/t\n  p_path: /ram/t\n  resolved_origin: /ram/t (kind: 2)\n"
            "  get_ram_file_by_name result: 1\n  --> return ram file"
            "@@ tracing pfopen /ram/u\n  p_path: /ram/u\n  resolved_origin: /ram/u (kind: 2)\n"
            "  get_ram_file_by_name result: 0\n  ** could not find ram file: /ram/u\n");
}

}  // namespace
}  // namespace tvfs
