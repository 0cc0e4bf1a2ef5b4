// Draw state, palettes and colour tables (see drawstate.h).
#include "workstation/gfx/drawstate.h"

#include <algorithm>
#include <cstring>

#include "workstation/kernel/api.h"
#include "workstation/gfx/gfx.h"
#include "workstation/kernel/display.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace {

// Each table is indexed as 64 * row + column, where the row is the source colour and the column is
// the colour already in the bitmap.
uint8_t default_coltabs[4][4096];
uint8_t default_indexed_pal[64];
uint8_t default_system_pal[1024];
bool defaults_built = false;

// There is one slot, so temporary clips can't nest: a second set before the restore would
// overwrite the saved clip with the temporary one.
int32_t saved_clip[4];  // the clip cache while a temporary clip is in force

void build_defaults() {
  if (!defaults_built) init_default_coltabs();
}

// Writes bytes into the current process's RAM as its own writes do (marking the pages).
void ram_write(int32_t addr, const uint8_t *bytes, int n) {
  for (int i = 0; i < n; i++) poke(addr + i, bytes[i]);
}

// The value wraps instead of saturating: 0x100000005 gives 5. Going through unsigned types makes
// the narrowing keep exactly the low 32 bits.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Colour table t restored from the defaults; its page's modified bit (bit 1) is cleared.
void restore_coltab(int t) {
  // A table is 4096 bytes, exactly one page, so table t has a page flag of its own: 0x8000 >> 12
  // is 8, which puts table 2 on page 10.
  const int pg = (RAM_COLOUR_TABLES >> 12) + t;
  ram_write(RAM_COLOUR_TABLES + 0x1000 * t, default_coltabs[t], 4096);
  // The clear follows the write, so a mark left by the pokes themselves can't make a freshly
  // restored table count as modified.
  cproc->page_flags[pg] &= static_cast<uint8_t>(~2);
}

void mark_modified(int t) { cproc->page_flags[(RAM_COLOUR_TABLES >> 12) + t] |= 2; }

// Row `row` of table t: opaque (the source colour, tagged) or transparent (the destination).
void coltab_row_opaque(int t, int row, int c) {
  tvq_memset(RAM_COLOUR_TABLES + 0x1000 * t + 64 * row, c, 64);
}
void coltab_row_transparent(int t, int row, int high) {
  uint8_t r[64];
  // Destination i maps back to itself, with the table's tag in bits 6-7.
  for (int i = 0; i < 64; i++) r[i] = static_cast<uint8_t>(high | i);
  ram_write(RAM_COLOUR_TABLES + 0x1000 * t + 64 * row, r, 64);
}

// Keeps a value alive in the process's registry while the machine holds a pointer to it:
// slot 0 the draw target, slot n + 1 sprite n.
const char anchor_key = 0;
void anchor(lua_State *L, lua_Integer slot, int idx) {
  // The index is made absolute first, because pushing the registry table would shift what a
  // relative index such as -1 refers to.
  idx = lua_absindex(L, idx);
  push_registry_table(L, &anchor_key);
  lua_pushvalue(L, idx);
  lua_rawseti(L, -2, slot);
  lua_pop(L, 1);
}

}  // namespace

// In table 0, row 0 keeps the destination and every other row writes its own colour tagged 0xC0,
// so row 8 gives 0xC8 throughout. Tables 1 to 3 ignore the row and retag the destination: table 2,
// column 5 gives 0x85.
void init_default_coltabs() {
  for (int t = 0; t < 4; t++)
    for (int row = 0; row < 64; row++)
      for (int col = 0; col < 64; col++) {
        uint8_t v;
        if (t == 0)
          v = static_cast<uint8_t>(row == 0 ? col : row | 0xC0);
        else
          v = static_cast<uint8_t>((t << 6) | col);
        default_coltabs[t][64 * row + col] = v;
      }
  for (int i = 0; i < 64; i++) default_indexed_pal[i] = static_cast<uint8_t>(i);
  // The same 256 bytes (64 entries of 4 bytes) are repeated to fill all four palettes.
  for (int b = 0; b < 4; b++) memcpy(default_system_pal + 256 * b, system_palette, 256);
  defaults_built = true;
}

