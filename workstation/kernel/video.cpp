// Video out and the boot screen.
#include "workstation/kernel/video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/capture.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/typedarray.h"

uint32_t display_pal[526];
uint32_t back_page[480 * 270];
int video_mode;

namespace {

constexpr int W = 480, H = 270;

// The boot screen's colours (bank 0; the rest of the bank is black).
constexpr uint32_t kBootPalette[32] = {0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7,
                                       0xFFF1E8, 0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C,
                                       0xFF77A8, 0xFFCCAA, 0x134284, 0x135FC6, 0x922D95, 0x125359, 0x742F29,
                                       0x492D38, 0xA28879, 0xFFACC5, 0xC3004C, 0xEB6B00, 0x90F642, 0x00B251,
                                       0x83EBF5, 0xBD9ADF, 0xE40DAB, 0xFF856D};

// The boot pseudo-process: never scheduled, the current process only while the boot screen is
// drawn, so that the printer finds its font and draw state. Its draw target is the boot
// framebuffer (`boot_back`, its elements); both are made once per run.
Process *boot_proc = nullptr;
uint8_t *boot_back = nullptr;

void init_boot() {
  boot_proc = create_private_process(W, H);
  boot_back = userdata_elements(boot_proc->draw_target);
  Process *saved = cproc;
  cproc = boot_proc;
  poke2(DS_CLIP, 0);  // the clip rectangle: the whole framebuffer
  poke2(DS_CLIP + 2, 0);
  poke2(DS_CLIP + 4, W);
  poke2(DS_CLIP + 6, H);
  drawing_services.refresh_clip_cache();
  drawing_services.lil_font_prepare_process();
  for (int i = 0; i < 32; i++) poke4(DS_PALETTES + 4 * i, static_cast<int32_t>(kBootPalette[i]));
  cproc = saved;
  // RAM from 0x10000 is a window onto the framebuffer, so video out reads it like any display
  for (int i = 0; i * 4096 < W * H; i++) {
    const int pg = (RAM_DISPLAY >> 12) + i;
    boot_proc->page[pg] = boot_back + i * 4096;
    boot_proc->page_len[pg] = std::min(4096, W * H - i * 4096);
    boot_proc->mapped_bits[pg >> 6] |= uint64_t{1} << (pg & 63);
  }
}

void boot_pset(int x, int y, int c) {
  if (x >= 0 && x < W && y >= 0 && y < H) boot_back[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(c);
}

// Prints one text at the cursor with the machine's printer, which ends it with a line end, so
// texts stack downwards; control code 12 and a hex digit change the colour within a text.
void boot_print(const char *text, int colour) {
  drawing_services.print_kqscii(boot_proc->draw_target, text, strlen(text), 0, colour);
}

double ease(double v) {
  if (v < 0) return 0;
  if (v < 0.5) return 2 * v * v;
  if (v == 0.5) return 0.5;
  if (v < 1) return 1 - 2 * (1 - v) * (1 - v);
  return 1;
}

// A line in 16.16 steps, the end point left out, coloured by position and step.
void boot_line(int x0, int y0, int x1, int y1, int offset) {
  const int dx = x1 - x0, dy = y1 - y0;
  const int n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0) return;
  int32_t X = x0 * 65536, Y = y0 * 65536;
  const int32_t sx = dx * 65536 / n, sy = dy * 65536 / n;
  for (int i = 0; i < n; i++, X += sx, Y += sy) {
    const int band = (X >> 21) + (Y >> 21) + i % 3 + offset;
    boot_pset(X >> 16, Y >> 16, app_run.boot_line_colours ? band % 3 + 28 : band % 12 + 8);
  }
}

// The part from a to b of the path p0 -> p1 -> p2 (first segment 0..0.5, second 0.5..1).
void boot_path(const int p[3][2], double a, double b, int offset) {
  for (int s = 0; s < 2; s++) {
    const double lo = std::max(a, s * 0.5), hi = std::min(b, s * 0.5 + 0.5);
    if (hi <= lo) continue;
    const double f0 = (lo - s * 0.5) * 2, f1 = (hi - s * 0.5) * 2;
    const int *q0 = p[s], *q1 = p[s + 1];
    boot_line(static_cast<int>(q0[0] + (q1[0] - q0[0]) * f0), static_cast<int>(q0[1] + (q1[1] - q0[1]) * f0),
              static_cast<int>(q0[0] + (q1[0] - q0[0]) * f1), static_cast<int>(q0[1] + (q1[1] - q0[1]) * f1),
              offset);
  }
}

int bank_of(int y) { return (display_pal[256 + y] & 3); }

}  // namespace

void reset_boot_screen() { app_run.boot_start = 0; }

int64_t boot_get_time() {
  if (app_run.boot_start == 0) {
    app_run.boot_start = app_run.frame_count;  // on frame 0 it stays unset: every call gives 0
    return 0;
  }
  return static_cast<int64_t>((app_run.frame_count - app_run.boot_start) * 16.6);
}

