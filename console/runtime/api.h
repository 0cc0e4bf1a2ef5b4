// The console's Lua API: the globals bound into every new Lua machine (the main set) and
// the system set bound again before each compile, and the Lua-side hooks of the frame
// (flip, frame rate, menu items, budget) that the chunk's header and footer call. The prompt's
// commands belong to the shell, which adds them to both sets.
#pragma once

#include <span>

#include "console/lua/lua.h"

using kqlua::lua_State;

void add_c_functions(lua_State *L);
void add_c_functions_system(lua_State *L);

// One global of the registration tables. fn is null for functions whose module is not part
// of the build yet: such names are not bound and not listed.
struct ApiBinding {
  const char *name;
  kqlua::lua_CFunction fn;
  bool fast;    // bound as a fast call
  bool listed;  // enters the API name list (syntax colouring, keyword table)
};
extern const ApiBinding api_main_bindings[];
extern const int api_main_binding_count;
extern const ApiBinding api_system_bindings[];
extern const int api_system_binding_count;

// The prompt's commands (the shell's): bound after the main set into every new Lua machine,
// and again with the system set before each compile. The shell installs them at start-up;
// until then the machine has no prompt commands. The tables must outlive their use.
void zandev_set_command_bindings(std::span<const ApiBinding> main, std::span<const ApiBinding> system);

// Frame and budget (the native side).
int kq_flip(lua_State *L);
int kq_superyield(lua_State *L);
int kq_holdframe(lua_State *L);
int kq_time(lua_State *L);
int kq_set_fps(lua_State *L);
int kq_set_mainloop_exists(lua_State *L);
int kq_mark_cpu(lua_State *L);
int kq_update_frame_rate(lua_State *L);
int kq_update_buttons(lua_State *L);
int kq_map_display(lua_State *L);
int kq_get_menu_item_selected(lua_State *L);
int kq_menuitem(lua_State *L);
int kq_refund_cpu(lua_State *L);
int kq__yielded_to_escape_slice(lua_State *L);
int kq_coresume(lua_State *L);
int kq_set_draw_slice(lua_State *L);
int kq_stat(lua_State *L);

// Memory.
int kq_peek_multiple(lua_State *L);
int kq_peek2_multiple(lua_State *L);
int kq_peek4_multiple(lua_State *L);
int kqf_poke(lua_State *L);
int kqf_poke2(lua_State *L);
int kqf_poke4(lua_State *L);
int kq_memcpy(lua_State *L);
int kq_memset(lua_State *L);
int kq_reload(lua_State *L);
int kq_cstore(lua_State *L);
