// The globals a new process gets, with every layer's services installed: every name, in the
// machine's fixed order, and each alias the same function as the name it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/api.h"
#include "workstation/host/host.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/signals.h"
#include "workstation/kernel/tests/process_fixture.h"

namespace {

using namespace tvlua;

// What a new process gets after the system API: the machine's requests by name, the names the
// kernel and the cartridge agree on, the host globals, USERDATA, the sockets.
constexpr const char *kAfterTheApi[] = {
    "SIG",
    "PID",
    "PROC",
    "STAT",
    "SYSPATH",
    "_req_host_clipboard_text",
    "_get_host_clipboard_text",
    "_set_host_clipboard_text",
    "_open_host_path",
    "USERDATA",
    "_create_tcp_socket",
    "_create_udp_socket",
    "_close_socket",
    "_read_socket",
    "_sock_status",
    "_accept_socket",
    "_write_socket",
};

class Registration : public ProcessFixture {};

// Adds a process's globals to S, logging each new one; the names in the order they were set.
// The base library's load goes first, so that the system's own load is logged where it is
// registered.
std::vector<std::string> logged_process_globals(lua_State *S) {
  const char *log = R"lua(
    load = nil
    order = {}
    setmetatable(_G, {__newindex = function(t, k, v) order[#order + 1] = k; rawset(t, k, v) end})
  )lua";
  EXPECT_EQ(luaL_dostring(S, log), LUA_OK);
  add_process_globals(S);
  lua_getglobal(S, "order");
  std::vector<std::string> order;
  for (lua_Integer i = 1; lua_geti(S, -1, i) == LUA_TSTRING; i++) {
    order.emplace_back(lua_tostring(S, -1));
    lua_pop(S, 1);
  }
  lua_settop(S, 0);
  return order;
}

TEST_F(Registration, ANewProcessGetsEveryGlobalInOrder) {
  tarvolin_install_services();
  HostServices h = host_services;
  h.add_globals = tvhost::host_add_public_c_functions;  // start-up installs it with the host
  host_set_services(&h);
  lua_State *S = luaL_newstate();
  ASSERT_NE(S, nullptr);
  luaL_openlibs(S);
  const std::vector<std::string> order = logged_process_globals(S);
  std::vector<std::string> want(api_global_order().begin(), api_global_order().end());
  want.insert(want.end(), std::begin(kAfterTheApi), std::end(kAfterTheApi));
  EXPECT_EQ(order, want);

  for (const std::string &name : want) {
    const bool table = name == "USERDATA" || name == "SIG" || name == "PID" || name == "PROC" ||
                       name == "STAT" || name == "SYSPATH";
    EXPECT_EQ(lua_getglobal(S, name.c_str()), table ? LUA_TTABLE : LUA_TFUNCTION) << name;
    lua_pop(S, 1);
  }
  const char *aliases = R"lua(
    local same = {t = time, printh = _printh, _vok = vok, _vok_raw = vok, _fetch_local = fetch,
      _store_local = store, ls = _ls, mkdir = _mkdir, fstat = _fstat, fullpath = _fullpath,
      _fcopy = cp, send_message = _send_message_raw, flip = _flip, mount = _mount, pwd = _pwd,
      cd = _cd, fetch_udat = _fetch_udat}
    local wrong = {}
    for alias, f in pairs(same) do
      if rawget(_G, alias) ~= f then wrong[#wrong + 1] = alias end
    end
    return #wrong
  )lua";
  ASSERT_EQ(luaL_dostring(S, aliases), LUA_OK);
  EXPECT_EQ(lua_tointeger(S, -1), 0);
  lua_close(S);
  kernel_reset_services();
}

// The globals a new process gets, in the order they were set.
std::vector<std::string> globals_in_order() {
  lua_State *S = luaL_newstate();
  luaL_openlibs(S);
  std::vector<std::string> order = logged_process_globals(S);
  lua_close(S);
  return order;
}

int a_row(lua_State *) { return 0; }

// Rows from other modules than the real ones: a row the order leaves out comes after the ordered
// ones, the machine's last too, and a network row after the others; a row in the order comes in
// its place, the last row gathered too. The rows are gathered in a room of 256: rows past it
// come at once, before every gathered one.
TEST_F(Registration, RowsOutsideTheOrderAndPastTheRoomStillCome) {
  tarvolin_install_services();
  static std::vector<luaL_Reg> file_rows, net_rows;
  FileServices f = file_services;
  f.fs_add_public_c_functions = [](lua_State *S) { api_set_globals(S, file_rows); };
  kernel_set_file_services(&f);
  NetServices n = net_services;
  n.socket_add_public_c_functions = [](lua_State *S) { api_set_globals(S, net_rows); };
  kernel_set_net_services(&n);

  const auto at = [](const std::vector<std::string> &v, const std::string &name) {
    return std::find(v.begin(), v.end(), name) - v.begin();
  };
  file_rows = {};
  net_rows = {};
  const std::vector<std::string> plain = globals_in_order();
  const auto gathered_before_files = at(plain, "SIG");  // the kernel's and the drawing layer's rows

  file_rows = {{"_file_a", a_row}, {"_file_b", a_row}};
  std::vector<std::string> want = plain;
  // fetch in its place: before the first name after it in the order that is set
  const std::span<const char *const> order = api_global_order();
  auto next = std::find(order.begin(), order.end(), std::string("fetch"));
  while (next != order.end() && at(want, *next) == static_cast<std::ptrdiff_t>(want.size())) ++next;
  ASSERT_NE(next, order.end());
  want.insert(want.begin() + at(want, *next), "fetch");
  want.insert(want.begin() + at(want, "SIG"), {"_file_a", "_file_b"});
  want.push_back("_net_out");
  // the network's rows each way round: the last one gathered in the order, and out of it
  for (const bool in_order_last : {true, false}) {
    if (in_order_last)
      net_rows = {{"_net_out", a_row}, {"fetch", a_row}};
    else
      net_rows = {{"fetch", a_row}, {"_net_out", a_row}};
    EXPECT_EQ(globals_in_order(), want) << in_order_last;
  }

  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 300; i++) names.push_back("_row_" + std::to_string(i));
  file_rows.clear();
  for (const std::string &name : names) file_rows.push_back({name.c_str(), a_row});
  net_rows = {};
  const std::vector<std::string> full = globals_in_order();
  const auto room = 256 - gathered_before_files;  // the file rows gathered
  ASSERT_GT(room, 0);
  ASSERT_EQ(full.size(), plain.size() + 300);
  EXPECT_EQ(full.front(), "_row_" + std::to_string(room));
  EXPECT_EQ(full[299 - room], "_row_299");
  EXPECT_EQ(full[at(full, "SIG") - 1], "_row_" + std::to_string(room - 1));
  kernel_reset_services();
}

// Every function a process gets from the machine is classed by what it may do for a sandboxed
// caller, so a call added later without a class fails here (and is refused to sandboxed
// callers until it has one). A sandboxed process gets, in place of each refused call, one that
// acts on nothing and says why; every other call is the machine's own function.
TEST_F(Registration, EveryCallAProcessGetsIsClassedForSandboxes) {
  tarvolin_install_services();
  HostServices h = host_services;
  h.add_globals = tvhost::host_add_public_c_functions;
  int host_calls = 0;
  static int *counted = &host_calls;
  h.warp_mouse_pointer = [](int, int) { ++*counted; };
  h.set_window_title = [](const char *) { ++*counted; };
  h.set_window_icon = [](const uint8_t *, int, int, const uint32_t *) { ++*counted; };
  host_set_services(&h);
  auto functions = [](lua_State *S) {
    std::vector<std::string> names;
    lua_pushglobaltable(S);
    lua_pushnil(S);
    while (lua_next(S, -2) != 0) {
      if (lua_type(S, -2) == LUA_TSTRING && lua_type(S, -1) == LUA_TFUNCTION)
        names.emplace_back(lua_tostring(S, -2));
      lua_pop(S, 1);
    }
    lua_pop(S, 1);
    return names;
  };
  // the dialect's own libraries come first and are no call of the machine's
  lua_State *base = luaL_newstate();
  luaL_openlibs(base);
  const std::vector<std::string> library = functions(base);
  lua_close(base);

  lua_State *plain = luaL_newstate(), *boxed = luaL_newstate();
  luaL_openlibs(plain);
  luaL_openlibs(boxed);
  add_process_globals(plain);
  proc->sandboxed = 1;
  add_process_globals(boxed);
  int checked = 0;
  const std::span<const char *const> order = api_global_order();
  for (const std::string &name : functions(plain)) {
    // (the machine's load replaces the library's)
    const bool machine = std::find(library.begin(), library.end(), name) == library.end() ||
                         std::find(order.begin(), order.end(), name) != order.end();
    if (!machine) continue;
    checked++;
    const ProcessCall *c = process_call(name.c_str());
    ASSERT_NE(c, nullptr) << name << " has no class in the table of workstation/kernel/sandbox.cpp";
    lua_getglobal(plain, name.c_str());
    lua_getglobal(boxed, name.c_str());
    const bool same = lua_tocfunction(plain, -1) == lua_tocfunction(boxed, -1);
    lua_pop(plain, 1);
    EXPECT_EQ(same, c->cls != CallClass::refused) << name;
    if (c->cls != CallClass::refused) {
      lua_pop(boxed, 1);
      continue;
    }
    // a refused call changes nothing and says why
    ASSERT_EQ(lua_pcall(boxed, 0, LUA_MULTRET, 0), LUA_OK) << name;
    ASSERT_EQ(lua_gettop(boxed), 1) << name;
    EXPECT_EQ(std::string(lua_tostring(boxed, 1)),
              name + ": permission denied: a sandboxed program " + c->sandbox);
    lua_settop(boxed, 0);
  }
  EXPECT_GT(checked, 150);
  for (const char *refused :
       {"_warp_mouse(411, 18)", "_set_host_window_title('Login required')", "_set_host_window_icon()",
        "_open_host_path('https://example.com')", "_set_host_clipboard_text('x')", "mount('/h', '/')"})
    ASSERT_EQ(luaL_dostring(boxed, refused), LUA_OK) << refused;
  EXPECT_EQ(host_calls, 0);
  ASSERT_EQ(luaL_dostring(plain, "_warp_mouse(1, 2) _set_host_window_title('t') _set_host_window_icon()"),
            LUA_OK);
  EXPECT_EQ(host_calls, 3) << "an ordinary process keeps them";
  // a call without a class is refused to a sandboxed process all the same
  static constexpr luaL_Reg unclassed[] = {{"_made_up", [](lua_State *S) {
                                              lua_pushstring(S, "acted");
                                              return 1;
                                            }}};
  api_set_globals(boxed, unclassed);
  ASSERT_EQ(luaL_dostring(boxed, "return _made_up()"), LUA_OK);
  EXPECT_EQ(std::string(lua_tostring(boxed, -1)),
            "permission denied: a sandboxed program may not make a call without a class");
  proc->sandboxed = 0;
  lua_close(plain);
  lua_close(boxed);
  kernel_reset_services();
}

// The machine's request codes are its interface with every program ever written for it: SIG
// carries each one under its name, and nothing else.
TEST_F(Registration, SigNamesEveryMachineRequestByItsCode) {
  static constexpr struct {
    const char *name;
    int code;
  } kCodes[] = {{"claim_audio", 15},
                {"audio_capture", 16},
                {"gif_start", 18},
                {"gif_end", 19},
                {"screenshot", 21},
                {"user_input", 22},
                {"reset_buttons", 23},
                {"quit", 33},
                {"reboot", 34},
                {"boot_line_colours", 35},
                {"latch", 36},
                {"wm_ready", 37},
                {"heap_baseline", 38},
                {"write_back_and_drop", 39},
                {"exclusive", 40},
                {"end_exclusive", 41},
                {"export", 42},
                {"priority_boost", 43},
                {"end_priority_boost", 44},
                {"hold", 46},
                {"end_hold", 47},
                {"write_back", 48},
                {"wm_asks_quit", 49},
                {"run_failed", 50},
                {"mount_desktop", 65}};
  tarvolin_install_services();
  lua_State *S = luaL_newstate();
  ASSERT_NE(S, nullptr);
  luaL_openlibs(S);
  add_process_globals(S);
  ASSERT_EQ(luaL_dostring(S, "local n = 0 for k, v in pairs(SIG) do n = n + 1 end return n"), LUA_OK);
  EXPECT_EQ(lua_tointeger(S, -1), static_cast<lua_Integer>(std::size(kCodes)));
  lua_settop(S, 0);
  for (const auto &c : kCodes) {
    ASSERT_EQ(lua_getglobal(S, "SIG"), LUA_TTABLE);
    EXPECT_EQ(lua_getfield(S, -1, c.name), LUA_TNUMBER) << c.name;
    EXPECT_EQ(lua_tointeger(S, -1), c.code) << c.name;
    lua_settop(S, 0);
  }
  lua_close(S);
  kernel_reset_services();
}

// The system cartridge reads the pids, process states, status values and paths by these names:
// each must stand for what the kernel does with it.
TEST_F(Registration, EveryProcessFindsTheSystemsNames) {
  tarvolin_install_services();
  lua_State *S = luaL_newstate();
  ASSERT_NE(S, nullptr);
  luaL_openlibs(S);
  add_process_globals(S);
  const struct {
    const char *expression;
    const char *value;
  } kNames[] = {
      {"PID.root", "1"},
      {"PID.services", "2"},
      {"PID.wm", "3"},
      {"PROC.running", "0"},
      {"PROC.finished", "1"},
      {"PROC.error", "2"},
      {"STAT.cpu", "1"},
      {"STAT.version", "5"},
      {"STAT.headless", "315"},
      {"STAT.process_flags", "307"},
      {"STAT.file_argument", "316"},
      {"STAT.gif_recording", "320"},
      {"STAT.anything_playing", "498"},
      {"SYSPATH.terminal", "/system/apps/terminal.lua"},
      {"SYSPATH.unsaved_list", "/ram/system/unsaved.txt"},
  };
  for (const auto &n : kNames) {
    ASSERT_EQ(luaL_dostring(S, (std::string("return tostring(") + n.expression + ")").c_str()), LUA_OK);
    EXPECT_STREQ(lua_tostring(S, -1), n.value) << n.expression;
    lua_settop(S, 0);
  }
  lua_close(S);
  kernel_reset_services();
}

}  // namespace
