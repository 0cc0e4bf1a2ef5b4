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

// Modes and flags the call does not write out: what they hold is not known, so each is a finding.
void save_notes_as(const char *path, const char *mode, int flags, bool keep) {
  FILE *f = fopen(path, mode);  // found
  if (f) fclose(f);
  FILE *g = std::fopen(path, keep ? "a" : "r");  // found
  if (g) fclose(g);
  const int fd = ::open(path, flags | O_CLOEXEC);  // found
  (void)fd;
  freopen(path, "w", stdout);          // found
  const int made = creat(path, 0644);  // found
  (void)made;
  char name[] = "notesXXXXXX";
  (void)mkstemp(name);                              // found
  std::fstream both(path);                          // found
  std::filesystem::copy_file(path, name);           // found
  const int ro = open(path, O_RDONLY | O_CLOEXEC);  // a read
  (void)ro;
}
