/*
 * Keeps an editable, zero-terminated byte string and applies keyboard, pointer and clipboard input
 * to it. GUI events arrive at vhand_ctextfield, which maps pointer positions to byte offsets and
 * passes keys either to the search prompt or to editing_key. Edits shift the bytes in place, and
 * line numbers and pixel columns are found again by scanning the text, so there is no line index
 * to keep in step. The basic insert and remove calls push no undo state, so a caller must take its
 * snapshot before changing anything. Multi-click state, drag timing and the last typed category
 * are globals shared by all fields.
 */
#include "console/editors/ctext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/carts/glyph.h"
#include "console/carts/undo.h"
#include "console/runtime/services.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"

namespace {

// Six int32 values of four bytes each. push_state writes them and restore_undo_ctext_state reads
// them in the same order, so both must change together with this size.
constexpr int kStateTail = 24;  // cursor, selection, scroll and want_x after the text
// Scancodes for kelm_get_key_state, as opposed to the character codes that the key handlers get as
// c.
constexpr int kHome = 74, kPageUp = 75, kDelete = 76, kEnd = 77, kPageDown = 78;
constexpr int kRight = 79, kLeft = 80, kDown = 81, kUp = 82, kLeftShift = 225;

// 1 after a double press, 2 after a triple press. While it is nonzero a held button does not drag
// the selection, so the selected word or line survives until a pointer event comes without
// buttons.
int double_clicked = 0;
// Value of kelm_get_time at the last press or drag that extended the selection; it spaces out the
// updates of a held drag.
int last_ctext_drag_scroll_t = 0;
// Category of the last typed character. Two word characters in a row let ctext_insert_character
// record less often.
int last_insert_char_cat = -1;

// True for the PRESSED state alone, whereas the modifier tests below accept any nonzero state.
bool key_pressed(int scancode) { return kelm_get_key_state(scancode) == KELM_KEYSTATE_PRESSED; }
bool ctrl_held() { return kelm_get_key_state(KELM_KEY_CTRL) != 0; }
bool shift_held() { return kelm_get_key_state(KELM_KEY_SHIFT) != 0; }
bool alt_held() { return kelm_get_key_state(KELM_KEY_ALT) != 0; }

// Stores the text with its zero, then the tail: "ab" takes 2 + 1 + 24 = 27 bytes. The text length
// is not stored, as the restore derives it from the total size.
void push_state(ctext *f, int compare) {
  if (!f->undo) return;
  const int len = ctext_length(f);
  KelmFile *s = kelm_create_buffer(len + 1 + kStateTail);
  cbuffer_add_data(s, f->text, len + 1);
  const int32_t tail[6] = {f->cursor, f->sel_start, f->sel_end, f->scroll_x, f->scroll_y, f->want_x};
  cbuffer_add_data(s, tail, sizeof tail);
  kelm_push_undo_state(s, f->undo, compare);
}

// The length itself is a valid position: the cursor may stand after the last character.
int clamp_pos(const ctext *f, int p) { return std::clamp(p, 0, ctext_length(f)); }

// A selection extended backwards has sel_start above sel_end, so the two are compared for
// inequality, not for order.
bool has_selection(const ctext *f) { return f->sel_start != f->sel_end; }

// Needed before the selection is used as a range, since sel_start is the anchor and sel_end the
// moving end. The cursor is not touched.
void order_selection(ctext *f) {
  if (f->sel_start > f->sel_end) std::swap(f->sel_start, f->sel_end);
}

int newline_count_before(const ctext *f, int pos) { return ctext_get_line_number_for_pos(f->text, pos); }

// The lower of two swapped lines may be the last one, without a newline: it takes the upper
// one's, so the two stay apart and the text keeps its length and its missing final newline,
// also when the text fills the field and no newline could be added for the move.
void carry_newline(std::string &upper, std::string &lower) {
  // Expects upper to end in a newline, as both callers ensure. With upper "ab\n" and lower "cd"
  // the result is "ab" and "cd\n", five bytes before and after.
  if (lower.empty() || lower.back() == '\n') return;
  lower += '\n';
  upper.pop_back();
}

}  // namespace

// ---- construction --------------------------------------------------------------------------

ctext *kelm_create_ctext(char *buffer, int capacity) {
  // A caller's buffer must hold capacity + 1 bytes and already be zero-terminated, because the
  // first backup below measures it with strlen.
  ctext *f = static_cast<ctext *>(kelm_calloc(sizeof(ctext)));
  if (!f) return nullptr;
  f->capacity = capacity;
  if (buffer) {
    f->text = buffer;
  } else {
    // A set buffer marks memory the field owns: it may grow on undo and is destroyed with the
    // field. The extra byte is for the final zero.
    f->buffer = kelm_create_buffer(capacity + 1);
    // The buffer comes zeroed; zeroing it again would touch every page of every code tab at
    // start, long before any holds text.
    kelm_allocate_buffer_size(f->buffer, capacity + 1);
    f->text = reinterpret_cast<char *>(f->buffer->data);
  }
  f->undo = kelm_create_undo_stack();
  f->undo->tail_length = kStateTail;
  // Records the starting state, before any edit.
  kelm_backup_ctext(f);
  return f;
}

void kelm_destroy_ctext(ctext *field) {
  if (!field) return;
  // Text in a caller's buffer stays the caller's to release.
  if (field->buffer) kelm_destroy_buffer(field->buffer);
  kelm_destroy_undo_stack(field->undo);
  kelm_free(field);
}

