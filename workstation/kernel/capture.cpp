// Captures: screenshots, labels, GIF recordings and audio recordings (see capture.h).
#include "workstation/kernel/capture.h"

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/disk.h"
#include "engine/image.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/libapi.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/signals.h"
#include "workstation/kernel/stat_codes.h"
#include "workstation/kernel/video.h"

using namespace tvlua;

namespace {

constexpr int W = 480, H = 270;

// Whose rights a capture's file is written with: the process that asked for it, or, for a
// cart's label, the cart's own process. A sandboxed writer writes only into its own folder, by
// the rule of every write it makes itself.
struct Writer {
  bool sandboxed = false;
  char home_prog[256] = "";
};

Writer writer_of(const Process *p) {
  Writer w;
  if (p != nullptr && p->sandboxed) {
    w.sandboxed = true;
    snprintf(w.home_prog, sizeof w.home_prog, "%s", p->home_prog);
  }
  return w;
}

bool writer_may(const Writer &w, const char *path) {
  return !w.sandboxed || file_services.sandbox_may_write(w.home_prog, path) != 0;
}

// The capture's bytes stored as the whole file at `path`, when the writer may write there.
bool store_capture(const Writer &w, const char *path, const void *data, size_t len) {
  return writer_may(w, path) && file_services.capture_write_file(path, data, len, "wb") == 0;
}

// The region, scale and flags of a screenshot or GIF request, clamped. A label's name field,
// when it holds a process id, names the cart whose display becomes the label.
struct CaptureRequest {
  int x0, y0, width, height, scale, label, skip, silent;
  char name[65];
  int64_t target;  // the labelled process, 0 for the whole picture
  int waits;       // frames waited for the target's frame to be whole
  Writer writer;   // the process that asked
};

int16_t read_s16(int32_t addr) { return static_cast<int16_t>(::peek2(addr)); }
int16_t read_s16_proc(Process *p, int32_t addr) { return static_cast<int16_t>(peek2_proc(p, addr)); }

// Reads a request block of the current process: x0, y0, width, height and scale from `base`,
// the label flag at base + 10 (when it has one), frames to skip at base + 12, silent at
// base + 14, the name at 0x60.
CaptureRequest read_request(int32_t base, bool has_label) {
  CaptureRequest r{};
  r.width = std::clamp<int>(read_s16(base + 4), 16, W);
  r.height = std::clamp<int>(read_s16(base + 6), 16, H);
  r.x0 = std::clamp<int>(read_s16(base), 0, W - r.width);
  r.y0 = std::clamp<int>(read_s16(base + 2), 0, H - r.height);
  r.scale = std::clamp<int>(read_s16(base + 8), 1, 4);
  r.label = has_label && read_s16(base + 10) > 0;
  r.skip = std::clamp<int>(read_s16(base + 12), 0, 32);
  r.silent = read_s16(base + 14) > 0;
  for (int i = 0; i < 64; i++) r.name[i] = static_cast<char>(::peek(0x60 + i));
  r.name[64] = 0;
  r.writer = writer_of(cproc);
  return r;
}

void notifyf(const char *fmt, auto... args) {
  char text[512];
  snprintf(text, sizeof text, fmt, args...);
  notify(text);
}

// ---- labels --------------------------------------------------------------------------------------

constexpr int kLabelWaits = 30;  // frames a label waits for the cart to finish drawing one

// The folder of the cart a process runs ("/game" for "/game/main.lua"); false when it runs no
// cart.
bool cart_folder_of(const Process *p, char *out, size_t cap) {
  const char *prog = p->prog;
  const size_t n = strlen(prog);
  constexpr size_t kMain = sizeof "/main.lua" - 1;
  if (n <= kMain || strcmp(prog + n - kMain, "/main.lua") != 0 || n - kMain >= cap) return false;
  memcpy(out, prog, n - kMain);
  out[n - kMain] = 0;
  return true;
}

// The label of a cart: its display in the colours the screen shows it in, as large as the
// label holds with its shape kept, in the middle of a black 480x270 picture.
std::vector<uint8_t> label_of(Process *p) {
  std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4, 0);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  const int w = std::clamp<int>(read_s16_proc(p, RAM_DISPLAY_WIDTH), 0, W);
  const int h = std::clamp<int>(read_s16_proc(p, RAM_DISPLAY_HEIGHT), 0, H);
  if (w == 0 || h == 0) return rgba;
  // the scale w' / w = h' / h of the largest box that fits
  const bool wide = int64_t{w} * H >= int64_t{h} * W;
  const int ow = wide ? W : w * H / h, oh = wide ? h * W / w : H;
  const int ox = (W - ow) / 2, oy = (H - oh) / 2;
  std::vector<uint8_t> row(static_cast<size_t>(w));
  for (int y = 0; y < oh; y++) {
    read_display_row(p, RAM_DISPLAY + w * (y * h / oh), row.data(), w);
    uint8_t *d = &rgba[(static_cast<size_t>(oy + y) * W + ox) * 4];
    for (int x = 0; x < ow; x++, d += 4) {
      const uint32_t c = display_pal[row[x * w / ow] & 63];
      d[0] = static_cast<uint8_t>(c >> 16), d[1] = static_cast<uint8_t>(c >> 8),
      d[2] = static_cast<uint8_t>(c);
    }
  }
  return rgba;
}

