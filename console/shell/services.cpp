// The stand-ins of the shell's tool table, and the table in force.
#include "console/shell/services.h"

#include "console/carts/services.h"

namespace {

// What the header promises until a tool installs itself: no help, no import, no parameters
// read, no log to flush; and no exporter (-1).
constexpr ShellToolServices standin_tools = [] {
  ShellToolServices t = doing_nothing<ShellToolServices>();
  t.do_export = [](const char *) { return -1; };
  return t;
}();

}  // namespace

constinit ServiceTable<ShellToolServices> zandev_shell_tools(standin_tools);