int kelm_gui_add_ctext_field(KelmBitmap *target, int x, int y, int w, int h, ctext *field) {
  const int i = kelm_add_guie(target, x, y, w, h, KELM_GUIE_KIND_TEXT_FIELD, vhand_ctextfield);
  guie *e = kelm_get_gui_element(i);
  if (!e) return i;
  e->data = field;
  // The link back gives scrolling and the page keys the size of the view. If the element cannot be
  // looked up, the index is returned with the field unattached.
  field->element = e;
  kelm_gui_set_keyboard_focus(e);
  return i;
}

// ---- undo ----------------------------------------------------------------------------------

void kelm_backup_ctext(ctext *field) { push_state(field, ctext_length(field) + 1); }

// Records a state when the cursor is on another line than at the last such snapshot, so a run of
// edits within one line shares one. snap_line holds that line.
void kelm_backup_ctext_if_editing_newline(ctext *field) {
  const int line = newline_count_before(field, field->cursor);
  if (line == field->snap_line) return;
  push_state(field, 0);
  field->snap_line = line;
}

void ctext_backup_exact(ctext *field) { push_state(field, 0); }

// Returns 1 when the state was applied and 0 when it was refused, in which case the field is
// unchanged. A null state is refused too, so the result of an undo or redo can be passed straight
// in.
int restore_undo_ctext_state(KelmFile *state, ctext *field) {
  if (!state || state->size < kStateTail + 1) return 0;
  // The reverse of the layout in push_state: a state of 30 bytes holds 30 - 24 - 1 = 5 characters.
  const int len = state->size - kStateTail - 1;
  // A field over its caller's buffer cannot grow past its capacity: a longer state is refused;
  // an owned one grows.
  if (!field->buffer && len > field->capacity) return 0;
  if (field->buffer) {
    kelm_allocate_buffer_size(field->buffer, std::max(len, field->capacity) + 1);
    // text has to follow the buffer's data after the resize, which may have moved it.
    field->text = reinterpret_cast<char *>(field->buffer->data);
  }
  memcpy(field->text, state->data, (size_t)len);
  // The zero must be in place before the clamps below, because clamp_pos measures the new text
  // with strlen.
  field->text[len] = 0;
  int32_t tail[6];
  memcpy(tail, state->data + len + 1, sizeof tail);
  field->cursor = clamp_pos(field, tail[0]);
  field->sel_start = clamp_pos(field, tail[1]);
  field->sel_end = clamp_pos(field, tail[2]);
  field->scroll_x = std::max(0, (int)tail[3]);
  field->scroll_y = std::max(0, (int)tail[4]);
  field->want_x = tail[5];
  return 1;
}

// Replaces the whole content and its history: text beyond the capacity is cut off, null counts as
// empty, and the new content becomes the first undo state. The source must not overlap the field's
// own memory, as it is copied with memcpy.
void ctext_set_text(ctext *field, const char *text) {
  int n = text ? (int)strlen(text) : 0;
  n = std::min(n, field->capacity);
  if (n) memcpy(field->text, text, (size_t)n);
  field->text[n] = 0;
  field->cursor = field->sel_start = field->sel_end = 0;
  field->scroll_x = field->scroll_y = field->want_x = 0;
  field->snap_line = 0;
  kelm_clear_undo_stack(field->undo);
  field->undo->tail_length = kStateTail;
  kelm_backup_ctext(field);
}

// ---- editing -------------------------------------------------------------------------------

int ctext_length(const ctext *field) { return (int)strlen(field->text); }

// Inserts all of str or nothing; when it does not fit, the call returns silently, and callers that
// must know compare the length before and after. The result is built in a separate string first,
// so overwriting the field cannot disturb the source.
void ctext_insert_text_ex(ctext *field, const char *str, int pos, int move_cursor) {
  const int len = ctext_length(field), add = (int)strlen(str);
  if (len + add > field->capacity || pos < 0 || pos > len) return;
  std::string joined(field->text, (size_t)pos);
  joined += str;
  joined.append(field->text + pos);
  int n = 0;
  // Carriage returns are dropped from the whole joined text, not just from str, so n - len below
  // is the true change in length.
  for (char c : joined)
    if (c != 13) field->text[n++] = c;
  field->text[n] = 0;
  if (move_cursor) {
    // The cursor moves by the net growth wherever pos was, so a caller that sets move_cursor
    // should insert at or before the cursor.
    field->cursor = std::min(field->capacity, field->cursor + (n - len));
    field->sel_start = field->sel_end = field->cursor;
  }
}

// Does nothing in a full field. A word character typed after another one records at most one state
// per line; any other character, or one typed at the start of the text, asks for a full backup.
// The snapshot comes before the bytes move.
void ctext_insert_character(ctext *field, int ch) {
  const int len = ctext_length(field);
  if (len >= field->capacity) return;
  const int cat = get_char_cat(ch);
  if (cat == CHAR_WORD && last_insert_char_cat == CHAR_WORD && field->cursor != 0)
    kelm_backup_ctext_if_editing_newline(field);
  else
    kelm_backup_ctext(field);
  last_insert_char_cat = cat;
  const int at = clamp_pos(field, field->cursor);
  // The count includes the final zero: inserting at 1 in "abc" moves the three bytes "bc" and
  // zero.
  memmove(field->text + at + 1, field->text + at, (size_t)(len - at + 1));
  field->text[at] = (char)ch;
  field->cursor = at + 1;
  field->sel_start = field->sel_end = field->cursor;
}

// Cuts n to what is left: at position 4 of "abcdef" a count of 5 removes 2. Cursor and selection
// are left alone, so the caller has to adjust them.
void ctext_remove_text(ctext *field, int pos, int n) {
  const int len = ctext_length(field);
  if (pos < 0 || pos >= len || n <= 0) return;
  n = std::min(n, len - pos);
  memmove(field->text + pos, field->text + pos + n, (size_t)(len - pos - n + 1));
}

