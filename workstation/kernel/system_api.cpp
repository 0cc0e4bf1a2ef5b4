// System API: status values, machine requests, dates and the process queries of the system's
// own Lua code (see api.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <ctime>

#include "engine/services.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/signals.h"
#include "workstation/kernel/stat_codes.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lstate.h"

using namespace tvlua;

namespace {

int32_t zero_flag = 0;
constexpr SystemApiServices standin_services = {
    [](int) { return 0; },
    [](int) -> const char * { return nullptr; },
    [](int) { return 0; },
    [] { return 0; },
    []() -> uint64_t { return 0; },
    []() -> int64_t { return 0; },
    "000000-000000",
    &zero_flag,
    &zero_flag,
    &zero_flag,
    &zero_flag,
    &zero_flag,
    "",
    "",
};

constexpr const char *kVersion = "0.3.0b";
constexpr double kFrame = kFrameCycles;
int32_t audio_priority_counter = 1;  // Signal::claim_audio; lives for the whole run
int64_t stat_counter = 1;            // STAT_COUNTER

bool sandboxed() { return cproc != nullptr && cproc->sandboxed; }

int push_nil(lua_State *L) {
  lua_pushnil(L);
  return 1;
}

// Conversions of the host's strftime that the dialect's date accepts, as in its os.date:
// single letters, then the E and O modified ones.
const char *const kConversions =
    "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%"
    "||"
    "EcECExEXEyEY"
    "OdOeOHOIOmOMOSOuOUOVOwOWOy";

// The length of the conversion at `c` (after '%'), or 0 when the list has none.
size_t conversion_length(const char *c) {
  const char *option = kConversions;
  size_t oplen = 1;
  for (; *option != '\0' && oplen <= 2; option += oplen) {
    if (*option == '|') {
      oplen++;
      continue;
    }
    if (strncmp(c, option, oplen) == 0) return oplen;
  }
  return 0;
}

void set_field(lua_State *L, const char *k, int64_t v) {
  lua_pushinteger(L, v);
  lua_setfield(L, -2, k);
}

// The fixed-position digits of "YYYY-MM-DD HH:MM:SS"; missing characters count as 0.
int digits_at(const char *s, size_t len, size_t from, size_t n) {
  int v = 0;
  for (size_t i = from; i < from + n; i++) v = v * 10 + (i < len ? s[i] - '0' : 0);
  return v;
}

constinit ServiceTable<SystemApiServices> api_table(standin_services);

}  // namespace

constinit const SystemApiServices &api_services = api_table();

void api_set_services(const SystemApiServices *s) { api_table.install(s); }

int lua54_time(lua_State *L) {
  lua_pushnumber(L, cproc != nullptr ? static_cast<double>(cproc->time) / 60.0 : 0.0);
  return 1;
}

int lua54_count_p(lua_State *L) {
  lua_pushinteger(L, lua_gettop(L));
  return 1;
}

