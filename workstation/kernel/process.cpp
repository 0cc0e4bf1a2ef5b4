// The process table and the scheduler (see process.h).
#include "workstation/kernel/process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/video.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lpool.h"
#include "workstation/lua/lualib.h"

using namespace tvlua;

Process *cproc = nullptr;
Process *root_process = nullptr;
int num_processes = 0;
int64_t process_id = 1;
int32_t total_frame_cycles = 0;
int32_t total_frame_cycles_since_wm_flip = 0;
int64_t frame_start_time = 0;
App app = {0, -2, -3, 0};
int64_t machine_memory_limit = kMachineMemoryLimitMax;
int64_t machine_memory_held = 0;
int64_t machine_message_bytes = 0;
int64_t call_time_limit_ms = kCallTimeLimitDefaultMs;
int64_t sandbox_disk_share = kSandboxDiskShareDefault;
int64_t sandbox_ram_share = kSandboxRamShareDefault;
int64_t sandbox_focus_frames = kSandboxFocusFramesDefault;

namespace {

// Positions 0 .. num_processes - 1. The table holds pointers to heap records: a record with
// its page and sprite tables inline is large, and 512 of them would be held for the whole run.
Process *process[kMaxProcesses];

// Slices may nest (a slice runs Lua code that runs another slice); each level costs host
// stack, so the chain is bounded.
constexpr int kMaxSliceDepth = 32;
int slice_depth = 0;

constexpr size_t kTracebackMax = 16384;

char creation_failure[256];  // create_process_failure

// The trees of the processes that ended last, a ring (process_tree_of).
struct EndedTree {
  int64_t id, tree;
  bool system;
};
EndedTree ended_trees[kEndedTrees];
int ended_next = 0;

void remember_tree(const Process *p) {
  ended_trees[ended_next] = {p->id, p->tree, process_is_system(p)};
  ended_next = (ended_next + 1) % kEndedTrees;
}

// The tree a process that `creator` makes belongs to (its own id when it begins one).
int64_t tree_for_new(const Process *creator, bool sandboxed, int64_t id) {
  if (process_is_system(creator) || (sandboxed && !creator->sandboxed)) return id;
  return creator->tree;
}

// Freed big blocks that no allocation has taken for this many frames are given back.
constexpr int kCacheTrimFrames = 120;
int frames_since_trim = 0;

int32_t sat_add(int32_t a, int64_t b) {
  int64_t v = static_cast<int64_t>(a) + b;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// The budget globals of a slice of `p`, or of a stretch of its Lua code outside its slices,
// set for the stretch and put back as they were after it. A call that the hard limit stopped
// in the stretch marks the process.
struct SliceBudget {
  int32_t cycles = cpu_cycles, max = cpu_cycles_max, super = cpu_superyielding;
  int32_t hard_max = cpu_cycles_hard_max, overrun = cpu_overrun;
  int64_t deadline = cpu_hard_limit_deadline;
  Process *p;
  SliceBudget(Process *p, int32_t start, int32_t budget) : p(p) {
    cpu_cycles = start;
    cpu_cycles_max = budget;
    cpu_superyielding = 0;
    cpu_overrun = 0;
    if (p->calls_cut) {  // no grace on the clock: a frame's worth past the budget and no more
      cpu_cycles_hard_max = sat_add(budget, kFrameCycles);
      cpu_hard_limit_deadline = 0;
    } else {
      cpu_cycles_hard_max = sat_add(budget, kSliceOverrunLimit);
      cpu_hard_limit_deadline = cpu_wall_ms() + std::max<int64_t>(call_time_limit_ms, 1);
    }
  }
  ~SliceBudget() {
    if (cpu_overrun & CPU_CALL_STOPPED) p->calls_cut = 1;
    cpu_cycles = cycles;
    cpu_cycles_max = max;
    cpu_superyielding = super;
    cpu_cycles_hard_max = hard_max;
    cpu_overrun = overrun;
    cpu_hard_limit_deadline = deadline;
  }
};

// Closing a process's state and the collection of the memory check run its finalizers, which
// cannot yield: they get a budget of their own with the hard limit.
struct OutsideSlice : SliceBudget {
  explicit OutsideSlice(Process *p) : SliceBudget(p, 0, 0) {}
};

void copy_text(char *dst, size_t size, const char *src) {
  snprintf(dst, size, "%s", src != nullptr ? src : "");
}

char *dup_text(const char *s) {
  size_t n = strlen(s);
  char *d = static_cast<char *>(malloc(n + 1));
  if (d == nullptr) machine_out_of_memory("cannot copy a process's text");
  memcpy(d, s, n + 1);
  return d;
}

}  // namespace

// The allocator of every process's state: the header in front of each block holds its
// accounted size; the heap is booked to the current process. Small blocks come from the
// dialect's size-class pool.
void *process_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int after_emergency_gc,
                    size_t accounted_size) {
  int64_t old = ptr != nullptr ? static_cast<int64_t>(lpool_tag(ptr)) : 0;
  // the block's bytes as the host holds them (for a new block the dialect passes a tag)
  const int64_t held = ptr != nullptr ? static_cast<int64_t>(osize) : 0;
  if (nsize == 0) {
    if (ptr != nullptr) {
      if (cproc != nullptr) cproc->heap_bytes -= old;
      machine_memory_held -= held;
      lpool_free(ptr);
    }
    return nullptr;
  }
  // A block that would carry a process far past its limit is refused before it is made, so
  // one request cannot take the host's memory: the process gets the error "not enough memory"
  // (after one emergency collection, which costs it about what allocating the heap again
  // would). The ceiling is twice the limit, since a value being built briefly needs a second
  // copy (a string made in a buffer); what the process holds past its limit at the end of the
  // slice ends it as before. Only while its slice runs, where every call is protected.
  //
  // A coroutine is held to the limit itself (once a collection has not made room): the block
  // is refused and the error fails the coroutine before the process is over its limit, so a
  // program that runs risky work in a coroutine (a line typed at a prompt) sees the error and
  // goes on with what it held before.
  //
  // Growth that would take the processes together past the machine's ceiling is refused the
  // same way, to the process that asks.
  Process *owner = static_cast<Process *>(ud);
  if (owner != nullptr && owner == cproc && owner->running &&
      (static_cast<int64_t>(accounted_size) - old >
           (alloc_from_coroutine ? kProcessMemoryLimit : kAllocationCeiling) - process_memory_use(owner) ||
       !machine_ceiling_allows(owner, static_cast<int64_t>(nsize) - held))) {
    if (!after_emergency_gc)
      spend_cpu(static_cast<int32_t>(std::min<int64_t>(owner->heap_bytes >> 7, kFrameCycles)));
    return nullptr;
  }
  // (size >> 7) + 4 in 32 bits: a sum that wraps negative charges nothing
  const int32_t charge = static_cast<int32_t>(static_cast<uint32_t>(nsize >> 7) + 4u);
  spend_cpu(charge);
  // A big block may cost the host far more than its charge (fresh pages when no freed one can
  // be reused); while the owner's slice runs, what it cost past that is paid back as the
  // overrun of a call that cannot yield is, so the others keep their share of the host.
  const bool timed = nsize >= kTimedAllocation && owner != nullptr && owner == cproc && owner->running;
  const int64_t began = timed ? host_clocks.thread_cpu_ns() : 0,
                began_wall = timed ? host_clocks.wall_ns() : 0;
  void *nb = lpool_realloc(ptr, nsize, accounted_size);
  if (timed)
    pay_back_host_time(std::max(host_clocks.thread_cpu_ns() - began, host_clocks.wall_ns() - began_wall),
                       charge);
  if (nb == nullptr) {
    if (after_emergency_gc) {
      cpu_superyielding = kSuperyield;
      if (cproc != nullptr) cproc->out_of_memory = 1;
    }
    return nullptr;
  }
  if (cproc != nullptr) cproc->heap_bytes += static_cast<int64_t>(accounted_size) - old;
  machine_memory_held += static_cast<int64_t>(nsize) - held;
  return nb;
}

