// Host input: the event pump, the key table, the mouse and locked pointer, player buttons.
#include "workstation/host/input.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/keysym.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/platform/controller.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/host/host.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/names.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace tvhost {

uint32_t key_state[512];
uint32_t last_key_state[512];

namespace {

int last_mx = -1, last_my = -1, last_mb = -1;
float virtual_mx, virtual_my;
int event_sensitivity = 64, move_sensitivity = 64;
int last_locked_host_mx, last_locked_host_my;
// Within one pump: the buttons that went down (1 left, 2 right, 4 middle), so a click whose
// press and release both fall between two frames still reads as down for a frame.
int pressed_mb;
// Whether the window manager was last told the key is down. Presses and releases are told as
// they come out of the pump, in order with the text typed around them: Enter typed right
// behind a line ends that line, after the shift of its last character went up, not in the
// middle of the next one. A key tapped twice between two frames goes down twice.
uint8_t told_down[512];

int button_bit(int sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT:
      return 1;
    case SDL_BUTTON_RIGHT:
      return 2;
    case SDL_BUTTON_MIDDLE:
      return 4;
  }
  return 0;
}

void send_wm(const char *fmt, auto... args) {
  char text[256];
  snprintf(text, sizeof text, fmt, args...);
  send_input_event(text);
}

void locked_motion(int x, int y) {
  if (sdl_window_w < 2 || sdl_window_h < 2) {
    last_locked_host_mx = x, last_locked_host_my = y;
    return;
  }
  HostRect r;
  get_dest_rect(&r);
  const float dx = (x - last_locked_host_mx) / std::max(0.1f, r.w / 480.0f);
  const float dy = (y - last_locked_host_my) / std::max(0.1f, r.h / 270.0f);
  if (app_run.skip_next_locked_move) {
    app_run.skip_next_locked_move = 0;
    app_run.locked_acc_x = app_run.locked_acc_y = 0;
  } else {
    app_run.locked_acc_x = static_cast<int32_t>(app_run.locked_acc_x + event_sensitivity * dx);
    app_run.locked_acc_y = static_cast<int32_t>(app_run.locked_acc_y + event_sensitivity * dy);
  }
  virtual_mx = std::clamp(virtual_mx + dx * move_sensitivity / 64, 0.0f, 479.0f);
  virtual_my = std::clamp(virtual_my + dy * move_sensitivity / 64, 0.0f, 269.0f);
  SDL_Window *w = SDL_GetMouseFocus();
  if (w != nullptr) SDL_WarpMouseInWindow(w, sdl_window_w / 2, sdl_window_h / 2);
  last_locked_host_mx = sdl_window_w / 2, last_locked_host_my = sdl_window_h / 2;
}

// The host's quit and window close. A window manager that asks the user first gets them as a
// message and quits the machine itself once the user has answered; one that never said so,
// is gone, or has stopped drawing for a second cannot ask, and the machine quits at once.
void host_quit_request() {
  Process *wm = get_process(PID_WINDOW_MANAGER);
  if (app_run.wm_asks_quit && wm != nullptr && wm->state == PROCESS_RUNNING && wm->frames_since_flip < 60) {
    send_input_event("{event=\"quit_request\"}");
    return;
  }
  app_run.exit_requested = 1;
}

// The keys that switched windows are not seen: none for a moment after the focus came.
bool just_focused() {
  return app_run.focus_time != 0 && static_cast<int64_t>(app_run.focus_time) + 100 >= host_get_time();
}

void key_pressed(int scancode) {
  if (just_focused()) return;
  // a key that was down went up before it was pressed again
  if (told_down[scancode]) send_wm("{event=\"keyup\",scancode=%d}", scancode);
  send_wm("{event=\"keydown\",scancode=%d}", scancode);
  told_down[scancode] = 1;
}

void key_released(int scancode) {
  if (!told_down[scancode]) return;
  send_wm("{event=\"keyup\",scancode=%d}", scancode);
  told_down[scancode] = 0;
}