int pen_colour() { return static_cast<int16_t>(::peek2(DS_PEN)); }

// Expands a 4x4 pattern to 8x8 by repeating it across and down. The top nibble is the first row
// and its high bit the leftmost pixel, but the rasteriser tests bit x & 7 for column x, so each
// nibble is reversed. For 0x8000, row 0 has nibble 8, reversed to 1, and 0x11 goes to rows 0 and
// 4: columns 0 and 4 are set.
void fillp_16(int pattern) {
  for (int r = 0; r < 4; r++) {
    int nib = (pattern >> (12 - 4 * r)) & 15;
    int rev = ((nib & 1) << 3) | ((nib & 2) << 1) | ((nib & 4) >> 1) | ((nib & 8) >> 3);
    poke(DS_FILL_PATTERN + r, rev | (rev << 4));
    poke(DS_FILL_PATTERN + r + 4, rev | (rev << 4));
  }
}

// For v = 0x15A5A0008 the pen becomes 8 and, as bit 32 is set, the pattern becomes 0x5A5A. Without
// bit 32 the current pattern stays. Bit 35 can only set the inverted fill here; a value without it
// does not clear the flag.
void set_colp(int64_t v) {
  if (cproc == nullptr) return;
  poke2(DS_PEN, static_cast<int>(v & 0xFFFF));
  if ((v >> 32) & 1) fillp_16(static_cast<int>((v >> 16) & 0xFFFF));
  if ((v >> 35) & 1) cproc->inverted_fill = 1;
}

int colp(lua_State *L, int idx) {
  // Only a true Lua number changes the state; nil, a missing argument or a numeric string leaves
  // the pen as it was, and the current pen is returned.
  if (lua_type(L, idx) == LUA_TNUMBER) set_colp(tvq_intp(L, idx, 0));
  return pen_colour();
}

void set_palette_entry(int64_t c0, int64_t c1, int64_t mode) {
  switch (mode & 63) {
    case 0: {
      // The table number may come from bits 6-7 of either the colour or the mode, and the two are
      // ORed: c0 = 0x48 with mode 0 is table 1, row 8.
      int t = static_cast<int>(((c0 | mode) >> 6) & 3);
      coltab_row_opaque(t, static_cast<int>(c0 & 63), static_cast<int>((c1 | 0xC0) & 0xFF));
      break;
    }
    case 1:
      poke(DS_REMAP + static_cast<int32_t>(c0 & 63), static_cast<int>(c1 & 63));
      break;
    case 2:
      poke4(DS_PALETTES + 4 * static_cast<int32_t>(c0 & 255), low32(c1));
      break;
    default:
      break;
  }
}

void refresh_clip_cache() {
  Process *p = cproc;
  if (p == nullptr || p->draw_target == nullptr) return;
  uint8_t raw[8];
  for (int i = 0; i < 8; i++) raw[i] = static_cast<uint8_t>(::peek(DS_CLIP + i));
  // The raw words are the cache's key. A temporary clip changes only the derived edges, so a
  // refresh while it is in force leaves it alone unless the words have changed.
  if (memcmp(raw, p->clip_cache_bytes, 8) == 0) return;
  memcpy(p->clip_cache_bytes, raw, 8);
  auto word = [&](int i) { return static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)); };
  const userdata *t = p->draw_target;
  // The far edges compare as unsigned, so a negative word counts as huge and becomes the full
  // size: with a width of 480, -1 gives 480. The near edges clamp to 0 instead.
  auto far = [](int32_t v, int32_t size) {
    return static_cast<uint32_t>(v) > static_cast<uint32_t>(size) ? size : v;
  };
  p->clip_cache[CLIP_X0] = std::max<int32_t>(word(0), 0);
  p->clip_cache[CLIP_Y0] = std::max<int32_t>(word(1), 0);
  p->clip_cache[CLIP_X1] = far(word(2), t->width);
  p->clip_cache[CLIP_Y1] = far(word(3), t->height);
}

