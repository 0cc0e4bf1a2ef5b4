// The system API: the Lua globals every process sees, and the argument rules every
// Lua-facing function follows. None raises a Lua error for a bad argument: it returns
// nothing or a harmless value, and charges its work with spend_cpu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"

struct Process;

// An integer argument: a Lua integer unchanged; a float or numeric string floored (NaN or
// outside the 64-bit range: INT64_MIN); anything else, absent included, `def`.
int64_t tvq_intp(tvlua::lua_State *L, int idx, int64_t def);
// A number argument truncated toward zero: a number or numeric string (NaN: 0, beyond the
// 64-bit range: the nearest end); anything else 0.
int64_t tvq_truncp(tvlua::lua_State *L, int idx);

// Registers the system API's globals in a new process's state, in their fixed order: the
// kernel's own and those the drawing, file and network layers give through the services.
void api_add_c_functions(tvlua::lua_State *L);
// The names api_add_c_functions registers, in that order (aliases included).
std::span<const char *const> api_global_order();
// The network's socket calls, which a new process gets after the host globals and USERDATA.
void api_add_socket_functions(tvlua::lua_State *L);
// Sets each entry as a global C function, in the table's order (the registration every module
// of globals goes through; while api_add_c_functions runs, the entries are gathered for it).
void api_set_globals(tvlua::lua_State *L, std::span<const tvlua::luaL_Reg> globals);

// userdata(type, width [, height] [, data]): a new typed array, or nothing.
int lua54_userdata(tvlua::lua_State *L);
// vec(numbers...): a 1-D f64 array of the arguments, or nothing when the first is no number.
int lua54_vec(tvlua::lua_State *L);

// Processes and messages (process_api.cpp).
int lua54_printh(tvlua::lua_State *L);  // printh(value): a string or number and a newline to stdout
int lua54_pid(tvlua::lua_State *L);
// send_message(id, message): the message table gets _from, _sent_t and _flags (raw sets) and
// goes to the receiver's inbox as object text, charging length / 8.
int lua54_send_message(tvlua::lua_State *L);
int lua54_read_message(tvlua::lua_State *L);  // the next message, or nothing
int lua54_flip(tvlua::lua_State *L);
int lua54_halt(tvlua::lua_State *L);
int lua54_create_process_from_code(tvlua::lua_State *L);
// _run_process_slice(id, share): done, share of the frame used [, why it did not run].
int lua54_run_process_slice(tvlua::lua_State *L);
// _process_tree(id): the program tree of a living or recently ended process and whether it is
// one of the system's own; _share_allows(id, capacity, in_use, tree_holds): share_allows for
// that process, for the tables the window manager keeps.
int lua54_process_tree(tvlua::lua_State *L);
int lua54_share_allows(tvlua::lua_State *L);
// What _kill_process(id, mode) does to the process; any other mode does nothing.
enum KillMode : int64_t {
  KILL_MODE_END = 0,      // ends it (the default)
  KILL_MODE_RESTART = 1,  // starts it again from its code
};
int lua54_kill_process(tvlua::lua_State *L);  // _kill_process(id, mode)
int lua54_process_state(tvlua::lua_State *L);

// What the status and request globals need of start-up, the host layer and video out, which
// sit on the host's window system and so are not linked with every user of the system API.
// Start-up installs them; until then the stand-ins answer as a machine without a window that
// has not booted: no keys, frame 0, no requests taken.
struct SystemApiServices {
  int (*machine_signal)(int code);        // 1 when start-up took the _signal code; stand-in: 0
  const char *(*key_name)(int scancode);  // stand-in: NULL
  int (*key_state)(int scancode);         // -1: any key; stand-in: 0
  int (*pump_events)();                   // host events now; 1 when the two quit keys are down; stand-in: 0
  uint64_t (*frame_count)();              // stand-in: 0
  int64_t (*boot_time)();                 // ms of the boot screen; stand-in: 0
  const char *build_stamp;                // stand-in: "000000-000000"
  int32_t *headless, *half_rate_frame, *boot_finished, *latch, *system_source;  // stand-ins: 0
  const char *file_ram_path;  // where the command line's file is found; stand-in: ""
  const char *drive_notice;   // what the configuration leaves unmounted (STAT_DRIVE_NOTICE); stand-in: ""
};
void api_set_services(const SystemApiServices *s);  // nullptr restores the stand-ins
extern const SystemApiServices &api_services;       // the table in force; set only through the call above

// The working folder, paths and mounts (path_api.cpp).
int lua54_pwd(tvlua::lua_State *L);
// cd(path, raw): raw text (at most 256 bytes) as it is, or a folded path naming a folder;
// "path not found" when it names none (or says which part is a file, or a folder the host will
// not let it list); a path no file can have (bad_path_reason) says why.
int lua54_cd(tvlua::lua_State *L);
// Absolute and folded; addresses ("x://") unchanged; nothing for a path no file can have.
int lua54_fullpath(tvlua::lua_State *L);
int lua54_normalise_userland_path(tvlua::lua_State *L);
int lua54_norm(tvlua::lua_State *L);   // the same, tracing each step to standard output
int lua54_mount(tvlua::lua_State *L);  // refused to sandboxed processes
// Why a path text of `len` bytes can name no file, or NULL when it can: a NUL byte (the file
// layer takes C strings, so everything after it would be lost and the call would act on a
// shorter path), or a segment of kPathSegmentMax characters or more (path folding drops it,
// which would also land the call on another path). Every global that acts on files refuses
// such a path with this text before anything is touched (mount with "mount: " before it).
constexpr size_t kPathSegmentMax = 255;
const char *bad_path_reason(const char *s, size_t len);
// The same for argument `idx` when it is a string; NULL for any other value.
const char *bad_path_arg(tvlua::lua_State *L, int idx);

// Settings, the pointer and the host window (window_api.cpp).
int lua54_apply_system_settings(tvlua::lua_State *L);  // refused to sandboxed processes
int lua54_warp_mouse(tvlua::lua_State *L);
int lua54_set_host_window_title(tvlua::lua_State *L);
int lua54_set_host_window_icon(tvlua::lua_State *L);

// Status, machine requests and process queries (system_api.cpp).
int lua54_time(tvlua::lua_State *L);     // seconds of process time
int lua54_count_p(tvlua::lua_State *L);  // the number of arguments
// stat(code, a, b): the machine's status values; 0 for an unknown code.
int lua54_stat(tvlua::lua_State *L);
int lua54_kstat(tvlua::lua_State *L);
// The status codes of the network services and the synthesiser (status_api.cpp): pushes the
// result and returns its count, or -1 for a code it does not know.
int stat_beside_kernel(tvlua::lua_State *L, Process *p, int64_t code, int64_t a, int64_t b);
// _kstat KSTAT_LOGIN_TOKEN (never for sandboxed code) and KSTAT_ENDPOINT.
int kstat_session(tvlua::lua_State *L, int64_t code);
// _signal(code): a machine request; those that reach beyond the caller are refused to
// sandboxed processes.
int lua54_signal(tvlua::lua_State *L);
// date(format, time, offset): as the dialect's os.date, with a "YYYY-MM-DD HH:MM:SS" text
// (UTC) accepted as the time.
int lua54_date(tvlua::lua_State *L);
int lua54_yielded_to_escape_slice(tvlua::lua_State *L);
int lua54_close_process_host_resources(tvlua::lua_State *L);
// The processes in table order (a sandboxed caller sees itself and its descendants).
int lua54_get_process_list(tvlua::lua_State *L);
