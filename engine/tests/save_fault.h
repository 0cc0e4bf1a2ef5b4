// Makes every save fail at its commit while in scope, as a full disk would, and counts the
// saves it failed.
#pragma once
#include "engine/save.h"

struct SaveFault {
  static inline int failed = 0;
  SaveFault() {
    failed = 0;
    kelm_save_fault = [](const char *) {
      failed++;
      return true;
    };
  }
  ~SaveFault() { kelm_save_fault = nullptr; }
  SaveFault(const SaveFault &) = delete;
  SaveFault &operator=(const SaveFault &) = delete;
};
