// What the kernel and the system cartridge agree on, named once: the processes the machine
// starts itself, the states a process is in, the status values the cartridge reads (every
// status code is named in stat_codes.h), and the system's own paths. The kernel uses these
// names, and every process finds the same lists as its global tables PID, PROC, STAT and
// SYSPATH (made from the tables below when the process's globals are set, as SIG is), so
// neither side spells a number or a path of the other's.
#pragma once

#include <cstdint>

#include "workstation/kernel/stat_codes.h"

// The processes boot.lua starts, in their order: the root (the scheduler), the services and the
// window manager. Every process after them is an application.
enum : int64_t { PID_ROOT = 1, PID_SERVICES = 2, PID_WINDOW_MANAGER = 3 };
constexpr int64_t PID_LAST_SYSTEM = PID_WINDOW_MANAGER;

// A process's state (Process::state, and what _process_state answers).
enum : int32_t { PROCESS_RUNNING = 0, PROCESS_FINISHED = 1, PROCESS_ERROR = 2 };

// The system's own paths: the terminal (started at boot, and again when the user asks; it is
// not a system process though it lives in /system), and the list of files the desktop's
// editors hold unsaved, one path a line, which the exit names in the log.
constexpr const char *SYSPATH_TERMINAL = "/system/apps/terminal.lua";
constexpr const char *SYSPATH_UNSAVED_LIST = "/ram/system/unsaved.txt";

struct IntegerName {
  const char *name;  // the key in the process's table
  int64_t value;
};
struct PathName {
  const char *name;
  const char *path;
};

inline constexpr IntegerName kPidNames[] = {
    {"root", PID_ROOT}, {"services", PID_SERVICES}, {"wm", PID_WINDOW_MANAGER}};
inline constexpr IntegerName kProcessStateNames[] = {
    {"running", PROCESS_RUNNING}, {"finished", PROCESS_FINISHED}, {"error", PROCESS_ERROR}};
// Of the status codes, only those the system cartridge reads; other programs ask by number.
inline constexpr IntegerName kStatNames[] = {
    {"cpu", STAT_CPU},
    {"frame_cpu", STAT_FRAME_CPU},
    {"version", STAT_VERSION},
    {"headless", STAT_HEADLESS},
    {"file_argument", STAT_FILE_ARGUMENT},
    {"drive_notice", STAT_DRIVE_NOTICE},
    {"process_flags", STAT_PROCESS_FLAGS},
    {"gif_recording", STAT_GIF_RECORDING},
    {"anything_playing", STAT_ANYTHING_PLAYING},
};
inline constexpr PathName kSystemPathNames[] = {
    {"terminal", SYSPATH_TERMINAL},
    {"unsaved_list", SYSPATH_UNSAVED_LIST},
};
