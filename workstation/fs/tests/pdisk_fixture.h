// A temporary host drive mounted at "/" and a RAM root at "/ram", with a clock the test sets.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lmachine.h"

namespace tvfs {

// A 32-bit count as the cart forms store it, least significant byte first.
inline std::string u32le(uint32_t v) {
  std::string s;
  // The cast keeps the low eight bits of each shift, so 0x01020304 becomes the bytes 04 03 02 01.
  for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
  return s;
}

// One variable for the whole test program: tests move it forward by hand to bring write-backs due,
// and SetUp puts it back to 1000.
inline int64_t fake_now = 0;
inline int64_t fake_clock() { return fake_now; }

class DriveTest : public testing::Test {
 protected:
  void SetUp() override {
    KernelTables s;
    s.host.get_time = fake_clock;
    s.install();
    fake_now = 1000;
    // The process id and test name keep tests that run at the same time in separate folders.
    drive = drive_parent() / ("tvfs_drive_" + std::to_string(getpid()) + "_" +
                              testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run with the same process id may have left when it ended before TearDown.
    std::filesystem::remove_all(drive);
    std::filesystem::create_directories(drive);
    pfile_init();
    pfile_reset();
    mount_host_path("/", drive.c_str());
    // The deepest mount wins, so /ram/x/y stays in RAM while /desktop/b.txt goes to the drive.
    mount_ram_folder("/ram");
    tvlua::cpu_cycles = 0;
  }
  void TearDown() override {
    pfile_reset();
    kernel_reset_services();
    // A test that stops early at a failed ASSERT would otherwise leave delayed write-backs held
    // for the next one.
    app.exclusive_process = EXCLUSIVE_NONE;
    std::filesystem::remove_all(drive);
  }

  // Where the drive folder is made: the host's temporary folder.
  virtual std::filesystem::path drive_parent() const { return std::filesystem::temp_directory_path(); }
  // The leading slash has to go, because joining an absolute path would replace the drive folder
  // instead of extending it. An empty rel throws.
  std::string host(const std::string &rel) const { return (drive / rel.substr(1)).string(); }
  // Writes past the mounts, so to the machine it is a change made outside it.
  void put_host(const std::string &rel, const std::string &bytes) const {
    std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
    vt_test::write_file(host(rel), bytes);
  }
  std::string get_host(const std::string &rel) const { return vt_test::read_file(host(rel)); }
  static bool write_file(const char *path, const std::string &bytes) {
    FileRecord *f = pfopen(path, "w");
    if (f == nullptr) return false;
    pfwrite(bytes.data(), 1, static_cast<int>(bytes.size()), f);
    pfclose(f);
    return true;
  }
  static std::string read_file(const char *path) {
    FileRecord *f = pfopen(path, "r");
    // Tells a file that does not open from an empty one, which gives "".
    if (f == nullptr) return "<none>";
    std::string s(reinterpret_cast<const char *>(f->contents->data),
                  static_cast<size_t>(f->contents->length));
    pfclose(f);
    return s;
  }
  // The cart the writer of the form makes of a RAM folder, as bytes; the folder goes after.
  static std::string pack_folder(CartForm form, const char *folder) {
    Buffer *f = create_buffer_from_str(folder);
    Buffer *out = create_buffer_2(0, 0);
    if (form == CART_TEXT) write_tvq_from_ram_files(out, f);
    if (form == CART_ROM) write_tvq_rom_from_ram_files(out, f, 0);
    if (form == CART_PNG) write_tvq_png_from_ram_files(out, f);
    std::string bytes(reinterpret_cast<const char *>(out->data), static_cast<size_t>(out->length));
    destroy_buffer(out);
    destroy_buffer(f);
    delete_path(folder);
    return bytes;
  }
  // With skip_exact 1, a cart's own path gives its host file instead of its unpacked RAM folder.
  static std::string origin_of(const char *path, int *kind, int skip_exact = 0) {
    Buffer *o = resolve_to_origin(path, kind, skip_exact);
    std::string s(to_cstr(o));
    destroy_buffer(o);
    return s;
  }

  std::filesystem::path drive;
};

}  // namespace tvfs
