// The small Lua globals of every process: table, number and string helpers, the per-process
// random generator, buttons fed by the host's keys and controllers, and the clipboard shared by all
// processes.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

struct Process;

// The process's xoshiro256** generator: the next 64-bit output, and seeding with a 64-bit
// seed (the state is then advanced 8 times). A process starts with the all-zero state, which
// gives 0 for ever until it is seeded.
uint64_t process_rng_next(Process *p);
void process_rng_seed(Process *p, uint64_t seed);

// Clears the process's button pressures and repeat counters; every button then reads 0 until
// it has been seen released (input switched off, or reset by the machine request).
void buttons_wait_for_release(Process *p);

// The machine's clipboard as an ordinary program reads it: "" when nothing was put on it.
const char *machine_clipboard_text();

// Registers the table, number, random, string and clipboard globals in a new process's state.
void lib_add_c_functions(tvlua::lua_State *L);