bool machine_ceiling_allows(const Process *p, int64_t bytes) {
  if (bytes <= 0 || p->id <= PID_LAST_SYSTEM) return true;
  const int64_t held = machine_memory_held + machine_message_bytes;
  if (held + static_cast<int64_t>(lpool_cached_bytes()) + bytes <= machine_memory_limit) return true;
  lpool_release_cache();  // freed blocks kept for reuse give way to live ones
  return held + bytes <= machine_memory_limit;
}

void set_big_block_cache_limit() {
  lpool_set_cache_limit(
      static_cast<size_t>(std::clamp<int64_t>(machine_memory_limit / 8, 0, kBigBlockCacheMax)));
}

void pay_back_host_time(int64_t ns, int32_t charge) {
  const int64_t cycles = ns * (int64_t{kFrameCycles} * 60) / 1000000000;  // a frame's cycles per 1/60 s
  if (cycles <= 2 * int64_t{charge}) return;
  cpu_charge(static_cast<int32_t>(std::min<int64_t>(cycles - charge, INT32_MAX)));
  cpu_overrun |= CPU_OVERRAN;
}

namespace {

int position_of(const Process *p) {
  for (int i = 0; i < num_processes; i++)
    if (process[i] == p) return i;
  return -1;
}

// Registration of a new state's globals, run protected so that a failure cannot abort.
int open_process_libraries(lua_State *L) {
  luaL_openlibs(L);
  add_process_globals(L);
  return 0;
}

// Creation steps after the id is taken: fills the zeroed record `p`, makes its state and
// loads the chunk. 0 on success; otherwise everything made is released, the errors are
// reported and `cproc` is back as it was.
int fill_process(Process *p, int64_t id, const char *source, const char *name, const char *prog,
                 const char *sandbox, const char *lid) {
  Process *prev = cproc;
  p->id = id;
  p->created = os_get_time();
  copy_text(p->name, sizeof p->name, name);
  copy_text(p->prog, sizeof p->prog, prog);
  copy_text(p->sandbox, sizeof p->sandbox, sandbox);
  copy_text(p->lid, sizeof p->lid, lid);
  copy_text(p->home_prog, sizeof p->home_prog,
            prev != nullptr && prev->sandboxed ? prev->home_prog : p->prog);
  p->sandboxed = p->sandbox[0] != '\0';
  p->tree = tree_for_new(prev, p->sandboxed, id);
  bool system = strncmp(p->prog, "/system/", 8) == 0 && strcmp(p->prog, SYSPATH_TERMINAL) != 0;
  p->flags = (system ? PROCESS_FLAG_SYSTEM : 0) | (p->sandboxed ? PROCESS_FLAG_SANDBOXED : 0);
  p->parent_id = prev != nullptr ? prev->id : 0;
  p->base_priority = 1.0;
  copy_text(p->pwd, sizeof p->pwd, "/");
  cproc = p;  // everything allocated from here on is booked to the new process

  const char *error = nullptr;
  lua_State *L = lua_newstate(process_alloc, p);
  if (L == nullptr) {
    error = "not enough memory";
  } else {
    lua_pushcfunction(L, open_process_libraries);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      error = lua_tostring(L, -1);
    } else {
      p->source = dup_text(source);
      char chunkname[66];
      snprintf(chunkname, sizeof chunkname, "@%s", p->name);
      if (luaL_loadbufferx(L, p->source, strlen(p->source), chunkname, nullptr) != LUA_OK)
        error = lua_tostring(L, -1);
    }
  }
  if (error != nullptr) {
    copy_text(creation_failure, sizeof creation_failure, error);
    // the message lives in the state: report before closing it
    report_error("*syntax error");
    report_error(error);
    klog("syntax error. ** could not create process **\n");
    klog("%s\n", error);
    if (L != nullptr) lua_close(L);
    free(p->source);
    p->source = nullptr;
    cproc = prev;
    return -1;
  }
  p->L = L;
  inbox_open(p);
  ram_init(p);
  p->state = PROCESS_RUNNING;
  startup_services.generate_default_audio_data(p);
  if (prev != nullptr) cproc = prev;  // the root's creation leaves the root current
  return 0;
}