// Without a selection this amounts to the per-line snapshot, which is why editing_key can call it
// before every typed character.
void ctextfield_delete_selected(ctext *field) {
  kelm_backup_ctext_if_editing_newline(field);
  if (!has_selection(field)) return;
  kelm_backup_ctext(field);
  order_selection(field);
  ctext_remove_text(field, field->sel_start, field->sel_end - field->sel_start);
  // All three collapse to the start of the removed range, leaving the cursor where a replacement
  // should go.
  field->cursor = field->sel_end = field->sel_start = clamp_pos(field, field->sel_start);
}

// Swaps the cursor's line with its neighbour by copying both out and writing them back in the
// other order. The total length stays the same, so the capacity needs no check. On the first line
// going up, or the last going down, the text stays as it is.
void ctext_move_line(ctext *field, int dir) {
  ctext_backup_exact(field);
  char *t = field->text;
  const int len = ctext_length(field);
  const int start = ctext_line_start(t, field->cursor);
  int end = ctext_line_end(t, field->cursor);
  if (end < len) end++;  // the line carries its newline
  if (dir < 0 && start > 0) {
    const int prev = ctext_line_start(t, start - 1);
    std::string upper(t + prev, (size_t)(start - prev)), lower(t + start, (size_t)(end - start));
    // Taken before carry_newline can shorten upper. In "ab\ncd" with the cursor at 4, on the d, it
    // goes to 4 - 3 = 1, which is the d of "cd\nab".
    field->cursor -= (int)upper.size();
    carry_newline(upper, lower);
    memcpy(t + prev, lower.data(), lower.size());
    memcpy(t + prev + lower.size(), upper.data(), upper.size());
  } else if (dir > 0 && end < len) {
    int next_end = ctext_line_end(t, end);
    if (next_end < len) next_end++;
    std::string upper(t + start, (size_t)(end - start)), lower(t + end, (size_t)(next_end - end));
    carry_newline(upper, lower);
    memcpy(t + start, lower.data(), lower.size());
    memcpy(t + start + lower.size(), upper.data(), upper.size());
    // Taken after carry_newline, since lower may have gained a newline. In "ab\ncd" with the
    // cursor at 1, on the b, it goes to 1 + 3 = 4, the b of "cd\nab".
    field->cursor += (int)lower.size();
  }
  field->cursor = clamp_pos(field, field->cursor);
}

// An empty line is not duplicated.
void ctext_duplicate_line(ctext *field) {
  kelm_backup_ctext_if_editing_newline(field);
  const int start = ctext_line_start(field->text, field->cursor);
  const int end = ctext_line_end(field->text, field->cursor);
  if (end == start) return;
  std::string copy(field->text + start, (size_t)(end - start));
  copy += '\n';
  kelm_backup_ctext(field);
  // The copy goes in above the line and brings its own newline, so this also works on a last line
  // without one. Moving the cursor by the copy's length keeps its column, now in the lower of the
  // two lines.
  ctext_insert_text_ex(field, copy.c_str(), start, 1);
}

// Strips "--" when every line in the range starts with it; a single line without it makes all of
// them get another "--". Thus commenting a partly commented block and toggling again gives back
// the earlier text.
void toggle_block_comment(ctext *field) {
  kelm_backup_ctext_if_editing_newline(field);
  order_selection(field);
  const char *t = field->text;
  const bool sel = has_selection(field);
  const int first = ctext_get_line_number_for_pos(t, sel ? field->sel_start : field->cursor);
  const int last = sel ? ctext_get_line_number_for_pos(t, field->sel_end - 1) : first;
  kelm_backup_ctext(field);
  bool all_commented = true;
  for (int l = first; l <= last && all_commented; l++) {
    const int s = ctext_get_pos_for_line_number(field->text, l);
    all_commented = strncmp(field->text + s, "--", 2) == 0;
  }
  for (int l = last; l >= first; l--) {
    const int s = ctext_get_pos_for_line_number(field->text, l);
    int *positions[3] = {&field->cursor, &field->sel_start, &field->sel_end};
    if (all_commented) {
      ctext_remove_text(field, s, 2);
      for (int *p : positions)
        if (*p > s) *p = std::max(s, *p - 2);
    } else {
      const int before = ctext_length(field);
      ctext_insert_text_ex(field, "--", s, 0);
      // An unchanged length means the field was too full for the dashes, so the offsets must not
      // move either.
      if (ctext_length(field) == before) continue;
      for (int *p : positions)
        if (*p > s) *p += 2;
    }
  }
}

// Tells enter_key how to close the block opened before the cursor. The nearest run of lowercase
// letters to the left is tested as a keyword first; failing that, the last line with text on it is
// tested as a function header.
BlockStart start_of_block(const ctext *field) {
  const char *t = field->text;
  const int len = ctext_length(field);
  int p = std::min(field->cursor, len);
  while (p >= 0 && !(t[p] >= 'a' && t[p] <= 'z')) p--;
  if (p >= 0) {
    int s = p;
    while (s > 0 && t[s - 1] >= 'a' && t[s - 1] <= 'z') s--;
    const std::string word(t + s, (size_t)std::min(p - s + 1, 255));
    if (word == "do" || word == "then" || word == "else") return BLOCK_END;
    if (word == "repeat") return BLOCK_UNTIL;
  }
  // A function header counts only with the cursor at the end of its line or of the text.
  const char at = field->cursor <= len ? t[field->cursor] : 0;
  if (at != 0 && at != '\n' && at != '\r') return BLOCK_NONE;
  // enter_key has already added a newline and indentation, so the header is sought back across
  // blanks and line breaks.
  int q = field->cursor - 1;
  while (q >= 0 && (t[q] == ' ' || t[q] == '\t' || t[q] == '\n' || t[q] == '\r')) q--;
  if (q < 0) return BLOCK_NONE;
  int s = ctext_line_start(t, q);
  while (t[s] == ' ' || t[s] == '\t') s++;
  // Lets "local function f()" match as well as "function f()".
  if (strncmp(t + s, "local ", 6) == 0) {
    s += 6;
    while (t[s] == ' ') s++;
  }
  return strncmp(t + s, "function", 8) == 0 ? BLOCK_END : BLOCK_NONE;
}

