// The code text field's operations that need no keys: editing primitives, maps, block
// completion, comments and the undo snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/carts/undo.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/mem.h"
#include "engine/platform/input.h"

namespace {

struct Field {
  ctext *f;
  explicit Field(const char *text, int capacity = 1000) : f(kelm_create_ctext(nullptr, capacity)) {
    f->char_w = 4;
    f->line_h = 6;
    f->tab_w = 16;
    ctext_set_text(f, text);
  }
  ~Field() { kelm_destroy_ctext(f); }
  std::string text() const { return f->text; }
};

TEST(Ctext, InsertRespectsCapacityAndDropsCarriageReturns) {
  Field a("abc", 7);
  ctext_insert_text_ex(a.f, "x\r\ny", 1, 1);  // four characters count against the capacity
  EXPECT_EQ(a.text(), "ax\nybc");
  EXPECT_EQ(a.f->cursor, 3);
  ctext_insert_text_ex(a.f, "zz", 0, 1);  // would make 8 characters
  EXPECT_EQ(a.text(), "ax\nybc");
  ctext_insert_character(a.f, 'q');
  ctext_insert_character(a.f, 'r');
  EXPECT_EQ(a.text(), "ax\nqybc");
}

TEST(Ctext, StartOfBlock) {
  const struct {
    const char *text;
    int want;
  } cases[] = {
      {"if a then", 1}, {"for i=1,2 do", 1}, {"function f()", 1}, {"  local  function g()", 1},
      {"repeat", 2},    {"x = thenable", 0}, {"x = 1", 0},        {"else", 1},
  };
  for (const auto &c : cases) {
    Field a(c.text);
    a.f->cursor = ctext_length(a.f);
    EXPECT_EQ(start_of_block(a.f), c.want) << c.text;
  }
}

TEST(Ctext, BlockCommentTogglesSelectedLines) {
  Field a("a\nb\nc\n");
  a.f->sel_start = 0;
  a.f->sel_end = 4;  // ends at the start of line 2, which stays as it is
  a.f->cursor = 4;
  toggle_block_comment(a.f);
  EXPECT_EQ(a.text(), "--a\n--b\nc\n");
  EXPECT_EQ(a.f->sel_end, 8);
  toggle_block_comment(a.f);
  EXPECT_EQ(a.text(), "a\nb\nc\n");
  EXPECT_EQ(a.f->sel_end, 4);
  // Without a selection the cursor's line is the one, wherever the collapsed ends lie.
  a.f->sel_start = a.f->sel_end = 0;
  a.f->cursor = 2;
  toggle_block_comment(a.f);
  EXPECT_EQ(a.text(), "a\n--b\nc\n");
}

TEST(Ctext, MoveAndDuplicateLines) {
  Field a("one\ntwo\nthree");
  a.f->cursor = 5;  // in "two"
  ctext_move_line(a.f, -1);
  EXPECT_EQ(a.text(), "two\none\nthree");
  EXPECT_EQ(a.f->cursor, 1);
  ctext_move_line(a.f, 1);
  EXPECT_EQ(a.text(), "one\ntwo\nthree");
  a.f->cursor = 9;  // in "three", the last line without a newline
  ctext_move_line(a.f, 1);
  EXPECT_EQ(a.text(), "one\ntwo\nthree");
  ctext_duplicate_line(a.f);
  EXPECT_EQ(a.text(), "one\ntwo\nthree\nthree");
  EXPECT_EQ(a.f->cursor, 15);
}

TEST(Ctext, PixelMaps) {
  Field a("ab\n\x80x\n\tz");
  EXPECT_EQ(kelm_get_ctextfield_pos_for_cursor(a.f, 7, 7), 3);  // the glyph is two widths wide
  EXPECT_EQ(kelm_get_ctextfield_pos_for_cursor(a.f, 8, 7), 4);
  EXPECT_EQ(kelm_get_ctextfield_pos_for_cursor(a.f, 12, 7), 5);
  EXPECT_EQ(kelm_get_ctextfield_pos_for_cursor(a.f, 17, 13), 7);  // past the tab stop
  EXPECT_EQ(kelm_get_ctextfield_pos_for_cursor(a.f, 20, 13), 8);
  EXPECT_EQ(kelm_get_ctextfield_pos_for_cursor(a.f, 0, 0), 0);
  EXPECT_EQ(kelm_get_ctextfield_pos_for_cursor(a.f, 0, 99), ctext_length(a.f));
  EXPECT_EQ(ctext_cursor_x(a.f, 7), 16);
  for (auto [pos, column] : {std::pair{0, 0}, {2, 2}, {3, 0}, {5, 2}, {8, 2}})
    EXPECT_EQ(get_line_cpos(a.f->text, pos), column) << pos;
}

// A field over a caller's buffer of exactly its capacity and the terminator: a byte written past
// the text's room is an overrun the sanitizer reports.
struct Room {
  std::vector<char> bytes;
  ctext *f;
  Room(int capacity, const std::string &text)
      : bytes((size_t)capacity + 1, 0), f(kelm_create_ctext(bytes.data(), capacity)) {
    ctext_set_text(f, text.c_str());
  }
  ~Room() { kelm_destroy_ctext(f); }
  std::string text() const { return f->text; }
};

constexpr int kRoom = 16;

std::string letters(int n) {
  std::string t;
  for (int i = 0; i < n; i++) t += (char)('a' + i % 26);
  return t;
}

// A text set, typed into, cut from or restored by undo at the field's capacity less one, at it
// and one past it: it is cut to the capacity or the change is refused, never written beyond.
TEST(Ctext, TheTextFillsItsRoomAtItsEndsAndOnePast) {
  for (int n : {kRoom - 1, kRoom, kRoom + 1}) {
    Room a(kRoom, letters(n));
    EXPECT_EQ(a.text(), letters(std::min(n, kRoom))) << n;
  }

  // A character typed at the start of a text one short of full, full, and full again; the
  // text's end moves with it, whatever a longer text left beyond it.
  for (int n : {kRoom - 2, kRoom - 1, kRoom}) {
    Room a(kRoom, letters(kRoom));
    ctext_remove_text(a.f, n, kRoom - n);
    ctext_insert_character(a.f, 'Z');
    EXPECT_EQ(a.text(), n < kRoom ? "Z" + letters(n) : letters(n)) << n;
  }

  // Cuts of a full text reaching its last character, its end and one past it (the count is
  // kept to the text); one starting at the end cuts nothing.
  const struct {
    int pos, count;
    std::string left;
  } cuts[] = {
      {0, kRoom - 1, letters(kRoom).substr(kRoom - 1)},
      {0, kRoom, ""},
      {0, kRoom + 1, ""},
      {kRoom - 1, 1, letters(kRoom - 1)},
      {kRoom - 1, 2, letters(kRoom - 1)},
      {kRoom, 1, letters(kRoom)},
      {-1, 1, letters(kRoom)},
  };
  for (const auto &c : cuts) {
    Room a(kRoom, letters(kRoom));
    ctext_remove_text(a.f, c.pos, c.count);
    EXPECT_EQ(a.text(), c.left) << c.pos << " " << c.count;
  }

  // An undo state of the capacity less one and of the capacity is put back, cursor and all;
  // one a character longer cannot fit the caller's buffer and is refused, leaving the text as
  // it was. So is a state too short to hold even an empty text's terminator.
  for (int n : {kRoom - 1, kRoom, kRoom + 1, 0, -1}) {
    Room a(kRoom, "kept");
    KelmFile *state = kelm_create_buffer(n + 64);
    if (n >= 0) cbuffer_add_data(state, letters(n).c_str(), n + 1);
    const int32_t tail[6] = {1, 2, 3, 0, 0, 0};
    cbuffer_add_data(state, tail, sizeof tail);
    const bool fits = n >= 0 && n <= kRoom;
    EXPECT_EQ(restore_undo_ctext_state(state, a.f), fits ? 1 : 0) << n;
    EXPECT_EQ(a.text(), fits ? letters(n) : "kept") << n;
    if (n == kRoom) {
      EXPECT_EQ(a.f->cursor, 1);
      EXPECT_EQ(a.f->sel_start, 2);
      EXPECT_EQ(a.f->sel_end, 3);
    }
    kelm_destroy_buffer(state);
  }
}

// Two lines swapped in a text one short of full (where a newline is added for the move) and in
// a full one (where none fits): either way the lines stay apart and the text keeps its length,
// without a final newline.
TEST(Ctext, MovingTheLastLineOfAFullText) {
  const std::string text = "ab\ncde";
  for (int room : {(int)text.size() + 1, (int)text.size()}) {
    Room a(room, text);
    a.f->cursor = 4;  // in "cde"
    ctext_move_line(a.f, -1);
    EXPECT_EQ(a.text(), "cde\nab") << room;
    EXPECT_EQ(a.f->cursor, 1) << room;
    ctext_move_line(a.f, 1);
    EXPECT_EQ(a.text(), "ab\ncde") << room;
    EXPECT_EQ(a.f->cursor, 4) << room;
    a.f->cursor = 0;  // "ab" down past the last line, then the last line down: no change
    ctext_move_line(a.f, 1);
    EXPECT_EQ(a.text(), "cde\nab") << room;
    EXPECT_EQ(a.f->cursor, 4) << room;
    ctext_move_line(a.f, 1);
    EXPECT_EQ(a.text(), "cde\nab") << room;
  }
  // The first line up and the last line down change nothing; a line below an empty first line
  // goes up past it, and a one-character last line comes up past the line above.
  const struct {
    const char *text;
    int cursor, dir;
    const char *after;
  } moves[] = {
      {"abc", 1, -1, "abc"},   {"ab\ncde", 1, -1, "ab\ncde"}, {"ab\ncde", 4, 1, "ab\ncde"},
      {"\nab", 1, -1, "ab\n"}, {"ab\nc", 0, 1, "c\nab"},
  };
  for (const auto &m : moves)
    for (int room : {(int)strlen(m.text) + 1, (int)strlen(m.text)}) {
      Room a(room, m.text);
      a.f->cursor = m.cursor;
      ctext_move_line(a.f, m.dir);
      EXPECT_EQ(a.text(), m.after) << m.text << " " << m.dir << " " << room;
    }
}

// A field shown by an element of the given size, as the code view shows it.
struct Shown : Field {
  guie e{};
  Shown(const char *text, int w, int h) : Field(text, 4000) {
    e.w = w;
    e.h = h;
    e.data = f;
    f->element = &e;
  }
};

std::string lines(int n, const std::string &line) {
  std::string t;
  for (int i = 0; i < n; i++) t += line + "\n";
  return t;
}

TEST(Ctext, SearchWrapsAndSelectsFromTheStartOfTheMatch) {
  Field a("foo x foo foo");
  auto search = [&](const char *what) {
    snprintf(a.f->search, sizeof a.f->search, "%s", what);
    a.f->search_hit = 0;
    ctext_search_for_string(a.f, 1);
  };
  a.f->cursor = a.f->sel_start = a.f->sel_end = 6;  // on the second "foo": only later ones count
  search("foo");
  EXPECT_EQ(a.f->cursor, 10);
  EXPECT_EQ(a.f->sel_start, 10);
  EXPECT_EQ(a.f->sel_end, 13);
  EXPECT_EQ(a.f->search_hit, 1);
  search("foo");  // none after the selected one: back to the first
  EXPECT_EQ(a.f->cursor, 0);
  EXPECT_EQ(a.f->sel_end, 3);
  search("foo");
  EXPECT_EQ(a.f->cursor, 6);

  // Overlapping occurrences count without a selection; a selected match is skipped whole.
  Field b("aaaa");
  snprintf(b.f->search, sizeof b.f->search, "%s", "aa");
  ctext_search_for_string(b.f, 1);
  EXPECT_EQ(b.f->cursor, 1);
  ctext_search_for_string(b.f, 1);
  EXPECT_EQ(b.f->cursor, 0);

  // Nothing to find, an empty string or an empty text: only the hit flag is set.
  a.f->cursor = a.f->sel_start = a.f->sel_end = 2;
  for (const char *what : {"zzz", ""}) {
    search(what);
    EXPECT_EQ(a.f->cursor, 2) << what;
    EXPECT_EQ(a.f->sel_end, 2) << what;
    EXPECT_EQ(a.f->search_hit, 1) << what;
  }
  Field empty("");
  snprintf(empty.f->search, sizeof empty.f->search, "%s", "x");
  ctext_search_for_string(empty.f, 1);
  EXPECT_EQ(empty.f->search_hit, 1);
}

TEST(Ctext, LinePromptMovesOnlyTheCursor) {
  const struct {
    const char *prompt;
    int cursor;
  } cases[] = {
      {"2", 2}, {"0", 9},  {"99", 9}, {"-5", 9},  // no such line: the end of the text
      {"", 5},  {"-1", 5}, {"x", 5},              // no number (or -1): nothing moves
  };
  for (const auto &c : cases) {
    Field a("a\nfoo\nfoo");
    a.f->cursor = 5;
    a.f->sel_start = 3;
    a.f->sel_end = 4;
    snprintf(a.f->search, sizeof a.f->search, "%s", c.prompt);
    ctext_search_for_line(a.f);
    EXPECT_EQ(a.f->cursor, c.cursor) << c.prompt;
    EXPECT_EQ(a.f->sel_start, 3) << c.prompt;
    EXPECT_EQ(a.f->sel_end, 4) << c.prompt;
  }
}

TEST(Ctext, ScrollingFollowsTheCursor) {
  const struct {
    int w, h, line, column, margin, scroll_x, scroll_y;
  } cases[] = {
      {128, 128, 30, 40, 0, 36, 58},  // just in view at the bottom right (a character's width)
      {128, 128, 30, 0, 52, 0, 128},  // a found line sits 52 pixels below the top
      {128, 200, 30, 0, 52, 0, 114},  // a tall view: a third of its height
      {128, 128, 2, 0, 52, 0, 0},     // never above the text
  };
  for (const auto &c : cases) {
    Shown a(lines(40, std::string(40, 'x')).c_str(), c.w, c.h);
    a.f->cursor = ctext_get_pos_for_line_number(a.f->text, c.line) + c.column;
    ctext_bound_scrolling_to_cursor(a.f, c.margin);
    EXPECT_EQ(a.f->scroll_x, c.scroll_x) << c.line << " " << c.margin << " " << c.h;
    EXPECT_EQ(a.f->scroll_y, c.scroll_y) << c.line << " " << c.margin << " " << c.h;
  }
  // Margin 0 leaves a view that already shows the cursor where it is.
  Shown b(lines(40, "x").c_str(), 128, 128);
  b.f->scroll_y = 20;
  b.f->cursor = ctext_get_pos_for_line_number(b.f->text, 10);
  ctext_bound_scrolling_to_cursor(b.f, 0);
  EXPECT_EQ(b.f->scroll_y, 20);
  // The line prompt scrolls as a search does.
  snprintf(b.f->search, sizeof b.f->search, "%s", "31");
  ctext_search_for_line(b.f);
  EXPECT_EQ(b.f->scroll_y, 30 * 6 - 52);
}

TEST(Ctext, DoubleClickSelectsTheRunUnderThePointer) {
  const struct {
    const char *text;
    int x, start, end;
  } cases[] = {
      {"ab cd", 20, 3, 5},  // past the end: the word that ends the text
      {"ab cd", 12, 3, 5},
      {"ab  cd", 8, 2, 4},  // blanks form a run of their own
      {"x((y", 4, 1, 3},
  };
  for (const auto &c : cases) {
    Shown a(c.text, 128, 128);
    snprintf(a.f->search, sizeof a.f->search, "%s", "ab");
    a.f->search_hit = 1;
    vhand_ctextfield(&a.e, c.x, 1, 0, KELM_GUI_DOUBLE_PRESS);
    EXPECT_EQ(a.f->sel_start, c.start) << c.text << " " << c.x;
    EXPECT_EQ(a.f->sel_end, c.end) << c.text << " " << c.x;
    EXPECT_EQ(a.f->search[0], 0);
    EXPECT_EQ(a.f->search_hit, 0);
  }
}

// An open prompt holding `length` letters a, its cursor at `cursor`, and the field after its
// text set, so that a write past the text shows there.
void open_prompt(Shown &a, int length, int cursor) {
  a.f->prompt_active = 1;
  memset(a.f->search, 0, sizeof a.f->search);
  memset(a.f->search, 'a', (size_t)length);
  a.f->prompt_cursor = cursor;
  a.f->search_hit = 1;
}

// The prompt keeps at most 255 characters: a character typed into a full prompt pushes the
// last one out and nothing is written beyond the prompt's text.
TEST(Ctext, PromptInsertionStaysWithinItsText) {
  const struct {
    int length, cursor;
    std::string expect;
  } cases[] = {
      {255, 0, "b" + std::string(254, 'a')},
      {254, 0, "b" + std::string(254, 'a')},
      {255, 252, std::string(252, 'a') + "b" + std::string(2, 'a')},
      {255, 253, std::string(255, 'a')},  // the insertion point is past the last place
      {3, 1, "abaa"},
  };
  for (const auto &c : cases) {
    Shown a("", 128, 128);
    open_prompt(a, c.length, c.cursor);
    vhand_ctextfield(&a.e, 'b', 0, 0, KELM_GUI_KEY);
    EXPECT_EQ(std::string(a.f->search), c.expect) << c.length << " " << c.cursor;
    EXPECT_EQ(a.f->search_hit, 1) << c.length << " " << c.cursor;
  }
}

// Backspace and Delete in a prompt that holds its most (255 characters), one less, and with the
// cursor at either end, where the key has nothing to take: the text closes up within itself and
// the field after it keeps its value.
TEST(Ctext, PromptDeletionStaysWithinItsText) {
  constexpr int kBackspace = 0, kDelete = 76, kRight = 79, kLeft = 80;
  const struct {
    int length, cursor, key;
    std::string expect;
    int cursor_after;
  } cases[] = {
      {255, 255, kBackspace, std::string(254, 'a'), 254},
      {254, 254, kBackspace, std::string(253, 'a'), 253},
      {255, 1, kBackspace, std::string(254, 'a'), 0},
      {255, 0, kBackspace, std::string(255, 'a'), 0},
      {255, 0, kDelete, std::string(254, 'a'), 0},
      {255, 254, kDelete, std::string(254, 'a'), 254},
      {255, 255, kDelete, std::string(255, 'a'), 255},
      // The cursor moves up to the text's end and no further, so the next key stays within it.
      {255, 254, kRight, std::string(255, 'a'), 255},
      {255, 255, kRight, std::string(255, 'a'), 255},
      {255, 1, kLeft, std::string(255, 'a'), 0},
      {255, 0, kLeft, std::string(255, 'a'), 0},
  };
  kelm_seam_enable(1);
  for (const auto &c : cases) {
    Shown a("", 128, 128);
    open_prompt(a, c.length, c.cursor);
    if (c.key) {
      kelm_seam_key(c.key, 1);
      kelm_handle_system_messages();
    }
    vhand_ctextfield(&a.e, c.key ? 0 : 8, 0, 0, KELM_GUI_KEY);
    if (c.key) {
      kelm_seam_key(c.key, 0);
      kelm_handle_system_messages();
    }
    EXPECT_EQ(std::string(a.f->search), c.expect) << c.length << " " << c.cursor << " " << c.key;
    EXPECT_EQ(a.f->prompt_cursor, c.cursor_after) << c.length << " " << c.cursor << " " << c.key;
    EXPECT_EQ(a.f->search_hit, 1) << c.length << " " << c.cursor << " " << c.key;
  }
  kelm_seam_reset();
  kelm_seam_enable(0);

  // The characters a prompt takes run from 16 to 255.
  for (int c : {15, 16, 255, 256}) {
    Shown a("", 128, 128);
    a.f->prompt_active = 1;
    memset(a.f->search, 0, sizeof a.f->search);
    a.f->prompt_cursor = 0;
    vhand_ctextfield(&a.e, c, 0, 0, KELM_GUI_KEY);
    const bool taken = c >= 16 && c <= 255;
    EXPECT_EQ(strlen(a.f->search), taken ? 1u : 0u) << c;
    EXPECT_EQ(a.f->prompt_cursor, taken ? 1 : 0) << c;
  }
}

// The field draws within its own rectangle, right and bottom edges included, and leaves the
// whole target drawable after.
TEST(Ctext, DrawingClipsToTheElementAndRestoresTheTarget) {
  static int clip[4];
  Shown a("x", 20, 10);
  KelmBitmap *target = kelm_create_bitmap(128, 128, 8);
  a.e.x = 5;
  a.e.y = 7;
  a.e.target = target;
  a.f->draw = [](KelmBitmap *t, int, int, int, int, ctext *) {
    clip[0] = t->clip_x0, clip[1] = t->clip_y0, clip[2] = t->clip_x1, clip[3] = t->clip_y1;
    kelm_rectfill(t, 0, 0, 127, 127, 3);
  };
  vhand_ctextfield(&a.e, 0, 0, 0, KELM_GUI_DRAW);
  EXPECT_EQ(clip[0], 5);
  EXPECT_EQ(clip[1], 7);
  EXPECT_EQ(clip[2], 25);
  EXPECT_EQ(clip[3], 17);
  EXPECT_EQ(kelm_getpixel(target, 24, 16), 3u);  // the element's last column and row
  EXPECT_EQ(kelm_getpixel(target, 25, 16), 0u);
  EXPECT_EQ(target->clip_x1, 128);
  EXPECT_EQ(target->clip_y1, 128);
  kelm_destroy_bitmap(target);
}

TEST(Ctext, UndoRestoresTextAndCursor) {
  Field a("");
  for (char c : std::string("ab cd")) ctext_insert_character(a.f, c);
  kelm_backup_ctext(a.f);
  ASSERT_TRUE(restore_undo_ctext_state(kelm_undo(a.f->undo), a.f));
  EXPECT_EQ(a.text(), "ab ");
  EXPECT_EQ(a.f->cursor, 3);
  ASSERT_TRUE(restore_undo_ctext_state(kelm_undo(a.f->undo), a.f));
  EXPECT_EQ(a.text(), "ab");
  ASSERT_TRUE(restore_undo_ctext_state(kelm_undo(a.f->undo), a.f));
  EXPECT_EQ(a.text(), "");
  EXPECT_FALSE(restore_undo_ctext_state(kelm_undo(a.f->undo), a.f));
  ASSERT_TRUE(restore_undo_ctext_state(kelm_redo(a.f->undo), a.f));
  EXPECT_EQ(a.text(), "ab");
}

TEST(Ctext, CharacterCategories) {
  const struct {
    int ch, category;
  } cases[] = {{'a', 1}, {200, 1}, {'@', 3}, {'#', 4}, {'(', 5}, {'=', 2}, {'|', 0}, {' ', 0}};
  for (const auto &c : cases) EXPECT_EQ(get_char_cat(c.ch), c.category) << c.ch;
}

TEST(Ctext, TweetLength) {
  EXPECT_EQ(tweet_length("\n\x95", 2), 2);
  EXPECT_EQ(tweet_length("a\x80\x05\x7f\t", 5), 1 + 2 + 2 + 2 + 1);
}

TEST(Ctext, CompressedSizeAsThePercentShown) {
  const struct {
    int bytes;
    const char *shown;
  } cases[] = {
      {15616, "100.00%"}, {15617, "100.01%"}, {7808, "50%"}, {15460, "99.00%"}, {0, "0%"}, {40000, "256%"},
  };
  for (const auto &c : cases) {
    char text[32];
    format_code_percent(code_percent_for_size(c.bytes), text, (int)sizeof text);
    EXPECT_STREQ(text, c.shown) << c.bytes;
  }
}

}  // namespace
