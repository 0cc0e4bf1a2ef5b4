// Host layer: window, scaling, presenting and pacing, audio device, clock and threads.
#include "workstation/host/host.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/platform/audio.h"
#include "engine/platform/controller.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/sdl2.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/capture.h"
#include "workstation/host/input.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/video.h"

namespace tvhost {

namespace {

struct SdlDeleter {
  void operator()(SDL_Window *w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Renderer *r) const { SDL_DestroyRenderer(r); }
  void operator()(SDL_Texture *t) const { SDL_DestroyTexture(t); }
};
std::unique_ptr<SDL_Window, SdlDeleter> sdl_window;
std::unique_ptr<SDL_Renderer, SdlDeleter> sdl_renderer;
std::unique_ptr<SDL_Texture, SdlDeleter> sdl_texture;

int32_t sdl_texture_w, sdl_texture_h;
int32_t last_win_x = SDL_WINDOWPOS_CENTERED, last_win_y = SDL_WINDOWPOS_CENTERED;
int32_t last_win_w, last_win_h;
int32_t last_fullscreen;
char sdl_window_title[1024] = "Tarvolin";
float renderer_scale_x = 1, renderer_scale_y = 1;  // the renderer's pixels per window unit
std::vector<uint32_t> big_src;
int sdl_audio_inited;
int32_t lock_level;  // nesting depth of the audio lock; only the main thread takes it
bool host_inited;
int64_t last_frame_end;

const char *scale_quality() { return config.pixel_perfect || config.blit_720p ? "nearest" : "linear"; }

// 3/4 a + 1/4 b and 1/2 a + 1/2 b, on all four channels at once.
uint32_t mix31(uint32_t a, uint32_t b) {
  return (a >> 1 & 0x7F7F7F7F) + (a >> 2 & 0x3F3F3F3F) + (b >> 2 & 0x3F3F3F3F);
}
uint32_t mix11(uint32_t a, uint32_t b) { return (a >> 1 & 0x7F7F7F7F) + (b >> 1 & 0x7F7F7F7F); }

// 480 pixels to 1280: every three become a, a, m1, b, b, m2, c, c.
void widen_row_720p(const uint32_t *s, uint32_t *d) {
  for (int i = 0; i < 160; i++, s += 3, d += 8) {
    const uint32_t a = s[0], b = s[1], c = s[2];
    d[0] = a, d[1] = a, d[2] = mix31(a, b), d[3] = b, d[4] = b, d[5] = mix11(b, c), d[6] = c, d[7] = c;
  }
}

void sdl2_mixer_callback(void *, uint8_t *stream, int len) {
  boot_services.sound_mix(reinterpret_cast<int16_t *>(stream), len / 4);
  capture_audio_append(reinterpret_cast<const int16_t *>(stream), len / 4);
}

// The default output device: 44,100 Hz stereo in blocks of 512 frames, mixed by the
// synthesiser.
void open_audio_output() {
  for (int capture = 0; capture < 2; capture++)
    for (int i = 0, n = SDL_GetNumAudioDevices(capture); i < n; i++) {
      const char *name = SDL_GetAudioDeviceName(i, capture);
      host_debugf(capture ? "Audio input device %d: %s\n" : "Audio output device %d: %s\n", i,
                  name != nullptr ? name : "");
    }
  cconfig.mix_buffer_size = 512;
  kelm_set_mixer_callback(sdl2_mixer_callback, nullptr);
  kelm_sound_init_plat(44100, 2);
  audio_output_device_id = static_cast<int32_t>(kelm_sound_device_id());
}

// The custom icon, 128x128 ARGB, kept for every window created later.
uint32_t window_icon_dat[128 * 128];
bool use_custom_window_icon;

void apply_window_icon() {
  if (!sdl_window || !use_custom_window_icon) return;
  SDL_Surface *s =
      SDL_CreateRGBSurfaceFrom(window_icon_dat, 128, 128, 32, 128 * 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  if (s == nullptr) return;
  SDL_SetWindowIcon(sdl_window.get(), s);
  SDL_FreeSurface(s);
}
}  // namespace

int32_t preblit_scale = 2;
int32_t sdl_window_w, sdl_window_h;
int32_t audio_output_device_id = -1, audio_input_device_id = -1;

bool host_has_window() { return sdl_window != nullptr; }

uint32_t host_window_id() { return sdl_window ? SDL_GetWindowID(sdl_window.get()) : 0; }

int preblit_scale_for(int w, int h) {
  if (w < 960) return 2;
  if (w < 1440) return h >= 540 ? 3 : 2;
  return h >= 810 ? 4 : h >= 540 ? 3 : 2;
}

HostRect dest_rect_for(int W, int H) {
  const int w = tvq_window_w, h = tvq_window_h;
  if (config.blit_720p) return {(W - 1280) / 2, (H - 720) / 2, 1280, 720};
  const int vw = std::clamp(config.view_w, 0, w), vh = std::clamp(config.view_h, 0, h);
  if (vw > 0 && vh > 0) {
    // the view in the middle of the window at a whole scale; the rest of the picture lies
    // beyond the window's edges, so the pointer maps through the same rectangle
    const int k = std::max(1, std::min(W / vw, H / vh));
    const int vx = std::clamp(config.view_x, 0, w - vw), vy = std::clamp(config.view_y, 0, h - vh);
    return {(W - k * vw) / 2 - k * vx, (H - k * vh) / 2 - k * vy, k * w, k * h};
  }
  if (config.pixel_perfect && config.stretch) {
    auto axis = [](int win, int pic, int32_t *pos, int32_t *len) {
      const int k = win / pic;
      *len = k * pic;
      *pos = k >= 1 ? (win - *len) / 2 : win / 2;
    };
    HostRect r{};
    axis(W, w, &r.x, &r.w);
    axis(H, h, &r.y, &r.h);
    return r;
  }
  if (config.pixel_perfect) {
    int k = std::min(W / w, H / h);
    if (k < 1) k = 1;
    return {(W - k * w) / 2, (H - k * h) / 2, k * w, k * h};
  }
  if (config.stretch) return {0, 0, W, H};
  if (static_cast<double>(w) / h > static_cast<double>(W) / H) {
    const int height = static_cast<int>(static_cast<float>(W) * h / w);
    return {0, (H - height) / 2, W, height};
  }
  const int width = static_cast<int>(static_cast<float>(H) * w / h);
  return {(W - width) / 2, 0, width, H};
}

void get_dest_rect(HostRect *r) {
  sdl_window_w = sdl_window_h = 0;
  if (sdl_window) SDL_GetWindowSize(sdl_window.get(), &sdl_window_w, &sdl_window_h);
  *r = dest_rect_for(sdl_window_w, sdl_window_h);
}

void host_apply_video_config() {
  if (config.headless || get_process(PID_WINDOW_MANAGER) == nullptr) return;
  app_run.video_configured = 1;
  if (config.sdl_render_driver == RENDER_DRIVER_OPENGL) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  int display = 0;
  if (sdl_window) {
    if (!last_fullscreen) {
      SDL_GetWindowPosition(sdl_window.get(), &last_win_x, &last_win_y);
      SDL_GetWindowSize(sdl_window.get(), &last_win_w, &last_win_h);
    }
    display = SDL_GetWindowDisplayIndex(sdl_window.get());
    if (display < 0) display = 0;
  }
  if (config.display_index >= 0) {
    if (config.display_index < SDL_GetNumVideoDisplays()) {
      display = config.display_index;
      last_win_x = last_win_y = static_cast<int32_t>(SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    }
    config.display_index = -1;
  }
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(display, &mode) != 0) mode.w = 1920, mode.h = 1080;
  config.pixel_scale = config.pixel_scale == 0 ? 2 : std::clamp(config.pixel_scale, 1, 16);
  int w = config.pixel_scale * tvq_window_w, h = config.pixel_scale * tvq_window_h;
  // A window made again (after a reboot or a settings change) keeps the place and size the user
  // gave it; only the first window, and one moved to a chosen display, is centred.
  int x = last_win_x, y = last_win_y;
  uint32_t flags;
  if (config.fullscreen && !config.fullscreen_window) {
    flags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_SHOWN;
    w = mode.w, h = mode.h;
  } else if (config.fullscreen) {
    flags = SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS;
    SDL_Rect b{};
    SDL_GetDisplayBounds(display, &b);
    x = b.x, y = b.y, w = mode.w, h = mode.h;
  } else {
    flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (last_win_w > 0) w = last_win_w;
    if (last_win_h > 0) h = last_win_h;
  }
  if (config.allow_highdpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  host_debugf("creating SDL window %d %d flags %d\n", w, h, static_cast<int>(flags));
  // The new window is made beside the old one, which stays until the new one can draw.
  std::unique_ptr<SDL_Window, SdlDeleter> window(SDL_CreateWindow(sdl_window_title, x, y, w, h, flags));
  std::unique_ptr<SDL_Renderer, SdlDeleter> renderer;
  if (window) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_PRESENTVSYNC));
  if (!renderer) {
    printf("could not create renderer\n");
    fflush(stdout);
    host_debug("could not create renderer\n");
    // At a reboot or a settings change the machine goes on in the window it had; without any
    // window it cannot show anything, and ends through the exit that keeps the user's work.
    if (sdl_window) return;
    machine_fatal_exit(1);
  }
  sdl_texture.reset();
  sdl_renderer = std::move(renderer);
  sdl_window = std::move(window);
  last_fullscreen = config.fullscreen;
  apply_window_icon();
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, scale_quality());
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(sdl_renderer.get(), &out_w, &out_h);
  SDL_GetWindowSize(sdl_window.get(), &sdl_window_w, &sdl_window_h);
  renderer_scale_x = renderer_scale_y = 1;
  if (out_w != sdl_window_w && sdl_window_w > 0 && sdl_window_h > 0) {
    renderer_scale_x = static_cast<float>(out_w) / sdl_window_w;
    renderer_scale_y = static_cast<float>(out_h) / sdl_window_h;
  }
  host_debugf("renderer_scale: %f,%f\n", renderer_scale_x, renderer_scale_y);
  SDL_RenderSetScale(sdl_renderer.get(), renderer_scale_x, renderer_scale_y);
  SDL_SetRenderDrawColor(sdl_renderer.get(), 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer.get());
  SDL_RenderPresent(sdl_renderer.get());
  if (config.pixel_perfect || config.blit_720p) {
    preblit_scale = 1;
    sdl_texture_w = config.blit_720p ? 1280 : tvq_window_w;
    sdl_texture_h = config.blit_720p ? 720 : tvq_window_h;
  } else {
    preblit_scale = preblit_scale_for(sdl_window_w, sdl_window_h);
    sdl_texture_w = preblit_scale * tvq_window_w;
    sdl_texture_h = preblit_scale * tvq_window_h;
  }
  sdl_texture.reset(SDL_CreateTexture(sdl_renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, sdl_texture_w, sdl_texture_h));
}

