// A cart is written over only when its reader reproduced it. One changed byte anywhere a cart's
// reader looks (a text cart's first lines and section lines, a picture's hidden bits, a ROM's
// header) goes through mount, a store and a folder saved over the cart, and the file's bytes are
// never lost: the file is as it was, or kept whole in a backup beside it, or the reader took
// every entry of it and the new file holds them all.
#include <lodepng.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "workstation/fs/fsapi.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/pdisk_fixture.h"

namespace tvfs {
namespace {

using Entries = std::map<std::string, std::string>;  // relative path -> bytes ("/" for a folder)

class CartWriteBack : public DriveTest {
 protected:
  // A small cart: two text files, a folder and a binary file in it.
  static void sample_folder(const char *folder) {
    pmkdir(folder);
    const std::string f = folder;
    write_file((f + "/main.lua").c_str(), "-- main\nprint(1)");
    write_file((f + "/notes.txt").c_str(), "a\n");
    pmkdir((f + "/gfx").c_str());
    std::string bin;
    for (int i = 0; i < 60; i++) bin += static_cast<char>(i * 11);
    write_file((f + "/gfx/0.gfx").c_str(), bin);
  }
  static std::string bytes_of(const Buffer *b) {
    return std::string(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
  }
  static std::string pack(CartForm form) {
    sample_folder("/ram/src");
    return pack_folder(form, "/ram/src");
  }
  // What the reader makes of the bytes, unpacked into a RAM folder of its own.
  static Entries read_entries(CartForm form, const std::string &bytes) {
    static int n = 0;
    const std::string folder = "/ram/read" + std::to_string(n++);
    pmkdir(folder.c_str());
    BufferPtr b(create_buffer_2(static_cast<int>(bytes.size()), 0));
    bwrite(bytes.data(), 1, static_cast<int>(bytes.size()), b.get());
    b->cursor = 0;
    cart_unpack_damage = nullptr;
    if (form == CART_TEXT) populate_ram_folder_from_tvq_buffer(folder.c_str(), b.get());
    if (form == CART_ROM) populate_ram_folder_from_tvq_rom_buffer_ex(folder.c_str(), b.get(), 0);
    if (form == CART_PNG) populate_ram_folder_from_tvq_png_buffer(folder.c_str(), b.get());
    cart_unpack_damage = nullptr;
    Entries e = entries(folder.c_str());
    delete_path(folder.c_str());
    return e;
  }
  static Entries entries(const char *folder) {
    Entries e;
    BufferPtr f(create_buffer_from_str(folder));
    cart_for_each_entry(f.get(), [&](const FileRecord *r, const char *rel) {
      e[rel] = (r->attributes & PFILE_ATTR_FOLDER) != 0 ? "/" : bytes_of(r->contents);
    });
    return e;
  }
  // The files of the drive's top folder whose names begin with the stem.
  std::vector<std::string> backups(const std::string &stem) const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(drive))
      if (e.path().filename().string().rfind(stem + "_original", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  // What became of a cart file of these bytes after a store into it and a folder saved over
  // it, then written back: whether its file was kept, backed up or written over, with every
  // check that nothing of it was lost.
  enum Outcome { KEPT, BACKED_UP, WRITTEN };
  Outcome store_and_save(const std::string &name, CartForm form, const std::string &bytes) {
    const std::string cart = "/" + name +
                             (form == CART_TEXT  ? ".tvq"
                              : form == CART_ROM ? ".tvq.rom"
                                                 : ".tvq.png");
    put_host(cart, bytes);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    write_file((cart + "/main.lua").c_str(), "-- stored");
    // an editor's save of the whole cart: a folder copied over it
    pmkdir("/ram/work");
    write_file("/ram/work/main.lua", "-- saved");
    write_file("/ram/work/new.txt", "new");
    int64_t copied = 0;
    pcopy("/ram/work", cart.c_str(), &copied);
    delete_path("/ram/work");
    flush_dirty_mounts_immediately();
    const std::string said = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> kept = backups(name);
    EXPECT_LE(kept.size(), 1u) << name;
    if (get_host(cart) == bytes) {
      EXPECT_TRUE(kept.empty()) << name;
      return KEPT;
    }
    if (!kept.empty()) {
      EXPECT_EQ(vt_test::read_file(kept[0]), bytes) << name;
      EXPECT_NE(said.find("is kept as /" + std::filesystem::path(kept[0]).filename().string()),
                std::string::npos)
          << said;
      return BACKED_UP;
    }
    // Written over without a copy: every entry the reader took is in the new file, as it was,
    // besides what was stored and saved.
    Entries before = read_entries(form, bytes), after = read_entries(form, get_host(cart));
    EXPECT_EQ(after["main.lua"], "-- saved") << name;
    EXPECT_EQ(after["new.txt"], "new") << name;
    for (const char *changed : {"main.lua", "new.txt", "label.qoi"})
      before.erase(changed), after.erase(changed);
    EXPECT_EQ(after, before) << name;
    return WRITTEN;
  }
};

// Every byte of a text cart's first three lines and of each section line, flipped in its lowest
// bit, and a few whole changes a person or a program makes.
TEST_F(CartWriteBack, OneChangedByteOfATextCartLosesNothing) {
  const std::string whole = pack(CART_TEXT);
  std::vector<std::pair<std::string, std::string>> cases;  // name, bytes
  const size_t body = whole.find("\n\n") + 2;
  std::vector<size_t> at;
  for (size_t i = 0; i < body; i++) at.push_back(i);
  for (size_t s = whole.find(":: "); s != std::string::npos; s = whole.find("\n:: ", s + 1)) {
    const size_t begin = whole[s] == '\n' ? s + 1 : s;
    for (size_t i = begin; i < whole.find('\n', begin); i++) at.push_back(i);
  }
  for (const size_t i : at) {
    std::string b = whole;
    b[i] = static_cast<char>(b[i] ^ 1);
    cases.emplace_back("t" + std::to_string(i), b);
  }
  std::string v1 = whole, crlf;
  v1.replace(v1.find("version 2"), 9, "version 1");
  for (const char c : whole) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  cases.emplace_back("v1", v1);
  cases.emplace_back("crlf", crlf);
  cases.emplace_back("whole", whole);

  std::map<std::string, Outcome> outcome;
  for (const auto &[name, bytes] : cases) outcome[name] = store_and_save(name, CART_TEXT, bytes);
  // A cart as the writer makes it is simply written; a version 2 cart whose version line says 1
  // is read only up to its third line, so it is damaged and kept; other line ends are read
  // whole, so the file is kept in a backup before it is written with the writer's.
  EXPECT_EQ(outcome["whole"], WRITTEN);
  EXPECT_EQ(outcome["v1"], KEPT);
  EXPECT_EQ(outcome["crlf"], BACKED_UP);
  EXPECT_EQ(read_file("/crlf.tvq/new.txt"), "new");
  // a changed first line is the cart's own: it stays, and the cart is written
  EXPECT_EQ(outcome["t0"], WRITTEN);
  EXPECT_EQ(get_host("/t0.tvq").substr(0, 5), "uarvo");
}

// A real version 1 cart reads whole and is written in the current form, its file kept first.
TEST_F(CartWriteBack, AnOldFormIsKeptBeforeItIsWrittenOver) {
  const std::string v1 = "h\nversion 1\nd 0:1\nd/f.bin 0:0 [0x4142]\nmain.lua 0:0 [0x7072696e74]\n";
  EXPECT_EQ(store_and_save("old", CART_TEXT, v1), BACKED_UP);
  EXPECT_EQ(read_file("/old.tvq/d/f.bin"), "AB");
  // its copy is a cart too, and reads as the original did
  EXPECT_EQ(read_file("/old_original.tvq/main.lua"), "print");
  // written again: the file now is this machine's own, and no second copy is made
  write_file("/old.tvq/main.lua", "-- again");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(backups("old").size(), 1u);
  EXPECT_NE(get_host("/old.tvq").find("-- again"), std::string::npos);
  // a cart file no mount holds is read as it lies by the gate a write over it passes
  put_host("/lying.tvq", v1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cart_gate("/lying.tvq"), "");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_host("/lying_original.tvq"), v1);
  EXPECT_EQ(get_mount_by_mount_point("/lying.tvq", MOUNT_ANY), nullptr);
}

// A kept file is never written over: the usual name where it is free, a numbered one where a
// file, a folder, a link (even one that leads nowhere) or a mount has it; each keeps its bytes.
// An old cart whose usual backup name is taken keeps its original under the next.
TEST_F(CartWriteBack, KeptFilesTakeAFreeNameAndNeverAnother) {
  pmkdir("/k");
  EXPECT_EQ(keep_file("/k/a_original.lua", reinterpret_cast<const uint8_t *>("one"), 3), "/k/a_original.lua");
  EXPECT_EQ(keep_file("/k/a_original.lua", reinterpret_cast<const uint8_t *>("two"), 3),
            "/k/a_original_2.lua");
  pmkdir("/k/a_original_3.lua");
  std::filesystem::create_symlink("nowhere", host("/k/a_original_4.lua"));
  pmkdir("/k/a_original_5.lua.tvq");  // (no name of the series)
  EXPECT_EQ(keep_file("/k/a_original.lua", reinterpret_cast<const uint8_t *>("three"), 5),
            "/k/a_original_5.lua");
  EXPECT_EQ(get_host("/k/a_original.lua"), "one");
  EXPECT_EQ(get_host("/k/a_original_2.lua"), "two");
  EXPECT_TRUE(std::filesystem::is_symlink(host("/k/a_original_4.lua")));
  EXPECT_EQ(kept_name("/g_original.tvq.png", 2), "/g_original_2.tvq.png");
  EXPECT_EQ(kept_name("/k/notes", 3), "/k/notes_3");
  // on the host, as the carts not written back are kept at the end
  const std::string unsaved = (drive / "unsaved").string();
  std::filesystem::create_directories(unsaved);
  vt_test::write_file(unsaved + "/g.tvq", "old");
  EXPECT_EQ(keep_file(unsaved + "/g.tvq", reinterpret_cast<const uint8_t *>("new"), 3, true),
            unsaved + "/g_2.tvq");
  EXPECT_EQ(vt_test::read_file(unsaved + "/g.tvq"), "old");
  // a cart's original, its usual name taken by another file
  const std::string v1 = "h\nversion 1\nmain.lua 0:0 [0x7072696e74]\n";
  put_host("/old.tvq", v1);
  put_host("/old_original.tvq", "someone's own");
  testing::internal::CaptureStderr();
  const std::string code = "-- stored";
  write_whole("/old.tvq/main.lua", "w", {{code.data(), code.size()}});  // as store writes
  EXPECT_EQ(take_kept_note("/old.tvqx/main.lua"), "") << "another cart";
  EXPECT_EQ(take_kept_note("/old.tv"), "");
  EXPECT_EQ(take_kept_note("/old.tvq/main.lua"), "/old_original_2.tvq") << "the writer is told at once";
  flush_dirty_mounts_immediately();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is kept as /old_original_2.tvq"), std::string::npos);
  EXPECT_EQ(get_host("/old_original.tvq"), "someone's own");
  EXPECT_EQ(get_host("/old_original_2.tvq"), v1);
}

// The names a kept file is tried under, at each end and one past: a suffix is kept only after
// a stem of a byte or more (in a bare name too), and the numbered names go up to _999 and no
// further.
TEST_F(CartWriteBack, KeptNamesAtTheirEndsAndOnePast) {
  const struct {
    const char *wanted;
    int n;
    const char *name;
  } names[] = {
      {"/k/a.lua", 1, "/k/a.lua"}, {"/k/a.lua", 2, "/k/a_2.lua"}, {"/k/.lua", 2, "/k/.lua_2"},
      {"a.lua", 2, "a_2.lua"},     {".lua", 2, ".lua_2"},         {"/k/a.b/c", 2, "/k/a.b/c_2"},
      {"/a.tvq", 2, "/a_2.tvq"},   {"/.tvq", 2, "/_2.tvq"},
  };
  for (const auto &c : names) EXPECT_EQ(kept_name(c.wanted, c.n), c.name) << c.wanted << " " << c.n;

  pmkdir("/ram/k");
  const auto keep = [] { return keep_file("/ram/k/f.txt", reinterpret_cast<const uint8_t *>("new"), 3); };
  for (int k = 1; k < 999; k++) ASSERT_TRUE(write_file(kept_name("/ram/k/f.txt", k).c_str(), "old")) << k;
  EXPECT_EQ(keep(), "/ram/k/f_999.txt");
  EXPECT_EQ(read_file("/ram/k/f_999.txt"), "new");
  EXPECT_EQ(keep(), "") << "999 names taken: no more are tried";
  EXPECT_EQ(read_file("/ram/k/f_1000.txt"), "<none>");
  EXPECT_EQ(read_file("/ram/k/f_998.txt"), "old");

  // on the host, a name that cannot be written (a folder there) is passed over; after eight
  // such the place is given up
  for (const int folders : {7, 8}) {
    const std::string at = (drive / ("full" + std::to_string(folders))).string();
    for (int k = 1; k <= folders; k++) std::filesystem::create_directories(kept_name(at + "/g.tvq", k));
    const std::string kept = keep_file(at + "/g.tvq", reinterpret_cast<const uint8_t *>("new"), 3, true);
    EXPECT_EQ(kept, folders == 7 ? at + "/g_8.tvq" : "") << folders;
    EXPECT_FALSE(std::filesystem::exists(at + "/g_9.tvq")) << folders;
  }

  // a cart's original is kept under at most 160 bytes of its name before its ending, so that
  // the saver's temporary name still fits beside it
  const std::string v1 = "h\nversion 1\nmain.lua 0:0 [0x7072696e74]\n";
  for (const size_t stem : {160u, 161u}) {
    const std::string name(stem, stem == 160 ? 'a' : 'b'), cart = "/" + name + ".tvq";
    put_host(cart, v1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(write_file((cart + "/main.lua").c_str(), "-- stored")) << stem;
    flush_dirty_mounts_immediately();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_host("/" + name.substr(0, 160) + "_original.tvq"), v1) << stem;
  }

  // an original kept whole, read from its file in chunks of 64 KiB: a file of one whole chunk,
  // and one whose last chunk holds a single byte; a cart named by its ending alone keeps it
  // after an empty stem, as a name of a byte before it does
  const struct {
    const char *cart, *kept;
    size_t size;
  } originals[] = {
      {"/chunk.tvq", "/chunk_original.tvq", 65536},
      {"/chunk1.tvq", "/chunk1_original.tvq", 65537},
      {"/.tvq", "/_original.tvq", v1.size()},
      {"/a.tvq", "/a_original.tvq", v1.size()},
  };
  for (const auto &c : originals) {
    const std::string bytes = v1 + std::string(c.size - v1.size(), '\n');
    put_host(c.cart, bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cart_gate(c.cart), "") << c.cart;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_host(c.kept), bytes) << c.cart;
  }

