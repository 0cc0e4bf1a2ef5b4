// Fixed-size destinations the machine fills with a computed count, each reached at its size - 1,
// its size and one past: the result at each, and nothing written past the end (where the
// destination is a member beside others, the neighbour's bytes are checked, as ASan cannot see a
// write into them).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/runtime/api_values.h"
#include "console/runtime/print.h"
#include "console/runtime/services.h"
#include "console/runtime/tests/loaded_font.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/path.h"

using rt_test::Machine;

class Destinations : public Machine {};

// A menu label shorter than 64 characters is kept (63 and the terminator fill its row); a longer
// one empties the row. The rows on either side keep theirs.
TEST_F(Destinations, AMenuLabelFillsItsRowAtItsEndsAndOnePast) {
  for (size_t len : {62u, 63u, 64u, 65u}) {
    SCOPED_TRACE(len);
    const std::string label(len, 'm');
    cart("menuitem(1, 'before') menuitem(3, 'after') menuitem(2, '" + label + "') done = true");
    ASSERT_EQ(text("done"), "true") << error_log();
    EXPECT_EQ(std::string(pstate.menu_labels[2]), len < 64 ? label : "");
    EXPECT_STREQ(pstate.menu_labels[1], "before");
    EXPECT_STREQ(pstate.menu_labels[3], "after");
  }
}

// A cart data id of up to 64 characters is opened (64 and the terminator fill the copy it is
// opened from); one of 65 gives no result and opens nothing.
TEST_F(Destinations, ACartDataIdFillsItsCopyAtItsEndsAndOnePast) {
  for (size_t len : {63u, 64u, 65u}) {
    SCOPED_TRACE(len);
    const std::string id(len, 'c');
    cart("r = tostr(cartdata('" + id + "')) done = true");
    ASSERT_EQ(text("done"), "true") << error_log();
    EXPECT_EQ(text("r"), len <= 64 ? "false" : "");
    EXPECT_EQ(std::string(pstate.cartdata_id), len <= 64 ? id : "");
  }
}

// A text copied into a caller's buffer is cut to leave room for the terminator. Its callers pass
// texts held in buffers of the destination's own size, so it is called here with longer ones.
TEST(CopyText, FillsTheCallersBufferAtItsEndsAndOnePast) {
  constexpr size_t kCap = 8;
  for (size_t len : {kCap - 2, kCap - 1, kCap, kCap + 1}) {
    SCOPED_TRACE(len);
    std::unique_ptr<char[]> dst(new char[kCap]);
    copy_text(dst.get(), kCap, std::string(len, 't').c_str());
    EXPECT_EQ(std::string(dst.get()), std::string(std::min(len, kCap - 1), 't'));
  }
}

// memcpy into the screen ending at its last byte takes the direct run through the screen's pixel
// storage; one byte further it runs into upper memory, byte by byte. Each byte copied lands, and
// the bytes on either side keep theirs.
TEST_F(Destinations, AMemoryCopyFillsTheScreenAtItsEndsAndOnePast) {
  constexpr int kLen = 64;
  for (int end : {0x7FFE, 0x7FFF, 0x8000}) {
    SCOPED_TRACE(end);
    const int dest = end - kLen + 1;
    cart(
        "for i = 0, 127 do poke(i, (i * 7 + 3) % 256) end memset(0x6000, 0x55, 0x2000) poke(0x8000, 0xab) "
        "poke(0x8001, 0xcd) memcpy(" +
        std::to_string(dest) + ", 0, " + std::to_string(kLen) + ") done = true");
    ASSERT_EQ(text("done"), "true") << error_log();
    for (int i = 0; i < kLen; i++) ASSERT_EQ(peek(dest + i), (i * 7 + 3) % 256) << i;
    EXPECT_EQ(peek(dest - 1), 0x55);
    if (end < 0x7FFF) {
      EXPECT_EQ(peek(0x7FFF), 0x55);
    }
    if (end < 0x8000) {
      EXPECT_EQ(peek(0x8000), 0xab);
    }
    EXPECT_EQ(peek(0x8001), 0xcd);
  }
}

