// The console machine with the shell's services installed, as start-up installs them, but
// without a window or the boot sequence: for the prompt's words and commands.
#pragma once

#include <string>

#include "console/runtime/services.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "console/shell/commands.h"
#include "console/shell/activity_log.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/vok.h"
#include "programs/zandev_wiring.h"
#include "tests/support/run_program.h"

namespace shell_test {

// The console's palette from its data file (resource item 1), as start-up sets it; false when
// the data file cannot be read.
inline bool load_console_palette(KelmPalette *out) {
  cvok *data = kelm_load_vok(vt_test::bin_path("zandev.dat").c_str());
  if (!data) return false;
  KelmFile *f = static_cast<KelmFile *>(cvok_get_item(data, 1, CVOK_TYPE_FILE));
  cvok *res = nullptr;
  if (f) {
    f->position = 0;
    res = kelm_load_vok_file("resources", f);
  }
  const KelmPalette *pal =
      res ? static_cast<KelmPalette *>(cvok_get_item(res, 1, CVOK_TYPE_PALETTE)) : nullptr;
  if (pal) *out = *pal;
  if (res) kelm_destroy_vok(res);
  kelm_destroy_vok(data);
  return pal != nullptr;
}

class ShellMachine : public rt_test::MachineBase {
 protected:
  // The shell's services on the tables of a fresh process, whatever an earlier test of this
  // process started: a new shell record, and the editors' and sound engine's stand-ins, so the
  // cart's code is the only copy and nothing plays.
  void install_services() override {
    zandev_free_start();  // what an earlier start in this process made
    zandev_editors.install(nullptr);
    zandev_sound.install(nullptr);
    shell = ZandevShell{};
    reset_activity_log();
    zandev_install_prompt_services();
  }

  // A line typed at the prompt: its prompt words turned into calls, then run to its end.
  void typed(const std::string &line, int max_steps = 10) {
    run_prompt_line(line.c_str());
    for (int i = 0; i < max_steps && pstate.machine_state == MACHINE_RUNNING; i++) step();
  }
};

}  // namespace shell_test
