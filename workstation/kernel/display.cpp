// Process displays read through their page tables: the rows video out converts, and copies of
// one process's display into another's draw target (how the window manager shows windows).
#include "workstation/kernel/display.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "workstation/kernel/api.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace {
// Shows a rectangle of one process's paged memory in the caller's draw target. The Lua call
// refreshes the caller's clip, checks that the source may be shown and takes default sizes and the
// mask from its RAM. blit_from_ram then clips and goes row by row: read_display_row gathers each
// row into a buffer, which is copied whole or through alpha_bits_memcpy. The clipped area comes
// back as work and sets the CPU charge.
constexpr int W = 480, H = 270;
}  // namespace

const uint32_t system_palette[64] = {
    0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
    0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA,
    0x2463B0, 0x00A5A1, 0x654688, 0x125359, 0x70322E, 0x452D32, 0xA28879, 0xFFACC5,
    0xB9003E, 0xE26B13, 0x95F04B, 0x00B251, 0x64DFF6, 0xBD9ADF, 0xE40DAB, 0xF49671,
};

void read_display_row(Process *p, int32_t addr, uint8_t *out, int n, uint8_t unmapped, uint8_t *mapped) {
  uint32_t a = static_cast<uint32_t>(addr) & kRamAddressMask;
  while (n > 0) {
    const uint32_t page = a >> 12, off = a & 4095;
    // A run stops at the page's edge, as neighbouring pages need not be adjacent in host memory:
    // 480 bytes from 0x10FF0 go as 16 from page 16, then 464 from page 17.
    const int run = std::min<int>(n, static_cast<int>(4096 - off));
    const uint8_t *src = p->page[page];
    const int len = src != nullptr ? p->page_len[page] : 0;
    // An unmapped page has length 0, so have is 0 and the test below keeps memcpy off the null
    // pointer. With length 100 and offset 40, at most 60 bytes are copied.
    const int have = std::clamp(len - static_cast<int>(off), 0, run);
    if (have > 0) memcpy(out, src + off, static_cast<size_t>(have));
    if (have < run) memset(out + have, unmapped, static_cast<size_t>(run - have));
    if (mapped != nullptr) {
      memset(mapped, 1, static_cast<size_t>(have));
      memset(mapped + have, 0, static_cast<size_t>(run - have));
      mapped += run;
    }
    out += run, n -= run;
    a = (a + static_cast<uint32_t>(run)) & kRamAddressMask;
  }
}

void alpha_bits_memcpy(uint8_t *dst, const uint8_t *src, int len, uint8_t mask) {
  // The mask repeated in eight bytes (0x40 gives 0x4040404040404040), so that one AND tests a
  // whole group.
  const uint64_t wide = 0x0101010101010101ull * mask;
  int i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t group;
    memcpy(&group, src + i, 8);
    if ((group & wide) == 0) continue;  // no byte of the eight is shown
    for (int k = i; k < i + 8; k++)
      if (src[k] & mask) dst[k] = src[k];
  }
  for (; i < len; i++)
    if (src[i] & mask) dst[i] = src[i];
}

int blit_from_ram(Process *src, int32_t src_addr, userdata *target, int sx, int sy, int tx, int ty, int w,
                  int h, uint8_t mask) {
  if (src == nullptr || target == nullptr || cproc == nullptr) return 0;
  const int row_len = static_cast<int16_t>(peek2_proc(src, RAM_DISPLAY_WIDTH));
  // clip the target rectangle (the caller's clip, never past the target itself); the source
  // start moves by what was cut
  const int32_t *clip = cproc->clip_cache;
  // Worked out in 64 bits so that tx + w cannot overflow; x1 and y1 are exclusive.
  const int64_t x0 = std::max<int64_t>({tx, clip[CLIP_X0], 0}),
                y0 = std::max<int64_t>({ty, clip[CLIP_Y0], 0});
  const int64_t x1 = std::min<int64_t>({int64_t{tx} + w, clip[CLIP_X1], target->width});
  const int64_t y1 = std::min<int64_t>({int64_t{ty} + h, clip[CLIP_Y1], target->height});
  if (x1 <= x0 || y1 <= y0) return 0;
  const int cw = static_cast<int>(x1 - x0), ch = static_cast<int>(y1 - y0);
  // With tx = -10, sx = 0 and no tighter clip, x0 is 0 and the source starts at column 10.
  const int64_t sx0 = int64_t{sx} + (x0 - tx), sy0 = int64_t{sy} + (y0 - ty);
  uint8_t *out = userdata_elements(target);
  std::vector<uint8_t> row(static_cast<size_t>(cw));
  for (int y = 0; y < ch; y++) {
    const int64_t at = src_addr + (sy0 + y) * row_len + sx0;
    read_display_row(src, static_cast<int32_t>(at), row.data(), cw, 8);
    uint8_t *dst = out + (y0 + y) * static_cast<int64_t>(target->width) + x0;
    // Mask 0 means an opaque copy here, but alpha_bits_memcpy would copy nothing for it. Under a
    // mask, the filler colour 8 is tested like any other byte.
    if (mask == 0)
      memcpy(dst, row.data(), static_cast<size_t>(cw));
    else
      alpha_bits_memcpy(dst, row.data(), cw, mask);
  }
  return static_cast<int>(int64_t{cw} * ch / 4);
}