// A run inside general-purpose memory goes direct, and so is copied even while a reset is
// pending (when a poke there is dropped), up to the last byte of the section's last page on either
// side; a run touching cart data goes byte by byte and is dropped.
TEST_F(Destinations, AMemoryCopyRunsDirectToTheEndOfGeneralMemory) {
  for (int i = 0; i < 16; i++) {
    poke(0x4300 + i, 0x10 + i);
    poke(0x5DF0 + i, 0x40 + i);
  }
  pstate.reset_glitch = 3;
  zandev_memcpy(&pstate, pstate.ram_cart, 0x4400, 0x5DF0, 16);  // the source ends the section
  zandev_memcpy(&pstate, pstate.ram_cart, 0x5DF0, 0x4300, 16);  // the destination ends it
  zandev_memcpy(&pstate, pstate.ram_cart, 0x5E00, 0x4300, 16);  // cart data: byte by byte
  pstate.reset_glitch = 0;
  for (int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(peek(0x4400 + i), 0x40 + i);
    EXPECT_EQ(peek(0x5DF0 + i), 0x10 + i);
    EXPECT_EQ(peek(0x5E00 + i), 0);
  }
}

// The text printed is copied for the printer by its own length: a text with no terminator, held
// in a buffer of exactly that length, is read to its last byte and not one further.
TEST_F(Destinations, APrintedTextIsCopiedByItsOwnLength) {
  run("x = 1");
  frames(1);
  for (int len : {1, 31, 32, 33}) {
    SCOPED_TRACE(len);
    std::unique_ptr<char[]> src(new char[(size_t)len]);
    memset(src.get(), 'p', (size_t)len);
    zandev_print_text(pstate.draw_target, src.get(), len, 0, 7);
  }
}

// The draw target scrolled by a count of rows up to its height and past it: what stays moves up,
// and what scrolled in is blank.
TEST_F(Destinations, TheDrawTargetScrollsAtItsEndsAndOnePast) {
  run("x = 1");
  frames(1);
  KelmBitmap *t = pstate.draw_target;
  ASSERT_NE(t, nullptr);
  const int h = t->h;
  for (int rows : {1, h - 1, h, h + 1}) {
    SCOPED_TRACE(rows);
    for (int y = 0; y < h; y++) memset(t->rows[y], 1 + y % 15, (size_t)t->w);
    zandev_shell().scroll_immediate_mode_screen(rows);
    for (int y = 0; y < h; y++) {
      const int want = y + rows < h ? 1 + (y + rows) % 15 : 0;
      for (int x = 0; x < t->w; x++) ASSERT_EQ(t->rows[y][x], want) << x << "," << y;
    }
  }
}

// A run of typed characters at the queue's length and one under it is taken a character at a
// time in order. A count past the queue (the shell never leaves one) is taken as the full queue.
TEST_F(Destinations, TheTypedCharacterQueueIsTakenAtItsEndsAndOnePast) {
  for (int len : {255, 256, 257}) {
    SCOPED_TRACE(len);
    cart("function _update() poke(0x5F2D, 1) s = '' while stat(30) do s = s .. stat(31) end end");
    for (int i = 0; i < 256; i++) pstate.key_buffer[i] = (uint8_t)('a' + i % 26);
    pstate.key_buffer_len = len;
    frames(1);
    std::string want;
    for (int i = 0; i < std::min(len, 256); i++) want += (char)('a' + i % 26);
    EXPECT_EQ(text("s"), want);
    EXPECT_EQ(pstate.key_buffer_len, 0);
  }
}

