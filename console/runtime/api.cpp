// Registration of the console's Lua API and the native side of the frame hooks.
#include "console/runtime/api.h"

#include <cstdio>
#include <cstring>

#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/lruntime.h"
#include "console/runtime/gfx.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/runtime/token.h"
#include "engine/kelm.h"
#include "engine/video.h"

using namespace kqlua;

int kq_yield(lua_State *L);

// The main registration, in registration order.
const ApiBinding api_main_bindings[] = {
    {"deli", kqlua::tremove, false, true},
    {"add", kqlua::tinsert, false, true},
    {"del", kqlua::tdel, false, true},
    {"count", kqlua::tcount, false, true},
    {"flip", kq_flip, false, true},
    {"__flip", kq_flip, false, false},
    {"__superyield", kq_superyield, false, false},
    {"reset", nullptr, false, true},
    {"camera", nullptr, false, true},
    {"clip", nullptr, false, true},
    {"cls", nullptr, false, true},
    {"folder", nullptr, false, false},
    {"ls", nullptr, false, true},
    {"dir", nullptr, false, false},
    {"cd", nullptr, false, false},
    {"mkdir", nullptr, false, false},
    {"backup", nullptr, false, false},
    {"install_demos", nullptr, false, false},
    {"install_games", nullptr, false, false},
    {"keyconfig", nullptr, false, false},
    {"browse", nullptr, false, false},
    {"pset", nullptr, true, true},
    {"pget", nullptr, true, true},
    {"color", nullptr, false, true},
    {"print", nullptr, false, true},
    {"printh", nullptr, false, true},
    {"tostr", nullptr, false, true},
    {"__tostr", nullptr, false, false},
    {"__print", nullptr, false, false},
    {"__printh", nullptr, false, false},
    {"cursor", nullptr, false, true},
    {"tonum", nullptr, false, true},
    {"spr", nullptr, false, true},
    {"sspr", nullptr, false, true},
    {"rect", nullptr, true, true},
    {"rectfill", nullptr, true, true},
    {"rrect", nullptr, false, true},
    {"rrectfill", nullptr, false, true},
    {"circ", nullptr, false, true},
    {"circfill", nullptr, false, true},
    {"oval", nullptr, false, true},
    {"ovalfill", nullptr, false, true},
    {"line", nullptr, false, true},
    {"tline", nullptr, false, true},
    {"pal", nullptr, false, true},
    {"palt", nullptr, false, true},
    {"fillp", nullptr, false, true},
    {"mapdraw", nullptr, false, true},
    {"map", nullptr, false, true},
    {"mget", nullptr, false, true},
    {"mset", nullptr, false, true},
    {"fget", nullptr, false, true},
    {"fset", nullptr, false, true},
    {"sget", nullptr, false, true},
    {"sset", nullptr, false, true},
    {"music", nullptr, false, true},
    {"sfx", nullptr, false, true},
    {"serial", nullptr, false, true},
    {"memcpy", kq_memcpy, false, true},
    {"memset", kq_memset, false, true},
    {"reload", kq_reload, false, true},
    {"cstore", kq_cstore, false, true},
    {"rnd", nullptr, false, true},
    {"srand", nullptr, true, true},
    {"ceil", nullptr, true, true},
    {"sgn", nullptr, true, true},
    {"abs", nullptr, true, true},
    {"mid", nullptr, true, true},
    {"cos", nullptr, true, true},
    {"sin", nullptr, true, true},
    {"sqrt", nullptr, true, true},
    {"atan2", nullptr, true, true},
    {"bnot", nullptr, true, true},
    {"flr", nullptr, true, true},
    {"band", nullptr, true, true},
    {"bor", nullptr, true, true},
    {"bxor", nullptr, true, true},
    {"shl", nullptr, true, true},
    {"shr", nullptr, true, true},
    {"lshr", nullptr, true, true},
    {"rotl", nullptr, true, true},
    {"rotr", nullptr, true, true},
    {"min", nullptr, true, true},
    {"max", nullptr, true, true},
    {"peek", kq_peek_multiple, false, true},
    {"peek2", kq_peek2_multiple, false, true},
    {"peek4", kq_peek4_multiple, false, true},
    {"poke", kqf_poke, true, true},
    {"poke2", kqf_poke2, true, true},
    {"poke4", kqf_poke4, true, true},
    {"__load", nullptr, false, false},
    {"load", nullptr, false, true},
    {"save", nullptr, false, false},
    {"run", nullptr, false, true},
    {"stop", nullptr, false, true},
    {"reboot", nullptr, false, false},
    {"shutdown", nullptr, false, false},
    {"exit", nullptr, false, false},
    {"info", nullptr, false, false},
    {"export", nullptr, false, false},
    {"import", nullptr, false, false},
    {"help", nullptr, false, false},
    {"time", kq_time, false, true},
    {"t", kq_time, false, false},
    {"scoresub", nullptr, false, true},
    {"extcmd", nullptr, false, true},
    {"__extcmd", nullptr, false, false},
    {"set_draw_slice", kq_set_draw_slice, false, true},
    {"_menuitem", kq_menuitem, false, false},
    {"btn", nullptr, false, true},
    {"btnp", nullptr, false, true},
    {"cartdata", nullptr, false, true},
    {"dget", nullptr, false, true},
    {"dset", nullptr, false, true},
    {"stat", kq_stat, false, true},
    {"sub", nullptr, false, true},
    {"chr", nullptr, false, true},
    {"ord", nullptr, false, true},
    {"split", nullptr, false, true},
    {"__pairs__", kqlua::luaB_pairs, false, false},
    {"__ipairs__", kqlua::luaB_ipairs, false, false},
    {"type", nullptr, false, true},
    {"next", kqlua::luaB_next, false, true},
    {"inext", kqlua::ipairsaux, false, true},
    {"setmetatable", kqlua::luaB_setmetatable, false, true},
    {"getmetatable", kqlua::luaB_getmetatable, false, true},
    {"rawequal", kqlua::luaB_rawequal, false, true},
    {"rawlen", kqlua::luaB_rawlen, false, true},
    {"rawget", kqlua::luaB_rawget, false, true},
    {"rawset", kqlua::luaB_rawset, false, true},
    {"assert", kqlua::luaB_assert, false, true},
    {"cocreate", kqlua::luaB_cocreate, false, true},
    {"coresume", kq_coresume, false, true},
    {"yield", kq_yield, false, true},
    {"costatus", kqlua::luaB_costatus, false, true},
    {"unpack", kqlua::unpack, false, true},
    {"pack", kqlua::pack, false, true},
    {"select", kqlua::luaB_select, false, true},
    {"__trace", kqlua::db_traceback, false, false},
    {"trace", kqlua::db_traceback, false, false},
    {"holdframe", kq_holdframe, false, false},
    {"_startframe", kq_holdframe, false, false},
    {"_get_menu_item_selected", kq_get_menu_item_selected, false, false},
    {"_update_buttons", kq_update_buttons, false, false},
    {"_update_framerate", kq_update_frame_rate, false, false},
    {"_set_mainloop_exists", kq_set_mainloop_exists, false, false},
    {"_set_fps", kq_set_fps, false, false},
    {"_mark_cpu", kq_mark_cpu, false, false},
    {"_map_display", kq_map_display, false, false},
    {"__refund_cpu__", kq_refund_cpu, false, false},
};
const int api_main_binding_count = sizeof api_main_bindings / sizeof api_main_bindings[0];

