// Helpers shared by the rasteriser's sources (not part of the drawing layer's interface): direct
// access to the current process's draw state and colour tables, and the two colour rules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "workstation/gfx/gfx.h"
#include "workstation/kernel/mem.h"

// The steps f..l of a line from (sx, sy) to (ex, ey) (sy <= ey) whose pixels lie inside the
// clip, and its 16.16 steps; false when no step does (gfx.cpp).
bool line_steps(const ClipRect &cl, int64_t sx, int64_t sy, int64_t ex, int64_t ey, int64_t *xs, int64_t *ys,
                int64_t *f, int64_t *l);

namespace gfx_detail {

// A page of the process as one 4 KiB run. Pages below 16 are always whole (own pages, or
// windows of whole pages); a zero page answers otherwise so that reads stay in bounds.
inline const uint8_t *whole_page(const Process *p, int pg) {
  alignas(8) static const uint8_t zero[kRamPageSize] = {};
  if (p == nullptr || p->page[pg] == nullptr || p->page_len[pg] != kRamPageSize) return zero;
  return p->page[pg];
}

// The draw state and colour tables of cproc, read once per primitive.
struct Ctx {
  const uint8_t *ds;       // the draw-state page (RAM 0x5000)
  const uint8_t *ct[4];    // the colour tables
  const uint8_t *pattern;  // 8 rows
  int rm, wm, tm;
};

inline Ctx context(int target_mask_addr) {
  Ctx c;
  c.ds = whole_page(cproc, RAM_DRAW_STATE >> 12);
  for (int k = 0; k < 4; k++) c.ct[k] = whole_page(cproc, (RAM_COLOUR_TABLES >> 12) + k);
  c.pattern = c.ds + (DS_FILL_PATTERN & 0xFFF);
  c.rm = c.ds[DS_READ_MASK & 0xFFF];
  c.wm = c.ds[DS_WRITE_MASK & 0xFFF];
  c.tm = c.ds[target_mask_addr & 0xFFF];
  mask_cache = {c.rm, c.wm, c.tm};
  return c;
}

// Shape rule for source byte s over destination d.
inline uint8_t shape_rule(const Ctx &c, int s, uint8_t d) {
  int e = d & c.tm;
  uint8_t v = c.ct[(s | e) >> 6][((s & 63) << 6) | (e & 63)];
  return static_cast<uint8_t>((v & c.wm) | (d & ~c.wm));
}
// The shape colour at (x, y): the pattern picks the high byte for set bits.
inline int shape_source(const Ctx &c, int col, int64_t x, int64_t y) {
  return (c.pattern[y & 7] >> (x & 7)) & 1 ? (col >> 8) & 0xFF : col & 0xFF;
}
// Sprite rule for source pixel p at (x, y) over destination d.
inline uint8_t sprite_rule(const Ctx &c, int p, uint8_t d, int64_t x, int64_t y) {
  int s = p & c.rm;
  int e = d & c.tm;
  int k = ((s | e) >> 6) | (((c.pattern[y & 7] >> (x & 7)) & 1) << 1);
  uint8_t v = c.ct[k][((s & 63) << 6) | (e & 63)];
  return static_cast<uint8_t>((v & c.wm) | (d & ~c.wm));
}
// True when sprites may read table 0 directly: full read and target masks and no pattern.
inline bool sprite_table0(const Ctx &c) {
  uint64_t pat;
  memcpy(&pat, c.pattern, 8);
  return c.rm == 63 && c.tm == 63 && pat == 0;
}

inline uint8_t *pixels(userdata *b) { return userdata_elements(b); }

}  // namespace gfx_detail