// Stores a label as QOI at `path` with the writer's rights and says where it went.
void store_label(const uint8_t *rgba, int w, int h, const char *path, const Writer &writer) {
  size_t len = 0;
  uint8_t *qoi = startup_services.qoi_encode(rgba, w, h, &len);
  const bool stored = qoi != nullptr && store_capture(writer, path, qoi, len);
  free(qoi);
  if (stored)
    notifyf("captured label (%s)", path);
  else
    notifyf("could not store the label in %s", path);
}

// ---- screenshots --------------------------------------------------------------------------------

CaptureRequest shot;
bool shot_pending;

// ---- GIF recording -------------------------------------------------------------------------------

// Frames go to the file as they are recorded, so a recording holds one frame in memory however
// long it runs (the file's bytes are the same as writing every frame at the end). No arena keeps
// the frames until then: at up to 2 MB a frame that would reach gigabytes within minutes.
struct GifRecording {
  GifFileType *file = nullptr;
  KelmSave save{};      // the file appears under its name only when the recording ends well
  char path[128] = "";  // "/desktop/host/" and a name of at most 64 bytes
  CaptureRequest req{};
  int out_w = 0, out_h = 0;
  int frames = 0;       // frames written
  int counter = 0;      // video-out passes counted after the skipping
  bool failed = false;  // a write failed: the file is incomplete
  uint32_t firstpal[526];
  uint32_t lastpal[526];
  std::vector<uint8_t> last_frame;  // the previous recorded framebuffer, 480x270
  std::vector<uint8_t> line;
};
GifRecording gif;

struct MapDeleter {
  void operator()(ColorMapObject *m) const { GifFreeMapObject(m); }
};
using ColorMap = std::unique_ptr<ColorMapObject, MapDeleter>;

ColorMap colour_map(const uint32_t *pal) {
  GifColorType colours[256];
  for (int i = 0; i < 256; i++)
    colours[i] = {static_cast<GifByteType>(pal[i] >> 16), static_cast<GifByteType>(pal[i] >> 8),
                  static_cast<GifByteType>(pal[i])};
  return ColorMap(GifMakeMapObject(256, colours));
}

// The GIF writer's output: the bytes go to the save's temporary file.
int write_to_save(GifFileType *file, const GifByteType *bytes, int n) {
  return kelm_fwrite(bytes, 1, n, static_cast<KelmSave *>(file->UserData)->f);
}

void gif_check(int result) {
  if (result == GIF_ERROR) gif.failed = true;
}

// The screen and the looping extension, with the palette of the first frame.
void gif_put_screen(const uint32_t *pal) {
  memcpy(gif.firstpal, pal, sizeof gif.firstpal);
  ColorMap map = colour_map(pal);
  EGifSetGifVersion(gif.file, true);
  // giflib takes colour resolution in bits: 8 writes the same header byte as the value 16
  gif_check(EGifPutScreenDesc(gif.file, gif.out_w, gif.out_h, 8, 0, map.get()));
}

// ---- audio recording -----------------------------------------------------------------------------

// Read by the audio thread only while set; replaced and released under the audio lock.
Buffer *audio_recording;
Writer audio_writer;  // the process that started the recording

struct AudioLock {
  AudioLock() { os_lock_audio(); }
  ~AudioLock() { os_unlock_audio(); }
  AudioLock(const AudioLock &) = delete;
  AudioLock &operator=(const AudioLock &) = delete;
};

// ---- the desktop ---------------------------------------------------------------------------------

