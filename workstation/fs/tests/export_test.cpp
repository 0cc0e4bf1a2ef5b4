// The player exporter from a parameter block in the calling program's RAM and a stand-in data file: the
// three player trees, sysrom.dat, icons, Info.plist, the framework copy and the zips.
#include <fcntl.h>
#include <lodepng.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_back.h"
#include "workstation/fs/export.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/services.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"

namespace tvfs {
namespace {

constexpr int kRegionAt = 100;  // where the Windows placeholder icon starts
std::map<int, Buffer *> records;
Buffer *dat_file(int n) {
  auto it = records.find(n);
  if (it == records.end()) return nullptr;
  it->second->cursor = 0;
  return it->second;
}

// The smallest cart: a text cart holding main.lua.
const std::string kCart =
    "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n\"cls(3)\"\n:: [eoc]\n";

std::string be32(size_t n) {
  const char b[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return std::string(b, 4);
}

Buffer *buffer_of(const std::string &s) {
  Buffer *b = create_buffer_2(static_cast<int>(s.size()), 0);
  bwrite(s.data(), 1, static_cast<int>(s.size()), b);
  return b;
}

std::string windows_placeholder() {
  std::string exe(kRegionAt + kIconSide * kIconSide * 4 + 100, 'w');
  const uint8_t marker[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                              0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};
  exe.replace(kRegionAt + 14632, 16, reinterpret_cast<const char *>(marker), 16);
  return exe;
}

struct ZipEntry {
  uint32_t attributes;
  std::string bytes;
};
std::map<std::string, ZipEntry> read_zip(const std::string &path) {
  std::map<std::string, ZipEntry> out;
  int err = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) {
    ZipEntry e{};
    zip_uint8_t os = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &e.attributes);
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    e.bytes.resize(st.size);
    if (zip_file_t *f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, e.bytes.data(), st.size);
      zip_fclose(f);
    }
    out[zip_get_name(z, static_cast<zip_uint64_t>(i), 0)] = e;
  }
  zip_discard(z);
  return out;
}