// The window system's Linefeed key ends a line as Enter does (a newline typed by a tool that
// types text, such as a test's, comes as one). SDL has no scancode for it and drops it, and
// with it the end of the line typed: it is told as Enter, in its place among the keys and
// text around it. A Linefeed held down repeats as the window system's release and press of
// one moment, which are no new press: Enter held repeats as the apps make keys repeat.
struct LineFeed {
  bool down = false;       // told as down
  bool release = false;    // a release waiting for the event after it
  unsigned long when = 0;  // the window system's time of that release
} line_feed;

#if defined(SDL_VIDEO_DRIVER_X11)
// The key's symbol, from the X library SDL loaded (no dependency of the program's own).
KeySym x11_keysym(const XKeyEvent &key) {
  using Lookup = KeySym (*)(Display *, KeyCode, int, int);
  static Lookup lookup = [] {
    void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return x11 != nullptr ? reinterpret_cast<Lookup>(dlsym(x11, "XkbKeycodeToKeysym")) : nullptr;
  }();
  return lookup != nullptr ? lookup(key.display, static_cast<KeyCode>(key.keycode), 0, 0) : NoSymbol;
}
#endif

void line_feed_released() {
  if (!line_feed.release) return;
  line_feed.release = line_feed.down = false;
  key_released(SDL_SCANCODE_RETURN);
}

void line_feed_event(const SDL_SysWMmsg *m) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (m == nullptr || m->subsystem != SDL_SYSWM_X11) return;
  const XEvent &x = m->msg.x11.event;
  if ((x.type != KeyPress && x.type != KeyRelease) || x11_keysym(x.xkey) != XK_Linefeed) return;
  if (x.type == KeyRelease) {
    line_feed.release = line_feed.down, line_feed.when = x.xkey.time;
    return;
  }
  if (line_feed.release && line_feed.when == x.xkey.time) {  // held: the window system's repeat
    line_feed.release = false;
    return;
  }
  line_feed_released();
  key_state[SDL_SCANCODE_RETURN] = 1;
  key_pressed(SDL_SCANCODE_RETURN);
  line_feed.down = true;
#else
  (void)m;
#endif
}