// The host folder captures go to, made when it is missing (also the desktop folder above it):
// a user without one, or who removed it, still gets the picture.
void make_desktop_folder(char *host) {
  host_desktop_path("tarvolin_desktop", host);
  if (char *slash = strrchr(host, '/'); slash != nullptr && slash != host) {
    *slash = 0;
    mkdir(host, 0755);
    *slash = '/';
  }
  mkdir(host, 0755);
}

void mount_desktop() {
  char host[1024];
  make_desktop_folder(host);
  struct stat st;
  if (stat(host, &st) == 0 && S_ISDIR(st.st_mode) &&
      boot_services.mount_host_path("/desktop/host", host) == 0)
    return;
  notify("could not mount desktop");
}

}  // namespace

bool capture_file_name(const char *name, const char *ext, char *out, size_t cap) {
  const char *base = name;
  for (const char *c = name; *c; c++) {
    if (*c == '/' || *c == '\\') base = c + 1;
    if (static_cast<unsigned char>(*c) < 32 || *c == 127) return false;
  }
  if (*base == 0 || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) return false;
  for (int n = 0; n < 256; n++) {
    const int len = n == 0 ? snprintf(out, cap, "/desktop/host/%s%s", base, ext)
                           : snprintf(out, cap, "/desktop/host/%s_%d%s", base, n, ext);
    if (len < 0 || static_cast<size_t>(len) >= cap) return false;
    if (!file_services.file_exists(out)) return true;
  }
  return false;
}

void request_screenshot() {
  shot = read_request(0x50, true);
  if (shot.label) {
    char *end = nullptr;
    const long long id = strtoll(shot.name, &end, 10);
    shot.target = end != shot.name && *end == 0 && id > 0 ? id : 0;
    // a sandboxed cart labels only itself and its own processes, never another cart
    if (const Process *t = shot.target != 0 ? get_process(shot.target) : nullptr;
        t != nullptr && cproc != nullptr && !process_may_control(cproc, t))
      shot.target = 0;
    const int b = video_mode_scale();
    shot.x0 = shot.y0 = 0;
    shot.width = W / b;
    shot.height = H / b;
    shot.scale = 1;
  }
}

void update_screenshot(const uint32_t *picture) {
  if (!shot_pending) return;
  if (shot.skip > 0) {
    shot.skip--;
    return;
  }
  // a cart's label waits (a little) for a frame the cart has finished drawing
  if (Process *p = shot.target != 0 ? get_process(shot.target) : nullptr;
      p != nullptr && (peek_proc(p, RAM_PROCESS_FLAGS) & 2) != 0 && shot.waits++ < kLabelWaits)
    return;
  shot_pending = false;
  capture_screenshot(picture);
}

void capture_screenshot(const uint32_t *picture) {
  // a cart's label is its own display, not the screen's picture
  if (shot.label && shot.target != 0) {
    Process *p = get_process(shot.target);
    char folder[256], path[KELM_PATH_MAX];
    if (p == nullptr || !cart_folder_of(p, folder, sizeof folder)) {
      notify("no cart to label: the process has ended or runs no cart");
      return;
    }
    kelm_join_path(folder, "label.qoi", path);

    store_label(label_of(p).data(), W, H, path, writer_of(p));
    return;
  }
  const int b = video_mode_scale() * shot.scale;
  const int w = b * shot.width, h = b * shot.height;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int i = 0; i < h; i++)
    for (int j = 0; j < w; j++) {
      const uint32_t c = picture[(shot.y0 + i / b) * W + shot.x0 + j / b];
      uint8_t *d = &rgba[(static_cast<size_t>(i) * w + j) * 4];
      d[0] = static_cast<uint8_t>(c >> 16), d[1] = static_cast<uint8_t>(c >> 8),
      d[2] = static_cast<uint8_t>(c);
      d[3] = 255;
    }
  if (shot.label) {
    store_label(rgba.data(), w, h, "/ram/cart/label.qoi", shot.writer);
    return;
  }
  char path[128] = "";
  unsigned char *png = nullptr;
  size_t len = 0;
  bool stored = false;
  char host[1024];
  make_desktop_folder(host);
  if (capture_file_name(shot.name, ".png", path, sizeof path) &&
      kelm_encode_png_rgba(&png, &len, rgba.data(), static_cast<unsigned>(w), static_cast<unsigned>(h)) == 0)
    stored = store_capture(shot.writer, path, png, len);
  free(png);
  // A capture is announced only once its file is written: a failure is said as such.
  if (!stored)
    notify("could not store screenshot");
  else if (!shot.silent)
    notifyf("captured %dx%d (x%d) screenshot: %s", shot.width, shot.height, b, path);
}

