// Starting SDL, the window and its renderer, the back page, displays and the log dumps.
#include "engine/platform/sdl2.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/audio.h"
#include "engine/platform/clock.h"
#include "engine/platform/controller.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/program.h"
#include "engine/platform/video.h"

// Starts SDL, builds the main window from the configuration and tears it all down again. The calls
// run in order: kelm_system_init starts the subsystems, kelm_video_init reads the desktop size,
// and kelm_set_screen settles sizes and mode, makes the back page and window header, then hands
// over to the renderer or software window. A change of mode destroys the window, renderer and
// textures and builds new ones, while the back page stays. The parts meet in the shared kelm_sdl
// variables and cconfig, which the steps both read and write. Headless and framebuffer runs stop
// before any window is made.
int kelm_system_active = 1;

namespace kelm_sdl {

SDL_Window *sdl_window = nullptr;
SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
// Size of the back page's texture, which can differ from the window's. Both stay 0 while there is
// no texture, because they are set after its creation has succeeded.
int sdl_texture_w = 0, sdl_texture_h = 0;
SDL_Texture *fps_texture = nullptr;
// 128 x 8 pixels at 32 bits, the same shape as fps_texture. Owned here, but not freed by
// destroy_window: the next renderer window or the video exit does that.
KelmBitmap *fps_bmp = nullptr;
SDL_Window *sdl_window_display = nullptr;
// Full-screen windows take their size from here. Display 0 fills it at video start;
// window_geometry replaces it when it picks a display for a full-screen window.
int desktop_w = 0, desktop_h = 0;
bool video_started = false;  // (sdl_started is the clock's: clock.cpp)

namespace {

// SDL's milliseconds once it has started; before that, the sound device's while one keeps the
// run's time.
bool host_clock_ms(int *ms) {
  // The flag is looked at on every call, so the clock can be installed before SDL starts and
  // changes its source by itself once SDL has.
  if (!sdl_started) return kelm_device_clock_ms(ms);
  *ms = static_cast<int>(SDL_GetTicks());
  return true;
}
constexpr KelmClockServices kHostClock = {host_clock_ms};

}  // namespace

void install_host_clock() { kelm_install_clock(&kHostClock); }

// Gives 0 x 0 when there is no window, so callers must be ready for a zero size before dividing by
// it.
void window_size(int *w, int *h) {
  *w = 0;
  *h = 0;
  if (sdl_window) SDL_GetWindowSize(sdl_window, w, h);
}

bool has_keyboard_focus() {
  if (!video_started) return false;
  SDL_Window *focus = SDL_GetKeyboardFocus();
  // The test for null comes first: with nothing focused, a missing sdl_window would otherwise
  // compare equal to null and count as focused.
  return focus && (focus == sdl_window || focus == sdl_window_display);
}

void log_driver_list(const char *kind, int count, const char *(*name)(int index)) {
  if (count <= 0) {
    kelm_debugf("No built-in %s drivers\n", kind);
    return;
  }
  kelm_debugf("Built-in %s drivers:", kind);
  for (int i = 0; i < count; i++) kelm_debugf(" %d %s", i, name(i));
  kelm_debug("\n");
}

// A refusal returns before kelm_exit, so nothing has been shut down when the program runs on.
void quit_program() {
  // The program may hold work it could not keep: then it says so and runs on.
  if (!kelm_program_services().kelm_main_may_quit()) return;
  kelm_exit();
  kelm_end_program(0);
}

}  // namespace kelm_sdl

using namespace kelm_sdl;