// The system set: the names the chunk header removes and the prompt command words.
const ApiBinding api_system_bindings[] = {
    {"__refund_cpu__", kq_refund_cpu, false, false},
    {"__pairs__", luaB_pairs, false, false},
    {"__ipairs__", luaB_ipairs, false, false},
    {"__stop", nullptr, false, false},
    {"__print", nullptr, false, false},
    {"__printh", nullptr, false, false},
    {"__tostr", nullptr, false, false},
    {"__load", nullptr, false, false},
    {"__extcmd", nullptr, false, false},
    {"__tostring__", luaB_tostring, false, false},
    {"tostring", luaB_tostring, false, false},
    {"__type", luaB_type, false, false},
    {"__select", luaB_select, false, false},
    {"__coresume", kq_coresume, false, false},
    {"__yielded_to_escape_slice", kq__yielded_to_escape_slice, false, false},
    {"cd", nullptr, false, false},
    {"mkdir", nullptr, false, false},
    {"run", nullptr, false, false},
    {"ls", nullptr, false, false},
    {"login", nullptr, false, false},
    {"load", nullptr, false, false},
    {"save", nullptr, false, false},
    {"help", nullptr, false, false},
    {"reboot", nullptr, false, false},
    {"reset", nullptr, false, false},
    {"shutdown", nullptr, false, false},
    {"exit", nullptr, false, false},
    {"info", nullptr, false, false},
    {"export", nullptr, false, false},
    {"import", nullptr, false, false},
};
const int api_system_binding_count = sizeof api_system_bindings / sizeof api_system_bindings[0];

