// System API: the Lua globals about processes and messages.
#include <cmath>
#include <cstdio>
#include <string>

#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace {

int slice_refused(lua_State *L, const char *why) {
  lua_pushboolean(L, 1);
  lua_pushinteger(L, 0);
  if (why == nullptr) return 2;
  lua_pushstring(L, why);
  return 3;
}

// A string argument, or a number converted to one; NULL otherwise.
const char *text_arg(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, idx) : nullptr;
}

}  // namespace

int lua54_printh(lua_State *L) {
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
  size_t n;
  const char *s = lua_tolstring(L, 1, &n);
  std::string line(s, n);
  // The person reads standard output in the host's terminal: no control of a sandbox moves its
  // cursor, clears, recolours or retitles it (host_print shows them as '?').
  line += '\n';
  host_print(line);
  return 0;
}

int lua54_pid(lua_State *L) {
  if (cproc == nullptr) return 0;
  lua_pushinteger(L, cproc->id);
  return 1;
}

int lua54_send_message(lua_State *L) {
  if (cproc == nullptr) return 0;
  int t = lua_type(L, 1);
  if (t != LUA_TNUMBER && t != LUA_TSTRING) return 0;
  int64_t id = tvq_truncp(L, 1);
  Process *to = id != 0 ? get_process(id) : nullptr;
  if (to == nullptr) return 0;
  luaL_checktype(L, 2, LUA_TTABLE);
  lua_settop(L, 2);
  // the sender's fields are raw sets: no metamethod of the message can drop or forge them
  lua_pushstring(L, "_from");
  lua_pushinteger(L, cproc->id);
  lua_rawset(L, 2);
  lua_pushstring(L, "_sent_t");
  // A sandbox's clock stands still within a frame, in what it sends and what it is sent: one
  // that ran on would time the slices of the programs run before it in the frame, and so the
  // person's keys they take.
  lua_pushinteger(L, cproc->sandboxed || to->sandboxed ? frame_start_time : os_get_time());
  lua_rawset(L, 2);
  lua_pushstring(L, "_flags");
  lua_pushinteger(L, cproc->flags);
  lua_rawset(L, 2);
  if (id == PID_WINDOW_MANAGER) {
    // what the desktop shows of it names it even once it has ended (see message.h)
    lua_pushstring(L, "_name");
    lua_pushstring(L, cproc->name);
    lua_rawset(L, 2);
    lua_pushstring(L, "_prog");
    lua_pushstring(L, cproc->prog);
    lua_rawset(L, 2);
    lua_pushstring(L, "_tree");
    if (process_is_system(cproc))
      lua_pushboolean(L, 0);
    else
      lua_pushinteger(L, cproc->tree);
    lua_rawset(L, 2);
    lua_pushstring(L, "_mark");
    if (cproc->sandboxed) {
      char mark[256];
      process_mark(cproc, mark, sizeof mark);
      lua_pushstring(L, mark);
    } else {
      lua_pushboolean(L, 0);
    }
    lua_rawset(L, 2);
  }
  Buffer *b = create_buffer_2(256, BUFFER_GROUP_API);
  // What a program not the system's own sends the desktop is written as plain text, so that its
  // length is what the desktop reads of it, and held to kWmMessageLimit (see message.h).
  const bool to_desktop = id == PID_WINDOW_MANAGER && !process_is_system(cproc);
  const int written =
      file_services.stringify_object(L, 2, b, to_desktop ? kObjectTextSizeLimitFlag : kMessageWriterFlags);
  // a message refused for its size or a full inbox is the sender's to know
  const char *refused = written == -2 || (written == 0 && to_desktop && b->length > kWmMessageLimit)
                            ? "message too large"
                            : nullptr;
  if (written == 0) {
    // the writer may have run Lua code: look the receiver up again
    Process *receiver = get_process(id);
    if (refused == nullptr && receiver != nullptr && send_process_message(receiver, b) == 0)
      refused = "inbox full";
    spend_cpu(b->length / 8);
  }
  destroy_buffer(b);
  if (refused == nullptr) return 0;
  lua_pushnil(L);
  lua_pushstring(L, refused);
  return 2;
}

int lua54_read_message(lua_State *L) {
  Buffer *b = read_process_message(cproc, nullptr);
  if (b == nullptr) return 0;
  spend_cpu(b->length / 8);
  return file_services.destringify_object(L, reinterpret_cast<const char *>(b->data),
                                          static_cast<size_t>(b->length));
}

int lua54_flip(lua_State *L) {
  cpu_superyielding = kSuperyield;
  if (cproc != nullptr && (tvq_intp(L, 1, 0) & 1) == 0) {
    poke_proc(cproc, RAM_PROCESS_FLAGS, peek_proc(cproc, RAM_PROCESS_FLAGS) & ~2);
    cproc->flipped = 1;
    cproc->hold_time = 0;
  }
  return 0;
}

