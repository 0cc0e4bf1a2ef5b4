// Fixtures shared by the cart tests: a cart that uses every section, a comparison of cart
// records, a scratch folder, and the notes the cart functions handed back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/platform/misc_plat.h"

// The notes of the cart functions a test calls (defined in notes_test.cpp; emptied per scratch
// folder).
extern CartNotes notes;

namespace fixture {

// A scratch folder per test, used as the console root, the per-user folder and the desktop.
struct Scratch {
  std::filesystem::path dir;
  // Points the global console root, home and desktop at the new folder. The destructor does not
  // put the old values back, so a later test that uses these paths needs a Scratch of its own.
  Scratch() {
    static int n = 0;
    dir = std::filesystem::temp_directory_path() /
          ("kq_carts_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    // The name holds only the process id and a counter, so a folder left by an earlier process
    // with the same id may still be there.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "desk");
    snprintf(cconfig.home, sizeof cconfig.home, "%s/home", dir.c_str());
    snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/desk", dir.c_str());
    snprintf(cart_state.root_folder, sizeof cart_state.root_folder, "%s/root/", dir.c_str());
    std::filesystem::create_directories(dir / "root");
    cart_state.current_folder[0] = 0;
    notes = {};
  }
  ~Scratch() {
    // With an error code a failed removal is ignored; the throwing form would end the program from
    // inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string &name) const { return (dir / name).string(); }
};

// An engine palette whose 32 console colours stay apart after the low two bits are cleared.
inline void use_test_palette() {
  if (!kelm_palette) kelm_palette = kelm_create_palette();
  for (int i = 0; i < 256; i++) {
    // Indices 0-15 give k 0-15 and 128-143 give k 16-31; the rest become black. The base-4 digits
    // of k then pick red, green and blue: index 139 is k 27, so red 3 * 80 = 240, green 2 * 80 =
    // 160 and blue 1 * 120 = 120.
    int k = i < 16 ? i : (i >= 128 && i < 144) ? i - 112 : 0;
    kelm_palette->rgb[i * 3 + 0] = (uint8_t)((k & 3) * 80);
    kelm_palette->rgb[i * 3 + 1] = (uint8_t)(((k >> 2) & 3) * 80);
    kelm_palette->rgb[i * 3 + 2] = (uint8_t)(((k >> 4) & 3) * 120);
  }
}

inline std::string code_with_glyphs() {
  // The string literal holds bytes outside printable ASCII, so a form that alters them fails the
  // CODE comparison.
  std::string code =
      "-- my game\n-- by someone\nfunction _draw()\n cls() print(\"Hi \x80\x83\x9a\xcc\x10\x7f\")\nend";
  for (int i = 0; i < 6; i++) code += "\nfor i=1,10 do spr(i, i*8, 64) end -- row " + std::to_string(i);
  code += "\n-->8\n-- tab one\nx=1\n\n";  // a tab ending in an empty line
  return code;
}

// A cart that uses every section with values each form can hold.
inline zandev_cart *make_fixture_cart(bool with_text_only_parts = true) {
  zandev_cart *c = kelm_create_zandev_cart();
  std::string code = code_with_glyphs();
  memcpy(c->code, code.c_str(), code.size() + 1);
  // The fixed seed gives the same cart on every run. Adding, removing or reordering a draw changes
  // the random values after it.
  std::mt19937 rng(11);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 128; x++) c->gfx->rows[y][x] = (uint8_t)((x * y + rng() % 3) & 15);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 128; x++) c->map->rows[y][x] = (uint8_t)(rng() % 256);
  // Comes after the gfx and map loops so that it works on their final contents. A loaded cart gets
  // the same call before its MAP_SHARED rows are compared.
  zandev_sync_shared_half(c);
  for (int i = 0; i < 256; i += 3) c->flags[i] = (int)(rng() % 256);
  for (int n = 0; n < 20; n++) {
    sfx_record &s = c->sfx[n];
    s.speed = 1 + (int)(rng() % 60);
    // Every third record, from 0 to 18, loops from 4 to 20; the others have both ends at 0.
    s.loop_start = n % 3 ? 0 : 4;
    s.loop_end = n % 3 ? 0 : 20;
    s.editor_mode = n & 1;
    for (int k = 0; k < 32; k++) {
      zandev_note &note = s.notes[k];
      note.pitch = (int)(rng() % 64);
      note.waveform = (int)(rng() % 8);
      note.volume = (int)(rng() % 8);
      note.effect = (int)(rng() % 8);
      note.custom = k % 5 == 0 ? 0x80 : 0;
    }
  }
  // Lies beyond the twenty records filled above, so a writer that took a record without notes for
  // empty would lose these bits.
  c->sfx[40].filters = 0x2A;  // only its filter bits are set
  for (int p = 0; p < 10; p++) {
    // Where p + ch is a multiple of five the entry gets bit 0x40 and a low part of ch + 1: pattern
    // 4, channel 1 holds 0x42. The other entries stay below 20.
    for (int ch = 0; ch < 4; ch++) c->music[p][ch] = (p + ch) % 5 == 0 ? 0x41 + ch : (int)(rng() % 20);
    c->music_flags[p] = p % 8;
  }
  c->label = kelm_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      // Squares of 8 by 8 pixels in diagonal bands, k running from 0 to 30. Values from 16 up are
      // stored from 128 on, the indices use_test_palette colours: x 120, y 40 gives 15 + 5 = 20,
      // stored as 132.
      int k = (x / 8 + y / 8) % 32;
      c->label->rows[y][x] = (uint8_t)(k < 16 ? k : 128 + k - 16);
    }
  if (with_text_only_parts) {
    memset(c->change_mask, 0xFF, sizeof c->change_mask);
    // One partly set byte and one clear byte among full ones, so a mask reset to all ones does not
    // compare equal.
    c->change_mask[3] = 0x0F;
    c->change_mask[1000] = 0;
    // Room for a single pointer, matching num_meta below; a second section needs a larger array.
    c->meta = static_cast<KelmFile **>(kelm_calloc(sizeof(KelmFile *)));
    c->meta[0] = kelm_create_buffer(64);
    const char head[] = "__meta:notes__";
    cbuffer_add_data(c->meta[0], head, sizeof head);  // with its NUL
    const char body[] = "line one\n  line two \n";
    // The size leaves out the body's NUL, so the buffer holds the header, one NUL, then the text.
    cbuffer_add_data(c->meta[0], body, sizeof body - 1);
    c->num_meta = 1;
  }
  c->version = 43;
  return c;
}

