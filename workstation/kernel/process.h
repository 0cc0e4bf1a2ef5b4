// The process table and the scheduler. The machine runs up to 512 processes, each a state of
// the workstation's dialect with its own 16 MiB of RAM, allocator account, inbox and CPU
// counters. Only the root (id 1) is resumed by the machine, once per frame with the whole
// frame; its Lua code runs every other process slice by slice (_run_process_slice).
//
// Records are made on the heap and never move: the table is a compact array of pointers
// (positions 0 .. num_processes - 1, the root at 0), so a kill moves later pointers down one
// position but no record, and a pointer to a live record stays valid until that process ends.
//
// A process whose slice is in progress (it, or a slice it runs, is executing) is "running".
// A running process is never resumed again, and killing or restarting one is deferred until
// its slice ends (the kill of the root is refused). A sandboxed process creates only
// sandboxed children and runs, kills or restarts only itself and its descendants.
#pragma once

#include <cstdint>

#include "workstation/kernel/names.h"
#include "workstation/lua/lua.h"

struct Buffer;
struct PrintContext;
struct userdata;

constexpr int kRamPages = 4096;  // pages of process RAM: a 16 MiB address space
constexpr int kRamPageSize = 4096;

constexpr int kMaxProcesses = 512;
constexpr int32_t kFrameCycles = 279620;         // one frame's CPU budget
constexpr int32_t kMaxDebt = 10 * kFrameCycles;  // overspend carried at most ten frames
constexpr int64_t kProcessMemoryLimit = 32 * 1024 * 1024;
constexpr int64_t kProcessMemoryBase = 524288;  // counted in every process's memory use
// No single block may take a process's memory use past this (see process_alloc).
constexpr int64_t kAllocationCeiling = 2 * kProcessMemoryLimit;
constexpr int32_t kSuperyield = 0x40000000;  // cpu_superyielding: yield before the next instruction
// The machine's ceiling: the host memory that the Lua heaps and RAM pages of all processes
// together may hold. Past it a process's growth fails in that process ("not enough memory",
// which its code may catch) and a process that touches a new RAM page is ended as out of
// memory, while the machine and the other processes go on; the system processes (ids 1 to 3)
// are held only to their own limit, so the machine itself never meets the ceiling. Set at
// every boot from the configuration ("machine_memory_limit BYTES"); by default the smaller of
// 2 GiB and half the host's memory. A configured limit is at least one process's own limit:
// the system processes hold several MB between them, and a ceiling below what they hold would
// refuse every other process's first block (and keep too few freed blocks for reuse).
constexpr int64_t kMachineMemoryLimitMax = int64_t{2} << 30;
constexpr int64_t kMachineMemoryLimitMin = kProcessMemoryLimit;
extern int64_t machine_memory_limit;
// What the processes' heaps and pages hold now, in the bytes asked of the host.
extern int64_t machine_memory_held;
// What the inboxes hold for queued messages (their storage), counted against the ceiling too.
extern int64_t machine_message_bytes;
// How far past its budget a slice may run inside a call that cannot yield (the most overspend
// the debt can carry) before the wall clock is asked: such a call is stopped ("cpu limit
// exceeded", an error the process may catch) only once it has held the machine for
// call_time_limit_ms since its slice began. A setting ("call_time_limit MS" in the
// configuration, read at every boot); 3 seconds by default. After one such stop, the process's
// calls that cannot yield are stopped a frame's worth past the budget (Process::calls_cut).
constexpr int32_t kSliceOverrunLimit = kMaxDebt;
constexpr int64_t kCallTimeLimitDefaultMs = 3000;
extern int64_t call_time_limit_ms;
// The most a sandboxed program tree's own folder may hold on the drive: a write of its that would
// take the folder past it is refused with the reason, so it cannot fill the drive under the
// person's next save. A setting ("sandbox_disk_share BYTES" in the configuration, read at every
// boot); 64 MiB by default. Unsandboxed programs are never held to it.
constexpr int64_t kSandboxDiskShareDefault = int64_t{64} << 20;
extern int64_t sandbox_disk_share;
// The most of the RAM files' space (the files under /ram and the carts unpacked in memory) that
// sandboxed program trees together may hold: a write or a cart's unpacking that would take
// them past it is refused with the reason, so the person's own programs keep the rest. A
// setting ("sandbox_ram_share BYTES" in the configuration, read at every boot); half the RAM
// files' 256 MiB by default. Unsandboxed programs are never held to it.
constexpr int64_t kSandboxRamShareDefault = int64_t{128} << 20;
extern int64_t sandbox_ram_share;
// How long, in frames of the machine, a sandboxed program's window must have been shown under
// the pointer, unmoved and of the same size, before a click gives it the focus: a window that
// opens or changes under the person's click does not take the keys meant for the one they
// saw there. A setting ("sandbox_focus_frames FRAMES" in the configuration, 0 to 600, read at
// every boot); half a second by default. Frames, not the host's time, so that it holds alike
// on a busy host, where the picture changes as seldom as the frames pass.
constexpr int64_t kSandboxFocusFramesDefault = 30;
extern int64_t sandbox_focus_frames;
constexpr int kSpriteSlots = 16384;

