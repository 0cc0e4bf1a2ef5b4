// The console's Lua API: the globals bound into every new Lua machine (the main set) and
// the system set bound again before each compile, and the Lua-side hooks of the frame
// (flip, frame rate, menu items, budget) that the chunk's header and footer call. The prompt's
// commands belong to the shell, which adds them to both sets.
#pragma once

#include <span>

#include "console/lua/lua.h"

using kqlua::lua_State;

// Every Lua function of the API has this type: `ApiFunction kq_cls;` declares
// `int kq_cls(lua_State *L);`.
using ApiFunction = int(lua_State *L);

void add_c_functions(lua_State *L);
void add_c_functions_system(lua_State *L);

// One global of the registration tables.
struct ApiBinding {
  const char *name;
  kqlua::lua_CFunction fn;
  bool fast = false;    // bound as a fast call
  bool listed = false;  // enters the API name list (syntax colouring, keyword table)
};
extern const std::span<const ApiBinding> api_main_bindings, api_system_bindings;

// The prompt's commands (the shell's): bound after the main set into every new Lua machine,
// and again with the system set before each compile. The shell installs them at start-up;
// until then the machine has no prompt commands. The tables must outlive their use.
void zandev_set_command_bindings(std::span<const ApiBinding> main, std::span<const ApiBinding> system);

// Frame and budget (the native side).
ApiFunction kq_flip, kq_superyield, kq_holdframe, kq_time, kq_set_fps, kq_set_mainloop_exists, kq_mark_cpu,
    kq_update_frame_rate, kq_update_buttons, kq_map_display, kq_get_menu_item_selected, kq_menuitem,
    kq_refund_cpu, kq__yielded_to_escape_slice, kq_coresume, kq_set_draw_slice, kq_stat;

// Memory.
ApiFunction kq_peek_multiple, kq_peek2_multiple, kq_peek4_multiple, kqf_poke, kqf_poke2, kqf_poke4, kq_memcpy,
    kq_memset, kq_reload, kq_cstore;
