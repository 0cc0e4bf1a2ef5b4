// The sfx and music editors' shared half: the audio clipboard (notes of one sfx, whole sfx, music
// patterns), the note selection of each sfx, the note-entry keys of both views and the audio
// keys of the editor dispatch (copy, cut, paste, Space, release).
#pragma once

struct KelmBitmap;
struct dbmp;
struct guie;
struct sfx_record;
struct zandev_cart;

// The cells of a note's row, left to right, as the note cursor (kCursorColumn) and the
// selection number them; the note clipboard keeps the custom flag as one more.
enum NoteCell : int {
  CELL_NOTE = 0,  // the note name: the pitch within its octave
  CELL_OCTAVE = 1,
  CELL_INSTRUMENT = 2,
  CELL_VOLUME = 3,
  CELL_EFFECT = 4,
  CELL_CUSTOM = 5,  // the clipboard's copy of the custom flag, taken with CELL_INSTRUMENT
};

// One 8x32 layer set per sfx: pixel (c, n) set = NoteCell c of note n selected. Made on first
// use, kept for the program's life.
dbmp *sfx_selection_layer(int sfx);
// Selects the cells between (c0, r0) and (c1, r1) of the sfx's notes, corners in any order.
void select_note_cells(int sfx, int c0, int r0, int c1, int r1);
// A new working cart: no note of it is selected and no sfx of the old one waits to be moved.
void drop_sfx_selections();

// The editors' scratch clipboard cart: its 64 sfx, 64 patterns and pattern flags hold what
// was copied; `clip_sfx_count` / `clip_pattern_count` say how much of it counts.
zandev_cart *audio_clip_cart();
int clip_sfx_count();
int clip_pattern_count();

// What the clipboard holds (audio_clipboard_kind), and a pending sfx move.
enum AudioClipKind : int {
  AUDIO_CLIP_NOTHING = 0,
  AUDIO_CLIP_NOTES = 1,  // notes of one sfx
  AUDIO_CLIP_SFX = 2,    // whole sfx
  AUDIO_CLIP_PATTERNS = 3,
};
extern int audio_clipboard_kind;
extern int sfx_move_pending, sfx_move_start, sfx_move_end;

// The clipboard operations; each reports in the message bar.
void do_copy_sfx(sfx_record *sfx, dbmp *layers);
void do_copy_sfxes(zandev_cart *cart, zandev_cart *clip, int first, int last, int mark_for_move);
void do_copy_patterns(zandev_cart *cart, zandev_cart *clip, int first, int last, int cut);
void do_paste_sfx(sfx_record *sfx, int first_row);
void do_paste_sfxes(zandev_cart *clip, zandev_cart *cart, int first);
void do_paste_patterns(zandev_cart *clip, zandev_cart *cart, int first);

// Set while playback was started with Space in an audio view; the key dispatch clears it when
// nothing plays any more.
extern int space_playback;
// The sfx number being dragged from the music editor's overview onto a channel field (64 and
// above: none); the music editor sets it, the channel field takes it on a drop.

// The audio keys of the editor dispatch for views 4 and 5, one queued key at a time (ch as
// read from the key queue, -1 for a key without a character): ctrl+c / ctrl+x / ctrl+v through
// the audio clipboard, Space (the shown sfx, or in the music view the song), 'a' (release
// looping channels), then the note-entry keys.
void audio_view_key(int ch);
// Clears `space_playback` when nothing plays; the dispatch calls it once per frame.
void audio_keys_frame_start();
// Stops every sound and the music at once.
void stop_all_audio();

// The note-entry keys of the sfx view and of the music view's tracker (stepping, cursor,
// selection, delete and insert, speed, transpose, notes and digits).
void sfx_key_pressed(int ch);
// Draws note n of the sfx as one tracker row at (x, y); the row covers (x-1, y-1)-(x+28, y+7).
void draw_sfx_note(KelmBitmap *target, int x, int y, const sfx_record *sfx, int n);

// The sfx editor (sfx_*.cpp). `set_current_sfx` switches the shown sfx, keeping a cursor per
// sfx; `vhand_data_field` is also the music editor's channel field (val[1] the channel).
void set_current_sfx(int n);
// Every sfx's kept cursor back to row 0, column 0.
void reset_saved_sfx_cursors();
// What a data field (val[0]) edits.
enum DataField : int {
  FIELD_SPEED = 0,
  FIELD_LOOP_START = 1,
  FIELD_LOOP_END = 2,
  FIELD_CHANNEL = 3,  // the sfx of a channel of the current pattern
};
void vhand_data_field(guie *e, int x, int y, int buttons, int event);
// Builds the elements of view 4 (the frame's tabs are already there).
void build_sfx_editor_view();
