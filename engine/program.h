// What the engine calls of the program that runs on it: the application's four callbacks,
// which the frame loop (kelm_main) and the shut-down drive, the program's sound engine, which
// the frame loop, the shut-down and the opening of the audio device drive, and the program's
// end. Each entry has the name and the form of the function the program provides, so a
// program installs its own functions as they are.
//
// A program installs its services once, in `main` before kelm_main (or before kelm_init when
// it runs no frame loop). Until then, and for every entry it leaves null, the engine uses a
// stand-in that does nothing but say, once per installation, what it leaves undone: a program
// without a sound engine (the tools, the engine's own tests) runs on in silence and says so
// in log.txt; a program without an application ends after one empty frame. The end's
// stand-in is the exception: see end_program.
#pragma once

struct KelmProgramServices {
  // The application. kelm_main calls init once (the application calls kelm_init from there),
  // then update and draw every frame until kelm_quit is set; the shut-down calls exit. init
  // returns KELM_STARTED, or the exit status its start ended with (no window, an option it
  // does not know, a command-line job done at start): then no frame runs and kelm_main
  // returns that status. Stand-ins: init says on standard error that there is no application
  // (and starts: the frame loop ends after one empty frame), update ends the frame loop, draw
  // draws nothing, exit has nothing to close.
  int (*kelm_main_init)(int argc, char **argv) = nullptr;
  void (*kelm_main_update)() = nullptr;
  void (*kelm_main_draw)() = nullptr;
  void (*kelm_main_exit)() = nullptr;
  // Fades the music to silence over fade_ms milliseconds; 0 stops it at once. The first
  // argument is ignored. The shut-down calls it with 0 before the application's exit callback.
  void (*cmusic_stop)(void *music, int fade_ms) = nullptr;
  // Advances the music fade; once per pass of the frame loop or kelm_handle_messages, on the
  // main thread.
  void (*kelm_update_music_fading)() = nullptr;
  // Closes the program's sound; the shut-down calls it after saving the configuration.
  void (*kelm_sound_exit)() = nullptr;
  // The configured volumes (0..256), applied when the audio device opens.
  void (*kelm_set_sound_volume)(int volume) = nullptr;
  void (*kelm_set_music_volume)(int volume) = nullptr;
  // The program's own end: the process ends with `status` (0..255) and never comes back. The
  // engine calls it, through kelm_end_program, once what it keeps has been kept: after the
  // shut-down for its fatal error (status 1) and the quit shortcuts or a closed window
  // (status 0), and after the key viewer. The program's main file defines it and installs it
  // before anything can end; the workstation's kernel ends through it too. Stand-in: no
  // status can reach whoever started the process, so it says on standard error that the
  // program installed no end, and aborts.
  void (*end_program)(int status) = nullptr;
  // Asked by the quit shortcuts and the window's close before they end the program: 0 keeps it
  // running (the program has kept nothing it must, and has said so). A quit signal is never
  // asked. Stand-in: the program may always quit.
  int (*kelm_main_may_quit)() = nullptr;
};

// What the application's init returns when the start went through and the frame loop follows.
constexpr int KELM_STARTED = -1;

// Installs the program's services (copied); null entries (the default), or a null table,
// keep the stand-ins. Each installation lets the stand-ins log once more.
void kelm_set_program_services(const KelmProgramServices *services);
// The services in force: every entry is set, to the program's function or a stand-in.
const KelmProgramServices &kelm_program_services();

// Ends the program through its installed end with `status`. Should that end return, this
// says so on standard error and aborts: nothing goes on after an end.
[[noreturn]] void kelm_end_program(int status);

// What kelm_main returns after the frame loop and the shut-down: 0, unless the program sets it
// because its run failed.
extern int kelm_exit_status;
// True when an option name (without its '-') is one the engine reads from the command line.
bool kelm_engine_option(const char *name);
