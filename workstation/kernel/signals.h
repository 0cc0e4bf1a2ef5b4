// The machine's requests that a process makes with _signal(code), by name. The kernel
// dispatches on these names, and every process finds the same list as its global table SIG
// (made from kSignalNames when the process's globals are set), so a new request is one line
// here and nothing else to keep in step.
#pragma once

#include <cstdint>

enum class Signal : int64_t {
  claim_audio = 15,    // this process's sounds come before those of earlier claimants
  audio_capture = 16,  // starts recording the mixed sound, or ends and saves the recording
  gif_start = 18,      // the capture block at 0x40 says what and where
  gif_end = 19,
  screenshot = 21,     // the capture block at 0x50 says what and where
  user_input = 22,     // the user did something now
  reset_buttons = 23,  // every button reads released until it is let go
  quit = 33,
  reboot = 34,
  boot_line_colours = 35,  // the boot screen's lines in their other colours
  latch = 36,              // a flag any process may raise and every one reads (STAT_LATCH); a boot clears it
  wm_ready = 37,           // the window manager's picture replaces the boot screen
  heap_baseline = 38,      // a full collection, then the heap's size is kept as its baseline
  write_back_and_drop = 39,  // mounts written back now, then the clean RAM mounts dropped
  exclusive = 40,            // this process holds the machine alone
  end_exclusive = 41,
  export_players = 42,  // mounts written back, then the players exported
  priority_boost = 43,
  end_priority_boost = 44,
  hold = 46,  // the mounts are not pruned for the next tenth of a second
  end_hold = 47,
  write_back = 48,     // every changed mount written back now
  wm_asks_quit = 49,   // the host's quit comes to the window manager as a message
  run_failed = 50,     // what the machine runs failed: its exit status says so
  mount_desktop = 65,  // the host's desktop folder at /desktop/host, where captures go
};

struct SignalName {
  const char *name;  // the key in SIG
  Signal code;
};

inline constexpr SignalName kSignalNames[] = {
    {"claim_audio", Signal::claim_audio},
    {"audio_capture", Signal::audio_capture},
    {"gif_start", Signal::gif_start},
    {"gif_end", Signal::gif_end},
    {"screenshot", Signal::screenshot},
    {"user_input", Signal::user_input},
    {"reset_buttons", Signal::reset_buttons},
    {"quit", Signal::quit},
    {"reboot", Signal::reboot},
    {"boot_line_colours", Signal::boot_line_colours},
    {"latch", Signal::latch},
    {"wm_ready", Signal::wm_ready},
    {"heap_baseline", Signal::heap_baseline},
    {"write_back_and_drop", Signal::write_back_and_drop},
    {"exclusive", Signal::exclusive},
    {"end_exclusive", Signal::end_exclusive},
    {"export", Signal::export_players},
    {"priority_boost", Signal::priority_boost},
    {"end_priority_boost", Signal::end_priority_boost},
    {"hold", Signal::hold},
    {"end_hold", Signal::end_hold},
    {"write_back", Signal::write_back},
    {"wm_asks_quit", Signal::wm_asks_quit},
    {"run_failed", Signal::run_failed},
    {"mount_desktop", Signal::mount_desktop},
};

// The requests that reach beyond the caller: a sandboxed process may not make them. Captures
// write the person's screen and sound to the host; the others stop, restart or hold the
// machine, export, write back, mount a host folder, or belong to the system's own programs
// (the boot screen, the window manager's start and its question before a quit).
inline constexpr Signal kSignalsRefusedToSandboxes[] = {
    Signal::audio_capture,
    Signal::gif_start,
    Signal::gif_end,
    Signal::screenshot,
    Signal::quit,
    Signal::reboot,
    Signal::write_back_and_drop,
    Signal::exclusive,
    Signal::end_exclusive,
    Signal::export_players,
    Signal::write_back,
    Signal::mount_desktop,
    Signal::run_failed,
    Signal::boot_line_colours,
    Signal::wm_ready,
    Signal::wm_asks_quit,
};
