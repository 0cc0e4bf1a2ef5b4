// The ROM and text cart forms: exact layouts, round trips through the mount code, legacy
// contents and hostile carts.
#include <lz4.h>

#include <string>
#include <vector>

#include "engine/compress.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/pdisk_fixture.h"

namespace tvfs {
namespace {

// Shared helpers for the tests below. They move cart bytes between std::string and the Buffers
// that the readers and writers take. Each helper destroys the Buffers it creates, so a test holds
// only strings and RAM paths.
class Carts : public DriveTest {
 protected:
  // Packs the entries of a RAM folder with a writer.
  template <typename Write>
  std::string pack(const char *folder, Write write) {
    // Starts empty and is filled by the writer. The folder's path also goes in as a Buffer,
    // because the writers take both arguments in that form.
    Buffer *out = create_buffer_2(0, 0);
    Buffer *f = create_buffer_from_str(folder);
    write(out, f);
    // The length is passed explicitly because a ROM holds zero bytes, at which a plain C string
    // would end.
    std::string s(reinterpret_cast<const char *>(out->data), static_cast<size_t>(out->length));
    destroy_buffer(out);
    destroy_buffer(f);
    return s;
  }
  // Loads a ROM cart into a RAM folder, creating the folder first. With a nonzero keep, files
  // already in the folder win over entries of the same name in the cart.
  void unpack_rom(const char *folder, const std::string &bytes, int keep = 0) {
    Buffer *b = create_buffer_2(0, 0);
    bwrite(bytes.data(), 1, static_cast<int>(bytes.size()), b);
    // Writing leaves the cursor behind the last byte, so it goes back to the start for the reader.
    b->cursor = 0;
    pmkdir(folder);
    populate_ram_folder_from_tvq_rom_buffer_ex(folder, b, keep);
    destroy_buffer(b);
  }
  void unpack_text(const char *folder, const std::string &text) {
    Buffer *b = create_buffer_2(0, 0);
    bwrite(text.data(), 1, static_cast<int>(text.size()), b);
    b->cursor = 0;
    pmkdir(folder);
    populate_ram_folder_from_tvq_buffer(folder, b);
    destroy_buffer(b);
  }
  // A ROM cart around a raw payload.
  static std::string rom_of(const std::string &payload) {
    // LZ4_compressBound gives the worst-case size for this payload, so the compression below
    // cannot run out of room, even on bytes that do not shrink.
    std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(payload.size()))), 0);
    const int c = LZ4_compress_default(payload.data(), block.data(), static_cast<int>(payload.size()),
                                       static_cast<int>(block.size()));
    std::string rom("tvq\x02", 4);
    // The block's compressed size follows the four-byte mark, low byte first: 300 would be stored
    // as 2c 01 00 00.
    for (int i = 0; i < 4; i++) rom += static_cast<char>(c >> (8 * i));
    // The block was allocated at its worst-case size, so only the c bytes really used belong in
    // the cart.
    return rom + block.substr(0, static_cast<size_t>(c));
  }
  // Builds a folder with a case for each rule of the ROM layout: a subfolder, a binary file, sizes
  // on both sides of the one-byte length limit, and a label.png both at the top and one level
  // down.
  void fill_sample(const char *folder) {
    pmkdir(folder);
    const std::string f(folder);
    write_file((f + "/main.lua").c_str(), "print(1)");
    pmkdir((f + "/gfx").c_str());
    std::string bin;
    // The 300 bytes run through every byte value and wrap after 255, so zeros and high bytes are
    // covered, and the size needs the long length form.
    for (int i = 0; i < 300; i++) bin += static_cast<char>(i);
    write_file((f + "/gfx/0.gfx").c_str(), bin);
    write_file((f + "/s254").c_str(), std::string(254, 's'));
    write_file((f + "/s255").c_str(), std::string(255, 't'));
    write_file((f + "/label.png").c_str(), "png");
    write_file((f + "/gfx/label.png").c_str(), "inner");
  }
};

