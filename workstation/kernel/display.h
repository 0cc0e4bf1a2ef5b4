// Process displays: a display is width x height bytes from RAM 0x10000 (the size at 0x5478,
// 0x547A), read through the process's page table, so other processes can show it.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

struct Process;
struct userdata;

// n bytes from addr on (the address folded into the 24-bit space) through a process's page
// table; bytes of unmapped pages, or beyond a page's mapped length, read as `unmapped`. With
// `mapped`, each byte's entry there says whether it came from a mapped page (1) or not (0).
void read_display_row(Process *p, int32_t addr, uint8_t *out, int n, uint8_t unmapped = 0,
                      uint8_t *mapped = nullptr);
// Copies bytes that share a bit with the mask (0 copies nothing).
void alpha_bits_memcpy(uint8_t *dst, const uint8_t *src, int len, uint8_t mask);
// Copies a w x h rectangle of the source's display (rows of its display width, from src_addr)
// at (sx, sy) into the target at (tx, ty), clipped by the current process's clip; unmapped
// source bytes arrive as colour 8; a non-zero mask copies only bytes that share a bit with it.
// Returns the work: the clipped area / 4.
int blit_from_ram(Process *src, int32_t src_addr, userdata *target, int sx, int sy, int tx, int ty, int w,
                  int h, uint8_t mask);
// _blit_process_video(id, sx, sy, w, h, dx, dy): another process's display into the caller's
// draw target; true when nothing could be copied.
int lua54_blit_process_video(tvlua::lua_State *L);
// _get_process_display_size(id): width, height; 0, 0 for a missing process.
int lua54_get_process_display_size(tvlua::lua_State *L);

// The 64 colours of the system palette (entries 32..63 are 0): the palettes pal() restores
// and the host window's icon.
extern const uint32_t system_palette[64];
// A new private process record, never scheduled, for text the machine draws itself (the boot
// screen, cart labels): RAM initialised, its draw target a new w x h u8 record whose elements
// follow it. Both are kept until the program ends.
Process *create_private_process(int w, int h);
