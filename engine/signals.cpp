// Quit signals (engine/kelm.h): SIGTERM, SIGINT and SIGHUP become a quit request that the frame
// loop takes up. Apart from the life cycle, so a program that only catches them (the
// workstation's kernel, its tools) takes no platform in.
#include <csignal>

#include <unistd.h>

#include "engine/kelm.h"

namespace {

volatile std::sig_atomic_t quit_signal_caught = 0;

// A program takes up a quit signal at its next frame (kelm_quit_signal_taken) and then shuts
// down the orderly way, saving what a quit saves. Only one that has shown no frame for this long
// since the signal is taken to be stuck and is ended at once: a frame slowed by a busy machine
// still gets its orderly exit.
constexpr unsigned kStuckSeconds = 5;

void on_quit_alarm(int) {
  static const char text[] = "no frame for 5 seconds after the quit signal: ending now\n";
  static_assert(kStuckSeconds == 5, "the message names the time");
  if (write(STDERR_FILENO, text, sizeof text - 1) < 0) {
  }
  _exit(128 + quit_signal_caught);
}

void on_quit_signal(int sig) {
  quit_signal_caught = sig;
  alarm(kStuckSeconds);
}

}  // namespace

void kelm_catch_quit_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  // The handler is reset once it has run, so a second signal takes the default action: a
  // program stuck in a long operation can still be ended.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // the terminal that started the program went away
  struct sigaction alarm_action {};
  alarm_action.sa_handler = on_quit_alarm;
  sigemptyset(&alarm_action.sa_mask);
  sigaction(SIGALRM, &alarm_action, nullptr);
}

int kelm_quit_signal() { return quit_signal_caught; }

void kelm_quit_signal_taken() { alarm(0); }
