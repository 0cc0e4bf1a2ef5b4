// Ctrl+Q quits at once, without a question: the shut-down it runs before the process ends (the
// console's exit callback, then the engine's exit) keeps unsaved changes in the per-user backup
// folder, and the next start names that backup on the prompt, once.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "console/runtime/services.h"
#include "engine/program.h"
#include "engine/save.h"
#include "console/runtime/machine.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/path.h"
#include "tests/support/run_program.h"

namespace {

class QuitBackup : public shell_test::Console {
 protected:
  static std::vector<std::string> files_in(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  // The console text with its lines joined, so that a long name wrapped at the screen's edge
  // reads whole.
  std::string joined_screen() {
    std::string text;
    for (const std::string &line : screen_lines()) text += line.size() == 32 ? line : line + "\n";
    return text;
  }
};

TEST_F(QuitBackup, NextStartNamesTheBackupOfUnsavedChanges) {
  boot_to_prompt();
  ASSERT_TRUE(files_in(shell_test::backup_folder()).empty());
  zandev_cart_poke(cart_state.cart, 0, 0x77);  // a sprite pixel changed and not saved
  kelm_main_exit();                            // the quit's shut-down

  const std::vector<std::string> kept = files_in(shell_test::backup_folder());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find("untitled.kq"), std::string::npos) << kept[0];

  boot_to_prompt();
  const std::string shown = joined_screen();
  EXPECT_NE(shown.find("unsaved changes were kept in\n" + std::string(kBackupFolder) + "/" + kept[0] +
                       "\nload them with:\nload @backup/" + kept[0] + "\n"),
            std::string::npos)
      << shown;

  // Said once: the start after that, with nothing unsaved in between, says nothing of it.
  kelm_exit();
  boot_to_prompt();
  EXPECT_EQ(joined_screen().find("unsaved changes"), std::string::npos) << joined_screen();
  EXPECT_EQ(files_in(shell_test::backup_folder()).size(), 1u);
}

// The line the start shows, typed as it is, brings the unsaved cart back; it has no file among
// the carts until it is saved under a name.
// The note of a kept backup is read into the caller's room: nothing into no room (the note
// stays), nothing into one byte, one byte into two, and a longer note cut to the room with its
// closing zero inside it.
TEST_F(QuitBackup, NoteReadIntoRoomsAtTheirEndsAndOnePast) {
  boot_to_prompt();
  char path[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("unsaved_backup.txt", path);
  struct Case {
    const char *note;
    int room;
    bool named;
    const char *read;
    bool kept;
  };
  for (const Case &c : {Case{"x", 0, false, "n", true}, Case{"x", 1, false, "", false},
                        Case{"x", 2, true, "x", false}, Case{"abc", 2, true, "a", false}}) {
    ASSERT_TRUE(vt_test::write_file(path, c.note));
    std::vector<char> room((size_t)std::max(c.room, 1), 'n');
    EXPECT_EQ(take_quit_backup_note(room.data(), c.room), c.named) << c.note << " " << c.room;
    EXPECT_EQ(std::string(room.data(), strnlen(room.data(), room.size())), c.read) << c.note << " " << c.room;
    EXPECT_EQ(kelm_file_exists(path) != 0, c.kept) << c.note << " " << c.room;
    remove(path);
  }
}

TEST_F(QuitBackup, TheNamedBackupLoads) {
  boot_to_prompt();
  zandev_cart_poke(cart_state.cart, 0, 0x77);
  kelm_main_exit();
  const std::vector<std::string> kept = files_in(shell_test::backup_folder());
  ASSERT_EQ(kept.size(), 1u);

  boot_to_prompt();
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0), 0);
  const std::string shown = joined_screen();
  const size_t at = shown.find("\nload @backup/");
  ASSERT_NE(at, std::string::npos) << shown;
  const std::string line = shown.substr(at + 1, shown.find('\n', at + 1) - at - 1);
  enter(line);
  settle();
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0), 0x77);
  EXPECT_STREQ(cart_state.cart_filename, "");
  EXPECT_NE(joined_screen().find("loaded @backup/" + kept[0]), std::string::npos) << joined_screen();
  EXPECT_FALSE(detect_unsaved_changes());

  // The backup command names the backup it keeps by the same kind of name.
  enter("cls");
  enter("backup");
  settle();
  const std::string said = joined_screen();
  EXPECT_NE(said.find("backed up\nas @backup/"), std::string::npos) << said;
  const size_t as = said.find("\nas @backup/");
  ASSERT_NE(as, std::string::npos);
  const std::string named = said.substr(as + 12, said.find('\n', as + 1) - as - 12);
  EXPECT_TRUE(kelm_file_exists((shell_test::backup_folder() + named).c_str())) << named;
}