namespace {

// Pairs kelm_video_init with kelm_video_exit: a second call of either in a row does nothing.
bool kelm_video_inited = false;
// Empty unless the last kelm_system_init failed to start video. kelm_window_failure hands out this
// buffer itself, so the text changes with the next start.
char window_failure[256] = "";
bool sound_deferred = false;
KelmBitmap screen_header;  // kelm_screen: a header without pixels
// Kept so that each remade window gets the icon again. The bitmap is not copied here and must stay
// alive until the video exit.
KelmBitmap *window_icon_bmp = nullptr;
// Place and size of the window before it went full screen. An undefined x means nothing has been
// saved yet.
int last_win_x = SDL_WINDOWPOS_UNDEFINED, last_win_y = SDL_WINDOWPOS_UNDEFINED;
int last_win_w = 0, last_win_h = 0;
// Whether the window now standing was made full screen; window_geometry needs the old value to
// know if that window's place is worth saving.
int last_fullscreen = 0;

const char *video_driver_name() {
  const char *d = SDL_GetCurrentVideoDriver();
  return d ? d : "none";
}

void apply_icon(SDL_Window *w) {
  if (!w || !window_icon_bmp || !window_icon_bmp->data) return;
  // The surface borrows the bitmap's pixels, four bytes each with alpha in the top byte and rows
  // packed without gaps. SDL keeps its own copy of the icon, so the surface can be freed straight
  // after.
  SDL_Surface *s = SDL_CreateRGBSurfaceFrom(window_icon_bmp->data, window_icon_bmp->w, window_icon_bmp->h, 32,
                                            window_icon_bmp->w * 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
  if (!s) return;
  SDL_SetWindowIcon(w, s);
  SDL_FreeSurface(s);
}

// Runs before the renderer is destroyed, because SDL frees a renderer's textures along with it and
// these pointers would then dangle.
void drop_textures() {
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (fps_texture) SDL_DestroyTexture(fps_texture);
  sdl_texture = nullptr;
  fps_texture = nullptr;
  sdl_texture_w = sdl_texture_h = 0;
}

// Goes from the dependent objects to the window: textures, renderer, window. All pointers end up
// null, so calling it again is harmless. The separate display window is left alone.
void destroy_window() {
  drop_textures();
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  sdl_renderer = nullptr;
  sdl_window = nullptr;
}

// Position, display offset and size of the next window (steps shared by the renderer and
// the software window).
void window_geometry(int *x, int *y, int *w, int *h) {
  // On entry w and h hold the wanted size; on return they hold the size to use. The old window
  // must still exist, since its display and position are read below.
  const bool fullscreen = screen_mode == SCREEN_FULLSCREEN;
  if (fullscreen) {
    *x = 0;
    *y = 0;
  } else {
    *x = cconfig.window_x == -1 ? SDL_WINDOWPOS_UNDEFINED : cconfig.window_x;
    *y = cconfig.window_y == -1 ? SDL_WINDOWPOS_UNDEFINED : cconfig.window_y;
  }
  int display = cconfig.display;
  // With no display configured, the new window stays on the display where the old one is. The very
  // first window has no such display, so the configured position is then passed on unchanged.
  if (display == -1 && sdl_window) display = SDL_GetWindowDisplayIndex(sdl_window);
  if (display >= 0 && display < SDL_GetNumVideoDisplays()) {
    SDL_Rect r{};
    SDL_GetDisplayBounds(display, &r);
    kelm_debugf("adding display boundary offset: %d %d (%d %d)\n", r.x, r.y, r.w, r.h);
    const int px = *x == SDL_WINDOWPOS_UNDEFINED ? 0 : *x;
    const int py = *y == SDL_WINDOWPOS_UNDEFINED ? 0 : *y;
    // A configured position is an offset from the centred place. On a 1920 x 1080 display whose
    // corner is at 1920,0, a 1280 x 720 window set to 100,50 lands at x = 1920 + 100 + 320 = 2340
    // and y = 0 + 50 + 180 = 230. An undefined position counts as 0, which centres the window.
    if (!fullscreen) {
      *x = r.x + px + (r.w - *w) / 2;
      *y = r.y + py + (r.h - *h) / 2;
    } else {
      *x = r.x + px;
      *y = r.y + py;
      // The chosen display may differ in size from display 0, so the desktop size is read again
      // before the full-screen window takes it.
      SDL_DisplayMode mode{};
      if (SDL_GetCurrentDisplayMode(display, &mode) == 0) {
        desktop_w = mode.w;
        desktop_h = mode.h;
      }
      kelm_debugf("fullscreen; updated desktop of display %d to %d %d\n", display, desktop_w, desktop_h);
    }
  }
  if (!fullscreen) {
    // Coming back from full screen, the saved place and size override the configured and centred
    // ones. Testing x is enough because x and y are saved together.
    if (last_win_x != SDL_WINDOWPOS_UNDEFINED) {
      *x = last_win_x;
      *y = last_win_y;
      if (last_win_w > 0) *w = last_win_w;
      if (last_win_h > 0) *h = last_win_h;
    }
  } else {
    kelm_debugf("setting fullscreen window size to %d %d\n", desktop_w, desktop_h);
    *w = desktop_w;
    *h = desktop_h;
    // Saves only when the outgoing window was not full screen; otherwise going from one
    // full-screen window to another would overwrite the saved place with the full-screen one.
    if (sdl_window && !last_fullscreen) {
      SDL_GetWindowPosition(sdl_window, &last_win_x, &last_win_y);
      SDL_GetWindowSize(sdl_window, &last_win_w, &last_win_h);
    }
  }
}

// Call after window_geometry, which may update the desktop size used here. The size changes only
// for the maximised method; a full-screen method that is neither of the two named ones gets SDL's
// desktop full screen, which keeps the display's current mode.
Uint32 window_flags(int *w, int *h) {
  if (screen_mode == SCREEN_FULLSCREEN) {
    if (cconfig.fullscreen_method == FULLSCREEN_HARDWARE) return SDL_WINDOW_FULLSCREEN;
    if (cconfig.fullscreen_method == FULLSCREEN_MAXIMISED_WINDOW) {
      *w = desktop_w;
      *h = desktop_h;
      return SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_INPUT_GRABBED;
    }
    return SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
  if (cconfig.frameless) flags |= SDL_WINDOW_BORDERLESS;
  return flags;
}

SDL_Window *create_window(int x, int y, int w, int h, Uint32 flags) {
  const char *title = kelm_state.window_title_ptr ? kelm_state.window_title_ptr : "";
  // A side of zero or less becomes 1, so an unknown desktop size of 0 x 0 still asks for a 1 x 1
  // window.
  return SDL_CreateWindow(title, x, y, w > 0 ? w : 1, h > 0 ? h : 1, flags);
}

// SDL's OpenGL renderer draws only into a window made for OpenGL with its own context version
// (2.1, no profile) requested. Given any other window it destroys the window and makes it
// again, which costs a second window on the way to the first picture, and in full screen two
// more waits for the window manager. So when that renderer is the one SDL tries first, the
// window is made for it in the first place; the window and the renderer end up as before.
constexpr int kGlRendererMajor = 2, kGlRendererMinor = 1;

// The context the engine asks for when nothing else chose one.
void request_engine_gl_context() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
}

// A renderer named by the hint decides; without one, entry 0 of SDL's list does. The name must
// match in full apart from case, so "opengles2" does not count as "opengl".
bool first_renderer_is_gl() {
  const char *name = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  SDL_RendererInfo info{};
  if (!name || !*name) {
    if (SDL_GetNumRenderDrivers() <= 0 || SDL_GetRenderDriverInfo(0, &info) != 0 || !info.name) return false;
    name = info.name;
  }
  return SDL_strcasecmp(name, "opengl") == 0;
}

// The window for the renderer; flags_out says how it was made.
SDL_Window *create_renderer_window(int x, int y, int w, int h, Uint32 flags, Uint32 *flags_out) {
  if (first_renderer_is_gl()) {
    // These have to be set before the window is made, since SDL reads them while creating an
    // OpenGL window. If that window fails, a plain one is tried and flags_out equals flags, which
    // tells the caller that no OpenGL window was made.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, kGlRendererMajor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kGlRendererMinor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    if (SDL_Window *w_gl = create_window(x, y, w, h, flags | SDL_WINDOW_OPENGL)) {
      *flags_out = flags | SDL_WINDOW_OPENGL;
      return w_gl;
    }
  }
  *flags_out = flags;
  return create_window(x, y, w, h, flags);
}

// Video drivers that open without a display and show nothing.
bool shows_nothing(const char *driver) {
  static constexpr const char *kNames[] = {"offscreen", "dummy", "evdev"};
  for (const char *n : kNames)
    if (SDL_strcasecmp(driver, n) == 0) return true;
  return false;
}

// A variable that is set but empty counts as not set.
bool env_set(const char *name) {
  const char *v = std::getenv(name);
  return v && *v;
}

const char *format_name(Uint32 format) {
  struct Name {
    Uint32 format;
    const char *name;
  };
  static constexpr Name kNames[] = {
      {SDL_PIXELFORMAT_INDEX1LSB, "Index1LSB"}, {SDL_PIXELFORMAT_INDEX1MSB, "Index1MSB"},
      {SDL_PIXELFORMAT_INDEX4LSB, "Index4LSB"}, {SDL_PIXELFORMAT_INDEX4MSB, "Index4MSB"},
      {SDL_PIXELFORMAT_INDEX8, "Index8"},       {SDL_PIXELFORMAT_RGB332, "RGB332"},
      {SDL_PIXELFORMAT_RGB444, "RGB444"},       {SDL_PIXELFORMAT_RGB555, "RGB555"},
      {SDL_PIXELFORMAT_RGB565, "RGB565"},       {SDL_PIXELFORMAT_ARGB4444, "ARGB4444"},
      {SDL_PIXELFORMAT_ARGB1555, "ARGB1555"},   {SDL_PIXELFORMAT_BGR555, "BGR555"},
      {SDL_PIXELFORMAT_BGR565, "BGR565"},       {SDL_PIXELFORMAT_ABGR4444, "ABGR4444"},
      {SDL_PIXELFORMAT_ABGR1555, "ABGR1555"},   {SDL_PIXELFORMAT_RGB888, "RGB888"},
      {SDL_PIXELFORMAT_ARGB8888, "ARGB8888"},   {SDL_PIXELFORMAT_ARGB2101010, "ARGB2101010"},
      {SDL_PIXELFORMAT_RGBA8888, "RGBA8888"},   {SDL_PIXELFORMAT_BGR888, "BGR888"},
      {SDL_PIXELFORMAT_ABGR8888, "ABGR8888"},   {SDL_PIXELFORMAT_BGRA8888, "BGRA8888"},
      {SDL_PIXELFORMAT_RGB24, "RGB24"},         {SDL_PIXELFORMAT_BGR24, "BGR24"},
      {SDL_PIXELFORMAT_YV12, "YV12"},           {SDL_PIXELFORMAT_YUY2, "YUY2"},
      {SDL_PIXELFORMAT_YVYU, "YVYU"},           {SDL_PIXELFORMAT_IYUV, "IYUV"},
      {SDL_PIXELFORMAT_UYVY, "UYVY"},
  };
  if (format == 0) return "Unknwon";
  for (const Name &n : kNames)
    if (n.format == format) return n.name;
  // One buffer per thread, overwritten by the next format without a name, so the result must be
  // used before another call. A format of 0x1234 gives "0x00001234".
  static thread_local char hex[16];
  std::snprintf(hex, sizeof hex, "0x%8.8x", format);
  return hex;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start-up

bool kelm_start_video(char *why, int size) {
  // SDL_GetHint also reads the environment variable of the same name, so a driver named there
  // skips the filtering below.
  const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && *asked) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    std::snprintf(why, static_cast<size_t>(size), "%s", SDL_GetError());
    return false;
  }
  // Only the drivers with a display are tried, in SDL's order. Wayland needs its runtime
  // folder: without one it cannot connect, and its library would say so on standard error.
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
    const char *d = SDL_GetVideoDriver(i);
    if (!d || shows_nothing(d)) continue;
    if (SDL_strcasecmp(d, "wayland") == 0 && !env_set("XDG_RUNTIME_DIR")) continue;
    // With x11, wayland and dummy built in, the list becomes "x11,wayland", or just "x11" when
    // XDG_RUNTIME_DIR is not set. SDL tries the names from left to right.
    if (!drivers.empty()) drivers += ',';
    drivers += d;
  }
  // Stays -1 when the list is empty, so that case ends in the failure text without SDL being
  // asked.
  int started = -1;
  if (!drivers.empty()) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    started = SDL_InitSubSystem(SDL_INIT_VIDEO);
    // Cleared at once, or a later call would take this list for a driver asked for by name and go
    // through the first branch.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  }
  if (started == 0) return true;
  // An empty DISPLAY counts as missing and WAYLAND_DISPLAY is looked at instead; that one may be
  // null, hence the test below.
  const char *display = env_set("DISPLAY") ? std::getenv("DISPLAY") : std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display)
    std::snprintf(why, static_cast<size_t>(size), "no display (DISPLAY is not set)");
  else
    std::snprintf(why, static_cast<size_t>(size), "the display %s does not answer (%s)", display,
                  drivers.empty() ? "no video driver with a display" : SDL_GetError());
  return false;
}

