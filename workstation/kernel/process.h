// The process record and the current process. Every system API call and every RAM access
// acts on `cproc`.
//
// The record holds so far what process memory needs; the scheduler's fields join it with
// the process table.
#pragma once

#include <cstdint>

struct userdata;

constexpr int kRamPages = 4096;  // pages of process RAM: a 16 MiB address space
constexpr int kRamPageSize = 4096;

struct Process {
  int64_t id;
  // Process RAM (workstation/kernel/mem.h). A page's accesses go to `page[p]` for offsets
  // below `page_len[p]` (an own page, or a window into a typed array's elements) and to
  // `own_page[p]` beyond that.
  uint8_t *page[kRamPages];              // NULL for a page never touched
  int32_t page_len[kRamPages];           // 4096 for an own page, 0..4096 for a window
  uint8_t page_flags[kRamPages];         // 255 after every write (bit 0: not yet copied to the synthesiser)
  uint8_t *own_page[kRamPages];          // zero-filled storage, made on first need
  uint64_t mapped_bits[kRamPages / 64];  // page p is a window while bit p is set
  int64_t page_bytes;                    // 4096 x own pages allocated
  userdata *map_userdata;                // the i16 array last mapped at 0x100000, drawn by the map functions
};

extern Process *cproc;  // the process whose code runs; NULL between processes
