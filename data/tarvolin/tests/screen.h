// The desktop as a test meets it: the whole machine booted in-process, keys and the pointer
// injected into SDL's event queue, what the user would see read back from the picture the
// window shows. TV_DESKTOP_SHOTS=folder keeps a PNG of each check.
#pragma once
#include <SDL.h>
#include <SDL_syswm.h>
#include <lodepng.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "programs/tarvolin_wiring.h"
#include "tests/support/program_end.h"
#include "tests/support/run_program.h"
#include "workstation/host/host.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/video.h"

namespace tv_screen {

// The user's folder under `home` as the tests hand it to the machine: the host's Desktop
// folder beside it, a drive mounted at / and network hosts that lead nowhere. Sets HOME.
inline std::string make_user(const std::string &home) {
  setenv("HOME", home.c_str(), 1);
  mkdir((home + "/Desktop").c_str(), 0755);
  const std::string user = home + "/h";
  mkdir(user.c_str(), 0755);
  mkdir((user + "/drive").c_str(), 0755);
  vt_test::write_file(user + "/tarvolin_config.txt",
                      "# tarvolin config\n\nmount / " + user +
                          "/drive\nweb_host http://127.0.0.1:9\nchannel_host http://127.0.0.1:9\n");
  return user;
}

// The machine started in-process with `user` as its home; once per test program. Its exit
// ends the process through an end as the program's main installs, so a death test sees the
// program's status.
inline void start_machine(const std::string &user) {
  std::string a0 = "tarvolin", a1 = "-home", a2 = user;
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  vt_test::install_program_end();
  tarvolin_install_services();
  tarvolin_start(3, argv);
}

// SDL's video driver for the tests: TV_TEST_VIDEO's (x11 under Xvfb), else the dummy one.
inline void choose_video_driver() {
  const char *driver = getenv("TV_TEST_VIDEO");
  setenv("SDL_VIDEODRIVER", driver != nullptr ? driver : "dummy", 1);
}

// Frames until the window manager runs and the boot is over; false when that never comes.
inline bool wait_for_desktop() {
  for (int f = 0; f < 600 && !(app_run.wm_ready && app_run.boot_finished); f++) system_frame();
  return app_run.wm_ready && app_run.boot_finished;
}

// The user of a test program whose death tests' children run the program again: its home is
// a new folder, or the one the environment variable `env` names in a child. The video goes
// through the driver TV_TEST_VIDEO names (SDL's dummy one by default), the sound nowhere.
inline std::string shared_user(const char *env, const char *prefix) {
  choose_video_driver();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const char *given = getenv(env);
  const std::string home = given != nullptr ? given : vt_test::make_temp_dir(prefix);
  setenv(env, home.c_str(), 1);
  return make_user(home);
}

// One machine per test program: the first test starts it, every later one reboots it; true
// once its desktop is up.
inline bool boot_desktop(const std::string &user, bool *started) {
  if (!*started) {
    start_machine(user);
    *started = true;
  } else {
    app_run.reboot_requested = 1;
    system_frame();
  }
  if (!wait_for_desktop()) return false;
  for (int i = 0; i < 10; i++) system_frame();
  return true;
}

// The system font, read from the start-up library itself: character -> five rows of three
// bits (4 the left column).
inline const std::map<char, std::string> &font() {
  static std::map<char, std::string> glyphs = [] {
    std::map<char, std::string> g;
    std::ifstream in(vt_test::source_path("data/tarvolin/system/lib/head.lua"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("local FONT = {");
    // Each glyph is a quoted run of five octal digits.
    char c = 32;
    for (size_t i = at; i + 6 < text.size() && c <= 126; i++) {
      if (text[i] != '"' || text[i + 6] != '"') continue;
      const std::string digits = text.substr(i + 1, 5);
      if (digits.find_first_not_of("01234567") != std::string::npos) continue;
      g[c++] = digits;
      i += 6;
    }
    return g;
  }();
  return glyphs;
}

inline uint32_t pixel(int x, int y) {
  if (x < 0 || y < 0 || x >= 480 || y >= 270) return 0xFF000000;
  return back_page[y * 480 + x] & 0xFFFFFF;
}

// The id of the running process of that name (the last in the list), -1 when none runs.
inline int64_t process_id_named(const std::string &name) {
  int64_t id = -1;
  for (int i = 0; i < get_process_count(); i++) {
    const Process *p = get_process_by_index(i);
    if (p != nullptr && p->state == PROCESS_RUNNING && name == p->name) id = p->id;
  }
  return id;
}

// Whether `s` stands at (x, y) of the picture in colour fg on bg (a cell of 4x7 a character,
// the glyph in its top-left 3x5).
inline bool text_at(const std::string &s, uint32_t fg, uint32_t bg, int x, int y) {
  const auto &f = font();
  for (size_t i = 0; i < s.size(); i++) {
    const std::string &rows = f.at(s[i]);
    for (int r = 0; r < 5; r++)
      for (int c = 0; c < 4; c++) {
        const bool lit = c < 3 && ((rows[r] - '0') >> (2 - c) & 1);
        if (pixel(x + 4 * static_cast<int>(i) + c, y + r) != (lit ? fg : bg)) return false;
      }
  }
  return true;
}

// Where `s` stands in the picture in colour fg on bg, from row `top` down, as the pixel index
// of its first character; -1 when nowhere.
inline int find_text(const std::string &s, uint32_t fg, uint32_t bg, int top = 0) {
  const int w = 4 * static_cast<int>(s.size());
  for (int y = top; y + 5 <= 270; y++)
    for (int x = 0; x + w <= 480; x++)
      if (text_at(s, fg, bg, x, y)) return y * 480 + x;
  return -1;
}

// How many times `s` stands in the picture in colour fg on bg, from row `top` down.
inline int count_text(const std::string &s, uint32_t fg, uint32_t bg, int top = 0) {
  const int w = 4 * static_cast<int>(s.size());
  int n = 0;
  for (int y = top; y + 5 <= 270; y++)
    for (int x = 0; x + w <= 480; x++) n += text_at(s, fg, bg, x, y) ? 1 : 0;
  return n;
}

// Pixels of colour c in the picture, and the box around them.
struct Area {
  int count = 0, x0 = 480, y0 = 270, x1 = -1, y1 = -1;
};
inline Area area_of(uint32_t c) {
  Area a;
  for (int y = 0; y < 270; y++)
    for (int x = 0; x < 480; x++)
      if (pixel(x, y) == c) {
        a.count++;
        a.x0 = std::min(a.x0, x), a.y0 = std::min(a.y0, y);
        a.x1 = std::max(a.x1, x), a.y1 = std::max(a.y1, y);
      }
  return a;
}

inline void keep_shot(const std::string &name) {
  const char *dir = getenv("TV_DESKTOP_SHOTS");
  if (dir == nullptr) return;
  std::vector<uint8_t> rgba(480 * 270 * 4);
  for (int i = 0; i < 480 * 270; i++) {
    rgba[4 * i] = back_page[i] >> 16 & 255;
    rgba[4 * i + 1] = back_page[i] >> 8 & 255;
    rgba[4 * i + 2] = back_page[i] & 255;
    rgba[4 * i + 3] = 255;
  }
  lodepng_encode32_file((std::string(dir) + "/" + name + ".png").c_str(), rgba.data(), 480, 270);
}

inline void push_key(SDL_Scancode sc, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  SDL_PushEvent(&e);
}

inline void push_text(const std::string &text) {
  for (size_t at = 0; at < text.size(); at += 16) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "%s", text.substr(at, 16).c_str());
    SDL_PushEvent(&e);
  }
}

inline void frames(int n) {
  for (int i = 0; i < n; i++) system_frame();
}

// A key, alone or with modifiers held in the same frame, then a frame for it to arrive; the
// modifiers are let go again.
// Frames until `done` holds, at most `most`; whether it came.
template <typename Done>
inline bool wait_until(Done done, int most = 600) {
  for (int f = 0; f < most; f++) {
    if (done()) return true;
    frames(1);
  }
  return done();
}

inline void press(SDL_Scancode sc, SDL_Scancode mod = SDL_SCANCODE_UNKNOWN,
                  SDL_Scancode mod2 = SDL_SCANCODE_UNKNOWN) {
  if (mod != SDL_SCANCODE_UNKNOWN) push_key(mod);
  if (mod2 != SDL_SCANCODE_UNKNOWN) push_key(mod2);
  push_key(sc);
  frames(2);
  push_key(sc, false);
  if (mod2 != SDL_SCANCODE_UNKNOWN) push_key(mod2, false);
  if (mod != SDL_SCANCODE_UNKNOWN) push_key(mod, false);
  frames(2);
}

// The pointer at (x, y) of the picture with buttons mb, as the host layer tells the window
// manager (the dummy video driver keeps no pointer of its own to move).
inline void pointer(int x, int y, int mb) {
  char text[96];
  snprintf(text, sizeof text, "{event=\"mouse\",mx=%d,my=%d,mb=%d}", x, y, mb);
  send_input_event(text);
  frames(2);
}

inline void click(int x, int y) {
  pointer(x, y, 1);
  pointer(x, y, 0);
}

// The local `name` of the window manager's code pushed on its state's stack; false when
// missing. It is a local of wm.lua's chunk (at whichever level of its suspended stack), or of
// one of the parts it loads beside it (wm/*.lua), which lives on as an upvalue of the
// functions that part puts in the table the parts share (`desk`, a local of wm.lua).
inline bool wm_local(tvlua::lua_State *L, const char *name) {
  using namespace tvlua;
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar) != 0; level++) {
    for (int n = 1;; n++) {
      const char *local = lua_getlocal(L, &ar, n);
      if (local == nullptr) break;
      if (strcmp(local, name) == 0) return true;
      lua_settop(L, -2);
    }
  }
  for (int level = 0; lua_getstack(L, level, &ar) != 0; level++) {
    for (int n = 1;; n++) {
      const char *local = lua_getlocal(L, &ar, n);
      if (local == nullptr) break;
      if (strcmp(local, "desk") == 0 && lua_type(L, -1) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
          if (lua_type(L, -1) == LUA_TFUNCTION)
            for (int u = 1;; u++) {
              const char *up = lua_getupvalue(L, -1, u);
              if (up == nullptr) break;
              if (strcmp(up, name) == 0) {
                // the value above the function, key and table it was found through
                lua_rotate(L, -4, 1);
                lua_settop(L, -4);
                return true;
              }
              lua_settop(L, -2);
            }
          lua_settop(L, -2);
        }
      }
      lua_settop(L, -2);
    }
  }
  return false;
}