// Releases what a process holds, with the record current while its state closes (so the
// memory it frees is booked to it).
void release_process(Process *p) {
  Process *prev = cproc;
  if (p->L != nullptr) {
    cproc = p;
    OutsideSlice budget(p);
    lua_close(p->L);
    p->L = nullptr;
  }
  cproc = prev == p ? nullptr : prev;
  ram_free(p);
  inbox_close(p);
  free(p->source);
  p->source = nullptr;
  drawing_services.release_print(p);
  net_services.delete_sockets_by_process(p->id);
  net_services.remove_scoresub_references(p->id);
  file_services.prune_process_mounts(p->id);
}

void remove_process(Process *p) {
  int i = position_of(p);
  if (i < 0) return;
  send_child_completed(p);
  if (app.exclusive_process == p->id) app.exclusive_process = EXCLUSIVE_NONE;
  if (app.audio_owner == p->id) app.audio_owner = AUDIO_OWNER_ENDED;
  release_process(p);
  remember_tree(p);
  for (int j = i; j + 1 < num_processes; j++) process[j] = process[j + 1];
  process[--num_processes] = nullptr;
  if (p == root_process) root_process = nullptr;
  if (cproc == p) cproc = nullptr;
  free(p);
}

void do_restart(Process *p) {
  char *source = dup_text(p->source != nullptr ? p->source : "");
  char name[64], prog[256], sandbox[64], lid[64], home_prog[256];
  memcpy(name, p->name, sizeof name);
  memcpy(prog, p->prog, sizeof prog);
  memcpy(home_prog, p->home_prog, sizeof home_prog);
  memcpy(sandbox, p->sandbox, sizeof sandbox);
  memcpy(lid, p->lid, sizeof lid);
  const int64_t tree = p->tree;
  // Only the owner's restart gives up the audio: another owner's sounds and mirror go on.
  if (app.audio_owner == p->id) {
    os_lock_audio();  // the mixer reads the channels on the audio thread
    synth_services.sonq_kill_all_audio();
    os_unlock_audio();
    app.audio_owner = AUDIO_OWNER_NONE;
  }
  if (app.exclusive_process == p->id) app.exclusive_process = EXCLUSIVE_NONE;
  release_process(p);
  int64_t id = p->id;
  memset(static_cast<void *>(p), 0, sizeof *p);
  if (fill_process(p, id, source, name, prog, sandbox, lid) != 0) {
    // the same text loaded before, so only a host failure gets here: the process ends
    p->id = id;
    int i = position_of(p);
    for (int j = i; j + 1 < num_processes; j++) process[j] = process[j + 1];
    process[--num_processes] = nullptr;
    free(p);
  } else {
    memcpy(p->home_prog, home_prog, sizeof home_prog);  // whoever restarts it
    p->tree = tree;
    poke_proc(p, RAM_PROCESS_FLAGS, 1);
  }
  free(source);
}