const char *kelm_window_failure() { return window_failure; }

// The other route to what kelm_system_init sets up: the clock and the two flags that the rest of
// the layer tests. It starts nothing itself.
void kelm_note_sdl_started(bool video) {
  kelm_sdl::install_host_clock();
  sdl_started = true;
  video_started = video;
}

int kelm_system_init() {
  kelm_sdl::install_host_clock();
  Uint32 set = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC |
               SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
  if (cconfig.headless) {
    kelm_debug(" running in headless mode\n");
    // With no subsystem asked for, SDL_Init is skipped and sdl_started stays false, so the clock
    // goes on using the sound device's time.
    set = 0;
  } else if (cconfig.framebuffer) {
    kelm_debug(" running in framebuffer mode\n");
    set &= ~static_cast<Uint32>(SDL_INIT_VIDEO);
  }
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (cconfig.read_controllers_in_background) SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  window_failure[0] = 0;
  const Uint32 video = set & SDL_INIT_VIDEO;
  if (video && !kelm_start_video(window_failure, sizeof window_failure)) return -1;
  // Video is already running, so it is taken out of the set; SDL counts starts per subsystem and
  // would otherwise count it twice. Starting it first means a failure returns before the other
  // subsystems are up.
  set &= ~video;
  // The sound starts on its own: a machine without a sound device (or with a sound driver
  // named that is not there) runs on without sound, and the sound libraries' complaints go to
  // the log.
  const Uint32 audio = set & SDL_INIT_AUDIO;
  set &= ~audio;
  if (set && SDL_Init(set) < 0) kelm_fatal_error("Unable to initialize SDL");
  if (audio) {
    KelmStderrToLog quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) kelm_debugf(" no sound: %s\n", SDL_GetError());
  }
  // By now the set holds neither video nor audio, so video is added back and sound alone does not
  // count. A framebuffer run ends with sdl_started true and video_started false.
  sdl_started = (set | video) != 0;
  video_started = video != 0;

  SDL_version linked;
  SDL_GetVersion(&linked);
  kelm_debugf("Compiled against SDL version: %d.%d.%d\n", 2, 0, 8);
  kelm_debugf("Linked against SDL version:   %d.%d.%d\n", linked.major, linked.minor, linked.patch);
  if (cconfig.headless) return 0;

  if (cconfig.log_system_info)
    log_system_info();
  else
    kelm_debugf("Current video driver: %s\n", video_driver_name());

  // These attributes apply to OpenGL windows and contexts made later, so they must be in place
  // before the first kelm_set_screen.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  request_engine_gl_context();
  return 0;
}

