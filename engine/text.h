// Built-in fonts and text drawing. A font is an item container (engine/vok.h) of glyph
// bitmaps in sets: 256 glyphs per set (codes 0..255) when the item count is a multiple of
// 256, else 96 glyphs per set (codes 32..127). Each set holds glyphs of one depth.
#pragma once

#include <cstdint>

#include "engine/gfx.h"

struct cvok;

enum : int {
  KELM_TEXT_ONE_COLOUR = 1,
  KELM_TEXT_CENTRE = 2,
  KELM_TEXT_RIGHT = 4,
  KELM_TEXT_SHOW_END = 8,  // over-long text: show its end and a ".." mark
  KELM_TEXT_WRAP = 16,
};

extern cvok* kelm_font1;  // 5 x 5
extern cvok* kelm_font2;  // bold 6 x 5
extern const uint8_t kelm_font1_dat[480];
extern int kelm_font_spacing;

void kelm_text_init();
void kelm_text_exit();

int kelm_draw_text_ex(KelmBitmap* bmp, const char* text, cvok* font, int x, int y, int flags, uint32_t col);
void kelm_draw_text(KelmBitmap* bmp, const char* text, cvok* font, int x, int y);
void kelm_draw_text_c(KelmBitmap* bmp, const char* text, cvok* font, int x, int y);
void kelm_draw_text_phat(KelmBitmap* bmp, const char* text, cvok* font, int x, int y, int flags,
                         uint32_t col_outline, uint32_t col_text);
int kelm_get_text_width(const char* text, cvok* font);
int kelm_set_text_spacing(int n);
int kelm_get_text_spacing();

// Keyboard string entry blocks until Enter, pumping events and presenting frames itself. It
// needs the platform's key reader; without one it returns 0 at once. `buf` holds maxlen + 1
// bytes.
struct KelmKeyEntryPlatform {
  int (*readkey)();  // waits for the next typed key (kelm_readkey)
  void (*frame)();   // presents the frame and handles system messages
};
extern KelmKeyEntryPlatform kelm_key_entry_platform;

int kelm_get_keyboard_string_ex(char* buf, int x, int y, cvok* font, int maxlen, int width);
int kelm_get_keyboard_string(char* buf, int x, int y, cvok* font, int maxlen);
