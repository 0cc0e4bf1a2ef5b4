// System API: argument rules, value constructors and the registration of the globals.
#include "workstation/kernel/api.h"

#include <cmath>
#include <cstring>

#include "workstation/kernel/audioapi.h"
#include "workstation/kernel/libapi.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/names.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/signals.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/kernel/display.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lualib.h"

using namespace tvlua;

namespace {

// A double (already floored or truncated) as a 64-bit integer, with the given results for
// values below and above the range and for NaN.
int64_t double_to_i64(double d, int64_t below, int64_t above, int64_t nan) {
  // NaN compares false with both bounds below, so it has to be caught first or it would reach the
  // cast, where its result is undefined.
  if (std::isnan(d)) return nan;
  // -2^63 is a valid int64_t and exact as a double, so this test is strict, while the next also
  // rejects 2^63 itself, the first value too large. INT64_MAX has no exact double, hence the power
  // of two as the limit.
  if (d < -9223372036854775808.0) return below;
  if (d >= 9223372036854775808.0) return above;
  return static_cast<int64_t>(d);
}

// Integer arguments of the typed-array calls are signed 32-bit: the low 32 bits.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

// Tries the exact integer conversion first, so that large integers never pass through a double and
// lose low bits. Only what fails it is floored: 2.7 gives 2, -2.5 gives -3, and the string "abc"
// fails both conversions and gives def.
int64_t tvq_intp(lua_State *L, int idx, int64_t def) {
  int t = lua_type(L, idx);
  // Booleans, nil, tables and an absent argument stop here. An explicit nil therefore counts the
  // same as a missing argument.
  if (t != LUA_TNUMBER && t != LUA_TSTRING) return def;
  int ok;
  lua_Integer i = lua_tointegerx(L, idx, &ok);  // integers, and floats with an integral value
  if (ok) return i;
  lua_Number d = lua_tonumberx(L, idx, &ok);
  if (!ok) return def;
  // Too large a value gives INT64_MIN as well, not the nearest end. A caller that keeps the low 32
  // bits, as lua54_userdata does, then sees 0: a width of 1e30 becomes 0.
  return double_to_i64(std::floor(d), INT64_MIN, INT64_MIN, INT64_MIN);
}

// Works like tvq_intp but rounds toward zero, so -2.5 gives -2, and it clamps: 1e30 gives
// INT64_MAX. It has no default, so a caller that must tell a missing argument from 0 has to check
// the type beforehand.
int64_t tvq_truncp(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  if (t != LUA_TNUMBER && t != LUA_TSTRING) return 0;
  int ok;
  lua_Integer i = lua_tointegerx(L, idx, &ok);
  if (ok) return i;
  lua_Number d = lua_tonumberx(L, idx, &ok);
  if (!ok) return 0;
  return double_to_i64(std::trunc(d), INT64_MIN, INT64_MAX, 0);
}

// Tells the call forms apart by argument count and by whether a string stands in the data
// position. ("u8", 16, 16) has no data and two sizes, so it is 2-D; ("u8", 4, "0102") has n = 3
// and data at 3, leaving one size, so it is 1-D with height 1; ("u8", 16, 16, data) finds its data
// at 4 and is 2-D.
int lua54_userdata(lua_State *L) {
  int n = lua_gettop(L);
  int t = lua_type(L, 1);
  const char *type_name = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, 1) : nullptr;
  int data_at = n <= 3 ? 3 : 4;
  // Only a real string counts as data, since a number in third place is the height. Conversely, a
  // numeric string as the last of three arguments is data, never a height.
  const char *data = lua_type(L, data_at) == LUA_TSTRING ? lua_tostring(L, data_at) : nullptr;
  int sizes = n - 1 - (data != nullptr ? 1 : 0);  // the arguments after the name, less the data
  int dims = sizes <= 1 ? 1 : 2;
  // A size that is missing or not numeric is passed on as -1, leaving its handling to
  // create_userdata. Sizes wrap to 32 bits, so 4294967297 becomes 1.
  int32_t width = low32(tvq_intp(L, 2, -1));
  int32_t height = dims == 2 ? low32(tvq_intp(L, 3, -1)) : 1;
  return typed_array_services.create_userdata(L, type_name, dims, width, height, data) ? 1 : 0;
}

