// What the shell's prompt and commands call of its tools through a table: the help topics, the
// importers and exporters, the activity log. Each installs its entries at start-up;
// an entry left null, and the whole table until then, keeps its stand-in: no help topic is
// printed, nothing is imported or exported (an export from the command line then fails), no
// parameters are read from an export line, and there is no log to flush.
#pragma once

#include "engine/services.h"

struct ShellToolServices {
  void (*zandev_help_topic)(const char *topic);
  void (*do_import)(const char *argument);
  // 0 exported, -1 no exporter in the program, anything else failed.
  int (*do_export)(const char *argument);
  // The first file name of an export line into first_file (1024 bytes; left as it is when none).
  void (*extract_parameters)(const char *argument, char *first_file);
  // 1 after saying why, when the export line cannot be carried out as things stand (a player
  // of a cart with unsaved changes); asked before the question about replacing a file.
  int (*export_refused)(const char *argument);
  void (*flush_activity_log)();
};
extern ServiceTable<ShellToolServices> zandev_shell_tools;