// The name an "unclosed" syntax error gives is cut to its 255 characters; the message says the
// rest of it as it is.
TEST_F(Destinations, AnUnclosedNameFillsItsCopyAtItsEndsAndOnePast) {
  for (size_t len : {254u, 255u, 256u, 257u}) {
    SCOPED_TRACE(len);
    kelm_destroy_buffer(app.error_log);
    app.error_log = nullptr;
    const std::string name(len, 'u');
    const std::string message = "[string]:3: 'end' expected (to close '" + name + "' at line 1)";
    rt_test::console_output([&] { extract_syntax_error(message.c_str(), 0); });
    EXPECT_EQ(error_log(), "unclosed " + name.substr(0, 255) + "\n");
  }
}

// A console line is shown in rows of at most 32 cells (a glyph of the upper half takes two),
// broken at the last space that fits (dropped) or at a line break; a word longer than a row runs
// on, cut where the row ends. Each text shows on the screen as its rows shown one at a time.
TEST_F(Destinations, AConsoleRowFillsAtItsEndsAndOnePast) {
  run("x = 1");
  frames(1);
  pstate.exec_mode = EXEC_INTERACTIVE;
  // every glyph drawn differently (the glyph's code in its pixels), so different text differs
  rt_test::LoadedFont font(256, [](int c) {
    KelmBitmap *g = kelm_create_bitmap(c < 128 ? 4 : 8, 6, 8);
    for (int bit = 0; bit < 8; bit++)
      if (c >> bit & 1) g->rows[bit / 3][bit % 3] = 7;
    return g;
  });
  zandev_shell.install_entries([](ShellServices &s) { s.cursor_cr = [] { pstate.cursor_y += 6; }; });
  KelmBitmap *t = pstate.draw_target;
  const auto shown = [t](const std::vector<std::string> &texts) {
    kelm_rectfill(t, 0, 0, 127, 127, 0);
    pstate.cursor_x = pstate.cursor_y = 0;
    for (const std::string &text : texts) zan_print_col(text.c_str(), 7);
    std::string pixels;
    for (int y = 0; y < t->h; y++) pixels.append(reinterpret_cast<const char *>(t->rows[y]), (size_t)t->w);
    return std::make_pair(pstate.cursor_y, pixels);
  };
  const std::string a31(31, 'a'), a32(32, 'a'), b30(30, 'b'), b32(32, 'b');
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {a31, {a31}},
      {a32, {a32}},
      {a32 + "a", {a32, "a"}},
      {std::string(28, 'a') + " bbbbb", {std::string(28, 'a'), "bbbbb"}},  // broken at the space
      {"a " + b32, {"a", b32}},                 // a word of a whole row moves to the next
      {"a " + b32 + "b", {"a " + b30, "bbb"}},  // one longer is cut where the row ends
      {" " + b32 + "bbbbbbbb", {" " + std::string(31, 'b'), std::string(9, 'b')}},
      {"ab\ncd", {"ab", "cd"}},
      {"a " + b30 + "\nc", {"a " + b30, "c"}},  // a row that ends at the line break
      {a31 + "\x7f" + "z", {a31 + "\x7f", "z"}},
      {std::string(30, 'a') + "\x80" + "b", {std::string(30, 'a') + "\x80", "b"}},
      {std::string(31, 'a') + "\x80", {a31, "\x80"}},
      {"\x80" + a31, {"\x80" + std::string(30, 'a'), "a"}},
      {" " + b32, {" " + std::string(31, 'b'), "b"}},  // a space that starts the row is no break
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown({c.text}), shown(c.rows));
  }
}

// A code tab's text is the part of the cart's code between separators, whole up to the code's
// largest size (the tab's copy is as large as the code, so no part is ever longer).
TEST_F(Destinations, ACodeTabHoldsThePartWholeAtTheCodesLargestSize) {
  for (size_t len : {(size_t)KQ_CODE_BUFFER - 2, (size_t)KQ_CODE_BUFFER - 1}) {
    SCOPED_TRACE(len);
    std::string code(len, 'k');
    code.replace(100, 6, "\n-->8\n");
    memcpy(cart_state.cart->code, code.c_str(), len + 1);
    EXPECT_EQ(std::string(zandev_tab_text(0)), code.substr(0, 100));
    EXPECT_EQ(std::string(zandev_tab_text(1)), code.substr(106));
    EXPECT_EQ(std::string(zandev_tab_text(2)), "");
  }
  // the last tab takes the rest, separators and all
  std::string parts;
  for (int i = 0; i <= KQ_CODE_TABS; i++) parts += (i ? "\n-->8\n" : "") + std::to_string(i);
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "%s", parts.c_str());
  EXPECT_EQ(std::string(zandev_tab_text(KQ_CODE_TABS - 2)), "14");
  EXPECT_EQ(std::string(zandev_tab_text(KQ_CODE_TABS - 1)), "15\n-->8\n16");
}

