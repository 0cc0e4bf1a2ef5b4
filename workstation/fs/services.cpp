#include "workstation/fs/services.h"

#include <cstdio>

namespace tvfs {

namespace {

void standin_debug(const char *text) {
  if (text != nullptr) std::fputs(text, stderr);
}

constexpr FsServices kStandin = {standin_debug};
FsServices services = kStandin;

}  // namespace

void fs_set_services(const FsServices *s) { services = s != nullptr ? *s : kStandin; }

const FsServices &fs_services() { return services; }

}  // namespace tvfs
