// Clipboard codes, cart hex files and the activity log.
#include "console/shell/misc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/datetime.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"

namespace {

// Turns sfx, music patterns, pixels and cart files into lower-case hex text between bracketed tags
// and back, and keeps an activity log of single characters. The encoders build a string with hex2
// and hand it to deliver; the pasted-text decoders walk their input with a HexReader. The log is
// driven by log_activity, which keeps its state in the variables below and collects characters in
// log_buffer. That buffer goes to the file when a line is full, the cart changes or a flush is
// asked for.
constexpr int kSfxBase = 0x3200, kSfxBytes = 68;
constexpr int kMaxCartFile = 1048576;

// Hands a finished code to its destination; returns its length.
int deliver(const std::string &code, char *out, size_t out_size, int early) {
  // The returned length is that of the whole code even when out was too small and the text was
  // cut, so a result of out_size or more means truncation.
  if (out) {
    if (out_size) snprintf(out, out_size, "%s", code.c_str());
  } else if (early) {
    kelm_set_clipboard_text_preemptive(code.c_str());
  } else {
    kelm_set_clipboard_text(code.c_str());
  }
  return (int)code.size();
}

void hex2(std::string &s, int v) {
  static constexpr char digits[] = "0123456789abcdef";
  s += digits[(v >> 4) & 15];
  s += digits[v & 15];
}

void append_sfx(std::string &s, const zandev_cart *cart, int number, int written_as) {
  hex2(s, written_as);
  // Copies the raw 68 bytes of one sfx from cart memory; sfx 2, for example, starts at 0x3200 + 2
  // * 68 = 0x3288. With its number an sfx takes 2 + 136 digits.
  for (int k = 0; k < kSfxBytes; k++) hex2(s, zandev_cart_peek(cart, kSfxBase + kSfxBytes * number + k));
}

// Reads hex digits from a text, giving 0 for missing ones at its end.
struct HexReader {
  // Must point into terminated text. Characters that are not hex digits are consumed and count as
  // 0.
  const char *p;
  int digit() {
    if (!*p) return 0;
    const char c = *p++;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  }
  int byte() {
    // The high digit is read in its own statement because the operands of | have no fixed
    // evaluation order.
    int hi = digit();
    return hi << 4 | digit();
  }
};

bool write_whole_file(const char *path, const std::vector<uint8_t> &bytes) {
  // Writing to a neighbouring file and renaming it at the end keeps a half-written result from
  // ever standing under the destination's name.
  const std::string temp = std::string(path) + ".part";
  FILE *f = fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so the file is closed even after a short write; it also reports errors that
  // only show when buffered bytes are flushed.
  if (fclose(f) != 0 || !ok || rename(temp.c_str(), path) != 0) {
    remove(temp.c_str());
    return false;
  }
  return true;
}

// ---- activity log ------------------------------------------------------------------------

std::string log_buffer;
bool log_started;
// The starting value differs from a normal file name, so the first entry writes a header.
char last_logged_cart[1024] = "***";
int last_mx = -1, last_my = -1, last_mb = -1;
bool input_seen;
int last_input_time, last_entry_time;

void append_log_file(const std::string &text) {
  char path[1024];
  kelm_prefix_with_appdata_path("activity_log.txt", path);
  if (!path[0]) return;
  if (FILE *f = fopen(path, "a")) {
    fputs(text.c_str(), f);
    fclose(f);
  }
}

// Gives the log character for the current state, or 0 when nothing should be logged, as with an
// overlay open while no cart runs.
char entry_character(bool active) {
  if (pstate.machine_state == MACHINE_RUNNING) {
    if (!active) return '_';
    return pstate.running_cart_lid[0] && pstate.running_cart ? 'p' : 'r';
  }
  if (pstate.overlay) return 0;
  if (!active) return '.';
  static constexpr char by_view[] = {'i', 'c', 'g', 'm', 's', 't'};
  return pstate.editor_view >= 0 && pstate.editor_view < 6 ? by_view[pstate.editor_view] : '*';
}

}  // namespace

