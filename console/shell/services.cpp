// The stand-ins of the shell's tool table, and the table in force.
#include "console/shell/services.h"

#include "console/carts/services.h"

namespace {

// What the header promises until a tool installs itself: no help, no import, no exporter (-1),
// no parameters read, no log to flush.
constexpr ShellToolServices standin_tools = {
    .zandev_help_topic = [](const char *) {},
    .do_import = [](const char *) {},
    .do_export = [](const char *) { return -1; },
    .extract_parameters = [](const char *, char *) {},
    .flush_activity_log = [] {},
};

}  // namespace

constinit ServiceTable<ShellToolServices> zandev_shell_tools(standin_tools);
