// What the interpreter needs of the machine: the cycle budget of the running slice, the
// CPU charge for C functions, and the readers of the current process's memory.
#ifndef TVLUA_LMACHINE_H
#define TVLUA_LMACHINE_H

#include <cstdint>

namespace tvlua {

// Budget globals of the running slice. The scheduler sets them around every slice; the
// interpreter adds to cpu_cycles and reads the other two.
extern int32_t cpu_cycles;
extern int32_t cpu_cycles_max;
extern int32_t cpu_superyielding;  // 0, or 0x40000000 to force a budget yield

// Adds n cycles (at least 1) to the running slice; a negative n charges nothing.
// The counter saturates at INT32_MAX.
void spend_cpu(int n);

// Saturating add used for every charge to cpu_cycles.
inline void cpu_charge(int32_t n) {
  int64_t v = (int64_t)cpu_cycles + n;
  cpu_cycles = v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Readers of the current process's memory: only the low 24 bits of an address select a
// byte; multi-byte values are little-endian and wrap at the top of the space.
int peek(int32_t addr);       // 0..255
int peek2(int32_t addr);      // unsigned 16-bit value
int32_t peek4(int32_t addr);  // signed 32-bit value
int64_t peek8(int32_t addr);
void poke(int32_t addr, int v);
void poke2(int32_t addr, int v);
void poke4(int32_t addr, int32_t v);
void poke8(int32_t addr, int64_t v);

}  // namespace tvlua

#endif
