// The host globals of every process: the clipboard and the desktop's opener, registered right
// after the system API.
#include <cstring>

#include "engine/mem.h"
#include "engine/platform/misc_plat.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/host.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace {

int lua54_get_host_clipboard_text(lua_State *L) {
  char *text = kelm_get_clipboard_text();
  lua_pushstring(L, text != nullptr ? text : "");
  if (text != nullptr) kelm_free(text);
  return 1;
}

int lua54_set_host_clipboard_text(lua_State *L) {
  if (lua_type(L, 1) == LUA_TSTRING) kelm_set_clipboard_text(lua_tostring(L, 1));
  return 0;
}

int lua54_req_host_clipboard_text(lua_State *) { return 0; }

// Only https addresses open directly; other paths are the file layer's to resolve, which
// this layer cannot do, so they open nothing.
int lua54_open_host_path(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  const char *path = lua_tostring(L, 1);
  if (strncmp(path, "https:", 6) == 0) kelm_launch_html(path);
  return 0;
}

}  // namespace

void os_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"_get_host_clipboard_text", lua54_get_host_clipboard_text},
      {"_set_host_clipboard_text", lua54_set_host_clipboard_text},
      {"_req_host_clipboard_text", lua54_req_host_clipboard_text},
      {"_open_host_path", lua54_open_host_path},
  };
  api_set_globals(L, globals);
}