int lua54_stat(lua_State *L) {
  Process *p = cproc;
  if (p == nullptr) return 0;
  const int64_t code = tvq_intp(L, 1, 0), a = tvq_intp(L, 2, 0), b = tvq_intp(L, 3, 0);
  if (const int n = startup_services.capture_stat(L, code); n >= 0) return n;
  switch (code) {
    case STAT_MEMORY:
      lua_gc(L, LUA_GCCOLLECT);
      lua_pushnumber(L, static_cast<double>(process_memory_use(p)));
      return 1;
    case STAT_CPU:
      lua_pushnumber(L, (static_cast<double>(cpu_cycles) + p->cycles_since_flip) / kFrame);
      return 1;
    case STAT_LUA_HEAP:
      lua_gc(L, LUA_GCCOLLECT);
      lua_pushnumber(L, lua_gc(L, LUA_GCCOUNT) * 1024.0 + lua_gc(L, LUA_GCCOUNTB));
      return 1;
    case STAT_VERSION:
      lua_pushinteger(L, 25);
      lua_pushstring(L, kVersion);
      return 2;
    case STAT_FPS: {
      double fps = p->fps != 0 ? p->fps : 60;
      if (*api_services.half_rate_frame) fps /= 2;
      lua_pushnumber(L, fps);
      return 1;
    }
    case STAT_HOST_TIME:
      lua_pushnumber(L, static_cast<double>(::time(nullptr)));
      return 1;
    case STAT_TIME_ZONE: {
      time_t now = ::time(nullptr);
      struct tm local;
      localtime_r(&now, &local);
      lua_pushnumber(L, static_cast<double>(-local.tm_gmtoff));
      return 1;
    }
    case STAT_LID:
      if (p->lid[0] == '\0') return push_nil(L);
      lua_pushstring(L, p->lid);
      return 1;
    case STAT_EMPTY_TEXT_FIRST ... STAT_EMPTY_TEXT_LAST:
      lua_pushstring(L, "");
      return 1;
    // The machine's CPU figures are every program's work, which rises with each key the person
    // types into another window: a sandbox is given only its own (its program tree's slices it
    // ran), as stat(STAT_CPU) gives it.
    case STAT_FRAME_CPU:
      if (p->sandboxed) {
        lua_pushnumber(L, (static_cast<double>(p->frame_cycles) + cpu_cycles) / kFrame);
        return 1;
      }
      lua_pushnumber(L, total_frame_cycles / kFrame);
      return 1;
    case STAT_KEY_NAME: {
      const char *name = a >= 0 && a < 512 ? api_services.key_name(static_cast<int>(a)) : nullptr;
      if (name == nullptr) return push_nil(L);
      lua_pushstring(L, name);
      return 1;
    }
    case STAT_FRAME_COUNT:
      lua_pushnumber(L, static_cast<double>(api_services.frame_count()));
      return 1;
    case STAT_CPU_SINCE_WM_FLIP: {
      const double before = p->sandboxed ? p->cycles_since_flip : total_frame_cycles_since_wm_flip;
      lua_pushnumber(L, (before + cpu_cycles) / kFrame);
      return 1;
    }
    case STAT_ANY_KEY:
      lua_pushboolean(L, (::peek(RAM_PROCESS_FLAGS) & 0x10) != 0 && sandbox_has_input(p) &&
                             api_services.key_state(-1) != 0);
      return 1;
    case STAT_BUILD_STAMP:
      lua_pushstring(L, api_services.build_stamp);
      return 1;
    case STAT_PROCESS_FLAGS:
      lua_pushnumber(L, p->flags);
      return 1;
    // The machine's buffers follow every program's work too (each key typed elsewhere makes
    // messages): a sandbox is given its program tree's.
    case STAT_BUFFER_COUNT:
      lua_pushnumber(L, p->sandboxed ? tree_num_buffers(p->tree) : get_total_num_buffers());
      return 1;
    case STAT_BUFFER_BYTES:
      lua_pushnumber(L, static_cast<double>(p->sandboxed ? tree_buffer_allocation(p->tree)
                                                         : get_total_buffer_allocation()));
      return 1;
    case STAT_FILE_RECORDS:
      lua_pushnumber(L, file_services.count_file_records());
      return 1;
    case STAT_PAGE_LENGTH:  // the address folded into the 24-bit space as every RAM access does
      lua_pushnumber(L, p->page_len[(static_cast<uint64_t>(a) & kRamAddressMask) >> 12]);
      return 1;
    case STAT_PAGE_BYTES:
      lua_pushnumber(L, static_cast<double>(p->page_bytes));
      return 1;
    case STAT_PI:
      lua_pushnumber(L, 3.141592653589793);
      return 1;
    case STAT_HEADLESS:
      lua_pushnumber(L, *api_services.headless);
      return 1;
    case STAT_FILE_ARGUMENT:
      lua_pushstring(L, api_services.file_ram_path);
      return 1;
    case STAT_DRIVE_NOTICE:
      lua_pushstring(L, api_services.drive_notice);
      return 1;
    case STAT_NIL:
      return push_nil(L);
    case STAT_HALF_RATE_FRAME:
      lua_pushnumber(L, *api_services.half_rate_frame);
      return 1;
    case STAT_PREVIOUS_BUDGET:
      lua_pushnumber(L, p->prev_frame_budget / kFrame);
      return 1;
    case STAT_RECENT_SANDBOXES:
      lua_pushnumber(L, count_recent_sandboxed_processes());
      return 1;
    case STAT_COUNTER:
      lua_pushinteger(L, stat_counter++);
      return 1;
    case STAT_APP_DISPLAYED:
      lua_pushnumber(L, 0);  // the display process is always 3
      return 1;
    case STAT_SYSTEM_SOURCE:
      lua_pushnumber(L, *api_services.system_source);
      return 1;
    case STAT_AUDIO_OWNER:
      lua_pushnumber(L, static_cast<double>(app.audio_owner));
      return 1;
    case STAT_FLIPPED:
      lua_pushnumber(L, p->flipped);
      return 1;
    case STAT_BOOT_FINISHED:
      lua_pushnumber(L, *api_services.boot_finished);
      return 1;
    case STAT_LATCH:
      lua_pushnumber(L, *api_services.latch);
      return 1;
    case STAT_BOOT_TIME:
      lua_pushnumber(L, static_cast<double>(api_services.boot_time()));
      return 1;
    case STAT_PUMP_EVENTS:  // the control keys are the person's
      lua_pushnumber(L, sandbox_has_input(p) ? api_services.pump_events() : 0);
      return 1;
    default:
      if (const int n = stat_beside_kernel(L, p, code, a, b); n >= 0) return n;
      lua_pushnumber(L, 0);
      return 1;
  }
}

