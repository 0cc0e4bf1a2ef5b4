// Every bound the cart readers check, a case exactly at it and one past it: a count, a
// declared size or an offset moved by one fails here. One table per reader.
#include <lodepng.h>
#include <lz4.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/compress.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/pdisk_fixture.h"

namespace tvfs {
namespace {

// A ROM cart around a raw payload, compressed.
std::string rom_of(const std::string &payload) {
  std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(payload.size()))), 0);
  const int c = LZ4_compress_default(payload.data(), block.data(), static_cast<int>(payload.size()),
                                     static_cast<int>(block.size()));
  return std::string("tvq\x02", 4) + u32le(static_cast<uint32_t>(c)) +
         block.substr(0, static_cast<size_t>(c));
}

// A ROM cart whose block holds the payload as literals only, so that its size is exact.
std::string literal_rom_of(const std::string &payload) {
  std::string block(1, static_cast<char>(0xF0));
  for (size_t rem = payload.size() - 15;; rem -= 255) {
    block += static_cast<char>(rem >= 255 ? 255 : rem);
    if (rem < 255) break;
  }
  block += payload;
  return std::string("tvq\x02", 4) + u32le(static_cast<uint32_t>(block.size())) + block;
}

// A path of n bytes in folders of 49 (a name takes at most 254).
std::string deep(size_t n) {
  std::string p;
  while (n - p.size() > 50) p += std::string(49, 'd') + "/";
  return p + std::string(n - p.size(), 'p');
}

// A file entry of the payload: its path, the size it declares and the bytes it holds.
std::string entry(const std::string &path, uint32_t size, const std::string &bytes) {
  std::string e = path + std::string(1, '\0');
  e += size < 255 ? std::string(1, static_cast<char>(size)) : "\xff" + u32le(size);
  return e + bytes;
}

class CartBounds : public DriveTest {
 protected:
  // The damage a reader finds in the bytes, unpacked into a fresh folder ("" when whole).
  template <typename Read>
  std::string damage_of(const std::string &folder, const std::string &bytes, Read read) {
    Buffer *b = create_buffer_2(0, 0);
    bwrite(bytes.data(), 1, static_cast<int>(bytes.size()), b);
    b->cursor = 0;
    pmkdir(folder.c_str());
    cart_unpack_damage = nullptr;
    testing::internal::CaptureStdout();
    read(folder.c_str(), b);
    testing::internal::GetCapturedStdout();
    destroy_buffer(b);
    const char *d = cart_unpack_damage;
    cart_unpack_damage = nullptr;
    return d != nullptr ? d : "";
  }
  // A case: its bytes, whether they are damage (and which, when `why` says), and the bytes a
  // file of it comes out with, when `file` names one.
  struct Case {
    const char *name;
    std::string bytes;
    bool damaged;
    const char *why = nullptr;
    const char *file = nullptr;
    std::string kept = "";
  };
  template <typename Read>
  void check(const std::vector<Case> &cases, Read read) {
    int i = 0;
    for (const Case &c : cases) {
      const std::string folder = "/ram/b" + std::to_string(i++);
      const std::string d = damage_of(folder, c.bytes, read);
      EXPECT_EQ(!d.empty(), c.damaged) << c.name << ": " << d;
      if (c.why != nullptr) {
        EXPECT_EQ(d, c.why) << c.name;
      }
      if (c.file != nullptr) {
        EXPECT_EQ(read_file((folder + "/" + c.file).c_str()), c.kept) << c.name;
      }
    }
  }
};

void read_rom(const char *folder, Buffer *b) { populate_ram_folder_from_tvq_rom_buffer_ex(folder, b, 0); }
void read_text(const char *folder, Buffer *b) { populate_ram_folder_from_tvq_buffer(folder, b); }
void read_png(const char *folder, Buffer *b) { populate_ram_folder_from_tvq_png_buffer(folder, b); }