int lua54_blit_process_video(lua_State *L) {
  if (cproc == nullptr) return 0;
  // Must precede blit_from_ram, which clips by cproc->clip_cache.
  drawing_services.refresh_clip_cache();
  Process *src = get_process(tvq_intp(L, 1, 0));
  // a sandboxed process shows only itself and its descendants
  if (src != nullptr && !process_may_control(cproc, src)) src = nullptr;
  // The null test comes first because the later ones read through src.
  if (src == nullptr || src->state == PROCESS_ERROR || cproc->draw_target == nullptr ||
      (peek_proc(src, RAM_PROCESS_FLAGS) & 2) != 0) {
    lua_pushboolean(L, 1);
    return 1;
  }
  const int64_t sx = tvq_intp(L, 2, 0), sy = tvq_intp(L, 3, 0);
  const int64_t w = tvq_intp(L, 4, static_cast<int16_t>(peek2_proc(src, RAM_DISPLAY_WIDTH)));
  const int64_t h = tvq_intp(L, 5, static_cast<int16_t>(peek2_proc(src, RAM_DISPLAY_HEIGHT)));
  const int64_t dx = tvq_intp(L, 6, 0), dy = tvq_intp(L, 7, 0);
  // Plain narrowing could wrap a huge Lua integer back onto the screen; clamped, it stays far out
  // on its own side.
  auto i32 = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  const auto mask = static_cast<uint8_t>(peek_proc(src, RAM_DISPLAY_BLIT_MASK));
  // A masked 480x270 copy is work 32400 and costs 4050; an unmasked 100x100 one is 2500 and costs
  // 39. The full-screen test uses the requested size, so clipping does not end the exemption.
  const int work = blit_from_ram(src, RAM_DISPLAY, cproc->draw_target, i32(sx), i32(sy), i32(dx), i32(dy),
                                 i32(w), i32(h), mask);
  // copying a whole unmasked screen is what the window manager does every frame: free
  if (mask != 0)
    spend_cpu(work / 8);
  else if (w != W || h != H)
    spend_cpu(work / 64);
  return 0;
}

// A process the caller may not control reads as 0, 0, like a missing one.
int lua54_get_process_display_size(lua_State *L) {
  Process *p = get_process(tvq_intp(L, 1, 0));
  if (p != nullptr && !process_may_control(cproc, p)) p = nullptr;
  lua_pushinteger(L, p ? static_cast<int16_t>(peek2_proc(p, RAM_DISPLAY_WIDTH)) : 0);
  lua_pushinteger(L, p ? static_cast<int16_t>(peek2_proc(p, RAM_DISPLAY_HEIGHT)) : 0);
  return 2;
}

Process *create_private_process(int w, int h) {
  // One zeroed block holds the record and its elements, so the picture starts as colour 0. Neither
  // size may be negative, since the product is taken in size_t.
  auto *target = static_cast<userdata *>(calloc(1, sizeof(userdata) + static_cast<size_t>(w) * h + 8));
  target->utype = UTYPE_U8;
  target->dims = 2;
  target->width = w;
  target->height = h;
  auto *p = static_cast<Process *>(calloc(1, sizeof(Process)));
  ram_init(p);
  p->draw_target = target;
  return p;
}