TEST_F(Carts, RomSizesAndRoundTrip) {
  fill_sample("/ram/src");
  const std::string rom =
      pack("/ram/src", [](Buffer *o, Buffer *f) { write_tvq_rom_from_ram_files(o, f, 0); });
  EXPECT_EQ(rom.substr(0, 4), std::string("tvq\x02", 4));
  std::string payload(1 << 16, 0);
  // The LZ4 block starts at offset 8, after the four-byte mark and the four-byte size. The 65,536
  // bytes of room are far more than the sample needs.
  const int n =
      LZ4_decompress_safe(rom.data() + 8, payload.data(), static_cast<int>(rom.size() - 8), 1 << 16);
  payload.resize(static_cast<size_t>(n));
  // An entry is its name, a zero, the length and the contents. A length up to 254 takes one byte,
  // here fe.
  EXPECT_NE(payload.find(std::string("s254\0\xfe", 6)), std::string::npos);
  // From 255 on, an ff byte announces a four-byte length, low byte first. So 255 itself becomes ff
  // ff 00 00 00, and the 300 bytes of gfx/0.gfx become ff 2c 01 00 00.
  EXPECT_NE(payload.find(std::string("s255\0\xff\xff\0\0\0", 10)), std::string::npos);
  EXPECT_NE(payload.find(std::string("gfx/0.gfx\0\xff\x2c\x01\0\0", 15)), std::string::npos);
  // A folder's entry is its name with a trailing slash and the closing zero.
  EXPECT_NE(payload.find(std::string("gfx/\0", 5)), std::string::npos);

  unpack_rom("/ram/dst", rom);
  for (const char *name : {"/main.lua", "/gfx/0.gfx", "/s254", "/s255", "/label.png"})
    EXPECT_EQ(read_file(("/ram/dst" + std::string(name)).c_str()),
              read_file(("/ram/src" + std::string(name)).c_str()));
  EXPECT_EQ(pdisk_directory_exists("/ram/dst/gfx", 0), 1);

  // Flag 4 leaves out the label.png at the top of the folder; one in a subfolder is an ordinary
  // file and stays.
  const std::string nolabel =
      pack("/ram/src", [](Buffer *o, Buffer *f) { write_tvq_rom_from_ram_files(o, f, 4); });
  unpack_rom("/ram/nl", nolabel);
  EXPECT_EQ(read_file("/ram/nl/label.png"), "<none>");
  EXPECT_EQ(read_file("/ram/nl/gfx/label.png"), "inner");
}

TEST_F(Carts, RomMountedFromTheHostIsWrittenBackByteExact) {
  fill_sample("/ram/src");
  const std::string rom =
      pack("/ram/src", [](Buffer *o, Buffer *f) { write_tvq_rom_from_ram_files(o, f, 0); });
  put_host("/c.tvq.rom", rom);
  EXPECT_EQ(read_file("/c.tvq.rom/main.lua"), "print(1)");
  // Writing the same text gives the mount something to write back without changing its contents.
  // The result can match the first ROM only if packing the same files always gives the same bytes
  // and order.
  write_file("/c.tvq.rom/main.lua", "print(1)");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(get_host("/c.tvq.rom"), rom);
  EXPECT_EQ(get_host("/c_original.tvq.rom"), "");  // what it read writes back whole: no copy kept
}

