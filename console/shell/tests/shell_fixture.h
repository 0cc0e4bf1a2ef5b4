// The console machine with the shell's services installed, as start-up installs them, but
// without a window or the boot sequence: for the prompt's words and commands.
#pragma once

#include <string>

#include "console/runtime/tests/runtime_fixture.h"
#include "console/shell/commands.h"
#include "console/shell/shell.h"

namespace shell_test {

class ShellMachine : public rt_test::MachineBase {
 protected:
  void install_services() override { zandev_install_shell_services(); }

  // A line typed at the prompt: its prompt words turned into calls, then run to its end.
  void typed(const std::string &line, int max_steps = 10) {
    run_prompt_line(line.c_str());
    for (int i = 0; i < max_steps && pstate.machine_state == 1; i++) step();
  }
};

}  // namespace shell_test
