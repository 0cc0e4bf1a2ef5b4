// A machine on a temporary root folder for the system functions of the API (the runtime's tests)
// and the prompt's commands (the shell's): prompt calls are made as the prompt makes them (no
// program running), cart calls from a running cart. The base is the machine with the
// neighbours of the test program.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/lua/lauxlib.h"
#include "console/runtime/api_system.h"
#include "console/runtime/machine.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/platform/misc_plat.h"

namespace commands_test {

inline std::vector<std::string> &opened() {
  static std::vector<std::string> o;
  return o;
}
inline void record_open(const char *path) { opened().push_back(path); }

inline bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline void touch(const std::string &path, const std::string &text = "") {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class MachineBase>
class CommandsOn : public MachineBase {
 protected:
  std::string base, root;
  void SetUp() override {
    MachineBase::SetUp();
    char tmpl[] = "/tmp/kq_cmd_XXXXXX";
    base = mkdtemp(tmpl);
    root = base + "/carts";
    mkdir(root.c_str(), 0755);
    mkdir((base + "/carts2").c_str(), 0755);  // a sibling whose name extends the root's
    mkdir((root + "/games").c_str(), 0755);
    snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
    pstate.current_folder[0] = 0;
    cart_state.current_folder[0] = 0;
    reset_command_state();
    opened().clear();
    commands_folder_opener = record_open;
    this->cart("x = 1");  // a Lua machine for the commands
    // The prompt calls load through the chunk header's wrapper, which ends the frame; a
    // direct call here needs the native function.
    kqlua::lua_pushcclosure(L0_cart, kq_load, 0);
    kqlua::lua_setglobal(L0_cart, "raw_load");
  }
  void TearDown() override {
    commands_folder_opener = kelm_launch_html;
    std::string cmd = "rm -rf '" + base + "'";
    if (system(cmd.c_str())) {
    }
    pstate.root_path[0] = 0;
    cart_state.root_folder[0] = 0;
    cart_state.current_folder[0] = 0;
    MachineBase::TearDown();
  }
  // A line as the prompt runs it: no program, the cart-running flag clear. Returns the
  // console text.
  std::string prompt_call(const std::string &code) {
    pstate.machine_state = MACHINE_CONSOLE;
    pstate.running_cart = RUNNING_COMMAND;
    // The prompt runs its line in a thread that can yield for the budget; this plain call
    // cannot, so it runs without a slice budget.
    kqlua::lua_set_cpu_cycles_slice_max(0x7FFFFFFF);
    kqlua::cpu_cycles_slice = 0;
    return rt_test::console_output([&] {
      kqlua::luaL_loadstring(L0_cart, code.c_str());
      if (kqlua::lua_pcallk(L0_cart, 0, 0, 0, 0, nullptr) != 0) {
        const char *e = kqlua::lua_tolstring(L0_cart, -1, nullptr);
        printf("error: %s\n", e ? e : "?");
      }
      kqlua::lua_settop(L0_cart, 0);
    });
  }
};

}  // namespace commands_test
