// Tarvolin, the fantasy workstation: the layers are wired together, then the kernel starts
// the machine and runs it until it exits.
#include <cstdlib>

#include "engine/program.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/boot.h"
#include "workstation/lua/lmachine.h"

namespace {

// The workstation's own end, the only place it exits: the kernel's exit (tarvolin_exit) and its
// fatal end call it once every dirty cart is written back or kept.
[[noreturn]] void end_program(int status) { std::exit(status); }

}  // namespace

int main(int argc, char **argv) {
  KelmProgramServices program{};
  program.end_program = end_program;
  kelm_set_program_services(&program);
  tarvolin_install_services();
  tarvolin_use_host_clocks(&tvlua::host_time_clocks);  // the machine's charges follow the host's time
  tarvolin_main(argc, argv);
}