// ---- maps ----------------------------------------------------------------------------------

CharCategory get_char_cat(int ch) {
  // Brings a negative char into 128 to 255, which counts as a word character. strchr would also
  // find the terminating zero of its set, so zero is excluded in each test and ends up as
  // CHAR_BLANK, as do spaces and newlines.
  ch &= 255;
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
      ch >= 128)
    return CHAR_WORD;
  // Tested in this order, so @ # $ % ^ of the punctuation set never fall into CHAR_PUNCTUATION.
  if (ch && strchr("@%$", ch)) return CHAR_PEEK;
  if (ch && strchr("#^?", ch)) return CHAR_PREFIX;
  if (ch && strchr("(){}[]<>", ch)) return CHAR_BRACKET;
  if (ch && strchr("!@#$%^&*:;.,~=+-/\\`'\"", ch)) return CHAR_PUNCTUATION;
  return CHAR_BLANK;
}

// Lines count from 0. The scan stops at the end of the text, so a position beyond it yields the
// last line.
int ctext_get_line_number_for_pos(const char *text, int pos) {
  int n = 0;
  for (int i = 0; i < pos && text[i]; i++) n += text[i] == '\n';
  return n;
}

int ctext_get_pos_for_line_number(const char *text, int line) {
  int i = 0;
  for (int l = 0; l < line && text[i]; i++)
    if (text[i] == '\n') l++;
  return i;
}

// A position on a newline belongs to the line that newline ends.
int ctext_line_start(const char *text, int pos) {
  while (pos > 0 && text[pos - 1] != '\n') pos--;
  return pos;
}

int get_line_cpos(const char *text, int pos) { return pos - ctext_line_start(text, pos); }

// Returns the offset of the newline or of the final zero; callers that want the newline included
// add one themselves.
int ctext_line_end(const char *text, int pos) {
  while (text[pos] && text[pos] != '\n') pos++;
  return pos;
}

// x is the pixel column where the character starts; it matters for tabs, which reach to the next
// multiple of their width. With a tab width of 16 and x = 20, the tab is (1 + 1) * 16 - 20 = 12
// wide.
int ctext_char_width(const ctext *field, int ch, int x) {
  ch &= 255;
  if (ch >= 128) return 2 * field->char_w;
  if (ch == '\t') {
    // The minimum of 4 also keeps the division below from dividing by zero.
    const int w = std::max(4, field->tab_w);
    return (x / w + 1) * w - x;
  }
  return field->char_w;
}

// Adds the widths up from the line start, because a tab's width depends on everything before it.
int ctext_cursor_x(const ctext *field, int pos) {
  int x = 0;
  for (int i = ctext_line_start(field->text, pos); i < pos; i++)
    x += ctext_char_width(field, (unsigned char)field->text[i], x);
  return x;
}

// The inverse of ctext_cursor_x: finds the character whose cell contains x and stops at the line's
// end. With 4-pixel characters and x = 9, two cells are used up, 1 pixel remains, and the result
// is line_start + 2.
int ctext_pos_for_x(const ctext *field, int line_start, int x) {
  int p = line_start, at = 0;
  while (field->text[p] && field->text[p] != '\n') {
    const int w = ctext_char_width(field, (unsigned char)field->text[p], at);
    if (x - w < 0) break;
    x -= w;
    at += w;
    p++;
  }
  return p;
}

// x and y are measured from the top left of the text, with the scroll offset already added. A y of
// 0 or less gives the start of the text, and one below the last line gives its end.
int kelm_get_ctextfield_pos_for_cursor(const ctext *field, int x, int y) {
  if (y <= 0 || field->line_h == 0) return 0;
  const int line = y / field->line_h;
  const int len = ctext_length(field);
  if (len == 0 || ctext_get_line_number_for_pos(field->text, len) < line) return len;
  const int start = ctext_get_pos_for_line_number(field->text, line);
  return x < 0 ? start : ctext_pos_for_x(field, start, x);
}

// ---- scrolling, search, selection ----------------------------------------------------------

void ctext_bound_scrolling_to_cursor(ctext *field, int margin) {
  // A field shown by no element scrolls within the size of the last one that showed a field.
  static int last_w = 128, last_h = 128;
  if (const guie *e = field->element) {
    last_w = e->w;
    last_h = e->h;
  }
  const int w = last_w, h = last_h;
  int x = 0, y = 0;
  if (field->cursor <= ctext_length(field)) {
    x = ctext_cursor_x(field, field->cursor);
    y = ctext_get_line_number_for_pos(field->text, field->cursor) * field->line_h;
  }
  if (margin == 0) {
    // Scrolls just far enough to show the cursor's line. With h = 128, line_h = 8 and y = 200, a
    // scroll of 0 becomes 200 - 120 = 80, while a scroll from 80 to 200 is kept.
    field->scroll_y = std::max(std::min(field->scroll_y, y), y - (h - field->line_h));
  } else {
    // A tall view puts a found line a third of the way down instead of near the top.
    if (h > 128) margin = h / 3;
    field->scroll_y = y - margin;
  }
  field->scroll_x = std::max(std::min(field->scroll_x, x), x - (w - field->char_w));
  field->scroll_x = std::max(0, field->scroll_x);
  field->scroll_y = std::max(0, field->scroll_y);
}