// Only a backup's own file name follows "@backup/": nothing leads out of the folder, and a cart
// cannot load a backup.
TEST_F(QuitBackup, OnlyABackupsOwnNameLoads) {
  boot_to_prompt();
  char folder[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("", folder);
  ASSERT_TRUE(vt_test::write_file(std::string(folder) + "outside.kq",
                                  "zandev cartridge // x\nversion 43\n__lua__\nx=1\n"));
  ASSERT_TRUE(vt_test::write_file(shell_test::backup_folder() + "inside.kq",
                                  "zandev cartridge // x\nversion 43\n__lua__\ny=2\n"));
  for (const char *name : {"@backup/../outside.kq", "@backup/", "@backup/.hidden", "@backup/a/inside.kq",
                           "@backup/nothing.kq"}) {
    enter(std::string("cls"));
    enter(std::string("load ") + name);
    settle();
    EXPECT_NE(joined_screen().find("could not load"), std::string::npos) << name << "\n" << joined_screen();
  }
  enter("load @backup/inside.kq");
  settle();
  EXPECT_STREQ(cart_state.cart->code, "y=2");
  EXPECT_STREQ(cart_state.cart_filename, "");
  char path[KELM_PATH_MAX];
  EXPECT_FALSE(backup_load_path((std::string(kBackupFolder) + "/inside.kq").c_str(), path));
  EXPECT_TRUE(backup_load_path("@backup/inside.kq", path));
  EXPECT_EQ(std::string(path), shell_test::backup_folder() + "inside.kq");
}

// Code that no longer compresses into a picture cart's 15,616 bytes.
std::string code_too_big_for_a_picture() {
  std::string code;
  uint32_t x = 12345;
  for (int line = 0; line < 700; line++) {
    code += "v=\"";
    for (int i = 0; i < 50; i++) {
      x = x * 1103515245u + 12345u;
      code += "abcdefghijklmnopqrstuvwxyz0123456789"[(x >> 16) % 36];
    }
    code += "\"\n";
  }
  return code;
}

class PictureCartWork : public QuitBackup {
 protected:
  std::string big;
  // A picture cart loaded, then given code its form cannot hold.
  void load_picture_and_outgrow_it() {
    ASSERT_TRUE(vt_test::write_file(root + "game.kq", "zandev cartridge // x\nversion 43\n__lua__\nx=1\n"));
    ASSERT_TRUE(vt_test::write_file(root + "other.kq", "zandev cartridge // x\nversion 43\n__lua__\ny=2\n"));
    enter("load game");
    settle();
    enter("save game.kq.png");
    settle();
    ASSERT_TRUE(kelm_file_exists((root + "game.kq.png").c_str())) << screen_text();
    enter("load game.kq.png");
    settle();
    ASSERT_EQ(std::string(cart_state.cart_filename), root + "game.kq.png");
    big = code_too_big_for_a_picture();
    zandev_editors().zandev_set_code_tab_text(0, big.c_str());
    ASSERT_TRUE(detect_unsaved_changes());
  }
  // The one backup there is, read back as a cart.
  std::string kept_code() {
    const std::vector<std::string> kept = files_in(shell_test::backup_folder());
    if (kept.size() != 1) return "backups: " + std::to_string(kept.size());
    zandev_cart *c = kelm_load_zandev_cart((shell_test::backup_folder() + kept[0]).c_str());
    std::string code = c ? c->code : "(not a text cart)";
    if (c) kelm_destroy_zandev_cart(c);
    return code;
  }
  void TearDown() override {
    kelm_save_fault = nullptr;
    QuitBackup::TearDown();
  }
};

// The backup of a picture cart's work is written in the text form, which holds any cart, and
// its name says so: the edits that no longer fit the picture are kept on "load ... y".
TEST_F(PictureCartWork, LoadKeepsEditsThatNoLongerFitTheirForm) {
  boot_to_prompt();
  load_picture_and_outgrow_it();
  enter("load other");
  settle();
  type("y");
  settle();
  EXPECT_STREQ(cart_state.cart->code, "y=2") << screen_text();
  EXPECT_TRUE(kept_code() == big) << kept_code().substr(0, 80);
  const std::vector<std::string> kept = files_in(shell_test::backup_folder());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].substr(kept[0].size() - 8), "_game.kq") << kept[0];
  EXPECT_NE(joined_screen().find("unsaved changes kept as\n@backup/" + kept[0]), std::string::npos)
      << joined_screen();
}

