// Mounts: resolution through the deepest mount, cartridge auto-mounting, write-back under a
// fake clock, failed write-backs, pruning and the limit on the table.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/pdisk_fixture.h"

namespace tvfs {
namespace {

const std::string kCart = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n:: [eoc]\n";

class Mounts : public DriveTest {
 protected:
  static std::string packed_cart(CartForm form);
};

TEST_F(Mounts, ResolveThroughTheDeepestMount) {
  int kind = MOUNT_NONE;
  EXPECT_EQ(origin_of("/desktop/b.txt", &kind), drive.string() + "/desktop/b.txt");
  EXPECT_EQ(kind, MOUNT_HOST);
  EXPECT_EQ(origin_of("/ram/x/y", &kind), "/ram/x/y");
  EXPECT_EQ(kind, MOUNT_RAM);
  // The earlier of two mounts with one mount point wins.
  mount_host_path("/m", "/first");
  mount_host_path("/m", "/second");
  EXPECT_EQ(origin_of("/m/f", &kind), "/first/f");
  // Host origins stay under their mount whatever follows a "#".
  EXPECT_EQ(origin_of("/x#/../../../etc/passwd", &kind), drive.string() + "/etc/passwd");
  kind = 7;
  EXPECT_EQ(origin_of("a b", &kind), "");
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(mount_p_path("/p", nullptr), nullptr);
  EXPECT_EQ(mount_p_path("/p", "bad path"), nullptr);
  EXPECT_EQ(mount_p_path(nullptr, "/ram"), nullptr);
  ASSERT_NE(mount_p_path("/p", "/ram/q"), nullptr);
  EXPECT_EQ(origin_of("/p/z", &kind), "/ram/q/z");
}

TEST_F(Mounts, NoMatchingMountFailsTheOperationOnly) {
  pfile_reset();  // no mounts at all
  int kind = MOUNT_NONE;
  EXPECT_EQ(origin_of("/x", &kind), "");
  EXPECT_EQ(pfopen("/x", "w"), nullptr);
  EXPECT_EQ(cart_write_obstacle("/x.tvq/y.lua"), "");
  EXPECT_EQ(cart_gate_before_write("/x.tvq/y.lua"), "");
}

TEST_F(Mounts, CartridgesMountOnFirstUse) {
  put_host("/desktop/a.tvq", kCart);
  const int before = pmounts;
  int kind = MOUNT_NONE;
  const int64_t n = mount_index;
  EXPECT_EQ(origin_of("/desktop/a.tvq/main.lua", &kind), "/ram/mount/m" + std::to_string(n) + "/main.lua");
  EXPECT_EQ(kind, MOUNT_RAM);
  EXPECT_EQ(pmounts, before + 1);
  EXPECT_EQ(read_file("/desktop/a.tvq/main.lua"), "print(1)");
  EXPECT_EQ(pmounts, before + 1);
  EXPECT_EQ(origin_of("/desktop/a.tvq", &kind, 1), host("/desktop/a.tvq"));
  EXPECT_EQ(pdisk_file_exists("/desktop/a.tvq"), 0);
  EXPECT_EQ(pdisk_directory_exists("/desktop/a.tvq", 1), 1);
  EXPECT_EQ(pdisk_cart_file_exists("/desktop/a.tvq"), 1);

  // Upper-case suffixes and host folders are never mounted.
  put_host("/desktop/A.TVQ", kCart);
  put_host("/desktop/b.tvq/main.lua", "x");
  EXPECT_EQ(read_file("/desktop/A.TVQ"), kCart);
  EXPECT_EQ(read_file("/desktop/b.tvq/main.lua"), "x");
  EXPECT_EQ(pmounts, before + 1);
}

// A small cart file that unpacks to 60 MiB counts against the RAM files' room as it unpacks:
// once a cart would pass the room it is refused whole (nothing of it stays), and the room
// that is left still takes ordinary files.
TEST_F(Mounts, CartsThatUnpackPastTheRamRoomAreRefused) {
  const std::string piece(15 << 20, '\0');
  pmkdir("/ram/src");  // a folder, so deleting it takes the files below it too
  for (int i = 0; i < 4; i++) ASSERT_TRUE(write_file(("/ram/src/f" + std::to_string(i)).c_str(), piece));
  Buffer *folder = create_buffer_2(0, 118);
  bappend_str(folder, "/ram/src");
  Buffer *rom = create_buffer_2(0, 118);
  write_tvq_rom_from_ram_files(rom, folder, 0);
  const std::string bomb(reinterpret_cast<const char *>(rom->data), static_cast<size_t>(rom->length));
  destroy_buffer(rom);
  destroy_buffer(folder);
  ASSERT_LT(bomb.size(), 1u << 20);
  delete_path("/ram/src");
  ASSERT_EQ(pdisk_ram_file_bytes(), 0);
  for (int i = 0; i < 5; i++) put_host("/desktop/b" + std::to_string(i) + ".tvq.rom", bomb);
  int mounted = 0;
  for (int i = 0; i < 5; i++) {
    const std::string f = "/desktop/b" + std::to_string(i) + ".tvq.rom/f3";
    const bool whole = read_file(f.c_str()).size() == piece.size();
    mounted += whole;
    EXPECT_TRUE(whole || read_file(f.c_str()) == "<none>") << f;
    EXPECT_LE(pdisk_ram_file_bytes(), kRamFilesLimit);
  }
  EXPECT_EQ(mounted, 4);
  EXPECT_EQ(pdisk_ram_file_bytes(), int64_t{4} * 4 * piece.size());
  EXPECT_TRUE(write_file("/ram/ordinary.txt", "still room"));
  EXPECT_EQ(read_file("/ram/ordinary.txt"), "still room");
}

TEST_F(Mounts, WriteBackComes300msAfterTheFirstChange) {
  put_host("/desktop/a.tvq", kCart);
  ASSERT_TRUE(write_file("/desktop/a.tvq/main.lua", "print(2)"));
  fake_now += 200;
  ASSERT_TRUE(write_file("/desktop/a.tvq/gfx.txt", "g"));
  fake_now += 99;
  flush_dirty_mounts_delayed();
  EXPECT_EQ(get_host("/desktop/a.tvq"), kCart);
  app.exclusive_process = 5;
  fake_now += 1;
  flush_dirty_mounts_delayed();
  EXPECT_EQ(get_host("/desktop/a.tvq"), kCart);
  app.exclusive_process = EXCLUSIVE_NONE;
  flush_dirty_mounts_delayed();
  const std::string saved = get_host("/desktop/a.tvq");
  EXPECT_NE(saved.find(":: gfx.txt\ng\n:: main.lua\nprint(2)\n:: [eoc]\n"), std::string::npos) << saved;
  EXPECT_EQ(get_mount_by_mount_point("/desktop/a.tvq", MOUNT_ANY)->dirty, 0);
}

TEST_F(Mounts, CartNamesWithMoreDotsAreWrittenBack) {
  put_host("/my.game.tvq", kCart);
  ASSERT_TRUE(write_file("/my.game.tvq/main.lua", "print(3)"));
  flush_dirty_mounts_immediately();
  EXPECT_NE(get_host("/my.game.tvq").find("print(3)"), std::string::npos);
}

// (A new cart, whose file was never there: one that was there and went is not made again.)
TEST_F(Mounts, AFailedWriteBackKeepsTheMountDirty) {
  std::filesystem::create_directories(host("/gone"));
  ASSERT_EQ(pmkdir("/gone/a.tvq"), 0);
  ASSERT_TRUE(write_file("/gone/a.tvq/main.lua", "print(4)"));
  std::filesystem::remove_all(host("/gone"));
  flush_dirty_mounts_immediately();
  Mount *m = get_mount_by_mount_point("/gone/a.tvq", MOUNT_ANY);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dirty, 1);
  delete_clean_ram_mounts();
  EXPECT_EQ(read_file("/gone/a.tvq/main.lua"), "print(4)");
  std::filesystem::create_directories(host("/gone"));
  fake_now += kWriteBackRetryMs;
  flush_dirty_mounts_delayed();
  EXPECT_NE(get_host("/gone/a.tvq").find("print(4)"), std::string::npos);
  EXPECT_EQ(get_mount_by_mount_point("/gone/a.tvq", MOUNT_ANY)->dirty, 0);
}

// At the end of a run, a cart whose write-back still fails is saved as a copy in the folder
// given, under a name no file holds yet, and named on standard error; without a place for
// the copy it says that the changes are lost.
TEST_F(Mounts, CartsNotWrittenBackAreKeptAsCopies) {
  std::filesystem::create_directories(host("/gone"));
  ASSERT_EQ(pmkdir("/gone/a.tvq"), 0);
  put_host("/fine.tvq", kCart);
  ASSERT_TRUE(write_file("/gone/a.tvq/main.lua", "print(4)"));
  ASSERT_TRUE(write_file("/fine.tvq/main.lua", "print(5)"));
  ASSERT_TRUE(write_file("/ram/loose.txt", "not in a cart"));
  std::filesystem::remove_all(host("/gone"));
  flush_dirty_mounts_immediately();
  const std::string keep = host("/kept");
  const struct {
    const char *folder;
    std::string said;
    const char *copy;
  } cases[] = {
      {"/kept", "** could not write back /gone/a.tvq: its changes are kept in " + keep + "/a.tvq\n",
       "/kept/a.tvq"},
      {"/kept", "** could not write back /gone/a.tvq: its changes are kept in " + keep + "/a_2.tvq\n",
       "/kept/a_2.tvq"},
      {"/fine.tvq/x",
       "** could not write back /gone/a.tvq, nor keep a copy of it in " + host("/fine.tvq/x") +
           ": its changes are lost\n",
       nullptr},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(keep_unsaved_carts(host(c.folder).c_str()), 1) << c.folder;
    // (the log's stand-in writes to standard error too)
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(c.said, 0), 0u) << c.said;
    if (c.copy != nullptr) {
      EXPECT_NE(get_host(c.copy).find("print(4)"), std::string::npos) << c.copy;
    }
  }
  EXPECT_NE(get_host("/fine.tvq").find("print(5)"), std::string::npos);
  flush_dirty_mounts_immediately();
  testing::internal::CaptureStderr();
  std::filesystem::create_directories(host("/gone"));
  fake_now += kWriteBackRetryMs;
  flush_dirty_mounts_delayed();
  EXPECT_EQ(keep_unsaved_carts(keep.c_str()), 0) << "written back at last: nothing to keep";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The bytes of a cart of each form holding main.lua, a folder gfx and a binary gfx/0.gfx.
std::string Mounts::packed_cart(CartForm form) {
  pmkdir("/ram/src");
  pmkdir("/ram/src/gfx");
  FileRecord *f = pfopen("/ram/src/main.lua", "w");
  bappend_str(f->contents, "print(\"bye\")");
  pfclose(f);
  f = pfopen("/ram/src/gfx/0.gfx", "w");
  for (int i = 0; i < 300; i++) bwrite_uint8(i * 7 & 0xff, f->contents);
  pfclose(f);
  return pack_folder(form, "/ram/src");
}

std::string flipped(std::string s, size_t at, int bit) {
  s[at] = static_cast<char>(s[at] ^ (1 << bit));
  return s;
}

// A cart file that does not read back whole (a section's first line changed, a flipped bit, cut
// short) is mounted read-only, said on standard error by its own path: nothing is written
// into it, and neither a write-back nor the end of the run replaces its file; what was
// written into its folder all the same goes to a copy. A whole cart of each form is no such.
TEST_F(Mounts, DamagedCartsAreReadOnlyAndNeverWrittenOver) {
  const std::string text = packed_cart(CART_TEXT), rom = packed_cart(CART_ROM), png = packed_cart(CART_PNG);
  ASSERT_NE(text.find("\n:: main.lua\n"), std::string::npos);
  std::string marker = text;
  marker.replace(marker.find("\n:: main.lua\n") + 2, 1, ";");
  const struct {
    const char *path;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"/whole.tvq", text, false},
      {"/whole.tvq.rom", rom, false},
      {"/whole.tvq.png", png, false},
      {"/marker.tvq", marker, true},
      {"/cut.tvq", text.substr(0, text.size() / 2), true},
      {"/cut_at_line.tvq", text.substr(0, text.find("\n:: [eoc]") + 1), true},
      {"/bit.tvq", flipped(text, text.find("b64$") + 10, 7), true},
      {"/version.tvq", flipped(text, text.find("version 2") + 8, 0), true},
      {"/bit.tvq.png", flipped(png, png.size() / 2, 3), true},
      {"/cut.tvq.png", png.substr(0, png.size() - 20), true},
      {"/bit.tvq.rom", flipped(rom, 5, 7), true},
      {"/cut.tvq.rom", rom.substr(0, rom.size() - 5), true},
  };
  int damaged = 0;
  for (const auto &c : cases) {
    const std::string cart = c.path;
    put_host(cart, c.bytes);
    testing::internal::CaptureStderr();
    const std::string main_lua = read_file((cart + "/main.lua").c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    const Mount *m = get_mount_by_mount_point(c.path, MOUNT_ANY);
    ASSERT_NE(m, nullptr) << cart;
    EXPECT_EQ(m->damage != nullptr, c.damaged) << cart;
    const std::string why = pdisk_host_obstacle((cart + "/notes.txt").c_str(), 0, true);
    if (!c.damaged) {
      EXPECT_EQ(main_lua, "print(\"bye\")") << cart;
      EXPECT_EQ(why, "") << cart;
      EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
      continue;
    }
    damaged++;
    EXPECT_NE(said.find("** " + cart + " is damaged ("), std::string::npos) << said;
    EXPECT_EQ(why.rfind(cart + " is damaged (", 0), 0u) << why;
    EXPECT_NE(why.find("read-only"), std::string::npos) << why;
    EXPECT_EQ(pmkdir(c.path), 1) << cart;
    // a write that reaches the folder all the same (the file operations themselves) is kept
    // in RAM, never written back over the file
    write_file((cart + "/notes.txt").c_str(), "hi");
    fake_now += kWriteBackDelayMs;
    flush_dirty_mounts_delayed();
    flush_dirty_mounts_immediately();
    EXPECT_EQ(get_host(cart), c.bytes) << cart;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(keep_unsaved_carts(host("/unsaved").c_str()), damaged);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("** /marker.tvq was not written back (it is damaged): its changes are kept in " +
                      host("/unsaved/marker.tvq")),
            std::string::npos)
      << said;
  for (const auto &c : cases) EXPECT_EQ(get_host(c.path), c.bytes) << c.path;
}

// A mount without changes of its own follows its cart file when that changes outside the
// machine; one holding changes is not written over the file's new bytes until the person says
// so; a cart file moved or deleted is not made again, and its changes go to a copy at the end.
TEST_F(Mounts, CartFilesChangedOutsideAreNotWrittenOver) {
  const std::string one = kCart,
                    two = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(2)\n:: [eoc]\n";
  put_host("/t.tvq", one);
  EXPECT_EQ(read_file("/t.tvq/main.lua"), "print(1)");
  put_host("/t.tvq", two);  // the same size: the digest tells
  EXPECT_EQ(pdisk_host_obstacle("/t.tvq/x.lua", 0, true), "");
  EXPECT_EQ(read_file("/t.tvq/main.lua"), "print(2)") << "a mount without changes follows its file";

  ASSERT_TRUE(write_file("/t.tvq/x.lua", "mine"));
  put_host("/t.tvq", one);
  fake_now += kWriteBackDelayMs;
  flush_dirty_mounts_delayed();
  flush_dirty_mounts_immediately();
  EXPECT_EQ(get_host("/t.tvq"), one) << "changed on the drive while changes waited";
  const char *kind = nullptr;
  EXPECT_EQ(cart_write_obstacle("/t.tvq/x.lua", false, &kind),
            "/t.tvq changed on the drive while changes to it waited to be written");
  EXPECT_STREQ(kind, "changed");
  EXPECT_EQ(cart_write_obstacle("/t.tvq/x.lua", true, &kind), "");  // the person said replace
  EXPECT_EQ(kind, nullptr);
  flush_dirty_mounts_immediately();
  EXPECT_NE(get_host("/t.tvq").find(":: x.lua\nmine\n"), std::string::npos) << get_host("/t.tvq");
  EXPECT_EQ(get_mount_by_mount_point("/t.tvq", MOUNT_ANY)->dirty, 0);

  // moved, with changes waiting, and deleted, without: neither is made again
  put_host("/m.tvq", one);
  put_host("/d.tvq", one);
  EXPECT_EQ(read_file("/m.tvq/main.lua"), "print(1)");
  EXPECT_EQ(read_file("/d.tvq/main.lua"), "print(1)");
  ASSERT_TRUE(write_file("/m.tvq/main.lua", "print(3)"));
  std::filesystem::rename(host("/m.tvq"), host("/moved.tvq"));
  std::filesystem::remove(host("/d.tvq"));
  fake_now += kWriteBackDelayMs;
  flush_dirty_mounts_delayed();
  for (const char *cart : {"/m.tvq", "/d.tvq"}) {
    const std::string path = std::string(cart) + "/main.lua";
    EXPECT_EQ(cart_write_obstacle(path.c_str(), true, &kind),
              std::string(cart) +
                  " is gone from the drive (moved or deleted): it is not made again; Ctrl+Shift+S in its "
                  "editors saves the work as another cart");
    EXPECT_STREQ(kind, "gone");
    EXPECT_EQ(pmkdir(cart), 1);
  }
  flush_dirty_mounts_immediately();
  EXPECT_FALSE(std::filesystem::exists(host("/m.tvq")));
  EXPECT_FALSE(std::filesystem::exists(host("/d.tvq")));
  EXPECT_EQ(get_host("/moved.tvq"), one);
  testing::internal::CaptureStderr();
  EXPECT_EQ(keep_unsaved_carts(host("/unsaved").c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "** /m.tvq was not written back (its file is gone from the drive (moved or deleted)): its "
                "changes are kept in " +
                    host("/unsaved/m.tvq") + "\n",
                0),
            0u);
  EXPECT_NE(get_host("/unsaved/m.tvq").find("print(3)"), std::string::npos);
}

// The sizes a cart file is read at, at each bound and one past: a file that is no cart is
// read and its damage named up to the largest cart of its form, and called too large one byte
// past it; a file past the largest read whole is never taken as the one a cart's changes
// replace, so they are not written over it.
TEST_F(Mounts, CartFileSizesAtTheirBoundsAndOnePast) {
  const struct {
    const char *path;
    const char *form;
    int64_t size;
    bool read;
  } files[] = {
      {"/at.tvq.png", "picture", kMaxPngCartBytes, true},
      {"/past.tvq.png", "picture", kMaxPngCartBytes + 1, false},
      {"/at.tvq", "text", kMaxTextCartBytes, true},
  };
  for (const auto &c : files) {
    put_host(c.path, "no cart");
    std::filesystem::resize_file(host(c.path), static_cast<uintmax_t>(c.size));
    const std::string why = cart_file_refusal(c.path);
    EXPECT_EQ(why.rfind(std::string(c.path) + " does not read as a " + c.form + " cart (", 0), 0u) << why;
    EXPECT_EQ(why.find("it is too large for a cart, or cannot be read") == std::string::npos, c.read) << why;
    std::filesystem::remove(host(c.path));
  }

  put_host("/t.tvq", kCart);
  EXPECT_EQ(read_file("/t.tvq/main.lua"), "print(1)");
  ASSERT_TRUE(write_file("/t.tvq/x.lua", "mine"));
  std::filesystem::resize_file(host("/t.tvq"), static_cast<uintmax_t>(kMaxHostRead) + 1);
  EXPECT_EQ(cart_write_obstacle("/t.tvq/x.lua", true), "");  // the person said replace
  flush_dirty_mounts_immediately();
  EXPECT_EQ(std::filesystem::file_size(host("/t.tvq")), static_cast<uintmax_t>(kMaxHostRead) + 1);
  const std::vector<HeldCart> held = carts_held_back();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].why, "its file changed on the drive");

  // a picture cart holds what packs to 262,143 bytes, and not a byte more: the bytes of a
  // file whose packed cart is each size are found by packing them in a folder of their own
  std::string noise(kMaxPngRom, '\0');
  uint32_t x = 11;
  for (char &c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  const auto packed = [&noise](size_t size) {
    pmkdir("/ram/p");
    write_file("/ram/p/big.dat", noise.substr(0, size));
    BufferPtr folder(create_buffer_from_str("/ram/p")), rom(create_buffer_2(0, 0));
    write_tvq_rom_from_ram_files(rom.get(), folder.get(), 4);  // as the picture writer packs
    delete_path("/ram/p");
    return static_cast<int64_t>(rom->length);
  };
  size_t n = kMaxPngRom - 2000;
  for (int64_t got = packed(n); got < kMaxPngRom; got = packed(n))
    n += static_cast<size_t>(std::max<int64_t>(1, (kMaxPngRom - got) / 2));
  ASSERT_EQ(packed(n), kMaxPngRom);
  ASSERT_EQ(packed(n + 1), kMaxPngRom + 1);
  ASSERT_EQ(pmkdir("/small.tvq.png"), 0);  // a picture cart mounted just before it
  ASSERT_EQ(pmkdir("/fit.tvq.png"), 0);
  const Mount *fit_mount = get_mount_by_mount_point("/fit.tvq.png", MOUNT_ANY);
  ASSERT_NE(fit_mount, nullptr);
  const auto fit_write = [&](size_t size) {
    const Mount before = *fit_mount;
    CartFit fit("/fit.tvq.png/big.dat");
    EXPECT_TRUE(write_file("/fit.tvq.png/big.dat", noise.substr(0, size)));
    const std::string why = fit.check();
    if (size == n) return why;
    // taken back: the cart as it was before the write
    EXPECT_EQ(fit_mount->dirty, before.dirty);
    EXPECT_EQ(fit_mount->failed, before.failed);
    EXPECT_EQ(fit_mount->deadline, before.deadline);
    return why;
  };
  for (const size_t size : {n, n + 1}) {
    const std::string why = fit_write(size);
    EXPECT_EQ(why.empty(), size == n) << size << ": " << why;
    EXPECT_EQ(read_file("/fit.tvq.png/big.dat").size(), n) << size;
  }
  EXPECT_EQ(fit_mount->dirty, 1);
  EXPECT_NE(fit_mount->deadline, 0);
  EXPECT_EQ(cart_form_held("/fit.tvq.png/big.dat"), "");
  ASSERT_TRUE(write_file("/fit.tvq.png/big.dat", noise.substr(0, n + 1)));  // past its check
  const std::string too_large = "/fit.tvq.png is too large for its picture";
  EXPECT_EQ(cart_form_held("/fit.tvq.png/big.dat").rfind(too_large, 0), 0u);
  // refused by its writer, it stays held, and a write taken back leaves it so
  testing::internal::CaptureStderr();
  flush_dirty_mounts_immediately();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fit_mount->failed, kMountRefused);
  EXPECT_NE(fit_write(n + 1), "");
  EXPECT_EQ(cart_form_held("/fit.tvq.png/big.dat").rfind(too_large, 0), 0u);
  // the picture cart before it, holding a change that fits, is not held with it
  ASSERT_TRUE(write_file("/small.tvq.png/main.lua", "print(5)"));
  EXPECT_EQ(cart_form_held("/small.tvq.png/main.lua"), "");
  testing::internal::CaptureStderr();
  flush_dirty_mounts_immediately();
  testing::internal::GetCapturedStderr();
  // what the end keeps of them: the picture cart in the ROM form, which holds any size, and
  // the text cart whose file changed with why it was not written back
  testing::internal::CaptureStderr();
  EXPECT_EQ(keep_unsaved_carts(host("/unsaved").c_str()), 2);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      said.find("** /t.tvq was not written back (its file changed on the drive): its changes are kept in " +
                host("/unsaved/t.tvq")),
      std::string::npos)
      << said;
  EXPECT_TRUE(std::filesystem::exists(host("/unsaved/fit.tvq.rom"))) << said;
  // made small enough again, it is written
  ASSERT_TRUE(write_file("/fit.tvq.png/big.dat", noise.substr(0, n)));
  flush_dirty_mounts_immediately();
  EXPECT_EQ(cart_form_held("/fit.tvq.png/big.dat"), "");
  EXPECT_EQ(fit_mount->dirty, 0);

  // an empty file of each form is a cart with nothing in it yet: it mounts whole and takes
  // what is written into it
  for (const char *cart : {"/empty.tvq", "/empty.tvq.rom", "/empty.tvq.png"}) {
    put_host(cart, "");
    ASSERT_TRUE(write_file((std::string(cart) + "/main.lua").c_str(), "print(6)")) << cart;
    const Mount *m = get_mount_by_mount_point(cart, MOUNT_ANY);
    ASSERT_NE(m, nullptr) << cart;
    EXPECT_EQ(m->damage, nullptr) << cart;
    flush_dirty_mounts_immediately();
    delete_clean_ram_mounts();
    EXPECT_EQ(read_file((std::string(cart) + "/main.lua").c_str()), "print(6)") << cart;
  }
}