// Reports a failed slice's error (the value on the stack) three times and handles the fatal
// cases: the root and the window manager cannot be gone on without.
void slice_error(Process *p, int status) {
  lua_State *L = p->L;
  p->state = PROCESS_ERROR;
  const char *msg = lua_tostring(L, -1);
  char message[4096];
  if (msg != nullptr) {
    copy_text(message, sizeof message, msg);
  } else {
    snprintf(message, sizeof message, "(error object is a %s value)", luaL_typename(L, -1));
  }
  klog("run_process_slice() for process %lld error: %d %s\n", static_cast<long long>(p->id), status, message);
  // the traceback of the dead thread, built in a fresh thread
  char traceback[kTracebackMax] = "";
  lua_gc(L, LUA_GCSTOP);  // no finalizer may run in the failed thread
  lua_State *T = lua_newthread(L);
  lua_pushcfunction(T, [](lua_State *T) -> int {
    luaL_traceback(T, static_cast<lua_State *>(lua_touserdata(T, 1)), nullptr, 0);
    return 1;
  });
  lua_pushlightuserdata(T, L);
  if (lua_pcall(T, 1, 1, 0) == LUA_OK && lua_tostring(T, -1) != nullptr) {
    copy_text(traceback, sizeof traceback, lua_tostring(T, -1));
  }
  lua_pop(L, 1);  // the thread
  lua_gc(L, LUA_GCRESTART);
  klog("--------\ntraceback:\n%s\n---------\n", traceback);
  char *system_frames = strstr(traceback, "/system/");
  if (system_frames != nullptr) *system_frames = '\0';
  report_error("*runtime error");
  report_error(message);
  report_error(traceback);
  const char *fatal = p == root_process             ? "** RUNTIME ERROR IN KERNEL **"
                      : p->id == PID_WINDOW_MANAGER ? "** RUNTIME ERROR IN WINDOW MANAGER **"
                                                    : nullptr;
  if (fatal != nullptr) {
    printf("%s\n%s\n", fatal, message);
    fflush(stdout);
    klog("%s\n", fatal);
    klog("%s\n", message);
    machine_fatal_exit(1);  // a fatal error is no success
  }
}