enum : int32_t { PROCESS_FLAG_SYSTEM = 1, PROCESS_FLAG_SANDBOXED = 2 };

// Button pressures of 8 players x 16 buttons, player-major (player p, button b at 16p + b).
struct ButtonState {
  uint8_t last_state[128];    // the previous update's pressures
  uint8_t state[128];         // the latest: 0 not pressed, 1..255 how far; what btn reports
  uint8_t wait_release[128];  // while 1 the button reads 0; cleared once it is seen released
  int32_t repeat[128];        // frames until btnp repeats; -1 never
};

// Clip cache order in the process record.
enum { CLIP_X0 = 0, CLIP_X1 = 1, CLIP_Y0 = 2, CLIP_Y1 = 3 };

// What a process asked to end or restart while its slice ran meets when the slice ends.
enum PendingEnd : int32_t { PENDING_NONE = 0, PENDING_KILL = 1, PENDING_RESTART = 2 };

struct Process {
  int64_t id;
  int64_t parent_id;  // 0 when none
  int64_t created;    // host milliseconds
  char name[64];
  char prog[256];
  char sandbox[64];  // sandbox profile, empty for none
  char lid[64];      // cart identifier
  // The program path that decides which folder a sandboxed process may use as its own: its
  // own path, or, for a process that a sandboxed one created, its creator's (a sandboxed
  // creator chooses the program path of its child, so that path proves nothing).
  char home_prog[256];
  int64_t tree;  // its program tree: the id of the process the tree began with (see share_allows)
  int32_t sandboxed;
  int32_t flags;  // PROCESS_FLAG_*
  int32_t state;  // PROCESS_RUNNING, _FINISHED, _ERROR
  tvlua::lua_State *L;
  char *source;
  char pwd[257];
  int64_t time;  // 1/60 s ticks
  double base_priority;
  int32_t priority_boost;
  // CPU counters (cycles)
  int32_t frame_cycles;  // this frame: own slices and the slices it ran
  int32_t cycles_since_flip;
  int32_t flip_cycles;  // between the last two flips
  int32_t flipped;
  int32_t frames_since_flip;
  int32_t fps;
  int32_t debt;
  int32_t frame_budget;
  int32_t prev_frame_budget;
  int32_t slices;
  // draw state kept by the graphics bindings
  userdata *draw_target;
  int32_t clip_cache[4];  // CLIP_X0, CLIP_X1 (exclusive), CLIP_Y0, CLIP_Y1 (exclusive)
  uint8_t clip_cache_bytes[8];
  int32_t inverted_fill;
  // The process's print, with the text a pause left pending: the drawing layer's record, made
  // by the first print and freed when the process ends; NULL before.
  PrintContext *print;
  // Process RAM (workstation/kernel/mem.h). A page's accesses go to `page[p]` for offsets
  // below `page_len[p]` (an own page, or a window into a typed array's elements) and to
  // `own_page[p]` beyond that.
  uint8_t *page[kRamPages];              // NULL for a page never touched
  int32_t page_len[kRamPages];           // 4096 for an own page, 0..4096 for a window
  uint8_t page_flags[kRamPages];         // 255 after every write (bit 0: not yet copied to the synthesiser)
  uint8_t *own_page[kRamPages];          // zero-filled storage, made on first need
  uint64_t mapped_bits[kRamPages / 64];  // page p is a window while bit p is set
  userdata *spr[kSpriteSlots];           // sprite table
  userdata *map_userdata;                // the i16 array last mapped at 0x100000, drawn by the map functions
  ButtonState buttons;
  int32_t audio_priority;
  int32_t channel_state[16][32];  // cached synthesiser channel state
  int64_t channel_state_stamp[2];
  int32_t active_channels;
  Buffer *inbox;
  // Beside each queued record of the inbox, the tree that sent it (8 bytes) and the record's
  // bytes (4), so the sender's share is given back when the record is read.
  Buffer *inbox_senders;
  int64_t inbox_counted;  // the storage of both, as counted in machine_message_bytes
  uint64_t rng[4];        // xoshiro256** state
  int64_t heap_bytes;     // Lua heap booked by the process allocator
  int64_t heap_baseline;  // heap bytes recorded once on request
  int64_t page_bytes;     // 4096 x own pages allocated
  int64_t out_of_memory;  // an allocation failed after the emergency collection
  int32_t hold_time;      // host milliseconds (low 32 bits) of a mount hold, 0 for none
  // Scheduler bookkeeping, not part of the process's visible state.
  int32_t running;       // slices of this process in progress (0 or 1)
  int32_t pending_kill;  // PendingEnd: what happens once its slice ends
  // Cycles that its calls that cannot yield ran past its slices, still to be charged. Unlike
  // the debt this is never capped: such a call held every other process for as long, so the
  // process pays it back whole (before the debt) from its following slices.
  int32_t overrun_debt;
  // 1 once the call time limit has stopped one of its calls: from then on its calls that
  // cannot yield are stopped a frame's worth of cycles past the budget, whatever the clock
  // says, so no process holds the others for long twice.
  int32_t calls_cut;
};