// A cart whose file went from the drive leaves the listing with the carts mounted inside it,
// unless it or one of them holds changes not yet written (they go to a copy at the end).
TEST_F(Mounts, GoneCartsGoWithTheCartsInsideThem) {
  for (const char *outer : {"/own.tvq", "/clean.tvq", "/held.tvq"}) {
    const std::string inner = std::string(outer) + "/in.tvq";
    ASSERT_EQ(pmkdir(outer), 0);
    ASSERT_EQ(pmkdir(inner.c_str()), 0);
    ASSERT_TRUE(write_file((inner + "/main.lua").c_str(), "print(7)"));
    flush_dirty_mounts_immediately();
    EXPECT_NE(get_host(outer).find("in.tvq"), std::string::npos) << outer;
  }
  ASSERT_TRUE(write_file("/held.tvq/in.tvq/x.lua", "mine"));
  ASSERT_EQ(get_mount_by_mount_point("/held.tvq", MOUNT_ANY)->dirty, 0);
  ASSERT_TRUE(write_file("/own.tvq/x.lua", "its own"));  // changes of its own, a clean cart after it
  ASSERT_EQ(get_mount_by_mount_point("/own.tvq", MOUNT_ANY)->dirty, 1);
  for (const char *outer : {"/own.tvq", "/clean.tvq", "/held.tvq"}) std::filesystem::remove(host(outer));
  forget_gone_carts("/elsewhere");  // a listing neither shows them nor goes through them
  EXPECT_NE(get_mount_by_mount_point("/clean.tvq/in.tvq", MOUNT_ANY), nullptr);
  forget_gone_carts("/");
  EXPECT_EQ(get_mount_by_mount_point("/clean.tvq", MOUNT_ANY), nullptr);
  EXPECT_EQ(get_mount_by_mount_point("/clean.tvq/in.tvq", MOUNT_ANY), nullptr);
  EXPECT_NE(get_mount_by_mount_point("/held.tvq", MOUNT_ANY), nullptr);
  EXPECT_EQ(read_file("/held.tvq/in.tvq/x.lua"), "mine");
  EXPECT_EQ(read_file("/own.tvq/x.lua"), "its own");
  // what holds a path is its own cart, the deepest, and of two mounts at one point the earlier
  const std::string gone =
      "/held.tvq is gone from the drive (moved or deleted): it is not made again; Ctrl+Shift+S in its "
      "editors "
      "saves the work as another cart";
  EXPECT_EQ(cart_write_obstacle("/held.tvq/in.tvq/x.lua"), "");
  EXPECT_EQ(cart_write_obstacle("/held.tvq/y.lua"), gone);
  ASSERT_EQ(mount_host_path("/held.tvq", "/elsewhere"), 0);
  EXPECT_EQ(cart_write_obstacle("/held.tvq/y.lua"), gone);
  EXPECT_EQ(cart_write_obstacle("/plain.txt"), "");
  EXPECT_EQ(cart_gate_before_write("/plain.txt"), "");
  EXPECT_EQ(cart_form_held("/plain.txt"), "");
  EXPECT_EQ(cart_form_refusal("/plain.txt"), "");
  // a damaged cart is told as damaged, whatever became of its file since
  std::string damaged = kCart;
  damaged.replace(damaged.find(":: main.lua"), 2, ":;");
  put_host("/bad.tvq", damaged);
  testing::internal::CaptureStderr();
  read_file("/bad.tvq/main.lua");
  testing::internal::GetCapturedStderr();
  std::filesystem::remove(host("/bad.tvq"));
  EXPECT_EQ(cart_write_obstacle("/bad.tvq/x.lua").rfind("/bad.tvq is damaged (", 0), 0u);
}

