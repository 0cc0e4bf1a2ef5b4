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
  EXPECT_NE(shown.find("unsaved changes were kept in\nbackup/" + kept[0] + "\n"), std::string::npos) << shown;

  // Said once: the start after that, with nothing unsaved in between, says nothing of it.
  kelm_exit();
  boot_to_prompt();
  EXPECT_EQ(joined_screen().find("unsaved changes"), std::string::npos) << joined_screen();
  EXPECT_EQ(files_in(backup_folder()).size(), 1u);
}

TEST_F(QuitBackup, QuitWithoutChangesKeepsNoBackup) {
  boot_to_prompt();
  kelm_main_exit();
  EXPECT_TRUE(files_in(backup_folder()).empty());
  boot_to_prompt();
  EXPECT_EQ(joined_screen().find("unsaved changes"), std::string::npos) << joined_screen();
}

}  // namespace
