// A cart file is read whole or it is damaged: a changed line anywhere in a text cart, a value
// with text after it or that does not decode, a name holding a NUL, an entry met twice and more
// entries than a cart may hold each mount the cart read-only, and nothing written into it
// reaches its file.
#include <string>

#include "workstation/fs/pdisk.h"
#include "workstation/fs/tests/pdisk_fixture.h"

namespace tvfs {
namespace {

class CartDamage : public DriveTest {
 protected:
  // The text cart the writer makes of a folder: lib.lua, main.lua (text) and data.bin (base64,
  // 100 bytes: its last line ends in "=").
  static std::string sample_text_cart() {
    pmkdir("/ram/src");
    write_file("/ram/src/lib.lua", "-- lib\nfunction f() return 1 end\n");
    write_file("/ram/src/main.lua", "-- main\nprint(f())");
    std::string bin;
    for (int i = 0; i < 100; i++) bin += static_cast<char>(i * 7);
    write_file("/ram/src/data.bin", bin);
    const std::string text = pack("/ram/src");
    delete_path("/ram/src");
    return text;
  }
  static std::string pack(const char *folder) {
    Buffer *out = create_buffer_2(0, 0);
    Buffer *f = create_buffer_from_str(folder);
    write_tvq_from_ram_files(out, f);
    std::string s(reinterpret_cast<const char *>(out->data), static_cast<size_t>(out->length));
    destroy_buffer(out);
    destroy_buffer(f);
    return s;
  }
  static std::string replaced(std::string s, const std::string &what, const std::string &with) {
    const size_t at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
  }
  // Mounts the bytes as a cart file: its damage (null when whole), after a store into it and a
  // write-back, with the file's bytes checked to be as they were.
  const char *mount_and_store(const std::string &cart, const std::string &bytes) {
    put_host(cart, bytes);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    read_file((cart + "/lib.lua").c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    printed = testing::internal::GetCapturedStdout();
    const Mount *m = get_mount_by_mount_point(cart.c_str(), MOUNT_ANY);
    EXPECT_NE(m, nullptr) << cart;
    if (m == nullptr || m->damage == nullptr) return nullptr;
    const char *damage = m->damage;
    EXPECT_NE(said.find("** " + cart + " is damaged ("), std::string::npos) << said;
    EXPECT_EQ(pdisk_host_obstacle((cart + "/lib.lua").c_str(), 0, true).rfind(cart + " is damaged (", 0), 0u)
        << cart;
    write_file((cart + "/lib.lua").c_str(), "-- lib edited\n");
    fake_now += kWriteBackDelayMs;
    flush_dirty_mounts_delayed();
    flush_dirty_mounts_immediately();
    EXPECT_EQ(get_host(cart), bytes) << cart;
    return damage;
  }
  std::string printed;  // standard output of the last mount
};

TEST_F(CartDamage, AChangedLineAnywhereInATextCartIsDamage) {
  const std::string whole = sample_text_cart();
  ASSERT_EQ(whole.find(":: lib.lua\n"), whole.find("\n\n") + 2) << whole;  // lib.lua, main.lua, data.bin
  ASSERT_LT(whole.find(":: main.lua\n"), whole.find(":: data.bin\n"));
  const size_t pad = whole.find("=\n");
  ASSERT_NE(pad, std::string::npos);
  const std::string after_pad = whole.substr(0, pad + 2) + "QUJD\n" + whole.substr(pad + 2);
  std::string dup = whole;
  dup.insert(dup.find(":: [eoc]"), ":: main.lua\nprint(2)\n");
  const struct {
    const char *name;
    std::string bytes;
    const char *damage;  // a word of the reason; null: whole
  } cases[] = {
      {"whole", whole, nullptr},
      {"blanks after a name", replaced(whole, ":: main.lua\n", ":: main.lua  \n"), nullptr},
      // the second section's first line, changed as one might by hand or by a flipped bit: the
      // text file before it would take its lines
      {"second ;", replaced(whole, ":: main.lua", ":; main.lua"), "section's first line"},
      {"second first byte", replaced(whole, ":: main.lua", ";: main.lua"), "section's first line"},
      {"second space", replaced(whole, ":: main.lua", "::_main.lua"), "section's first line"},
      {"second lost colon", replaced(whole, ":: main.lua", ": main.lua"), "section's first line"},
      {"first section", replaced(whole, ":: lib.lua", ":; lib.lua"), "outside any section"},
      // the last (binary) section's, after a text one: its "b64$" line tells even when its name
      // is gone
      {"last ;", replaced(whole, ":: data.bin", ":; data.bin"), "section's first line"},
      {"last wiped", replaced(whole, ":: data.bin", "%% "), "section's first line"},
      {"text after a padded value", after_pad, "after its end"},
      {"text after a short line", replaced(whole, ":: [eoc]", "QUJD\n:: [eoc]"), "after its end"},
      {"base64 changed", replaced(whole, "b64$AAcO", "b64$AA*O"), "damaged"},
      {"base64 cut", replaced(whole, "=\n", "\n"), "does not decode whole"},
      {"hex odd", replaced(whole, ":: [eoc]", ":: h.bin\nhex$414\n:: [eoc]"), "does not decode whole"},
      {"hex not hex", replaced(whole, ":: [eoc]", ":: h.bin\nhex$41zz\n:: [eoc]"), "does not decode whole"},
      {"NUL in a name", replaced(whole, ":: main.lua", std::string(":: ma\0in.lua", 12)), "more than its"},
      {"space in a name", replaced(whole, ":: main.lua", ":: ma in.lua"), "more than its"},
      {"entry twice", dup, "twice"},
      {"folder and file of one name", replaced(whole, ":: [eoc]", ":: main.lua/\n:: [eoc]"), "twice"},
      {"lines after the end", whole + "-- more\n", "after its end marker"},
  };
  int i = 0;
  for (const auto &c : cases) {
    const std::string cart = "/c" + std::to_string(i++) + ".tvq";
    const char *damage = mount_and_store(cart, c.bytes);
    if (c.damage == nullptr) {
      EXPECT_EQ(damage, nullptr) << c.name << ": " << damage;
      EXPECT_EQ(read_file((cart + "/main.lua").c_str()), "-- main\nprint(f())") << c.name;
      continue;
    }
    ASSERT_NE(damage, nullptr) << c.name;
    EXPECT_NE(std::string(damage).find(c.damage), std::string::npos) << c.name << ": " << damage;
  }
  // What the reader takes for a changed section line never comes from the writer: a text file
  // holding such lines goes as base64 and reads back whole.
  const std::string awkward[] = {"A: readme.txt\n", "x\n: main.lua", "::gfx/\n", "x\nb64$AAAA", "ok\nhex$41"};
  pmkdir("/ram/src");
  i = 0;
  for (const std::string &t : awkward) write_file(("/ram/src/t" + std::to_string(i++) + ".txt").c_str(), t);
  const std::string text = pack("/ram/src");
  EXPECT_EQ(text.find(": main.lua"), std::string::npos) << text;
  EXPECT_EQ(mount_and_store("/awkward.tvq", text), nullptr);
  i = 0;
  for (const std::string &t : awkward)
    EXPECT_EQ(read_file(("/awkward.tvq/t" + std::to_string(i++) + ".txt").c_str()), t);
}

// A text cart holds at most the entries a ROM cart does; one past is refused whole, at the
// cost of reading its lines (no entry of it is made), and said as such.
TEST_F(CartDamage, TextCartsHoldAtMostTheEntriesOfARomCart) {
  const auto cart_of = [](int entries) {
    std::string t = "tarvolin cartridge // x\nversion 2\n\n";
    t.reserve(static_cast<size_t>(entries) * 20);
    char name[32];
    for (int i = 0; i < entries; i++) {
      snprintf(name, sizeof name, ":: f%06d.txt\n", i);
      t += name;
      t += "x\n";
    }
    return t + ":: [eoc]\n";
  };
  EXPECT_EQ(mount_and_store("/full.tvq", cart_of(16384)), nullptr);
  EXPECT_EQ(read_file("/full.tvq/f000000.txt"), "x");
  EXPECT_EQ(read_file("/full.tvq/f016383.txt"), "x");
  for (const int entries : {16385, 200000}) {
    const std::string cart = "/over" + std::to_string(entries) + ".tvq";
    const char *damage = mount_and_store(cart, cart_of(entries));
    ASSERT_NE(damage, nullptr) << entries;
    EXPECT_STREQ(damage, "it holds more entries than a cart may (16,384)");
    EXPECT_EQ(printed.find("no [eoc] found"), std::string::npos) << "it has its end marker";
    EXPECT_EQ(read_file((cart + "/f000000.txt").c_str()), "<none>");
  }
}

}  // namespace
}  // namespace tvfs
