// The desktop's work tools under load, driven as a user would: the code editor with a large
// file (edits and their undo within the editor's memory, a file too large refused at once), the
// terminal's help and its scrolled view, the label of a running cart in its picture form, and
// the exported players' icon made from it.
// TV_DESKTOP_SHOTS=folder keeps a PNG of each screen checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/fs/qoi.h"

namespace {

using namespace tv_screen;

constexpr uint32_t kOut = 0xf2f0d8, kHint = 0x9a9aa6, kErr = 0xe86a5c, kTerminalBg = 0x1a1c2c;
constexpr uint32_t kPanel = 0x44444f;  // the code editor's bottom line

bool on_terminal(const std::string &s, uint32_t fg = kOut) { return find_text(s, fg, kTerminalBg) >= 0; }

class Workbench : public ::testing::Test {
 protected:
  static inline std::string home, user;
  static inline bool started = false;

  static void SetUpTestSuite() {
    choose_video_driver();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    home = vt_test::make_temp_dir("tvbench");
    user = make_user(home);
  }

  void SetUp() override { ASSERT_TRUE(boot_desktop(user, &started)); }

  // A file of the drive; "" while it has not the size of `like` (the whole file is read only
  // once it may be the one awaited).
  static std::string drive(const std::string &path, const std::string &like = "") {
    struct stat st {};
    const std::string host = user + "/drive" + path;
    if (!like.empty() && (stat(host.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != like.size()))
      return "";
    return vt_test::read_file(host);
  }

  // A cart folder /name whose program draws one colour and whose label is `label`, 480x270
  // pixels of 0xRRGGBB.
  static void write_labelled_cart(const std::string &name, const std::vector<uint32_t> &label) {
    mkdir((user + "/drive/" + name).c_str(), 0755);
    vt_test::write_file(user + "/drive/" + name + "/main.lua", "function _draw() cls(3) end\n");
    std::vector<uint8_t> rgba(480 * 270 * 4, 255);
    for (size_t i = 0; i < label.size(); i++) {
      rgba[4 * i] = label[i] >> 16 & 255;
      rgba[4 * i + 1] = label[i] >> 8 & 255;
      rgba[4 * i + 2] = label[i] & 255;
    }
    const tvfs::QoiDescription d{480, 270, 4, 1};
    size_t len = 0;
    uint8_t *qoi = tvfs::qoi_encode(rgba.data(), &d, &len);
    ASSERT_NE(qoi, nullptr);
    vt_test::write_file(user + "/drive/" + name + "/label.qoi",
                        std::string(reinterpret_cast<char *>(qoi), len));
    free(qoi);
  }

  // Exports the cart /name from the terminal and reads its players' icon: 16x16 pixels, each
  // eight times as large in the file, as 0xAARRGGBB row by row.
  static void export_icon(const std::string &name, std::vector<uint32_t> *icon) {
    type_line("export /" + name);
    const std::string done = "exported " + name + " to /exports/" + name + ":";
    ASSERT_TRUE(wait_until([&] { return on_terminal(done); }));
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    const std::string path = user + "/drive/exports/" + name + "/linux/" + name + ".png";
    ASSERT_EQ(lodepng_decode32_file(&px, &w, &h, path.c_str()), 0u) << path;
    ASSERT_EQ(w * h, 128u * 128u);
    icon->assign(16 * 16, 0);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        const unsigned char *p = px + 4 * ((8 * y + 4) * 128 + 8 * x + 4);
        (*icon)[y * 16 + x] = static_cast<uint32_t>(p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2]);
      }
    free(px);
  }
};

constexpr const char *kRawHeader = "--[[vok_format=\"raw\"]]\n";

