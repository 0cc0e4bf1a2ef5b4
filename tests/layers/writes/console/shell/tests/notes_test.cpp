// Tests make their own fixtures: not looked at.
#include <cstdio>

void make_fixture(const char *path) {
  if (FILE *f = fopen(path, "w")) fclose(f);
}
