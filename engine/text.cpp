/*
 * Builds two small fonts from a bit table, measures and draws strings with them or with a caller's
 * font, and runs a blocking one-line text entry. The two fonts stay null until kelm_text_init has
 * run, and drawing with a null font does nothing. Drawing funnels into kelm_draw_text_ex, which
 * picks the glyph set for the target's depth, moves a pen along the string and returns the y of
 * its last line. Measuring, drawing and entry share one global spacing, so changing it affects
 * every font at once.
 */
#include "engine/text.h"

#include <algorithm>
#include <cstring>

#include "engine/vok.h"

cvok* kelm_font1 = nullptr;
cvok* kelm_font2 = nullptr;
int kelm_font_spacing = 1;
// Entry needs readkey, while frame may stay null and is then skipped.
KelmKeyEntryPlatform kelm_key_entry_platform = {nullptr, nullptr};

// Shapes of codes 32..127, five rows each, top first; bit 4 is the leftmost column. Lower-case
// letters repeat the capitals; 127 is a bar on the bottom row, the entry cursor.
const uint8_t kelm_font1_dat[480] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x04, 0x00, 0x04,  // 32-33
    0x0a, 0x0a, 0x00, 0x00, 0x00, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a,  // 34-35
    0x1f, 0x14, 0x1f, 0x05, 0x1f, 0x11, 0x02, 0x04, 0x08, 0x11,  // 36-37
    0x08, 0x14, 0x1d, 0x12, 0x0d, 0x04, 0x04, 0x00, 0x00, 0x00,  // 38-39
    0x04, 0x08, 0x08, 0x08, 0x04, 0x04, 0x02, 0x02, 0x02, 0x04,  // 40-41
    0x15, 0x0e, 0x1f, 0x0e, 0x15, 0x04, 0x04, 0x1f, 0x04, 0x04,  // 42-43
    0x00, 0x00, 0x00, 0x08, 0x10, 0x00, 0x00, 0x1f, 0x00, 0x00,  // 44-45
    0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x04, 0x08, 0x10,  // 46-47
    0x1f, 0x11, 0x11, 0x11, 0x1f, 0x04, 0x0c, 0x04, 0x04, 0x1f,  // 48-49
    0x1f, 0x01, 0x1f, 0x10, 0x1f, 0x1f, 0x01, 0x07, 0x01, 0x1f,  // 50-51
    0x11, 0x11, 0x1f, 0x01, 0x01, 0x1f, 0x10, 0x1f, 0x01, 0x1f,  // 52-53
    0x10, 0x10, 0x1f, 0x11, 0x1f, 0x1f, 0x01, 0x01, 0x01, 0x01,  // 54-55
    0x1f, 0x11, 0x1f, 0x11, 0x1f, 0x1f, 0x11, 0x1f, 0x01, 0x01,  // 56-57
    0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x04, 0x08,  // 58-59
    0x03, 0x0c, 0x10, 0x0c, 0x03, 0x00, 0x0e, 0x00, 0x0e, 0x00,  // 60-61
    0x18, 0x06, 0x01, 0x06, 0x18, 0x1f, 0x01, 0x07, 0x00, 0x04,  // 62-63
    0x1f, 0x11, 0x1d, 0x15, 0x1d, 0x1f, 0x11, 0x1f, 0x11, 0x11,  // 64-65
    0x1e, 0x11, 0x1e, 0x11, 0x1f, 0x0f, 0x10, 0x10, 0x10, 0x0f,  // 66-67
    0x1e, 0x11, 0x11, 0x11, 0x1f, 0x1f, 0x10, 0x1c, 0x10, 0x1f,  // 68-69
    0x1f, 0x10, 0x1e, 0x10, 0x10, 0x0e, 0x10, 0x10, 0x11, 0x0f,  // 70-71
    0x11, 0x11, 0x1f, 0x11, 0x11, 0x0e, 0x04, 0x04, 0x04, 0x0e,  // 72-73
    0x02, 0x02, 0x02, 0x12, 0x0c, 0x12, 0x14, 0x18, 0x14, 0x12,  // 74-75
    0x10, 0x10, 0x10, 0x10, 0x1f, 0x11, 0x1b, 0x15, 0x11, 0x11,  // 76-77
    0x11, 0x19, 0x15, 0x13, 0x11, 0x0e, 0x11, 0x11, 0x11, 0x0e,  // 78-79
    0x1e, 0x11, 0x1e, 0x10, 0x10, 0x1f, 0x11, 0x11, 0x13, 0x1f,  // 80-81
    0x1e, 0x11, 0x1e, 0x11, 0x11, 0x0f, 0x10, 0x0e, 0x01, 0x1e,  // 82-83
    0x1f, 0x04, 0x04, 0x04, 0x04, 0x11, 0x11, 0x11, 0x11, 0x0e,  // 84-85
    0x11, 0x11, 0x11, 0x0a, 0x04, 0x11, 0x11, 0x15, 0x1b, 0x11,  // 86-87
    0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11, 0x11, 0x0e, 0x04, 0x04,  // 88-89
    0x1f, 0x02, 0x04, 0x08, 0x1f, 0x0c, 0x08, 0x08, 0x08, 0x0c,  // 90-91
    0x10, 0x08, 0x04, 0x02, 0x01, 0x06, 0x02, 0x02, 0x02, 0x06,  // 92-93
    0x04, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f,  // 94-95
    0x04, 0x02, 0x00, 0x00, 0x00, 0x1f, 0x11, 0x1f, 0x11, 0x11,  // 96-97
    0x1e, 0x11, 0x1e, 0x11, 0x1f, 0x0f, 0x10, 0x10, 0x10, 0x0f,  // 98-99
    0x1e, 0x11, 0x11, 0x11, 0x1f, 0x1f, 0x10, 0x1c, 0x10, 0x1f,  // 100-101
    0x1f, 0x10, 0x1e, 0x10, 0x10, 0x0e, 0x10, 0x10, 0x11, 0x0f,  // 102-103
    0x11, 0x11, 0x1f, 0x11, 0x11, 0x0e, 0x04, 0x04, 0x04, 0x0e,  // 104-105
    0x02, 0x02, 0x02, 0x12, 0x0c, 0x12, 0x14, 0x18, 0x14, 0x12,  // 106-107
    0x10, 0x10, 0x10, 0x10, 0x1f, 0x11, 0x1b, 0x15, 0x11, 0x11,  // 108-109
    0x11, 0x19, 0x15, 0x13, 0x11, 0x0e, 0x11, 0x11, 0x11, 0x0e,  // 110-111
    0x1e, 0x11, 0x1e, 0x10, 0x10, 0x1f, 0x11, 0x11, 0x13, 0x1f,  // 112-113
    0x1e, 0x11, 0x1e, 0x11, 0x11, 0x0f, 0x10, 0x0e, 0x01, 0x1e,  // 114-115
    0x1f, 0x04, 0x04, 0x04, 0x04, 0x11, 0x11, 0x11, 0x11, 0x0e,  // 116-117
    0x11, 0x11, 0x11, 0x0a, 0x04, 0x11, 0x11, 0x15, 0x1b, 0x11,  // 118-119
    0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11, 0x11, 0x0e, 0x04, 0x04,  // 120-121
    0x1f, 0x02, 0x04, 0x08, 0x1f, 0x04, 0x04, 0x08, 0x04, 0x04,  // 122-123
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x02, 0x04, 0x04,  // 124-125
    0x05, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f,  // 126-127
};

