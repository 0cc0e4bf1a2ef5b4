// Makes every save fail at one step of its commit while in scope (by default its write, as a
// full disk would), and counts the saves it failed.
#pragma once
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
