// Ctrl+Q quits at once, without a question: the shut-down it runs before the process ends (the
// console's exit callback, then the engine's exit) keeps unsaved changes in the per-user backup
// folder, and the next start names that backup on the prompt, once.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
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
  std::string backup_folder() {
    char folder[KELM_PATH_MAX];
    kelm_prefix_with_appdata_path("backup/", folder);
    return folder;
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
  ASSERT_TRUE(files_in(backup_folder()).empty());
  zandev_cart_poke(cart_state.cart, 0, 0x77);  // a sprite pixel changed and not saved
  kelm_main_exit();                            // the quit's shut-down

  const std::vector<std::string> kept = files_in(backup_folder());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find("untitled.kq"), std::string::npos) << kept[0];

  boot_to_prompt();
  const std::string shown = joined_screen();
  EXPECT_NE(shown.find("unsaved changes were kept in\nbackup/" + kept[0] +
                       "\nload them with:\nload @backup/" + kept[0] + "\n"),
            std::string::npos)
      << shown;

  // Said once: the start after that, with nothing unsaved in between, says nothing of it.
  kelm_exit();
  boot_to_prompt();
  EXPECT_EQ(joined_screen().find("unsaved changes"), std::string::npos) << joined_screen();
  EXPECT_EQ(files_in(backup_folder()).size(), 1u);
}

// The line the start shows, typed as it is, brings the unsaved cart back; it has no file among
// the carts until it is saved under a name.
TEST_F(QuitBackup, TheNamedBackupLoads) {
  boot_to_prompt();
  zandev_cart_poke(cart_state.cart, 0, 0x77);
  kelm_main_exit();
  const std::vector<std::string> kept = files_in(backup_folder());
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
  EXPECT_TRUE(kelm_file_exists((backup_folder() + named).c_str())) << named;
}

// Only a backup's own file name follows "@backup/": nothing leads out of the folder, and a cart
// cannot load a backup.
TEST_F(QuitBackup, OnlyABackupsOwnNameLoads) {
  boot_to_prompt();
  char folder[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("", folder);
  ASSERT_TRUE(vt_test::write_file(std::string(folder) + "outside.kq",
                                  "zandev cartridge // x\nversion 43\n__lua__\nx=1\n"));
  ASSERT_TRUE(vt_test::write_file(backup_folder() + "inside.kq",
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
  EXPECT_FALSE(backup_load_path("backup/inside.kq", path));
  EXPECT_TRUE(backup_load_path("@backup/inside.kq", path));
  EXPECT_EQ(std::string(path), backup_folder() + "inside.kq");
}

TEST_F(QuitBackup, QuitWithoutChangesKeepsNoBackup) {
  boot_to_prompt();
  kelm_main_exit();
  EXPECT_TRUE(files_in(backup_folder()).empty());
  boot_to_prompt();
  EXPECT_EQ(joined_screen().find("unsaved changes"), std::string::npos) << joined_screen();
}

}  // namespace