int convert_sfxes_to_hub_code(const zandev_cart *cart, int n, char *out, size_t out_size, int early) {
  n = std::clamp(n, 0, 64);
  std::string s = "[sfx]";
  hex2(s, n);
  hex2(s, 0);
  for (int i = 0; i < n; i++) append_sfx(s, cart, i, i);
  s += "[/sfx]";
  return deliver(s, out, out_size, early);
}

int convert_patterns_to_hub_code(const zandev_cart *cart, int m, char *out, size_t out_size, int early) {
  m = std::clamp(m, 0, 64);
  std::vector<int> listed;
  // Keeps the first-seen order and drops repeats, so an sfx shared by several patterns is written
  // once.
  auto list = [&listed](int n) {
    if (std::find(listed.begin(), listed.end(), n) == listed.end()) listed.push_back(n);
  };
  // Instruments first (sfx named by custom notes), then the sfx the channels play.
  for (int j = 0; j < m; j++)
    for (int c = 0; c < 4; c++) {
      // Channel values outside 0-63 name no sfx and are passed over here and in the second pass.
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
    // A pattern takes nine digits: two for each of four channels and one for the flags. Values
    // above 63 survive, so 65 is written as "41".
    for (int c = 0; c < 4; c++) hex2(s, std::clamp(cart->music[j][c], 0, 255));
    s += "0123456789abcdef"[cart->music_flags[j] & 15];
  }
  s += "[/sfx]";
  return deliver(s, out, out_size, early);
}

int convert_bmp_to_hub_code(const KelmBitmap *bmp, char *out, size_t out_size, int early) {
  std::string s = "[gfx]";
  // Sizes have two hex digits, so larger bitmaps are cropped to 255; a null bitmap gives a 0 by 0
  // code.
  const int w = bmp ? std::min(bmp->w, 255) : 0, h = bmp ? std::min(bmp->h, 255) : 0;
  hex2(s, w);
  hex2(s, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) s += "0123456789abcdef"[bmp->rows[y][x] & 15];
  s += "[/gfx]";
  return deliver(s, out, out_size, early);
}

zandev_cart *convert_hub_code_to_song(const char *text, int *sfx_count, int *pattern_count) {
  const char *tag = text ? strstr(text, "[sfx]") : nullptr;
  if (!tag) return nullptr;
  HexReader r{tag + 5};
  const int n = r.byte(), m = r.byte();
  zandev_cart *cart = kelm_create_zandev_cart();
  if (!cart) return nullptr;
  for (int i = 0; i < n && *r.p; i++) {
    // The mask keeps the pokes inside the 64 sfx: a pasted number 0x41 lands in sfx 1.
    const int number = r.byte() & 63;
    for (int k = 0; k < kSfxBytes; k++) zandev_cart_poke(cart, kSfxBase + kSfxBytes * number + k, r.byte());
  }
  // Two digits allow 255 patterns; a cart has 64, the rest of the code is skipped.
  for (int j = 0; j < m && *r.p; j++) {
    int channels[4];
    // Channels and flags are read before the range check so the reader stays in step with the
    // text.
    for (int &c : channels) c = r.byte();
    const int flags = r.digit();
    if (j >= 64) continue;
    for (int c = 0; c < 4; c++) cart->music[j][c] = channels[c];
    cart->music_flags[j] = flags & 15;
  }
  // Patterns may use sfx numbers scattered over the whole range, so n would not tell the caller
  // how far to look.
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
  // Returning here also keeps a width of 0 from reaching the division below.
  if (!bmp || w == 0) return bmp;
  for (int i = 0; *r.p && *r.p != '['; i++) {
    const int v = r.digit();
    // Digits fill the bitmap row by row: with w = 8, digit 10 goes to x = 2, y = 1. Surplus digits
    // are read and dropped.
    const int x = i % w, y = i / w;
    if (y < h) bmp->rows[y][x] = (uint8_t)v;
  }
  return bmp;
}

