// The status values a process reads with stat(code, a, b), and the session values of
// _kstat(code), by name. Programs already ask for them by number, so a value here never
// changes; the kernel dispatches on the names only. Those the system cartridge reads are also
// given to every process as its table STAT (kStatNames in names.h). A code not listed answers 0.
#pragma once

#include <cstdint>

enum : int64_t {
  STAT_MEMORY = 0,               // the process's memory use, after a full collection
  STAT_CPU = 1,                  // the share of this frame the process has used since its last flip
  STAT_LUA_HEAP = 3,             // bytes of the process's Lua heap, after a full collection
  STAT_VERSION = 5,              // two results: the system's version number and its text
  STAT_FPS = 7,                  // the process's frames per second, halved in a half-rate frame
  STAT_ALL_SOCKETS = 40,         // the sockets of every process; 0 for a sandboxed one
  STAT_SOCKETS = 41,             // the process's own sockets
  STAT_ALL_SOCKET_BUFFERS = 42,  // the UDP receive buffers of every process; 0 for a sandboxed one
  STAT_SOCKET_BUFFERS = 43,      // the process's own UDP receive buffers
  STAT_USER_ID = 64,             // the active user session's user id, or nil
  STAT_USER_NAME = 65,           // the active user session's name, or nil
  STAT_USER_DATA = 66,           // the active user session's data as a Lua value, or nil
  STAT_LOADED_USERS = 70,  // a table of the user ids of every loaded session (sandboxed: the signed-in one)
  STAT_HOST_TIME = 86,     // the host's time in seconds since 1970
  STAT_TIME_ZONE = 87,     // the host's time-zone offset in seconds west of UTC
  STAT_LID = 101,          // the process's lid text, or nil when it has none
  STAT_EMPTY_TEXT_FIRST = 150,  // codes 150..153 answer the empty string
  STAT_EMPTY_TEXT_LAST = 153,
  STAT_FRAME_CPU = 301,          // the share of this frame all processes have used
  STAT_KEY_NAME = 302,           // the host's name of the key with scancode a, or nil
  STAT_FRAME_COUNT = 303,        // frames since start-up
  STAT_CPU_SINCE_WM_FLIP = 304,  // CPU all processes used since the window manager flipped, in frames
  STAT_ANY_KEY = 305,            // whether any host key is down, when the process's flags allow asking
  STAT_BUILD_STAMP = 306,        // the build stamp text
  STAT_PROCESS_FLAGS = 307,      // the process's flags
  STAT_BUFFER_COUNT = 308,       // the number of live byte buffers (a sandbox: its program tree's)
  STAT_BUFFER_BYTES = 309,       // the bytes those byte buffers hold allocated
  STAT_FILE_RECORDS = 310,       // the number of open file records
  STAT_PAGE_LENGTH = 312,        // the length of the RAM page that holds address a
  STAT_PAGE_BYTES = 313,         // the bytes of RAM pages the process has allocated
  STAT_PI = 314,                 // pi, as the host's double has it
  STAT_HEADLESS = 315,           // 1 when the machine runs without a window
  STAT_FILE_ARGUMENT = 316,      // the file given on the command line, in RAM
  STAT_NIL = 319,                // always nil
  STAT_GIF_RECORDING = 320,      // 1 while a GIF is being recorded
  STAT_GIF_FRAMES = 321,         // the frames of the GIF being recorded, else 0
  STAT_AUDIO_CAPTURE = 322,      // 1 while the mixed sound is being recorded
  STAT_HALF_RATE_FRAME = 330,    // 1 when this frame lasts two frame periods (battery saver)
  STAT_PREVIOUS_BUDGET = 331,    // the share of a frame the process was granted in the previous one
  STAT_RECENT_SANDBOXES = 332,   // sandboxed processes created in the last ten seconds
  STAT_COUNTER = 333,            // 1, 2, 3, ...: one more on every call, for the whole run
  STAT_BUTTON_HELD = 334,        // the button-held flag of the button update
  STAT_APP_DISPLAYED = 335,      // 1 when an application's display is shown instead of the window manager's
  STAT_SYSTEM_SOURCE = 337,      // 0 system cartridge, 1 modified /system on the host, 2 patched /system
  STAT_DRIVE_NOTICE = 338,       // when no configuration line mounts /, lines that say so and how to; else ""
  // Codes 400..497 answer the audio owner only, -1 every other process (and for a code not named).
  STAT_OWNER_AUDIO_FIRST = 400,
  STAT_CHANNEL_FIRST = 400,  // 400..415: field a of synthesiser channel code - 400
  STAT_CHANNEL_LAST = 415,
  STAT_ACTIVE_CHANNELS = 464,  // one bit per active channel, read once per tick of process time
  STAT_LAST_MIX = 465,         // the last mix's stereo samples into RAM from address b; their frames
  STAT_MUSIC_PATTERN = 466,    // the music's pattern, -1 when no music plays
  STAT_MUSIC_CHANNEL = 467,    // the first music channel playing without a loop, 0 when none
  STAT_OWNER_AUDIO_LAST = 497,
  STAT_ANYTHING_PLAYING = 498,  // non-zero while any sound plays; for any process
  STAT_AUDIO_OWNER = 499,       // the id of the process that owns the audio
  STAT_FLIPPED = 984,           // 1 when the process has flipped in this frame
  STAT_BOOT_FINISHED = 985,     // 1 once the window manager's picture has replaced the boot screen
  STAT_LATCH = 986,             // the flag _signal(SIG.latch) raises
  STAT_BOOT_TIME = 987,         // milliseconds since the boot screen came up
  STAT_PUMP_EVENTS = 988,       // runs the host's events now; 1 when both control keys are down
};

// The session values of _kstat(code); any other code answers nothing.
enum : int64_t {
  KSTAT_LOGIN_TOKEN = 800,  // the active session's login token, never for sandboxed code
  KSTAT_ENDPOINT = 805,     // the active session's endpoint, or nil when it has none
};
