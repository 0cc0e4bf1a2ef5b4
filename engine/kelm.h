// The engine's spine: program entry, start-up and shut-down, the frame loop that drives the
// application's four callbacks, the engine's command-line options and the log (log.txt).
//
// The application's four callbacks (kelm_main_init, kelm_main_update, kelm_main_draw,
// kelm_main_exit) are installed with the program's services (engine/program.h); its `main`
// then returns kelm_main(argc, argv).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "engine/config.h"

// The engine's run-time record. Zero-filled by kelm_init.
struct KelmState {
  char app_title[256];
  char window_title[256];
  char *window_title_ptr;  // window_title, or null when none is set
  FILE *log;               // log.txt, or null
  // mouse (event pump)
  int32_t mouse_wheel_x, mouse_wheel_y;            // per-frame sums of wheel movement
  int32_t mouse_wheel_copy_x, mouse_wheel_copy_y;  // the same sums for the application, which clears them
  int32_t mouse_motion_x, mouse_motion_y;          // per-frame sums of relative pointer movement
  int32_t last_click_button, last_click_time;
  int32_t mouse_locked;
  int32_t paused;  // kelm_set_paused
  int32_t mouse_dx, mouse_dy;
  int32_t window_size_set;
  int32_t mouse_button_keys[2];  // key codes acting as mouse buttons (keyboard cursor)
  // audio device
  int32_t sound_rate, sound_channels;        // requested
  int32_t obtained_rate, obtained_channels;  // what the device gave
  // controllers
  int32_t controller_added, controller_removed;
  // dropped file
  char dropped_file[1024];
  int32_t scancode_viewer;  // set once the scancode viewer runs: no shut-down afterwards
};

extern KelmState kelm_state;

extern int kelm_quit;     // non-zero ends the frame loop after the current frame
extern int skip_frame;    // set during an update: the frame is not drawn or presented
extern int kelm_inited;   // 1 between a completed kelm_init and the start of shut-down
extern int kelm_console;  // 1 after kelm_console_program
extern int kelm_processing_gui;
extern int kelm_last_mouse_x, kelm_last_mouse_y;
extern int kelm_argc;
extern char **kelm_argv;
extern char kelm_argv0[512];
extern char app_title_pending[256];
extern int kelm_start_time;
extern int kelm_items_created;  // live engine objects; creators raise it, destroyers lower it

// The buffer in which callers format a line before handing it to kelm_debug. Each thread
// has its own, so download workers cannot garble the main thread's lines.
extern thread_local char kelm_debug_string[4096];
#define global_str kelm_debug_string

// Life cycle. kelm_main returns the program's exit status: the one its start ended with, or
// kelm_exit_status after the frame loop and the shut-down.
int kelm_main(int argc, char **argv);
// kelm_main in two halves, for hosts that run the frame loop themselves (a web page calls
// the frame once per animation frame): the start, then one frame per call, 0 once the
// program has been asked to quit. The start returns what the application's init returned:
// KELM_STARTED (engine/program.h), or the exit status its start ended with, for the host to
// end the program with; no frame runs then.
int kelm_main_start(int argc, char **argv);
int kelm_main_frame();
// -1, with nothing started, when no window can be opened and the program did not ask to run
// headless: kelm_window_failure says why ("" otherwise). The program says so and ends.
int kelm_init();
const char *kelm_window_failure();
int kelm_exit();
int kelm_restart();
int kelm_console_program();
// Called after each shown frame; ends the program at once when the start is being timed.
void kelm_first_frame_shown();
// One pass of steps 2-5 of a frame (pump, GUI, mouse sample, music fade) without update or
// draw; long operations call it to keep the window alive.
int kelm_handle_messages();

void kelm_skip_frame();
void kelm_set_paused(int flag);
void kelm_set_application_title(const char *title);
void kelm_set_window_title(const char *title);
void kelm_set_argv0(const char *text);
void kelm_process_arguments(int argc, char **argv);
// Prints and logs "\n\n** FATAL ERROR: %s\n\n", shuts the engine down and ends the program
// through its end (engine/program.h) with status 1.
[[noreturn]] void kelm_fatal_error(const char *message);

// SIGTERM, SIGINT and SIGHUP become a quit request that the program's main loop honours like
// the window's close button (an orderly shut-down with status 0). A second signal ends the
// program at once, and so does the first when the program has not taken it up within five
// seconds (status 128 + the signal).
void kelm_catch_quit_signals();
// The quit signal caught (SIGTERM, SIGINT or SIGHUP), or 0 when none came.
int kelm_quit_signal();
// Called by the main loop when it begins the orderly shut-down for a quit signal.
void kelm_quit_signal_taken();

// Time.
int kelm_get_time();  // milliseconds since the platform started
int kelm_reset_timer();
int kelm_get_elapsed_time();

// Log: one line per call (or a line built from several calls, the last ending in "\n").
// A leading "<" closes a nesting level, a leading ">" opens one.
void kelm_debug(const char *text);
// kelm_debug of a line formatted in the thread's kelm_debug_string.
void kelm_debugf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Where the engine's log lines go. A program that keeps a log of its own (and never opens the
// engine's log.txt) installs its writer here at start-up, so the lines of the engine's parts it
// uses (controllers, window, audio) land in that log. The writer is called with the text as
// kelm_debug received it, leading "<" or ">" included, one call at a time (under the log's
// lock). Unset, or a null entry, the stand-in writes the engine's own log.txt.
struct KelmLogServices {
  void (*write)(const char *text);
};
// Installs the table (nullptr restores the stand-in).
void kelm_set_log_services(const KelmLogServices *s);
// Formats one line (at most 16 KiB) on the stack and hands it to a log of the caller's choice.
void kelm_vlogf(void (*sink)(const char *text), const char *fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
// The most bytes a run writes to a log file: a program that fails in a loop must not fill
// the disk.
constexpr long KELM_LOG_LIMIT = 8L << 20;
// Whether the log file `log` may take another line. Once it holds KELM_LOG_LIMIT bytes, the
// first call writes the line "log full: later lines are left out" and sets *full; from then
// on it answers false without looking (the owner clears *full when it opens a new file).
bool kelm_log_has_room(FILE *log, bool *full);
// Logs "\nAssertion failed: %s\n": an expectation broken by bad input or a refused
// allocation, which the caller survives.
void kelm_log_assert(const char *what);
// Closes log.txt; the shut-down's last step.
void kelm_close_log();
// kelm_init's first steps: the engine's record zero-filled (titles from the application's), and
// log.txt opened afresh in the data folder the options chose.
void kelm_clear_state();
void kelm_open_log();