static void bind(lua_State *L, const ApiBinding &b) {
    lua_pushcclosure(L, b.fn, b.fast ? LUA_FASTCALL_NUP : 0);
    lua_setglobal(L, b.name);
}

void add_c_functions(lua_State *L) {
    init_api_function_names();
    for (int i = 0; i < api_main_binding_count; i++) {
        const ApiBinding &b = api_main_bindings[i];
        if (!b.fn) continue;
        bind(L, b);
        if (b.listed) add_api_function_name(b.name);
    }
}

void add_c_functions_system(lua_State *L) {
    for (int i = 0; i < api_system_binding_count; i++)
        if (api_system_bindings[i].fn) bind(L, api_system_bindings[i]);
}

// ---- argument helpers --------------------------------------------------------------------

// The integer part (floor) of argument i; 0 when it is missing or no number.
static int arg_int(lua_State *L, int i) { return (int)(lua_tonumberx(L, i, nullptr) >> 16); }

// ---- frame hooks -------------------------------------------------------------------------

int kq_flip(lua_State *) {
    int records = pstate.fps == 15 ? 3 : pstate.fps == 30 ? 2 : 1;
    for (int i = 0; i < records; i++) record_resource_data();
    ZANDEV_CALL(update_paused_menu);
    ZANDEV_CALL(read_buttons);
    pstate.holdframe = 0;
    ZANDEV_CALL(serial_end_frame);
    lua_reset_cpu_cycles();
    pstate.cycles_since_flip = 0;
    if (app.single_step) {
        pstate.pending_command = 2;
        pstate.cursor_x = pstate.cursor_y = 0;
        pstate.print_home_x = 0;
    }
    if (app.record_on_flip) {
        ZANDEV_CALL(zandev_convert_screen_to_output);
        ZANDEV_CALL(record_video_frame, pstate.output_bitmap);
    }
    lua_cpu_superyield();
    return 0;
}

int kq_superyield(lua_State *) {
    lua_cpu_superyield();
    return 0;
}

int kq_holdframe(lua_State *) {
    pstate.holdframe = 1;
    return 0;
}

int kq_time(lua_State *L) {
    lua_pushnumber(L, (lua_Number)((int64_t)pstate.ticks * 65536 / 60));
    return 1;
}

int kq_set_fps(lua_State *L) {
    pstate.fps = pstate.target_fps = arg_int(L, 1);
    return 0;
}

int kq_set_mainloop_exists(lua_State *L) {
    pstate.mainloop_exists = arg_int(L, 1);
    return 0;
}

int kq_mark_cpu(lua_State *L) {
    int i = arg_int(L, 1);
    i = i < 0 ? 0 : i > 2 ? 2 : i;
    pstate.cpu_marks[i] = lua_get_cpu_cycles();
    pstate.cpu_mark_times[i] = kelm_get_time();
    return 0;
}

int kq_update_frame_rate(lua_State *) {
    update_frame_rate();
    return 0;
}

int kq_update_buttons(lua_State *L) {
    pstate.ticks += arg_int(L, 1);
    ZANDEV_CALL(read_buttons);
    return 0;
}