TEST_F(CartBounds, RomReader) {
  const std::string x = entry("x", 2, "ab");
  std::string full, over;
  for (int i = 0; i < 16384; i++) full += entry("f" + std::to_string(i), 0, "");
  over = full + entry("g", 0, "");
  const std::string rom = rom_of(x);
  const std::string code = "print(\"hello hello hello hello\")";
  std::vector<uint8_t> packed(2 * code.size() + 64);
  const int n = vqa_compress(reinterpret_cast<const uint8_t *>(code.data()), packed.data(),
                             static_cast<int>(code.size()));
  const std::string vqa(reinterpret_cast<const char *>(packed.data()), static_cast<size_t>(n));
  check(
      {
          {"path of 400", rom_of(entry(deep(400), 1, "y")), false},
          {"path of 401", rom_of(entry(deep(401), 1, "y")), true},
          {"path of 0", rom_of(entry("", 1, "y")), true},
          {"size 254 in a byte", rom_of(entry("s", 254, std::string(254, 's'))), false},
          {"size 255 after the byte 255", rom_of(entry("s", 255, std::string(255, 's'))), false},
          {"size's u32 in the last 4 bytes", rom_of(std::string("s\0\xff\0\0\0\0", 7)), false, nullptr, "s",
           ""},
          {"size's u32 one byte short", rom_of(std::string("s\0\xff\1\0\0", 6)), true,
           "its list of entries is damaged", "s", "<none>"},
          {"file path without its size", rom_of(std::string("s", 1) + std::string(1, '\0')), true},
          {"file of 1 byte", rom_of(entry("s", 1, "y")), false, nullptr, "s", "y"},
          {"size of the bytes left", rom_of(entry("s", 3, "abc")), false},
          {"size one past the bytes left", rom_of(entry("s", 4, "abc")), true},
          {"16,384 entries", rom_of(full), false},
          {"16,385 entries", rom_of(over), true},
          {"a byte after the last entry", rom_of(x + "y"), true},
          {"entry twice", rom_of(x + x), true},
          // ".." anywhere in an entry's path stops the unpacking at that entry, by the reader's own
          // check (the join would keep some of them inside the folder, or clamp them there)
          {"a dot in a path", rom_of(entry("a.b/c.", 1, "y")), false, nullptr, "a.b/c.", "y"},
          {"\"..\" at a path's start", rom_of(entry("../x", 1, "y")), true,
           "it holds an entry outside the cart"},
          {"\"..\" in a path's middle", rom_of(entry("a/../../x", 1, "y")), true,
           "it holds an entry outside the cart"},
          {"\"..\" in a path's middle, staying inside", rom_of(entry("a/../x", 1, "y")), true,
           "it holds an entry outside the cart", "x", "<none>"},
          {"\"..\" at a path's end, then a file", rom_of(entry("a/..", 1, "y") + entry("z", 1, "z")), true,
           "it holds an entry outside the cart", "z", "<none>"},
          {"\"..\" ending a folder's path", rom_of(std::string("a/../\0", 6)), true,
           "it holds an entry outside the cart"},
          {"folder and file of one name", rom_of(x + std::string("x/\0", 3)), true},
          {"block of the bytes left", rom, false},
          {"block one past the bytes left", rom.substr(0, rom.size() - 1), true},
          {"block size 0", std::string("tvq\x02", 4) + u32le(0) + rom.substr(8), true},
          {"code of its declared length", vqa, false},
          {"code one short of its declared length", vqa.substr(0, vqa.size() - 1), true},
          {"code of its 8 bytes of head alone", std::string("\0vqa\0\0\0\x08", 8), false},
          {"code head one byte short", std::string("\0vqa\0\0\0", 7), true},
          {"code head's 4 bytes of mark alone", std::string("\0vqa", 4), true,
           "its compressed code is cut short"},
          {"3 bytes of the code head's mark", std::string("\0vq", 3), true,
           "it is no cart of this form (bytes follow the end of its text)"},
      },
      read_rom);
  // An entry that claims far more than it holds is refused, and never takes bytes from past the
  // end of what was unpacked.
  EXPECT_EQ(damage_of("/ram/claims", rom_of(entry("big", 100000, "ab")), read_rom),
            "its last entry is cut short");
  EXPECT_LE(read_file("/ram/claims/big").size(), 2u);
}

