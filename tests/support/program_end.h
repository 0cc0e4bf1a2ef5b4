// The program's end (engine/program.h) for the tests' own programs and for tests that run a
// program's ending paths in-process: the process ends with the status, as each program's main
// file ends it. Without one, the engine's stand-in aborts.
#pragma once

#include <cstdlib>

#include "engine/program.h"

namespace vt_test {

[[noreturn]] inline void end_program(int status) { std::exit(status); }

// Installs the end alone: every other entry of the program's services keeps its stand-in.
inline void install_program_end() {
  KelmProgramServices program{};
  program.end_program = end_program;
  kelm_set_program_services(&program);
}

}  // namespace vt_test
