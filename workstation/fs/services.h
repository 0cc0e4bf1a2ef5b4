// What the storage layer needs of the machine beneath it and cannot link yet: the machine's
// log. The kernel installs its own table at start-up; until then the stand-in writes every
// line to standard error.
#pragma once

namespace tvfs {

struct FsServices {
  // Appends one line to the machine's log (the text may end in "\n").
  void (*kelm_debug)(const char *text);
};

// Replaces the services; nullptr restores the stand-in.
void fs_set_services(const FsServices *s);
const FsServices &fs_services();

}  // namespace tvfs