TEST_F(CartBounds, TextReader) {
  const std::string head = "tarvolin cartridge // x\nversion 2\n\n";
  const auto cart = [&](const std::string &sections) { return head + sections + ":: [eoc]\n"; };
  // base64 of 54 zero bytes: one full first line of 72 characters
  const std::string a72(72, 'A');
  const std::string folder = "/ram/b" + std::to_string(99);  // the joined path's room: 1,023 bytes
  const size_t room = 1023 - folder.size() - 1;
  const char *const kMoreThanName =
      "a section's first line holds more than its entry's name (a NUL, a space or a control byte)";
  const char *const kNotWritten =
      "a section line names an entry this machine would not write (a name with a dot first or a byte "
      "other than letters, digits, - . _)";
  const std::vector<Case> cases = {
      {"version 2", cart(":: a.txt\nx\n"), false},
      {"version 3", "h\nversion 3\n\n:: [eoc]\n", true},
      {"name of one byte", cart(":: a\nx\n"), false},
      {"name of none", cart(":: \nx\n"), true},
      // a name runs to the first blank, control byte or byte past "~"; only blanks may follow it
      {"name and a blank", cart(":: a.txt \nx\n"), false},
      {"name holding a blank", cart(":: a b.txt\nx\n"), true, kMoreThanName},
      {"name holding \"!\"", cart(":: a!.txt\nx\n"), true, kNotWritten},
      {"name holding \"~\"", cart(":: a~.txt\nx\n"), true, kNotWritten},
      {"name holding DEL", cart(":: a\x7f.txt\nx\n"), true, kMoreThanName},
      {"base64 line of 1,023", cart(":: a.bin\nb64$" + a72 + "\n" + std::string(1023, 'A') + "\n=\n"), false},
      {"base64 line of 1,024", cart(":: a.bin\nb64$" + a72 + "\n" + std::string(1024, 'A') + "\n"), true},
      {"full first line, then more", cart(":: a.bin\nb64$" + a72 + "\nAAAA\n"), false},
      {"first line one short, then more", cart(":: a.bin\nb64$" + a72.substr(1) + "\nAAAAA\n"), true},
      {"full line, then more", cart(":: a.bin\nb64$" + a72 + "\n" + std::string(76, 'A') + "\nAAAA\n"),
       false},
      {"line one short, then more", cart(":: a.bin\nb64$" + a72 + "\n" + std::string(75, 'A') + "\nA\n"),
       true},
      {"hex pair", cart(":: a.bin\nhex$41\n"), false, nullptr, "a.bin", "A"},
      {"hex pair and one", cart(":: a.bin\nhex$414\n"), true, nullptr, "a.bin", "A"},
      {"hex pair of the last digits", cart(":: a.bin\nhex$fF\n"), false, nullptr, "a.bin", "\xff"},
      {"hex pair, its first digit past f", cart(":: a.bin\nhex$g4\n"), true},
      {"hex pair, its second digit past f", cart(":: a.bin\nhex$4g\n"), true},
      {"base64 ending in its one \"=\"", cart(":: a.bin\nb64$QUE=\n"), false, nullptr, "a.bin", "AA"},
      {"base64 with text after its one \"=\"", cart(":: a.bin\nb64$QQ=A\n"), true,
       "a value of it has text after its end"},
      {"end marker", cart(""), false},
      {"no end marker", head + ":: a.txt\nx\n", true},
      {"last line of one byte, outside any section", head + "x", true,
       "it has lines outside any section (a section's first line was changed)"},
      {"two entries", cart(":: a.txt\nx\n:: b.txt\ny\n"), false},
      {"entry twice", cart(":: a.txt\nx\n:: a.txt\ny\n"), true, nullptr, "a.txt", "y"},  // the later kept
      // line ends: CR LF is one, a CR before it data
      {"CR LF line ends", "h\r\nversion 2\r\n\r\n:: a.txt\r\nx\r\n:: [eoc]\r\n", false, nullptr, "a.txt",
       "x"},
      {"CR LF alone outside any section", cart("\r\n:: a.txt\nx\n"), false},
      {"CR and CR LF outside any section", cart("\r\r\n:: a.txt\nx\n"), true},
      // a text value's line that one changed or lost byte of ":: " makes of a section line
      {"changed section line, a name with one byte after its dot", cart(":: a.txt\n:; a.b\n"), true},
      {"changed section line, a name ending in its dot", cart(":: a.txt\n:; a.\n"), false},
      {"changed section line of 4 bytes", cart(":: a.txt\n::!/\n"), true},
      {"changed section line of 3 bytes", cart(":: a.txt\n::!\n"), false},
      {"section line of 3 bytes that lost one", cart(":: a.txt\n: /\n"), true},
      {"section line of 2 bytes that lost one", cart(":: a.txt\n: \n"), false},
      // version 1: a line under 2 bytes ends its entries; values of hex digit pairs in "[0x]"
      {"version 1, a line of one blank after its entries", "h\nversion 1\nf.bin 0:0 [0x41]\n \n", false,
       nullptr, "f.bin", "A"},
      {"version 1, a comment line of two bytes", "h\nversion 1\n##\nf.bin 0:0 [0x41]\n", false, nullptr,
       "f.bin", "A"},
      {"version 1, a value of one digit", "h\nversion 1\nf.bin 0:0 [0x4]\n", true, nullptr, "f.bin", ""},
      {"version 1, a value of three digits", "h\nversion 1\nf.bin 0:0 [0x414]\n", true, nullptr, "f.bin",
       "A"},
      {"version 1, a file and a folder of one name", "h\nversion 1\nd 0:0 [0x41]\nd/ 0:1\n", true},
  };
  check(cases, read_text);
  // The check a cart file is given before anything is written into it finds damage where the
  // reader does (it passes over a version 1 text unread).
  for (const Case &c : cases) {
    if (c.bytes.find("\nversion 1\n") != std::string::npos) continue;
    Buffer *b = create_buffer_2(0, 0);
    bwrite(c.bytes.data(), 1, static_cast<int>(c.bytes.size()), b);
    EXPECT_EQ(tvq_text_damage(b) != nullptr, c.damaged) << c.name;
    destroy_buffer(b);
  }
  EXPECT_EQ(damage_of(folder, cart(":: " + deep(room) + "\nx\n"), read_text), "");
  EXPECT_NE(damage_of(folder, cart(":: " + deep(room + 1) + "\nx\n"), read_text), "");
  // The entry count's bound (16,384 and 16,385) is CartDamage.TextCartsHoldAtMostTheEntriesOfARomCart.
}

