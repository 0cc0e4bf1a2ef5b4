// The code text field's operations that need no keys: editing primitives, maps, block
// completion, comments and the undo snapshots.
#include <gtest/gtest.h>

#include <string>

#include "console/carts/undo.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"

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
}

TEST(Ctext, LinePromptAndSearch) {
  Field a("a\nfoo\nfoo");
  snprintf(a.f->search, sizeof a.f->search, "%s", "2");
  ctext_search_for_line(a.f);
  EXPECT_EQ(a.f->cursor, 2);
  snprintf(a.f->search, sizeof a.f->search, "%s", "0");
  ctext_search_for_line(a.f);
  EXPECT_EQ(a.f->cursor, ctext_length(a.f));
  a.f->cursor = 0;
  snprintf(a.f->search, sizeof a.f->search, "%s", "foo");
  ctext_search_for_string(a.f, 1);
  EXPECT_EQ(a.f->sel_start, 2);
  ctext_search_for_string(a.f, 1);
  EXPECT_EQ(a.f->sel_start, 6);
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

}  // namespace