void kelm_system_exit() {}

void kelm_defer_sound() { sound_deferred = true; }

// A headless run's sound is its only output in time: opened before the first frame, the sound
// file would start with the start-up's length of silence, so only a window opens it at once.
bool kelm_sound_deferred() { return sound_deferred && cconfig.headless; }

void kelm_start_deferred_sound() {
  if (!sound_deferred) return;
  // Lowered before the device is opened, so kelm_sound_deferred already answers false during the
  // opening, and a second call does nothing.
  sound_deferred = false;
  kelm_open_requested_sound();
}

int kelm_video_init() {
  if (kelm_video_inited) return 0;
  kelm_video_inited = true;
  if (!kelm_palette) {
    // A palette that is already there is kept. A new one starts as a grey ramp: entry 128 fills
    // bytes 384 to 386 with 128.
    kelm_palette = kelm_create_palette();
    if (kelm_palette)
      for (int i = 0; i < 256; i++)
        for (int c = 0; c < 3; c++) kelm_palette->rgb[i * 3 + c] = static_cast<uint8_t>(i);
  }
  kelm_video_install();
  // Zeroed first, so a headless run, or one where SDL cannot tell, reports 0 x 0 rather than an
  // old size.
  desktop_w = desktop_h = 0;
  if (!cconfig.headless) kelm_video_init_plat();
  return 0;
}

