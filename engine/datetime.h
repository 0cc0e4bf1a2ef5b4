// Dates and the CPU-time stopwatch.
#pragma once
#include <cstdint>

struct KelmDateTime {
  int32_t year, month, day, hour, minute, second;  // month 1-12, day 1-31
};

// "%Y-%m-%d %H:%M:%S" in local time into a buffer of 32 bytes; the length written.
int kelm_print_date(int64_t time, char *buffer);
// Today as YYYYMMDD in local time (each output optional); 0 when the time cannot be had.
int kelm_get_date(int *year, int *month, int *day);
void kelm_get_datetime(KelmDateTime *rec, int local);
// One process-wide stopwatch over the process CPU-time clock.
void kelm_timer_start();
int64_t kelm_timer_end();  // nanoseconds of CPU time since kelm_timer_start