bool over_memory_limit(Process *p) {
  if (process_memory_use(p) <= kProcessMemoryLimit) return false;
  Process *prev = cproc;
  cproc = p;
  {
    OutsideSlice budget(p);
    lua_gc(p->L, LUA_GCCOLLECT);
  }
  cproc = prev;
  if (process_memory_use(p) <= kProcessMemoryLimit) return false;
  p->out_of_memory = 1;
  return true;
}

}  // namespace

int64_t process_memory_use(const Process *p) {
  return p->page_bytes + p->heap_bytes - p->heap_baseline + kProcessMemoryBase;
}

bool process_descends_from(const Process *p, const Process *ancestor) {
  for (int hops = 0; p != nullptr && hops <= kMaxProcesses; hops++) {
    if (p == ancestor) return true;
    if (p->parent_id == 0 || p->parent_id == p->id) return false;
    p = get_process(p->parent_id);
  }
  return false;
}

void process_mark(const Process *p, char *out, size_t cap) {
  if (cap == 0) return;
  out[0] = 0;
  if (p == nullptr || !p->sandboxed) return;
  // home_prog is the path its ordinary creator gave the tree's first sandboxed process
  if (file_services.sandbox_folder(p->home_prog, out, cap) != 0 && out[0] != 0) return;
  // without its own folder, the folder of that path; the path itself where it names none
  const char *slash = strrchr(p->home_prog, '/');
  const size_t n = slash != nullptr && slash != p->home_prog ? static_cast<size_t>(slash - p->home_prog)
                                                             : strlen(p->home_prog);
  snprintf(out, cap, "%.*s", static_cast<int>(n), p->home_prog);
  if (out[0] == 0) snprintf(out, cap, "?");
}

bool process_is_system(const Process *p) {
  return p == nullptr || p->id <= PID_LAST_SYSTEM || (!p->sandboxed && strncmp(p->prog, "/system/", 8) == 0);
}

bool share_allows(bool system, int64_t capacity, int64_t in_use, int64_t tree_holds, int64_t amount) {
  if (system) return in_use + amount <= capacity;
  const int64_t open = capacity - capacity / 16;      // the rest is the system's
  const int64_t room = open - (in_use - tree_holds);  // what the other trees leave
  const int64_t share = std::min(std::max<int64_t>(capacity / 4, 1), room / 2);
  return in_use + amount <= open && tree_holds + amount <= std::max<int64_t>(share, 0);
}

bool share_allows(const Process *p, int64_t capacity, int64_t in_use, int64_t tree_holds, int64_t amount) {
  return share_allows(process_is_system(p), capacity, in_use, tree_holds, amount);
}