// The desktop size of display 0; 0 x 0 when SDL cannot tell.
void kelm_video_init_plat() {
  SDL_DisplayMode mode{};
  if (video_started && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    desktop_w = mode.w;
    desktop_h = mode.h;
  }
}

void kelm_video_exit() {
  if (!kelm_video_inited) return;
  kelm_video_inited = false;
  kelm_back_page = kelm_destroy_bitmap(kelm_back_page);
  mouse_release();
  video_release();
  kelm_destroy_palette(kelm_palette);
  kelm_palette = nullptr;
  // Points at the static header, so it is cleared and not freed.
  kelm_screen = nullptr;
  if (!cconfig.headless) kelm_video_exit_plat();
  window_icon_bmp = nullptr;  // borrowed: the application may free it after video exit
  // Back to the starting values, so a later kelm_video_init does not place its window by the
  // previous session.
  last_win_x = last_win_y = SDL_WINDOWPOS_UNDEFINED;
  last_win_w = last_win_h = 0;
  last_fullscreen = 0;
  screen_mode = SCREEN_FULLSCREEN;
}

// The window with its renderer, textures and overlay, and the display window.
void kelm_video_exit_plat() {
  destroy_window();
  fps_bmp = kelm_destroy_bitmap(fps_bmp);
  if (sdl_window_display) SDL_DestroyWindow(sdl_window_display);
  sdl_window_display = nullptr;
}

// ---------------------------------------------------------------------------------------
// Back page and window

