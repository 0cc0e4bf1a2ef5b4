// Registration of the console's Lua API and the native side of the frame hooks.
#include "console/runtime/api.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/lruntime.h"
#include "console/runtime/api_sound.h"
#include "console/runtime/api_system.h"
#include "console/runtime/api_values.h"
#include "console/runtime/button.h"
#include "console/runtime/cdata.h"
#include "console/runtime/gfx.h"
#include "console/runtime/gfxapi.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/runtime/stat.h"
#include "console/runtime/token.h"
#include "engine/kelm.h"
#include "engine/platform/video.h"

using namespace kqlua;

// main_bindings names this function before its definition near the end of the file. The
// declaration stays outside the unnamed namespace, since inside it would declare a different
// function.
int kq_yield(lua_State *L);

namespace {

// The main registration, in registration order.
constexpr ApiBinding main_bindings[] = {
    {"deli", tremove, false, true},
    {"add", tinsert, false, true},
    {"del", tdel, false, true},
    {"count", tcount, false, true},
    {"flip", kq_flip, false, true},
    {"__flip", kq_flip, false, false},
    {"__superyield", kq_superyield, false, false},
    {"reset", kq_reset, false, true},
    {"camera", kq_camera, false, true},
    {"clip", kq_clip, false, true},
    {"cls", kq_cls, false, true},
    {"ls", kq_ls, false, true},
    {"dir", kq_ls, false, false},
    {"pset", kqf_pset, true, true},
    {"pget", kqf_pget, true, true},
    {"color", kq_color, false, true},
    {"print", kq_print, false, true},
    {"printh", kq_printh, false, true},
    {"tostr", kq_tostr, false, true},
    {"__tostr", kq_tostr, false, false},
    {"__print", kq_print, false, false},
    {"__printh", kq_printh, false, false},
    {"cursor", kq_cursor, false, true},
    {"tonum", kq_tonum, false, true},
    {"spr", kq_spr, false, true},
    {"sspr", kq_sspr, false, true},
    {"rect", kqf_rect, true, true},
    {"rectfill", kqf_rectfill, true, true},
    {"rrect", kq_rrect, false, true},
    {"rrectfill", kq_rrectfill, false, true},
    {"circ", kq_circ, false, true},
    {"circfill", kq_circfill, false, true},
    {"oval", kq_oval, false, true},
    {"ovalfill", kq_ovalfill, false, true},
    {"line", kq_line, false, true},
    {"tline", kq_tline, false, true},
    {"pal", kq_pal, false, true},
    {"palt", kq_palt, false, true},
    {"fillp", kq_fillp, false, true},
    {"mapdraw", kq_map, false, true},
    {"map", kq_map, false, true},
    {"mget", kq_mget, false, true},
    {"mset", kq_mset, false, true},
    {"fget", kq_fget, false, true},
    {"fset", kq_fset, false, true},
    {"sget", kq_sget, false, true},
    {"sset", kq_sset, false, true},
    {"music", kq_music, false, true},
    {"sfx", kq_sfx, false, true},
    {"serial", kq_serial, false, true},
    {"memcpy", kq_memcpy, false, true},
    {"memset", kq_memset, false, true},
    {"reload", kq_reload, false, true},
    {"cstore", kq_cstore, false, true},
    {"rnd", kq_rnd, false, true},
    {"srand", kqf_srand, true, true},
    {"ceil", kqf_ceil, true, true},
    {"sgn", kqf_sgn, true, true},
    {"abs", kqf_abs, true, true},
    {"mid", kqf_mid, true, true},
    {"cos", kqf_cos, true, true},
    {"sin", kqf_sin, true, true},
    {"sqrt", kqf_sqrt, true, true},
    {"atan2", kqf_atan2, true, true},
    {"bnot", kqf_bnot, true, true},
    {"flr", kqf_flr, true, true},
    {"band", kqf_band, true, true},
    {"bor", kqf_bor, true, true},
    {"bxor", kqf_bxor, true, true},
    {"shl", kqf_shl, true, true},
    {"shr", kqf_shr, true, true},
    {"lshr", kqf_lshr, true, true},
    {"rotl", kqf_rotl, true, true},
    {"rotr", kqf_rotr, true, true},
    {"min", kqf_min, true, true},
    {"max", kqf_max, true, true},
    {"peek", kq_peek_multiple, false, true},
    {"peek2", kq_peek2_multiple, false, true},
    {"peek4", kq_peek4_multiple, false, true},
    {"poke", kqf_poke, true, true},
    {"poke2", kqf_poke2, true, true},
    {"poke4", kqf_poke4, true, true},
    {"__load", kq_load, false, false},
    {"load", kq_load, false, true},
    {"run", kq_run, false, true},
    {"stop", kq_stop, false, true},
    {"time", kq_time, false, true},
    {"t", kq_time, false, false},
    {"scoresub", kq_scoresub, false, true},
    {"extcmd", kq_extcmd, false, true},
    {"__extcmd", kq_extcmd, false, false},
    {"set_draw_slice", kq_set_draw_slice, false, true},
    {"_menuitem", kq_menuitem, false, false},
    {"btn", kq_btn, false, true},
    {"btnp", kq_btnp, false, true},
    {"cartdata", kq_cartdata, false, true},
    {"dget", kq_dget, false, true},
    {"dset", kq_dset, false, true},
    {"stat", kq_stat, false, true},
    {"sub", kq_sub, false, true},
    {"chr", kq_chr, false, true},
    {"ord", kq_ord, false, true},
    {"split", kq_split, false, true},
    {"__pairs__", luaB_pairs, false, false},
    {"__ipairs__", luaB_ipairs, false, false},
    {"type", kq_type, false, true},
    {"next", luaB_next, false, true},
    {"inext", ipairsaux, false, true},
    {"setmetatable", luaB_setmetatable, false, true},
    {"getmetatable", luaB_getmetatable, false, true},
    {"rawequal", luaB_rawequal, false, true},
    {"rawlen", luaB_rawlen, false, true},
    {"rawget", luaB_rawget, false, true},
    {"rawset", luaB_rawset, false, true},
    {"assert", luaB_assert, false, true},
    {"cocreate", luaB_cocreate, false, true},
    {"coresume", kq_coresume, false, true},
    {"yield", kq_yield, false, true},
    {"costatus", luaB_costatus, false, true},
    {"unpack", unpack, false, true},
    {"pack", pack, false, true},
    {"select", luaB_select, false, true},
    {"__trace", db_traceback, false, false},
    {"trace", db_traceback, false, false},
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

// The system set: the names the chunk header removes and the prompt words of the machine's own
// functions (the shell adds its commands).
constexpr ApiBinding system_bindings[] = {
    {"__refund_cpu__", kq_refund_cpu},
    {"__pairs__", luaB_pairs},
    {"__ipairs__", luaB_ipairs},
    {"__stop", kq_stop},
    {"__print", kq_print},
    {"__printh", kq_printh},
    {"__tostr", kq_tostr},
    {"__load", kq_load},
    {"__extcmd", kq_extcmd},
    {"__tostring__", luaB_tostring},
    {"tostring", luaB_tostring},
    {"__type", luaB_type},
    {"__select", luaB_select},
    {"__coresume", kq_coresume},
    {"__yielded_to_escape_slice", kq__yielded_to_escape_slice},
    {"run", kq_run},
    {"ls", kq_ls},
    {"load", kq_load},
    {"reset", kq_reset},
};

}  // namespace

// Views of the tables, not copies. The tables have static storage, so the spans stay valid for the
// whole run.
const std::span<const ApiBinding> api_main_bindings(main_bindings), api_system_bindings(system_bindings);

// The prompt's commands, as the shell installed them (none until it does).
static std::span<const ApiBinding> command_main_bindings, command_system_bindings;

// Only the spans are stored, so the caller's arrays must outlive every later registration. A state
// that is already set up does not change: the commands appear the next time the add functions run.
void zandev_set_command_bindings(std::span<const ApiBinding> main, std::span<const ApiBinding> system) {
  command_main_bindings = main;
  command_system_bindings = system;
}

static void bind(lua_State *L, const ApiBinding &b) {
  // The flag must match how the function returns: a fast one returns the number itself, a plain
  // one the count of values it pushed. With the wrong flag a count would be taken for a result, or
  // a result for a count.
  lua_pushcclosure(L, b.fn, b.fast ? LUA_FASTCALL_NUP : 0);
  lua_setglobal(L, b.name);
}

static void bind_main(lua_State *L, std::span<const ApiBinding> bindings) {
  for (const ApiBinding &b : bindings) {
    bind(L, b);
    // Unlisted names, such as those starting with "__", still become globals but stay out of the
    // name list.
    if (b.listed) add_api_function_name(b.name);
  }
}

// Leaves the API name list alone, unlike bind_main, so these names do not appear in it through
// this route.
static void bind_system(lua_State *L, std::span<const ApiBinding> bindings) {
  for (const ApiBinding &b : bindings) bind(L, b);
}

void add_c_functions(lua_State *L) {
  // The list has to be set up before bind_main starts adding names to it.
  init_api_function_names();
  bind_main(L, api_main_bindings);
  // Commands come after the machine's own functions, so one that reuses a name replaces the
  // global.
  bind_main(L, command_main_bindings);
}

// Some names here, such as "load" and "run", are also in the main set and lead to the same
// functions, so binding both sets to one state does no more than set those globals again.
void add_c_functions_system(lua_State *L) {
  bind_system(L, api_system_bindings);
  bind_system(L, command_system_bindings);
}

// ---- frame hooks -------------------------------------------------------------------------

int kq_flip(lua_State *) {
  // At 30 fps two records a flip come to 60 a second, the same as one a flip at 60 fps. A rate of
  // 15 takes three, and any rate not named here takes one.
  int records = pstate.fps == 15 ? 3 : pstate.fps == 30 ? 2 : 1;
  for (int i = 0; i < records; i++) record_resource_data();
  zandev_menus().update_paused_menu();
  read_buttons();
  // Ends the hold that kq_holdframe began, so a hold lasts until the next flip at most.
  pstate.holdframe = 0;
  zandev_devices().serial_end_frame();
  // The new frame starts with no cycles used. This has to come before the yield below, or the
  // finished frame's cost would still be counted when the script is next resumed.
  lua_reset_cpu_cycles();
  pstate.cycles_since_flip = 0;
  if (app.single_step) {
    // Stepping queues a suspend after each flip and moves the print position back to the top left
    // corner.
    pstate.pending_command = COMMAND_SUSPEND;
    pstate.cursor_x = pstate.cursor_y = 0;
    pstate.print_home_x = 0;
  }
  if (app.record_on_flip) {
    // The recorder is given output_bitmap, so the screen must be converted into it first.
    zandev_shell().zandev_convert_screen_to_output();
    zandev_captures().record_video_frame(pstate.output_bitmap);
  }
  // Comes last, so all the frame's bookkeeping is done before the script gives up control. The
  // request suspends the script if it can yield at this point and is dropped otherwise.
  lua_cpu_superyield();
  return 0;
}

// Gives up control without ending the frame: unlike kq_flip it resets no cycles and reads no
// buttons.
int kq_superyield(lua_State *) {
  lua_cpu_superyield();
  return 0;
}

int kq_holdframe(lua_State *) {
  // Stays set until kq_flip clears it.
  pstate.holdframe = 1;
  return 0;
}

int kq_time(lua_State *L) {
  // There are 60 ticks to a second and the result is 16.16 fixed point: 90 ticks give 90 * 65536 /
  // 60 = 98304, which is 1.5. The product needs 64 bits, because in 32 it would overflow from
  // 32768 ticks on, after about nine minutes.
  lua_pushnumber(L, (lua_Number)((int64_t)pstate.ticks * 65536 / 60));
  return 1;
}

int kq_set_fps(lua_State *L) {
  // Sets the current and the target rate together. kq_flip reads the first to decide how often to
  // record.
  pstate.fps = pstate.target_fps = arg_int(L, 1);
  return 0;
}

int kq_set_mainloop_exists(lua_State *L) {
  pstate.mainloop_exists = arg_int(L, 1);
  return 0;
}

int kq_mark_cpu(lua_State *L) {
  int i = arg_int(L, 1);
  // Clamped because it indexes the mark arrays: -1 writes slot 0 and 9 writes slot 2.
  i = i < 0 ? 0 : i > 2 ? 2 : i;
  // Stores the cycles used so far beside the clock time, so a mark can be read in either measure.
  pstate.cpu_marks[i] = lua_get_cpu_cycles();
  pstate.cpu_mark_times[i] = kelm_get_time();
  return 0;
}

int kq_update_frame_rate(lua_State *) {
  update_frame_rate();
  return 0;
}

int kq_update_buttons(lua_State *L) {
  // The caller says how many ticks have passed, and kq_time turns the total into seconds: a step
  // of 2 moves the clock on by 1/30 of a second.
  pstate.ticks += arg_int(L, 1);
  update_buttons();  // the frame's whole button bookkeeping: reading, btnp, repeats
  return 0;
}

int kq_map_display(lua_State *L) {
  // Static, so the notice is printed once per process and not once per cart.
  static int showed_map_display_warning;
  int d = arg_int(L, 1);
  // Display 0 can be selected whatever the draw options say, and a negative number counts as 0.
  if (d <= 0) {
    set_draw_display(0);
    lua_pushboolean(L, 1);
    return 1;
  }
  if (d > 7) d = 7;
  // Other displays need the per-display bit in the draw options register. Without it the script
  // gets false and the current draw display does not change.
  if (!(pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_PER_DISPLAY)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  // The notice does not stop the call: on a single display the selection below still happens and
  // true is returned.
  if (app.displays_x <= 1 && app.displays_y <= 1 && !showed_map_display_warning) {
    showed_map_display_warning = 1;
    printf(
        "** _map_display has been deprecated when running on a single display ** (see 0.2.6b release "
        "post)\n");
  }
  set_draw_display(d);
  lua_pushboolean(L, 1);
  return 1;
}

int kq_get_menu_item_selected(lua_State *L) {
  int i = arg_int(L, 1);
  // Slots run from 1 to 5. An index outside them, or an item nobody chose, returns no value at all
  // rather than false.
  if (i < 1 || i > 5 || !pstate.menu_selected[i]) return 0;
  lua_pushinteger(L, pstate.menu_selected[i]);
  // Reading uses up the selection, so each one is reported once. The push above must come first,
  // while the value is still there.
  pstate.menu_selected[i] = 0;
  return 1;
}

int kq_menuitem(lua_State *L) {
  int index = arg_int(L, 1);
  // The argument packs two fields: the low byte is the item and the next byte its button filter.
  // 0x301, for example, is item 1 with filter 3.
  int item = index & 0xFF;
  if (item < 1 || item > 5) return 0;
  pstate.menu_button_filter[item] = (uint8_t)((index >> 8) & 0xFF);
  size_t len = 0;
  // The type test keeps lua_tolstring from turning a number into a label, so anything but a string
  // leaves the label null.
  const char *label = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
  // The copy includes the terminator, so a label of 63 characters takes 64 bytes. A longer one is
  // not shortened: like a missing label, it empties the item's text.
  if (label && len < 64)
    memcpy(pstate.menu_labels[item], label, len + 1);
  else
    pstate.menu_labels[item][0] = 0;
  return 0;
}

int kq_refund_cpu(lua_State *L) {
  int k = arg_int(L, 1);
  // Each unit is worth two cycles, and a negative k gives cycles back: -3 takes 6 off the slice
  // count. The bound of -17 limits one call to 34 cycles, and a larger refund is ignored, not
  // reduced.
  if (pstate.refund_allowed && k >= -17) {
    // Worked out in 64 bits, so a large positive k cannot overflow before the result is capped at
    // the int maximum.
    int64_t v = (int64_t)cpu_cycles_slice + 2 * (int64_t)k;
    cpu_cycles_slice = v > 0x7FFFFFFF ? 0x7FFFFFFF : (int)v;
  }
  return 0;
}

int kq__yielded_to_escape_slice(lua_State *L) {
  // This is the flag of the thread making the call, which is where kq_coresume puts it after a
  // budget stop.
  int *flag = lua_yielded_to_escape_slice(L);
  // Exactly one number sets the flag and returns nothing. Any other call leaves it alone and
  // returns it as a boolean.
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
  // Cleared before the resume so that a flag left from an earlier stop is not taken for a new one.
  // co is null when the first argument is not a thread, hence the tests here and below.
  if (co) *lua_yielded_to_escape_slice(co) = 0;
  int n = luaB_coresume(L);
  // The flag is moved, not copied: once L carries it, co is clean for its next resume.
  if (co && *lua_yielded_to_escape_slice(co)) {
    *lua_yielded_to_escape_slice(L) = 1;
    *lua_yielded_to_escape_slice(co) = 0;
  }
  // The library's results go back unchanged, so a budget stop shows only in the flag.
  return n;
}

// Yields the whole stack, so every argument of the script's yield goes to the resumer.
int kq_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

// Ignores its arguments and returns nothing. As the name is still bound, a script that calls it
// runs on instead of failing on a nil global.
int kq_set_draw_slice(lua_State *) { return 0; }