// Only the first argument decides whether there is a result. Later ones are converted, and those
// that are no number become 0: vec(1, "2", true) gives 1, 2, 0. The length is the argument count,
// so a trailing nil takes an element too.
int lua54_vec(lua_State *L) {
  int n = lua_gettop(L);
  if (n < 1 || lua_type(L, 1) != LUA_TNUMBER) return 0;
  // The new array lands above the arguments, so indices 1 to n still reach them in the loop below,
  // and it is already on top of the stack as the single result.
  userdata *r = typed_array_services.create_userdata(L, "f64", 1, n, 1, nullptr);
  if (r == nullptr) return 0;
  uint8_t *e = userdata_elements(r);
  for (int i = 0; i < n; i++) {
    double v = lua_tonumberx(L, i + 1, nullptr);
    // Copying the bytes avoids assuming that the element storage is aligned for a double.
    memcpy(e + 8 * i, &v, 8);
  }
  return 1;
}

namespace {

// The system API's globals in the order a new process gets them. The functions come from the
// rows of the kernel's modules and of the drawing, file and network layers above it; every alias is a
// name of its own here.
constexpr const char *kApiOrder[] = {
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
    "_fid",
    "_cart_state",
    "_keep",
    "_kept",
    "_carts_held",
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
    "_process_tree",
    "_share_allows",
    "_get_process_display_size",
    "_get_process_list",
    "_apply_system_settings",
    "_signal",
    "_warp_mouse",
    "_set_spr",
    "_map_ram",
    "_unmap_ram",
    "_update_buttons",
    "_set_input_focus",
    "_sandbox_focus_frames",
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
};

bool in_api_order(const char *name) {
  for (const char *n : kApiOrder)
    if (strcmp(n, name) == 0) return true;
  return false;
}

// Rows gathered from the modules' registrations before any is set; the rows not yet gathered
// are empty.
struct GatheredRows {
  luaL_Reg row[256] = {};
  int n = 0;
};
// Lets the modules' registration functions be reused unchanged: they call api_set_globals as
// usual, and this pointer decides where the rows go. It points at a local of the running api_add_
// function, so it must be null again before that function returns.
GatheredRows *gathering = nullptr;  // while set, api_set_globals gathers instead of setting

// Appends to whatever rows already holds, so successive calls build one list in call order. Calls
// follow one another and do not nest, because the end resets the pointer to null and not to its
// earlier value.
void gather(GatheredRows &rows, void (*add)(lua_State *), lua_State *L) {
  gathering = &rows;
  add(L);
  gathering = nullptr;
}

// A sandboxed process gets a refusal in place of each call refused to it (sandbox.h).
void set_global(lua_State *L, const luaL_Reg &g) {
  // The name goes along with the function, so each alias is put to sandbox_function separately:
  // "_mount" and "mount" share one function but are two decisions.
  lua_pushcclosure(L, sandbox_function(g.name, g.func), 0);
  lua_setglobal(L, g.name);
}

// Run through gather, so the order of the rows here does not set the order of the globals;
// kApiOrder does. A new function needs a row here and its name in kApiOrder, or it is set after
// all the ordered ones.
void kernel_add_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"time", lua54_time},
      {"t", lua54_time},
      {"stat", lua54_stat},
      {"date", lua54_date},
      {"_kstat", lua54_kstat},
      {"_printh", lua54_printh},
      {"printh", lua54_printh},
      {"_count_p", lua54_count_p},
      {"_fullpath", lua54_fullpath},
      {"fullpath", lua54_fullpath},
      {"pid", lua54_pid},
      {"_send_message_raw", lua54_send_message},
      {"send_message", lua54_send_message},
      {"_read_message", lua54_read_message},
      {"userdata", lua54_userdata},
      {"vec", lua54_vec},
      {"_flip", lua54_flip},
      {"flip", lua54_flip},
      {"_yielded_to_escape_slice", lua54_yielded_to_escape_slice},
      {"_create_process_from_code", lua54_create_process_from_code},
      {"_run_process_slice", lua54_run_process_slice},
      {"_kill_process", lua54_kill_process},
      {"_close_process_host_resources", lua54_close_process_host_resources},
      {"_halt", lua54_halt},
      {"_mount", lua54_mount},
      {"mount", lua54_mount},
      {"_pwd", lua54_pwd},
      {"_cd", lua54_cd},
      {"pwd", lua54_pwd},
      {"cd", lua54_cd},
      {"_normalise_userland_path", lua54_normalise_userland_path},
      {"norm", lua54_norm},
      {"load", luaB_load},
      {"_blit_process_video", lua54_blit_process_video},
      {"_process_state", lua54_process_state},
      {"_process_tree", lua54_process_tree},
      {"_share_allows", lua54_share_allows},
      {"_get_process_display_size", lua54_get_process_display_size},
      {"_get_process_list", lua54_get_process_list},
      {"_apply_system_settings", lua54_apply_system_settings},
      {"_signal", lua54_signal},
      {"_warp_mouse", lua54_warp_mouse},
      {"_map_ram", lua54_map_ram},
      {"_unmap_ram", lua54_unmap_ram},
      {"_set_host_window_icon", lua54_set_host_window_icon},
      {"_set_host_window_title", lua54_set_host_window_title},
      {"peek", lua54_peek},
      {"poke", lua54_poke},
      {"peek2", lua54_peek2},
      {"poke2", lua54_poke2},
      {"peek4", lua54_peek4},
      {"poke4", lua54_poke4},
      {"peek8", lua54_peek8},
      {"poke8", lua54_poke8},
      {"_ppeek", lua54_ppeek},
      {"_ppeek4", lua54_ppeek4},
      {"memcpy", lua54_memcpy},
      {"memset", lua54_memset},
  };
  api_set_globals(L, globals);
  audio_add_c_functions(L);
  lib_add_c_functions(L);
}

}  // namespace