int gif_start() {
  gif.req = read_request(0x40, false);
  char host[1024];
  make_desktop_folder(host);  // the same buffer takes the file's host path below
  gif.path[0] = 0;
  if (!capture_file_name(gif.req.name, ".gif", gif.path, sizeof gif.path)) gif.path[0] = 0;
  gif.out_w = gif.req.width * gif.req.scale;
  gif.out_h = gif.req.height * gif.req.scale;
  int error = E_GIF_ERR_OPEN_FAILED;
  gif.file = nullptr;
  if (gif.path[0] != 0 && writer_may(gif.req.writer, gif.path) &&
      file_services.capture_host_file(gif.path, host, sizeof host) && kelm_save_begin(&gif.save, host) == 0) {
    gif.file = EGifOpen(&gif.save, write_to_save, &error);
    if (gif.file == nullptr) kelm_save_abort(&gif.save);
  }
  // Opened on the saver rather than by name, so a recording that fails leaves no half-written
  // file; the failure line keeps the name of the file-opening call that users know.
  if (gif.file == nullptr) {
    printf("** EGifOpenFileName error %d: p_path:%s\n", error, gif.path);
    fflush(stdout);
    return 1;
  }
  gif.frames = gif.counter = 0;
  gif.failed = false;
  gif.last_frame.clear();
  return 0;
}

void update_gif_recording(Process *wm) {
  if (gif.file == nullptr) return;
  if (gif.req.skip > 0) {
    gif.req.skip--;
    return;
  }
  if (++gif.counter % 2 == 1) gif_frame(wm);
}

void gif_frame(Process *wm) {
  if (gif.file == nullptr) return;
  const bool first = gif.frames == 0;
  if (first) gif_put_screen(display_pal);
  std::vector<uint8_t> frame(static_cast<size_t>(W) * H);
  // Read page by page: each page is its own block here, so skipping scattered frames would record none.
  for (int y = 0; y < H; y++)
    read_display_row(wm, RAM_DISPLAY + W * y, &frame[static_cast<size_t>(y) * W], W);
  const CaptureRequest &r = gif.req;
  auto bank = [](const uint32_t *pal, int y) { return static_cast<int>(pal[256 + y] & 3); };
  // colour 255 on screen leaves no index free for transparency
  bool transparency = true;
  for (int y = r.y0; y < r.y0 + r.height && transparency; y++)
    if (bank(display_pal, y) == 3)
      for (int x = r.x0; x < r.x0 + r.width; x++)
        if ((frame[y * W + x] & 63) == 63) transparency = false;
  const bool compare = transparency && !gif.last_frame.empty();

  if (first) {
    static const GifByteType loop[3] = {1, 0, 0};
    gif_check(EGifPutExtensionLeader(gif.file, APPLICATION_EXT_FUNC_CODE));
    gif_check(EGifPutExtensionBlock(gif.file, 11, "NETSCAPE2.0"));
    gif_check(EGifPutExtensionBlock(gif.file, 3, loop));
    gif_check(EGifPutExtensionTrailer(gif.file));
  }
  const GifByteType control[4] = {static_cast<GifByteType>(transparency ? 1 : 0), 3, 0, 255};
  gif_check(EGifPutExtension(gif.file, GRAPHICS_EXT_FUNC_CODE, 4, control));
  ColorMap local;
  if (memcmp(display_pal, gif.firstpal, 256 * sizeof(uint32_t)) != 0) local = colour_map(display_pal);
  gif_check(EGifPutImageDesc(gif.file, 0, 0, gif.out_w, gif.out_h, false, local.get()));
  gif.line.resize(static_cast<size_t>(gif.out_w));
  for (int i = 0; i < gif.out_h && !gif.failed; i++) {
    const int y = r.y0 + i / r.scale;
    for (int j = 0; j < gif.out_w; j++) {
      const int x = r.x0 + j / r.scale;
      const uint8_t px = frame[y * W + x];
      const int index = bank(display_pal, y) * 64 + (px & 63);
      uint8_t out = static_cast<uint8_t>(index);
      if (compare) {
        const uint8_t old = gif.last_frame[y * W + x];
        if (display_pal[index] == gif.lastpal[bank(gif.lastpal, y) * 64 + (old & 63)]) out = 255;
      }
      gif.line[j] = out;
    }
    gif_check(EGifPutLine(gif.file, gif.line.data(), gif.out_w));
  }
  gif.last_frame = std::move(frame);
  gif.frames++;
  memcpy(gif.lastpal, display_pal, sizeof gif.lastpal);
}