class Export : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    records = {{2, buffer_of("RUNTIME123")},
               {4, buffer_of("LINUXPLAYER")},
               {5, buffer_of(windows_placeholder())},
               {6, buffer_of("DLL")},
               {7, buffer_of("MACPLAYER")}};
    static const FsServices s = {.get_dat_file = dat_file};
    fs_set_services(&s);
    for (const char *name : {"[root]", "services", "wm", "program"})
      ASSERT_NE(create_process_from_code("while true do flip() end", name, "/p.lua", "", ""), nullptr);
    params = get_process(4);  // a program of the desktop asks for the export
    put_text(EXPORT_NAME, "game");
    poke_proc(params, EXPORT_OPTION.at, 7);
    put_text(EXPORT_FOLDER, "/out");
    put_text(EXPORT_CART, "/cart.tvq");
    put_text(EXPORT_TEXT, "abc");
    for (int i = 0; i < 3; i++) poke_proc(params, EXPORT_PALETTE.at + 4 * 5 + i, i + 1);
    poke_proc(params, EXPORT_ICON.at + 0, 5);        // (0, 0)
    poke_proc(params, EXPORT_ICON.at + 15 * 16, 5);  // (0, 15)
    put_host("/cart.tvq", kCart);
    pmkdir("/out");
  }
  void TearDown() override {
    processes_init();
    fs_set_services(nullptr);
    for (auto &[n, b] : records) destroy_buffer(b);
    records.clear();
    DriveTest::TearDown();
  }
  void put_text(ExportField f, const std::string &s) {
    for (size_t i = 0; i <= s.size(); i++)
      poke_proc(params, f.at + static_cast<int32_t>(i), i < s.size() ? s[i] : 0);
  }
  int mode_of(const std::string &rel) const {
    struct stat st;
    return stat(host(rel).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  // The macOS exporter cart, unpacked where the boot puts it.
  void install_framework_cart() {
    pmkdir("/ram/fw");
    write_file("/ram/fw/SDL2", "lib");
    pmkdir("/ram/fw/_CodeSignature");
    write_file("/ram/fw/_CodeSignature/CodeResources", "sig");
    write_file("/ram/fw/.info.vok", "meta");
    Buffer *rom = create_buffer_2(0, 0);
    Buffer *folder = create_buffer_from_str("/ram/fw");
    write_tvq_rom_from_ram_files(rom, folder, 0);
    pmkdir("/ram/system");
    pmkdir("/ram/system/exp");
    write_file("/ram/system/exp/exp_macsdl.tvq.rom",
               std::string(reinterpret_cast<char *>(rom->data), rom->length));
    destroy_buffer(rom);
    destroy_buffer(folder);
  }

  Process *params = nullptr;
};

TEST_F(Export, WritesThePlayerTreesAndZips) {
  install_framework_cart();
  pmkdir("/ram/exp_extras");
  write_file("/ram/exp_extras/readme.txt", "read me");
  write_file("/ram/exp_extras/.info.vok", "meta");
  std::string deep = "/ram/exp_extras";
  for (int i = 1; i <= 40; i++) {
    deep += "/n" + std::to_string(i);
    pmkdir(deep.c_str());
  }
  write_file((deep + "/deep.txt").c_str(), "deep");
  testing::internal::CaptureStdout();
  ASSERT_EQ(do_export(params), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("copying extra: /ram/exp_extras/readme.txt  to /out/linux/readme.txt\n"),
            std::string::npos);

  const std::string sysrom = std::string("\0\0\0\3abc\0\0\0\x0aRUNTIME123", 21) + be32(kCart.size()) + kCart +
                             std::string("\0\0\0\4\0\0\0\7", 8);
  for (const char *rel :
       {"/out/linux/sysrom.dat", "/out/windows/sysrom.dat", "/out/mac/game.app/Contents/MacOS/sysrom.dat"})
    EXPECT_EQ(get_host(rel), sysrom) << rel;
  EXPECT_EQ(get_host("/out/linux/game"), "LINUXPLAYER");
  EXPECT_EQ(mode_of("/out/linux/game"), 0755);
  EXPECT_EQ(mode_of("/out/windows/game.exe"), 0755);
  EXPECT_EQ(get_host("/out/windows/SDL2.dll"), "DLL");
  EXPECT_EQ(get_host("/out/mac/game.app/Contents/MacOS/game"), "MACPLAYER");
  EXPECT_EQ(get_host("/out/linux/readme.txt"), "read me");
  EXPECT_EQ(get_host("/out/linux/.info.vok"), "");
  EXPECT_EQ(get_host("/out/mac/readme.txt"), "read me");

  // The PNG icon: index 5's palette bytes (1, 2, 3) as R 3, G 2, B 1 over an 8x8 block.
  const std::string png = get_host("/out/linux/game.png");
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng_decode32(&px, &w, &h, reinterpret_cast<const unsigned char *>(png.data()), png.size()),
            0u);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(png.substr(24, 2), std::string("\x08\x06", 2));  // 8 bits a channel, RGBA
  EXPECT_EQ(std::vector<int>(px, px + 4), (std::vector<int>{3, 2, 1, 255}));
  EXPECT_EQ(std::vector<int>(px + 7 * 4 * 129, px + 7 * 4 * 129 + 4), (std::vector<int>{3, 2, 1, 255}));
  EXPECT_EQ(std::vector<int>(px + 8 * 4, px + 8 * 4 + 4), (std::vector<int>{0, 0, 0, 0}));
  free(px);

  // The Windows icon: bottom row first, so row 127 (index 5 at (0, 15)) opens the region.
  const std::string exe = get_host("/out/windows/game.exe");
  ASSERT_EQ(exe.size(), windows_placeholder().size());
  EXPECT_EQ(exe.substr(kRegionAt, 4), "\x03\x02\x01\xff");
  EXPECT_EQ(exe.substr(kRegionAt + 32, 4), std::string(4, '\0'));
  EXPECT_EQ(exe.substr(kRegionAt + 127 * 512, 4), "\x03\x02\x01\xff");
  EXPECT_EQ(exe.substr(0, kRegionAt), std::string(kRegionAt, 'w'));

  // The .icns: fixed length and headers, planes R, G, B, the mask.
  const std::string icns = get_host("/out/mac/game.app/Contents/Resources/game.icns");
  ASSERT_EQ(icns.size(), 65948u);
  EXPECT_EQ(icns.substr(0, 20), std::string("icns\0\1\1\x9cit32\0\0\xc1\x8c\0\0\0\0", 20));
  EXPECT_EQ(icns.substr(20, 2), "\x7f\x03");
  EXPECT_EQ(icns.substr(20 + 16512, 2), "\x7f\x02");
  EXPECT_EQ(icns.substr(20 + 2 * 16512, 2), "\x7f\x01");
  EXPECT_EQ(icns.substr(49556, 8), std::string("t8mk\0\0\x40\x08", 8));
  EXPECT_EQ(icns.substr(49564, 9), std::string(8, '\xff') + '\0');

  const std::string plist = get_host("/out/mac/game.app/Contents/Info.plist");
  EXPECT_EQ(plist.substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  EXPECT_NE(plist.find("\t<key>CFBundleIdentifier</key>\n\t<string>com.tarvolin_author.game</string>\n"),
            std::string::npos);
  EXPECT_NE(plist.find("\t<key>CFBundleIconFile</key>\n\t<string>game.icns</string>\n"), std::string::npos);
  EXPECT_EQ(plist.substr(plist.size() - 17), "</dict>\n</plist>\n");

  // The framework: three copies, the signature left out of the first, metadata out of all.
  const std::string fw = "/out/mac/game.app/Contents/Frameworks/SDL2.framework";
  EXPECT_EQ(get_host(fw + "/SDL2"), "lib");
  EXPECT_EQ(get_host(fw + "/Versions/A/SDL2"), "lib");
  EXPECT_EQ(get_host(fw + "/Versions/Current/_CodeSignature/CodeResources"), "sig");
  EXPECT_FALSE(std::filesystem::exists(host(fw + "/_CodeSignature")));
  EXPECT_FALSE(std::filesystem::exists(host(fw + "/.info.vok")));

  // Each zip as an archive reader that shares no code with the writer sees it: every entry's
  // checksum right, no name twice, the players executable.
  const std::vector<vt_test::ReadBack> zips = vt_test::read_back(
      "zip", {host("/out/game_linux.zip"), host("/out/game_windows.zip"), host("/out/game_mac.zip")});
  const char *players[] = {"game_linux/game", "game_windows/game.exe",
                           "game_mac/game.app/Contents/MacOS/game"};
  for (size_t i = 0; i < zips.size(); i++) {
    ASSERT_EQ(zips[i].refused, "") << players[i];
    // (the Mac bundle's framework libraries are executable too)
    if (i < 2) {
      EXPECT_EQ(zips[i]["executable"], players[i]);
    } else {
      EXPECT_NE(zips[i]["executable"].find(players[i]), std::string::npos) << zips[i]["executable"];
    }
  }
  // The zips: prefixed names, modes, folders ending in "/", nesting cut after level 33.
  const auto lz = read_zip(host("/out/game_linux.zip"));
  ASSERT_FALSE(lz.empty());
  EXPECT_EQ(lz.at("game_linux/game").attributes, 0x81FD0000u);
  EXPECT_EQ(lz.at("game_linux/game").bytes, "LINUXPLAYER");
  EXPECT_EQ(lz.at("game_linux/sysrom.dat").attributes, 0x81A40000u);
  EXPECT_EQ(lz.at("game_linux/sysrom.dat").bytes, sysrom);
  EXPECT_EQ(lz.at("game_linux/game.png").attributes, 0x81A40000u);
  std::string level = "game_linux";
  for (int i = 1; i <= 33; i++) {
    level += "/n" + std::to_string(i);
    EXPECT_EQ(lz.count(level + "/"), 1u) << i;
  }
  EXPECT_EQ(lz.count(level + "/n34/"), 0u);
  for (const auto &[name, e] : lz) EXPECT_EQ(name.find(".info.vok"), std::string::npos);
  const auto wz = read_zip(host("/out/game_windows.zip"));
  EXPECT_EQ(wz.at("game_windows/game.exe").attributes, 0x81FD0000u);
  EXPECT_EQ(wz.at("game_windows/SDL2.dll").attributes, 0x81A40000u);
  const auto mz = read_zip(host("/out/game_mac.zip"));
  EXPECT_EQ(mz.at("game_mac/game.app/Contents/MacOS/game").attributes, 0x81FD0000u);
  EXPECT_EQ(mz.at("game_mac/game.app/Contents/Info.plist").attributes, 0x81A40000u);
  EXPECT_EQ(mz.count("game_mac/game.app/"), 1u);
}

TEST_F(Export, MissingRecordsSkipTheirPieces) {
  destroy_buffer(records[5]);
  records.erase(5);
  testing::internal::CaptureStdout();
  ASSERT_EQ(do_export(params), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("record 5 missing"), std::string::npos);
  EXPECT_EQ(get_host("/out/linux/sysrom.dat").size(), 4u + 3 + 4 + 10 + 4 + kCart.size() + 8);
  EXPECT_FALSE(std::filesystem::exists(host("/out/windows/game.exe")));
  EXPECT_EQ(get_host("/out/windows/SDL2.dll"), "DLL");
  // An output that cannot be written is named, and answered as a failure.
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_sysrom("/no/such/sysrom.dat", "/cart.tvq", "abc", 7), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "** export: could not write /no/such/sysrom.dat: no folder /no/such\n");
}

