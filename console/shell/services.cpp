// The stand-ins of the shell's tool table, and the table in force.
#include "console/shell/services.h"

#include "console/carts/services.h"

namespace {

void no_help(const char *) {}
void nothing_imported(const char *) {}
int no_exporter(const char *) { return -1; }
void no_parameters(const char *, char *) {}
void no_log() {}

constexpr ShellToolServices standin_tools = {
    .zandev_help_topic = no_help,
    .do_import = nothing_imported,
    .do_export = no_exporter,
    .extract_parameters = no_parameters,
    .flush_activity_log = no_log,
};

}  // namespace

constinit ServiceTable<ShellToolServices> zandev_shell_tools(standin_tools);
