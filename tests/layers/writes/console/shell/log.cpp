// An append-only log, on the check's list of allowed writes.
#include <cstdio>

void log_line(const char *path, const char *text) {
  if (FILE *f = fopen(path, "a")) {
    fputs(text, f);
    fclose(f);
  }
}
