// The code text field: a NUL-terminated kqscii text with a cursor, a selection, a scroll
// position, its own undo history and a prompt line for searching or jumping to a line. The
// console keeps one per code tab; the code view attaches the current one to a GUI element.
#pragma once

#include <cstdint>

struct KelmBitmap;
struct KelmFile;
struct guie;
struct undo_stack;
struct cvok;

struct ctext;
using CtextDraw = void (*)(KelmBitmap *target, int x, int y, int w, int h, ctext *field);

struct ctext {
  char *text;
  KelmFile *buffer;  // owned storage (capacity + 1 bytes) when the creator passed no buffer
  int capacity;      // most characters the text may hold
  int prompt_active;
  int prompt_is_line;
  char search[256];
  int search_hit;
  int prompt_cursor;
  guie *element;
  cvok *font;
  CtextDraw draw;
  int char_w, line_h, tab_w;
  int scroll_x, scroll_y;
  int glyph_flag;
  int cursor, sel_start, sel_end;
  int want_x;
  int snap_line;
  undo_stack *undo;
};

ctext *kelm_create_ctext(char *buffer, int capacity);
void kelm_destroy_ctext(ctext *field);
int kelm_gui_add_ctext_field(KelmBitmap *target, int x, int y, int w, int h, ctext *field);

// Undo snapshots.
void kelm_backup_ctext(ctext *field);
void kelm_backup_ctext_if_editing_newline(ctext *field);
void ctext_backup_exact(ctext *field);  // whole state compared
int restore_undo_ctext_state(KelmFile *state, ctext *field);
// Replaces the whole text (a tab filled from a cart), history restarted.
void ctext_set_text(ctext *field, const char *text);

// Editing primitives.
int ctext_length(const ctext *field);
void ctext_insert_text_ex(ctext *field, const char *str, int pos, int move_cursor);
void ctext_insert_character(ctext *field, int ch);
void ctext_remove_text(ctext *field, int pos, int n);
void ctextfield_delete_selected(ctext *field);
void ctext_move_line(ctext *field, int dir);
void ctext_duplicate_line(ctext *field);
void toggle_block_comment(ctext *field);
// Whether the text before the cursor opens a block, and what closes it.
enum BlockStart : int {
  BLOCK_NONE = 0,
  BLOCK_END = 1,    // closed by "end": then, do, else, function
  BLOCK_UNTIL = 2,  // closed by "until": repeat
};
BlockStart start_of_block(const ctext *field);

// Maps between positions, lines and pixels.
// A character's category: word moves, double clicks and the undo grouping of typed characters
// take a run of one category.
enum CharCategory : int {
  CHAR_BLANK = 0,        // space, control codes, the vertical bar
  CHAR_WORD = 1,         // letters, digits, underscore and every code from 128
  CHAR_PUNCTUATION = 2,  // other punctuation
  CHAR_PEEK = 3,         // the peek operators @ % $
  CHAR_PREFIX = 4,       // # ^ ?
  CHAR_BRACKET = 5,      // ( ) { } [ ] < >
};
CharCategory get_char_cat(int ch);
int ctext_get_line_number_for_pos(const char *text, int pos);
int ctext_get_pos_for_line_number(const char *text, int line);
int ctext_line_start(const char *text, int pos);
int get_line_cpos(const char *text, int pos);  // column: pos minus its line start
int ctext_line_end(const char *text, int pos);
int ctext_char_width(const ctext *field, int ch, int x);  // pixels the character advances at x
int ctext_cursor_x(const ctext *field, int pos);
int ctext_pos_for_x(const ctext *field, int line_start, int x);
int kelm_get_ctextfield_pos_for_cursor(const ctext *field, int x, int y);

// Scrolling, search and selection.
void ctext_bound_scrolling_to_cursor(ctext *field, int margin);
// Position of the next occurrence of `needle` at or after `from`, or -1.
int ctext_find(const char *text, const char *needle, int from);
void ctext_search_for_string(ctext *field, int dir);
void ctext_search_for_line(ctext *field);
// The run of same-category characters around pos: [*start, *end).
void ctext_word_at(const ctext *field, int pos, int *start, int *end);
void ctext_select_from_double_click(ctext *field, int pos);
void ctext_select_line(ctext *field, int pos);
int calculate_skip_steps(const ctext *field, int dir);

// Clipboard transfer through the glyph escaping.
void ctext_copy_selection(const ctext *field);
// Paste replaces the selection; a text the field cannot hold is refused whole, before anything
// changes, with a message giving its size and the room there is.
void ctext_paste(ctext *field);

// The GUI handler of a field: mouse, keys (event 9 with the typed character, -1 for a key
// without one), drawing.
void vhand_ctextfield(guie *e, int x, int y, int buttons, int event);
