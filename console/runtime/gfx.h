// Draw targets and displays: which bitmap drawing writes into and sprite drawing reads,
// chosen from registers 0x5F54/0x5F55 among the displays, the sprite sheet and the four
// upper-memory pages (switched between plain bytes and unpacked bitmaps on demand).
#pragma once

struct KelmBitmap;

void set_draw_display(int display);
KelmBitmap *select_video_memory(int value, KelmBitmap *fallback);
void update_gfx_clipping();
int set_high_vidmem_mode(int page, int mode);
int get_number_of_displays();
