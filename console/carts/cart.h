// The cart record: one cartridge held in memory, the form every cart file reads into and
// writes from. Its sprite sheet, map, flags, music and sfx are also the working copies behind
// console memory 0x0000-0x42FF; `zandev_cart_peek` / `zandev_cart_poke` give that byte view.
#pragma once

#include <cstdint>

struct KelmBitmap;
struct KelmFile;
struct undo_stack;

constexpr int KQ_CODE_BUFFER = 65538;  // code text buffer, NUL included
constexpr int KQ_CART_VERSION = 43;    // current format version
// 1: carts of a later format version load too (the shell's accept_future setting).
extern int cart_accept_future;
constexpr int KQ_CART_MEM_SIZE = 0x4300;
constexpr int KQ_CHANGE_MASK_SIZE = KQ_CART_MEM_SIZE / 8;  // 2,144 bytes

// Console memory layout of a cart's data.
constexpr int KQ_MEM_GFX = 0x0000;     // sprite sheet, pixel pairs, low nibble left
constexpr int KQ_MEM_SHARED = 0x1000;  // sprite rows 64-127 = map rows 32-63
constexpr int KQ_MEM_MAP = 0x2000;     // map rows 0-31
constexpr int KQ_MEM_FLAGS = 0x3000;
constexpr int KQ_MEM_MUSIC = 0x3100;
constexpr int KQ_MEM_SFX = 0x3200;  // 64 records of 68 bytes
constexpr int KQ_SFX_BYTES = 68;

// The built-in waveforms of a note; with `custom` set the same number picks sfx 0-7 instead.
enum NoteWaveform : int {
  WAVE_TRIANGLE = 0,
  WAVE_TILTED_SAW = 1,
  WAVE_SAW = 2,
  WAVE_SQUARE = 3,
  WAVE_PULSE = 4,  // a narrower square
  WAVE_ORGAN = 5,
  WAVE_NOISE = 6,
  WAVE_PHASER = 7,  // a triangle against a slightly detuned copy
};

// The effect of a note, applied over the note's ticks.
enum NoteEffect : int {
  FX_NONE = 0,
  FX_SLIDE = 1,     // pitch and volume glide from the previous note
  FX_VIBRATO = 2,   // the pitch wobbles
  FX_DROP = 3,      // the pitch falls towards nothing
  FX_FADE_IN = 4,   // the volume rises from 0
  FX_FADE_OUT = 5,  // the volume falls to 0
  FX_ARP_FAST = 6,  // the pitch steps through the notes of its group of four
  FX_ARP_SLOW = 7,  // as FX_ARP_FAST at half the rate
};

struct zandev_note {
  int pitch;     // 0-63
  int waveform;  // 0-7, a NoteWaveform
  int volume;    // 0-7
  int effect;    // 0-7, a NoteEffect
  int custom;    // 0 or 0x80: sfx 0-7 as the note's instrument
};

// How the sfx editor shows an sfx (bit 0 of its mode byte).
enum SfxEditorMode : int {
  SFX_EDIT_PITCH = 0,    // the pitch and volume graphs
  SFX_EDIT_TRACKER = 1,  // the rows of notes
};

struct sfx_record {
  int filters;      // bits 1-7 of the mode byte (mode & 0xFE)
  int editor_mode;  // bit 0 of the mode byte, a SfxEditorMode
  int speed;        // ticks per note
  int loop_start;
  int loop_end;  // loops when loop_end > loop_start
  zandev_note notes[32];
};

struct zandev_cart {
  char *code;       // KQ_CODE_BUFFER bytes, kqscii, NUL-terminated; tabs joined by "\n-->8\n"
  KelmBitmap *gfx;  // the sprite sheet (also called sheet): 128x128, colours 0-15
  // The same bitmap (also called sprite_source): what memory 0x0000-0x1FFF reads; not freed
  // separately. Register 0x5F54 may point it at a display or an upper-memory page, as the
  // machine's memory map asks; the record still owns only `gfx`.
  KelmBitmap *gfx_view;
  KelmBitmap *map;  // 128x64 cells (also called map_bitmap); rows 32-63 shared with sprite rows 64-127
  sfx_record sfx[64];
  // The song's 64 patterns, each a music_pattern: music[p] and music_flags[p].
  int music[64][4];     // channel values (also called music_channels): 0-63 plays that sfx, 64 and above: off
  int music_flags[64];  // bit 0 loop start, bit 1 loop back, bit 2 stop
  int reserved[4];
  int flags[256];     // sprite flags (also called sprite_flags)
  KelmBitmap *label;  // 128x128, colours 0-15 and 128-143, or null
  int version;
  int legacy_fixed;
  undo_stack *undo[4];                       // 0 sprite sheet, 1 map, 2 sfx and music, 3 reserved
  uint8_t change_mask[KQ_CHANGE_MASK_SIZE];  // bit (a & 7) of byte (a >> 3): the cart supplies byte a
  int num_meta;
  KelmFile **meta;  // per section: header line, NUL, then the section's lines
  // Lines of its file that the reader could not place whole (outside any section, after the
  // end marker, past a section's rows or a meta section's bounds, not in a section's form, a
  // misspelt header, text after a header): the load counts them for the person.
  int lines_ignored;
  // 1 when writing this record back over the file it was read from would not give that file's
  // bytes (see cart_reproduces_file): whatever the reason, damage nobody listed included, the
  // original is kept in a named backup before the first write over it. 0 for a new record and
  // once the record has been written to its file.
  int not_reproduced;
};

// One pattern of the song: its four channels and its flags. The record keeps them in two arrays
// (`music` and `music_flags`), which the text form and the editors index directly.
struct music_pattern {
  int *channels;  // four: 0-63 plays that sfx, 64 and above: channel off
  int *flags;     // bit 0 loop start, bit 1 loop back, bit 2 stop
};
inline music_pattern zandev_music_pattern(zandev_cart *c, int p) { return {c->music[p], &c->music_flags[p]}; }

zandev_cart *kelm_create_zandev_cart();
void kelm_destroy_zandev_cart(zandev_cart *cart);

// The default speed of an sfx: 1 for sfx 0, 16 for the others.
inline int zandev_default_sfx_speed(int n) { return n == 0 ? 1 : 16; }

// One byte of the cart's data as console memory 0x0000-0x42FF (0 outside it).
int zandev_cart_peek(const zandev_cart *cart, int address);
// Writes one byte into the cart's working form of that address (ignored outside 0x0000-0x42FF).
void zandev_cart_poke(zandev_cart *cart, int address, int value);

// Copies map rows 32-63 into sprite rows 64-127 when any of those cells is non-zero, else the
// other way round.
void zandev_sync_shared_half(zandev_cart *cart);
