// Kept apart from kelm.cpp so that programs without the platform layer (the Lua drivers) can
// format their log lines without linking it.
#include <cstdio>

#include "engine/kelm.h"

void kelm_vlogf(void (*sink)(const char *text), const char *fmt, va_list ap) {
  char line[16384];
  std::vsnprintf(line, sizeof line, fmt, ap);
  sink(line);
}

bool kelm_log_has_room(FILE *log, bool *full) {
  if (*full) return false;
  if (std::ftell(log) < KELM_LOG_LIMIT) return true;
  std::fputs("log full: later lines are left out\n", log);
  std::fflush(log);
  *full = true;
  return false;
}