// Writing back one mount by its mount point leaves the other mounts' changes waiting.
TEST_F(Carts, OneMountWrittenBackByItsMountPointAndWhatLiesUnderAMountPoint) {
  fill_sample("/ram/src");
  const std::string rom =
      pack("/ram/src", [](Buffer *o, Buffer *f) { write_tvq_rom_from_ram_files(o, f, 0); });
  put_host("/a.tvq.rom", rom);
  put_host("/b.tvq.rom", rom);
  // The two carts get different text, so that the last check can tell that each mount wrote its
  // own contents and not the other's.
  write_file("/a.tvq.rom/main.lua", "print(2)");
  write_file("/b.tvq.rom/main.lua", "print(3)");
  flush_dirty_mount_immediately("/nowhere");
  flush_dirty_mount_immediately("/a.tvq.rom/main.lua");  // a path inside is no mount point
  EXPECT_EQ(get_host("/a.tvq.rom"), rom);
  flush_dirty_mount_immediately("/a.tvq.rom");
  EXPECT_NE(get_host("/a.tvq.rom"), rom);
  EXPECT_EQ(get_host("/b.tvq.rom"), rom);
  flush_dirty_mounts_immediately();
  EXPECT_NE(get_host("/b.tvq.rom"), rom);
  EXPECT_NE(get_host("/b.tvq.rom"), get_host("/a.tvq.rom"));

  // What lies under a mount point itself: a mounted cart is a file there, and "/ram" is no host
  // folder; below a mount point the mount still counts.
  pmkdir("/d");
  struct Case {
    const char *path;
    // The expected answers of pdisk_directory_exists and pdisk_host_directory_exists for the path,
    // in that order.
    int folder, under;
  };
  const Case cases[] = {
      {"/a.tvq.rom", 1, 0}, {"/d", 1, 1}, {"/ram", 1, 0}, {"/ram/src", 1, 1}, {"/nothing", 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(pdisk_directory_exists(c.path, 1), c.folder) << c.path;
    EXPECT_EQ(pdisk_host_directory_exists(c.path), c.under) << c.path;
  }
}

TEST_F(Carts, RomLegacyContentsAndKeepExisting) {
  // Bytes without the cart mark are taken as the source text of main.lua. Two bytes, as in the
  // next cart, yield no file at all.
  unpack_rom("/ram/t", "print(1)");
  EXPECT_EQ(read_file("/ram/t/main.lua"), "print(1)");
  unpack_rom("/ram/two", "pr");
  EXPECT_EQ(read_file("/ram/two/main.lua"), "<none>");
  // legacy code-compressed ROMs decode with the console's code compression
  const std::string code = "function _draw() cls() print(\"hello hello hello\") end -- hello";
  std::vector<uint8_t> packed(2 * code.size() + 64);
  // The word "hello" occurs four times in the code, which gives the compressor repeats to shorten.
  const int n = vqa_compress(reinterpret_cast<const uint8_t *>(code.data()), packed.data(),
                             static_cast<int>(code.size()));
  ASSERT_LT(n, static_cast<int>(code.size()));  // a real stream, not the text as it stands
  unpack_rom("/ram/v", std::string(reinterpret_cast<const char *>(packed.data()), static_cast<size_t>(n)));
  EXPECT_EQ(read_file("/ram/v/main.lua"), code);

  pmkdir("/ram/k");
  write_file("/ram/k/a", "old");
  // Three entries: a file that is already there, a new file and a folder. The last argument asks
  // to keep what exists, so "a" stays "old" while the other two are added.
  unpack_rom("/ram/k", rom_of(std::string("a\0\3new", 6) + std::string("b\0\1b", 4) + std::string("d/\0", 3)),
             1);
  EXPECT_EQ(read_file("/ram/k/a"), "old");
  EXPECT_EQ(read_file("/ram/k/b"), "b");
  EXPECT_EQ(pdisk_directory_exists("/ram/k/d", 0), 1);
}

TEST_F(Carts, HostileRomsAreRefused) {
  testing::internal::CaptureStdout();
  // The entry before the overlong name is still loaded: parsing stops at the bad name and does not
  // undo what came earlier.
  unpack_rom("/ram/h1", rom_of(std::string("ok\0\1k", 5) + std::string(401, 'p') + std::string("\0\1x", 3)));
  unpack_rom("/ram/h2", rom_of(std::string("../x\0\1x", 7)));
  // The size field reads 0x7fffffff, while only four bytes follow it.
  unpack_rom("/ram/h3", std::string("tvq\x02\xff\xff\xff\x7f", 8) + "junk");  // claims more than it holds
  // The ff byte announces a four-byte length, and four more ff bytes make that length -1 as a
  // signed number, which is the value the message shows.
  unpack_rom("/ram/h4", rom_of(std::string("big\0\xff\xff\xff\xff\xff", 9)));
  unpack_rom("/ram/h5", rom_of(std::string("#/x\0\1x", 6) + std::string("/abs\0\1y", 7)));
  unpack_rom("/ram/h6", rom_of(std::string(1100, 'l') + std::string("\0\1x", 3)));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file("/ram/h1/ok"), "k");
  EXPECT_NE(out.find("  *** tvq.rom filename parsing failed"), std::string::npos);
  EXPECT_NE(out.find("** bad file description while mounting .tvq.rom: /ram/h2\n"), std::string::npos);
  EXPECT_NE(out.find("  *** tvq.rom decompression failed: /ram/h3\n"), std::string::npos);
  EXPECT_NE(out.find("** bad file length -1 (-1) while mounting .tvq.rom: /ram/h4\n"), std::string::npos);
  EXPECT_EQ(read_file("/ram/h5/abs"), "y");  // a leading "/" stays inside the target
  EXPECT_EQ(read_file("/x"), "<none>");
  // Goes through the whole file table, so a RAM file that one of these carts placed outside "/ram"
  // would be found under whatever name it got. Searching backwards from position 0 can match only
  // at the start, which makes it a prefix test.
  for (int i = 0; i < num_pfiles; i++) {
    if (pfiles[i]->kind != PFILE_RAM) continue;
    const std::string p = to_cstr(pfiles[i]->path);
    EXPECT_EQ(p.rfind("/ram", 0), 0u) << p;
  }
}