// Returns -1 for no match, for an empty needle and for a start outside the text, so a caller may
// pass an offset past the end.
int ctext_find(const char *text, const char *needle, int from) {
  if (!needle[0]) return -1;
  const int len = (int)strlen(text);
  if (from < 0 || from > len) return -1;
  const char *hit = strstr(text + from, needle);
  return hit ? (int)(hit - text) : -1;
}

void ctext_search_for_string(ctext *field, int) {
  field->search_hit = 1;
  if (!field->text[0] || !field->search[0]) return;
  const int n = (int)strlen(field->search);
  // With the last match still selected the next one may not overlap it.
  const int from = has_selection(field) ? field->cursor + n : field->cursor + 1;
  // A start past the end of the text gives -1 here and leads to the wrap below.
  int hit = ctext_find(field->text, field->search, std::max(0, from));
  if (hit < 0) hit = ctext_find(field->text, field->search, 0);  // wrap to the first one
  if (hit < 0) return;
  // The cursor stays at the start of the match, which is why the next search adds the needle's
  // length to skip it.
  field->cursor = field->sel_start = hit;
  field->sel_end = hit + n;
  ctext_bound_scrolling_to_cursor(field, 52);
}

// Typed line numbers start at 1. Input without a number, or -1, leaves the cursor alone; other
// numbers outside the text, 0 included, send it to the end.
void ctext_search_for_line(ctext *field) {
  char *end = nullptr;
  const long read = strtol(field->search, &end, 10);
  if (end == field->search || read == -1) return;
  // long can be wider than int, so a huge number is limited before the conversion rather than
  // wrapped.
  const int line = (int)std::clamp(read, (long)INT32_MIN, (long)INT32_MAX);
  const int len = ctext_length(field);
  if (line < 1 || ctext_get_line_number_for_pos(field->text, len) < line - 1)
    field->cursor = len;
  else
    field->cursor = ctext_get_pos_for_line_number(field->text, line - 1);
  ctext_bound_scrolling_to_cursor(field, 52);
}

namespace {

// [*start, *end): the characters of category cat on either side of pos.
void run_of_category(const ctext *field, int pos, int cat, int *start, int *end) {
  const char *t = field->text;
  const int len = ctext_length(field);
  pos = std::clamp(pos, 0, len);
  // The two ends are searched separately, so either side may add nothing; with no matching
  // neighbour the run is empty at pos.
  int s = pos, e = pos;
  while (s > 0 && get_char_cat((unsigned char)t[s - 1]) == cat) s--;
  while (e < len && get_char_cat((unsigned char)t[e]) == cat) e++;
  *start = s;
  *end = e;
}

}  // namespace

void ctext_word_at(const ctext *field, int pos, int *start, int *end) {
  pos = clamp_pos(field, pos);
  // At the end of the text the character read is the final zero, so the run found there is of
  // trailing blanks.
  run_of_category(field, pos, get_char_cat((unsigned char)field->text[pos]), start, end);
}

void ctext_select_from_double_click(ctext *field, int pos) {
  pos = clamp_pos(field, pos);
  // Past the last character the click takes the word that ends the text.
  const int cat = pos < ctext_length(field) ? get_char_cat((unsigned char)field->text[pos]) : CHAR_WORD;
  run_of_category(field, pos, cat, &field->sel_start, &field->sel_end);
  // A selection by mouse drops the search text, so Ctrl+G has nothing to repeat.
  field->search[0] = 0;
  field->search_hit = 0;
}

void ctext_select_line(ctext *field, int pos) {
  const int len = ctext_length(field);
  pos = std::clamp(pos, 0, len);
  field->sel_start = ctext_line_start(field->text, pos);
  const int end = ctext_line_end(field->text, pos);
  // Includes the newline, so that cutting the selection removes the whole line; a last line
  // without one ends at the text's end.
  field->sel_end = end < len ? end + 1 : end;
  field->search[0] = 0;
  field->search_hit = 0;
}

// Returns a signed distance to add to the cursor, never one that leaves the text. With Ctrl it
// crosses blanks and then one run of a single category: in "foo  bar", going left from 8 gives -3,
// and from 5 gives -5.
int calculate_skip_steps(const ctext *field, int dir) {
  const int len = ctext_length(field), c = field->cursor;
  if (!ctrl_held()) return dir < 0 ? (c > 0 ? -1 : 0) : (c < len ? 1 : 0);
  const char *t = field->text;
  int p = c;
  auto cat_at = [&](int i) { return get_char_cat((unsigned char)t[i]); };
  if (dir < 0) {
    while (p > 0 && cat_at(p - 1) == CHAR_BLANK) p--;
    if (p == 0) return p - c;
    const int cat = cat_at(p - 1);
    while (p > 0 && cat_at(p - 1) == cat) p--;
  } else {
    while (p < len && cat_at(p) == CHAR_BLANK) p++;
    if (p == len) return p - c;
    const int cat = cat_at(p);
    while (p < len && cat_at(p) == cat) p++;
  }
  return p - c;
}

// ---- clipboard -----------------------------------------------------------------------------

void ctext_copy_selection(const ctext *field) {
  if (!has_selection(field)) return;
  // The field is const here, so the ends are put in order in locals instead of by order_selection.
  const int s = std::min(field->sel_start, field->sel_end), e = std::max(field->sel_start, field->sel_end);
  const std::string part(field->text + s, (size_t)(e - s));
  // The converted string belongs to this function and is freed after use; a null result leaves the
  // clipboard as it was.
  if (char *escaped = convert_glyphs_to_escaped_ex(part.c_str(), nullptr, field->glyph_flag)) {
    kelm_set_clipboard_text(escaped);
    kelm_free(escaped);
  }
}