// A 2 MB text takes 300 groups of edits and the undo of every one: the history keeps the
// changes, not copies of the text, so the editor stays within its memory.
TEST_F(Workbench, ALargeFileTakesThreeHundredEditsAndTheirUndo) {
  const std::string text = numbered_text(2 * 1024 * 1024);
  vt_test::write_file(user + "/drive/big.txt", text);
  type_line("edit /big.txt");
  ASSERT_TRUE(wait_until([] { return find_text("line 1/", kHint, kPanel) >= 0; }))
      << "the editor did not open";
  keep_shot("big_open");

  // each round types two letters at the start of a line and moves down: a group of its own
  for (int round = 0; round < 300; round++) {
    push_text("ab");
    frames(1);
    push_key(SDL_SCANCODE_DOWN);
    push_key(SDL_SCANCODE_DOWN, false);
    push_key(SDL_SCANCODE_HOME);
    push_key(SDL_SCANCODE_HOME, false);
    frames(1);
  }
  ASSERT_TRUE(wait_until([] { return find_text("line 301/", kHint, kPanel) >= 0; }))
      << "the editor did not take every edit";
  EXPECT_TRUE(find_text("/big.txt (changed)", kHint, kPanel) >= 0);
  keep_shot("big_edited");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  std::string edited;
  for (size_t at = 0, n = 0; at < text.size(); n++) {
    const size_t end = text.find('\n', at);
    edited += std::string(n < 300 ? "ab" : "") + text.substr(at, end + 1 - at);
    at = end + 1;
  }

  // Every group undone (and a few more presses): the text as it was; then a redo. A key pushed
  // into the queue is down for its frame only, so Ctrl is pushed again every frame until the
  // end: were the editor to take two frames at once, no release of Ctrl would come between.
  auto with_ctrl = [](SDL_Scancode key, int presses) {
    push_key(SDL_SCANCODE_LCTRL);
    for (int i = 0; i < presses; i++) {
      push_key(key);
      push_key(key, false);
    }
    frames(1);
  };
  // the file holds `want`, and the editor has drawn itself as saved since (the next key then
  // finds it waiting)
  auto saved_as = [&](const std::string &want) {
    for (int f = 0; f < 600; f++) {
      if (drive("/big.txt", want) == want && find_text("/big.txt (changed)", kHint, kPanel) < 0 &&
          find_text("/big.txt", kHint, kPanel) >= 0)
        return true;
      with_ctrl(SDL_SCANCODE_UNKNOWN, 0);
    }
    return false;
  };
  // (a save reads the file back, to tell a later change on the drive: a moment for a large one)
  ASSERT_TRUE(saved_as(kRawHeader + edited)) << "the edits were not saved";
  for (int batch = 0; batch < 31; batch++) with_ctrl(SDL_SCANCODE_Z, 10);
  with_ctrl(SDL_SCANCODE_S, 1);
  const bool undone = saved_as(kRawHeader + text);
  keep_shot("big_undone");
  ASSERT_TRUE(undone) << "the undo did not reach the start";
  EXPECT_TRUE(find_text("line 1/", kHint, kPanel) >= 0);
  with_ctrl(SDL_SCANCODE_Y, 1);
  with_ctrl(SDL_SCANCODE_S, 1);
  EXPECT_TRUE(saved_as(kRawHeader + ("ab" + text))) << "redo brings the first group back";
  push_key(SDL_SCANCODE_LCTRL, false);
  frames(1);
}

