// Print control codes 1-15, the command language behind code 6 and the audio command.
// Parameters are read only up to the text's terminating 0 byte, and data of the poke and
// one-off glyph commands only before the end of the caller's text.
#include <algorithm>
#include <cstring>
#include <utility>

#include "console/carts/cart.h"
#include "console/carts/services.h"
#include "console/lua/lruntime.h"
#include "console/runtime/api_sound.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/print.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "engine/gfx.h"
#include "engine/kelm.h"

using namespace kqlua;

namespace {

// Carries out one print item at ctx->cur, a glyph or a control code with its parameters, and moves
// ctx->cur past it. zandev_print_char dispatches: bytes from 16 up go to glyph, code 6 to command
// and code 7 to audio_command, and the last two advance the caller's read pointer over what they
// use. Most parameters are one character, 0 to 9 and then a to z for 10 to 35. Style changes stay
// in the context for the items after them, and a non-zero result makes the item loop pause.
inline int V(uint8_t b) { return (b >= '0' && b <= '9') ? b - '0' : b >= 'a' ? b - 87 : 0; }
inline bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// Reads a parameter "taken whatever it is" without stepping past the terminating 0.
inline uint8_t take(uint8_t *&p) {
  uint8_t b = *p;
  if (b) p++;
  return b;
}

int glyph(PrintContext *ctx, int c) {
  int w = c < 128 ? ctx->char_w : ctx->char_w_hi;
  int flags = ctx->border ? 1 : 0;
  // With this font flag, each character has a nibble in the bytes that would hold the low glyphs,
  // the low nibble for even codes. Its lower three bits are a signed width change from -4 to 3 and
  // its top bit lifts the glyph: 13 means 3 pixels narrower and one pixel up.
  if (ctx->font[5] & 1) {
    int nib = (ctx->font[c >> 1] >> ((c & 1) * 4)) & 15;
    w += ((nib + 4) & 7) - 4;
    flags |= nib & 8;
  }
  int r = draw_character(ctx, ctx->font + 8 * c, w, ctx->char_h, flags);
  return r < 0 ? 0 : r;
}

// Reads a four-digit number before text_end; false when it is cut off.
bool four_digits(PrintContext *ctx, uint8_t *&p, int &n) {
  // The digits are read as hexadecimal, so "0010" is 16. When the text ends early, the digits
  // before the end are still consumed.
  n = 0;
  for (int k = 0; k < 4; k++) {
    if (p >= ctx->text_end) return false;
    n = n * 16 + V(*p++);
  }
  return true;
}

// Plays a sound effect described in the text. A number alone plays that slot as it is; notes or
// settings first overwrite the slot in the running cart's memory, and without a number a slot from
// 63 down to 60 is chosen.
void audio_command(uint8_t *&p) {
  zandev_cart *cart = pstate.ram_cart;
  int n = -1;
  if (is_digit(*p)) {
    n = *p++ - '0';
    if (is_digit(*p)) n = n * 10 + (*p++ - '0');
    if (n > 63) n = 63;
  }
  bool define = true;
  // Nothing after the number means there is nothing to define, so the existing effect is kept.
  if (n >= 0 && (*p == 0 || *p == ' ' || *p == '\n')) define = false;
  if (n < 0) {
    n = 63;
    // Takes the highest of the four slots that no channel is playing, so that prints in quick
    // succession do not cut each other's sound off. If all four are busy, 63 is reused.
    for (int k = 63; k >= 60; k--) {
      bool busy = false;
      for (int ch = 0; ch < 4; ch++)
        if (cart && zandev_sound().kelm_get_zandev_channel_sfx(ch) == &cart->sfx[k]) busy = true;
      if (!busy) {
        n = k;
        break;
      }
    }
  }
  if (define && cart) {
    // Held until the record is complete, through the settings and all the notes, and released
    // before the effect is started.
    ZandevAudioLock lock;
    sfx_record &s = cart->sfx[n];
    memset(&s, 0, sizeof s);
    s.speed = 4;
    for (;;) {
      // Settings come before the notes and may be given in any order. A letter whose parameter is
      // missing ends this part and is left for the note loop.
      if (*p == 's' && p[1]) {
        s.speed = V(p[1]);
        p += 2;
      } else if (*p == 'l' && p[1] && p[2]) {
        s.loop_start = V(p[1]);
        s.loop_end = V(p[2]);
        p += 3;
      } else if (*p == 'z' && p[1]) {
        s.filters = (2 * V(p[1])) & 0xFE;
        p += 2;
      } else {
        break;
      }
    }
    // No notes at all gives a single default one. Pitch 46 is what "a#3" would produce: 9 + 1 + 12
    // * 3.
    if (*p == 0 || *p == ' ' || *p == '\n') {
      s.speed = 16;
      s.notes[0] = zandev_note{46, 0, 5, 0, 0};
    }
    int instrument = 5, volume = 5, effect = 0, octave = 3, note = 0;
    // Instrument, volume, effect and octave carry over from note to note until changed. A dot uses
    // up a note and leaves it as cleared above.
    while (note < 32 && *p && *p != ' ' && *p != '\n') {
      uint8_t c = *p++;
      switch (c) {
        case 'i':
          instrument = V(take(p)) & 15;
          break;
        case 'v':
          volume = V(take(p)) & 7;
          break;
        case 'x':
          effect = V(take(p)) & 7;
          break;
        case '<':
        case '>':
          volume = std::clamp(volume + (c == '>' ? 1 : -1), 0, 7);
          break;
        case '[':
        case ']':
          octave = std::clamp(octave + (c == ']' ? 1 : -1), 0, 5);
          break;
        case '.':
          note++;
          break;
        default: {
          static const int letters[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
          int v = (c >= 'a' && c <= 'g') ? letters[c - 'a'] : 0;
          // The sharp or flat comes before the octave digit: "d#3" gives 2 + 1 + 36 = 39. The
          // pitch is clamped to 0-63, so "b5", worth 71, becomes 63. Letters outside a to g count
          // as c.
          if (*p == '#') v++, p++;
          if (*p == '-') v--, p++;
          if (*p >= '0' && *p <= '5') octave = *p++ - '0';
          int pitch = v + 12 * octave;
          pitch = pitch < 0 ? 0 : pitch > 63 ? 63 : pitch;
          s.notes[note++] = zandev_note{pitch, instrument & 7, volume, effect, 0};
          break;
        }
      }
    }
    // After the 32nd note the next byte is skipped (a line break still breaks the line);
    // otherwise a space where reading stopped is. A 0 byte stays: it ends the text.
    if (note >= 32) {
      if (*p && *p != '\n') p++;
    } else if (*p == ' ') {
      p++;
    }
  } else if (*p == ' ') {
    p++;
  }
  // A command typed while a cart's sound is held first stops that sound. Clearing the flag makes
  // this happen once, so later effects do not silence each other this way.
  if (pstate.running_cart == RUNNING_COMMAND && zandev_sound_state.held_cart_sound) {
    zandev_sound().cmusic_stop(nullptr, 0);
    zandev_sound().kelm_stop_all_sounds();
    zandev_sound_state.held_cart_sound = 0;
  }
  if (cart) zandev_sound().kelm_play_sfx_ex(&cart->sfx[n], 0, 0, cart, -1);
}

// The commands that switch one mode of the context on, or off after a '-': letter and mode.
constexpr std::pair<uint8_t, int32_t PrintContext::*> mode_switches[] = {
    {'w', &PrintContext::wide},    {'t', &PrintContext::tall},     {'=', &PrintContext::stripey},
    {'p', &PrintContext::pinball}, {'#', &PrintContext::solid_bg}, {'i', &PrintContext::invert},
    {'b', &PrintContext::border},  {'$', &PrintContext::wrap},     {'u', &PrintContext::underline},
};

// The command after code 6 at p (past the optional '-'); returns the item's result and moves
// p past what it read; end_print is set by the poke-rest command.
int command(PrintContext *ctx, uint8_t *&p, bool off, bool &end_print) {
  uint8_t C = *p++;
  int on = off ? 0 : 1;
  for (auto [letter, mode] : mode_switches)
    if (C == letter) {
      // The value goes straight into the context field, so the mode holds until it is switched
      // again or the context is reset.
      ctx->*mode = on;
      return 0;
    }
  if (C >= '1' && C <= '9') {
    // The pause that is returned counts as a frame itself: '1' waits 1 frame, '5' stores 15 and
    // waits 16, and '9' waits 256.
    ctx->wait_frames = (1 << (C - '1')) - 1;
    return 1;
  }
  switch (C) {
    case 'c':
      if (!*p) return 0;
      if (ctx->target) kelm_rectfill(ctx->target, 0, 0, 127, 127, (uint32_t)(V(*p) & 15));
      p++;
      spend_cpu(1024);
      pstate.cursor_x = pstate.cursor_y = 0;
      return 0;
    case 'd':
      if (!*p) return 0;
      ctx->char_delay = V(*p++);
      return 0;
    case 'g':
      pstate.cursor_x = ctx->home_x;
      pstate.cursor_y = ctx->home_y;
      return 0;
    case 'h':
      ctx->home_x = pstate.cursor_x;
      ctx->home_y = pstate.cursor_y;
      return 0;
    case 'j': {
      if (!*p) return 0;
      int a = V(*p++);
      int b = V(take(p));
      // Positions are in steps of 4 pixels, so "g8" moves to 64, 32. A missing second parameter
      // counts as 0.
      pstate.cursor_x = 4 * a;
      pstate.cursor_y = 4 * b;
      return 0;
    }
    case 'o':
      if (off) {
        ctx->outline_mask = 0;
        return 0;
      }
      if (!p[0] || !p[1] || !p[2]) {
        for (int k = 0; k < 3 && *p; k++) p++;  // consumes what it read
        return 0;
      }
      // '$' takes the text colour of this moment; a later colour change does not alter the
      // outline. '!' adds a bit above the colour range that makes draw_character leave the glyph
      // itself out.
      ctx->outline_colour = p[0] == '$' ? ctx->fg_colour : p[0] == '!' ? ctx->fg_colour + 0x10000 : V(p[0]);
      // Two hex digits for the eight neighbours. The shift by 5 jumps over bit 4, the glyph's own
      // place: "ff" gives 0x1EF, an outline on all sides.
      ctx->outline_mask = V(p[1]) << 5 | V(p[2]);
      p += 3;
      return 0;
    case 'r':
      ctx->wrap = 1;
      // In steps of 4 pixels from the left of the target, so 'w', worth 32, sets the edge to 128.
      // It also turns wrapping on.
      ctx->wrap_right = 4 * V(take(p));
      return 0;
    case 's':
      // A parameter of 0 clears the setting, and the tab width falls back to the font's.
      ctx->tab_w = 4 * V(take(p));
      return 0;
    case 'x':
      if (!*p) return 0;
      ctx->char_w = V(*p);
      // The upper characters keep their distance from the lower ones: with the built-in widths 4
      // and 8, a new width of 5 makes them 9.
      ctx->char_w_hi = ctx->font[1] + V(*p) - ctx->font[0];
      p++;
      return 0;
    case 'y':
      if (!*p) return 0;
      ctx->char_h = V(*p++);
      return 0;
    case '@': {
      int addr, count;
      if (!four_digits(ctx, p, addr) || !four_digits(ctx, p, count)) return 0;
      int written = 0;
      // The data bytes are taken raw and may include 0. The mask wraps the address at 64 KB, and
      // data shorter than the count just writes fewer bytes.
      for (int i = 0; i < count && p < ctx->text_end; i++, written++)
        zandev_poke(&pstate, pstate.ram_cart, (addr + i) & 0xFFFF, *p++);
      spend_cpu(written);
      return 0;
    }
    case '!': {
      int addr;
      if (!four_digits(ctx, p, addr)) return 0;
      int written = 0;
      while (p < ctx->text_end) zandev_poke(&pstate, pstate.ram_cart, (addr + written++) & 0xFFFF, *p++);
      spend_cpu(written);
      *ctx->text_end = 0;
      // The rest of the text was data, so nothing is left to print. The 0 byte put at text_end
      // also removes the appended line break, and the item loop stops there.
      p = ctx->text_end;
      end_print = true;
      return 0;
    }
    case ':':
    case ';': {
      // With fewer than 16 characters left nothing is consumed, so they print as ordinary text.
      if (ctx->text_end - p < 16) return 0;
      uint8_t rows[8];
      // Two hex digits a row, top row first, with bit 0 at the left: "01" lights the leftmost
      // pixel. Capital digits work here, unlike in the other parameters.
      for (int i = 0; i < 8; i++) rows[i] = (uint8_t)(hex_val[p[2 * i]] << 4 | hex_val[p[2 * i + 1]]);
      p += 16;
      return draw_character(ctx, rows, 8, 8, (C == ';' && ctx->border) ? 1 : 0);
    }
    case '.':
    case ',': {
      if (ctx->text_end - p < 8) return 0;
      uint8_t rows[8];
      // These are eight raw row bytes. A 0 among them does not end the text, because the item loop
      // next looks at the byte after them.
      memcpy(rows, p, 8);
      p += 8;
      return draw_character(ctx, rows, 8, 8, (C == ',' && ctx->border) ? 1 : 0);
    }
    default:
      return 0;
  }
}

}  // namespace

int zandev_print_char(PrintContext *ctx) {
  uint8_t *item = ctx->cur;
  uint8_t c = *item;
  uint8_t *p = item + 1;
  int result = 0;
  bool end_print = false;
  if (c >= 16) {
    result = glyph(ctx, c);
  } else {
    // A code whose parameters are cut off by the end of the text is shown as its own glyph, and
    // the read position moves on by one byte.
    bool missing = (c >= 1 && c <= 4 && !p[0]) || (c == 5 && (!p[0] || !p[1])) ||
                   (c == 6 && (!p[0] || (p[0] == '-' && !p[1])));
    if (missing) {
      result = glyph(ctx, c);
    } else {
      switch (c) {
        case 1: {
          int v = V(*p++);
          if (v == 0) {
            // Zero repeats means that the next byte is dropped, unless the text ends there.
            if (*p) p++;
            ctx->repeat_count = 0;
          } else {
            ctx->repeat_count = v - 1;  // the character prints once now: V times in all
          }
          // Returns before the repeat handling at the end; otherwise this code would use up one of
          // the repeats it has just set.
          ctx->cur = p;
          if (pstate.cursor_x > print_max_x) print_max_x = pstate.cursor_x;
          if (pstate.cursor_y > print_max_y) print_max_y = pstate.cursor_y;
          return 0;
        }
        case 2:
          ctx->bg_colour = V(*p++) & 15;
          ctx->solid_bg = 1;
          break;
        case 3:
          // 16 is the zero point: 'g' does not move, 'f' moves one pixel back and 'h' one forward.
          pstate.cursor_x += V(*p++) - 16;
          break;
        case 4:
          pstate.cursor_y += V(*p++) - 16;
          break;
        case 5:
          pstate.cursor_x += V(p[0]) - 16;
          pstate.cursor_y += V(p[1]) - 16;
          p += 2;
          break;
        case 6: {
          bool off = *p == '-';
          if (off) p++;
          result = command(ctx, p, off, end_print);
          break;
        }
        case 7:
          audio_command(p);
          break;
        case 8:
          pstate.cursor_x -= ctx->last_advance;
          break;
        case 9: {
          int o = (ctx->font[5] & 2) ? pstate.print_home_x : 0;
          int t = get_active_print_tab_w(ctx);
          // Always moves on by at least one pixel, to the next tab stop: with width 16 and origin
          // 0, a cursor at 20 goes to 32, and so does one already at 16.
          int64_t u = (int64_t)pstate.cursor_x - o + t;
          pstate.cursor_x = (int)(u - (u % t) + o);
          break;
        }
        case 10: {
          pstate.cursor_x = ctx->home_x;
          int h = ctx->line_max_height ? ctx->line_max_height : ctx->char_h;
          if (ctx->scroll_mode) {
            // Lends the height of this line to the shell's line break and then restores the usual
            // 6. Without scrolling the cursor is simply moved down.
            pstate.line_height = h;
            zandev_shell().cursor_cr();
            pstate.line_height = 6;
          } else {
            pstate.cursor_y += h;
          }
          ctx->line_max_height = 0;
          break;
        }
        case 11: {
          int v = V(take(p));
          int cx = pstate.cursor_x, cy = pstate.cursor_y;
          // Swaps the cursor with the last character's position, so the next glyph lands there and
          // draw_character then restores the cursor. The parameter packs the shift: 17 ('h') gives
          // x = 1 - 2 = -1 and y = 4 - 8 = -4.
          pstate.cursor_x = ctx->deco_x;
          pstate.cursor_y = ctx->deco_y;
          ctx->deco_x = cx;
          ctx->deco_y = cy;
          ctx->deco_pending = 1;
          pstate.cursor_x += (v & 3) - 2;
          pstate.cursor_y += (v >> 2) - 8;
          break;
        }
        case 12: {
          int v = V(take(p));
          ctx->fg_colour = v;
          // The pen colour belongs to the machine, so the change outlives this print.
          pstate.pen_colour = v;
          break;
        }
        case 13:
          pstate.cursor_x = ctx->home_x;
          break;
        case 14: {
          const uint8_t *f = pstate.ram_image + 0x5600;
          ctx->font = f;
          // Takes the header exactly as stored: the size overrides from the registers and the 8 x
          // 8 fallback for an empty header are not applied again.
          ctx->char_w = f[0], ctx->char_w_hi = f[1], ctx->char_h = f[2];
          ctx->offset_x = f[3], ctx->offset_y = f[4];
          break;
        }
        case 15: {
          ctx->font = bitwise_font_dat;
          // The same values that init_bitwise_font writes into the header of the built-in font.
          ctx->char_w = 4, ctx->char_w_hi = 8, ctx->char_h = 6, ctx->offset_x = 0, ctx->offset_y = 0;
          break;
        }
        default:
          break;
      }
    }
    if (!missing)
      item = p;  // the item's end
    else
      item = ctx->cur + 1;
  }
  if (c >= 16) item = ctx->cur + 1;
  // The item has already reached the end of the text; a pending repeat must not run it again.
  if (end_print) {
    ctx->cur = p;
    return result;
  }
  if (pstate.cursor_x > print_max_x) print_max_x = pstate.cursor_x;
  if (pstate.cursor_y > print_max_y) print_max_y = pstate.cursor_y;
  // A repeat applies to whatever item follows, control codes included. With a count of 3 the
  // position stays for two rounds and moves on in the third. This happens before a pause is
  // returned, so a resumed print does not redo the item by mistake.
  if (ctx->repeat_count < 1) {
    ctx->cur = item;
  } else {
    ctx->repeat_count--;
  }
  return result;
}
