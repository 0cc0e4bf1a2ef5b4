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

// The hard limit of the running slice. A thread that cannot yield (a Lua function called
// back from C: a pattern replacement, a metamethod reached from C, a finalizer) runs past the
// budget, but once cpu_cycles exceeds this limit every further instruction raises the error
// "cpu limit exceeded" instead of running, so no such call can keep the machine; the
// interpreter then sets cpu_hard_limit_hit to 1 for the scheduler, which ends the process.
// INT32_MAX, the value at start, sets no limit (the counter saturates there).
extern int32_t cpu_cycles_hard_max;
extern int32_t cpu_hard_limit_hit;

// Saturating add used for every charge to cpu_cycles.
inline void cpu_charge(int32_t n) {
  int64_t v = (int64_t)cpu_cycles + n;
  cpu_cycles = v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Adds n cycles (at least 1) to the running slice; a negative n charges nothing.
// The counter saturates at INT32_MAX.
inline void spend_cpu(int n) {
  if (n >= 0) cpu_charge(n > 0 ? n : 1);
}

// Readers of the current process's memory, as the machine provides them: only the low 24
// bits of an address select a byte; multi-byte values are little-endian and wrap at the top
// of the space.
struct MachineServices {
  int (*peek)(int32_t addr);       // 0..255
  int (*peek2)(int32_t addr);      // unsigned 16-bit value
  int32_t (*peek4)(int32_t addr);  // signed 32-bit value
  int64_t (*peek8)(int32_t addr);
};

// Replaces the services; nullptr restores the stand-ins, under which there is no process
// memory and every peek reads 0.
void tv_set_machine_services(const MachineServices *s);

extern MachineServices machine_services;  // the installed services; set only through the call above

inline int peek(int32_t addr) { return machine_services.peek(addr); }
inline int peek2(int32_t addr) { return machine_services.peek2(addr); }
inline int32_t peek4(int32_t addr) { return machine_services.peek4(addr); }
inline int64_t peek8(int32_t addr) { return machine_services.peek8(addr); }

}  // namespace tvlua

#endif
