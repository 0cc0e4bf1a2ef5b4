// A process with a draw state fit for drawing (full masks, the default colour tables), u8 and
// other bitmaps made in C++, and a minimal typed-array maker so that the Lua globals can be
// called with arrays without the typed-array module. Shared by the rasteriser's and the
// drawing bindings' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "workstation/gfx/drawstate.h"
#include "workstation/gfx/gfx.h"
#include "workstation/kernel/tests/process_fixture.h"

// A typed-array record with its elements, owned by the test.
struct Bitmap {
  std::vector<uint64_t> block;
  userdata *r;
  Bitmap(int w, int h, uint8_t utype = UTYPE_U8) {
    int64_t bytes = int64_t{w} * h * userdata_element_bytes(utype);
    block.assign(static_cast<size_t>(2 + (bytes + 7) / 8), 0);
    r = reinterpret_cast<userdata *>(block.data());
    r->utype = utype;
    r->dims = 2;
    r->width = w;
    r->height = h;
  }
  Bitmap(const Bitmap &o) : block(o.block), r(reinterpret_cast<userdata *>(block.data())) {}
  Bitmap &operator=(const Bitmap &) = delete;
  uint8_t *px() { return userdata_elements(r); }
  uint8_t &at(int x, int y) { return px()[y * r->width + x]; }
  // Rows as text: '.' for 0, else the low 6 bits as a digit or letter.
  std::string rows() {
    static const char *digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#";
    std::string s;
    for (int y = 0; y < r->height; y++) {
      for (int x = 0; x < r->width; x++) s += at(x, y) == 0 ? '.' : digits[at(x, y) & 63];
      s += '\n';
    }
    return s;
  }
};

// Arrays for the Lua globals: u8, i16, i32, i64 and f64 with zeroed elements or hex data.
inline userdata *test_create_userdata(tvlua::lua_State *L, const char *type_name, int dims, int width,
                                      int height, const char *data) {
  static const struct {
    const char *name;
    uint8_t code;
  } types[] = {
      {"u8", UTYPE_U8}, {"i16", UTYPE_I16}, {"i32", UTYPE_I32}, {"i64", UTYPE_I64}, {"f64", UTYPE_F64}};
  if (type_name == nullptr || width < 1 || height < 1 || width > 4096 || height > 4096) return nullptr;
  for (const auto &t : types) {
    if (strcmp(t.name, type_name) != 0) continue;
    int64_t bytes = int64_t{width} * height * userdata_element_bytes(t.code);
    auto *r = static_cast<userdata *>(
        tvlua::lua_newuserdatauv(L, sizeof(userdata) + static_cast<size_t>((bytes + 7) / 8 * 8), 0));
    memset(r, 0, sizeof(userdata) + static_cast<size_t>((bytes + 7) / 8 * 8));
    r->utype = t.code;
    r->dims = static_cast<int8_t>(dims);
    r->width = width;
    r->height = height;
    if (data != nullptr)
      for (int64_t i = 0; i < bytes && data[2 * i] && data[2 * i + 1]; i++) {
        auto hv = [](char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; };
        userdata_elements(r)[i] = static_cast<uint8_t>(hv(data[2 * i]) * 16 + hv(data[2 * i + 1]));
      }
    return r;
  }
  return nullptr;
}

class GfxFixture : public ProcessFixture {
 protected:
  void SetUp() override {
    static const TypedArrayServices arrays = {test_create_userdata, [](tvlua::lua_State *) {}};
    tvq_set_typed_array_services(&arrays);
    ProcessFixture::SetUp();
    masks(63, 63, 63, 63);
    ASSERT_EQ(run("pal()"), "");
  }
  void TearDown() override {
    ProcessFixture::TearDown();
    tvq_set_typed_array_services(nullptr);
  }
  void masks(int rm, int wm, int sprite_tm, int shape_tm) {
    poke(DS_READ_MASK, rm);
    poke(DS_WRITE_MASK, wm);
    poke(DS_SPRITE_TARGET_MASK, sprite_tm);
    poke(DS_SHAPE_TARGET_MASK, shape_tm);
  }
  void pattern(uint64_t rows) {
    for (int i = 0; i < 8; i++) poke(DS_FILL_PATTERN + i, static_cast<int>((rows >> (8 * i)) & 0xFF));
  }
  void clip(int x0, int y0, int x1, int y1) {
    proc->clip_cache[CLIP_X0] = x0;
    proc->clip_cache[CLIP_X1] = x1;
    proc->clip_cache[CLIP_Y0] = y0;
    proc->clip_cache[CLIP_Y1] = y1;
  }

 public:
  // The byte colour table k maps (s, d) to.
  uint8_t table(int k, int s, int d) { return static_cast<uint8_t>(peek(0x8000 + 0x1000 * k + 64 * s + d)); }
};