TEST_F(Carts, RomEntryCountIsCapped) {
  std::string payload;
  // Each entry is a name, its closing zero and a length of zero, so the files are empty.
  for (int i = 0; i < 20000; i++) payload += "f" + std::to_string(i) + std::string("\0\0", 2);
  unpack_rom("/ram/many", rom_of(payload));
  EXPECT_EQ(read_file("/ram/many/f16383"), "");
  EXPECT_EQ(read_file("/ram/many/f16384"), "<none>");
}

TEST_F(Carts, TextLayoutAndRoundTrip) {
  pmkdir("/ram/s");
  write_file("/ram/s/main.lua", "print(1)");
  pmkdir("/ram/s/gfx");
  // One byte more than a full base64 line holds, so the file needs a second line with padding.
  std::string bin(55, 'b');
  bin.back() = 10;
  write_file("/ram/s/gfx/0.gfx", bin);
  write_file("/ram/s/.info.vok", "--[[vok]]\n{}");  // metadata: among the binary files, as text
  const std::string text = pack("/ram/s", [](Buffer *o, Buffer *f) { write_tvq_from_ram_files(o, f); });
  const std::string head =
      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: gfx/\n:: main.lua\nprint(1)\n:: "
      ".info.vok\n--[[vok]]\n{}\n:: gfx/0.gfx\nb64$";
  // Folders come first, then text files, then binary ones. The line break after "print(1)" belongs
  // to the layout and not to the file, and the reader takes it off again.
  ASSERT_EQ(text.substr(0, head.size()), head);
  const size_t l1 = text.find('\n', head.size());
  // 54 bytes become 72 base64 characters, and the four of "b64$" make 76. The remaining byte
  // becomes two characters and "==" on the next line.
  EXPECT_EQ(l1 - head.size() + 4, 76u);  // "b64$" and 54 bytes
  const size_t l2 = text.find('\n', l1 + 1);
  EXPECT_EQ(text.substr(l1 + 1, l2 - l1 - 1).size(), 4u);
  EXPECT_EQ(text.substr(l2 - 2, 2), "==");
  EXPECT_EQ(text.substr(l2 + 1), ":: [eoc]\n");

  unpack_text("/ram/r", text);
  EXPECT_EQ(read_file("/ram/r/main.lua"), "print(1)");
  EXPECT_EQ(read_file("/ram/r/gfx/0.gfx"), bin);
  EXPECT_EQ(read_file("/ram/r/.info.vok"), "--[[vok]]\n{}");
}