// The picture reader: the card's size, and the hidden ROM's room (the first 262,144 bytes of
// the stream).
TEST_F(CartBounds, PictureReader) {
  const auto card = [](unsigned w, unsigned h, const std::string &rom) {
    std::vector<uint8_t> px(size_t{w} * h * 4, 0x80);
    size_t bit = 0;
    for (size_t i = 0; i < px.size() && bit < rom.size() * 8; i++) {
      const int k = (i & 3) == 3 ? 2 : 3;
      for (int j = 0; j < k && bit < rom.size() * 8; j++, bit++)
        if ((rom[bit / 8] >> (bit % 8)) & 1) px[i] = static_cast<uint8_t>(px[i] | 1 << j);
    }
    unsigned char *out = nullptr;
    size_t n = 0;
    EXPECT_EQ(lodepng_encode32(&out, &n, px.data(), w, h), 0u);
    std::string s(reinterpret_cast<const char *>(out), n);
    free(out);
    return s;
  };
  // ROMs of 262,144 bytes and one more: one file of the rest, its block all literals
  const auto rom_sized = [](size_t total) {
    size_t l = total - 10;  // the payload: "f", 0, 255, a u32 and the bytes
    while (8 + 1 + (l - 15) / 255 + 1 + l > total) l--;
    return literal_rom_of(entry("f", static_cast<uint32_t>(l - 7), std::string(l - 7, 'q')));
  };
  const std::string at = rom_sized(0x40000), past = rom_sized(0x40001);
  ASSERT_EQ(at.size(), 0x40000u);
  ASSERT_EQ(past.size(), 0x40001u);
  const std::string small = rom_of(entry("main.lua", 1, "x"));
  check(
      {
          {"512x384", card(512, 384, small), false},
          {"512x383", card(512, 383, small), true},
          {"511x384", card(511, 384, small), true},
          {"ROM of the stream's room", card(512, 384, at), false},
          {"ROM one past the stream's room", card(512, 384, past), true},
      },
      read_png);
}

}  // namespace
}  // namespace tvfs
