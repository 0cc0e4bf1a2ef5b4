// The budget globals and the machine services' stand-ins (see lmachine.h).
#include "workstation/lua/lmachine.h"

#include <time.h>

#include <chrono>

#include "engine/services.h"

namespace tvlua {

int32_t cpu_cycles = 0;
int32_t cpu_cycles_max = 0;
int32_t cpu_superyielding = 0;
int32_t cpu_cycles_hard_max = INT32_MAX;
int64_t cpu_hard_limit_deadline = 0;
int32_t cpu_overrun = 0;
int32_t alloc_from_coroutine = 0;

bool cpu_hard_limit_stops() {
  cpu_overrun |= CPU_OVERRAN;
  if (cpu_hard_limit_deadline == 0 || machine_services.stop_requested() ||
      cpu_wall_ms() >= cpu_hard_limit_deadline) {
    cpu_overrun |= CPU_CALL_STOPPED;
    return true;
  }
  // A frame's worth of cycles: the clock is read every few milliseconds at most. Short of
  // INT32_MAX, where the counter saturates, so that the limit stays a limit.
  constexpr int64_t kGraceStep = 279620;
  const int64_t next = int64_t{cpu_cycles} + kGraceStep;
  cpu_cycles_hard_max = next < INT32_MAX ? static_cast<int32_t>(next) : INT32_MAX - 1;
  return false;
}

namespace {

// No machine installed: no process memory, so every byte reads 0, and nothing asks for a stop.
int no_memory_peek(int32_t) { return 0; }
int32_t no_memory_peek4(int32_t) { return 0; }
int64_t no_memory_peek8(int32_t) { return 0; }
int no_stop_requested() { return 0; }

constexpr MachineServices standin_services = {no_memory_peek, no_memory_peek, no_memory_peek4,
                                              no_memory_peek8, no_stop_requested};

constinit ServiceTable<MachineServices> machine_table(standin_services);

}  // namespace

constinit const MachineServices &machine_services = machine_table();

void tv_set_machine_services(const MachineServices *s) { machine_table.install(s); }

namespace {

// The machine's own count: see HostClocks.
int64_t counted_wall_ms = 0;
constexpr HostClocks counted_clocks = {[] { return ++counted_wall_ms; }, [] { return int64_t{0}; },
                                       [] { return int64_t{0}; }};

constinit ServiceTable<HostClocks> clock_table(counted_clocks);

}  // namespace

constinit const HostClocks &host_clocks = clock_table();

void tv_set_host_clocks(const HostClocks *c) { clock_table.install(c); }

const HostClocks host_time_clocks = {
    [] {
      using namespace std::chrono;
      return static_cast<int64_t>(
          duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    },
    [] {
      // the pages an allocation faults in count; the time the host gives other programs does not
      timespec t;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
    },
    [] {
      using namespace std::chrono;
      return static_cast<int64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
    },
};

}  // namespace tvlua
