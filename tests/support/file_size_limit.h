// Files larger than a given size cannot be written while a FileSizeLimit lives, in this process
// and in the programs it starts: the host refuses the write that would pass it ("file too
// large"), as a full drive refuses one part way through a copy.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vt_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t old_signal_{};
  bool ok_ = false;
};

}  // namespace vt_test
