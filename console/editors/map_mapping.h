// The map's place in console memory as registers 0x5F56 and 0x5F57 give it, and the cell
// reads and writes of the runtime through it. Installed in the machine's editors table.
#pragma once

// Recomputes the mapping from the registers (update_map_mapping also re-applies the draw
// display, as a register write does).
void compute_map_mapping();
void update_map_mapping();
int map_mapping_addr();  // 0x2000-0x3F00 in the low map space, or 0x8000 and above
int map_mapping_w();
int map_mapping_h();
// A cell of the mapped map; outside it 0, or the byte at 0x5F5A with bit 4 of 0x5F36 set.
int map_getpixel(int x, int y);
// Stores the low 8 bits; a cell in the shared half also reaches the sheet through memory.
void map_putpixel(int x, int y, int value);
