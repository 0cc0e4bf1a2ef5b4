// The map mapping: one record made from the two registers, and the cell reads and writes
// through it.
#include "console/runtime/map_mapping.h"

#include "console/carts/cart.h"
#include "console/runtime/gfx.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "engine/gfx.h"

namespace {

struct Mapping {
  int addr = 0x2000, w = 128, h = 64;
  int base_byte = 0x20, width_byte = 0x80;  // the register values it was made from
};
Mapping mapping;

// The registers may also change without a poke (a machine reset fills the register page at
// once), so a mapping made from other values is made again before use.
const Mapping &current() {
  if (pstate.ram_image[REG_MAP_BASE] != mapping.base_byte ||
      pstate.ram_image[REG_MAP_WIDTH] != mapping.width_byte)
    compute_map_mapping();
  return mapping;
}

}  // namespace

void compute_map_mapping() {
  Mapping m;
  m.base_byte = pstate.ram_image[REG_MAP_BASE];
  m.width_byte = pstate.ram_image[REG_MAP_WIDTH];
  m.w = m.width_byte ? m.width_byte : 256;
  int base = m.base_byte * 256, avail;
  if (base >= 0x8000) {
    m.addr = base;
    avail = 0x10000 - base;
  } else {
    if (base >= 0x1000 && base <= 0x1FFF) base += 0x2000;
    if (base >= 0x2000 && base <= 0x3F00) {
      m.addr = base;
      avail = 0x4000 - base;
    } else {
      m.addr = 0x2000;
      avail = 0x2000;
    }
  }
  m.h = avail / m.w;
  mapping = m;
}

void update_map_mapping() {
  compute_map_mapping();
  // Every page keeps its form unless the map now lies over it, drawn on or not.
  for (int k = 0; k < 4; k++) set_high_vidmem_mode(k, pstate.page_is_bitmap[k]);
  set_draw_display(pstate.draw_display);
}

int map_mapping_addr() { return current().addr; }
int map_mapping_w() { return current().w; }
int map_mapping_h() { return current().h; }

int map_getpixel(int x, int y) {
  const Mapping &m = current();
  if (x < 0 || y < 0 || x >= m.w || y >= m.h)
    return (pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_OUTSIDE_VALUES) ? pstate.ram_image[REG_OUTSIDE_MAP] : 0;
  const int index = x + y * m.w;
  if (m.addr >= 0x8000) return pstate.ram_image[m.addr + index];
  zandev_cart *c = pstate.ram_cart;
  if (!c || !c->map) return 0;
  const int off = m.addr - 0x2000 + index;
  return c->map->rows[off >> 7][off & 127];
}

void map_putpixel(int x, int y, int value) {
  const Mapping &m = current();
  if (x < 0 || y < 0 || x >= m.w || y >= m.h) return;
  const int index = x + y * m.w;
  if (m.addr >= 0x8000) {
    pstate.ram_image[m.addr + index] = (uint8_t)value;
    return;
  }
  zandev_cart *c = pstate.ram_cart;
  if (!c || !c->map) return;
  const int off = m.addr - 0x2000 + index;
  c->map->rows[off >> 7][off & 127] = (uint8_t)value;
  // The shared half is also console memory 0x1000-0x1FFF and the sheet's lower half.
  if (off >= 0x1000) zandev_poke(&pstate, c, off, value & 255);
}