// The nth line of a text is copied into a buffer sized by the text: the whole text as its only
// line, the last line up to the text's end, and past the last, "<eof>".
TEST(NthLine, TheLineIsCopiedAtTheTextsEndsAndOnePast) {
  struct Case {
    const char *text;
    int n;
    const char *want;
  };
  const Case cases[] = {
      {"whole", 1, "whole"}, {"a\nlast", 2, "last"}, {"a\nlast", 3, "<eof>"}, {"a\nb\n", 3, ""},
      {"", 1, ""},           {"x", 0, "<eof>"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // a copy exactly the text's size, so reading past it is seen
    std::unique_ptr<char[]> text(new char[strlen(c.text) + 1]);
    memcpy(text.get(), c.text, strlen(c.text) + 1);
    EXPECT_STREQ(get_nth_line_raw(text.get(), c.n), c.want);
  }
}

// A cart's id is the name before ".kq", up to 1,023 characters (the id's buffer and its
// terminator); a longer name is cut there.
TEST(LibraryId, TheIdFillsItsBufferAtItsEndsAndOnePast) {
  for (size_t len : {1022u, 1023u, 1024u, 1025u}) {
    SCOPED_TRACE(len);
    const std::string path = "/carts/" + std::string(len, 'l') + ".kq.png";
    EXPECT_EQ(std::string(get_lid_from_filename(path.c_str())),
              std::string(std::min<size_t>(len, 1023), 'l'));
  }
  // The id is read back from ".kq" over lower-case letters, digits, '_' and '-': each end of the
  // letters and digits, and the character past it; a name with no folder is read to its first
  // character and not before it (each path in a buffer of its own size).
  struct Case {
    const char *path, *id;
  };
  const Case cases[] = {{"game.kq", "game"}, {"/c/`az.kq", "az"}, {"/c/{z.kq", "z"},
                        {"/c//09.kq", "09"}, {"/c/:9.kq", "9"},   {"/c/A_-b.kq", "_-b"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<char[]> path(new char[strlen(c.path) + 1]);
    memcpy(path.get(), c.path, strlen(c.path) + 1);
    EXPECT_STREQ(get_lid_from_filename(path.get()), c.id);
  }
}

namespace {

// The editors' tabs, as the code editor holds them.
std::string editor_tabs[KQ_CODE_TABS];

void install_editor_tabs() {
  for (std::string &t : editor_tabs) t.clear();
  zandev_editors.install_entries([](EditorServices &e) {
    e.zandev_code_tab_text = [](int i) { return editor_tabs[i].c_str(); };
    e.zandev_set_code_tab_text = [](int i, const char *t) { editor_tabs[i] = t; };
  });
}

}  // namespace

// The editors' tabs joined into the cart's code: whole up to the code's largest size
// (KQ_CODE_BUFFER - 1 characters) and cut there one past. A separator is never written in part,
// and a tab whose separator does not fit is not joined at all, so that no tab's text runs on into
// the one before it.
TEST_F(Destinations, TabsJoinIntoTheCodeAtItsEndsAndOnePast) {
  install_editor_tabs();
  constexpr size_t kMax = KQ_CODE_BUFFER - 1;
  struct Case {
    size_t first, second;   // the tabs' lengths; no second tab when 0
    std::string want_tail;  // the code's last characters
    size_t want_len;
  };
  const Case cases[] = {
      {kMax - 1, 0, "aa", kMax - 1},    {kMax, 0, "aa", kMax},
      {kMax + 1, 0, "aa", kMax},        {kMax - 8, 1, "\n-->8\nb", kMax - 1},
      {kMax - 7, 1, "\n-->8\nb", kMax}, {kMax - 7, 2, "\n-->8\nb", kMax},
      {kMax - 6, 1, "a\n-->8\n", kMax},  // the separator is the last that fits
      {kMax - 5, 1, "aa", kMax - 5},     // no room for the separator: the next tab is not joined
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.second));
    editor_tabs[0] = std::string(c.first, 'a');
    editor_tabs[1] = std::string(c.second, 'b');
    cart_state.cart->code[0] = 0;
    merge_code_from_tabs();
    const std::string code = cart_state.cart->code;
    EXPECT_EQ(code.size(), c.want_len);
    EXPECT_EQ(code.substr(code.size() - c.want_tail.size()), c.want_tail);
  }
  // every tab is joined, the last too
  std::string want;
  for (int i = 0; i < KQ_CODE_TABS; i++) {
    editor_tabs[i] = std::to_string(i);
    want += (i ? "\n-->8\n" : "") + std::to_string(i);
  }
  merge_code_from_tabs();
  EXPECT_EQ(std::string(cart_state.cart->code), want);
}