bool process_tree_of(int64_t id, int64_t *tree, bool *system) {
  if (const Process *p = get_process(id)) {
    *tree = p->tree;
    *system = process_is_system(p);
    return true;
  }
  for (const EndedTree &e : ended_trees)
    if (e.id == id && id != 0) {
      *tree = e.tree;
      *system = e.system;
      return true;
    }
  return false;
}

int count_tree_processes(int64_t tree) {
  int n = 0;
  for (int i = 0; i < num_processes; i++) n += process[i]->tree == tree;
  return n;
}

bool process_may_control(const Process *caller, const Process *target) {
  if (caller == nullptr || !caller->sandboxed) return true;
  return process_descends_from(target, caller);
}

Process *create_process_from_code(const char *source, const char *name, const char *prog, const char *sandbox,
                                  const char *lid) {
  int64_t id = process_id++;
  klog("creating process %lld %s %s\n", static_cast<long long>(id), name != nullptr ? name : "",
       prog != nullptr ? prog : "");
  if (num_processes >= kMaxProcesses) {
    klog("** process table full: could not create process %lld **\n", static_cast<long long>(id));
    snprintf(creation_failure, sizeof creation_failure, "the process table is full (%d processes)",
             kMaxProcesses);
    return nullptr;
  }
  // a sandboxed creator's children are sandboxed as it is, unless they ask for a profile
  if (cproc != nullptr && cproc->sandboxed && (sandbox == nullptr || sandbox[0] == '\0'))
    sandbox = cproc->sandbox;
  const int64_t tree = tree_for_new(cproc, sandbox != nullptr && sandbox[0] != '\0', id);
  if (!share_allows(cproc, kMaxProcesses, num_processes, count_tree_processes(tree))) {
    klog("** process table share taken: could not create process %lld **\n", static_cast<long long>(id));
    snprintf(creation_failure, sizeof creation_failure,
             "the process table is full for this program (its share of the %d processes is taken)",
             kMaxProcesses);
    return nullptr;
  }
  Process *p = static_cast<Process *>(calloc(1, sizeof(Process)));
  if (p == nullptr) machine_out_of_memory("cannot allocate a process record");
  int pos = num_processes++;
  process[pos] = p;
  if (fill_process(p, id, source != nullptr ? source : "", name, prog, sandbox, lid) != 0) {
    process[--num_processes] = nullptr;
    free(p);
    return nullptr;
  }
  if (pos == 0) root_process = p;
  return p;
}

const char *create_process_failure() { return creation_failure; }