// Once the gathering list is full, further rows are set at once, which puts them ahead of the
// ordered globals and outside the ordering. The 256 slots must therefore hold the kernel, drawing,
// file and network rows together.
void api_set_globals(lua_State *L, std::span<const luaL_Reg> globals) {
  for (const luaL_Reg &g : globals)
    if (gathering != nullptr && gathering->n < static_cast<int>(std::size(gathering->row)))
      gathering->row[gathering->n++] = g;
    else
      set_global(L, g);
}

// This is the fixed list itself, not a record of what was set: rows that kApiOrder leaves out, and
// the tables SIG, PID, PROC, STAT and SYSPATH, are not in it.
std::span<const char *const> api_global_order() { return kApiOrder; }

// Works in two passes: it first collects every layer's rows without touching the globals, then
// walks kApiOrder and sets the row found for each name. The layers' own call order thus has no
// effect on the order of the globals.
void api_add_c_functions(lua_State *L) {
  GatheredRows rows;
  gather(rows, kernel_add_c_functions, L);
  gather(rows, drawing_services.add_drawing_globals, L);
  gather(rows, file_services.fs_add_public_c_functions, L);
  // Taken before the network's rows are added, so that indices below it are the machine's own rows
  // and those from it on are the network's.
  const int machine_rows = rows.n;
  gather(rows, net_services.socket_add_public_c_functions, L);
  // A name for which no layer gave a row is passed over silently and stays undefined in the
  // process.
  for (const char *name : kApiOrder)
    for (int i = 0; i < rows.n; i++)
      if (strcmp(rows.row[i].name, name) == 0) {
        set_global(L, rows.row[i]);
        // The first match wins, so if two layers give the same name, the one gathered earlier is
        // used: kernel, then drawing, files and network.
        break;
      }
  // A row of the machine's own modules that the order leaves out still comes, after it; the
  // network's other rows are its socket calls, which come later (api_add_socket_functions).
  for (int i = 0; i < machine_rows; i++)
    if (!in_api_order(rows.row[i].name)) set_global(L, rows.row[i]);
  // the machine's requests by name, from the list the kernel dispatches on
  lua_createtable(L, 0, static_cast<int>(std::size(kSignalNames)));
  for (const SignalName &s : kSignalNames) {
    // lua_setfield pops the value and leaves the table at the top, so each turn of the loop starts
    // with the same stack.
    lua_pushinteger(L, static_cast<lua_Integer>(s.code));
    lua_setfield(L, -2, s.name);
  }
  lua_setglobal(L, "SIG");
  // the processes, states, status values and paths the kernel and the cartridge agree on
  auto set_table = [L](const char *global, const auto &names) {
    lua_createtable(L, 0, static_cast<int>(std::size(names)));
    for (const IntegerName &n : names) {
      lua_pushinteger(L, static_cast<lua_Integer>(n.value));
      lua_setfield(L, -2, n.name);
    }
    lua_setglobal(L, global);
  };
  set_table("PID", kPidNames);
  set_table("PROC", kProcessStateNames);
  set_table("STAT", kStatNames);
  lua_createtable(L, 0, static_cast<int>(std::size(kSystemPathNames)));
  // The values here are strings, so this table cannot go through set_table, which pushes integers.
  for (const PathName &n : kSystemPathNames) {
    lua_pushstring(L, n.path);
    lua_setfield(L, -2, n.name);
  }
  lua_setglobal(L, "SYSPATH");
}

// Completes what api_add_c_functions began: it gathers the network's rows afresh, the first list
// having ended with that call, and sets just those that kApiOrder leaves out. The ordered ones are
// already in place and are not set a second time.
void api_add_socket_functions(lua_State *L) {
  GatheredRows rows;
  gather(rows, net_services.socket_add_public_c_functions, L);
  for (int i = 0; i < rows.n; i++)
    if (!in_api_order(rows.row[i].name)) set_global(L, rows.row[i]);
}