void enlarge_picture(const uint32_t *pixels, int w, int h, int k, std::vector<uint32_t> *out) {
  const int bw = w * k;
  out->resize(static_cast<size_t>(bw) * h * k);
  for (int y = 0; y < h; y++) {
    uint32_t *row = &(*out)[static_cast<size_t>(y) * k * bw];
    for (int x = 0; x < w; x++)
      for (int i = 0; i < k; i++) row[x * k + i] = pixels[y * w + x];
    for (int i = 1; i < k; i++) memcpy(row + i * bw, row, static_cast<size_t>(bw) * 4);
  }
}

void blit_to_sdl_window_hardware(const uint32_t *pixels, int w, int h) {
  if (!sdl_renderer || !sdl_texture || w != tvq_window_w || h != tvq_window_h) return;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, scale_quality());
  if (config.blit_720p && sdl_texture_w == 1280) {
    big_src.resize(1280 * 720);
    for (int r = 0; r < 720; r++) {
      uint32_t *row = &big_src[static_cast<size_t>(r) * 1280];
      widen_row_720p(pixels + ((3 * r) >> 3) * w, row);
      uint32_t *prev = row - 1280;
      if (r % 8 == 3)
        for (int x = 0; x < 1280; x++) prev[x] = mix31(prev[x], row[x]);
      if (r % 8 == 6)
        for (int x = 0; x < 1280; x++) prev[x] = mix11(prev[x], row[x]);
    }
    SDL_UpdateTexture(sdl_texture.get(), nullptr, big_src.data(), 1280 * 4);
  } else if (preblit_scale > 1 && sdl_texture_w == preblit_scale * w) {
    enlarge_picture(pixels, w, h, preblit_scale, &big_src);
    SDL_UpdateTexture(sdl_texture.get(), nullptr, big_src.data(), w * preblit_scale * 4);
  } else {
    SDL_UpdateTexture(sdl_texture.get(), nullptr, pixels, w * 4);
  }
  SDL_SetRenderDrawColor(sdl_renderer.get(), 0, 0, 0, 255);
  SDL_SetRenderDrawBlendMode(sdl_renderer.get(), SDL_BLENDMODE_NONE);
  SDL_RenderClear(sdl_renderer.get());
  HostRect r;
  get_dest_rect(&r);
  if (r.w == 0 || r.h == 0) {
    host_debug("[blit_to_sdl_window_hardware] can not find blit dest_rect for this frame\n");
    return;
  }
  SDL_Rect d{r.x, r.y, r.w, r.h};
  SDL_RenderCopy(sdl_renderer.get(), sdl_texture.get(), nullptr, &d);
  SDL_RenderPresent(sdl_renderer.get());
}

