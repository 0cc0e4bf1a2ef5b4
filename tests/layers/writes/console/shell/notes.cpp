// A new saver that writes its files directly: every open below that can write is a finding.
#include <fcntl.h>

#include <cstdio>
#include <fstream>

struct KelmFile;
KelmFile *kelm_fopen(const char *path, const char *mode);
void *pfopen(const char *path, const char *mode);

void save_notes(const char *path) {
  FILE *f = fopen(path, "wb");  // found
  if (f) fclose(f);
  std::ofstream out(path);  // found
  KelmFile *k = kelm_fopen(path,
                           "r+b");  // found, the mode on the next line
  (void)k;
  const int fd = open(path,
                      O_RDWR | O_TRUNC);  // found, the flags on the next line
  (void)fd;
}

void read_notes(const char *path) {
  // fopen(path, "w") in a comment is no open.
  FILE *f = fopen(path, "rb");
  if (f) fclose(f);
  const int fd = open(path, O_RDONLY);
  (void)fd;
  const char *text = "fopen(path, \"w\")";
  (void)text;
  pfopen(path, "w");  // the workstation's virtual disk, not a host file
}