int gif_end() {
  if (gif.file == nullptr) return 1;
  if (gif.frames == 0) gif_put_screen(display_pal);  // an empty recording is still a GIF
  int error = 0;
  if (EGifCloseFile(gif.file, &error) == GIF_ERROR) gif.failed = true;
  gif.file = nullptr;
  if (gif.failed)
    kelm_save_abort(&gif.save);
  else if (kelm_save_commit(&gif.save) != 0)
    gif.failed = true;
  gif.last_frame.clear();
  gif.last_frame.shrink_to_fit();
  if (gif.failed) {
    notify("**error: could not write gif\n");
    return 1;
  }
  if (!gif.req.silent)
    notifyf("captured %d frame gif %dx%d (x%d): %s", gif.frames, gif.req.width, gif.req.height, gif.req.scale,
            gif.path);
  return 0;
}

void audio_capture_start() {
  audio_writer = writer_of(cproc);
  Buffer *b = create_buffer_2(1764000, BUFFER_GROUP_CAPTURE);  // ten seconds
  Buffer *old;
  {
    AudioLock lock;
    old = audio_recording;
    audio_recording = b;
  }
  destroy_buffer(old);
}

void audio_capture_end() {
  Buffer *b;
  {
    AudioLock lock;
    b = audio_recording;
    audio_recording = nullptr;
  }
  if (b == nullptr) return;
  char path[128];
  const size_t bytes = static_cast<size_t>(b->length);
  // Announced only once the file is written; the recording is released either way.
  if (capture_file_name("audio", ".raw", path, sizeof path) &&
      store_capture(audio_writer, path, b->data, bytes))
    notifyf("captured %3.3f seconds: %s", static_cast<double>(bytes) / 176400.0, path);
  else
    notify("could not store the audio recording");
  destroy_buffer(b);
}

void capture_audio_append(const int16_t *samples, int frames) {
  Buffer *b = audio_recording;
  if (b == nullptr || frames <= 0) return;
  const size_t held = static_cast<size_t>(b->length);
  const size_t n =
      std::min(static_cast<size_t>(frames) * 4, kAudioCaptureLimit - std::min(kAudioCaptureLimit, held));
  b->cursor = b->length;  // appended at the end, whatever read the buffer last
  bwrite(samples, 1, static_cast<int>(n), b);
}

void capture_video_frame(Process *wm, const uint32_t *picture) {
  update_screenshot(picture);
  update_gif_recording(wm);
}

void capture_finish_all() {
  if (gif.file != nullptr) gif_end();
  if (audio_recording != nullptr) audio_capture_end();
  shot_pending = false;
}

int capture_signal(Process *p, int64_t code) {
  switch (static_cast<Signal>(code)) {
    case Signal::audio_capture:
      if (audio_recording == nullptr)
        audio_capture_start();
      else
        audio_capture_end();
      return 1;
    case Signal::gif_start:
      // One recording at a time: a second start would leave the first file open and half written.
      if (gif.file == nullptr) gif_start();
      return 1;
    case Signal::gif_end:
      if (gif.file != nullptr) gif_end();
      return 1;
    case Signal::screenshot:
      request_screenshot();
      shot_pending = true;
      return 1;
    case Signal::reset_buttons:
      // the state is cleared and every button waits for its release: a held button does not
      // read as a new press once input is back
      buttons_wait_for_release(p);
      return 1;
    case Signal::mount_desktop:
      mount_desktop();
      return 1;
    default:
      return 0;
  }
}

int capture_stat(lua_State *L, int64_t code) {
  switch (code) {
    case STAT_GIF_RECORDING:
      lua_pushnumber(L, gif.file != nullptr ? 1 : 0);
      return 1;
    case STAT_GIF_FRAMES:
      lua_pushnumber(L, gif.file != nullptr ? gif.counter / 2 : 0);  // passes counted, two a frame
      return 1;
    case STAT_AUDIO_CAPTURE:
      lua_pushnumber(L, audio_recording != nullptr ? 1 : 0);
      return 1;
    case STAT_BUTTON_HELD:  // whether the person holds a button is theirs to tell
      lua_pushnumber(L, sandbox_has_input(cproc) ? app_run.button_held : 0);
      return 1;
    default:
      return -1;
  }
}

void capture_install() {
  kernel_startup_table().install_entries([](StartupServices &s) {
    s.capture_signal = capture_signal;
    s.capture_stat = capture_stat;
  });
}