void host_end_frame() {
  if (!config.headless) {
    int w = 0, h = 0;
    const uint32_t *picture = generate_video_out(&w, &h);
    if (picture != nullptr) {
      blit_to_sdl_window_hardware(picture, w, h);
      kelm_first_frame_shown();
    }
  }
  int64_t period = 16;
  if (config.battery_saver) app_run.half_rate_frame = app_run.last_input_time + 500 < host_get_time();
  if (config.battery_saver && app_run.boot_finished && app_run.half_rate_frame)
    period = 32;
  else
    app_run.half_rate_frame = 0;  // the boot screen always runs at the full rate
  for (int i = 0; i < 101; i++) {
    if (host_get_time() >= last_frame_end + period) break;
    if (i < 100) host_sleep(1);
  }
  last_frame_end = host_get_time();
}

void host_set_window_icon(const uint8_t *indices, int width, int height, const uint32_t *palette) {
  if (indices == nullptr || palette == nullptr || width != 16 || height != 16) {
    use_custom_window_icon = false;  // windows made from now on keep the default icon
    return;
  }
  // each index an 8x8 block; index 0 is transparent
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      const uint8_t c = indices[(y / 8) * 16 + x / 8];
      window_icon_dat[y * 128 + x] = c == 0 ? 0 : 0xFF000000u | (palette[c & 63] & 0xFFFFFF);
    }
  use_custom_window_icon = true;
  apply_window_icon();
}

