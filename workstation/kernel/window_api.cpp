// System API: the machine's settings, the pointer and the host window, for the system's own
// Lua code. Start-up and the host layer sit on the window system, so these go through the
// kernel's services (services.h).
#include <algorithm>
#include <cstdio>

#include "workstation/kernel/api.h"
#include "workstation/kernel/display.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace {

int clamp_int(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A setting's value: a boolean as 0 or 1, a number as its integer value, anything else 0.
int setting_value(lua_State *L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx);
    case LUA_TNUMBER:
      return clamp_int(tvq_intp(L, idx, 0));
    default:
      return 0;
  }
}

}  // namespace

int lua54_apply_system_settings(lua_State *L) {
  if (lua_type(L, 1) != LUA_TTABLE) {
    printf("** lua54__apply_system_settings failed; not a table\n");
    fflush(stdout);
    return 0;
  }
  // the window, the sound and the network switch belong to the user, not to a sandboxed cart
  if (cproc == nullptr || cproc->sandboxed) return 0;
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {
    // lua_tostring on a number key would change the key under lua_next: strings only
    if (lua_type(L, -2) == LUA_TSTRING)
      startup_services.apply_setting(lua_tostring(L, -2), setting_value(L, -1));
    lua_pop(L, 1);
  }
  startup_services.apply_settings();
  return 0;
}

int lua54_warp_mouse(lua_State *L) {
  os_warp_mouse_pointer(clamp_int(tvq_intp(L, 1, 0)), clamp_int(tvq_intp(L, 2, 0)));
  return 0;
}

int lua54_set_host_window_title(lua_State *L) {
  if (lua_type(L, 1) == LUA_TSTRING) os_set_window_title(lua_tostring(L, 1));
  return 0;
}

int lua54_set_host_window_icon(lua_State *L) {
  if (lua_type(L, 1) != LUA_TUSERDATA) {
    os_set_window_icon(nullptr, 0, 0, nullptr);
    return 0;
  }
  userdata *u = to_userdata_record(L, 1);
  if (u == nullptr || (u->utype & 31) != UTYPE_U8 || u->width != 16 || u->height != 16) return 0;
  os_set_window_icon(userdata_elements(u), 16, 16, system_palette);
  return 0;
}
