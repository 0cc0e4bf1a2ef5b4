// Zandev, the fantasy console: the engine's frame driver runs the console shell.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/kelm.h"
#include "engine/program.h"
#include "programs/zandev_wiring.h"

namespace {

// Exec mode and exports run without a window. The engine opens its window before the console
// reads its own options, so the engine is told through its "-headless" option, added at the
// end of the line where it claims no other argument.
bool wants_headless(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] == '&' || a[0] == '|' || a[0] == '>') break;
    if (!strcmp(a, "-x") || !strcmp(a, "-exec") || !strcmp(a, "-export")) return true;
  }
  return false;
}

// The console's own end, the only place it exits: the engine calls it once its shut-down has
// kept what it keeps (a fatal error, the quit shortcuts, a closed window) and after the key
// viewer. A start that ends returns its status here instead.
[[noreturn]] void end_program(int status) { std::exit(status); }

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  static char headless[] = "-headless";
  if (wants_headless(argc, argv)) {
    // Before any stop mark ("&", "|", ">"), so the engine still sees it.
    size_t at = 1;
    while (at < args.size() && !strchr("&|>", args[at][0])) at++;
    args.insert(args.begin() + (long)at, headless);
  }
  args.push_back(nullptr);
  const KelmProgramServices console = zandev_program_services(end_program);
  zandev_install_services();
  kelm_set_program_services(&console);
  // The status of a start that ended, or of the run.
  return kelm_main((int)args.size() - 1, args.data());
}