const uint32_t *host_window_icon() { return use_custom_window_icon ? window_icon_dat : nullptr; }

void host_set_window_title(const char *title) {
  if (title == nullptr || strlen(title) >= sizeof sdl_window_title) return;
  strcpy(sdl_window_title, title);
  if (sdl_window) SDL_SetWindowTitle(sdl_window.get(), sdl_window_title);
}

void host_system_init() {
  if (host_inited) return;
  host_inited = true;
  // the window keeps its title: "Tarvolin", or the one an exported player set at start
  static constexpr struct {
    uint32_t flag;
    const char *name;
  } modules[] = {{SDL_INIT_TIMER, "timer"},       {SDL_INIT_VIDEO, "video"},
                 {SDL_INIT_JOYSTICK, "joystick"}, {SDL_INIT_GAMECONTROLLER, "gamecontroller"},
                 {SDL_INIT_EVENTS, "events"},     {SDL_INIT_AUDIO, "audio"}};
  bool video = false;
  for (const auto &m : modules) {
    host_debugf("SDL_Init Module: %s\n", m.name);
    int r;
    if (m.flag == SDL_INIT_AUDIO) {
      KelmStderrToLog quiet;  // the sound libraries' complaints about missing devices go to the log
      r = SDL_InitSubSystem(m.flag);
    } else {
      r = SDL_InitSubSystem(m.flag);
    }
    if (r < 0) host_debugf(" %s\n", SDL_GetError());
    if (m.flag == SDL_INIT_AUDIO) sdl_audio_inited = r == 0;
    if (m.flag == SDL_INIT_VIDEO) video = r == 0;
  }
  // The engine's controllers (devices, mapping files) and clipboard run on the SDL started
  // here; a headless run has no window, so its clipboard stays the machine's own.
  kelm_note_sdl_started(video && !config.headless);
  // a controller's axis counts once it has read within a quarter of its travel of the centre
  kelm_set_axis_rest_limit(8191);
  // every device up to the 32nd is connected and read
  kelm_set_controller_slots(32);
  kelm_joystick_init();
  if (config.sdl_render_driver == RENDER_DRIVER_OPENGL) {
    host_debug("[video] setting SDL_HINT_RENDER_DRIVER hint: opengl\n");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  }
  host_debug("[video] setting SDL_HINT_VIDEO_ALLOW_SCREENSAVER hint: 1\n");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  input_clear_keys();
  host_debug("[audio] opening audio output device..\n");
  if (sdl_audio_inited) {
    open_audio_output();
    // every exit (orderly or fatal) first detaches the synthesiser from the audio thread, so
    // the callback never mixes from a record that is being torn down
    atexit(host_detach_audio);
  } else {
    kelm_report_no_sound_device();
  }
  host_debug("[audio] ok\n");
}