// The history is bounded by what its lines take: two indents of every line of a 2 MB text keep
// more than it holds, so the older goes; undo then takes back only the later one.
TEST_F(Workbench, TheHistoryKeepsWithinItsMemory) {
  const std::string text = numbered_text(2 * 1024 * 1024);
  vt_test::write_file(user + "/drive/wide.txt", text);
  type_line("edit /wide.txt");
  ASSERT_TRUE(wait_until([] { return find_text("line 1/", kHint, kPanel) >= 0; }));
  press(SDL_SCANCODE_A, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_TAB);
  const bool first = wait_until([] { return find_text(" col 3", kHint, kPanel) >= 0; });
  keep_shot("history_first");
  ASSERT_TRUE(first) << "no first indent";
  press(SDL_SCANCODE_TAB);
  ASSERT_TRUE(wait_until([] { return find_text(" col 5", kHint, kPanel) >= 0; })) << "no second indent";
  // Ctrl pushed every frame from here on, so no release of it comes between the keys
  auto with_ctrl = [](SDL_Scancode key) {
    push_key(SDL_SCANCODE_LCTRL);
    if (key != SDL_SCANCODE_UNKNOWN) {
      push_key(key);
      push_key(key, false);
    }
    frames(1);
  };
  with_ctrl(SDL_SCANCODE_Z);
  for (int f = 0; f < 600 && find_text(" col 3", kHint, kPanel) < 0; f++) with_ctrl(SDL_SCANCODE_UNKNOWN);
  with_ctrl(SDL_SCANCODE_Z);
  with_ctrl(SDL_SCANCODE_S);
  std::string once = kRawHeader;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    once += "  " + text.substr(at, end + 1 - at);
    at = end + 1;
  }
  once += "  ";  // the empty last line is indented too (the cursor ends there: col 3, then col 5)
  bool saved = false;
  for (int f = 0; f < 600 && !saved; f++) {
    saved = drive("/wide.txt", once) == once;
    with_ctrl(SDL_SCANCODE_UNKNOWN);
  }
  push_key(SDL_SCANCODE_LCTRL, false);
  frames(1);
  keep_shot("history_bounded");
  EXPECT_TRUE(saved) << "the first indent stays: its undo was dropped to keep the history small";
}

// A file the editor cannot hold is refused when it is opened, with the reason; nothing is
// written to it.
TEST_F(Workbench, AFileTooLargeToEditIsRefusedAtOnce) {
  const std::string text = numbered_text(15 * 1024 * 1024);
  vt_test::write_file(user + "/drive/huge.txt", text);
  type_line("edit /huge.txt");
  ASSERT_TRUE(wait_until([] {
    return on_terminal("edit: /huge.txt is too large to edit (15.0 MB; the code editor holds up to 3 MB)",
                       kErr);
  }));
  keep_shot("huge_refused");
  EXPECT_EQ(drive("/huge.txt"), text);
}

// An editor that fails keeps the user's text: before its window shows the error, the changed
// file is written beside itself and the error says where. (The failure here is a dropped item
// whose place is no path, which the editor does not expect.)
TEST_F(Workbench, AFailingEditorKeepsTheChangedText) {
  vt_test::write_file(user + "/drive/notes.txt", "first line\n");
  type_line("edit /notes.txt");
  ASSERT_TRUE(wait_until([] { return find_text("line 1/", kHint, kPanel) >= 0; }));
  push_text("kept ");
  frames(2);
  Process *editor = nullptr;
  for (int i = 0; i < get_process_count(); i++)
    if (Process *p = get_process_by_index(i); p != nullptr && strcmp(p->name, "notes.txt") == 0) editor = p;
  ASSERT_NE(editor, nullptr);
  send_process_message_string(editor, "{event=\"drop_items\",items={{location={}}}}");
  ASSERT_TRUE(wait_until([&] { return !drive("/notes.unsaved.txt").empty(); })) << "no copy beside the file";
  EXPECT_EQ(drive("/notes.unsaved.txt"), std::string(kRawHeader) + "kept first line\n");
  EXPECT_EQ(drive("/notes.txt"), "first line\n") << "the file itself is as it was saved";
  frames(4);
  keep_shot("editor_failed");
  EXPECT_TRUE(on_terminal("the changed text is kept in /notes.unsaved.txt", kErr)) << "the window says where";
}

