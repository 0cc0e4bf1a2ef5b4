// The console as the engine drives it, in this process: start-up with a window under SDL's
// dummy video driver, frames on a test clock, keys typed through the engine's input seam, and
// the console text read back from the screen through the console font.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "console/audio/audio.h"
#include "console/carts/working_cart.h"
#include "console/lua/lua.h"
#include "console/runtime/machine.h"
#include "console/shell/shell.h"
#include "engine/datetime.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"
#include "engine/platform/platform_seam.h"
#include "engine/program.h"
#include "engine/vok.h"
#include "programs/zandev_wiring.h"
#include "tests/support/run_program.h"

namespace shell_test {

class Console : public ::testing::Test {
 protected:
  std::string home;
  std::string root;  // the console's root folder
  int clock = 0;

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    home = vt_test::make_temp_dir("kqshell");
    root = home + "/carts/";
    mkdir(root.c_str(), 0755);
    setenv("HOME", home.c_str(), 1);
    // The data file lies beside the program; the tests run from the build's bin folder.
    kelm_seam_reset();
    kelm_seam_enable(1);
    clock = 1000;
    kelm_seam_set_time(clock);
  }
  void TearDown() override {
    kelm_exit();
    kelm_set_program_services(nullptr);
    kelm_seam_enable(0);
    kelm_seam_clear_time();
    vt_test::remove_tree(home);
  }