// The cart's code split into the editors' tabs: each part whole, up to the code's largest size
// (the part's copy is as large as the code, so no part is ever longer).
TEST_F(Destinations, CodeSplitsIntoTabsAtTheCodesLargestSize) {
  install_editor_tabs();
  for (size_t len : {(size_t)KQ_CODE_BUFFER - 2, (size_t)KQ_CODE_BUFFER - 1}) {
    SCOPED_TRACE(len);
    std::string code(len, 's');
    code.replace(len - 8, 6, "\n-->8\n");
    memcpy(cart_state.cart->code, code.c_str(), len + 1);
    split_code_to_tabs();
    EXPECT_EQ(editor_tabs[0], code.substr(0, len - 8));
    EXPECT_EQ(editor_tabs[1], "ss");
    EXPECT_EQ(editor_tabs[2], "");
    code.replace(len - 8, 6, "ssssss");
    memcpy(cart_state.cart->code, code.c_str(), len + 1);
    split_code_to_tabs();
    EXPECT_EQ(editor_tabs[0], code);
    EXPECT_EQ(editor_tabs[1], "");
  }
  // the last tab takes the rest, separators and all
  std::string parts;
  for (int i = 0; i <= KQ_CODE_TABS; i++) parts += (i ? "\n-->8\n" : "") + std::to_string(i);
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "%s", parts.c_str());
  split_code_to_tabs();
  EXPECT_EQ(editor_tabs[KQ_CODE_TABS - 2], "14");
  EXPECT_EQ(editor_tabs[KQ_CODE_TABS - 1], "15\n-->8\n16");
}