// The code editor as a newcomer types into it: a block typed line by line gets its end back at
// the block's indent, a line number of five digits shows whole (the last line, 10002, is empty), and a long
// file name still labels its tab.
TEST_F(Workbench, TheCodeEditorKeepsBlocksNumbersAndLongNamesReadable) {
  type_line("edit /blk.lua");
  ASSERT_TRUE(wait_until([] { return find_text("line 1/", kHint, kPanel) >= 0; }));
  // (each new line starts at the indent of the one before it)
  for (const char *line : {"function f()", "  x = 1", "if x then", "  y = 2", "end", "end", "f()"}) {
    push_text(line);
    frames(1);
    press(SDL_SCANCODE_RETURN);
  }
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  const std::string want = "function f()\n  x = 1\n  if x then\n    y = 2\n  end\nend\nf()\n";
  EXPECT_TRUE(wait_until([&] { return drive("/blk.lua", kRawHeader + want) == kRawHeader + want; }, 120))
      << drive("/blk.lua");
  keep_shot("code_block_typed");

  std::string lines;
  for (int i = 1; i <= 10001; i++) lines += "x = " + std::to_string(i) + "\n";
  vt_test::write_file(user + "/drive/many.lua", lines);
  click(30, 150);  // the terminal takes the keys back
  frames(4);
  type_line("edit /many.lua");
  ASSERT_TRUE(wait_until([] { return find_text("line 1/", kHint, kPanel) >= 0; }));
  press(SDL_SCANCODE_END, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_until([] { return find_text("10002", kOut, kPanel) >= 0; }, 60))
      << "the number shows whole";
  keep_shot("code_line_10001");

  const std::string name = std::string(246, 'n') + ".lua";
  vt_test::write_file(user + "/drive/" + name, "-- long\n");
  click(30, 150);
  frames(4);
  type_line("edit /" + name);
  ASSERT_TRUE(wait_until([] { return find_text("line 1/", kHint, kPanel) >= 0; }));
  frames(4);
  EXPECT_TRUE(find_text(std::string(40, 'n'), 0xffffff, kTerminalBg) >= 0) << "the tab shows the name";
  keep_shot("code_long_name");
}

// Help finds the sharing commands and the functions carts call: `help` lists export, `help
// NAME` gives the call form of a command or function, and every function a program can call
// has its help (a program checks that for itself).
TEST_F(Workbench, HelpCoversTheCommandsAndEveryFunction) {
  type_line("help");
  EXPECT_TRUE(on_terminal("  export CART      stand-alone players of a cart"));
  EXPECT_TRUE(on_terminal("  run FILE         run a .lua program or a cart in a window of its own"));
  keep_shot("help_list");
  type_line("cls");
  struct Case {
    const char *topic, *form, *what;
  } cases[] = {
      {"export", "export CART",
       "  stand-alone players of a cart (a .tvq file or a folder holding main.lua) for"},
      {"map", "map([mx], [my], [sx], [sy], [mw], [mh], [flags])", "  draws the cart's map"},
      {"edit", "edit FILE",
       "  a file in its editor: .lua and .txt code, .gfx graphics, .map map, .sfx sound;"},
      {"files", "files [folder]", "  the file browser on a folder (the current one when none is given)"},
      {"fb_text", "fb_text(x, y, text, colour)", "  writes text at x, y in the system font"},
  };
  for (const Case &c : cases) {
    type_line(std::string("help ") + c.topic);
    EXPECT_TRUE(on_terminal(c.form)) << c.topic;
    EXPECT_TRUE(on_terminal(c.what, kHint)) << c.topic;
    keep_shot(std::string("help_") + c.topic);
    type_line("cls");
  }
  type_line("help export");
  EXPECT_TRUE(on_terminal(
      "  In Lua: load(fetch(\"/system/lib/export.lua\"), \"@export.lua\")() then export_cart(path),", kHint));
  type_line("cls");
  type_line("help api draw");
  EXPECT_TRUE(on_terminal("  map([mx], [my], [sx], [sy], [mw], [mh], [flags])"));
  type_line("cls");
}

