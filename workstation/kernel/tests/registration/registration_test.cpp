// The globals a new process gets, with every layer's services installed: every name, in the
// machine's fixed order, and each alias the same function as the name it stands for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/tests/process_fixture.h"

namespace {

using namespace tvlua;

constexpr const char *kOrder[] = {
    "deli",
    "add",
    "del",
    "count",
    "time",
    "t",
    "stat",
    "date",
    "_kstat",
    "cls",
    "fillp",
    "pset",
    "pget",
    "fset",
    "fget",
    "mset",
    "mget",
    "camera",
    "clip",
    "rectfill",
    "rect",
    "ovalfill",
    "circfill",
    "oval",
    "circ",
    "rrect",
    "rrectfill",
    "line",
    "tline3d",
    "sspr",
    "spr",
    "_draw_map",
    "blit",
    "_print_kqscii",
    "_printh",
    "printh",
    "_count_p",
    "cursor",
    "color",
    "pal",
    "palt",
    "note",
    "sfx",
    "music",
    "vok",
    "_vok",
    "_vok_raw",
    "unvok",
    "create_delta",
    "apply_delta",
    "fetch",
    "store",
    "_fetch_local",
    "_store_local",
    "_cache_store",
    "_cache_fetch",
    "_fetch_retrace",
    "_fetch_retrace_metadata",
    "_list_retrace_by_day",
    "_list_retrace_by_loc",
    "_list_retrace_folder_moment",
    "_retrace_get_attr",
    "_fetch_remote",
    "_fetch_remote_result",
    "_fetch_metadata_from_file",
    "_store_metadata_str_to_file",
    "_ls",
    "_mkdir",
    "_fstat",
    "_fullpath",
    "ls",
    "mkdir",
    "fstat",
    "fullpath",
    "cp",
    "_fcopy",
    "_fdelete",
    "pid",
    "_send_message_raw",
    "send_message",
    "_read_message",
    "chr",
    "ord",
    "tokenoid",
    "rnd",
    "srand",
    "abs",
    "sgn",
    "max",
    "min",
    "mid",
    "sqrt",
    "cos",
    "sin",
    "atan2",
    "flr",
    "ceil",
    "userdata",
    "vec",
    "get",
    "set",
    "_flip",
    "flip",
    "split",
    "_ext",
    "_path",
    "_hloc",
    "_get_userland_clipboard_text",
    "_set_userland_clipboard_text",
    "_yielded_to_escape_slice",
    "_create_process_from_code",
    "_run_process_slice",
    "_kill_process",
    "_close_process_host_resources",
    "_halt",
    "_mount",
    "mount",
    "_set_draw_target",
    "_pwd",
    "_cd",
    "pwd",
    "cd",
    "_normalise_userland_path",
    "norm",
    "_is_well_formed_hub_path",
    "load",
    "_blit_process_video",
    "_process_state",
    "_get_process_display_size",
    "_get_process_list",
    "_apply_system_settings",
    "_signal",
    "_warp_mouse",
    "_set_spr",
    "_map_ram",
    "_unmap_ram",
    "_update_buttons",
    "_set_host_window_icon",
    "_set_host_window_title",
    "_fetch_udat",
    "fetch_udat",
    "_modify_user_session",
    "_scoresub",
    "_md5",
    "_crc",
    "_strindex",
    "btn",
    "btnp",
    "peek",
    "poke",
    "peek2",
    "poke2",
    "peek4",
    "poke4",
    "peek8",
    "poke8",
    "_ppeek",
    "_ppeek4",
    "memcpy",
    "memset",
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

TEST_F(Registration, ANewProcessGetsEveryGlobalInOrder) {
  tarvolin_install_services();
  KernelServices k = kernel_services;
  k.os_add_public_c_functions = os_add_public_c_functions;  // start-up installs it with the host
  kernel_set_services(&k);
  lua_State *S = luaL_newstate();
  ASSERT_NE(S, nullptr);
  luaL_openlibs(S);
  // Every new global passes the log; the base library's load goes first, so that the system's
  // own load is logged where it is registered.
  const char *log = R"lua(
    load = nil
    order = {}
    setmetatable(_G, {__newindex = function(t, k, v) order[#order + 1] = k; rawset(t, k, v) end})
  )lua";
  ASSERT_EQ(luaL_dostring(S, log), LUA_OK);
  add_process_globals(S);
  lua_getglobal(S, "order");
  std::vector<std::string> order;
  for (lua_Integer i = 1; lua_geti(S, -1, i) == LUA_TSTRING; i++) {
    order.emplace_back(lua_tostring(S, -1));
    lua_pop(S, 1);
  }
  lua_settop(S, 0);
  EXPECT_EQ(order, std::vector<std::string>(std::begin(kOrder), std::end(kOrder)));

  for (const char *name : kOrder) {
    EXPECT_EQ(lua_getglobal(S, name), strcmp(name, "USERDATA") == 0 ? LUA_TTABLE : LUA_TFUNCTION) << name;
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
  kernel_set_services(nullptr);
}

}  // namespace