int32_t run_process_slice(Process *p, double share) {
  if (p == nullptr) return 0;
  if (p->id > PID_LAST_SYSTEM) {
    if (app.exclusive_process != EXCLUSIVE_NONE && app.exclusive_process != p->id) return 0;
    if (!startup_services.apps_may_run()) return 0;
  }
  if (p->state != PROCESS_RUNNING || p->L == nullptr) return 0;
  // a process whose slice is in progress is not resumed again
  if (p->running || p->pending_kill != PENDING_NONE || slice_depth >= kMaxSliceDepth) return 0;
  p->slices++;
  if (!(share > 0)) share = 0;  // NaN as 0
  if (share > 1) share = 1;
  int32_t budget = static_cast<int32_t>(std::trunc(share * kFrameCycles));
  if (kFrameCycles - total_frame_cycles < budget) budget = kFrameCycles - total_frame_cycles;
  if (budget <= 0) return 0;
  p->frame_budget = sat_add(p->frame_budget, budget);
  // the capped debt and the whole overrun are paid from the start of the slice, the overrun first
  const int32_t d = std::min(p->debt, kMaxDebt);
  const int32_t c0 = static_cast<int32_t>(std::clamp<int64_t>(int64_t{d} + p->overrun_debt, 0, budget));
  const int32_t from_overrun = std::clamp(p->overrun_debt, 0, c0);
  p->overrun_debt -= from_overrun;
  p->debt = d - (c0 - from_overrun);

  Process *caller = cproc;
  cproc = p;
  int status = LUA_YIELD, nres = 0;
  int32_t used = budget;
  int64_t excess = 0;
  // A slice that the overrun takes whole is spent without resuming the process, so the code that
  // overran runs no further (not even the instruction a resume always runs) until it is paid.
  if (from_overrun < budget) {
    SliceBudget slice(p, c0, budget);
    p->running = 1;
    slice_depth++;
    // No "from" thread: the process's C-call count starts at 0 at every slice, so its code can
    // always yield at the slice's end, as resuming the thread from itself intends.
    status = lua_resume(p->L, nullptr, 0, &nres);
    slice_depth--;
    p->running = 0;
    used = cpu_cycles;
    if (used > cpu_cycles_max) {
      excess = static_cast<int64_t>(used) - cpu_cycles_max;
      int32_t &owed = (cpu_overrun & CPU_OVERRAN) != 0 ? p->overrun_debt : p->debt;
      owed = sat_add(owed, excess);
      used = cpu_cycles_max;
    }
  }
  // a caller whose end was asked for during this slice stops at its next instruction
  if (caller != nullptr && caller->pending_kill != PENDING_NONE) cpu_superyielding = kSuperyield;
  p->frame_cycles = sat_add(p->frame_cycles, used);
  p->cycles_since_flip = sat_add(p->cycles_since_flip, used);
  if (caller != nullptr && caller != p) {
    caller->frame_cycles = sat_add(caller->frame_cycles, used);
    caller->cycles_since_flip = sat_add(caller->cycles_since_flip, used);
  }
  total_frame_cycles = sat_add(total_frame_cycles, used);
  total_frame_cycles_since_wm_flip = sat_add(total_frame_cycles_since_wm_flip, used);
  // An overspend past what was left of the frame (a big allocation, a long call) ends the
  // frame: the slices still to come in it wait for the next one, instead of adding their time
  // to the host time the overspend took.
  if (excess > 0 && excess >= kFrameCycles - total_frame_cycles)
    total_frame_cycles = std::max(total_frame_cycles, kFrameCycles);

  if (status == LUA_YIELD) lua_pop(p->L, nres);  // values of a yield of the main thread go nowhere
  // (the collection of the memory check runs finalizers, so not in a thread that failed)
  bool errored = status != LUA_OK && status != LUA_YIELD;
  if (p->out_of_memory || (!errored && over_memory_limit(p))) {
    p->state = PROCESS_FINISHED;
    report_error("*runtime error: out of memory");
    if (p != root_process) remove_process(p);
  } else if (errored) {
    slice_error(p, status);
    if (p->id > PID_LAST_SYSTEM) remove_process(p);
  } else if (status == LUA_OK) {
    p->state = PROCESS_FINISHED;
    if (p != root_process) remove_process(p);
  } else if (p->pending_kill == PENDING_RESTART) {  // a restart asked for while the slice ran
    p->pending_kill = PENDING_NONE;
    cproc = caller;
    do_restart(p);
  } else if (p->pending_kill != PENDING_NONE) {
    remove_process(p);
  }
  cproc = caller;
  return used;
}

void kill_process(Process *p) {
  if (p == nullptr || p == root_process || position_of(p) < 0) return;
  if (p->running) {
    p->pending_kill = PENDING_KILL;
    if (p == cproc) cpu_superyielding = kSuperyield;  // end the slice at once
    return;
  }
  remove_process(p);
}

void kill_process_by_id(int64_t id) { kill_process(get_process(id)); }

void restart_process(Process *p) {
  if (p == nullptr || p == root_process || position_of(p) < 0) return;
  if (p->running) {
    if (p->pending_kill == PENDING_NONE) p->pending_kill = PENDING_RESTART;
    if (p == cproc) cpu_superyielding = kSuperyield;
    return;
  }
  do_restart(p);  // the current process becomes its parent
}

