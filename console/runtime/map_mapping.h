// Where the running cart's map lies: registers 0x5F56 (base address / 256) and 0x5F57 (width
// in cells, 0 = 256) place it in the low map space (0x2000-0x2FFF, then the shared half
// 0x1000-0x1FFF as 0x3000-0x3FFF) or in upper memory. Every cell read and write of the
// machine (map drawing, mget/mset, textured lines) and of the editors goes through it.
#pragma once

// Recomputes the mapping from the registers; update_map_mapping, run by every write of the map
// registers, also re-applies the form of the four upper-memory pages (a page under the map goes
// back to plain bytes) and the draw display.
void compute_map_mapping();
void update_map_mapping();
int map_mapping_addr();  // 0x2000-0x3F00 in the low map space, or 0x8000 and above
int map_mapping_w();
int map_mapping_h();
// A cell of the mapped map; outside it 0, or the byte at 0x5F5A with bit 4 of 0x5F36 set.
int map_getpixel(int x, int y);
// Stores the low 8 bits; a cell in the shared half also reaches the sheet through memory.
void map_putpixel(int x, int y, int value);