// Field `key` (an integer index, or a string) of the table on top, as an integer; -1 when it
// is none.
inline int64_t field_int(tvlua::lua_State *L, const char *key) {
  using namespace tvlua;
  lua_pushstring(L, key);
  lua_rawget(L, -2);
  const int64_t v = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, nullptr) : -1;
  lua_settop(L, -2);
  return v;
}

// The program `name` as PATH finds it; "" when it is nowhere.
inline std::string on_path(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string file = dirs.substr(at, end - at) + "/" + name;
    if (end > at && access(file.c_str(), X_OK) == 0) return file;
    at = end + 1;
  }
  return "";
}

// Runs a program to its end while the machine goes on a frame at a time; its exit status (-1
// when it could not start or was ended by a signal).
inline int run_beside_frames(const std::string &program, const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) frames(1);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the window manager shows the window of process `id`: x, y, w and h of its body, or
// x = -1 when it has none.
struct Box {
  int64_t x = -1, y = -1, w = 0, h = 0;
};
inline Box window_box(int64_t id) {
  using namespace tvlua;
  Box box;
  lua_State *L = get_process(3)->L;
  const int top = lua_gettop(L);
  if (wm_local(L, "wins"))
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, -1)); i++) {
      lua_rawgeti(L, -1, i);
      if (field_int(L, "id") == id)
        box = {field_int(L, "x"), field_int(L, "y"), field_int(L, "w"), field_int(L, "h")};
      lua_settop(L, -2);
    }
  lua_settop(L, top);
  return box;
}