// What a player would not read back whole as a cart holding main.lua is refused before
// anything is written, with the reason: a player made of it would only say that it has no
// cart to run, or run a cart with parts missing.
TEST_F(Export, WhatIsNoCartIsRefused) {
  std::string noise(5000, '\0');
  uint32_t x = 12345;
  for (char &c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  noise[0] = 'r';  // no cart form's first bytes
  // a whole ROM of main.lua, to be cut short
  pmkdir("/ram/whole");
  write_file("/ram/whole/main.lua", noise);
  Buffer *packed = create_buffer_2(0, 0), *whole = create_buffer_from_str("/ram/whole");
  write_tvq_rom_from_ram_files(packed, whole, 0);
  const std::string whole_rom(reinterpret_cast<const char *>(packed->data),
                              static_cast<size_t>(packed->length));
  destroy_buffer(packed);
  destroy_buffer(whole);
  const std::string text = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n:: [eoc]\n";
  const struct {
    const char *path;
    std::string bytes;  // none: the file is missing
    const char *why;
  } cases[] = {
      {"/missing.tvq", "", "it does not open"},
      {"/rand.tvq.rom", noise, "it has no version line"},
      {"/bad.tvq.rom", "tvq\x02\x00\x10\x00\x00" + noise, "its contents are cut short"},
      {"/bad2.tvq.rom", std::string("tvq\x02\x40\x00\x00\x00", 8) + noise,
       "its compressed contents do not unpack"},
      {"/half.tvq.rom", whole_rom.substr(0, whole_rom.size() / 2), "its contents are cut short"},
      {"/nomain.tvq", "tarvolin cartridge // x\nversion 2\n\n:: other.lua\n--[[vok]]\n\"\"\n:: [eoc]\n",
       "it holds no main.lua"},
      {"/cut.tvq", text.substr(0, text.size() - 9), "it has no end marker (cut short)"},
      {"/pic.tvq.png", "\x89PNG\r\n\x1a\n" + noise,
       "its picture's header is damaged (or it is a picture of another size)"},
  };
  for (const auto &c : cases) {
    if (!c.bytes.empty()) put_host(c.path, c.bytes);
    put_text(EXPORT_CART, c.path);
    testing::internal::CaptureStdout();
    EXPECT_EQ(do_export(params), 1) << c.path;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string reason = std::string(c.path) + " does not read back whole as a cart: " + c.why;
    EXPECT_NE(out.find("** export refused: " + reason + "\n"), std::string::npos) << c.path << out;
    // the reason is left in the block's text field for the caller
    std::string field;
    for (int a = EXPORT_TEXT.at; peek_proc(params, a) != 0; a++)
      field += static_cast<char>(peek_proc(params, a));
    EXPECT_EQ(field, reason);
  }
  EXPECT_EQ(player_reads_cart("/whole_rom_never_written.tvq.rom"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(host("/out")));
  EXPECT_EQ(read_file("/ram/export_check/main.lua"), "<none>") << "the check leaves nothing behind";
  // the same ROM packed properly exports
  pmkdir("/ram/c");
  write_file("/ram/c/main.lua", "cls(3)");
  Buffer *rom = create_buffer_2(0, 0), *folder = create_buffer_from_str("/ram/c");
  write_tvq_rom_from_ram_files(rom, folder, 0);
  put_host("/good.tvq.rom", std::string(reinterpret_cast<char *>(rom->data), rom->length));
  destroy_buffer(rom);
  destroy_buffer(folder);
  put_text(EXPORT_CART, "/good.tvq.rom");
  testing::internal::CaptureStdout();
  EXPECT_EQ(do_export(params), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(get_host("/out/linux/sysrom.dat").empty());
}

// A player name is reduced to one plain file name, so nothing is written outside the output
// folder; a name that leaves none exports nothing.
TEST_F(Export, PlayerNamesAreReducedToAPlainFileName) {
  for (const char *bad : {"..", "", "games/", "a/.."}) {
    put_text(EXPORT_NAME, bad);
    testing::internal::CaptureStdout();
    EXPECT_EQ(do_export(params), 1) << bad;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("** export refused"), std::string::npos) << bad;
  }
  EXPECT_TRUE(std::filesystem::is_empty(host("/out")));
  const struct {
    const char *name, *player;
  } reduced[] = {{"../game", "game"}, {"a/b", "b"}, {"sp ace", "sp_ace"}};
  for (const auto &c : reduced) {
    put_text(EXPORT_NAME, c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(do_export(params), 0) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get_host(std::string("/out/linux/") + c.player), "LINUXPLAYER") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(host("/linux")));
  EXPECT_FALSE(std::filesystem::exists(host("/game")));
}

TEST_F(Export, WindowsIconNeedsTheWholeRegion) {
  put_text(EXPORT_NAME, "g");
  testing::internal::CaptureStdout();
  do_export(params);  // builds the icon
  testing::internal::GetCapturedStdout();
  // No marker, a marker too near the start, a region running past the end: unchanged.
  const std::string exe = windows_placeholder();
  for (const std::string &program :
       {std::string(70000, 'x'), exe.substr(200), exe.substr(0, exe.size() - 200)}) {
    Buffer *b = buffer_of(program);
    inject_windows_icon(b);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), program);
    destroy_buffer(b);
  }
}

