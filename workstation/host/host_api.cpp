// The host globals of every process: the clipboard and the desktop's opener, registered right
// after the system API.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/mem.h"
#include "engine/platform/misc_plat.h"
#include "workstation/kernel/api.h"
#include "workstation/host/host.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace tvhost {

namespace {

// The clipboard holds host text (UTF-8); processes see the machine's 8-bit characters. What
// the person copied is read by a sandbox only while its window has the focus.
int host_get_host_clipboard_text(lua_State *L) {
  if (!sandbox_has_input(cproc)) {
    lua_pushstring(L, "");
    return 1;
  }
  char *text = kelm_get_clipboard_text();
  std::string out;
  if (text != nullptr) file_services.convert_host_text(text, strlen(text), 0, out);
  lua_pushlstring(L, out.data(), out.size());
  if (text != nullptr) kelm_free(text);
  return 1;
}

int host_set_host_clipboard_text(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  size_t len = 0;
  const char *text = lua_tolstring(L, 1, &len);
  std::string out;
  file_services.convert_host_text(text, strnlen(text, len), 1, out);
  kelm_set_clipboard_text(out.c_str());
  return 0;
}

int host_req_host_clipboard_text(lua_State *) { return 0; }

// Opens an address or a host file with the desktop's opener, started directly (never through a
// shell), so no byte of a name can become a command.
void open_host_file(const std::string &target) {
  host_debugf("open host path: %s\n", target.c_str());
  const char *argv[] = {"xdg-open", target.c_str(), nullptr};
  kelm_spawn(argv, 0);
  host_minimise_fullscreen_window();  // so that what was opened can be seen
}

// _open_host_path(path): an https address opens in the desktop's browser; any other path opens
// with the desktop's opener when it lives on a host folder or file. The opener is started
// directly (never through a shell), so no byte of a name can become a command.
int host_open_host_path(lua_State *L) {
  Process *p = cproc;
  // A sandboxed cart may not make the desktop open the user's files or addresses.
  if (lua_type(L, 1) != LUA_TSTRING || p == nullptr || p->sandboxed) return 0;
  const char *path = lua_tostring(L, 1);
  if (bad_path_arg(L, 1) != nullptr && strncmp(path, "https:", 6) != 0) return 0;  // names no file
  std::string target;
  if (strncmp(path, "https:", 6) == 0) {
    // as the opener expects: also '#' stays, and the address is cut at 1,009 bytes, so the
    // command with its quotes stays within 1,020
    char url[1024 - 14];
    kelm_escape_url(path, url, sizeof url, "#");
    target = url;
  } else if (strncmp(path, "http:", 5) == 0) {
    return 0;
  } else {
    char host[1024];
    if (file_services.capture_host_file(path, host, sizeof host) == 0) return 0;
    target = host;
  }
  if (host_opener_allowed(host_get_time())) open_host_file(target);
  return 0;
}

}  // namespace

// Openers start programs on the host: at most one a second for the whole machine, so no
// program, nor a crowd of processes it starts, can flood the desktop with windows.
constexpr int64_t kOpenerIntervalMs = 1000;
int64_t last_opener_at = INT64_MIN;

bool host_opener_allowed(int64_t now) {
  if (last_opener_at != INT64_MIN && now - last_opener_at < kOpenerIntervalMs) return false;
  last_opener_at = now;
  return true;
}

void host_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"_req_host_clipboard_text", host_req_host_clipboard_text},
      {"_get_host_clipboard_text", host_get_host_clipboard_text},
      {"_set_host_clipboard_text", host_set_host_clipboard_text},
      {"_open_host_path", host_open_host_path},
  };
  api_set_globals(L, globals);
}

}  // namespace tvhost