int kelm_set_screen(int a, int b, int c, int flags) {
  kelm_debugf("kelm_set_screen %d %d %d %x\n", a, b, c, flags);
  // a and b are the back page's size and c its depth in bits. A zero in either of the first two
  // replaces both with the desktop size.
  if (a == 0 || b == 0) {
    a = desktop_w;
    b = desktop_h;
    kelm_debugf("retrieving desktop resolution: %d %d\n", a, b);
  }
  int ww, wh;
  // After kelm_set_window_size the window keeps its own size; otherwise it follows the page. One
  // side under 32 replaces both, so 1280 x 20 becomes 640 x 540, and the result is written back to
  // the configuration.
  if (kelm_state.window_size_set) {
    ww = cconfig.window_width;
    wh = cconfig.window_height;
    if (ww < 32 || wh < 32) {
      ww = cconfig.window_width = 640;
      wh = cconfig.window_height = 540;
    }
    kelm_debugf(" window size: %d %d\n", ww, wh);
  } else {
    ww = cconfig.window_width = a;
    wh = cconfig.window_height = b;
  }
  // With KELM_SCREEN_KEEP_MODE the two mode flags are ignored, and the setting can switch to
  // windowed but leaves the mode alone when it is off. Without it, full screen wins if both flags
  // are given, and neither flag leaves the mode as it is.
  if (flags & KELM_SCREEN_KEEP_MODE) {
    if (cconfig.windowed) screen_mode = SCREEN_WINDOWED;
  } else {
    if (flags & KELM_SCREEN_WINDOWED) screen_mode = SCREEN_WINDOWED;
    if (flags & KELM_SCREEN_FULLSCREEN) screen_mode = SCREEN_FULLSCREEN;
  }
  // Reached when the desktop size was wanted but is unknown, as in a headless run asking for 0 x
  // 0: page and window both become 384 x 216.
  if (!kelm_state.window_size_set && (a == 0 || b == 0)) {
    a = ww = cconfig.window_width = 384;
    b = wh = cconfig.window_height = 216;
  }
  // A page of the same size and depth is kept with its pixels, and pointers to it stay good.
  // Otherwise the old page is gone before the new one is made, so a failure returns 1 with no back
  // page.
  if (!kelm_back_page || kelm_back_page->w != a || kelm_back_page->h != b || kelm_back_page->bpp != c) {
    kelm_back_page = kelm_destroy_bitmap(kelm_back_page);
    kelm_back_page = kelm_create_bitmap(a, b, c);
    if (!kelm_back_page) return 1;
  }
  // The window header first: the window's scaling decisions read its size.
  screen_header = KelmBitmap{};
  screen_header.w = ww;
  screen_header.h = wh;
  screen_header.bpp = c;
  screen_header.clip_x1 = ww;
  screen_header.clip_y1 = wh;
  kelm_screen = &screen_header;
  if (!cconfig.headless && !cconfig.framebuffer) {
    int r = kelm_set_screen_plat(ww, wh, a, b, c, flags);
    if (r) return r;
  }
  kelm_debugf(" desktop size: %d %d\n", desktop_w, desktop_h);
  kelm_debug("ok\n");
  return 0;
}

int kelm_set_screen_plat(int w, int h, int page_w, int page_h, int bpp, int flags) {
  kelm_system_active = 1;
  if (cconfig.software_blit) return kelm_set_screen_software(w, h, page_w, page_h, bpp, flags);
  int x, y;
  // The order matters: window_geometry reads the old window and last_fullscreen, so both are
  // changed after it, and window_flags needs the desktop size it may have updated.
  window_geometry(&x, &y, &w, &h);
  const bool fullscreen = screen_mode == SCREEN_FULLSCREEN;
  last_fullscreen = fullscreen;
  destroy_window();
  Uint32 wflags = window_flags(&w, &h);
  Uint32 made_with = wflags;
  sdl_window = create_renderer_window(x, y, w, h, wflags, &made_with);
  if (!sdl_window) kelm_fatal_error("Unable to create window");

  sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_PRESENTVSYNC);
  // The two flag sets differ only when an OpenGL window was made, so a plain window whose renderer
  // failed is not tried a second time.
  if (!sdl_renderer && made_with != wflags) {
    // No OpenGL after all: a plain window and the engine's context request, as SDL would have
    // left them, for the other renderers.
    destroy_window();
    request_engine_gl_context();
    sdl_window = create_window(x, y, w, h, wflags);
    if (!sdl_window) kelm_fatal_error("Unable to create window");
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_PRESENTVSYNC);
  }
  if (!sdl_renderer) {
    kelm_debug(" could not create sdl_renderer! dropping down to software_blit\n");
    // Stored in the configuration, so later mode changes go straight to the software window
    // instead of failing on the renderer again.
    cconfig.software_blit = 1;
    return kelm_set_screen_software(w, h, page_w, page_h, bpp, flags);
  }
  const int perfect = kelm_get_pixel_perfect();
  kelm_debugf("  setting filter to %s (screen_mode %d  back page width: %d)\n",
              perfect ? "nearest" : "linear", screen_mode, page_w);
  // SDL reads this hint when a texture is created, so it has to come before the textures below.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, perfect ? "nearest" : "linear");
  // Shows one black picture, so the new window is not left with undefined contents until the first
  // frame.
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  SDL_RenderPresent(sdl_renderer);
  fps_bmp = kelm_destroy_bitmap(fps_bmp);
  // Made at the page's size, not the window's; fitting the picture to the window is left to
  // drawing time.
  sdl_texture =
      SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, page_w, page_h);
  if (sdl_texture) {
    sdl_texture_w = page_w;
    sdl_texture_h = page_h;
  }
  fps_texture =
      SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 128, 8);
  fps_bmp = kelm_create_bitmap(128, 8, 32);
  apply_icon(sdl_window);
  SDLTest_PrintRenderer(nullptr);
  // Keeps the mouse inside the full-screen window while a second window is open on another
  // display.
  if (sdl_window_display && fullscreen) SDL_SetWindowGrab(sdl_window, SDL_TRUE);
  return 0;
}

