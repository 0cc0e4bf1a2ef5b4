// The budget globals and the machine services' stand-ins (see lmachine.h).
#include "workstation/lua/lmachine.h"

#include "workstation/lua/lstate.h"

namespace tvlua {

int32_t cpu_cycles = 0;
int32_t cpu_cycles_max = 0;
int32_t cpu_superyielding = 0;
int32_t cpu_cycles_hard_max = INT32_MAX;
int32_t cpu_hard_limit_hit = 0;
int32_t alloc_from_coroutine = 0;

void cpu_hard_limit_reached(lua_State *L) {
  if (L == G(L)->mainthread) cpu_hard_limit_hit = 1;
}

namespace {

// No machine installed: no process memory, so every byte reads 0.
int no_memory_peek(int32_t) { return 0; }
int32_t no_memory_peek4(int32_t) { return 0; }
int64_t no_memory_peek8(int32_t) { return 0; }

constexpr MachineServices standin_services = {no_memory_peek, no_memory_peek, no_memory_peek4,
                                              no_memory_peek8};

}  // namespace

MachineServices machine_services = standin_services;

void tv_set_machine_services(const MachineServices *s) { machine_services = s ? *s : standin_services; }

}  // namespace tvlua