namespace {

struct GlyphSet {
  int start;  // item of the set's first glyph
  int size;   // 256 or 96
  int first;  // lowest code the set holds
};

// The item count alone decides the layout: 512 items are two sets of 256, while 96 or 192 items
// are sets of 96. The returned start is 0, the first set; kelm_draw_text_ex does its own search
// for another.
GlyphSet set_layout(const cvok* font) {
  if ((font->count & 0xFF) == 0) return {0, 256, 0};
  return {0, 96, 32};
}

// Null when the slot is not live or holds another item type, so callers test the result before
// using it.
KelmBitmap* glyph(const cvok* font, int item) {
  return static_cast<KelmBitmap*>(cvok_get_item(font, item, CVOK_TYPE_BITMAP));
}

// Codes are read as signed bytes for measuring, so 128..255 never count.
int text_width(const char* text, const cvok* font) {
  const GlyphSet gs = set_layout(font);
  int64_t w = 0;
  for (const char* p = text; *p; p++) {
    const int code = static_cast<signed char>(*p);
    if (code < gs.first) continue;  // 128..255 read negative
    const KelmBitmap* g = glyph(font, gs.start + code - gs.first);
    w += (g ? g->w : 0) + kelm_font_spacing;
  }
  // The gap after the last glyph is taken off again: two 5-pixel glyphs at spacing 1 give 6 + 6 -
  // 1 = 11. An empty string therefore measures minus the spacing.
  return static_cast<int>(std::clamp<int64_t>(w - kelm_font_spacing, INT32_MIN, INT32_MAX));
}

// Codes outside 32..127 still get a bitmap, but no pixels are lit in it. Bold lights each pixel
// and its right neighbour, so column 4 reaches column 5 and the glyph must be 6 wide.
KelmBitmap* make_glyph(int code, int bpp, bool bold) {
  KelmBitmap* g = kelm_create_bitmap(bold ? 6 : 5, 5, bpp);
  if (!g || code < 32 || code > 127) return g;
  const uint32_t lit = bpp == 8 ? 255u : bold ? 0xFFFFFFFFu : 0xFFC0C0C0u;
  // Code 65 starts at byte (65 - 32) * 5 = 165.
  const uint8_t* shape = kelm_font1_dat + (code - 32) * 5;
  for (int y = 0; y < 5; y++)
    for (int c = 0; c < 5; c++)
      if (shape[y] & (16 >> c)) {
        kelm_putpixel(g, c, y, lit);
        if (bold) kelm_putpixel(g, c + 1, y, lit);
      }
  return g;
}

// Slots are handed out in order, so the 8-bit glyph of a code sits at slot code and the 32-bit one
// at 256 + code. Lookup relies on this loop order.
cvok* make_font(bool bold) {
  cvok* font = kelm_create_vok(512);
  if (!font) return nullptr;
  for (int bpp : {8, 32})
    for (int code = 0; code < 256; code++) {
      KelmBitmap* g = make_glyph(code, bpp, bold);
      if (g) cvok_add_item(font, CVOK_TYPE_BITMAP, g);
    }
  return font;
}

}  // namespace