// What the end of a run would keep in a copy is known before it: the carts holding changes
// their files will not get, each with why; a cart whose changes only wait for their write-back,
// and one without changes, are not among them, nor is one written back at last.
TEST_F(Mounts, CartsHeldBackAreListedBeforeTheEnd) {
  std::string damaged = kCart;
  damaged.replace(damaged.find(":: main.lua"), 2, ":;");
  for (const char *cart : {"/moved.tvq", "/changed.tvq", "/waiting.tvq", "/clean.tvq"}) put_host(cart, kCart);
  put_host("/damaged.tvq", damaged);
  testing::internal::CaptureStderr();  // the damage is said as the cart mounts
  for (const char *cart : {"/moved.tvq", "/changed.tvq", "/waiting.tvq", "/clean.tvq", "/damaged.tvq"})
    read_file((std::string(cart) + "/main.lua").c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(carts_held_back().empty()) << "nothing changed yet";
  for (const char *cart : {"/moved.tvq", "/changed.tvq", "/damaged.tvq"})
    ASSERT_TRUE(write_file((std::string(cart) + "/x.lua").c_str(), "mine")) << cart;
  std::filesystem::rename(host("/moved.tvq"), host("/elsewhere.tvq"));
  put_host("/changed.tvq", kCart + "\n");
  const auto listed = [] {
    std::string out;
    for (const HeldCart &h : carts_held_back()) out += h.path + ": " + h.why + "\n";
    return out;
  };
  const std::string held =
      "/moved.tvq: its file is gone from the drive (moved or deleted)\n"
      "/changed.tvq: its file changed on the drive\n"
      "/damaged.tvq: it is damaged\n";
  // before the write-back is due, and after it held them back
  ASSERT_TRUE(write_file("/waiting.tvq/x.lua", "mine"));
  EXPECT_EQ(listed(), held);
  fake_now += kWriteBackDelayMs;
  flush_dirty_mounts_delayed();
  EXPECT_EQ(listed(), held);
  EXPECT_EQ(get_mount_by_mount_point("/waiting.tvq", MOUNT_ANY)->dirty, 0);
  // a picture cart made larger than its picture holds, before and after its writer refused it
  put_host("/pic.tvq.png", packed_cart(CART_PNG));
  std::string noise(kMaxPngRom + 1000, '\0');
  uint32_t x = 7;
  for (char &c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  ASSERT_TRUE(write_file("/pic.tvq.png/big.dat", noise));
  const std::string with_pic = held + "/pic.tvq.png: it is too large for its picture\n";
  EXPECT_EQ(listed(), with_pic);
  testing::internal::CaptureStderr();  // the writer says why it refused
  flush_dirty_mounts_immediately();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(listed(), with_pic);
  delete_path("/pic.tvq.png/big.dat");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(listed(), held) << "made small again, it is written";
  // a write that fails is held too, until it succeeds
  std::filesystem::create_directories(host("/gone"));
  ASSERT_EQ(pmkdir("/gone/new.tvq"), 0);
  std::filesystem::remove_all(host("/gone"));
  flush_dirty_mounts_immediately();
  EXPECT_EQ(listed(), held + "/gone/new.tvq: its file could not be written\n");
  std::filesystem::create_directories(host("/gone"));
  fake_now += kWriteBackRetryMs;
  flush_dirty_mounts_delayed();
  EXPECT_EQ(listed(), held);
  // the person says the changed file is the one to replace: it is written, and leaves the list
  EXPECT_EQ(cart_write_obstacle("/changed.tvq/x.lua", true), "");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(listed(),
            "/moved.tvq: its file is gone from the drive (moved or deleted)\n/damaged.tvq: it is damaged\n");
  // what is listed is what the end keeps
  testing::internal::CaptureStderr();
  EXPECT_EQ(keep_unsaved_carts(host("/unsaved").c_str()), 2);
  testing::internal::GetCapturedStderr();
}

TEST_F(Mounts, NewCartridgeFolderBecomesAnEmptyCartFile) {
  EXPECT_EQ(pmkdir("/new.tvq"), 0);
  Mount *m = get_mount_by_mount_point("/new.tvq", MOUNT_ANY);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dirty, 1);
  fake_now += 300;
  flush_dirty_mounts_delayed();
  EXPECT_EQ(get_host("/new.tvq"), "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: [eoc]\n");

  // Upper- and mixed-case names are never auto-mounted, but a folder made under one is a cart
  // all the same: what is stored in it reaches its file, and comes back when it is mounted.
  const struct {
    const char *path;
    std::string start;
  } cases[] = {{"/new.rom.tvq.rom", std::string("tvq\x02", 4)},
               {"/A.TVQ", "tarvolin cartridge"},
               {"/g.Tvq.Rom", std::string("tvq\x02", 4)}};
  for (const auto &c : cases) {
    const std::string main = std::string(c.path) + "/main.lua";
    EXPECT_EQ(pmkdir(c.path), 0);
    ASSERT_TRUE(write_file(main.c_str(), "print(5)"));
    flush_dirty_mounts_immediately();
    EXPECT_EQ(get_host(c.path).substr(0, c.start.size()), c.start) << c.path;
    delete_clean_ram_mounts();
    ASSERT_NE(mount_tvq_path(c.path), nullptr) << c.path;
    EXPECT_EQ(read_file(main.c_str()), "print(5)") << c.path;
  }

  // A folder made at an existing cart file keeps what the cart holds.
  put_host("/OLD.TVQ", kCart);
  EXPECT_EQ(pmkdir("/OLD.TVQ"), 0);
  flush_dirty_mounts_immediately();
  EXPECT_NE(get_host("/OLD.TVQ").find(":: main.lua\nprint(1)\n"), std::string::npos);
}

TEST_F(Mounts, PruneAdjustsItsThreshold) {
  const struct {
    int mounts, files, threshold, expected;
  } cases[] = {{0, 5000, 4096, 6144}, {6145, 1000, 8192, 6144}, {6145, 100, 4096, 4096}};
  for (const auto &c : cases) {
    pfile_reset();
    mount_ram_folder("/ram");
    for (int i = 1; i < c.mounts; i++) mount_host_path("/h", "/nowhere");
    char key[32];
    for (int i = 0; i < c.files; i++) {
      snprintf(key, sizeof key, "/ram/f%06d", i);
      Buffer *b = create_buffer_from_str(key);
      pfile_insert(b, PFILE_RAM, b);
    }
    prune_slots_threshold = c.threshold;
    prune_mounts();
    EXPECT_EQ(prune_slots_threshold, c.expected) << c.mounts << " " << c.files;
  }
  prune_slots_threshold = 4096;
}

TEST_F(Mounts, ProcessMountsAndCleanCartsAreDropped) {
  for (const char *mp : {"/ram/retrace/7_x", "/ram/retrace/7_y", "/ram/retrace/17_x", "/ram/retrace/70_x"})
    mount_p_path(mp, "/ram/r");
  prune_process_mounts(7);
  EXPECT_EQ(get_mount_by_mount_point("/ram/retrace/7_x", MOUNT_ANY), nullptr);
  EXPECT_EQ(get_mount_by_mount_point("/ram/retrace/7_y", MOUNT_ANY), nullptr);
  EXPECT_NE(get_mount_by_mount_point("/ram/retrace/17_x", MOUNT_ANY), nullptr);
  EXPECT_NE(get_mount_by_mount_point("/ram/retrace/70_x", MOUNT_ANY), nullptr);

  put_host("/c.tvq", kCart);
  put_host("/d.tvq", kCart);
  EXPECT_EQ(read_file("/c.tvq/main.lua"), "print(1)");
  ASSERT_TRUE(write_file("/d.tvq/main.lua", "changed"));
  delete_clean_ram_mounts();
  EXPECT_EQ(get_mount_by_mount_point("/c.tvq", MOUNT_ANY), nullptr);
  EXPECT_NE(get_mount_by_mount_point("/d.tvq", MOUNT_ANY), nullptr);  // dirty: kept
  EXPECT_EQ(read_file("/c.tvq/main.lua"), "print(1)");                // mounted again from its file
}

TEST_F(Mounts, DescriptionsAndDump) {
  mount_host_path("/desktop/host", "/home/u/Desktop/");
  EXPECT_STREQ(get_mount_description("/desktop/host"), "host:/home/u/Desktop");
  EXPECT_STREQ(get_mount_description("/ram"), "/ram");
  EXPECT_EQ(get_mount_description("/ram/x"), nullptr);
  // the root's mount point is kept as ""
  EXPECT_STREQ(get_mount_description("/"), ("host:" + drive.string()).c_str());
  testing::internal::CaptureStdout();
  print_mounts();
  const std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_NE(dump.find("mount 1 kind: 2 isr:1 mount_point: /ram       origin: /ram"), std::string::npos)
      << dump;
}

TEST_F(Mounts, AFullTableRefusesMountsInsteadOfStoppingTheMachine) {
  while (pmounts < kMountLimit) ASSERT_EQ(mount_host_path("/h", "/nowhere"), 0);
  EXPECT_EQ(mount_host_path("/h", "/nowhere"), -1);
  EXPECT_EQ(mount_ram_folder("/r2"), 1);
  EXPECT_EQ(mount_p_path("/p", "/ram"), nullptr);
  put_host("/c.tvq", kCart);
  EXPECT_EQ(read_file("/c.tvq/main.lua"), "<none>");  // the cart cannot mount: the open fails
  prune_mounts();
  EXPECT_EQ(pmounts, kMountLimit);
}

// Deleting a mount moves every later entry down one and clears the slot left at the end. The
// table takes at most kMountLimit entries, short of its array, so the move never reaches the
// array's last slot: one short of the limit, at it, and with one more refused.
TEST_F(Mounts, ADeletionMovesTheTableAtItsEndsAndOnePast) {
  const int first = pmounts;
  int next = 0;
  for (int limit : {kMountLimit - 1, kMountLimit, kMountLimit + 1}) {
    while (pmounts < std::min(limit, kMountLimit))
      ASSERT_EQ(mount_host_path(("/h" + std::to_string(next++)).c_str(), "/nowhere"), 0);
    if (limit > kMountLimit) {
      EXPECT_EQ(mount_host_path("/over", "/nowhere"), -1);
    }
    const int held = pmounts;
    ASSERT_EQ(held, std::min(limit, kMountLimit));
    const std::string gone = to_cstr(pmount[first].mount_point),
                      second = to_cstr(pmount[first + 1].mount_point);
    const std::string last = to_cstr(pmount[held - 1].mount_point);
    ASSERT_EQ(delete_mount_point(gone.c_str()), 1) << limit;
    EXPECT_EQ(pmounts, held - 1);
    EXPECT_EQ(to_cstr(pmount[first].mount_point), second);
    EXPECT_EQ(to_cstr(pmount[held - 2].mount_point), last);
    EXPECT_EQ(pmount[held - 1].mount_point, nullptr);
    EXPECT_EQ(pmount[held - 1].origin, nullptr);
    EXPECT_EQ(get_mount_by_mount_point(gone.c_str(), MOUNT_ANY), nullptr);
    EXPECT_EQ(get_mount_by_mount_point("/over", MOUNT_ANY), nullptr);
  }
  // an index before the table or at its end deletes nothing; the first entry goes like any other
  const int held = pmounts;
  const std::string first_point = to_cstr(pmount[0].mount_point), next_point = to_cstr(pmount[1].mount_point);
  for (int index : {-1, held}) {
    delete_mount_entry(index);
    EXPECT_EQ(pmounts, held) << index;
  }
  EXPECT_EQ(to_cstr(pmount[0].mount_point), first_point);
  delete_mount_entry(0);
  EXPECT_EQ(pmounts, held - 1);
  EXPECT_EQ(to_cstr(pmount[0].mount_point), next_point);
}

// A cart's mount deleted takes its unpacked files with it, and only its own: not the files of
// the entry after it.
TEST_F(Mounts, ADeletedCartMountTakesItsOwnFiles) {
  put_host("/c.tvq", kCart);
  ASSERT_EQ(read_file("/c.tvq/main.lua"), "print(1)");
  const Mount *cart = get_mount_by_mount_point("/c.tvq", MOUNT_ANY);
  ASSERT_NE(cart, nullptr);
  const std::string origin = to_cstr(cart->origin);
  ASSERT_EQ(read_file((origin + "/main.lua").c_str()), "print(1)");
  ASSERT_EQ(mount_host_path("/after", "/nowhere"), 0);
  ASSERT_EQ(delete_mount_point("/c.tvq"), 1);
  EXPECT_EQ(read_file((origin + "/main.lua").c_str()), "<none>");
  EXPECT_NE(get_mount_by_mount_point("/after", MOUNT_ANY), nullptr);
}

TEST_F(Mounts, KernelCallsPruneThroughItsServices) {
  pdisk_install_kernel_services();
  EXPECT_EQ(file_services.prune_mounts, &prune_mounts);
  EXPECT_EQ(file_services.prune_process_mounts, &prune_process_mounts);
  EXPECT_EQ(host_services.get_time, &fake_clock);
}

}  // namespace
}  // namespace tvfs