  // the last 64 kept files are noted for their writers: the oldest of them is still told
  testing::internal::CaptureStderr();
  for (int i = 0; i < 64; i++)
    tell_kept("/n/c" + std::to_string(i) + ".tvq", "/n/c" + std::to_string(i) + "_original.tvq",
              "is written");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(take_kept_note("/n/c0.tvq/main.lua"), "/n/c0_original.tvq");
  EXPECT_EQ(take_kept_note("/n/c63.tvq"), "/n/c63_original.tvq");
  EXPECT_EQ(take_kept_note("/n/c0.tvq"), "");
}

// Bytes of the first 64 of a picture cart's hidden data with one bit flipped: "tvq" made "uvq"
// among them. A flip inside the block that still unpacks changes an entry's bytes, which the
// form cannot tell: the reader took every entry, so the cart is written.
TEST_F(CartWriteBack, OneFlippedBitOfAPictureCartLosesNothing) {
  const std::string whole = pack(CART_PNG);
  // the picture's own bytes: the hidden bits sit in the low bits of each channel
  std::map<std::string, Outcome> outcome;
  outcome["whole"] = store_and_save("whole", CART_PNG, whole);
  EXPECT_EQ(outcome["whole"], WRITTEN);
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(
      lodepng_decode32(&px, &w, &h, reinterpret_cast<const unsigned char *>(whole.data()), whole.size()), 0u);
  // the header and the start of the block byte by byte, then bytes further into the block
  // (each case encodes and decodes whole pictures, so the table is kept short)
  for (const int byte : {0, 1, 2, 3, 4, 7, 8, 11, 32, 63}) {
    const int bit = byte * 8 + (byte % 8);  // bit 0 of the first byte, then a bit further on in each
    // the stream's bit k is in channel byte k / 11 * 4 + ..., 3 bits per colour and 2 per alpha
    const int pixel = bit / 11, in = bit % 11;
    const int channel = in < 9 ? in / 3 : 3, low = in < 9 ? in % 3 : in - 9;
    std::vector<uint8_t> flipped(px, px + size_t{w} * h * 4);
    flipped[static_cast<size_t>(pixel) * 4 + channel] ^= static_cast<uint8_t>(1 << low);
    // stored, not compressed: the cases stay cheap
    LodePNGState st;
    lodepng_state_init(&st);
    st.encoder.zlibsettings.btype = 0;
    st.encoder.auto_convert = 0;
    unsigned char *png = nullptr;
    size_t n = 0;
    ASSERT_EQ(lodepng_encode(&png, &n, flipped.data(), w, h, &st), 0u);
    lodepng_state_cleanup(&st);
    const std::string name = "p" + std::to_string(byte);
    outcome[name] = store_and_save(name, CART_PNG, std::string(reinterpret_cast<char *>(png), n));
    free(png);
  }
  free(px);
  EXPECT_EQ(outcome["p0"], KEPT) << "\"uvq\": no cart of this form";
  EXPECT_EQ(outcome["p3"], BACKED_UP) << "another version byte";
}

// Each byte of a ROM cart's header, one bit flipped, and bytes after its block.
TEST_F(CartWriteBack, OneChangedByteOfARomHeaderLosesNothing) {
  const std::string whole = pack(CART_ROM);
  std::map<std::string, Outcome> outcome;
  for (int i = 0; i < 8; i++)
    for (const int bit : {0, 7}) {
      std::string b = whole;
      b[static_cast<size_t>(i)] = static_cast<char>(b[static_cast<size_t>(i)] ^ (1 << bit));
      const std::string name = "r" + std::to_string(i) + "_" + std::to_string(bit);
      outcome[name] = store_and_save(name, CART_ROM, b);
    }
  outcome["tail"] = store_and_save("tail", CART_ROM, whole + "x");
  outcome["zeros"] = store_and_save("zeros", CART_ROM, whole + std::string(4, '\0'));
  outcome["whole"] = store_and_save("whole", CART_ROM, whole);
  EXPECT_EQ(outcome["whole"], WRITTEN);
  EXPECT_EQ(outcome["tail"], KEPT);
  EXPECT_EQ(outcome["zeros"], BACKED_UP);
  EXPECT_EQ(outcome["r3_0"], BACKED_UP) << "another version byte";
}

}  // namespace
}  // namespace tvfs
