#include "workstation/fs/services.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "engine/kelm.h"
#include "engine/services.h"

namespace tvfs {

namespace {

void standin_debug(const char *text) {
  if (text != nullptr) std::fputs(text, stderr);
}
int standin_print(userdata *, const char *, size_t, int, int) { return 0; }
Buffer *standin_dat_file(int) { return nullptr; }
int standin_retrace() { return 0; }
int64_t standin_utc() { return static_cast<int64_t>(std::time(nullptr)); }

// Entries are positional, so they must follow FsServices' field order; the nullptr is
// lil_font_dat.
constexpr FsServices kStandin = {standin_debug,    standin_print,   nullptr,
                                 standin_dat_file, standin_retrace, standin_utc};
constinit ServiceTable<FsServices> services(kStandin);

}  // namespace

void fs_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  kelm_vlogf(services().kelm_debug, fmt, ap);
  va_end(ap);
}

void fs_set_services(const FsServices *s) { services.install(s); }

const FsServices &fs_services() { return services(); }

}  // namespace tvfs