void set_temporary_clipping(const userdata *b) {
  if (cproc == nullptr || b == nullptr) return;
  memcpy(saved_clip, cproc->clip_cache, sizeof saved_clip);
  cproc->clip_cache[CLIP_X0] = 0;
  cproc->clip_cache[CLIP_Y0] = 0;
  cproc->clip_cache[CLIP_X1] = b->width;
  cproc->clip_cache[CLIP_Y1] = b->height;
}

void restore_after_temporary_clipping() {
  if (cproc != nullptr) memcpy(cproc->clip_cache, saved_clip, sizeof saved_clip);
}

int lua54_color(lua_State *L) {
  // Only the low 16 bits are used, so unlike colp this never loads a fill pattern or sets the
  // inverted fill.
  poke2(DS_PEN, static_cast<int>(tvq_intp(L, 1, 6) & 0xFFFF));
  return 0;
}

int lua54_pal(lua_State *L) {
  if (cproc == nullptr) return 0;
  build_defaults();
  if (lua_type(L, 1) == LUA_TTABLE) {
    int64_t m = tvq_intp(L, 2, 0);
    int cost = 0;
    lua_pushnil(L);
    // The key must stay on the stack for the next lua_next, so each pass pops only the value.
    // Entries with non-number keys are skipped but still charged.
    while (lua_next(L, 1) != 0) {
      cost += 2;
      if (lua_type(L, -2) == LUA_TNUMBER) {
        int64_t c0 = tvq_intp(L, -2, 0), c1 = tvq_intp(L, -1, 0);
        set_palette_entry(c0, c1, m);
      }
      lua_pop(L, 1);
    }
    spend_cpu(cost);
    return 0;
  }
  const int n = lua_gettop(L);
  if (n >= 2) {
    set_palette_entry(tvq_intp(L, 1, 0), tvq_intp(L, 2, 0), tvq_intp(L, 3, 0));
    return 0;
  }
  const bool number = lua_type(L, 1) == LUA_TNUMBER;
  // No argument, or one that isn't a number, counts as -1: this restores the colour tables and the
  // remap and zeroes the scanline selects, but leaves the display palettes, which only pal(2)
  // restores.
  const int64_t what = number ? tvq_intp(L, 1, 0) : -1;
  int cost = 0;
  if (what == -1 || what == 0) {
    if (what == -1) tvq_memset(DS_SCANLINE_SELECTS, 0, 0x78);
    for (int t = 0; t < 4; t++)
      if (cproc->page_flags[(RAM_COLOUR_TABLES >> 12) + t] & 2) {
        restore_coltab(t);
        cost += 8;
      }
  }
  if (what == -1 || what == 1) {
    ram_write(DS_REMAP, default_indexed_pal, 64);
    cost += 1;
  }
  if (what == 2) {
    ram_write(DS_PALETTES, default_system_pal, 1024);
    cost += 1;
  }
  if (cost > 0) spend_cpu(cost);
  return 0;
}

int lua54_palt(lua_State *L) {
  if (cproc == nullptr) return 0;
  const int n = lua_gettop(L);
  if (n < 2) {
    mark_modified(0);
    // Bit i of the mask makes colour i transparent. With no argument the mask is 1, so only colour
    // 0 is; an argument that does not convert to an integer gives 0, making all 64 opaque.
    int64_t mask = 1;
    if (n == 1) {
      int ok = 0;
      lua_Integer i = lua_tointegerx(L, 1, &ok);
      mask = ok ? i : 0;
    }
    for (int i = 0; i < 64; i++) {
      if ((static_cast<uint64_t>(mask) >> i) & 1)
        coltab_row_transparent(0, i, 0);
      else
        coltab_row_opaque(0, i, i | 0xC0);
    }
    return 0;
  }
  const int t1 = lua_type(L, 1);
  const int64_t c = t1 == LUA_TNUMBER || t1 == LUA_TSTRING ? tvq_truncp(L, 1) : 0;
  // Bits 6-7 of the colour choose the table: 0x45 is table 1, row 5, and making it transparent
  // writes 0x40 | i for each destination i.
  const int t = static_cast<int>((c >> 6) & 3), row = static_cast<int>(c & 63);
  if (lua_toboolean(L, 2)) {
    mark_modified(t);
    coltab_row_transparent(t, row, static_cast<int>(c & 0xC0));
  } else {
    coltab_row_opaque(t, row, row | 0xC0);
  }
  return 0;
}