// PageUp keeps the terminal's window full: back by half a window, never past the first line,
// with the typed line below the bottom edge until PageDown brings it back.
TEST_F(Workbench, TheTerminalScrollsBackAWholeWindow) {
  type_line("for i = 1, 60 do print(\"row \" .. i) end");
  ASSERT_TRUE(on_terminal("row 60"));
  press(SDL_SCANCODE_PAGEUP);
  frames(2);
  keep_shot("terminal_pageup");
  // 28 rows: two lines of welcome, the typed line and 60 rows, and the prompt
  EXPECT_TRUE(on_terminal("row 20"));
  EXPECT_TRUE(on_terminal("row 47"));
  EXPECT_FALSE(on_terminal("row 48"));
  EXPECT_FALSE(on_terminal("row 19"));
  for (int i = 0; i < 4; i++) press(SDL_SCANCODE_PAGEUP);
  frames(2);
  keep_shot("terminal_top");
  EXPECT_TRUE(on_terminal("Tarvolin Workstation OS"));
  EXPECT_TRUE(on_terminal("row 25")) << "the window stays full at the first line";
  EXPECT_FALSE(on_terminal("row 26"));
  for (int i = 0; i < 5; i++) press(SDL_SCANCODE_PAGEDOWN);
  frames(2);
  EXPECT_TRUE(on_terminal("row 60"));
  EXPECT_TRUE(on_terminal("/> ", 0x9fc46b));
}