void ctext_paste(ctext *field) {
  char *clip = kelm_get_clipboard_text();
  if (!clip) return;
  char *glyphs = convert_escaped_to_glyphs_ex(clip, nullptr, field->glyph_flag);
  kelm_free(clip);
  if (!glyphs) return;
  // Weighed before anything changes: a paste the field cannot hold is refused whole, and the
  // selection it would have replaced stays.
  int add = 0;
  for (const char *p = glyphs; *p; p++) add += *p != 13;  // the insertion drops carriage returns
  const int selected = std::abs(field->sel_end - field->sel_start);
  // The selection will be replaced, so its bytes count as free: capacity 100, length 90 and 20
  // selected leave room for 30.
  const int room = std::max(0, field->capacity - (ctext_length(field) - selected));
  if (add > room) {
    char text[64];
    snprintf(text, sizeof text, "too big to paste: %d > %d", add, room);
    zandev_shell().show_message(text, 2000);
  } else {
    ctextfield_delete_selected(field);
    ctext_backup_exact(field);
    ctext_insert_text_ex(field, glyphs, field->cursor, 1);
  }
  kelm_free(glyphs);
}

// ---- the handler ---------------------------------------------------------------------------

namespace {

// Edits the one-line search text. c is a character code, while Delete and the arrows are
// recognised by scancode. With Ctrl held, everything but V is ignored.
void prompt_key(ctext *f, int c) {
  char *s = f->search;
  int n = (int)strlen(s);
  if (ctrl_held()) {
    if ((c | 32) != 'v') return;
    s[0] = 0;
    if (char *clip = kelm_get_clipboard_text()) {
      if (char *glyphs = convert_escaped_to_glyphs_ex(clip, nullptr, 1)) {
        // A paste replaces the prompt's text and is cut to the size of the search buffer.
        snprintf(s, sizeof f->search, "%s", glyphs);
        kelm_free(glyphs);
      }
      kelm_free(clip);
    }
    f->prompt_cursor = (int)strlen(s);
    return;
  }
  if (c == 13 || c == 10) {
    f->prompt_active = 0;
    if (f->prompt_is_line)
      ctext_search_for_line(f);
    else if (s[0])
      ctext_search_for_string(f, 1);
  } else if (c == 8 || c == 127) {
    if (f->prompt_cursor > 0) {
      f->prompt_cursor--;
      // After the decrement, n - prompt_cursor covers the rest of the string with its zero: in
      // "abc" with the cursor at 2, the two bytes "c" and zero move down.
      memmove(s + f->prompt_cursor, s + f->prompt_cursor + 1, (size_t)(n - f->prompt_cursor));
    }
  } else if (key_pressed(kDelete)) {
    if (f->prompt_cursor < n)
      memmove(s + f->prompt_cursor, s + f->prompt_cursor + 1, (size_t)(n - f->prompt_cursor));
  } else if (key_pressed(kLeft)) {
    f->prompt_cursor = std::max(0, f->prompt_cursor - 1);
  } else if (key_pressed(kRight)) {
    if (f->prompt_cursor < n) f->prompt_cursor++;
  } else if (c >= 16 && c <= 255 && c != 27 && f->prompt_cursor < 253) {
    // The prompt keeps 255 characters: what an insertion pushes past the end is dropped, and
    // the move never reaches beyond the buffer.
    const int kept = std::min(n, 254);
    memmove(s + f->prompt_cursor + 1, s + f->prompt_cursor, (size_t)(kept - f->prompt_cursor));
    s[f->prompt_cursor++] = (char)c;
    // The move above leaves the old zero behind, so the string is ended again here.
    s[kept + 1] = 0;
  }
}

void indent_selection(ctext *f) {
  order_selection(f);
  const int first = ctext_get_line_number_for_pos(f->text, f->sel_start);
  // As in toggle_block_comment, a line that the selection merely reaches is left out; the max
  // covers an empty selection.
  const int last = ctext_get_line_number_for_pos(f->text, std::max(f->sel_start, f->sel_end - 1));
  kelm_backup_ctext(f);
  for (int l = last; l >= first; l--) {
    const int s = ctext_get_pos_for_line_number(f->text, l);
    if (!shift_held()) {
      const int before = ctext_length(f);
      ctext_insert_text_ex(f, "\t", s, 0);
      if (ctext_length(f) == before) continue;
      // Each changed line moves the end by one, but the start moves for the first line alone:
      // indenting three lines adds 3 to sel_end and 1 to sel_start.
      f->sel_end++;
      if (l == first) f->sel_start++;
    } else if (f->text[s] == ' ' || f->text[s] == '\t') {
      ctext_remove_text(f, s, 1);
      f->sel_end--;
      if (l == first) f->sel_start--;
    }
  }
  // Removing a blank from the first line with sel_start at 0 makes it -1, so it has to be clamped.
  f->sel_start = clamp_pos(f, f->sel_start);
  f->sel_end = clamp_pos(f, f->sel_end);
  f->cursor = f->sel_start;
}

void enter_key(ctext *f) {
  const int line_start = ctext_line_start(f->text, f->cursor);
  const int was = f->cursor;
  ctext_insert_character(f, '\n');
  int copied = 0;
  char last = 0;
  // Repeats the old line's leading blanks on the new one. The insertions happen at or after was,
  // so the bytes read here do not shift, and stopping at was leaves out blanks after the cursor.
  for (int i = line_start; i < was && (f->text[i] == ' ' || f->text[i] == '\t'); i++) {
    last = f->text[i];
    ctext_insert_character(f, last);
    copied++;
  }
  if (!shift_held()) return;
  const int kind = start_of_block(f);
  if (kind == BLOCK_NONE) return;
  ctext_insert_text_ex(f, kind == BLOCK_END ? "\t\nend" : "\t\nuntil ", f->cursor, 1);
  // Steps back over "end" or "until ", so that the closing word can be given the same indentation
  // as the opening line.
  f->cursor -= kind == BLOCK_END ? 3 : 6;
  for (int i = 0; i < copied; i++) ctext_insert_text_ex(f, std::string(1, last).c_str(), f->cursor, 1);
  // Goes back over that indentation and the newline to the end of the middle line. With one tab
  // copied, the text after the break is two tabs, a newline, a tab and "end", and the cursor goes
  // back by 2 to stand after the two tabs.
  f->cursor -= copied + 1;
  f->sel_start = f->sel_end = f->cursor;
}

// Puts the cursor at the start of a match. The margins of 2 then exclude that same match in either
// direction, so repeated jumps move on. Without a match the cursor stays.
void jump_function(ctext *f, int dir) {
  int target = -1;
  for (const char *needle : {"function ", "function\t"})
    for (int p = ctext_find(f->text, needle, 0); p >= 0; p = ctext_find(f->text, needle, p + 1)) {
      if (dir < 0 && p <= f->cursor - 2) target = p;
      if (dir > 0 && p > f->cursor + 2 && target < 0) target = p;
    }
  if (target >= 0) f->cursor = target;
}

// Aims at want_x on each line, so crossing a short line does not lose the column. On the first
// line an upward move goes to the start of the text, and on the last line a downward one goes to
// its end.
void move_vertically(ctext *f, int lines, int dir) {
  kelm_backup_ctext(f);
  const int len = ctext_length(f);
  if (dir > 0 && f->cursor >= len) return;
  for (int i = 0; i < lines; i++) {
    if (dir < 0) {
      const int start = ctext_line_start(f->text, f->cursor);
      if (start == 0) {
        f->cursor = 0;
        break;
      }
      // start - 1 is the newline that ends the line above, so its line start is where that line
      // begins.
      f->cursor = ctext_pos_for_x(f, ctext_line_start(f->text, start - 1), f->want_x);
    } else {
      const int end = ctext_line_end(f->text, f->cursor);
      if (end >= len || end >= f->capacity - 1) {
        f->cursor = len;
        break;
      }
      f->cursor = ctext_pos_for_x(f, end + 1, f->want_x);
    }
  }
}

// Runs in a fixed order: Home and End, Ctrl commands, deletion, movement, insertion, then
// selection and want_x. A step that has used the character sets c to 0, so that it is not inserted
// as text further down.
void editing_key(ctext *f, int c) {
  const int line_before = newline_count_before(f, f->cursor);
  bool horizontal = false;
  if (c == 13) c = 10;
  const bool ctrl = ctrl_held();
  if (key_pressed(kHome)) f->cursor = ctrl ? 0 : ctext_line_start(f->text, f->cursor);
  if (key_pressed(kEnd)) f->cursor = ctrl ? ctext_length(f) : ctext_line_end(f->text, f->cursor);
  if (ctrl && c > 0) {
    int k = c >= 'A' && c <= 'Z' ? c + 32 : c;
    switch (k) {
      case 'a':
        f->sel_start = 0;
        f->sel_end = ctext_length(f);
        break;
      case 'c':
        ctext_copy_selection(f);
        break;
      case 'x':
        if (has_selection(f)) {
          ctext_copy_selection(f);
          ctextfield_delete_selected(f);
        }
        break;
      case 'v':
        ctext_paste(f);
        break;
      case 'z':
        // Typing within one line may not have been recorded yet, so the present state is pushed
        // before stepping through the stack.
        kelm_backup_ctext(f);
        restore_undo_ctext_state(kelm_get_key_state(kLeftShift) ? kelm_redo(f->undo) : kelm_undo(f->undo), f);
        break;
      case 'y':
        restore_undo_ctext_state(kelm_redo(f->undo), f);
        break;
      case 'b':
        toggle_block_comment(f);
        break;
      case 'd':
        ctext_duplicate_line(f);
        break;
      case '1':
        ctext_move_line(f, -1);
        break;
      case '2':
        ctext_move_line(f, 1);
        break;
      case 'w':
        f->cursor = ctext_line_start(f->text, f->cursor);
        break;
      case 'e':
        f->cursor = ctext_line_end(f->text, f->cursor);
        break;
      case 'f':
      case 'i':
      case 'l':
        f->prompt_active = 1;
        f->prompt_is_line = k != 'f';
        f->search[0] = 0;
        f->search_hit = 1;
        f->prompt_cursor = 0;
        break;
      case 'g':
        if (f->search[0]) ctext_search_for_string(f, 1);
        break;
      default:
        break;
    }
    c = 0;
  }
  const bool backspace = c == 8 || c == 127;
  if (key_pressed(kDelete) || backspace) {
    horizontal = true;
    if (has_selection(f)) {
      ctextfield_delete_selected(f);
    } else if (!(backspace ? f->cursor == 0 : f->cursor >= ctext_length(f))) {
      const unsigned char at = (unsigned char)f->text[f->cursor];
      if (at <= 32 || at >= 128)
        kelm_backup_ctext(f);
      else
        kelm_backup_ctext_if_editing_newline(f);
      if (backspace) {
        // Backspace steps back one and then shares the removal with Delete. The scroll goes back
        // by a line or a character as well.
        f->cursor--;
        if (f->text[f->cursor] == '\n')
          f->scroll_y = std::max(0, f->scroll_y - f->line_h);
        else
          f->scroll_x = std::max(0, f->scroll_x - f->char_w);
      }
      ctext_remove_text(f, f->cursor, 1);
    }
    c = 0;
  }
  if (key_pressed(kLeft) && !alt_held()) {
    f->cursor += calculate_skip_steps(f, -1);
    horizontal = true;
  }
  if (key_pressed(kRight) && !alt_held()) {
    f->cursor += calculate_skip_steps(f, 1);
    horizontal = true;
  }
  const bool up = key_pressed(kUp), down = key_pressed(kDown);
  if (alt_held() && (up || down)) {
    jump_function(f, up ? -1 : 1);
    ctext_bound_scrolling_to_cursor(f, f->line_h);
    horizontal = true;
  } else if (ctrl && (up || down)) {
    f->cursor = up ? 0 : ctext_length(f);
    horizontal = true;
  } else {
    // Whole lines that fit in the view, for example 128 / 8 = 16. Without an element it is 0,
    // which turns the page keys off.
    const int page = f->element ? f->element->h / std::max(4, f->line_h) : 0;
    if (up || key_pressed(kPageUp)) {
      if (up || page > 0) move_vertically(f, up ? 1 : page, -1);
    }
    if (down || key_pressed(kPageDown)) {
      if (down || page > 0) move_vertically(f, down ? 1 : page, 1);
    }
  }
  if (c == 9) {
    // With a selection, Tab indents its lines instead of replacing it.
    if (has_selection(f))
      indent_selection(f);
    else if (f->cursor < f->capacity)
      ctext_insert_character(f, 9);
    horizontal = true;
  } else if (c > 0 && f->cursor < f->capacity) {
    ctextfield_delete_selected(f);
    if (c == 10)
      enter_key(f);
    else
      ctext_insert_character(f, c);
    horizontal = true;
  }
  f->cursor = clamp_pos(f, f->cursor);
  for (int k : {kPageDown, kPageUp, kHome, kEnd, kUp, kDown, kLeft, kRight})
    if (key_pressed(k)) {
      // Without Shift the selection collapses to the cursor; with it sel_start stays as the anchor
      // and sel_end follows.
      if (!shift_held()) f->sel_start = f->cursor;
      f->sel_end = f->cursor;
      f->search_hit = 0;
      break;
    }
  // A move to another line by the vertical keys keeps the wanted column; horizontal moves, edits
  // and anything that stays on the line set it anew.
  if (horizontal || newline_count_before(f, f->cursor) == line_before)
    f->want_x = ctext_cursor_x(f, f->cursor);
}

}  // namespace