int lua54_fillp(lua_State *L) {
  if (cproc == nullptr || cproc->draw_target == nullptr) return 0;
  // Exactly eight arguments give one byte per row, reversed so that the high bit is the leftmost
  // pixel: 0x80 is stored as 0x01. Any other count takes the first argument as a 4x4 pattern.
  if (lua_gettop(L) == 8) {
    for (int i = 0; i < 8; i++) {
      int r = static_cast<int>(tvq_intp(L, i + 1, 0) & 0xFF), rev = 0;
      for (int j = 0; j < 8; j++) rev |= ((r >> j) & 1) << (7 - j);
      poke(DS_FILL_PATTERN + i, rev);
    }
    return 0;
  }
  fillp_16(static_cast<int>(tvq_intp(L, 1, 0) & 0xFFFF));
  return 0;
}

int lua54_camera(lua_State *L) {
  if (cproc == nullptr) return 0;
  // Both arguments are read before anything is pushed: with no arguments, the first pushed result
  // would itself become index 1.
  const int32_t x = low32(tvq_intp(L, 1, 0)), y = low32(tvq_intp(L, 2, 0));
  lua_pushinteger(L, ::peek4(DS_CAMERA_X));
  lua_pushinteger(L, ::peek4(DS_CAMERA_Y));
  poke4(DS_CAMERA_X, x);
  poke4(DS_CAMERA_Y, y);
  return 2;
}

int lua54_clip(lua_State *L) {
  Process *p = cproc;
  if (p == nullptr || p->draw_target == nullptr) return 0;
  const int64_t w = p->draw_target->width, h = p->draw_target->height;
  // The old edges are copied out now, since the refresh below overwrites the cache they are
  // returned from.
  const int64_t ox0 = p->clip_cache[CLIP_X0], oy0 = p->clip_cache[CLIP_Y0], ox1 = p->clip_cache[CLIP_X1],
                oy1 = p->clip_cache[CLIP_Y1];
  int64_t x0, y0, x1, y1;
  if (lua_gettop(L) <= 3) {
    x0 = 0, y0 = 0, x1 = w, y1 = h;
  } else {
    // The values are cut to 32 bits but held in 64, so x + cw can't overflow.
    const int64_t x = low32(tvq_intp(L, 1, 0)), y = low32(tvq_intp(L, 2, 0));
    const int64_t cw = low32(tvq_intp(L, 3, 0)), ch = low32(tvq_intp(L, 4, 0));
    if (!lua_toboolean(L, 5)) {
      // a rectangle starting left of or above the target is cut there; when its far edge
      // is too, it is empty (not, through the unsigned rule, the whole width). One starting
      // past the far edge is cut there too: its 16-bit corner must not wrap round to the left.
      x0 = std::clamp<int64_t>(x, 0, w);
      y0 = std::clamp<int64_t>(y, 0, h);
      x1 = std::max<int64_t>(std::min(x + cw, w), 0);
      y1 = std::max<int64_t>(std::min(y + ch, h), 0);
    } else {
      // Every edge is clamped into the old clip, giving the intersection. With old edges 120 to
      // 200, x = 100 and cw = 50 give 120 to 150; x = 10 and cw = 20 give 120 to 120, which is
      // empty.
      x0 = std::max(ox0, std::min(x, ox1));
      y0 = std::max(oy0, std::min(y, oy1));
      x1 = std::max(ox0, std::min(x + cw, ox1));
      y1 = std::max(oy0, std::min(y + ch, oy1));
    }
  }
  poke2(DS_CLIP, static_cast<int>(x0));
  poke2(DS_CLIP + 2, static_cast<int>(y0));
  poke2(DS_CLIP + 4, static_cast<int>(x1));
  poke2(DS_CLIP + 6, static_cast<int>(y1));
  lua_pushinteger(L, ox0);
  lua_pushinteger(L, oy0);
  lua_pushinteger(L, ox1 - ox0);
  lua_pushinteger(L, oy1 - oy0);
  // The refresh must come before the emptiness result, which reads the new edges from the cache.
  refresh_clip_cache();
  lua_pushboolean(L, p->clip_cache[CLIP_X1] <= p->clip_cache[CLIP_X0] ||
                         p->clip_cache[CLIP_Y1] <= p->clip_cache[CLIP_Y0]);
  return 5;
}