void handle_event(const SDL_Event &e) {
  app_run.last_input_time = host_get_time();
  // a release is told once the event after it shows it was no repeat
  if (e.type != SDL_SYSWMEVENT) line_feed_released();
  switch (e.type) {
    case SDL_SYSWMEVENT:
      line_feed_event(e.syswm.msg);
      break;
    case SDL_QUIT:
      host_debug("SDL_QUIT\n");
      host_quit_request();
      break;
    case SDL_WINDOWEVENT:
      host_debugf("SDL_WINDOWEVENT: %d\n", e.window.event);
      switch (e.window.event) {
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (host_window_id() != 0 && e.window.windowID == host_window_id()) app_run.focus = 0;
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          app_run.focus = 1;
          app_run.focus_time = static_cast<uint64_t>(host_get_time());
          host_raise_window();
          break;
        case SDL_WINDOWEVENT_CLOSE:
          host_debug("SDL_WINDOWEVENT_CLOSE\n");
          host_quit_request();
          break;
      }
      break;
    case SDL_KEYDOWN:
      if (e.key.keysym.scancode >= 0 && e.key.keysym.scancode < 512) {
        key_state[e.key.keysym.scancode] = 1;
        if (!e.key.repeat) key_pressed(e.key.keysym.scancode);
      }
      break;
    case SDL_KEYUP:
      // the key table keeps a tapped key down for this frame; the message says when it went up
      if (e.key.keysym.scancode >= 0 && e.key.keysym.scancode < 512) key_released(e.key.keysym.scancode);
      break;
    case SDL_MOUSEBUTTONDOWN:
      pressed_mb |= button_bit(e.button.button);
      break;
    case SDL_TEXTINPUT:
      send_wm("{event=\"textinput\",text=\"%s\"}", escape_lua_string(e.text.text));
      break;
    case SDL_MOUSEMOTION:
      if (app_run.mouse_locked) locked_motion(e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEWHEEL:
      send_wm("{event=\"mousewheel\",wheel_x=%d,wheel_y=%d}", e.wheel.x, e.wheel.y);
      break;
    case SDL_CONTROLLERDEVICEADDED:
      host_debugf("[SDL_CONTROLLERDEVICEADDED] device_index: %d\n", e.cdevice.which);
      kelm_controller_added(e.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      // One call per line: every call to the log starts a line of its own.
      if (const int slot = kelm_controller_removed(e.cdevice.which); slot >= 0)
        host_debugf("[SDL_CONTROLLERDEVICEREMOVED] instance_id: %d  slot: %d\n", e.cdevice.which, slot);
      else
        host_debugf("[SDL_CONTROLLERDEVICEREMOVED] instance_id: %d ** failed to disconnect joystick\n",
                    e.cdevice.which);
      break;
    case SDL_DROPFILE:
      if (e.drop.file != nullptr) {
        process_dropped_file(e.drop.file);
        SDL_free(e.drop.file);
        host_raise_window();
      }
      break;
    case SDL_AUDIODEVICEADDED:
      host_debugf("SDL_AUDIODEVICEADDED %d\n", e.adevice.which);
      break;
    case SDL_AUDIODEVICEREMOVED:
      host_audio_device_removed(e.adevice.which);
      break;
  }
}

}  // namespace

constexpr int64_t kDroppedFileMax = int64_t(256) << 20;

void process_dropped_file(const char *host_path) {
  host_debugf("dropped file: %s\n", host_path);
  const char *name = host_path;
  for (const char *c = host_path; *c; c++)
    if (*c == '/' || *c == '\\') name = c + 1;
  std::string ram_path = std::string("/ram/drop/") + name;
  // the file layer's path characters (it lies above the kernel); the name holds no '/'
  for (size_t i = 10; i < ram_path.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(ram_path[i]);
    if (!((c < 128 && isalnum(c)) || c == '-' || c == '.' || c == '_')) ram_path[i] = '_';
  }
  // A dropped file lands in RAM, which holds at most 256 MiB of files: a larger one is refused
  // before it is read.
  struct stat st;
  if (stat(host_path, &st) == 0 && st.st_size > kDroppedFileMax) {
    notify("** dropped file too large (256 MB at most) **");
    return;
  }
  // a folder is told apart before the read, which refuses anything but a file
  if (stat(host_path, &st) == 0 && (S_ISDIR(st.st_mode) || st.st_size == 0)) {
    notify("** dropping folders (and size zero files) not supported **");
    return;
  }
  // read first, then stored whole in one write: a failed drop leaves no empty or partial file
  Buffer *contents = create_buffer_from_file(host_path);
  if (contents == nullptr) {
    host_debugf(" ** could not create buffer from file: %s\n", host_path);
    return;
  }
  if (contents->length == 0) {  // emptied since it was looked at
    destroy_buffer(contents);
    notify("** dropping folders (and size zero files) not supported **");
    return;
  }
  // "wf": a cartridge dropped again replaces the one a first drop left mounted at the path
  const int stored = file_services.capture_write_file(ram_path.c_str(), contents->data,
                                                      static_cast<size_t>(contents->length), "wf");
  destroy_buffer(contents);
  if (stored != 0) {
    host_debugf(" ** could not open temp file: %s\n", ram_path.c_str());
    return;
  }
  std::string event =
      "{event=\"drop_items\",_flags=1,items={{vok_type=\"location\",filenav_op=\"move\",location=\"";
  event += escape_lua_string(ram_path.c_str());
  event += "\"}}}";
  send_input_event(event.c_str());
}

void input_clear_keys() {
  memset(key_state, 0, sizeof key_state);
  memset(last_key_state, 0, sizeof last_key_state);
}

void window_to_picture(int x, int y, int *mx, int *my) {
  HostRect r;
  get_dest_rect(&r);
  *mx = x, *my = y;
  if (r.w <= 0 || r.h <= 0) return;
  *mx = (x - r.x) * tvq_window_w / r.w;
  *my = tvq_window_h * (y - r.y) / r.h;
  if (config.fullscreen) {
    *mx = std::clamp(*mx, 0, tvq_window_w - 1);
    *my = std::clamp(*my, 0, tvq_window_h - 1);
  }
}

void host_start_frame() {
  int n = 0;
  const uint8_t *sdl_keys = SDL_GetKeyboardState(&n);
  if (host_has_window()) SDL_ShowCursor(SDL_DISABLE);
  memcpy(last_key_state, key_state, sizeof key_state);
  n = std::min(n, 512);
  for (int i = 0; i < n; i++) key_state[i] = sdl_keys[i] != 0;
  SDL_Event e;
  pressed_mb = 0;
  // the window system's own events, for the keys SDL leaves unnamed
  if (host_has_window() && SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) != SDL_ENABLE)
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  while (SDL_PollEvent(&e)) handle_event(e);
  line_feed_released();
  const bool focusing = just_focused();
  if (focusing) memset(key_state, 0, sizeof key_state);
  // what the events did not say: keys that went down or up unseen (while the window had no
  // focus), and the keys held as the focus came, up until the moment has passed
  sdl_keys = SDL_GetKeyboardState(&n);
  for (int i = 0; i < 512; i++) {
    const bool down = !focusing && i < n && sdl_keys[i] != 0;
    if ((told_down[i] != 0) != down) {
      send_wm(down ? "{event=\"keydown\",scancode=%d}" : "{event=\"keyup\",scancode=%d}", i);
      told_down[i] = down;
    }
  }
  if (!host_has_window()) return;
  HostRect r;
  get_dest_rect(&r);
  if (sdl_window_w < 1 || sdl_window_h < 1) return;
  int x = 0, y = 0;
  const uint32_t buttons = SDL_GetMouseState(&x, &y);
  if (buttons != 0) app_run.last_input_time = host_get_time();
  int mx, my;
  window_to_picture(x, y, &mx, &my);
  if (app_run.mouse_locked) mx = static_cast<int>(virtual_mx), my = static_cast<int>(virtual_my);
  const int mb = (buttons & SDL_BUTTON_LMASK ? 1 : 0) | (buttons & SDL_BUTTON_RMASK ? 2 : 0) |
                 (buttons & SDL_BUTTON_MMASK ? 4 : 0) | pressed_mb;
  if (mx != last_mx || my != last_my || mb != last_mb) {
    send_wm("{event=\"mouse\",mx=%d,my=%d,mb=%d}", mx, my, mb);
    last_mx = mx, last_my = my, last_mb = mb;
  }
  if (app_run.mouse_locked) {
    const int sx = app_run.locked_acc_x / 64, sy = app_run.locked_acc_y / 64;
    app_run.locked_acc_x -= sx * 64;
    app_run.locked_acc_y -= sy * 64;
    if (sx != 0 || sy != 0) send_wm("{event=\"mouselockedmove\",locked_dx=%d,locked_dy=%d}", sx, sy);
  } else {
    app_run.locked_acc_x = app_run.locked_acc_y = 0;
  }
}

