// Test harness for the console machine: builds the machine, loads cart code (tabs joined with
// "\n-->8\n"), runs frames as the shell would, and reads memory, globals, the screen and the
// console text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/lua/lua.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "engine/disk.h"
#include "engine/gfx.h"

namespace rt_test {

// Neighbour stand-ins record what the runtime asked of them.
struct Neighbours {
  int cursor_crs = 0;
  int glitches = 0;
  int gpio_writes = 0;
  int last_gpio_pin = -1, last_gpio_value = -1;
  int stop_all_sounds = 0;
  int navigations = 0;
  int nav_line = 0, nav_tab = 0;
};
Neighbours &neighbours();
// Installs the recording stand-ins (these and audio_standin.h) in the runtime's service tables;
// every machine test starts with them.
void install_neighbours();

// A per-process temporary HOME, so backups and cart files never touch the user's folders.
inline const std::string &temp_home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/kq_runtime_test_XXXXXX";
    std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("HOME", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

// The machine with the neighbours a test program installs: the recording stand-ins in the
// runtime's tests (Machine below), the real shell in the shell's.
class MachineBase : public ::testing::Test {
 protected:
  virtual void install_services() = 0;
  void SetUp() override {
    // As in a fresh process, whatever an earlier test of this one changed: the temporary HOME
    // and a new, empty working cart with no file, root or parameter.
    setenv("HOME", temp_home().c_str(), 1);
    kelm_destroy_zandev_cart(cart_state.cart);
    cart_state = zandev_cart_state{};
    install_services();
    if (!cart_state.cart) cart_state.cart = kelm_create_zandev_cart();
    cart_state.cart->code[0] = 0;
    zandev_machine_init();
    pstate.exec_mode = EXEC_HEADLESS;  // console text to standard output while no program runs
    app = zandev_app{};
    app.host_framerate_control = HOST_FRAMERATE_AUTO;
    cart_notes_on_stderr = false;  // a headless start of an earlier test set it
  }
  void TearDown() override { zandev_machine_exit(); }

  // Loads the code as the working cart's and starts it as the shell does for a run request.
  void run(const std::string &code) {
    snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "%s", code.c_str());
    pstate.pending_command = COMMAND_RUN;
    run_cart();
    pstate.pending_command = COMMAND_NONE;
  }

  // One machine step of the shell: a slice, and the overrun mark when the frame is unfinished.
  void step() {
    run_slice();
    if (pstate.machine_state == MACHINE_RUNNING && pstate.holdframe) app.frame_overrun = 1;
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) step();
  }

  // Runs the code as a cart for the given frames (the code runs on the first).
  void cart(const std::string &code, int n = 1) {
    run(code);
    frames(n);
  }

  // A prompt line: compiled into the command thread and run to its end.
  void prompt(const std::string &line, int max_steps = 10) {
    run_program(line.c_str(), 1);
    for (int i = 0; i < max_steps && pstate.machine_state == MACHINE_RUNNING; i++) step();
  }

  double number(const char *global) {
    kqlua::lua_getglobal(L0_cart, global);
    double v = kqlua::lua_tonumberx(L0_cart, -1, nullptr) / 65536.0;
    kqlua::lua_settop(L0_cart, -2);
    return v;
  }
  std::string text(const char *global) {
    kqlua::lua_getglobal(L0_cart, global);
    size_t n = 0;
    int type = kqlua::lua_type(L0_cart, -1);
    const char *s =
        type == LUA_TSTRING || type == LUA_TNUMBER ? kqlua::lua_tolstring(L0_cart, -1, &n) : nullptr;
    std::string r = s                      ? std::string(s, n)
                    : type == LUA_TBOOLEAN ? (kqlua::lua_toboolean(L0_cart, -1) ? "true" : "false")
                                           : "<nil>";
    kqlua::lua_settop(L0_cart, -2);
    return r;
  }
  // Expected numbers and texts of globals {name, value}; a failure names the global.
  void expect_numbers(std::initializer_list<std::pair<const char *, double>> want) {
    for (auto [name, v] : want) EXPECT_EQ(number(name), v) << name;
  }
  void expect_texts(std::initializer_list<std::pair<const char *, const char *>> want) {
    for (auto [name, v] : want) EXPECT_EQ(text(name), v) << name;
  }
  bool is_nil(const char *global) {
    kqlua::lua_getglobal(L0_cart, global);
    bool r = kqlua::lua_type(L0_cart, -1) == LUA_TNIL;
    kqlua::lua_settop(L0_cart, -2);
    return r;
  }

  int peek(int a) { return zandev_peek(&pstate, pstate.ram_cart, a); }
  void poke(int a, int v) { zandev_poke(&pstate, pstate.ram_cart, a, v); }
  int pixel(int x, int y) { return pstate.displays[0]->rows[y][x]; }
  // Pixels of colour c on the whole display.
  int count_colour(int c) {
    int n = 0;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) n += pixel(x, y) == c;
    return n;
  }

  std::string error_log() {
    if (!app.error_log) return "";
    return std::string(reinterpret_cast<const char *>(app.error_log->data), (size_t)app.error_log->size);
  }
};

class Machine : public MachineBase {
 protected:
  void install_services() override {
    neighbours() = Neighbours{};
    install_neighbours();
  }
};

// A started cart's draw target, cleared to colour 0 with no clip and no fill pattern, for the
// raster tests that draw straight into it.
class BlankTarget : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    run("x=1");
    frames(1);
    t = pstate.draw_target;
    kelm_reset_clip(t);
    kelm_rectfill(t, 0, 0, 127, 127, 0);
    pstate.fill_pattern = 0;
  }
  KelmBitmap *t = nullptr;
};

// Runs fn and returns what it printed on standard output.
template <typename F>
std::string console_output(F fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace rt_test
