// Memory map, register page, single-byte access and block operations.
#include "console/runtime/mem.h"

#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/lua/lfix.h"
#include "console/runtime/gfx.h"
#include "console/runtime/machine.h"
#include "console/runtime/map_mapping.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/strutil.h"

using kqlua::lua_Number;

// clang-format off
const uint8_t initial_state[128] = {
    0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0, 0, 0x80, 0x80, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x60, 0x20, 0x80, 0, 0, 0, 0, 0, 0, 0xFF, 0,
    0x00, 0x01, 0x12, 0x13, 0x24, 0x15, 0xD6, 0x67, 0x48, 0x49, 0x9A, 0x3B, 0xDC, 0x5D, 0x8E, 0xEF,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on
const uint8_t default_secondary_pal[16] = {0x00, 0x01, 0x12, 0x13, 0x24, 0x15, 0xD6, 0x67,
                                           0x48, 0x49, 0x9A, 0x3B, 0xDC, 0x5D, 0x8E, 0xEF};

// One entry for each 256-byte page, indexed by address >> 8. Zero sends block operations through
// zandev_peek and zandev_poke one byte at a time; any other value lets them work on the storage
// that get_memcpy_byte finds.
uint8_t mem_section[256];

namespace {

// The page-format table at start-up; upper pages follow page_is_bitmap.
struct SectionInit {
  // The constructor of the static section_init fills the table during static initialisation. Pages
  // 0x30-0x42, 0x5E and 0x5F keep MEM_VIA_POKE, because writes there must reach the cart, the
  // saved data, the registers or the GPIO handler and not just a byte array.
  SectionInit() {
    for (int p = 0; p < 256; p++) {
      uint8_t f = MEM_VIA_POKE;
      if (p < 0x20)
        f = MEM_SPRITE_PIXELS;
      else if (p < 0x30)
        f = MEM_MAP_BYTES;
      else if (p >= 0x43 && p < 0x5E)
        f = MEM_GENERAL_BYTES;
      else if (p >= 0x60 && p < 0x80)
        f = MEM_SCREEN_PIXELS;
      else if (p >= 0x80)
        f = MEM_UPPER_BYTES;
      mem_section[p] = f;
    }
  }
} section_init;

// True for 0x4300-0x5EFF while a reset glitch is pending. zandev_poke then returns before it
// changes even ram_image; reads are not affected.
inline bool glitch_blocks(int a) { return reset_glitch_pending() && a >= 0x4300 && a < 0x5F00; }

// Reads two 4-bit pixels as one byte, the left pixel in the low half. A row is 128 pixels or 64
// addresses, so offset 0x1041 is row 65, columns 2 and 3. The row mask wraps offsets at 0x2000,
// and a null bitmap reads as 0.
inline int pair_get(const KelmBitmap *b, int off) {
  if (!b) return 0;
  const uint8_t *row = b->rows[(off >> 6) & 127];
  int x = (off & 63) * 2;
  return (row[x] & 15) | ((row[x + 1] & 15) << 4);
}

// The inverse of pair_get: 0xA3 stores 3 in the left pixel and 10 in the right. With a null bitmap
// the write is dropped.
inline void pair_set(KelmBitmap *b, int off, int v) {
  if (!b) return;
  uint8_t *row = b->rows[(off >> 6) & 127];
  int x = (off & 63) * 2;
  row[x] = (uint8_t)(v & 15);
  row[x + 1] = (uint8_t)((v >> 4) & 15);
}

// The draw-state registers that mirror a field of the machine record, low byte first. A write
// to a one-byte mirror sets the field; a wider one has that byte replaced, and a two-byte field
// reads back signed.
struct RegisterMirror {
  int address, bytes;
  int32_t zandev_pstate::*field;
};
// mirror_of returns the first entry that covers an address, so the ranges must not overlap.
// Addresses in the gaps, such as 0x5F2D-0x5F30 and 0x5F34, fall through to the other cases of
// register_write and register_read.
constexpr RegisterMirror register_mirrors[] = {
    {0x5F24, 1, &zandev_pstate::print_home_x},  {0x5F25, 1, &zandev_pstate::pen_colour},
    {0x5F26, 1, &zandev_pstate::cursor_x},      {0x5F27, 1, &zandev_pstate::cursor_y},
    {0x5F28, 2, &zandev_pstate::camera_x},      {0x5F2A, 2, &zandev_pstate::camera_y},
    {0x5F2C, 1, &zandev_pstate::display_mode},  {0x5F31, 3, &zandev_pstate::fill_pattern},
    {0x5F35, 1, &zandev_pstate::line_no_start}, {0x5F3C, 2, &zandev_pstate::line_x},
    {0x5F3E, 2, &zandev_pstate::line_y},
};

const RegisterMirror *mirror_of(int a) {
  for (const RegisterMirror &r : register_mirrors)
    if (a >= r.address && a < r.address + r.bytes) return &r;
  return nullptr;
}

// Carries a register byte into the live machine state. zandev_poke has already put the byte in
// ram_image, and some cases depend on that: update_map_mapping takes its values from there, not
// from v.
void register_write(int a, int v) {
  zandev_pstate &m = pstate;
  if (a < 0x5F10) {
    m.draw_pal[a - 0x5F00] = v;
  } else if (a < 0x5F20) {
    m.screen_pal[a - 0x5F10] = v;
    if (v & 0x80) zandev_shell().activate_extpal_glitch();
  } else if (a < 0x5F24) {
    m.clip_rect[a - 0x5F20] = v;
    update_gfx_clipping();
  } else if (const RegisterMirror *r = mirror_of(a)) {
    int32_t &field = m.*r->field;
    const int shift = (a - r->address) * 8;
    // Only the addressed byte of a wider field is replaced. With camera_x at 5, writing 0xFF to
    // 0x5F29 gives 0xFF05, which the int16_t cast below turns into -251.
    const uint32_t now =
        r->bytes == 1 ? (uint32_t)v : ((uint32_t)field & ~(0xFFu << shift)) | (uint32_t)v << shift;
    field = r->bytes == 2 ? (int16_t)now : (int32_t)now;
  } else {
    switch (a) {
      case 0x5F34:
        m.colour_arg_mode = v;
        break;
      case 0x5F40:
      case 0x5F41:
      case 0x5F42:
      case 0x5F43:
        m.audio_fx[a - 0x5F40] = v;
        break;
      case 0x5F54:
      case 0x5F55:
        set_draw_display(m.draw_display);
        break;
      case 0x5F56:
      case 0x5F57:
        update_map_mapping();
        break;
      case 0x5F5E:
        // The whole byte is kept so that register_read can return it, and the halves are split for
        // drawing: 0x37 gives write mask 7 and read mask 3.
        m.bitplane_masks = v;
        m.write_mask = v & 15;
        m.read_mask = v >> 4;
        break;
      default:
        if (a >= 0x5F44 && a < 0x5F4C) {
          // Eight addresses cover two 32-bit seed words, low byte first: 0x5F49 is word 1, shift
          // 8. The other three bytes of the word are kept.
          int word = (a - 0x5F44) / 4, shift = ((a - 0x5F44) & 3) * 8;
          uint32_t w = kqlua::get_rand_seed(word);
          kqlua::set_rand_seed(word, (w & ~(0xFFu << shift)) | (uint32_t)v << shift);
        } else if (a >= 0x5F4C && a < 0x5F54) {
          int p = a - 0x5F4C;
          for (int b = 0; b < 6; b++) m.btn_state[p][b] = (v >> b) & 1;
        } else if (a >= 0x5F60 && a < 0x5F70) {
          m.secondary_pal[a - 0x5F60] = v;
        }
        break;
    }
  }
}

// Reads the live fields where there is one, so a change made directly to a field shows up in a
// peek even though ram_image still holds the last poked byte.
int register_read(int a) {
  const zandev_pstate &m = pstate;
  if (a < 0x5F10) return m.draw_pal[a - 0x5F00] & 0xFF;
  if (a < 0x5F20) return m.screen_pal[a - 0x5F10] & 0xFF;
  if (a < 0x5F24) return m.clip_rect[a - 0x5F20] & 0xFF;
  if (const RegisterMirror *r = mirror_of(a))
    return (int)(((uint32_t)(m.*r->field) >> (a - r->address) * 8) & 0xFF);
  switch (a) {
    case 0x5F40:
    case 0x5F41:
    case 0x5F42:
    case 0x5F43:
      return m.audio_fx[a - 0x5F40] & 0xFF;
    case 0x5F5E:
      return m.bitplane_masks & 0xFF;
    default:
      break;
  }
  if (a >= 0x5F44 && a < 0x5F4C) {
    int word = (a - 0x5F44) / 4, shift = ((a - 0x5F44) & 3) * 8;
    return (int)((kqlua::get_rand_seed(word) >> shift) & 0xFF);
  }
  if (a >= 0x5F4C && a < 0x5F54) {
    // A write sets only buttons 0-5, so bits 6 and 7 of the poked byte are taken from ram_image.
    int p = a - 0x5F4C, v = m.ram_image[a] & 0xC0;
    for (int b = 0; b < 8; b++)
      if (m.btn_state[p][b]) v |= 1 << b;
    return v;
  }
  if (a >= 0x5F60 && a < 0x5F70) return m.secondary_pal[a - 0x5F60] & 0xFF;
  return m.ram_image[a];  // 0x5F2D-0x5F30, 0x5F34 and every other image-only register
}

// Expects an address in 0x1000-0x1FFF, which is map rows 32-63: 0x1085 is row 33, column 5.
inline void set_shared_map_cell(zandev_cart *cart, int a, int v) {
  if (cart && cart->map) cart->map->rows[32 + ((a - 0x1000) >> 7)][a & 127] = (uint8_t)v;
}

}  // namespace

// The single write path with all side effects. The address wraps to 16 bits and the value to 8.
// ram_image is written first for every address that is not blocked, then the region decides what
// else must follow; 0x4300-0x5DFF needs nothing more.
void zandev_poke(zandev_pstate *machine, zandev_cart *cart, int address, int value) {
  int a = address & 0xFFFF, v = value & 0xFF;
  if (glitch_blocks(a)) return;
  if (machine) machine->ram_image[a] = (uint8_t)v;
  if (a >= 0x8000) {
    // Upper memory is four pages of 0x2000 bytes: 0xA010 is page 1, offset 0x10. A plain page is
    // complete with the ram_image write above; a bitmap page must also get its pixels, since
    // zandev_peek reads those.
    int page = (a - 0x8000) >> 13;
    if (machine && machine->page_is_bitmap[page]) pair_set(machine->page_bitmaps[page], a & 0x1FFF, v);
    return;
  }
  if (a < 0x4300) {
    zandev_cart_poke(cart, a, v);
    return;
  }
  if (a < 0x5E00 || !machine) return;
  if (a < 0x5F00) {
    int w = (a - 0x5E00) >> 2, shift = ((a - 0x5E00) & 3) * 8;
    uint32_t old = (uint32_t)machine->cartdata[w];
    uint32_t now = (old & ~(0xFFu << shift)) | (uint32_t)v << shift;
    // Storing the value already there does not set the dirty flag.
    if (now != old) {
      machine->cartdata[w] = (int32_t)now;
      machine->cartdata_dirty = 1;
    }
    return;
  }
  if (a < 0x5F80) {
    // The register mirrors live in pstate: a write through another record does nothing.
    if (machine == &pstate) register_write(a, v);
    return;
  }
  if (a < 0x6000) {
    zandev_devices().gpio_write(a - 0x5F80, v);
    return;
  }
  pair_set(machine->draw_target, a - 0x6000, v);
}

// Addresses below 0x4300 are answered by the cart even without a machine; above that a null
// machine reads as 0. The address wraps, so multi-byte peeks may run past 0xFFFF.
int zandev_peek(zandev_pstate *machine, zandev_cart *cart, int address) {
  int a = address & 0xFFFF;
  if (a < 0x4300) return zandev_cart_peek(cart, a);
  if (!machine) return 0;
  if (a < 0x5E00) return machine->ram_image[a];
  if (a < 0x5F00) {
    int w = (a - 0x5E00) >> 2, shift = ((a - 0x5E00) & 3) * 8;
    return (int)(((uint32_t)machine->cartdata[w] >> shift) & 0xFF);
  }
  if (a < 0x5F80) return machine == &pstate ? register_read(a) : machine->ram_image[a];
  if (a < 0x6000) return zandev_devices().gpio_read(a - 0x5F80) & 0xFF;
  if (a < 0x8000) return pair_get(machine->draw_target, a - 0x6000);
  int page = (a - 0x8000) >> 13;
  if (machine->page_is_bitmap[page]) return pair_get(machine->page_bitmaps[page], a & 0x1FFF);
  return machine->ram_image[a];
}

int zandev_machine_peek(int address) { return zandev_peek(&pstate, pstate.ram_cart, address); }
void zandev_machine_poke(int address, int value) { zandev_poke(&pstate, pstate.ram_cart, address, value); }

// Keeps the integer part of the fixed-point number, modulo 0x10000: the fraction is dropped and -1
// becomes 0xFFFF.
static inline int peek_address(lua_Number n) { return (int)((uint32_t)(n >> 16) & 0xFFFFu); }

lua_Number zandev_peek_1(lua_Number n) { return kqlua::kq_from_int(zandev_machine_peek(peek_address(n))); }

// Low byte first and signed: bytes 0xFE, 0xFF give -2.
lua_Number zandev_peek_2(lua_Number n) {
  int a = peek_address(n);
  int v = zandev_machine_peek(a) | zandev_machine_peek(a + 1) << 8;
  return kqlua::kq_from_int((int16_t)(uint16_t)v);
}

// The four bytes are the raw bits of a number, with the fraction in the low two: 00 80 01 00 makes
// 0x00018000, or 1.5. They therefore go through kq_wrap, not kq_from_int.
lua_Number zandev_peek_4(lua_Number n) {
  int a = peek_address(n);
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | (uint32_t)zandev_machine_peek(a + i);
  return kqlua::kq_wrap(v);
}

// Must run after page_is_bitmap changes, or block operations would use the wrong storage for that
// page. Each upper page covers 32 table entries, so 0xA0-0xBF belong to page 1.
void update_mem_section_formats() {
  for (int p = 0x80; p < 0x100; p++) {
    int page = (p - 0x80) >> 5;
    mem_section[p] =
        pstate.page_is_bitmap[page] ? (uint8_t)(MEM_PAGE_PIXELS + page) : (uint8_t)MEM_UPPER_BYTES;
  }
}

// Bit 3 marks formats that store one byte per address; the pixel formats use two storage bytes per
// address.
static inline bool format_holds_bytes(int f) { return (f & 8) != 0; }

// Returns where an address is stored, or null if the cart, machine or bitmap is absent. Callers
// walk on from the pointer for up to 256 addresses, which in a pixel format is 512 bytes or four
// rows.
uint8_t *get_memcpy_byte(zandev_pstate *machine, zandev_cart *cart, int format, int address) {
  int a = address & 0xFFFF;
  KelmBitmap *b = nullptr;
  int off = 0;
  switch (format) {
    case MEM_SPRITE_PIXELS:
      b = cart ? cart->gfx_view : nullptr;
      off = a;
      break;
    case MEM_SCREEN_PIXELS:
      b = machine ? machine->draw_target : nullptr;
      off = a - 0x6000;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
      b = machine ? machine->page_bitmaps[format - 4] : nullptr;
      off = a & 0x1FFF;
      break;
    case MEM_MAP_BYTES: {
      if (!cart || !cart->map) return nullptr;
      int i = a - 0x2000;
      return &cart->map->rows[(i >> 7) & 63][i & 127];
    }
    default:
      return machine ? &machine->ram_image[a] : nullptr;
  }
  if (!b) return nullptr;
  return &b->rows[(off >> 6) & 127][(off & 63) * 2];
}

// The storage a direct run touches: bytes or pixel bytes, contiguous within one page.
static uint8_t *run_storage(zandev_pstate *m, zandev_cart *c, int format, int a) {
  return get_memcpy_byte(m, c, format, a);
}

// Copies a run that zandev_memcpy has cut so that neither side crosses a 256-byte page. If either
// page has format 0 or no storage, it falls back to peek and poke.
void zandev_memcpy_segment(zandev_pstate *machine, zandev_cart *cart, int dest, int src, int len) {
  int a = src & 0xFFFF, b = dest & 0xFFFF;
  int fs = mem_section[a >> 8], fd = mem_section[b >> 8];
  bool direct = fs && fd && mem_section[((a + len - 1) >> 8) & 0xFF] == fs &&
                mem_section[((b + len - 1) >> 8) & 0xFF] == fd;
  uint8_t *s = direct ? run_storage(machine, cart, fs, a) : nullptr;
  uint8_t *d = direct ? run_storage(machine, cart, fd, b) : nullptr;
  if (direct && s && d) {
    bool sbytes = format_holds_bytes(fs), dbytes = format_holds_bytes(fd);
    if (sbytes == dbytes) {
      // Two address ranges can share storage (a display as sprite view, the sheet as
      // draw target), so the copy is a move whichever way the storage overlaps.
      std::memmove(d, s, sbytes ? (size_t)len : (size_t)len * 2);
    } else if (!sbytes) {
      // Pixels to bytes. The storage kinds differ, so the two never alias.
      for (int i = 0; i < len; i++) d[i] = (uint8_t)((s[2 * i] & 15) + ((s[2 * i + 1] & 15) << 4));
    } else {
      for (int i = 0; i < len; i++) {
        d[2 * i] = s[i] & 15;
        d[2 * i + 1] = s[i] >> 4;
      }
    }
    // Sprite rows 64-127 and map rows 32-63 are the same memory.
    if (b < 0x2000 && b + len > 0x1000 && cart) {
      // The map cells are filled from the sheet just written, not from the source, because an
      // overlapping move may already have overwritten the source.
      for (int i = 0; i < len; i++) {
        int addr = b + i;
        if (addr >= 0x1000 && addr < 0x2000) set_shared_map_cell(cart, addr, pair_get(cart->gfx_view, addr));
      }
    }
    return;
  }
  auto step = [&](int i) {
    int v = zandev_peek(machine, cart, a + i);
    if (!glitch_blocks((b + i) & 0xFFFF)) zandev_poke(machine, cart, b + i, v);
  };
  // With overlapping ranges each source byte must be read before it is overwritten, so the copy
  // runs upwards when the source lies above the destination and downwards otherwise.
  if (a > b)
    for (int i = 0; i < len; i++) step(i);
  else
    for (int i = len - 1; i >= 0; i--) step(i);
}

// Cuts the copy at every page boundary of either side and picks the direction that is right for
// overlap. From 0x60F0 to 0x6010 the first piece is 16 bytes, up to the end of the source page.
void zandev_memcpy(zandev_pstate *machine, zandev_cart *cart, int dest, int src, int n) {
  if (n <= 0) return;
  if ((dest & 0xFFFF) < (src & 0xFFFF)) {
    while (n > 0) {
      int len = 256 - (src & 255);
      if (256 - (dest & 255) < len) len = 256 - (dest & 255);
      if (n < len) len = n;
      zandev_memcpy_segment(machine, cart, dest, src, len);
      dest = (dest + len) & 0xFFFF;
      src = (src + len) & 0xFFFF;
      n -= len;
    }
  } else {
    // Backwards from the end: unsigned arithmetic keeps huge n from overflowing.
    dest = (int)(((uint32_t)dest + (uint32_t)n) & 0xFFFF);
    src = (int)(((uint32_t)src + (uint32_t)n) & 0xFFFF);
    while (n > 0) {
      // dest and src are exclusive ends here. Subtracting 1 first makes an end on a page boundary
      // give a full 256 bytes instead of 0; an end of 0x6103 gives 3.
      int len = ((src - 1) & 255) + 1;
      if (((dest - 1) & 255) + 1 < len) len = ((dest - 1) & 255) + 1;
      if (n < len) len = n;
      dest = (dest - len) & 0xFFFF;
      src = (src - len) & 0xFFFF;
      zandev_memcpy_segment(machine, cart, dest, src, len);
      n -= len;
    }
  }
}

// Fills page by page and wraps from 0xFFFF to 0; n of zero or less does nothing. A page with a
// direct format but no storage is skipped.
void zandev_memset(zandev_pstate *machine, zandev_cart *cart, int address, int value, int n) {
  int v = value & 0xFF;
  address &= 0xFFFF;
  while (n > 0) {
    int len = 256 - (address & 255);
    if (n < len) len = n;
    int f = mem_section[address >> 8];
    uint8_t *p = f ? get_memcpy_byte(machine, cart, f, address) : nullptr;
    if (p) {
      if (format_holds_bytes(f)) {
        std::memset(p, v, (size_t)len);
      } else {
        for (int i = 0; i < len; i++) {
          p[2 * i] = (uint8_t)(v & 15);
          p[2 * i + 1] = (uint8_t)(v >> 4);
        }
      }
      if (address < 0x2000 && address + len > 0x1000 && cart)
        for (int i = 0; i < len; i++)
          if (address + i >= 0x1000) set_shared_map_cell(cart, address + i, v);
    } else if (!f) {
      for (int i = 0; i < len; i++)
        if (!glitch_blocks(address + i)) zandev_poke(machine, cart, address + i, v);
    }
    address = (address + len) & 0xFFFF;
    n -= len;
  }
}

// Restores from the loaded cart in cart_state, not from the running one passed in. Source
// addresses from 0x4300 up supply zeros, and a length above 0x7FFF makes the whole call do
// nothing.
void zandev_reload(zandev_pstate *machine, zandev_cart *cart, int dest, int src, int n) {
  if (n > 0x7FFF) return;
  const zandev_cart *loaded = cart_state.cart;
  for (int i = 0; i < n; i++) {
    int s = (src + i) & 0xFFFF, d = (dest + i) & 0xFFFF;
    int v = s < 0x4300 ? zandev_cart_peek(loaded, s) : 0;
    if (!glitch_blocks(d)) zandev_poke(machine, cart, d, v);
  }
  if (pstate.reload_cart_name[0]) {
    pstate.reload_cart_name[0] = 0;
    // The swap lasts 30 frames less the remaining cooldown, held to 2-30: a cooldown of 0 gives
    // 30, 10 gives 20 and 150 gives 2.
    int frames = 30 - pstate.cart_swap_cooldown;
    pstate.cart_swap_frames = frames < 2 ? 2 : frames > 30 ? 30 : frames;
    pstate.cart_swap_cooldown = 150;
  }
}

// Reads from the running machine whatever record is passed, and stores only destinations below
// 0x4300 in the cart. The file is then saved even if n was zero, provided a cart filename is set.
void zandev_cstore(zandev_pstate *, zandev_cart *cart, int dest, int src, int n) {
  for (int i = 0; i < n; i++) {
    int s = (src + i) & 0xFFFF, d = (dest + i) & 0xFFFF;
    int v = zandev_machine_peek(s);
    if (d < 0x4300) zandev_cart_poke(cart, d, v);
  }
  if (cart_state.cart_filename[0]) {
    CartNotes notes;
    // A picture name is saved as a picture cart to that very file. Any other name is saved as
    // `save` saves it: a ROM name keeps its ROM form and a name without ".kq" gains it, so no
    // other kind of file is overwritten with a cart's text.
    save_working_cart(cart_state.cart_filename, &notes, kelm_strcasestr(cart_state.cart_filename, ".png"));
    report_cart_notes(notes);
  }
  pstate.reload_cart_name[0] = 0;
  // Adds 20 frames to at most 20 already waiting, so repeated calls cannot build up beyond 40.
  pstate.cart_swap_frames = (pstate.cart_swap_frames < 20 ? pstate.cart_swap_frames : 20) + 20;
}
