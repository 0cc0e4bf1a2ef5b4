// The readings a cart asks for with stat(n), by name. Carts ask by number, so a value here never
// changes. A range has a first and a last name; the reading it gives depends on n minus its first
// code (a voice, a date field, a page). A code not listed answers 0.
#pragma once

enum : int {
  KQSTAT_MEMORY = 0,          // memory in use in KB, after a full collection of the cart's state
  KQSTAT_CPU = 1,             // CPU the cart used this frame, as a share of the frame; stat()
  KQSTAT_CPU_SINCE_FLIP = 2,  // CPU used since the last flip, as a share of the frame
  KQSTAT_DRAW_DISPLAY = 3,    // the display the cart draws to
  KQSTAT_CLIPBOARD = 4,       // the text the host's clipboard gave the cart, in glyphs
  KQSTAT_VERSION = 5,         // always 43
  KQSTAT_RUN_PARAM = 6,       // the parameter text the cart was run with
  KQSTAT_FPS = 7,             // frames per second the cart reaches
  KQSTAT_TARGET_FPS = 8,      // frames per second the cart asks for
  KQSTAT_HOST_FPS = 9,        // the host's frame rate
  KQSTAT_FPS_DROPS = 10,      // drops from 60 to 30 fps in quick succession (at most 5)
  KQSTAT_DISPLAYS = 11,       // the number of displays

  // The pause menu's panel at rest, in screen pixels.
  KQSTAT_MENU_LEFT = 12,
  KQSTAT_MENU_TOP = 13,
  KQSTAT_MENU_RIGHT = 14,
  KQSTAT_MENU_BOTTOM = 15,

  // Live sound readings, -1 when nothing plays: the sfx of voice n - first (its sfx slot first,
  // then its music slot), the note it is at, and the music's pattern, patterns played and ticks.
  KQSTAT_VOICE_SFX_FIRST = 16,
  KQSTAT_VOICE_SFX_LAST = 19,
  KQSTAT_VOICE_NOTE_FIRST = 20,
  KQSTAT_VOICE_NOTE_LAST = 23,
  KQSTAT_MUSIC_PATTERN = 24,
  KQSTAT_MUSIC_PATTERNS_PLAYED = 25,
  KQSTAT_MUSIC_TICKS = 26,
  KQSTAT_SOUND_FIRST = KQSTAT_VOICE_SFX_FIRST,
  KQSTAT_SOUND_LAST = KQSTAT_MUSIC_TICKS,

  // Developer input: with devkit bit 0 off, these answer false, "" or 0.
  KQSTAT_KEY_DOWN = 28,     // whether the key with the scancode given second is down
  KQSTAT_JOYSTICKS = 29,    // the number of joysticks, whatever the devkit bits
  KQSTAT_KEY_WAITING = 30,  // whether typed characters wait
  KQSTAT_KEY_CHAR = 31,     // the next typed character, taken from the queue
  KQSTAT_MOUSE_X = 32,      // the mouse position
  KQSTAT_MOUSE_Y = 33,
  KQSTAT_MOUSE_BUTTONS = 34,  // 1 left, 2 right, 4 middle
  KQSTAT_WHEEL_X = 35,        // the wheel's movement
  KQSTAT_WHEEL_Y = 36,
  KQSTAT_MOUSE_ACTIVITY = 37,  // mouse activity bits seen since the last reading (1 x, 2 y, 4 buttons)
  KQSTAT_POINTER_DX = 38,      // the locked pointer's movement, with devkit bit 2 too
  KQSTAT_POINTER_DY = 39,
  // Read with developer input on, these show a library cart's player the mouse notice (the
  // key readings above show the keyboard one).
  KQSTAT_DEVKIT_MOUSE_FIRST = KQSTAT_MOUSE_X,
  KQSTAT_DEVKIT_MOUSE_LAST = 40,

  // The sound readings above (code n - 30) as sampled at the last machine step; the live
  // reading when the sample holds nothing.
  KQSTAT_SAMPLED_SFX_FIRST = 46,
  KQSTAT_SAMPLED_SFX_LAST = 49,
  KQSTAT_SAMPLED_NOTE_FIRST = 50,
  KQSTAT_SAMPLED_NOTE_LAST = 53,
  KQSTAT_SAMPLED_PATTERN = 54,
  KQSTAT_SAMPLED_PATTERNS_PLAYED = 55,
  KQSTAT_SAMPLED_TICKS = 56,
  KQSTAT_SAMPLED_FIRST = KQSTAT_SAMPLED_SFX_FIRST,
  KQSTAT_SAMPLED_LAST = KQSTAT_SAMPLED_TICKS,

  KQSTAT_MUSIC_PLAYING = 57,  // whether music plays

  KQSTAT_NIL_FIRST = 64,  // nil
  KQSTAT_NIL_LAST = 71,

  // Year, month, day, hour, minute and second, in UTC and in local time.
  KQSTAT_UTC_FIRST = 80,
  KQSTAT_UTC_LAST = 85,
  KQSTAT_LOCAL_FIRST = 90,
  KQSTAT_LOCAL_LAST = 95,

  KQSTAT_MEMORY_UNCOLLECTED = 99,    // as KQSTAT_MEMORY, without the collection
  KQSTAT_RUN_CHAIN_LABEL = 100,      // the label of the newest run-chain entry, or nil
  KQSTAT_LIBRARY_ID = 101,           // a library cart's id, else nil
  KQSTAT_RUN_HASH = 103,             // the hash of the cart as it was run
  KQSTAT_FALSE = 104,                // false
  KQSTAT_RUN_DIGEST = 106,           // the hex digest of the run parameter followed by the run hash
  KQSTAT_DOWNLOAD_RESULT = 107,      // the outcome of the last cart download
  KQSTAT_SERIAL_SOUND_BUFFER = 108,  // the length of the serial channels' sound buffer
  KQSTAT_MIX_BUFFER = 109,           // the mixer's buffer size / 4
  KQSTAT_SINGLE_STEP = 110,          // whether frames are stepped one at a time
  KQSTAT_MIX_BUFFER_AGAIN = 111,     // as KQSTAT_MIX_BUFFER
  KQSTAT_SERIAL_FILE_LEFT = 120,     // whether bytes of the serial input file remain
  KQSTAT_SERIAL_IMAGE_LEFT = 121,    // whether bytes of the serial image file remain
  KQSTAT_FALSE_AGAIN = 122,          // false
  KQSTAT_FOLDER = 124,               // "/" and the current folder; "" for a library cart

  // The raw value 1 (not 1.0) while upper-memory page n - first (0x8000, 0xA000, 0xC000,
  // 0xE000) is held as a bitmap, else 0.
  KQSTAT_PAGE_BITMAP_FIRST = 190,
  KQSTAT_PAGE_BITMAP_LAST = 193,
};