int host_key_state(int scancode) {
  if (scancode == -1) return std::any_of(key_state, key_state + 512, [](uint32_t k) { return k != 0; });
  return scancode >= 0 && scancode < 512 ? static_cast<int>(key_state[scancode]) : 0;
}

const char *host_key_from_scancode(int scancode) {
  const char *name = SDL_GetKeyName(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode)));
  return name != nullptr && *name != 0 ? name : nullptr;
}

void host_lock_mouse_cursor(int flags, int event_sens, int move_sens) {
  event_sensitivity = event_sens, move_sensitivity = move_sens;
  SDL_Window *w = SDL_GetMouseFocus();
  if (w == nullptr || !host_has_window()) {
    app_run.mouse_locked = flags == MOUSE_LOCKED ? MOUSE_LOCKED : MOUSE_UNLOCKED;
    return;
  }
  HostRect r;
  get_dest_rect(&r);
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  if (flags == MOUSE_LOCKED && !app_run.mouse_locked) {
    if (r.w > 0 && r.h > 0) {
      virtual_mx = static_cast<float>(x - r.x) * tvq_window_w / r.w;
      virtual_my = static_cast<float>(y - r.y) * tvq_window_h / r.h;
    }
    if (sdl_window_w > 1 && sdl_window_h > 1) {
      SDL_WarpMouseInWindow(w, sdl_window_w / 2, sdl_window_h / 2);
      last_locked_host_mx = sdl_window_w / 2, last_locked_host_my = sdl_window_h / 2;
    }
    app_run.skip_next_locked_move = 1;
  } else if (flags != MOUSE_LOCKED && app_run.mouse_locked) {
    SDL_WarpMouseInWindow(w, static_cast<int>(r.w * virtual_mx / tvq_window_w + r.x),
                          static_cast<int>(r.h * virtual_my / tvq_window_h + r.y));
    app_run.mouse_locked = MOUSE_UNLOCKED;
    return;
  } else if (config.fullscreen && r.w > 0 && r.h > 0) {
    const int cx = std::clamp(x, r.x, r.x + r.w - 1), cy = std::clamp(y, r.y, r.y + r.h - 1);
    if (cx != x || cy != y) SDL_WarpMouseInWindow(w, cx, cy);
  }
  app_run.mouse_locked = flags == MOUSE_LOCKED ? MOUSE_LOCKED : MOUSE_UNLOCKED;
}