  void start(std::vector<std::string> args = {}) {
    std::vector<std::string> all = {vt_test::bin_path("kq_shell_tests"), "-root_path", root};
    all.insert(all.end(), args.begin(), args.end());
    argv_store = all;
    argv.clear();
    for (auto &a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    kelm_argc = (int)argv.size() - 1;
    kelm_argv = argv.data();
    zandev_install_services();
    // The console's own shut-down, so the end of each case closes what its start opened (the
    // browser's lists, the working cart), as the program's end does: the next case starts anew.
    // The end of the process keeps the engine's stand-in, which aborts.
    const KelmProgramServices console = zandev_program_services(nullptr);
    kelm_set_program_services(&console);
    kelm_main_init(kelm_argc, kelm_argv);
    kelm_quit = 0;
  }

  // One host frame of the engine's loop, 34 ms after the last one: one machine step at 30 fps.
  void frame() {
    clock += 34;
    kelm_seam_set_time(clock);
    kelm_handle_messages();
    skip_frame = 0;
    kelm_main_update();
    if (!skip_frame) kelm_main_draw();
  }
  template <typename P>
  bool frames_until(P done, int limit = 400) {
    for (int i = 0; i < limit; i++) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  // The window's scale and where console pixel (0, 0) lies in it, found from two probes of the
  // pointer.
  void window_probe(int &scale, int &left, int &top) {
    int x0, y0, x1, y1;
    kelm_seam_mouse_move(200, 200);
    frame();
    kelm_get_mouse(&x0, &y0, nullptr);
    kelm_seam_mouse_move(600, 600);
    frame();
    kelm_get_mouse(&x1, &y1, nullptr);
    scale = 400 / std::max(1, x1 - x0);
    left = 200 - x0 * scale;
    top = 200 - y0 * scale;
  }
  void boot_to_prompt() {
    start();
    ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
    frame();
  }

  // An empty console screen with the cursor at its top, so the next output is all it shows.
  void clear_screen() {
    kelm_clear_bitmap(pstate.displays[0]);
    pstate.cursor_y = 0;
  }

  // Frames until a typed command has finished and the prompt is back.
  void settle() {
    frames_until(
        [] {
          return pstate.machine_state == MACHINE_CONSOLE && pstate.listing_state == LISTING_NONE &&
                 !pstate.pending_command;
        },
        60);
    frame();
  }

  void type(const std::string &text) {
    for (char c : text) {
      char s[2] = {c, 0};
      kelm_seam_text(s);
      frame();
    }
  }
  // A key pressed and released, with a modifier key held around it when one is given.
  void press(int scancode, int modifier = 0) {
    if (modifier) kelm_seam_key(modifier, 1);
    kelm_seam_key(scancode, 1);
    frame();
    kelm_seam_key(scancode, 0);
    if (modifier) kelm_seam_key(modifier, 0);
    frame();
  }
  // The engine ignores a ctrl key within 39 ms of the last typed character.
  void ctrl(int scancode) {
    frame();
    frame();
    press(scancode, 224);
  }
  // A ctrl shortcut; the message it leaves in the bar.
  const char *ctrl_message(int scancode) {
    ctrl(scancode);
    return shell.message_text;
  }
  void enter(const std::string &line) {
    type(line);
    press(40);  // Return
  }

  // The console text: each 6-pixel row of display 0 read back glyph by glyph.
  std::vector<std::string> screen_lines() {
    std::vector<std::string> lines;
    KelmBitmap *s = pstate.displays[0];
    for (int y = 0; y + 5 <= 128; y += 6) {
      std::string line;
      for (int x = 0; x + 3 <= 128; x += 4) line += glyph_at(s, x, y);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  std::string screen_text() {
    std::string t;
    for (auto &l : screen_lines()) t += l + "\n";
    return t;
  }
  // The console-font glyph at (x, y): ' ' where nothing is drawn, '?' for ink of no glyph.
  char glyph_at(KelmBitmap *s, int x, int y) {
    return glyph_of(s, x, y, [](uint8_t p) { return p != 0; });
  }
  // The glyph drawn in one colour at (x, y), whatever lies around it.
  char glyph_in(KelmBitmap *s, int x, int y, int colour) {
    return glyph_of(s, x, y, [colour](uint8_t p) { return (p & 15) == colour; });
  }
  // The text drawn in one colour on display 0 from (x, y), `chars` glyphs 4 pixels apart, with
  // no trailing blanks.
  std::string text_at(int x, int y, int colour, int chars) {
    std::string text;
    for (int k = 0; k < chars; k++) text += glyph_in(pstate.displays[0], x + 4 * k, y, colour);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  template <typename Ink>
  char glyph_of(KelmBitmap *s, int x, int y, Ink ink) {
    bool any = false;
    for (int dy = 0; dy < 5; dy++)
      for (int dx = 0; dx < 3; dx++) any |= ink(s->rows[y + dy][x + dx]);
    if (!any) return ' ';
    for (int code = 33; code < 128; code++) {
      KelmBitmap *g = static_cast<KelmBitmap *>(cvok_get_item(pstate.console_font, code, CVOK_TYPE_BITMAP));
      if (!g) continue;
      bool same = true;
      for (int dy = 0; dy < 5 && same; dy++)
        for (int dx = 0; dx < 3 && same; dx++) same = (g->rows[dy][dx] != 0) == ink(s->rows[y + dy][x + dx]);
      if (same) return (char)code;
    }
    return '?';
  }
  double global_number(const char *name) {
    kqlua::lua_getglobal(L0_cart, name);
    double v = kqlua::lua_tonumberx(L0_cart, -1, nullptr) / 65536.0;
    kqlua::lua_settop(L0_cart, -2);
    return v;
  }
  void write_file(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

  std::vector<std::string> argv_store;
  std::vector<char *> argv;
};

// The per-user folder's backups.
inline std::string backup_folder() {
  char folder[KELM_PATH_MAX];
  backup_folder_path(folder);
  return folder;
}

// The backups by name, with their bytes (last_run.kq, which every run writes again, left out).
inline std::map<std::string, std::string> backup_files() {
  std::map<std::string, std::string> kept;
  const std::string folder = backup_folder();
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && std::string(e->d_name) != "last_run.kq")
        kept[e->d_name] = vt_test::read_file(folder + e->d_name);
    closedir(d);
  }
  return kept;
}

// The backups made since the last call: their bytes; the files are removed.
inline std::vector<std::string> take_backups() {
  std::vector<std::string> got;
  const std::string folder = backup_folder();
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string p = folder + e->d_name;
      got.push_back(vt_test::read_file(p));
      ::unlink(p.c_str());
    }
    closedir(d);
  }
  return got;
}

// The console whose backups are all made in one second, so that every keep meets the name of
// the one before.
class OneSecondBackups : public Console {
 protected:
  static void one_second(KelmDateTime *now) { *now = {2026, 12, 17, 6, 25, 55}; }
  void SetUp() override {
    Console::SetUp();
    cart_backup_clock = one_second;
  }
  void TearDown() override {
    cart_backup_clock = nullptr;
    Console::TearDown();
  }
};

inline const char *const kCartHeader = "zandev cartridge // https://www.zandev.net\nversion 43\n__lua__\n";

// The console booted to its prompt with the pointer driven in console screen pixels: an editor
// view opened from the prompt, and clicks and drags at screen positions.
class EditorWindow : public Console {
 protected:
  int scale = 1, left = 0, top = 0;

  void SetUp() override {
    Console::SetUp();
    boot_to_prompt();
    window_probe(scale, left, top);
  }
  // Escape at the prompt returns to the editor view last shown.
  void open_view(EditorView view) {
    pstate.last_editor_view = view;
    press(41);
    ASSERT_EQ(pstate.editor_view, view);
  }
  void rebuild() {
    pstate.rebuild_view = 1;
    frame();
  }
  void move_to(int sx, int sy) {
    kelm_seam_mouse_move(left + sx * scale + scale / 2, top + sy * scale + scale / 2);
    frame();
  }
  // The peak of what the mixer makes of the next few ticks, rendered as the audio device would.
  static int rendered_peak(int ticks = 8) {
    int16_t tick[KQ_TICK_SAMPLES];
    int peak = 0;
    kelm_lock_audio();
    for (int t = 0; t < ticks; t++) {
      kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(tick), (int)sizeof tick);
      for (int16_t s : tick) peak = std::max(peak, std::abs((int)s));
    }
    kelm_unlock_audio();
    return peak;
  }
  // A left click, with a key held around it when one is given.
  void click(int sx, int sy, int key = 0) {
    move_to(sx, sy);
    if (key) kelm_seam_key(key, 1);
    kelm_seam_mouse_button(1, 1);
    frame();
    kelm_seam_mouse_button(1, 0);
    frame();
    if (key) kelm_seam_key(key, 0);
    frame();
  }
};

}  // namespace shell_test