extern Process *cproc;         // the process whose code runs; NULL between processes
extern Process *root_process;  // position 0 while it lives
extern int num_processes;
extern int64_t process_id;  // the next id
extern int32_t total_frame_cycles;
extern int32_t total_frame_cycles_since_wm_flip;
// The host clock (os_get_time) as the frame's process work began.
extern int64_t frame_start_time;

// The values of the fields below that are no process id.
enum : int64_t {
  EXCLUSIVE_NONE = 0,     // exclusive_process: no process runs alone
  AUDIO_OWNER_ENDED = 0,  // audio_owner: the owner ended; the next audio refresh silences the
                          // synthesiser and makes it none
  AUDIO_OWNER_NONE = -2,  // audio_owner: nobody owns the audio
  MIRRORED_NONE = -3,     // mirrored_process: the mirror holds no process's RAM
};

// The fields of the machine's runtime record that the scheduler and the audio calls keep: the
// exclusive process, the audio owner and the process whose RAM the audio mirror was last
// filled from (a creation with that id, a restart or an id used again, forgets it, so the new
// RAM is copied whole).
struct App {
  int64_t exclusive_process;
  int64_t audio_owner;
  int64_t mirrored_process;
  int64_t focused_process;  // the process whose window has the person's focus (0: none)
};
extern App app;

// Creates a process (ids from process_id upward, one taken per attempt even when it fails).
// The chunk is loaded, not run; the first slice starts it. NULL when the source does not
// load (two error reports and two log lines) or the table is full.
Process *create_process_from_code(const char *source, const char *name, const char *prog, const char *sandbox,
                                  const char *lid);
// Why the last create_process_from_code gave NULL: the table is full, or the source's load
// error (a syntax error, "not enough memory").
const char *create_process_failure();
// The globals a new process's state gets after the dialect's libraries, in their order: the
// system API, the host globals, USERDATA and the socket calls.
void add_process_globals(tvlua::lua_State *L);
// One slice of the process with a share of the frame; the cycles it used (0 when it got no
// slice). The process may have ended when this returns.
int32_t run_process_slice(Process *p, double share);
// Ends the process (a running one at the end of its slice; never the root).
void kill_process(Process *p);
void kill_process_by_id(int64_t id);
// Re-creates the process in place with the same id and texts (deferred while running).
void restart_process(Process *p);
// Kills every process, last position first; ids restart at 1.
void processes_init();
// The allocator of every process's Lua state (`ud`, the process whose state it is): charges
// cycles and books each block's accounted size to cproc; while the process's own slice runs,
// a block that would take it past kAllocationCeiling is refused.
void *process_alloc(void *ud, void *ptr, size_t osize, size_t nsize, int after_emergency_gc,
                    size_t accounted_size);
