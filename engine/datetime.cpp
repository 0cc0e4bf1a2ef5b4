// Dates and the CPU-time stopwatch.
#include "engine/datetime.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/kelm.h"

namespace {

// Holds 0 until kelm_timer_start runs, so kelm_timer_end without a start gives all the CPU time
// the process has used.
std::atomic<int64_t> timer_origin{0};

// This clock adds up the CPU time of all threads: time asleep does not count, and two busy threads
// advance it about twice as fast as real time.
int64_t cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int kelm_print_date(int64_t time, char *buffer) {
  if (!buffer) return 0;
  // Emptied first, so a failed conversion leaves an empty string along with the 0.
  buffer[0] = 0;
  time_t t = static_cast<time_t>(time);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(std::strftime(buffer, 32, "%Y-%m-%d %H:%M:%S", &tm));
}

int kelm_get_date(int *year, int *month, int *day) {
  time_t now = std::time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) {
    kelm_debug("warning: kelm_get_date failed\n");
    return 0;
  }
  if (year) *year = tm.tm_year + 1900;
  if (month) *month = tm.tm_mon + 1;
  if (day) *day = tm.tm_mday;
  // Decimal packing keeps dates in order as plain integers: 7 March 2024 gives 20240000 + 300 + 7
  // = 20240307.
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

void kelm_get_datetime(KelmDateTime *rec, int local) {
  if (!rec) return;
  std::memset(rec, 0, sizeof *rec);
  time_t now = std::time(nullptr);
  struct tm tm;
  if (!(local ? localtime_r(&now, &tm) : gmtime_r(&now, &tm))) return;
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  // Parsing the text back saves undoing tm's offsets here, because strftime has already added the
  // 1900 and the 1.
  std::sscanf(text, "%d-%d-%d %d:%d:%d", &rec->year, &rec->month, &rec->day, &rec->hour, &rec->minute,
              &rec->second);
}

void kelm_timer_start() { timer_origin.store(cpu_ns(), std::memory_order_relaxed); }

int64_t kelm_timer_end() { return cpu_ns() - timer_origin.load(std::memory_order_relaxed); }