int lua54_halt(lua_State *) {
  if (cproc != nullptr) cproc->state = PROCESS_FINISHED;
  cpu_superyielding = kSuperyield;
  return 0;
}

int lua54_create_process_from_code(lua_State *L) {
  const char *source = text_arg(L, 1), *name = text_arg(L, 2), *prog = text_arg(L, 3);
  if (source == nullptr || name == nullptr || prog == nullptr) return 0;
  const char *sandbox = text_arg(L, 4), *lid = text_arg(L, 5);
  // A sandboxed creator names its child's program path, which decides what the desktop takes
  // the child for (a system program, the cart a label goes to): it must lie in the creator's
  // own folder, and the child gets it folded.
  BufferPtr folded;
  if (cproc != nullptr && cproc->sandboxed) {
    folded.reset(file_services.normalise_tarvolin_path(prog));
    if (folded == nullptr || !file_services.sandbox_may_write(cproc->home_prog, to_cstr(folded.get()))) {
      lua_pushnil(L);
      lua_pushfstring(
          L,
          "_create_process_from_code: could not create %s: a sandboxed program runs processes only "
          "from its own folder, not %s",
          name, prog);
      return 2;
    }
    prog = to_cstr(folded.get());
  }
  Process *p = create_process_from_code(source, name, prog, sandbox != nullptr ? sandbox : "",
                                        lid != nullptr ? lid : "");
  if (p == nullptr) {
    lua_pushnil(L);
    lua_pushfstring(L, "_create_process_from_code: could not create %s: %s", name, create_process_failure());
    return 2;
  }
  lua_pushinteger(L, p->id);
  return 1;
}

int lua54_run_process_slice(lua_State *L) {
  int ok;
  int64_t id = lua_tointegerx(L, 1, &ok);
  double share = lua_tonumberx(L, 2, nullptr);
  if (share <= 0) return 0;
  if (!(share < 1)) share = 1;  // NaN too
  Process *p = ok ? get_process(id) : nullptr;
  if (p == nullptr || !process_may_control(cproc, p))
    return slice_refused(L, "_run_process_slice: bad process id");
  if (p->L == nullptr) return slice_refused(L, "_run_process_slice: invalid process");
  if (p->flipped) return slice_refused(L, nullptr);
  if (p->running) return slice_refused(L, "_run_process_slice: process is running");
  int32_t used = run_process_slice(p, share);
  p = get_process(id);
  if (p == nullptr || p->L == nullptr)
    return slice_refused(L, "_run_process_slice: could not find lua state");
  lua_pushboolean(L, lua_status(p->L) != LUA_YIELD || p->flipped);
  lua_pushnumber(L, static_cast<double>(used) / kFrameCycles);
  return 2;
}

int lua54_kill_process(lua_State *L) {
  int ok;
  double d = lua_tonumberx(L, 1, &ok);
  if (!ok || std::isnan(d) || std::fabs(d) >= 9.2e18) return 0;
  Process *p = get_process(static_cast<int64_t>(std::trunc(d)));
  if (p == nullptr || !process_may_control(cproc, p)) return 0;
  int64_t mode = tvq_intp(L, 2, KILL_MODE_END);
  if (mode == KILL_MODE_END) kill_process(p);
  if (mode == KILL_MODE_RESTART) restart_process(p);
  return 0;
}

namespace {

// The tree of the process whose id is argument 1, and whether it is the system's; an unknown
// process (or no id) is none of the system's.
struct TreeArg {
  bool known = false, system = false;
  int64_t id = 0, tree = 0;
  explicit TreeArg(lua_State *L) {
    int ok;
    id = lua_tointegerx(L, 1, &ok);
    known = ok && process_tree_of(id, &tree, &system);
  }
};

}  // namespace

int lua54_process_tree(lua_State *L) {
  const TreeArg t(L);
  if (!t.known) return 0;
  // a sandboxed caller learns only of itself and its descendants
  const Process *p = get_process(t.id);
  if (cproc != nullptr && cproc->sandboxed && (p == nullptr || !process_descends_from(p, cproc))) return 0;
  lua_pushinteger(L, t.tree);
  lua_pushboolean(L, t.system);
  return 2;
}

int lua54_share_allows(lua_State *L) {
  const TreeArg t(L);
  lua_pushboolean(L, share_allows(t.system, lua_tointegerx(L, 2, nullptr), lua_tointegerx(L, 3, nullptr),
                                  lua_tointegerx(L, 4, nullptr), 1));
  return 1;
}

int lua54_process_state(lua_State *L) {
  int ok;
  int64_t id = lua_tointegerx(L, 1, &ok);
  Process *p = ok ? get_process(id) : nullptr;
  // a sandboxed caller learns only of itself and its descendants
  if (p != nullptr && cproc != nullptr && cproc->sandboxed && !process_descends_from(p, cproc)) p = nullptr;
  lua_pushinteger(L, p != nullptr ? p->state : -1);
  return 1;
}