int kelm_set_screen_software(int w, int h, int, int, int, int) {
  kelm_system_active = 1;
  // The page arguments are unused, as there is no texture to size. A size from
  // kelm_set_window_size reaches here unchecked through remake_window, so 20 x 20 is caught and
  // becomes 640 x 480.
  if (kelm_state.window_size_set && (w < 32 || h < 32)) {
    w = 640;
    h = 480;
    kelm_debugf(" kelm_set_screen_software() window size: %d %d\n", w, h);
  }
  int x, y;
  window_geometry(&x, &y, &w, &h);
  last_fullscreen = screen_mode == SCREEN_FULLSCREEN;
  destroy_window();
  Uint32 wflags = window_flags(&w, &h);
  sdl_window = create_window(x, y, w, h, wflags);  // a failed window leaves none: nothing shows
  apply_icon(sdl_window);
  SDLTest_PrintRenderer(nullptr);
  return 0;
}

// Only records the size; the window changes at the next kelm_set_screen or remake. From then on
// kelm_set_screen no longer ties the window size to the page.
void kelm_set_window_size(int w, int h) {
  cconfig.window_width = w;
  cconfig.window_height = h;
  kelm_state.window_size_set = 1;
}

// Goes past kelm_set_screen, so the back page and the header stay as they are and only the window
// is rebuilt. Before the first back page there is nothing to show, and the new mode is merely
// remembered.
static void remake_window() {
  if (!kelm_back_page) return;
  kelm_set_screen_plat(cconfig.window_width, cconfig.window_height, kelm_back_page->w, kelm_back_page->h,
                       kelm_back_page->bpp, 0);
}

void kelm_toggle_fullscreen() {
  if (cconfig.headless || cconfig.framebuffer) return;
  screen_mode = screen_mode == SCREEN_WINDOWED ? SCREEN_FULLSCREEN : SCREEN_WINDOWED;
  remake_window();
}

void kelm_set_windowed(int flag) {
  if (cconfig.headless || cconfig.framebuffer) return;
  screen_mode = flag ? SCREEN_WINDOWED : SCREEN_FULLSCREEN;
  remake_window();
}

int kelm_get_desktop_width() { return desktop_w; }
int kelm_get_desktop_height() { return desktop_h; }
int kelm_get_window_width() {
  return screen_mode == SCREEN_FULLSCREEN ? desktop_w : kelm_screen ? kelm_screen->w : 0;
}
int kelm_get_window_height() {
  return screen_mode == SCREEN_FULLSCREEN ? desktop_h : kelm_screen ? kelm_screen->h : 0;
}

void kelm_delay(int ms) {
  // Without the test a negative wait would become huge when made unsigned: -1 would be 4294967295
  // ms, about 49 days.
  if (ms > 0) SDL_Delay(static_cast<Uint32>(ms));
}

int kelm_is_app_active() { return cconfig.framebuffer || kelm_system_active || has_keyboard_focus() ? 1 : 0; }

void kelm_set_window_icon(KelmBitmap *icon) {
  // apply_icon's channel masks fit 32-bit pixels alone. A refused icon leaves the earlier one in
  // place, and one given before the window exists is applied when the window is made.
  if (!icon || icon->bpp != 32) return;
  window_icon_bmp = icon;
  apply_icon(sdl_window);
}

void update_sdl_window_title(const char *title) {
  if (sdl_window && title) SDL_SetWindowTitle(sdl_window, title);
}

// ---------------------------------------------------------------------------------------
// External displays

