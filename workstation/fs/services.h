// What the storage layer takes from the machine beneath it through a table: the machine's
// log, its text printer and font (label text of picture carts), the records of its data file
// (the exporter), its retrace setting and the UTC clock (the file history). Start-up installs
// the machine's own entries; every entry left null keeps its stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

struct Buffer;
struct userdata;

namespace tvfs {

struct FsServices {
  // Appends one line to the machine's log (the text may end in "\n").
  // Stand-in: standard error.
  void (*kelm_debug)(const char *text) = nullptr;
  // Prints text in the 8-bit character set into a u8 array for the current process, at the
  // cursor of its draw state, with its font (print_kqscii). Stand-in: draws nothing, so a
  // picture cart's label area shows no title or version line.
  int (*print_kqscii)(userdata *target, const char *text, size_t len, int flags, int colours) = nullptr;
  // The machine's small built-in font (4,096 bytes), or null. Stand-in: null (no font copied).
  const uint8_t *lil_font_dat = nullptr;
  // Record n of the data file read at start, cursor 0 (owned by the data file), or null.
  // Stand-in: null for every record, so the exporter skips every piece that needs one.
  Buffer *(*get_dat_file)(int n) = nullptr;
  // Nonzero while the retrace setting asks the file history to record.
  // Stand-in: 0 (nothing is recorded).
  int (*retrace_setting)() = nullptr;
  // Seconds since 1970 (UTC) for the file history's day logs. Stand-in: the host's clock.
  int64_t (*utc_seconds)() = nullptr;
};

// Installs the services; each null entry keeps its stand-in, and nullptr restores the stand-ins.
void fs_set_services(const FsServices *s);
const FsServices &fs_services();

// Formats one line (up to 2,200 bytes) into the machine's log.
void fs_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tvfs