// Bits to be combined with |; a new part must also be added to ALL.
enum Parts : unsigned {
  MEMORY = 1,  // everything of console memory 0x0000-0x42FF
  CODE = 2,
  LABEL = 4,
  MASK = 8,
  META = 16,
  MAP_SHARED = 32,  // map rows 32-63 as well
  VERSION = 64,
  ALL = 127,
};

// A failed ASSERT returns from this function only, so the calling test runs on after it. Parts not
// asked for are not compared.
inline void expect_same_cart(zandev_cart *a, zandev_cart *b, unsigned parts) {
  ASSERT_TRUE(a && b);
  if (parts & MEMORY) {
    for (int addr = 0; addr < KQ_CART_MEM_SIZE; addr++)
      ASSERT_EQ(zandev_cart_peek(a, addr), zandev_cart_peek(b, addr)) << "address 0x" << std::hex << addr;
    for (int n = 0; n < 64; n++) {
      EXPECT_EQ(a->sfx[n].filters, b->sfx[n].filters) << n;
      EXPECT_EQ(a->sfx[n].speed, b->sfx[n].speed) << n;
    }
  }
  if (parts & MAP_SHARED) {
    for (int y = 32; y < 64; y++) ASSERT_EQ(0, memcmp(a->map->rows[y], b->map->rows[y], 128)) << y;
  }
  if (parts & CODE) {
    EXPECT_EQ(std::string(a->code), std::string(b->code));
  }
  if (parts & LABEL) {
    // Once both carts are known to have a label or both to lack one, testing a->label covers b as
    // well.
    ASSERT_EQ(a->label != nullptr, b->label != nullptr);
    if (a->label) {
      for (int y = 0; y < 128; y++) ASSERT_EQ(0, memcmp(a->label->rows[y], b->label->rows[y], 128)) << y;
    }
  }
  if (parts & MASK) {
    EXPECT_EQ(0, memcmp(a->change_mask, b->change_mask, sizeof a->change_mask));
  }
  if (parts & META) {
    ASSERT_EQ(a->num_meta, b->num_meta);
    for (int i = 0; i < a->num_meta; i++) {
      // Built with explicit sizes because the data has a NUL after its header; read as a C string
      // it would end there and the body would go uncompared.
      EXPECT_EQ(std::string((char *)a->meta[i]->data, (size_t)a->meta[i]->size),
                std::string((char *)b->meta[i]->data, (size_t)b->meta[i]->size));
    }
  }
  if (parts & VERSION) {
    EXPECT_EQ(a->version, b->version);
  }
}

inline std::string read_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  // A marker rather than an empty string, so a file that cannot be opened differs from an empty
  // one.
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

inline void write_file(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Copies the text before freeing the buffer it was handed; a null result reads as empty.
inline std::string clipboard_text() {
  char *t = kelm_get_clipboard_text();
  std::string s = t ? t : "";
  kelm_free(t);
  return s;
}

// The prompt lines and the message-bar texts among the notes.
inline std::vector<std::string> lines() {
  // Splits on CART_NOTE_MESSAGE alone, ignoring the editor flags, so each note appears either here
  // or in messages(), in the order it was added.
  std::vector<std::string> r;
  for (int i = 0; i < notes.count; i++)
    if (!(notes.note[i].flags & CART_NOTE_MESSAGE)) r.push_back(cart_note_text(notes, i));
  return r;
}
inline std::vector<std::string> messages() {
  std::vector<std::string> r;
  for (int i = 0; i < notes.count; i++)
    if (notes.note[i].flags & CART_NOTE_MESSAGE) r.push_back(cart_note_text(notes, i));
  return r;
}

// Looks for a substring within single prompt lines: message-bar texts are not searched, and text
// running over two lines is not found.
inline bool printed_has(const std::string &text) {
  for (auto &p : lines())
    if (p.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace fixture
