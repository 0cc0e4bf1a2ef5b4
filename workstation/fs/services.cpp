#include "workstation/fs/services.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "engine/kelm.h"

namespace tvfs {

namespace {

void standin_debug(const char *text) {
  if (text != nullptr) std::fputs(text, stderr);
}
int standin_print(userdata *, const char *, size_t, int, int) { return 0; }
Buffer *standin_dat_file(int) { return nullptr; }
int standin_retrace() { return 0; }
int64_t standin_utc() { return static_cast<int64_t>(std::time(nullptr)); }

constexpr FsServices kStandin = {standin_debug,    standin_print,   nullptr,
                                 standin_dat_file, standin_retrace, standin_utc};
FsServices services = kStandin;

}  // namespace

void fs_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  kelm_vlogf(services.kelm_debug, fmt, ap);
  va_end(ap);
}

void fs_set_services(const FsServices *s) {
  services = kStandin;
  if (s == nullptr) return;
  if (s->kelm_debug != nullptr) services.kelm_debug = s->kelm_debug;
  if (s->print_kqscii != nullptr) services.print_kqscii = s->print_kqscii;
  if (s->lil_font_dat != nullptr) services.lil_font_dat = s->lil_font_dat;
  if (s->get_dat_file != nullptr) services.get_dat_file = s->get_dat_file;
  if (s->retrace_setting != nullptr) services.retrace_setting = s->retrace_setting;
  if (s->utc_seconds != nullptr) services.utc_seconds = s->utc_seconds;
}

const FsServices &fs_services() { return services; }

}  // namespace tvfs