TEST_F(Export, ClearIconGivesZeroWordsAndMask) {
  poke_proc(params, EXPORT_ICON.at + 0, 0);
  poke_proc(params, EXPORT_ICON.at + 15 * 16, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(do_export(params), 0);
  testing::internal::GetCapturedStdout();
  const uint32_t *icon = export_icon();
  EXPECT_TRUE(std::all_of(icon, icon + kIconSide * kIconSide, [](uint32_t w) { return w == 0; }));
  const std::string icns = get_host("/out/mac/game.app/Contents/Resources/game.icns");
  EXPECT_EQ(icns.substr(49564), std::string(16384, '\0'));
  EXPECT_EQ(get_host("/out/windows/game.exe").substr(kRegionAt, 65536), std::string(65536, '\0'));
}

// Each archive that cannot be written is named with why, and the export is a failure that
// says so in the block's text field; what stands in an archive's place is left as it was, and
// the rest of the export is written.
TEST_F(Export, EachArchiveThatCannotBeWrittenIsNamedWithWhy) {
  ASSERT_EQ(mkfifo(host("/out/game_linux.zip").c_str(), 0644), 0);
  std::filesystem::create_directories(host("/out/game_mac.zip"));
  put_host("/out/game_windows.zip", "old archive");
  chmod(host("/out/game_windows.zip").c_str(), 0444);
  testing::internal::CaptureStdout();
  EXPECT_EQ(do_export(params), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const char *reasons[] = {"/out/game_linux.zip is a pipe, not a file", "/out/game_windows.zip is read-only",
                           "/out/game_mac.zip is a folder, not a file"};
  for (const char *why : reasons)
    EXPECT_NE(out.find(std::string("** export: ") + why + "\n"), std::string::npos) << out;
  std::string field;
  for (int a = EXPORT_TEXT.at; peek_proc(params, a) != 0; a++)
    field += static_cast<char>(peek_proc(params, a));
  EXPECT_EQ(field, std::string("not written: ") + reasons[0] + "; " + reasons[1] + "; " + reasons[2]);
  struct stat st;
  EXPECT_TRUE(stat(host("/out/game_linux.zip").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(host("/out/game_mac.zip")));
  EXPECT_EQ(get_host("/out/game_windows.zip"), "old archive");
  EXPECT_EQ(get_host("/out/linux/game"), "LINUXPLAYER");

  // a player folder that cannot be made leaves that player out, archive and all
  std::filesystem::remove(host("/out/game_linux.zip"));
  std::filesystem::remove_all(host("/out/linux"));
  put_host("/out/linux", "a file where the folder goes");
  testing::internal::CaptureStdout();
  EXPECT_EQ(do_export(params), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "** export: could not make the folder /out/linux: a file is there\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(host("/out/game_linux.zip")));
  chmod(host("/out/game_windows.zip").c_str(), 0644);
}

// The archives are packed from what the player folders hold, never from what a save cut short
// left there, at any depth; and the next start sweeps such leftovers away at any depth.
TEST_F(Export, LeftoversOfCutSavesAreNeitherPackedNorKept) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  std::string deep = "/out/linux";
  for (int i = 1; i <= 9; i++) deep += "/d" + std::to_string(i);
  const std::string stale = deep + "/main.lua~tmp-" + std::to_string(gone) + "-3";
  put_host(stale, "half a file");
  put_host("/out/windows/game.exe~tmp-" + std::to_string(gone) + "-1", "half a player");
  testing::internal::CaptureStdout();
  ASSERT_EQ(do_export(params), 0);
  testing::internal::GetCapturedStdout();
  for (const char *zip : {"/out/game_linux.zip", "/out/game_windows.zip"})
    for (const auto &[name, e] : read_zip(host(zip)))
      EXPECT_EQ(name.find("~tmp-"), std::string::npos) << name;
  EXPECT_EQ(read_zip(host("/out/game_linux.zip")).count("game_linux/d1/d2/d3/d4/d5/d6/d7/d8/d9/"), 1u);
  // the next start
  pfile_reset();
  mount_host_path("/", drive.c_str());
  EXPECT_FALSE(std::filesystem::exists(host(stale)));
  EXPECT_FALSE(std::filesystem::exists(host("/out/windows/game.exe~tmp-" + std::to_string(gone) + "-1")));
}

// Every file below the drive, as paths relative to it (folders end in "/").
std::set<std::string> tree_of(const std::filesystem::path &root) {
  std::set<std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  return out;
}

// Whether a folder holds a save's temporary of a zip archive: an archive being written.
bool writing_an_archive(const std::string &folder) {
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().find(".zip~tmp-") != std::string::npos) return true;
  return false;
}

// An export killed (SIGKILL) at any moment leaves each archive as the last whole export wrote
// it, or none: never one that holds part of the players, by libzip's consistency check, unzip's
// own test and the list of entries. After the next start nothing is left that an export does not
// write. The exports run one after another in a child, so that every kill lands in one,
// whatever the machine's speed: half the kills come after a random delay, the other half the
// moment an archive is seen being written.
TEST_F(Export, AKilledExportLeavesEveryArchiveWholeOrAsItWas) {
  install_framework_cart();
  pmkdir("/ram/exp_extras");
  write_file("/ram/exp_extras/readme.txt", std::string(200000, 'r'));  // archives that take a while
  const char *systems[] = {"linux", "windows", "mac"};
  // what a whole export writes, and what each archive holds
  put_text(EXPORT_FOLDER, "/whole");
  pmkdir("/whole");
  testing::internal::CaptureStdout();
  ASSERT_EQ(do_export(params), 0);
  testing::internal::GetCapturedStdout();
  std::map<std::string, std::set<std::string>> entries;
  for (const char *system : systems) {
    const std::string zip = std::string("game_") + system + ".zip";
    for (const auto &[name, e] : read_zip(host("/whole/" + zip))) entries[zip].insert(name);
    ASSERT_GT(entries[zip].size(), 2u) << zip;
  }
  const std::set<std::string> whole = tree_of(host("/whole"));
  put_text(EXPORT_FOLDER, "/out");

  std::mt19937 random(20241216);
  const int kills = 12;
  for (int k = 0; k < kills; k++) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      (void)!write(ready[1], "go", 2);
      for (;;) do_export(params);
    }
    close(ready[1]);
    char go[2];
    ASSERT_EQ(read(ready[0], go, 2), 2);  // the child has started exporting
    close(ready[0]);
    // the first kills land early (in the first export, before any archive), the later anywhere
    const int ms = k < 3 ? static_cast<int>(random() % 40) : static_cast<int>(random() % 1500);
    const bool on_write = k >= 3 && k % 2 == 1;
    if (!on_write) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else {
      // (a machine too slow to show one within a while is killed all the same)
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!writing_an_archive(host("/out")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const char *system : systems) {
      SCOPED_TRACE(std::string(system) + ", kill " + std::to_string(k) +
                   (on_write ? " as an archive was written" : " after " + std::to_string(ms) + " ms"));
      const std::string zip = std::string("game_") + system + ".zip";
      if (!std::filesystem::exists(host("/out/" + zip))) continue;  // none yet: never a part of one
      int err = 0;
      zip_t *z = zip_open(host("/out/" + zip).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
      ASSERT_NE(z, nullptr) << "libzip's check: " << err;
      zip_discard(z);
      vt_test::RunOptions opt;
      opt.args = {"-tq", host("/out/" + zip)};
      EXPECT_EQ(vt_test::run_program("/usr/bin/unzip", opt).exit_status, 0);
      std::set<std::string> names;
      for (const auto &[name, e] : read_zip(host("/out/" + zip))) names.insert(name);
      EXPECT_EQ(names, entries[zip]);
    }
  }
  // the next start: what the saves cut short left goes, and nothing else is there that a
  // whole export does not write
  pfile_reset();
  mount_host_path("/", drive.c_str());
  for (const std::string &path : tree_of(host("/out"))) EXPECT_EQ(whole.count(path), 1u) << path;
}

// The cart a sysrom.dat carries when the file is whole (text, runtime, cart and option records,
// nothing after them); "" when it is not.
std::string cart_of_sysrom(const std::string &b) {
  size_t at = 0;
  const auto record = [&](std::string *out) {
    if (b.size() - at < 4) return false;
    const size_t n = static_cast<size_t>(static_cast<uint8_t>(b[at])) << 24 |
                     static_cast<size_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
                     static_cast<size_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
                     static_cast<uint8_t>(b[at + 3]);
    at += 4;
    if (b.size() - at < n) return false;
    if (out != nullptr) *out = b.substr(at, n);
    at += n;
    return true;
  };
  std::string text, runtime, cart;
  if (!record(&text) || !record(&runtime) || !record(&cart) || b.size() - at != 8) return "";
  return b.compare(at, 4, std::string("\0\0\0\4", 4)) == 0 ? cart : "";
}

int kill_after = 0, files_written = 0;
std::vector<std::string> written;
void kill_at_step(const char *) {
  if (++files_written == kill_after) raise(SIGKILL);
}
void note_written(const char *path) { written.emplace_back(path); }

// An export stopped between any two of its files (a kill in a child, at every step in turn)
// leaves each player folder that holds a player able to run it: its data file is whole and
// carries the earlier cart or the new one, never neither, and every archive there is whole. Over
// an earlier export nothing is ever missing; into an empty folder a player comes only after what
// it reads. The exporter deletes nothing ahead and writes each file whole.
TEST_F(Export, AnExportStoppedAtAnyFileLeavesPlayersThatRun) {
  install_framework_cart();
  const std::string cart_b =
      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n\"cls(9)\"\n:: [eoc]\n";
  testing::internal::CaptureStdout();
  export_set_file_observer(note_written);
  ASSERT_EQ(do_export(params), 0);  // the earlier export, of kCart
  export_set_file_observer(nullptr);
  testing::internal::GetCapturedStdout();
  const size_t steps = written.size();
  ASSERT_GE(steps, 10u);
  put_host("/cart.tvq", cart_b);
  const char *players[][2] = {
      {"/linux/game", "/linux/sysrom.dat"},
      {"/windows/game.exe", "/windows/sysrom.dat"},
      {"/mac/game.app/Contents/MacOS/game", "/mac/game.app/Contents/MacOS/sysrom.dat"}};
  for (const char *folder : {"/out", "/fresh"}) {
    put_text(EXPORT_FOLDER, folder);
    pmkdir(folder);
    for (size_t k = 1; k <= steps; k++) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        kill_after = static_cast<int>(k);
        export_set_file_observer(kill_at_step);
        do_export(params);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      SCOPED_TRACE(std::string(folder) + ": stopped after " + written[k - 1].substr(4));
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      for (const auto &[player, data] : players) {
        if (!std::filesystem::exists(host(folder + std::string(player)))) {
          EXPECT_STREQ(folder, "/fresh") << player;  // over the earlier export it is always there
          continue;
        }
        const std::string cart = cart_of_sysrom(get_host(folder + std::string(data)));
        EXPECT_TRUE(cart == kCart || cart == cart_b) << data << " is not whole beside " << player;
      }
      if (std::filesystem::exists(host(folder + std::string(players[2][0])))) {
        EXPECT_TRUE(std::filesystem::exists(host(folder + std::string("/mac/game.app/Contents/Info.plist"))));
      }
      for (const char *system : {"linux", "windows", "mac"}) {
        const std::string zip = host(folder + std::string("/game_") + system + ".zip");
        if (!std::filesystem::exists(zip)) continue;
        int err = 0;
        zip_t *z = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        EXPECT_NE(z, nullptr) << zip << ": " << err;
        if (z != nullptr) zip_discard(z);
      }
    }
    // stopped after its last file, the export is whole: the new cart everywhere
    for (const auto &[player, data] : players)
      EXPECT_EQ(cart_of_sysrom(get_host(folder + std::string(data))), cart_b) << folder << data;
  }
}

}  // namespace
}  // namespace tvfs