// Overwrites both pointers, so kelm_text_exit has to come between two calls.
void kelm_text_init() {
  kelm_font1 = make_font(false);
  kelm_font2 = make_font(true);
}

void kelm_text_exit() {
  kelm_destroy_vok(kelm_font1);
  kelm_destroy_vok(kelm_font2);
  kelm_font1 = kelm_font2 = nullptr;
}

int kelm_draw_text_ex(KelmBitmap* bmp, const char* text, cvok* font, int x, int y, int flags, uint32_t col) {
  if (!text || !font || !bmp) return y;
  const GlyphSet gs = set_layout(font);
  // The pen is 64-bit so that long strings or extreme coordinates cannot overflow it; positions
  // are clamped to int only when a glyph is drawn.
  int64_t pen = x;
  bool mark = false;
  int width = 0;
  if (flags & (KELM_TEXT_SHOW_END | KELM_TEXT_CENTRE | KELM_TEXT_RIGHT)) width = text_width(text, font);
  // With x 10, clip_x1 100 and width 150, only 90 pixels are free, so the pen starts at -50 and
  // the text ends at the clip edge. The left clip moves in by 15 to keep a strip for the mark.
  if ((flags & KELM_TEXT_SHOW_END) && width > int64_t{bmp->clip_x1} - x) {
    bmp->clip_x0 += 15;
    pen = int64_t{bmp->clip_x1} - width;
    mark = true;
  }
  if (flags & KELM_TEXT_CENTRE) pen -= width / 2;
  if (flags & KELM_TEXT_RIGHT) pen -= width;

  int start = 0;
  // The first glyph of each set stands for the set's depth. For a built-in font and a 32-bit
  // target the search stops at slot 256.
  if (!(flags & KELM_TEXT_ONE_COLOUR)) {
    start = -1;
    for (int s = 0; s < font->count; s += gs.size) {
      const KelmBitmap* g0 = glyph(font, s);
      if (g0 && g0->bpp == bmp->bpp) {
        start = s;
        break;
      }
    }
    // No set matches the target, so the first set is drawn in col, which is 0 when the call came
    // through kelm_draw_text.
    if (start < 0) {
      flags |= KELM_TEXT_ONE_COLOUR;
      start = 0;
    }
  }

  int64_t pen_y = y;
  int tallest = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    const int code = *p;
    int advance = 0;
    if (code >= gs.first && code < gs.first + gs.size) {
      KelmBitmap* g = glyph(font, start + code - gs.first);
      if (g) {
        const int gx = static_cast<int>(std::clamp<int64_t>(pen, INT32_MIN, INT32_MAX));
        const int gy = static_cast<int>(std::clamp<int64_t>(pen_y, INT32_MIN, INT32_MAX));
        if (flags & KELM_TEXT_ONE_COLOUR)
          kelm_draw_sprite_col(g, bmp, 0, 0, gx, gy, g->w, g->h, col, 0);
        else
          kelm_draw_sprite(g, bmp, 0, 0, gx, gy, g->w, g->h);
        tallest = std::max(tallest, g->h);
        advance = g->w + kelm_font_spacing;
        pen += advance;
      }
    }
    // Wrapping breaks between characters, not words, once another glyph of the same advance would
    // not fit. With x 0, clip_x1 100 and advance 6, the sixteenth glyph leaves the pen at 96, past
    // 94, and ends the line.
    if (code == '\n' || ((flags & KELM_TEXT_WRAP) && pen > int64_t{bmp->clip_x1} - advance)) {
      pen_y += tallest + kelm_font_spacing;
      tallest = 0;
      // Later lines start at x itself; the centre, right and show-end shifts apply to the first
      // line only.
      pen = x;
    }
  }
  const int final_y = static_cast<int>(std::clamp<int64_t>(pen_y, INT32_MIN, INT32_MAX));
  // The clip must be restored before the mark is drawn, since the mark goes into the reserved
  // strip. Passing no flags keeps this nested call from marking again.
  if (mark) {
    bmp->clip_x0 -= 15;
    kelm_draw_text_ex(bmp, "..", kelm_font1, bmp->clip_x0, final_y, 0, 0);
  }
  return final_y;
}

