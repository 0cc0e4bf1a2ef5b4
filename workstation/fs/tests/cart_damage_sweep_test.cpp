// One damaged byte anywhere in a cart file of each form never costs its bytes. Each case is a
// cart the writer made with one byte flipped, zeroed, set to 0xFF, deleted or inserted: every
// byte of the first lines, the headers and the section lines, and a fixed random sample beyond.
// Each is loaded as a person would (a file read through the cart's folder), then written over
// by each road a write takes: a file stored into the cart and written back, and the whole cart
// file stored over it. After each, the damaged bytes are still the file's, or kept whole in the
// named backup beside it, or they are exactly what this machine writes for what its reader took
// from them (a cart the machine wrote itself, whose save makes no backup). Anything else is a
// cause nobody listed, and fails. A case that loads as other than its bytes says so where the
// person works: damage on standard error (and to the editors, through the cart's state), a
// kept copy to the writer that saved into the cart (its editor's status line). And the cart's
// own bytes stored back over it keep no copy, which would only be a copy of what is written.
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "workstation/fs/fsapi.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/pdisk_fixture.h"

namespace tvfs {
namespace {

std::string bytes_of(const Buffer *b) {
  return std::string(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
}

Buffer *buffer_of(const std::string &s) {
  Buffer *b = create_buffer_2(static_cast<int>(s.size()) + 1, 0);
  bwrite(s.data(), 1, static_cast<int>(s.size()), b);
  b->cursor = 0;
  return b;
}

const char *suffix(CartForm form) {
  return form == CART_TEXT ? ".tvq" : form == CART_ROM ? ".tvq.rom" : ".tvq.png";
}

// The damages of one byte, each a function of the bytes and the place.
struct Damage {
  const char *name;
  std::string (*apply)(std::string, size_t);
};
const Damage kDamages[] = {
    {"flip", [](std::string s, size_t i) { return s[i] ^= static_cast<char>(1 << (i % 8)), s; }},
    {"zero", [](std::string s, size_t i) { return s[i] = 0, s; }},
    {"ff", [](std::string s, size_t i) { return s[i] = static_cast<char>(0xFF), s; }},
    {"del", [](std::string s, size_t i) { return s.erase(i, 1), s; }},
    {"ins", [](std::string s, size_t i) { return s.insert(i, 1, 'x'), s; }},
};

class CartDamageSweep : public DriveTest {
 protected:
  // Each case saves several files whole, each synced to its disk: a folder in memory, where
  // the host has one, keeps the sweep's time to its own work.
  std::filesystem::path drive_parent() const override {
    std::error_code e;
    return std::filesystem::is_directory("/dev/shm", e) ? "/dev/shm" : DriveTest::drive_parent();
  }
  // A small cart: code with the code editor's raw header, a text file, a folder and a binary
  // file in it.
  static std::string pack(CartForm form) {
    pmkdir("/ram/src");
    write_file("/ram/src/main.lua",
               "--[[vok_format=\"raw\"]]\nfunction _draw()\n  cls() spr(1, 8, 8)\nend\n");
    write_file("/ram/src/notes.txt", "gfx and map\n");
    pmkdir("/ram/src/gfx");
    std::string bin;
    for (int i = 0; i < 90; i++) bin += static_cast<char>(i * 11);
    write_file("/ram/src/gfx/0.gfx", bin);
    return pack_folder(form, "/ram/src");
  }

  // Whether the bytes are what this machine writes for what its reader takes from them.
  static bool reproduces(CartForm form, const std::string &bytes) {
    const char *folder = "/ram/check";
    pmkdir(folder);
    BufferPtr b(buffer_of(bytes));
    cart_unpack_damage = nullptr;
    cart_unpack_refused = false;
    if (form == CART_TEXT) populate_ram_folder_from_tvq_buffer(folder, b.get());
    if (form == CART_ROM) populate_ram_folder_from_tvq_rom_buffer_ex(folder, b.get(), 0);
    if (form == CART_PNG) populate_ram_folder_from_tvq_png_buffer(folder, b.get());
    const bool whole = cart_unpack_damage == nullptr && !cart_unpack_refused;
    cart_unpack_damage = nullptr;
    cart_unpack_refused = false;
    BufferPtr f(create_buffer_from_str(folder));
    BufferPtr again(create_buffer_2(0, 0));
    std::string first;
    if (form == CART_TEXT)
      write_tvq_from_ram_files(again.get(), f.get(),
                               plain_first_line(b->data, b->length, &first) ? first.c_str() : nullptr);
    if (form == CART_ROM) write_tvq_rom_from_ram_files(again.get(), f.get(), 0);
    if (form == CART_PNG) write_tvq_png_from_ram_files(again.get(), f.get());
    delete_path(folder);
    return whole && bytes_of(again.get()) == bytes;
  }

  // The places damaged: every byte of the spans given, and `sample` more drawn by a fixed seed.
  static std::vector<size_t> places(size_t n, const std::vector<std::pair<size_t, size_t>> &spans,
                                    int sample) {
    std::vector<size_t> at;
    for (const auto &[begin, end] : spans)
      for (size_t i = begin; i < std::min(end, n); i++) at.push_back(i);
    std::mt19937 random(120);
    for (int k = 0; k < sample; k++) at.push_back(random() % n);
    return at;
  }

  enum Outcome { UNCHANGED, BACKED_UP, REPRODUCED, LOST };
  static constexpr const char *kOutcome[] = {"unchanged", "backed up", "its own form", "LOST"};

  static std::string stem_of(CartForm form, const std::string &cart) {
    return cart.substr(0, cart.size() - strlen(suffix(form)));
  }

  // The damaged bytes at `cart` after a write over them; the backup is named "<stem>_original".
  Outcome outcome(CartForm form, const std::string &cart, const std::string &bytes) const {
    const std::string stem = stem_of(form, cart);
    if (get_host(cart) == bytes) return UNCHANGED;
    const std::string kept = stem + "_original" + suffix(form);
    if (std::filesystem::exists(host(kept))) return get_host(kept) == bytes ? BACKED_UP : LOST;
    return reproduces(form, bytes) ? REPRODUCED : LOST;
  }

  // Every damage at every place, both roads; the count of each outcome by road, and the cases
  // lost named in a failure.
  std::map<std::string, int> sweep(CartForm form, const std::vector<size_t> &at) {
    const std::string whole = pack(form);
    std::map<std::string, int> count;
    int n = 0;
    for (const size_t i : at)
      for (const Damage &d : kDamages) {
        const std::string bytes = d.apply(whole, i), name = std::string(d.name) + "@" + std::to_string(i);
        const std::string into = "/s" + std::to_string(n) + suffix(form);
        const std::string over = "/w" + std::to_string(n) + suffix(form);
        const std::string same = "/o" + std::to_string(n++) + suffix(form);
        put_host(into, bytes);
        put_host(over, bytes);
        put_host(same, bytes);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // loaded as a person would, one file changed and written back
        read_file((into + "/main.lua").c_str());
        const Mount *m = get_mount_by_mount_point(into.c_str(), MOUNT_ANY);
        const bool loaded = m != nullptr, damaged = loaded && m->damage != nullptr;
        const std::string code = "-- changed\n";
        write_whole((into + "/main.lua").c_str(), "w", {{code.data(), code.size()}});
        // what the editor that saved it is told
        const std::string told = take_kept_note((into + "/main.lua").c_str());
        flush_dirty_mounts_immediately();
        // the whole file stored over it, as a program that fetched a cart stores one back
        read_file((over + "/main.lua").c_str());
        write_whole(over.c_str(), "wf", {{whole.data(), whole.size()}});
        flush_dirty_mounts_immediately();
        // its own bytes stored back over it, as store(p, fetch(p)) does
        read_file((same + "/main.lua").c_str());
        write_whole(same.c_str(), "wf", {{bytes.data(), bytes.size()}});
        flush_dirty_mounts_immediately();
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        const Outcome a = outcome(form, into, bytes), b = outcome(form, over, bytes);
        EXPECT_NE(a, LOST) << name << ": written back over without its bytes kept";
        EXPECT_NE(b, LOST) << name << ": stored over without its bytes kept";
        count[std::string("write-back ") + kOutcome[a]]++;
        count[std::string("store ") + kOutcome[b]]++;
        // a case read as other than its bytes is told: damage where it loads, a kept copy to
        // the writer
        if (damaged) {
          EXPECT_NE(err.find(into + " is damaged ("), std::string::npos)
              << name << ": damaged without a word";
          EXPECT_EQ(a, UNCHANGED) << name << ": a damaged cart was written over";
        } else if (a == BACKED_UP) {
          EXPECT_EQ(told, stem_of(form, into) + "_original" + suffix(form))
              << name << ": a copy was kept, and the editor that saved is not told";
        }
        if (loaded && !damaged && !reproduces(form, bytes)) {
          EXPECT_FALSE(told.empty() && a != UNCHANGED)
              << name << ": loaded as other than its bytes, without a word";
        }
        EXPECT_EQ(get_host(same), bytes) << name << ": its own bytes stored over it changed it";
        EXPECT_FALSE(std::filesystem::exists(host(stem_of(form, same) + "_original" + suffix(form))))
            << name << ": its own bytes stored over it kept a copy equal to them";
        // the mounts and files of a case go, so that the next starts as the first
        delete_mount_point(into.c_str());
        delete_mount_point(over.c_str());
        delete_mount_point(same.c_str());
        std::filesystem::remove_all(drive);
        std::filesystem::create_directories(drive);
      }
    std::string summary;
    for (const auto &[what, k] : count) summary += "  " + what + ": " + std::to_string(k) + "\n";
    printf("%s: %d cases\n%s", suffix(form), n, summary.c_str());
    return count;
  }
};

// The three header lines, every section line (main.lua's raw header line among them: the
// code editor's files carry it) and a sample of the rest.
TEST_F(CartDamageSweep, TextCarts) {
  const std::string whole = pack(CART_TEXT);
  std::vector<std::pair<size_t, size_t>> spans = {{0, whole.find("\n\n") + 2}};
  for (size_t s = whole.find("\n:: "); s != std::string::npos; s = whole.find("\n:: ", s + 1))
    spans.emplace_back(s + 1, whole.find('\n', s + 1) + 1);
  const size_t header = whole.find("--[[vok");
  spans.emplace_back(header, whole.find('\n', header) + 1);
  auto count = sweep(CART_TEXT, places(whole.size(), spans, 12));
  // a cart as the writer made it, one byte of its first line changed, is still its own form;
  // a damaged version line is read-only; other damage is kept in a backup
  EXPECT_GT(count["write-back unchanged"], 0);
  EXPECT_GT(count["store backed up"], 0);
}

// The header and the first bytes of the compressed block byte by byte, then a sample of the
// block: damage that still unpacks is no longer the bytes this machine writes, and is kept.
TEST_F(CartDamageSweep, RomCarts) {
  const std::string whole = pack(CART_ROM);
  auto count = sweep(CART_ROM, places(whole.size(), {{0, 40}}, 16));
  EXPECT_GT(count["write-back backed up"], 0);
  EXPECT_GT(count["write-back unchanged"], 0);
}

// The signature and the header chunk byte by byte, and a sample of the picture's data.
TEST_F(CartDamageSweep, PictureCarts) {
  const std::string whole = pack(CART_PNG);
  auto count = sweep(CART_PNG, places(whole.size(), {{0, 33}}, 6));
  EXPECT_GT(count["write-back unchanged"], 0);
}

}  // namespace
}  // namespace tvfs