// Ctrl+Q keeps them too, and the next start names the backup.
TEST_F(PictureCartWork, CtrlQKeepsEditsThatNoLongerFitTheirForm) {
  boot_to_prompt();
  load_picture_and_outgrow_it();
  EXPECT_EQ(kelm_main_may_quit(), 1);  // what Ctrl+Q asks before it ends the program
  EXPECT_TRUE(kept_code() == big) << kept_code().substr(0, 80);
  kelm_main_exit();  // the shut-down that follows keeps no second copy
  const std::vector<std::string> kept = files_in(shell_test::backup_folder());
  ASSERT_EQ(kept.size(), 1u);
  boot_to_prompt();
  EXPECT_NE(joined_screen().find("load them with:\nload\n@backup/" + kept[0] + "\n"), std::string::npos)
      << joined_screen();
}

// Where no backup can be written (a full disk, a read-only backup folder), nothing replaces
// the work: load says so and stops, Ctrl+Q says so and the console runs on, a cart's load()
// fails with the reason. A signal cannot be refused: the end names what was not kept on
// standard error and fails.
TEST_F(PictureCartWork, WithNoBackupPossibleTheWorkStays) {
  boot_to_prompt();
  load_picture_and_outgrow_it();
  kelm_save_fault = [](const char *path, KelmSaveStep) {
    return strstr(path, (std::string("/") + kBackupFolder + "/").c_str()) != nullptr;
  };
  clear_screen();
  enter("load other");
  settle();
  type("y");
  settle();
  EXPECT_EQ(std::string(cart_state.cart_filename), root + "game.kq.png");
  EXPECT_STREQ(zandev_editors().zandev_code_tab_text(0), big.c_str());
  EXPECT_NE(screen_text().find("could not back up unsaved\nchanges\n"), std::string::npos) << screen_text();
  EXPECT_EQ(screen_text().find("loaded"), std::string::npos) << screen_text();

  clear_screen();
  EXPECT_EQ(kelm_main_may_quit(), 0);
  frame();
  EXPECT_NE(screen_text().find("not quitting"), std::string::npos) << screen_text();
  // The window's close is taken back the same way.
  kelm_quit = 1;
  frame();
  EXPECT_EQ(kelm_quit, 0);
  EXPECT_TRUE(files_in(shell_test::backup_folder()).empty());

  testing::internal::CaptureStderr();
  kelm_exit_status = 0;
  kelm_main_exit();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kelm_exit_status, 1);
  kelm_exit_status = 0;
  EXPECT_NE(said.find("unsaved changes to " + root + "game.kq.png could not be kept"), std::string::npos)
      << said;
}

TEST_F(QuitBackup, QuitWithoutChangesKeepsNoBackup) {
  boot_to_prompt();
  kelm_main_exit();
  EXPECT_TRUE(files_in(shell_test::backup_folder()).empty());
  boot_to_prompt();
  EXPECT_EQ(joined_screen().find("unsaved changes"), std::string::npos) << joined_screen();
}

}  // namespace