int kq_map_display(lua_State *L) {
    static int showed_map_display_warning;
    int d = arg_int(L, 1);
    if (d <= 0) {
        set_draw_display(0);
        lua_pushboolean(L, 1);
        return 1;
    }
    if (d > 7) d = 7;
    if (!(pstate.ram_image[0x5F36] & 1)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (app.displays_x <= 1 && app.displays_y <= 1 && !showed_map_display_warning) {
        showed_map_display_warning = 1;
        printf("** _map_display has been deprecated when running on a single display ** (see 0.2.6b release post)\n");
    }
    set_draw_display(d);
    lua_pushboolean(L, 1);
    return 1;
}

int kq_get_menu_item_selected(lua_State *L) {
    int i = arg_int(L, 1);
    if (i < 1 || i > 5 || !pstate.menu_selected[i]) return 0;
    lua_pushinteger(L, pstate.menu_selected[i]);
    pstate.menu_selected[i] = 0;
    return 1;
}

int kq_menuitem(lua_State *L) {
    int index = arg_int(L, 1);
    int item = index & 0xFF;
    if (item < 1 || item > 5) return 0;
    pstate.menu_button_filter[item] = (uint8_t)((index >> 8) & 0xFF);
    size_t len = 0;
    const char *label = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    if (label && len < 64)
        memcpy(pstate.menu_labels[item], label, len + 1);
    else
        pstate.menu_labels[item][0] = 0;
    return 0;
}

int kq_refund_cpu(lua_State *L) {
    int k = arg_int(L, 1);
    if (pstate.refund_allowed && k >= -17) {
        int64_t v = (int64_t)cpu_cycles_slice + 2 * (int64_t)k;
        cpu_cycles_slice = v > 0x7FFFFFFF ? 0x7FFFFFFF : (int)v;
    }
    return 0;
}

int kq__yielded_to_escape_slice(lua_State *L) {
    int *flag = lua_yielded_to_escape_slice(L);
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER) {
        *flag = arg_int(L, 1);
        return 0;
    }
    lua_pushboolean(L, *flag != 0);
    return 1;
}

// The library resume. A coroutine stopped by the CPU budget carries the budget-yield flag;
// it is handed to the resuming thread, where the chunk header's coresume looks for it and
// resumes the coroutine again, so that to the cart it never yielded.
int kq_coresume(lua_State *L) {
    lua_State *co = lua_tothread(L, 1);
    if (co) *lua_yielded_to_escape_slice(co) = 0;
    int n = luaB_coresume(L);
    if (co && *lua_yielded_to_escape_slice(co)) {
        *lua_yielded_to_escape_slice(L) = 1;
        *lua_yielded_to_escape_slice(co) = 0;
    }
    return n;
}

int kq_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

int kq_set_draw_slice(lua_State *) { return 0; }

// The machine readings of stat. The readings of sound, input, cart data and commands come
// with their modules; until then those codes read 0.
int kq_stat(lua_State *L) {
    int n = lua_gettop(L) >= 1 ? arg_int(L, 1) : 1;
    spend_cpu(16);
    switch (n) {
        case 0: {
            if (L0_cart) lua_gc(L0_cart, LUA_GCCOLLECT, 0);
            int64_t used = (int64_t)pstate.lua_memory + pstate.token_overhead;
            if (used > 2097152) used = 2097152;
            if (used < 0) used = 0;
            lua_pushnumber(L, (lua_Number)(used * 64));  // bytes / 1024, 16.16
            return 1;
        }
        case 1: lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(0))); return 1;
        case 2: lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(1))); return 1;
        case 3: lua_pushinteger(L, pstate.draw_display); return 1;
        case 5: lua_pushinteger(L, 43); return 1;
        case 6: lua_pushlstring(L, pstate.run_param, strnlen(pstate.run_param, 1024)); return 1;
        case 7: lua_pushinteger(L, pstate.fps); return 1;
        case 8: lua_pushinteger(L, pstate.target_fps); return 1;
        case 9: lua_pushinteger(L, kelm_get_fps()); return 1;
        case 10: lua_pushinteger(L, pstate.fps_drops); return 1;
        case 11: lua_pushinteger(L, get_number_of_displays()); return 1;
        default:
            if (n >= 64 && n <= 71) {
                lua_pushnil(L);
                return 1;
            }
            lua_pushinteger(L, 0);
            return 1;
    }
}