void host_warp_mouse_pointer(int x, int y) {
  HostRect r;
  get_dest_rect(&r);
  virtual_mx = static_cast<float>(x), virtual_my = static_cast<float>(y);
  SDL_Window *w = SDL_GetMouseFocus();
  if (w != nullptr)
    SDL_WarpMouseInWindow(w, static_cast<int>(static_cast<float>(x) * r.w / tvq_window_w + r.x),
                          static_cast<int>(static_cast<float>(y) * r.h / tvq_window_h + r.y));
}

void host_note_buttons_held(int held) {
  if (held) app_run.last_input_time = host_get_time();
  app_run.button_held = held;
}

int stick_pressure(int v) { return std::clamp((v - 8192) * 256 / 22528, 0, 255); }

void host_get_button_states(int player, uint8_t out[16]) {
  if (kelm_joystick_inited && player >= 0 && player < KELM_MAX_CONTROLLERS) {
    auto axis_pair = [&](int a, int b, int byte) {
      int x = 0, y = 0;
      kelm_get_joystick_axes(player, a, b, &x, &y);
      if (x < 0) out[byte] = static_cast<uint8_t>(stick_pressure(-x));
      if (x > 0) out[byte + 1] = static_cast<uint8_t>(stick_pressure(x));
      if (y < 0) out[byte + 2] = static_cast<uint8_t>(stick_pressure(-y));
      if (y > 0) out[byte + 3] = static_cast<uint8_t>(stick_pressure(y));
    };
    axis_pair(0, 1, 0);
    axis_pair(2, 3, 8);
    int jx, jy, bits = 0;
    kelm_get_joystick(player, &jx, &jy, &bits);
    static constexpr struct {
      int button, byte;
    } map[] = {{13, 0}, {14, 1}, {11, 2}, {12, 3}, {0, 4},  {2, 5},
               {6, 6},  {5, 6},  {1, 12}, {3, 13}, {9, 14}, {10, 15}};
    for (const auto &m : map)
      if (bits & (1 << m.button)) out[m.byte] = 255;
  }
  if (player != 0) return;
  static constexpr struct {
    int scancode, byte;
  } keys[] = {{SDL_SCANCODE_LEFT, 0}, {SDL_SCANCODE_RIGHT, 1}, {SDL_SCANCODE_UP, 2}, {SDL_SCANCODE_DOWN, 3},
              {SDL_SCANCODE_Z, 4},    {SDL_SCANCODE_C, 4},     {SDL_SCANCODE_X, 5},  {SDL_SCANCODE_V, 5},
              {SDL_SCANCODE_A, 8},    {SDL_SCANCODE_D, 9},     {SDL_SCANCODE_W, 10}, {SDL_SCANCODE_S, 11},
              {SDL_SCANCODE_F, 12},   {SDL_SCANCODE_G, 13},    {SDL_SCANCODE_Q, 14}, {SDL_SCANCODE_E, 15}};
  for (const auto &k : keys)
    if (key_state[k.scancode]) out[k.byte] = 255;
  if (key_state[SDL_SCANCODE_RETURN] && !key_state[SDL_SCANCODE_LALT] && !key_state[SDL_SCANCODE_RALT])
    out[6] = 255;
}

}  // namespace tvhost