int convert_binary_file_to_hex(const char *source, const char *destination) {
  FILE *in = fopen(source, "rb");
  if (!in) return 1;
  std::vector<uint8_t> bytes(kMaxCartFile);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
  fclose(in);
  std::string s = "[cart]";
  s.reserve(bytes.size() * 2 + 16);
  for (uint8_t b : bytes) hex2(s, b);
  s += "[/cart]";
  return write_whole_file(destination, std::vector<uint8_t>(s.begin(), s.end())) ? 0 : 2;
}

int convert_hex_to_binary_file(const char *text, const char *destination) {
  std::vector<uint8_t> bytes;
  // Six is the length of "[cart]", which is skipped without being compared. Null or shorter text
  // produces an empty destination file.
  if (text && strlen(text) > 6) {
    HexReader r{text + 6};
    while (r.p[0] && r.p[0] != '[' && r.p[1] && r.p[1] != '[') bytes.push_back((uint8_t)r.byte());
  }
  return write_whole_file(destination, bytes) ? 0 : 1;
}

void timer_start() { kelm_timer_start(); }
int64_t timer_end() { return kelm_timer_end(); }

void log_activity() {
  if (!shell.record_activity_log) return;
  if (!log_started) {
    log_buffer.reserve(2048);
    log_started = true;
  }
  const int now = kelm_get_time();
  int mx = 0, my = 0, mb = 0;
  kelm_get_mouse(&mx, &my, &mb);
  // Input is gathered on every step, although entries are written far less often, so a brief key
  // press between two entries still counts.
  bool input = mx != last_mx || my != last_my || mb != last_mb || kelm_get_any_key_down();
  for (int p = 0; p < 2 && !input; p++)
    for (int b = 0; b < 8; b++) input |= pstate.btnp_state[p][b] != 0;
  last_mx = mx, last_my = my, last_mb = mb;
  if (input) {
    input_seen = true;
    last_input_time = now;
  }
  // Leaves at least three seconds between entries; input_seen stays set until an entry uses it.
  if (now - last_entry_time < 3000 || pstate.machine_state == MACHINE_BOOTING) return;

  const char *current = cart_state.cart_filename;
  if (strcmp(current, last_logged_cart) != 0) {
    // The collected characters belong to the previous cart, so they must reach the file before the
    // new header does.
    append_log_file(log_buffer);
    log_buffer.clear();
    KelmDateTime t{};
    kelm_get_datetime(&t, 0);
    char header[1200];
    snprintf(header, sizeof header, "\n%4d-%02d-%02d %02d:%02d:%02d %s\n ", t.year, t.month, t.day, t.hour,
             t.minute, t.second, current);
    append_log_file(header);
    snprintf(last_logged_cart, sizeof last_logged_cart, "%s", current);
  }
  last_entry_time = now;
  const char c = entry_character(input_seen);
  // After 30 seconds without input the log falls silent. Returning before input_seen is cleared
  // lets input made under an overlay count for the next entry.
  if (!c || now - last_input_time > 30000) return;
  input_seen = false;
  log_buffer += c;
  // Wraps after 80 characters, about four minutes of unbroken entries; the space indents the next
  // line like the one after a header.
  if (log_buffer.size() > 79) {
    log_buffer += "\n ";
    append_log_file(log_buffer);
    log_buffer.clear();
  }
}

void flush_activity_log_buffer() {
  if (!shell.record_activity_log || !log_started) return;
  append_log_file(log_buffer);
  log_buffer.clear();
}

void zandev_install_misc_services() {
  // Other providers fill the rest of these tables: only these entries change here.
  install_entries(zandev_library, [](LibraryServices &library) {
    library.zandev_hex_to_binary_file = convert_hex_to_binary_file;
    library.zandev_binary_to_hex_file = convert_binary_file_to_hex;
  });
  install_entries(zandev_shell_tools,
                  [](ShellToolServices &tools) { tools.flush_activity_log = flush_activity_log_buffer; });
}