// The X window the machine shows itself in, as xdotool names it; "" without a real X server's
// window (SDL's dummy driver) or without xdotool.
inline std::string x_window() {
  if (getenv("TV_TEST_VIDEO") == nullptr || !tvhost::host_has_window() || on_path("xdotool").empty())
    return "";
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(SDL_GetWindowFromID(tvhost::host_window_id()), &wm) ||
      wm.subsystem != SDL_SYSWM_X11)
    return "";
  return std::to_string(wm.info.x11.window);
}

// The person clicks at (x, y) of the picture: under a real X server the mouse's button goes
// down and up there through the X server, as a mouse makes it (xdotool); otherwise the window
// manager is told as the host layer tells it.
inline void person_click(int x, int y) {
  const std::string window = x_window();
  if (window.empty()) return click(x, y);
  tvhost::HostRect r;
  tvhost::get_dest_rect(&r);
  const int wx = r.x + (2 * x + 1) * r.w / (2 * 480), wy = r.y + (2 * y + 1) * r.h / (2 * 270);
  run_beside_frames(on_path("xdotool"),
                    {"mousemove", "--window", window, std::to_string(wx), std::to_string(wy), "click", "1"});
  frames(2);
}

// Under a real X server with xdotool: the keyboard's focus put on the machine's window, and
// xdotool's path to type real keys with; "" anywhere else, where keys are pushed as events.
inline std::string real_keyboard() {
  const std::string window = x_window();
  if (window.empty()) return "";
  const std::string xdotool = on_path("xdotool");
  // the keys that come with a focus are not taken for a moment, which passes before the typing
  if (run_beside_frames(xdotool, {"windowfocus", "--sync", window}) != 0) return "";
  const bool focused = wait_until(
      [] {
        return app_run.focus != 0 && static_cast<int64_t>(app_run.focus_time) + 100 < tvhost::host_get_time();
      },
      100000);
  return focused ? xdotool : "";
}

// A line typed into the focused window and entered.
inline void type_line(const std::string &line) {
  push_text(line);
  frames(1);
  press(SDL_SCANCODE_RETURN);
  frames(4);
}

// The text of a file of `bytes` bytes, numbered lines of 40 characters.
inline std::string numbered_text(size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (int n = 1; text.size() < bytes; n++) {
    char line[48];
    snprintf(line, sizeof line, "line %07d of a long text, kept as it is\n", n);
    text += line;
  }
  return text;
}

}  // namespace tv_screen