// The arguments depend on the event: for a key x is the character code, for the wheel y is the
// amount, and for pointer events both are coordinates in the same space as the element's.
void vhand_ctextfield(guie *e, int x, int y, int buttons, int event) {
  ctext *f = e ? static_cast<ctext *>(e->data) : nullptr;
  if (!f) return;
  const int cursor_before = f->cursor;
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE || event == KELM_GUI_CLICK ||
      event == KELM_GUI_WHEEL)
    kelm_backup_ctext(f);
  if (event == KELM_GUI_PRESS) kelm_gui_set_keyboard_focus(e);
  const bool pointer = event != KELM_GUI_KEY && event != KELM_GUI_DRAW && event != KELM_GUI_WHEEL;
  const int pos =
      pointer ? kelm_get_ctextfield_pos_for_cursor(f, x - e->x + f->scroll_x, y - e->y + f->scroll_y) : 0;
  if (event == KELM_GUI_WHEEL) {
    int &s = ctrl_held() ? f->scroll_x : f->scroll_y;
    // A positive y scrolls towards the start, two lines per unit: with line_h 8, y = 1 takes 16
    // off the offset and y = -1 adds 16.
    s = std::max(0, s - y * std::max(4, f->line_h) * 2);
  } else if (event == KELM_GUI_CLICK) {
    f->cursor = pos;
  } else if (event == KELM_GUI_DOUBLE_PRESS && double_clicked != 2) {
    ctext_select_from_double_click(f, pos);
    double_clicked = buttons ? 1 : 0;
  } else if (event == KELM_GUI_TRIPLE_PRESS) {
    ctext_select_line(f, pos);
    double_clicked = buttons ? 2 : 0;
  } else if (event == KELM_GUI_KEY) {
    if (f->prompt_active)
      prompt_key(f, x);
    else
      editing_key(f, x);
  }
  // Double and triple presses are kept out, as the code below would replace the word or line they
  // have just selected.
  if (pointer && event != KELM_GUI_DOUBLE_PRESS && event != KELM_GUI_TRIPLE_PRESS) {
    if (buttons && double_clicked == 0) {
      const int now = kelm_get_time();
      if (event == KELM_GUI_PRESS && !shift_held()) {
        f->cursor = f->sel_start = f->sel_end = pos;
        f->search_hit = 0;
      } else if (event == KELM_GUI_PRESS || (event == KELM_GUI_HELD && now - last_ctext_drag_scroll_t > 50)) {
        f->cursor = f->sel_end = pos;
        f->search_hit = 0;
        f->want_x = ctext_cursor_x(f, f->cursor);
        last_ctext_drag_scroll_t = now;
      }
    } else if (!buttons) {
      double_clicked = 0;
    }
  }
  // Scrolls to the cursor only if it moved, so that a view turned away with the wheel stays where
  // it is.
  if (f->cursor != cursor_before) ctext_bound_scrolling_to_cursor(f, 0);
  if (event == KELM_GUI_DRAW && f->draw && e->target) {
    kelm_set_clip(e->target, e->x, e->y, e->x + e->w,
                  e->y + e->h);  // the right and bottom edges are exclusive
    f->draw(e->target, e->x, e->y, e->w, e->h, f);
    kelm_reset_clip(e->target);
  }
  // An empty selection follows the cursor, which makes the cursor the anchor of the next Shift
  // movement.
  if (f->sel_start == f->sel_end) f->sel_start = f->sel_end = f->cursor;
}