Process *draw_boot() {
  if (boot_back == nullptr) init_boot();
  Process *saved = cproc;
  cproc = boot_proc;
  poke2(DS_CLIP, 0);  // every frame: the whole framebuffer, whatever was drawn before
  poke2(DS_CLIP + 2, 0);
  poke2(DS_CLIP + 4, W);
  poke2(DS_CLIP + 6, H);
  drawing_services.refresh_clip_cache();
  drawing_services.get_masks_shape();
  memset(boot_back, 0, size_t{W} * H);
  poke4(DS_CURSOR_X, 35);  // the text cursor and its home x
  poke4(DS_CURSOR_Y, 200);
  poke4(DS_CURSOR_HOME_X, 35);
  Process *root = get_process(PID_ROOT);
  if (root != nullptr && peek_proc(root, 0) != 0) {
    memset(boot_back, 1, size_t{W} * H);
    char line[64];
    snprintf(line, sizeof line, "** system error %d **", peek_proc(root, 0));
    boot_print(line, 14);
  } else {
    const bool first = app_run.boot_start == 0;
    const int64_t ms = boot_get_time();
    const double t = first ? -1 : 2 * (static_cast<double>(ms) / 1000) - 1;
    const double a = ease(t - 0.5), b = ease(t);
    if (a < 1 && b > 0) {
      static constexpr int outline[3][2][3][2] = {
          {{{0, 0}, {479, 0}, {479, 269}}, {{0, 0}, {0, 269}, {479, 269}}},
          {{{3, 3}, {476, 3}, {476, 266}}, {{3, 3}, {3, 266}, {476, 266}}},
          {{{6, 6}, {473, 6}, {473, 263}}, {{6, 6}, {6, 263}, {473, 263}}}};
      for (int o = 0; o < 3; o++) {
        boot_path(outline[o][0], a, b, o);
        boot_path(outline[o][1], a, b, o + 5);
      }
    }
    if (t > 0.7) {
      char line[64];
      // the logo is a one-off glyph of 16 hex digits (print code 6, ':')
      snprintf(line, sizeof line, "\x06:3f7f5077057f7e00 Tarvolin Workstation OS %s", kTarvolinVersion);
      boot_print(line, 7);
    }
    char status[96];
    if (app_run.system_source == SYSTEM_FROM_HOST)
      snprintf(status, sizeof status,
               "\x0c"
               "6booting [\x0c"
               "cfrom host /system\x0c"
               "6]");
    else if (app_run.system_source == SYSTEM_PATCHED)
      snprintf(status, sizeof status,
               "\x0c"
               "6booting [\x0c"
               "afrom patched /system\x0c"
               "6]");
    else {
      const int64_t now = os_get_time();
      const int dots = now > 7000 ? 5 : now > 4000 ? 4 : app_run.boot_finished && !app_run.wm_ready ? 3 : 2;
      snprintf(status, sizeof status, "booting%.*s", dots, ".....");
    }
    for (int64_t id = PID_ROOT; id <= PID_LAST_SYSTEM; id++) {
      Process *p = get_process(id);
      if (p != nullptr && p->state != PROCESS_RUNNING)
        snprintf(status, sizeof status, "[* system error %d:%lld **]", static_cast<int>(id),
                 static_cast<long long>(p->time));
    }
    if (t > 1.2) boot_print(status, 14);
  }
  cproc = saved;
  return boot_proc;
}

int video_mode_scale() {
  return video_mode == VIDEO_MODE_DOUBLED ? 2 : video_mode == VIDEO_MODE_TRIPLED ? 3 : 1;
}

const uint32_t *build_picture(Process *src, bool dim) {
  if (peek_proc(src, RAM_PROCESS_FLAGS) & 2) return nullptr;
  for (int i = 0; i < 256; i++) {
    const int remap = peek_proc(src, 0x5480 + (i & 63)) & 63;
    uint32_t c = static_cast<uint32_t>(peek4_proc(src, 0x5000 + 4 * ((i & 0xC0) | remap)));
    display_pal[i] = dim ? (c >> 1) & 0x7F7F7F7F : c;
  }
  for (int y = 0; y < H; y++) display_pal[256 + y] = (peek_proc(src, 0x5400 + y / 4) >> (2 * (y % 4))) & 3;
  uint8_t row[W], mapped[W];
  for (int y = 0; y < H; y++) {
    read_display_row(src, RAM_DISPLAY + W * y, row, W, 0, mapped);
    const uint32_t *pal = display_pal + bank_of(y) * 64;
    for (int x = 0; x < W; x++) back_page[y * W + x] = mapped[x] ? pal[row[x] & 63] : 0;  // unmapped: black
  }
  video_mode = peek_proc(src, 0x547C);
  // screenshots and GIFs see the picture before it is enlarged
  capture_video_frame(src, back_page);
  const int k = video_mode_scale();
  if (k > 1) {
    for (int i = W * H - 1; i >= 0; i--) back_page[i] = back_page[(i / W / k) * W + (i % W) / k];
    for (int y = H - 1; y >= 0; y--) display_pal[256 + y] = display_pal[256 + y / k];
  }
  return back_page;
}

const uint32_t *generate_video_out(int *w, int *h) {
  Process *wm = get_process(PID_WINDOW_MANAGER);
  bool boot_screen = wm == nullptr;
  if (!boot_screen && boot_get_time() <= 2199) boot_screen = true;
  if (!boot_screen && !app_run.boot_finished) {
    host_debug("@@ finished_boot_sequence\n");
    app_run.boot_finished = 1;
  }
  if (!app_run.wm_ready) boot_screen = true;
  const uint32_t *picture = build_picture(boot_screen ? draw_boot() : wm, app_run.reboot_requested != 0);
  if (picture != nullptr) *w = W, *h = H;
  return picture;
}