void prepare_processes_for_frame();
void update_processes_after_frame();

Process *get_process(int64_t id);
Process *get_process_by_index(int i);
int get_process_count();
void set_current_process(Process *p);
int count_recent_sandboxed_processes();
// A shared zeroed 16x16 u8 array record for sprite slots that hold nothing.
userdata *get_null_sprite();

// page bytes + heap bytes - heap baseline + 524,288
int64_t process_memory_use(const Process *p);
// False when `bytes` more would take the processes (their heaps, pages and queued messages)
// past the machine's ceiling and `p` is held to it. The freed big blocks kept for reuse count towards the
// ceiling, and are given back before a live block is refused for them.
bool machine_ceiling_allows(const Process *p, int64_t bytes);
// How many bytes of freed big blocks the machine keeps for reuse at most: an eighth of its
// ceiling, and no more than this.
constexpr int64_t kBigBlockCacheMax = 64 * 1024 * 1024;
// Sets that bound from machine_memory_limit (at every boot, once the limit is read).
void set_big_block_cache_limit();
// Allocations of this size and more are timed on the host (the longer of the calling
// thread's host CPU time and the wall time, on the clocks of tvlua::host_clocks) and paid
// back with pay_back_host_time.
constexpr size_t kTimedAllocation = 256 * 1024;
// Pays back an allocation that took `ns` of host time against its `charge` in cycles: when
// that time stands for more than twice the charge (a frame's cycles per 1/60 s), the
// difference is charged to the running slice as an overrun, which its following slices pay
// whole when it runs past the budget.
void pay_back_host_time(int64_t ns, int32_t charge);
// 1 when `p` is `ancestor` or descends from it through living parents.
bool process_descends_from(const Process *p, const Process *ancestor);
// Program trees and the share rule. A program tree is a process and everything it starts: a
// process begins a tree of its own when the machine or one of the system's own processes
// starts it (so each program run from the terminal or the desktop is one), or when it is
// sandboxed and its creator is not; any other process joins its creator's tree. Every table
// the whole machine shares (processes, sockets, downloads, score channels, queued messages,
// and the window manager's windows, notices and error windows) asks share_allows before it
// gives a process an entry, so no program keeps another's work from starting.
//
// The system's own processes: the machine (NULL), ids 1 to 3, and unsandboxed programs under
// /system/ (the terminal, the desktop's apps).
bool process_is_system(const Process *p);
// The mark of what a sandboxed process shows (its windows' titles, its notices, its error
// windows): the folder the ordinary program that made its sandbox gave the tree (the cart or
// folder of that program's path), never a path the sandbox chose, so that every process of the
// tree shows the same mark. Written into `out`; empty for a process that is not sandboxed.
void process_mark(const Process *p, char *out, size_t cap);
// Whether a tree may take `amount` more of a table of `capacity` (entries, or bytes) of which
// `in_use` is taken, `tree_holds` of it by that tree. The system's own processes may fill the
// table. Any other tree never takes the last sixteenth (kept for the system's own), holds at
// most a quarter of the table (at least one entry), and never more than half the room the
// other trees leave it, so however many trees fill up, a newcomer still finds room.
bool share_allows(bool system, int64_t capacity, int64_t in_use, int64_t tree_holds, int64_t amount = 1);
bool share_allows(const Process *p, int64_t capacity, int64_t in_use, int64_t tree_holds, int64_t amount = 1);
// The tree of the process `id`, living or among the last kEndedTrees to end, and whether it is
// one of the system's own; false when the id is unknown. A table that outlives its entry's
// process (the window manager's error windows) keeps the tree it was given.
constexpr int kEndedTrees = 1024;
bool process_tree_of(int64_t id, int64_t *tree, bool *system);
// How many processes of the tree live.
int count_tree_processes(int64_t tree);
// 1 when the caller (a process, or NULL for the machine) may run, kill or restart `target`:
// always for the machine and unsandboxed callers; a sandboxed one only itself and descendants.
bool process_may_control(const Process *caller, const Process *target);
