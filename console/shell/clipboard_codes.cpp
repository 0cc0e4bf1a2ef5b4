// Clipboard codes: sfx, music patterns and sprite pixels as "[sfx]" and "[gfx]" text.
#include "console/shell/clipboard_codes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/shell/hex_text.h"
#include "engine/gfx.h"
#include "engine/platform/misc_plat.h"

namespace {

using kq_hex::hex2;
using kq_hex::HexReader;

// Sfx n starts at 0x3200 + 68 * n, so the 64 of them end just below 0x4300.
constexpr int kSfxBase = 0x3200, kSfxBytes = 68;

// Hands a finished code to its destination; returns its length.
int deliver(const std::string &code, char *out, size_t out_size, int early) {
  // A given buffer wins over the clipboard. Text too long for it is cut, but the full length is
  // still returned, so a result of out_size or more tells the caller.
  if (out) {
    if (out_size) snprintf(out, out_size, "%s", code.c_str());
  } else if (early) {
    kelm_set_clipboard_text_preemptive(code.c_str());
  } else {
    kelm_set_clipboard_text(code.c_str());
  }
  return (int)code.size();
}

// One number byte and 68 data bytes make 138 digits, the record convert_hub_code_to_song reads
// back.
void append_sfx(std::string &s, const zandev_cart *cart, int number, int written_as) {
  hex2(s, written_as);
  for (int k = 0; k < kSfxBytes; k++) hex2(s, zandev_cart_peek(cart, kSfxBase + kSfxBytes * number + k));
}

}  // namespace

// The second header byte is the pattern count, 0 here. Two sfx give 5 + 4 + 276 + 6 = 291
// characters.
int convert_sfxes_to_hub_code(const zandev_cart *cart, int n, char *out, size_t out_size, int early) {
  n = std::clamp(n, 0, 64);
  std::string s = "[sfx]";
  hex2(s, n);
  hex2(s, 0);
  for (int i = 0; i < n; i++) append_sfx(s, cart, i, i);
  s += "[/sfx]";
  return deliver(s, out, out_size, early);
}

// Collects the sfx that the first m patterns need, each once, and writes them under their own
// numbers so that the patterns still point at them.
int convert_patterns_to_hub_code(const zandev_cart *cart, int m, char *out, size_t out_size, int early) {
  m = std::clamp(m, 0, 64);
  std::vector<int> listed;
  auto list = [&listed](int n) {
    if (std::find(listed.begin(), listed.end(), n) == listed.end()) listed.push_back(n);
  };
  // Instruments first (sfx named by custom notes), then the sfx the channels play.
  for (int j = 0; j < m; j++)
    for (int c = 0; c < 4; c++) {
      // A channel value outside 0 to 63 names no sfx and adds nothing to the list.
      const int n = cart->music[j][c];
      if (n < 0 || n > 63) continue;
      for (const zandev_note &note : cart->sfx[n].notes)
        if (note.custom) list(note.waveform & 7);
    }
  for (int j = 0; j < m; j++)
    for (int c = 0; c < 4; c++)
      if (cart->music[j][c] >= 0 && cart->music[j][c] <= 63) list(cart->music[j][c]);
  std::string s = "[sfx]";
  hex2(s, (int)listed.size());
  hex2(s, m);
  for (int n : listed) append_sfx(s, cart, n, n);
  for (int j = 0; j < m; j++) {
    // Four channels of two digits and one flags digit make nine digits a pattern, which the reader
    // relies on.
    for (int c = 0; c < 4; c++) hex2(s, std::clamp(cart->music[j][c], 0, 255));
    s += "0123456789abcdef"[cart->music_flags[j] & 15];
  }
  s += "[/sfx]";
  return deliver(s, out, out_size, early);
}

int convert_bmp_to_hub_code(const KelmBitmap *bmp, char *out, size_t out_size, int early) {
  std::string s = "[gfx]";
  // Width and height travel as two digits each, hence the limit of 255. A null bitmap gives
  // "[gfx]0000[/gfx]".
  const int w = bmp ? std::min(bmp->w, 255) : 0, h = bmp ? std::min(bmp->h, 255) : 0;
  hex2(s, w);
  hex2(s, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) s += "0123456789abcdef"[bmp->rows[y][x] & 15];
  s += "[/gfx]";
  return deliver(s, out, out_size, early);
}

// Gives null without a tag; otherwise the caller owns the new cart.
zandev_cart *convert_hub_code_to_song(const char *text, int *sfx_count, int *pattern_count) {
  const char *tag = text ? strstr(text, "[sfx]") : nullptr;
  if (!tag) return nullptr;
  HexReader r{tag + 5};
  const int n = r.byte(), m = r.byte();
  zandev_cart *cart = kelm_create_zandev_cart();
  if (!cart) return nullptr;
  for (int i = 0; i < n && *r.p; i++) {
    // The mask keeps the pokes inside the 64 sfx whatever number the text holds.
    const int number = r.byte() & 63;
    for (int k = 0; k < kSfxBytes; k++) zandev_cart_poke(cart, kSfxBase + kSfxBytes * number + k, r.byte());
  }
  // Two digits allow 255 patterns; a cart has 64, the rest of the code is skipped.
  for (int j = 0; j < m && *r.p; j++) {
    int channels[4];
    for (int &c : channels) c = r.byte();
    const int flags = r.digit();
    if (j >= 64) continue;
    for (int c = 0; c < 4; c++) cart->music[j][c] = channels[c];
    cart->music_flags[j] = flags & 15;
  }
  // With patterns present the sfx may carry any number, so all 64 slots are reported rather than
  // n.
  if (sfx_count) *sfx_count = m > 0 ? 64 : n;
  if (pattern_count) *pattern_count = std::min(m, 64);
  return cart;
}

KelmBitmap *convert_hub_code_to_bmp(const char *text) {
  const char *tag = text ? strstr(text, "[gfx]") : nullptr;
  if (!tag) return nullptr;
  HexReader r{tag + 5};
  const int w = r.byte(), h = r.byte();
  KelmBitmap *bmp = kelm_create_bitmap(w, h, 8);  // none for a width or height of 0
  // A width of 0 would divide by zero in the loop below.
  if (!bmp || w == 0) return bmp;
  for (int i = 0; *r.p && *r.p != '['; i++) {
    const int v = r.digit();
    // Digits fill the rows from left to right: at width 8, digit 19 lands at x = 3, y = 2. Digits
    // beyond the last row are read and dropped.
    const int x = i % w, y = i / w;
    if (y < h) bmp->rows[y][x] = (uint8_t)v;
  }
  return bmp;
}