TEST_F(Carts, TextFilesComeBackByteExact) {
  // A case's position gives its file name, f0.txt and so on, and the checks below name f17 to f19.
  // New cases therefore belong at the end.
  const std::string cases[] = {"a\n", "a", "", std::string("x\0y", 3), "\n:: x", "b64$abc", ":: head\nx",
                               "l1\r\nl2\r\n", "lone\rcr", "t\nhex$00\nb64$", std::string(54, 'q'), "\xff",
                               // each at the bound of a check that sends a file as base64
                               "\nx", "b64$", ":: ", "x\n:: ", "x\r", "\x7f", "\x80", "\nb64$"};
  pmkdir("/ram/s");
  int i = 0;
  for (const std::string &c : cases) write_file(("/ram/s/f" + std::to_string(i++) + ".txt").c_str(), c);
  write_file("/ram/s/empty.bin", "");
  write_file("/ram/s/after.bin", "z");
  // Files written again a byte shorter than a mark that sends them as base64: their storage
  // still holds the old last byte past their end, which the checks must not take for theirs.
  const std::string shortened[][2] = {{"b64$", "b64"}, {":: ", "::"}, {"x\n:: ", "x\n::"}};
  i = 0;
  for (const auto &[before, after] : shortened) {
    const std::string path = "/ram/s/g" + std::to_string(i++) + ".txt";
    write_file(path.c_str(), before);
    write_file(path.c_str(), after);
  }
  const std::string text = pack("/ram/s", [](Buffer *o, Buffer *f) { write_tvq_from_ram_files(o, f); });
  EXPECT_NE(text.find(":: empty.bin\nb64$\n:: "), std::string::npos);
  // The file's own line break is followed by the one that closes the section, so "a\n" shows up
  // with two.
  EXPECT_NE(text.find(":: f0.txt\na\n\n"), std::string::npos);
  // DEL is the last byte a text file may hold as text; 0x80 sends it as base64
  EXPECT_NE(text.find(":: f17.txt\n\x7f\n"), std::string::npos);
  EXPECT_NE(text.find(":: f18.txt\nb64$"), std::string::npos);
  // an encoded value's first line is sent as base64 from the second line on
  EXPECT_NE(text.find(":: f19.txt\nb64$"), std::string::npos);
  Buffer *packed = create_buffer_2(0, 0);
  bwrite(text.data(), 1, static_cast<int>(text.size()), packed);
  EXPECT_EQ(tvq_text_damage(packed), nullptr);  // a cart this machine wrote reads back whole
  destroy_buffer(packed);
  i = 0;
  for (const auto &[before, after] : shortened) {
    const std::string section = ":: g" + std::to_string(i++) + ".txt\n" + after + "\n";
    EXPECT_NE(text.find(section), std::string::npos) << after;  // as text
  }
  unpack_text("/ram/r", text);
  i = 0;
  for (const std::string &c : cases) {
    EXPECT_EQ(read_file(("/ram/r/f" + std::to_string(i) + ".txt").c_str()), c) << i;
    i++;
  }
  EXPECT_EQ(read_file("/ram/r/empty.bin"), "");
  EXPECT_EQ(read_file("/ram/r/after.bin"), "z");
}

TEST_F(Carts, TextVersionsAndDamage) {
  // An unknown version loads nothing, while the next cart shows that the wording of the first line
  // does not matter.
  unpack_text("/ram/v3", "tarvolin cartridge\nversion 3\n\n:: a.txt\nx\n:: [eoc]\n");
  EXPECT_EQ(read_file("/ram/v3/a.txt"), "<none>");
  unpack_text("/ram/any", "anything\nversion 2\n\n:: a.txt\nx\n:: [eoc]\n");
  EXPECT_EQ(read_file("/ram/any/a.txt"), "x");
  testing::internal::CaptureStdout();
  unpack_text("/ram/noeoc", "h\nversion 2\n\n:: a.txt\nx\n");
  // The entry that climbs out of the folder is skipped and the ones after it still load. Hex is
  // decoded line by line: "414" gives 41 and its odd digit is dropped, then "4243" gives 42 and
  // 43, hence "ABC".
  unpack_text("/ram/bad",
              "h\nversion 2\n\n:: ../up.txt\nx\n:: ok.txt\ny\n:: h.bin\nhex$414\n4243\n:: [eoc]\n");
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("** warning: no [eoc] found while mounting /ram/noeoc\n"),
      std::string::npos);
  // Without the end mark the last line break stays part of the file; with it, as in the carts
  // above, the same text reads as "x".
  EXPECT_EQ(read_file("/ram/noeoc/a.txt"), "x\n");
  EXPECT_EQ(read_file("/ram/up.txt"), "<none>");
  EXPECT_EQ(read_file("/ram/bad/ok.txt"), "y");
  EXPECT_EQ(read_file("/ram/bad/h.bin"), "ABC");

  testing::internal::CaptureStdout();
  // In this version "0:1" marks a folder and "0:0" a file, whose bytes stand in brackets as hex. A
  // file without brackets is created empty.
  unpack_text("/ram/v1",
              "h\nversion 1\n## note\nd 0:1\nd/f.bin 0:0 [0x4142]\nnodata 0:0\n../evil 0:0 [0x41]\n");
  // The message appears even though the usable entries of the cart are loaded, as the next checks
  // show.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("could not read legacy tvq"), std::string::npos);
  EXPECT_EQ(pdisk_directory_exists("/ram/v1/d", 0), 1);
  EXPECT_EQ(read_file("/ram/v1/d/f.bin"), "AB");
  EXPECT_EQ(read_file("/ram/v1/nodata"), "");
  // From /ram/v1 the name "../evil" would lead here.
  EXPECT_EQ(read_file("/ram/evil"), "<none>");
}

}  // namespace
}  // namespace tvfs