// A named cart beside the working cart: its folder joined with the name is held to a host path's
// 1,023 characters (KELM_PATH_MAX - 1) before the path is kept, so the kept path never reaches
// its buffer. The largest join is read; the first longer one is refused as outside the folder.
TEST_F(Destinations, ANamedCartsPathIsHeldAtItsEndsAndOnePast) {
  const std::string root = rt_test::temp_home() + "/named";
  ASSERT_TRUE(mkdir(root.c_str(), 0755) == 0 || errno == EEXIST);
  std::string folder = root;
  while (folder.size() < 900) {
    folder += "/" + std::string(std::min<size_t>(200, 900 - folder.size() - 1), 'f');
    ASSERT_TRUE(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) << folder;
  }
  ASSERT_EQ(folder.size(), 900u);
  snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s/game.kq", root.c_str());
  cart("memset(0x8000, 9, 4) r = cstore(0, 0x8000, 4, 'b.kq')");
  ASSERT_EQ(number("r"), 4) << error_log();
  const std::string stored = root + "/b.kq";
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s/game.kq", folder.c_str());
  for (size_t len : {(size_t)KELM_PATH_MAX - 2, (size_t)KELM_PATH_MAX - 1, (size_t)KELM_PATH_MAX,
                     (size_t)KELM_PATH_MAX + 1}) {
    SCOPED_TRACE(len);
    const std::string name = std::string(len - folder.size() - 1 - 3, 'n') + ".kq";
    const std::string placed = folder + "/" + name;
    ASSERT_EQ(placed.size(), len);
    ASSERT_EQ(rename(stored.c_str(), placed.c_str()), 0);
    const bool read = len < (size_t)KELM_PATH_MAX;
    const std::string said = rt_test::console_output(
        [&] { cart("memset(0x9000, 0, 4) r = reload(0x9000, 0, 4, '" + name + "') p = peek(0x9003)"); });
    EXPECT_EQ(number("r"), read ? 4 : 0) << error_log();
    EXPECT_EQ(number("p"), read ? 9 : 0);
    EXPECT_EQ(said.find("reload: ") != std::string::npos, !read) << said;
    ASSERT_EQ(rename(placed.c_str(), stored.c_str()), 0);
  }
  pstate.root_path[0] = 0;
  cart_state.cart_filename[0] = 0;
}

// A runtime error's traceback is read a line at a time, each cut to 511 characters; a function's
// name is told cut to 255. Names whose frame lines run from under the cut to past it (the frame's
// text around the name is about 50 characters: lines of about 505 to 520) are each told the same.
TEST_F(Destinations, ATracebackLineFillsItsCopyAtItsEndsAndOnePast) {
  for (size_t len = 455; len <= 470; len++) {
    SCOPED_TRACE(len);
    const std::string name(len, 'q');
    const std::string said = rt_test::console_output(
        [&] { cart("function " + name + "()\n local a = nil\n a.b = 1\nend\n" + name + "()\n"); });
    EXPECT_NE(said.find("in " + name.substr(0, 255) + " line "), std::string::npos) << said;
  }
  // Ten lines of the traceback are read, its heading among them: nine frames are told.
  std::string nested = "function f1() local a = nil a.b = 1 end\n";
  for (int i = 2; i <= 12; i++)
    nested += "function f" + std::to_string(i) + "() f" + std::to_string(i - 1) + "() end\n";
  const std::string said = rt_test::console_output([&] { cart(nested + "f12()\n"); });
  std::string told;
  for (int i = 1; i <= 12; i++)
    if (said.find("in f" + std::to_string(i) + " line") != std::string::npos)
      told += "f" + std::to_string(i) + " ";
  EXPECT_EQ(told, "f1 f2 f3 f4 f5 f6 f7 f8 f9 ") << said;
}

// A program's chunk (its text between the header and the footer) is held in a buffer of 262,144
// bytes. A cart is refused past 65,536 characters and a prompt line takes one include, so no
// chunk of theirs comes near it: the largest cart runs whole, its footer calling _init. A text
// given whole to run fills the buffer to its last byte and, one past, is cut there.
TEST_F(Destinations, AProgramsChunkFillsItsBufferAtItsEndsAndOnePast) {
  std::string largest = "function _init() ran = true end --";
  largest += std::string(65536 - largest.size(), 'c');
  cart(largest);
  EXPECT_EQ(text("ran"), "true") << error_log();

  constexpr size_t kChunk = 262144;
  const std::string footer = "\n _end_of_program = 1 \n";
  for (size_t total : {kChunk - 2, kChunk - 1, kChunk}) {
    SCOPED_TRACE(total);
    const std::string program = "--" + std::string(total - footer.size() - 2, 'c');
    run_program(program.c_str(), RUN_PROMPT_CHUNK);
    const std::string chunk = zandev_last_chunk();
    EXPECT_EQ(chunk.size(), std::min(total, kChunk - 1));
    EXPECT_EQ(chunk.substr(0, program.size()), program);
    if (total < kChunk) {
      EXPECT_EQ(chunk.substr(program.size()), footer);
    }
    frames(2);
  }
}