void processes_init() {
  for (int i = num_processes - 1; i >= 0; i--) {
    Process *p = process[i];
    send_child_completed(p);
    if (app.exclusive_process == p->id) app.exclusive_process = EXCLUSIVE_NONE;
    if (app.audio_owner == p->id) app.audio_owner = AUDIO_OWNER_ENDED;
    release_process(p);
    free(p);
    process[i] = nullptr;
    num_processes = i;
  }
  root_process = nullptr;
  process_id = 1;  // ids are used again: the trees of the ended ones go
  for (EndedTree &e : ended_trees) e = {};
  ended_next = 0;
  buffer_forget_trees();
  cproc = nullptr;
  slice_depth = 0;
  lpool_release_cache();
  frames_since_trim = 0;
  video_mode = VIDEO_MODE_FULL;  // until the window manager's next frame says otherwise
}

void prepare_processes_for_frame() {
  bool wm_flipped = false;
  for (int i = 0; i < num_processes; i++) {
    Process *p = process[i];
    p->frame_cycles = 0;
    p->prev_frame_budget = p->frame_budget;
    p->frame_budget = 0;
    if (p->flipped) {
      p->fps = 60 / (p->frames_since_flip + 1);
      p->frames_since_flip = 0;
      p->flipped = 0;
      p->flip_cycles = p->cycles_since_flip;
      p->cycles_since_flip = 0;
      if (p->id == PID_WINDOW_MANAGER) wm_flipped = true;
    } else {
      p->frames_since_flip++;
    }
  }
  if (wm_flipped) total_frame_cycles_since_wm_flip = 0;
  total_frame_cycles = 0;
  frame_start_time = os_get_time();
}

void update_processes_after_frame() {
  bool hold = false;
  int64_t now = os_get_time();
  bool half_rate = startup_services.half_rate_frame() != 0;
  for (int i = 0; i < num_processes; i++) {
    Process *p = process[i];
    int step = p->frames_since_flip + 1 < 3 ? p->frames_since_flip + 1 : 3;
    if (p->flipped) p->time += step;
    if (half_rate) p->time += step;
    if (p->state == PROCESS_RUNNING && p->L != nullptr) {
      cproc = p;
      if (peek_proc(p, RAM_PROCESS_FLAGS) & 1) lua_gc(p->L, LUA_GCINC, 107, 18, 0);
    }
    int32_t held_for = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(p->hold_time));
    if (p->hold_time != 0 && held_for < 100) hold = true;
  }
  for (int i = num_processes - 1; i >= 0; i--) {
    if (process[i]->out_of_memory && process[i] != root_process) remove_process(process[i]);
  }
  startup_services.refresh_audio_mirror();
  if (Process *wm = get_process(PID_WINDOW_MANAGER)) {
    os_lock_mouse_cursor(peek_proc(wm, 0x5F2D), peek_proc(wm, 0x5F28), peek_proc(wm, 0x5F29));
  }
  net_services.update_all_sockets();
  if (!hold) file_services.prune_mounts();
  if (++frames_since_trim >= kCacheTrimFrames) {
    frames_since_trim = 0;
    lpool_trim_cache();
  }
  cproc = root_process;
}

Process *get_process(int64_t id) {
  for (int i = 0; i < num_processes; i++)
    if (process[i]->id == id) return process[i];
  return nullptr;
}

Process *get_process_by_index(int i) { return i >= 0 && i < num_processes ? process[i] : nullptr; }

int get_process_count() { return num_processes; }

void set_current_process(Process *p) {
  if (p != nullptr) cproc = p;
}

int count_recent_sandboxed_processes() {
  int64_t since = os_get_time() - 10000;
  int n = 0;
  for (int i = 0; i < num_processes; i++)
    if (process[i]->sandboxed && process[i]->created > since) n++;
  return n;
}

userdata *get_null_sprite() {
  alignas(16) static uint8_t block[sizeof(userdata) + 256];
  userdata *r = reinterpret_cast<userdata *>(block);
  r->utype = UTYPE_U8;
  r->dims = 2;
  r->width = 16;
  r->height = 16;
  return r;
}

void add_process_globals(lua_State *L) {
  api_add_c_functions(L);
  host_services.add_globals(L);
  typed_array_services.add_userdata_metatable_functions(L);
  api_add_socket_functions(L);
}
