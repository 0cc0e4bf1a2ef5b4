// Makes every save fail at one step of its commit while in scope (by default its write, as a
// full disk would), and counts the saves it failed.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/save.h"

struct SaveFault {
  static inline int failed = 0;
  static inline KelmSaveStep at = KELM_SAVE_WRITE;
  explicit SaveFault(KelmSaveStep step = KELM_SAVE_WRITE) {
    failed = 0;
    at = step;
    kelm_save_fault = [](const char *, KelmSaveStep step_now) {
      if (step_now != at) return false;
      failed++;
      return true;
    };
  }
  ~SaveFault() { kelm_save_fault = nullptr; }
  SaveFault(const SaveFault &) = delete;
  SaveFault &operator=(const SaveFault &) = delete;
};

// Watches the saves' syncs while in scope: for each, the file synced (read back from its
// descriptor) and how many bytes the host held of it then; each is then synced as the host
// would.
struct SaveSyncs {
  struct Sync {
    std::string file;  // the path of the file synced
    long long size;    // its size on the host when it was synced
  };
  static inline std::vector<Sync> seen;
  SaveSyncs() {
    seen.clear();
    kelm_save_sync = [](int fd) {
      char file[PATH_MAX] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = ::readlink(link.c_str(), file, sizeof file - 1);
      struct stat st {};
      ::fstat(fd, &st);
      seen.push_back(
          {std::string(file, n > 0 ? static_cast<size_t>(n) : 0), static_cast<long long>(st.st_size)});
      return ::fsync(fd);
    };
  }
  ~SaveSyncs() { kelm_save_sync = ::fsync; }
  SaveSyncs(const SaveSyncs &) = delete;
  SaveSyncs &operator=(const SaveSyncs &) = delete;
};