int lua54_kstat(lua_State *L) {
  int ok;
  const lua_Integer code = lua_tointegerx(L, 1, &ok);
  if (!ok || (code != KSTAT_LOGIN_TOKEN && code != KSTAT_ENDPOINT)) return 0;
  return kstat_session(L, code);
}

int lua54_signal(lua_State *L) {
  Process *p = cproc;
  const int64_t code = tvq_intp(L, 1, 0);
  // every code is a small number: a wider one must not reach the machine as its low 32 bits,
  // past the sandbox's refusals (2^32 + 33 would quit)
  if (p == nullptr || code < INT32_MIN || code > INT32_MAX) return 0;
  const auto sig = static_cast<Signal>(code);
  // a sandboxed process may not stop, restart or hold the machine for itself
  if (sandboxed())
    for (const Signal refused : kSignalsRefusedToSandboxes)
      if (sig == refused) return 0;
  // a note of input from a program the person is not in would keep the machine awake for it
  if (sig == Signal::user_input && !sandbox_has_input(p)) return 0;
  if (startup_services.capture_signal(p, code)) return 0;
  switch (sig) {
    case Signal::claim_audio:
      p->audio_priority = audio_priority_counter++;
      break;
    case Signal::heap_baseline:
      lua_gc(L, LUA_GCCOLLECT);
      if (p->heap_baseline == 0) p->heap_baseline = p->heap_bytes;
      break;
    case Signal::exclusive:
      app.exclusive_process = p->id;
      break;
    case Signal::end_exclusive:
      app.exclusive_process = EXCLUSIVE_NONE;
      break;
    case Signal::priority_boost:
      p->priority_boost = 1;
      break;
    case Signal::end_priority_boost:
      p->priority_boost = 0;
      break;
    case Signal::hold:
      p->hold_time = static_cast<int32_t>(static_cast<uint32_t>(os_get_time()));
      break;
    case Signal::end_hold:
      p->hold_time = 0;
      break;
    default:
      api_services.machine_signal(static_cast<int>(code));
      if (sig == Signal::export_players) p->debt = 0;  // the export's cost is the machine's, not the caller's
      break;
  }
  return 0;
}

int lua54_yielded_to_escape_slice(lua_State *L) {
  if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER) {
    L->yielded_to_escape_slice = tvq_intp(L, 1, 0) != 0 ? 0x40000000 : 0;
    return 0;
  }
  lua_pushboolean(L, L->yielded_to_escape_slice != 0);
  return 1;
}

int lua54_close_process_host_resources(lua_State *L) {
  int ok;
  const double d = lua_tonumberx(L, 1, &ok);
  if (!ok || std::isnan(d) || std::fabs(d) >= 9.2e18) return 0;
  Process *p = get_process(static_cast<int64_t>(std::trunc(d)));
  if (p != nullptr && process_may_control(cproc, p)) net_services.delete_sockets_by_process(p->id);
  return 0;
}