void host_audio_device_removed(uint32_t id) {
  host_debugf("SDL_AUDIODEVICEREMOVED %d\n", static_cast<int>(id));
  if (audio_output_device_id > 0 && id == static_cast<uint32_t>(audio_output_device_id)) {
    kelm_close_sound_device();
    audio_output_device_id = -1;
    // the sound goes on from the device the desktop now offers
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) open_audio_output();
  }
  if (audio_input_device_id > 0 && id == static_cast<uint32_t>(audio_input_device_id)) {
    SDL_CloseAudioDevice(static_cast<SDL_AudioDeviceID>(audio_input_device_id));
    audio_input_device_id = -1;
  }
}

// SDL's milliseconds since its start.
int64_t get_ticks() { return static_cast<int64_t>(SDL_GetTicks64()); }

int64_t host_get_time() { return get_ticks(); }

void host_sleep(int ms) { SDL_Delay(static_cast<uint32_t>(ms)); }

OsThread *host_create_thread(OsThreadFunction function, void *job) {
  return kelm_create_named_thread(function, job, "tarvolin_worker");
}

void host_destroy_thread(OsThread *handle) { kelm_destroy_thread(handle); }

void host_join_thread(OsThread *handle) { kelm_join_thread(handle); }
void host_lock_audio() {
  if (lock_level++ == 0) kelm_lock_audio_plat();
}

void host_unlock_audio() {
  if (lock_level <= 0) return;  // an unlock without its lock changes nothing
  if (--lock_level == 0) kelm_unlock_audio_plat();
}
void host_detach_audio() {
  host_lock_audio();
  kelm_set_mixer_callback(nullptr, nullptr);
  host_unlock_audio();
}

void host_raise_window() {
  if (sdl_window) SDL_RaiseWindow(sdl_window.get());
}

void host_minimise_fullscreen_window() {
  if (sdl_window && config.fullscreen) SDL_MinimizeWindow(sdl_window.get());
}

void host_install() {
  const HostServices s = {
      .start_frame = host_start_frame,
      .end_frame = host_end_frame,
      .start_video = kelm_start_video,
      .apply_video_config = host_apply_video_config,
      .system_init = host_system_init,
      .set_window_title = host_set_window_title,
      .set_window_icon = host_set_window_icon,
      .get_time = host_get_time,
      .sleep = host_sleep,
      .create_thread = host_create_thread,
      .destroy_thread = host_destroy_thread,
      .join_thread = host_join_thread,
      .lock_audio = host_lock_audio,
      .unlock_audio = host_unlock_audio,
      .detach_audio = host_detach_audio,
      .key_state = host_key_state,
      .key_from_scancode = host_key_from_scancode,
      .lock_mouse_cursor = host_lock_mouse_cursor,
      .warp_mouse_pointer = host_warp_mouse_pointer,
      .get_button_states = host_get_button_states,
      .note_buttons_held = host_note_buttons_held,
      .add_globals = host_add_public_c_functions,
      .log = host_debug,
  };
  host_set_services(&s);
}

}  // namespace tvhost