int lua54_cursor(lua_State *L) {
  if (cproc == nullptr) return 0;
  poke4(DS_CURSOR_X, low32(tvq_intp(L, 1, 0)));
  poke4(DS_CURSOR_Y, low32(tvq_intp(L, 2, 0)));
  if (lua_type(L, 3) == LUA_TNUMBER) colp(L, 3);
  return 0;
}

int lua54_cls(lua_State *L) {
  if (cproc == nullptr || cproc->draw_target == nullptr) return 0;
  userdata *t = cproc->draw_target;
  const int64_t n = userdata_count(t);
  // The fill goes straight to the target's memory, so the clip, the fill pattern, the masks and
  // the colour tables play no part.
  memset(userdata_elements(t), static_cast<int>(tvq_intp(L, 1, 0) & 0xFF), static_cast<size_t>(n));
  poke4(DS_CURSOR_X, 0);
  poke4(DS_CURSOR_Y, 0);
  spend_cpu(static_cast<int>(std::min<int64_t>(n / 64, INT32_MAX)));
  return 0;
}

int lua54_fget(lua_State *L) {
  if (cproc == nullptr) return 0;
  // Sprite numbers wrap at 8192, so 8193 reads the flags of sprite 1.
  const int flags = ::peek(RAM_SPRITE_FLAGS + static_cast<int32_t>(tvq_intp(L, 1, 0) & 0x1FFF));
  if (lua_gettop(L) < 2) {
    lua_pushinteger(L, flags);
  } else {
    lua_pushboolean(L, (flags >> (tvq_intp(L, 2, -1) & 31)) & 1);
  }
  return 1;
}

int lua54_fset(lua_State *L) {
  if (cproc == nullptr) return 0;
  const int32_t addr = RAM_SPRITE_FLAGS + static_cast<int32_t>(tvq_intp(L, 1, 0) & 0x1FFF);
  if (lua_gettop(L) < 3) {
    poke(addr, static_cast<int>(tvq_intp(L, 2, 0) & 0xFF));
    return 0;
  }
  const int64_t f = tvq_intp(L, 2, 0);
  // A flag number outside 0 to 7 changes nothing, rather than wrapping to another bit.
  if (f < 0 || f > 7) return 0;
  const int bit = 1 << f, v = ::peek(addr);
  poke(addr, lua_toboolean(L, 3) ? v | bit : v & ~bit);
  return 0;
}

int lua54_set_spr(lua_State *L) {
  if (cproc == nullptr) return 0;
  const int n = static_cast<int>(tvq_intp(L, 1, 0) & 0x1FFF);
  userdata *r = to_userdata_record(L, 2);
  // A value that isn't a typed array installs the null sprite, and the slot's anchor is then
  // overwritten with nil so the previous sprite can be collected.
  cproc->spr[n] = r != nullptr ? r : get_null_sprite();
  if (r != nullptr)
    anchor(L, n + 1, 2);
  else {
    lua_pushnil(L);
    anchor(L, n + 1, -1);
    lua_pop(L, 1);
  }
  return 0;
}

int lua54_set_draw_target(lua_State *L) {
  if (cproc == nullptr) return 0;
  userdata *r = to_userdata_record(L, 1);
  // An unusable argument leaves the current target and its clip in place.
  if (r == nullptr) return 0;
  cproc->draw_target = r;
  // Slot 0 now holds the new target, which drops this anchor on the old one.
  anchor(L, 0, 1);
  poke2(DS_CLIP, 0);
  poke2(DS_CLIP + 2, 0);
  poke2(DS_CLIP + 4, r->width);
  poke2(DS_CLIP + 6, r->height);
  // a target of another size derives other edges from the same words
  memset(cproc->clip_cache_bytes, 0xFF, sizeof cproc->clip_cache_bytes);
  refresh_clip_cache();
  return 0;
}