int kelm_open_display(int index, int w, int h) {
  // Valid indexes run from 0 to the number of displays less one; anything else returns 1 and
  // leaves an open display window untouched.
  if (!video_started || index < 0 || index >= SDL_GetNumVideoDisplays()) return 1;
  SDL_Rect r{};
  SDL_GetDisplayBounds(index, &r);
  // A zero width or height stands for the display's full extent, each on its own.
  if (w == 0) w = r.w;
  if (h == 0) h = r.h;
  kelm_debugf("kelm_open_display: %d %d (%d %d)\n", r.x, r.y, w, h);
  if (sdl_window_display) SDL_DestroyWindow(sdl_window_display);
  sdl_window_display =
      SDL_CreateWindow("", r.x, r.y, w, h,
                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN | SDL_WINDOW_OPENGL);
  if (!sdl_window_display) return 1;
  SDL_GLContext ctx = SDL_GL_CreateContext(sdl_window_display);
  (void)ctx;  // lives as long as the window
  return 0;
}

// ---------------------------------------------------------------------------------------
// Errors and log dumps

void checkSDLError() {
  const char *e = SDL_GetError();
  if (e && *e) {
    std::printf("SDL Error: %s\n", e);
    // Cleared so that the next check does not print the same error again.
    SDL_ClearError();
  }
}

void SDLTest_PrintRenderer(SDL_RendererInfo *info) {
  SDL_RendererInfo own{};
  if (!info) {
    // Null means the current renderer. The software window has none, so its call here logs
    // nothing.
    if (!sdl_renderer || SDL_GetRendererInfo(sdl_renderer, &own) != 0) return;
    info = &own;
  }
  if (!kelm_state.log) return;
  kelm_debugf("  renderer %s:\n", info->name ? info->name : "");
  kelm_debugf("   flags: 0x%8.8X", info->flags);
  kelm_debug(" (");
  int shown = 0;
  // Goes from the lowest bit up and prints unnamed bits in hex: flags 0xA come out as "Accelerated
  // | 0x00000008".
  for (int bit = 0; bit < 32; bit++) {
    const Uint32 f = 1u << bit;
    if (!(info->flags & f)) continue;
    if (shown++) kelm_debug(" | ");
    if (f == SDL_RENDERER_ACCELERATED)
      kelm_debug("Accelerated");
    else if (f == SDL_RENDERER_PRESENTVSYNC)
      kelm_debug("PresentVSync");
    else
      kelm_debugf("0x%8.8x", f);
  }
  kelm_debug(")\n");
  kelm_debugf("   texture formats (%d): ", static_cast<int>(info->num_texture_formats));
  // SDL's format array has 16 entries, so the loop stops there even if the count were larger.
  for (Uint32 i = 0; i < info->num_texture_formats && i < 16; i++) {
    if (i) kelm_debug(", ");
    kelm_debug(format_name(info->texture_formats[i]));
  }
  kelm_debug("\n");
  if (info->max_texture_width)
    kelm_debugf("   max texture size: %dx%d\n", info->max_texture_width, info->max_texture_height);
}

void log_system_info() {
  log_driver_list("video", SDL_GetNumVideoDrivers(), SDL_GetVideoDriver);
  kelm_debugf("Current video driver: %s\n", video_driver_name());
  const int nrender = SDL_GetNumRenderDrivers();
  if (nrender > 0) {
    kelm_debug("Built-in render drivers:\n");
    for (int i = 0; i < nrender; i++) {
      SDL_RendererInfo info{};
      if (SDL_GetRenderDriverInfo(i, &info) == 0) SDLTest_PrintRenderer(&info);
    }
  } else {
    kelm_debug("No built-in render drivers\n");
  }
  // Called from kelm_system_init this logs nothing, since no window or renderer exists yet; the
  // window functions log the renderer once it does.
  SDLTest_PrintRenderer(nullptr);
  const int ndisplays = video_started ? SDL_GetNumVideoDisplays() : 0;
  if (ndisplays <= 0) {
    kelm_debug("No displays found\n");
    return;
  }
  kelm_debug("Displays:\n");
  for (int d = 0; d < ndisplays; d++) {
    const char *name = SDL_GetDisplayName(d);
    kelm_debugf("[%s]\n ", name ? name : "");
    // SDL returns a negative number on failure, which simply skips the loop, and a single mode
    // that cannot be read is passed over.
    const int nmodes = SDL_GetNumDisplayModes(d);
    for (int m = 0; m < nmodes; m++) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(d, m, &mode) != 0) continue;
      kelm_debugf("  display_mode %d: %d x %d (%d) ", m, mode.w, mode.h, mode.refresh_rate);
      kelm_debug(format_name(mode.format));
      kelm_debug("\n");
    }
  }
}
