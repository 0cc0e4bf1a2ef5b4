// What the interpreter needs of the machine: the cycle budget of the running slice, the
// CPU charge for C functions, and the readers of the current process's memory.
//
// The budget globals and spend_cpu belong to the interpreter (the scheduler only sets the
// globals around each slice). The memory readers belong to the machine, which installs them
// with tv_set_machine_services at start-up; until then the stand-ins below answer.
#ifndef TVLUA_LMACHINE_H
#define TVLUA_LMACHINE_H

#include <cstdint>

namespace tvlua {

// Budget globals of the running slice. The scheduler sets them around every slice; the
// interpreter adds to cpu_cycles and reads the other two.
extern int32_t cpu_cycles;
extern int32_t cpu_cycles_max;
extern int32_t cpu_superyielding;  // 0, or 0x40000000 to force a budget yield

struct lua_State;

// The hard limit of the running slice. A thread that cannot yield (a Lua function called
// back from C: a pattern replacement, a metamethod reached from C, a finalizer) runs past the
// budget. Once cpu_cycles exceeds this limit the thread is stopped when the wall clock
// (cpu_wall_ms) has reached cpu_hard_limit_deadline, or the machine asks for a stop
// (MachineServices::stop_requested); until then the limit moves a frame's worth of cycles on
// and the clock is asked again, so a long call runs to its end and only one that holds the
// machine for that long is stopped. A stopped thread gets the error "cpu limit exceeded" at
// that instruction and at every further one while it cannot yield, so only unwinding gets it
// back to code that can; the error is an ordinary one, which a pcall there catches.
// INT32_MAX, the value at start, sets no limit (the counter saturates there); a deadline of 0,
// the value at start, gives no grace: the limit stops the thread at once.
extern int32_t cpu_cycles_hard_max;
extern int64_t cpu_hard_limit_deadline;

// What the running slice's calls that cannot yield did past the budget, as bits: the scheduler
// clears it for each slice and reads it at the slice's end. CPU_OVERRAN: Lua code ran on past
// the budget where it could not yield, or a call reached the hard limit; CPU_CALL_STOPPED: the
// hard limit stopped a call.
enum : int32_t { CPU_OVERRAN = 1, CPU_CALL_STOPPED = 2 };
extern int32_t cpu_overrun;

// The host's clocks behind what a slice is charged. wall_ms: milliseconds of a monotonic
// clock, the one the hard limit's deadline is read on. thread_cpu_ns and wall_ns: the host CPU
// time the calling thread has used and a monotonic clock, in nanoseconds, which meter what a
// big allocation cost the host, the longer of the two (the machine's allocator pays back what
// it cost far past its charge: the pages it faulted in, and any wait for the host to find
// them, such as a compaction of memory to make huge pages).
//
// The program installs the host's own (host_time_clocks) with tv_set_host_clocks. Until then,
// and for a null entry or table, the machine's own count stands in, so that what code does
// in a given number of slices never hangs on the host's speed or load: the wall clock moves
// one millisecond each time it is read (a call that cannot yield asks it a frame's worth of
// cycles apart, so a deadline N ms off stops such a call after N asks), and the two clocks of
// an allocation never move (no allocation costs the host more than its charge).
struct HostClocks {
  int64_t (*wall_ms)();
  int64_t (*thread_cpu_ns)();
  int64_t (*wall_ns)();
};
void tv_set_host_clocks(const HostClocks *c);
extern const HostClocks &host_clocks;      // the clocks in force; set only through the call above
extern const HostClocks host_time_clocks;  // the host's own

// Milliseconds of the wall clock in force, the one the deadline is read on.
inline int64_t cpu_wall_ms() { return host_clocks.wall_ms(); }

// Called where a thread that cannot yield finds cpu_cycles past cpu_cycles_hard_max: true when
// it must stop; otherwise the limit has been moved on.
bool cpu_hard_limit_stops();

// Whether the allocator's request comes from a coroutine (1) rather than a state's main thread
// (0); the memory manager sets it before each call of the allocator, so the machine can hold a
// coroutine to its process's memory limit where the main thread may pass it for a while.
extern int32_t alloc_from_coroutine;

// Saturating add used for every charge to cpu_cycles.
inline void cpu_charge(int32_t n) {
  int64_t v = (int64_t)cpu_cycles + n;
  cpu_cycles = v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Raises the hard limit by n cycles, saturating, for work charged to the slice that may go on
// however long it takes (work that grows only with its input); INT32_MAX stays no limit.
inline void cpu_lift_hard_limit(int32_t n) {
  int64_t v = (int64_t)cpu_cycles_hard_max + n;
  cpu_cycles_hard_max = v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Adds n cycles (at least 1) to the running slice; a negative n charges nothing.
// The counter saturates at INT32_MAX.
inline void spend_cpu(int n) {
  if (n >= 0) cpu_charge(n > 0 ? n : 1);
}

// Readers of the current process's memory, as the machine provides them: only the low 24
// bits of an address select a byte; multi-byte values are little-endian and wrap at the top
// of the space.
// stop_requested: 1 when every call past the hard limit must stop at once, whatever the
// deadline (the program is quitting).
struct MachineServices {
  int (*peek)(int32_t addr);       // 0..255
  int (*peek2)(int32_t addr);      // unsigned 16-bit value
  int32_t (*peek4)(int32_t addr);  // signed 32-bit value
  int64_t (*peek8)(int32_t addr);
  int (*stop_requested)();
};

// Installs the services; each null entry keeps its stand-in, and nullptr restores the
// stand-ins, under which there is no process memory, every peek reads 0 and no stop is
// requested.
void tv_set_machine_services(const MachineServices *s);

extern const MachineServices &machine_services;  // the installed services; set only through the call above

inline int peek(int32_t addr) { return machine_services.peek(addr); }
inline int peek2(int32_t addr) { return machine_services.peek2(addr); }
inline int32_t peek4(int32_t addr) { return machine_services.peek4(addr); }
inline int64_t peek8(int32_t addr) { return machine_services.peek8(addr); }

}  // namespace tvlua

#endif