int lua54_get_process_list(lua_State *L) {
  lua_newtable(L);
  const int n = get_process_count();
  int slot = 1;
  for (int i = 0; i < n; i++) {
    Process *p = get_process_by_index(i);
    // a sandboxed caller sees only itself and its descendants
    if (p == nullptr || (sandboxed() && !process_descends_from(p, cproc))) continue;
    lua_createtable(L, 0, 9);
    lua_pushinteger(L, p->id);
    lua_setfield(L, -2, "id");
    // who made it and whether it is a system program or sandboxed: the window manager lets a
    // process speak only for its own windows, and marks a sandboxed program's
    lua_pushinteger(L, p->parent_id);
    lua_setfield(L, -2, "parent");
    lua_pushinteger(L, p->flags);
    lua_setfield(L, -2, "flags");
    lua_pushstring(L, p->name);
    lua_setfield(L, -2, "name");
    lua_pushstring(L, p->prog);
    lua_setfield(L, -2, "prog");
    if (p->sandboxed) {
      char mark[256];
      process_mark(p, mark, sizeof mark);
      lua_pushstring(L, mark);
      lua_setfield(L, -2, "mark");
    }
    // a process that has not flipped for frames (a runaway loop) has used its cycles since
    // then over those frames, not the cycles of its last finished frame (it read 0%)
    double cycles = p->flip_cycles;
    if (p->frames_since_flip > 0)
      cycles = std::max(cycles, static_cast<double>(p->cycles_since_flip) / (p->frames_since_flip + 1));
    lua_pushnumber(L, cycles / kFrame);
    lua_setfield(L, -2, "cpu");
    lua_pushinteger(L, process_memory_use(p));
    lua_setfield(L, -2, "memory");
    double priority = 0;
    if (p->id > PID_LAST_SYSTEM) {
      const int flags = peek_proc(p, RAM_PROCESS_FLAGS);
      if (p->id == app.exclusive_process)
        priority = 10;
      else if (p->priority_boost)
        priority = p->base_priority * 2;
      else if ((flags & 0x20) && !(flags & 1))
        priority = p->base_priority * 0.1;
      else
        priority = p->base_priority;
    }
    lua_pushnumber(L, priority);
    lua_setfield(L, -2, "priority");
    lua_pushstring(L, p->pwd);
    lua_setfield(L, -2, "pwd");
    lua_rawseti(L, -2, slot++);
  }
  return 1;
}

int lua54_date(lua_State *L) {
  size_t flen;
  const char *fmt = luaL_optlstring(L, 1, "!%Y-%m-%d %H:%M:%S", &flen);
  time_t t;
  if (lua_type(L, 2) == LUA_TSTRING) {
    size_t n;
    const char *s = lua_tolstring(L, 2, &n);
    struct tm tm_utc = {};
    tm_utc.tm_year = digits_at(s, n, 0, 4) - 1900;
    tm_utc.tm_mon = digits_at(s, n, 5, 2) - 1;
    tm_utc.tm_mday = digits_at(s, n, 8, 2);
    tm_utc.tm_hour = digits_at(s, n, 11, 2);
    tm_utc.tm_min = digits_at(s, n, 14, 2);
    tm_utc.tm_sec = digits_at(s, n, 17, 2);
    t = timegm(&tm_utc);
  } else if (lua_isnoneornil(L, 2)) {
    t = ::time(nullptr);
  } else {
    t = static_cast<time_t>(luaL_checkinteger(L, 2));
  }
  // an offset that takes the time past the numbers is refused as an unrepresentable time
  if (!lua_isnoneornil(L, 3) && __builtin_add_overflow(t, static_cast<time_t>(luaL_checkinteger(L, 3)), &t))
    return luaL_error(L, "time result cannot be represented in this installation");
  if (t == static_cast<time_t>(-1))
    return luaL_error(L, "time result cannot be represented in this installation");
  const char *se = fmt + flen;
  struct tm tmr, *stm;
  if (*fmt == '!') {
    stm = gmtime_r(&t, &tmr);
    fmt++;
  } else {
    stm = localtime_r(&t, &tmr);
  }
  if (stm == nullptr) return luaL_error(L, "date result cannot be represented in this installation");
  if (strcmp(fmt, "*t") == 0) {
    lua_createtable(L, 0, 9);
    set_field(L, "year", int64_t{stm->tm_year} + 1900);  // the last years a time names pass INT_MAX
    set_field(L, "month", stm->tm_mon + 1);
    set_field(L, "day", stm->tm_mday);
    set_field(L, "hour", stm->tm_hour);
    set_field(L, "min", stm->tm_min);
    set_field(L, "sec", stm->tm_sec);
    set_field(L, "yday", stm->tm_yday + 1);
    set_field(L, "wday", stm->tm_wday + 1);
    if (stm->tm_isdst >= 0) {
      lua_pushboolean(L, stm->tm_isdst);
      lua_setfield(L, -2, "isdst");
    }
    return 1;
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (fmt < se) {
    if (*fmt != '%') {
      luaL_addchar(&b, *fmt++);
      continue;
    }
    fmt++;
    const size_t len = conversion_length(fmt);
    if (len == 0 || fmt + len > se)
      return luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%%%s'", fmt));
    char conv[4] = {'%', 0, 0, 0};
    memcpy(conv + 1, fmt, len);
    char out[250];
    const size_t n = strftime(out, sizeof out, conv, stm);
    luaL_addlstring(&b, out, n);
    fmt += len;
  }
  luaL_pushresult(&b);
  return 1;
}