void kelm_draw_text(KelmBitmap* bmp, const char* text, cvok* font, int x, int y) {
  kelm_draw_text_ex(bmp, text, font, x, y, 0, 0);
}

void kelm_draw_text_c(KelmBitmap* bmp, const char* text, cvok* font, int x, int y) {
  kelm_draw_text_ex(bmp, text, font, x, y, KELM_TEXT_CENTRE, 0);
}

// Draws the string nine times, shifted by up to one pixel each way, then once more on top in the
// text colour. The last pass must stay last or the outline would cover the letters.
void kelm_draw_text_phat(KelmBitmap* bmp, const char* text, cvok* font, int x, int y, int flags,
                         uint32_t col_outline, uint32_t col_text) {
  if (!text || !font) return;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      kelm_draw_text_ex(bmp, text, font, x + dx, y + dy, flags | KELM_TEXT_ONE_COLOUR, col_outline);
  kelm_draw_text_ex(bmp, text, font, x, y, flags | KELM_TEXT_ONE_COLOUR, col_text);
}

int kelm_get_text_width(const char* text, cvok* font) {
  if (!text || !font) return 0;
  return text_width(text, font);
}

// Negative spacing becomes 0. The result is 0 whatever n is.
int kelm_set_text_spacing(int n) {
  kelm_font_spacing = std::max(n, 0);
  return 0;
}

int kelm_get_text_spacing() { return kelm_font_spacing; }

// ---------------------------------------------------------------------------------------------
// Keyboard string entry

int kelm_get_keyboard_string_ex(char* buf, int x, int y, cvok* font, int maxlen, int width) {
  // Nothing to type into, no screen to draw the line on or no key reader: the entry cannot run,
  // so it returns an empty entry rather than writing through a null pointer or waiting forever.
  if (!buf || maxlen <= 0 || !font || !kelm_screen || !kelm_key_entry_platform.readkey) return 0;
  // 45 and 95 are item numbers, not codes: in a 96-glyph font they hold codes 77 and 127.
  const KelmBitmap* g45 = glyph(font, 45);
  const KelmBitmap* g95 = glyph(font, 95);
  const int line_h = (g45 ? g45->h : 0) + 2;
  KelmBitmap* work = kelm_create_bitmap(width, line_h, kelm_screen->bpp);
  if (!work) return 0;  // no work bitmap: no entry, no keys read
  // Keeps room for the cursor. At width 100 with a 5-pixel cursor the limit is 95, so a sixteenth
  // 5-pixel character at spacing 1, measuring 95, is dropped.
  const int limit = width - (g95 ? g95->w : 0);
  int p = 0;
  buf[0] = 0;
  for (;;) {
    // The line is rebuilt on every pass, so the old cursor and erased characters disappear.
    if (kelm_back_page)
      kelm_blit(kelm_back_page, work, x, y, 0, 0, work->w, work->h);
    else
      kelm_clear_bitmap(work);
    // The cursor is drawn at p; at the length limit p holds the last character, which the
    // cursor covers only while it is drawn.
    const char under = buf[p];
    // p never exceeds maxlen - 1, so the terminator lands at maxlen at most, which is why buf
    // needs maxlen + 1 bytes.
    buf[p] = 127;
    buf[p + 1] = 0;
    kelm_draw_text(work, buf, font, 0, 0);
    buf[p] = under;
    kelm_blit(work, kelm_screen, 0, 0, x, y, work->w, work->h);
    if (kelm_key_entry_platform.frame) kelm_key_entry_platform.frame();
    const int key = kelm_key_entry_platform.readkey();
    if (key == 13) {
      kelm_destroy_bitmap(work);
      return 1;
    }
    if (key == 8) {
      if (p > 0) buf[--p] = 0;
    } else if (key != 0) {
      // At the length limit p stops advancing, so a new key replaces the last character: with
      // maxlen 3, a fourth key overwrites buf[2].
      buf[p] = static_cast<char>(key);
      buf[p + 1] = 0;
      if (p < maxlen - 1) p++;
      if (text_width(buf, font) >= limit && p > 0) buf[--p] = 0;
    }
  }
}

// The work line is as wide as the whole screen, whatever x is.
int kelm_get_keyboard_string(char* buf, int x, int y, cvok* font, int maxlen) {
  if (!kelm_screen) return 0;
  return kelm_get_keyboard_string_ex(buf, x, y, font, maxlen, kelm_screen->w);
}