// F7 while a cart runs takes the label of that cart: its display, scaled to the label's size,
// stored in the cart; the cart's picture form then shows it.
TEST_F(Workbench, TheLabelKeyLabelsTheRunningCartAndItsPicture) {
  mkdir((user + "/drive/lab").c_str(), 0755);
  vt_test::write_file(user + "/drive/lab/main.lua",
                      "function _draw() cls(12) rectfill(0, 0, 127, 79, 8) end\n");
  type_line("run /lab");
  ASSERT_TRUE(wait_until([] { return area_of(0xf2b35a).count >= 128 * 80; }));
  press(SDL_SCANCODE_F7);
  const std::string qoi_path = user + "/drive/lab/label.qoi";
  ASSERT_TRUE(wait_until([&] { return !vt_test::read_file(qoi_path).empty(); })) << "no label in the cart";
  keep_shot("label_taken");
  const std::string qoi = vt_test::read_file(qoi_path);
  tvfs::QoiDescription d{};
  uint8_t *label = tvfs::qoi_decode(reinterpret_cast<const uint8_t *>(qoi.data()), qoi.size(), &d, 4);
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(d.width * d.height, 480u * 270u);
  auto at = [&](int x, int y) {
    const uint8_t *p = label + 4 * (y * 480 + x);
    return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  // the 256x160 display fills the height: 432x270 from x 24
  EXPECT_EQ(at(5, 100), 0u);
  EXPECT_EQ(at(30, 10), 0x6b7a99u);    // colour 8, the display's top-left quarter
  EXPECT_EQ(at(400, 200), 0xf2b35au);  // colour 12
  EXPECT_EQ(at(475, 100), 0u);
  free(label);

  // the cart saved in its picture form carries the label in the picture
  type_line(
      "mkdir(\"/lab.tvq.png\") for _, n in ipairs(ls(\"/lab\")) do cp(\"/lab/\" .. n, \"/lab.tvq.png/\" .. "
      "n) end");
  const std::string png_path = user + "/drive/lab.tvq.png";
  unsigned char *png = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_TRUE(wait_until([&] {
    free(png);
    png = nullptr;
    return lodepng_decode32_file(&png, &w, &h, png_path.c_str()) == 0 && w == 512 && h == 384 &&
           (png[4 * ((38 + 200) * 512 + 16 + 400)] & 0xF8) == (0xf2 & 0xF8);
  })) << "the picture cart shows no label";
  auto card = [&](int x, int y) {
    const unsigned char *p = png + 4 * ((38 + y) * 512 + 16 + x);
    return static_cast<uint32_t>((p[0] & 0xF8) << 16 | (p[1] & 0xF8) << 8 | (p[2] & 0xF8));
  };
  EXPECT_EQ(card(30, 10), 0x6b7a99u & 0xF8F8F8);
  EXPECT_EQ(card(5, 100), 0u);
  free(png);
}

// A cart cut short is refused by the exporter, and the refused export leaves no folder.
TEST_F(Workbench, ARefusedExportLeavesNoFolder) {
  vt_test::write_file(user + "/drive/cut.tvq",
                      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n");
  type_line("export /cut.tvq");
  ASSERT_TRUE(wait_until([] {
    const char *s = "no end marker (cut short)";
    return on_terminal(s, kErr) || on_terminal(s);
  }));
  struct stat st {};
  EXPECT_NE(stat((user + "/drive/exports/cut").c_str(), &st), 0) << "the refused export left its folder";
}

// The exported players' icon is made from the cart's label: its middle square, each icon pixel
// the colour most of its part shows, black as the darkest colour that is not clear.
TEST_F(Workbench, TheExportedIconComesFromTheLabel) {
  // a black band along the top, then mint on the left half and red on the right
  std::vector<uint32_t> label(480 * 270);
  for (int y = 0; y < 270; y++)
    for (int x = 0; x < 480; x++) label[y * 480 + x] = y < 68 ? 0 : x < 240 ? 0x4ad0a0 : 0xe86a5c;
  ASSERT_NO_FATAL_FAILURE(write_labelled_cart("shot", label));

  std::vector<uint32_t> icon;
  ASSERT_NO_FATAL_FAILURE(export_icon("shot", &icon));
  auto at = [&](int x, int y) { return icon[y * 16 + x]; };
  EXPECT_EQ(at(2, 1), 0xff141418u) << "black, as the darkest colour";
  EXPECT_EQ(at(2, 10), 0xff4ad0a0u);
  EXPECT_EQ(at(6, 15), 0xff4ad0a0u);
  EXPECT_EQ(at(9, 10), 0xffe86a5cu);
  EXPECT_EQ(at(15, 4), 0xffe86a5cu);
}

// A typical label, thin lines and a word of small text on one colour: the icon keeps them where
// they stand, not one flat colour; a part of the label with nothing on it stays that colour.
TEST_F(Workbench, TheExportedIconKeepsThinLinesAndText) {
  constexpr uint32_t kBack = 0x4ad0a0, kInk = 0xe86a5c;
  std::vector<uint32_t> label(480 * 270, kBack);
  for (int x = 105; x < 375; x++) label[100 * 480 + x] = kInk;  // a line across, icon row 5
  for (int y = 0; y < 270; y++) label[y * 480 + 300] = kInk;    // a line down, icon column 11
  // "TARVOLIN" in the system font at twice its size, from (130, 200): icon row 11 and 12
  const std::string word = "TARVOLIN";
  for (size_t i = 0; i < word.size(); i++)
    for (int r = 0; r < 5; r++)
      for (int c = 0; c < 3; c++)
        if ((font().at(word[i]).at(r) - '0') >> (2 - c) & 1)
          for (int k = 0; k < 4; k++)
            label[(200 + 2 * r + k / 2) * 480 + 130 + 8 * static_cast<int>(i) + 2 * c + k % 2] = kInk;
  ASSERT_NO_FATAL_FAILURE(write_labelled_cart("thin", label));

  type_line("cls");
  std::vector<uint32_t> icon;
  ASSERT_NO_FATAL_FAILURE(export_icon("thin", &icon));
  auto at = [&](int x, int y) { return icon[y * 16 + x] & 0xffffff; };
  // every icon pixel is ink where its part of the label holds ink, else the label's colour
  int ink = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int inked = 0;
      for (int ly = y * 270 / 16; ly < (y + 1) * 270 / 16; ly++)
        for (int lx = 105 + x * 270 / 16; lx < 105 + (x + 1) * 270 / 16; lx++)
          inked += label[ly * 480 + lx] == kInk;
      SCOPED_TRACE(testing::Message() << "icon pixel " << x << "," << y << " over " << inked << " inked");
      if (inked == 0) {
        EXPECT_EQ(at(x, y), kBack);
      }
      if (inked >= 12) {
        EXPECT_EQ(at(x, y), kInk);
      }
      ink += at(x, y) == kInk;
    }
  EXPECT_GE(ink, 16 + 15 + 4) << "the two lines and the word";
}

}  // namespace
