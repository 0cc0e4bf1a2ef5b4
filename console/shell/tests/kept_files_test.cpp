// Files that keep a person's work (kept originals, unsaved-changes backups) are never written
// over: two kept in the same second under the same name both stay, the second under a numbered
// name, and the name the console prints is the one that loads. The backups' clock is held at one
// second, so every keep of a case falls in it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/shell/shell.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/datetime.h"
#include "engine/path.h"
#include "engine/program.h"

namespace {

class KeptFiles : public shell_test::OneSecondBackups {
 protected:
  bool kept_somewhere(const std::string &bytes) {
    for (auto &[name, b] : shell_test::backup_files())
      if (b == bytes) return true;
    return false;
  }
  std::string joined_screen() {
    std::string text;
    for (const std::string &line : screen_lines()) text += line.size() == 32 ? line : line + "\n";
    return text;
  }
  // The "@backup/..." names the screen shows.
  std::vector<std::string> named_on_screen() {
    std::vector<std::string> names;
    const std::string text = joined_screen();
    for (size_t at = text.find("@backup/"); at != std::string::npos; at = text.find("@backup/", at + 1))
      names.push_back(text.substr(at, text.find('\n', at) - at));
    return names;
  }
  // A load at the prompt, answered yes when it asks about unsaved changes.
  void load_answering_yes(const std::string &name) {
    enter("load " + name);
    settle();
    if (pstate.awaiting_answer) {
      type("y");
      settle();
    }
  }
};

// A cart whose own file the console does not write back as it reads it (other line ends)
// stores into that file, so its original is kept first; then the console is left (another
// cart loaded, or a quit) in the same second. Where the person had also changed the code, the
// unsaved changes are kept too, beside the original, never over it.
TEST_F(KeptFiles, AnOriginalKeptBeforeACstoreOutlivesTheUnsavedChangesOfTheSameSecond) {
  const std::string original =
      "zandev cartridge // elsewhere\r\nversion 43\r\n__lua__\r\npoke(0, 0x11) cstore(0, 0, 1)\r\n";
  write_file(root + "other.kq", std::string(shell_test::kCartHeader) + "y=2\n");
  struct Case {
    const char *name;
    bool edited;  // the person changed the code before running it
    bool quit;    // Ctrl+Q's shut-down, or another cart loaded
  };
  const Case cases[] = {
      {"run, load", false, false},
      {"run, quit", false, true},
      {"edited, run, load", true, false},
      {"edited, run, quit", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vt_test::remove_tree(shell_test::backup_folder());
    write_file(root + "v.kq", original);
    boot_to_prompt();
    enter("load v.kq");
    settle();
    ASSERT_STREQ(kelm_get_filename_without_path(cart_state.cart_filename), "v.kq") << screen_text();
    if (c.edited) zandev_editors().zandev_set_code_tab_text(0, "poke(0, 0x11) cstore(0, 0, 1) -- mine");
    clear_screen();
    enter("run");
    settle();
    EXPECT_NE(joined_screen().find("original v.kq kept as"), std::string::npos) << joined_screen();
    ASSERT_TRUE(kept_somewhere(original)) << joined_screen();
    // Storing into its own file left nothing unsaved, unless the person's edit is still unsaved.
    EXPECT_EQ(detect_unsaved_changes(), c.edited ? 1 : 0);
    if (c.quit) {
      EXPECT_EQ(kelm_main_may_quit(), 1);
      kelm_main_exit();
    } else {
      load_answering_yes("other");
      EXPECT_STREQ(cart_state.cart->code, "y=2") << screen_text();
    }
    EXPECT_TRUE(kept_somewhere(original)) << "the original is nowhere";
    const std::map<std::string, std::string> kept = shell_test::backup_files();
    EXPECT_EQ(kept.size(), c.edited ? 2u : 1u);
    if (c.edited) {
      // The edited code is kept as well, under a numbered name after the original's.
      ASSERT_EQ(kept.count("20261217_062555_v.kq"), 1u);
      ASSERT_EQ(kept.count("20261217_062555_v_2.kq"), 1u);
      EXPECT_EQ(kept.at("20261217_062555_v.kq"), original);
      EXPECT_NE(kept.at("20261217_062555_v_2.kq").find("-- mine"), std::string::npos);
      if (!c.quit) {
        EXPECT_NE(joined_screen().find("unsaved changes kept as\n@backup/20261217_062555_v_2.kq\n"),
                  std::string::npos)
            << joined_screen();
      }
    }
    kelm_exit();
  }
}

// Back at the prompt after a cart whose cstore() kept its file's original, the backup is named
// again only where the cart drew over the lines that named it.
TEST_F(KeptFiles, TheKeptOriginalIsNamedAgainOnlyWhereTheCartDrewOverIt) {
  for (const char *draws : {"", "cls(1)"}) {
    SCOPED_TRACE(*draws ? "draws" : "draws nothing");
    write_file(root + "v.kq", std::string("zandev cartridge // elsewhere\r\nversion 43\r\n__lua__\r\n") +
                                  "poke(0, 0x11) cstore(0, 0, 1) " + draws + "\r\n");
    boot_to_prompt();
    enter("load v.kq");
    settle();
    clear_screen();
    enter("run");
    settle();
    frame();
    const std::string shown = joined_screen();
    size_t named = 0;
    for (size_t at = shown.find("original v.kq kept as\n@backup/"); at != std::string::npos;
         at = shown.find("original v.kq kept as\n@backup/", at + 1))
      named++;
    EXPECT_EQ(named, 1u) << shown;
    kelm_exit();
  }
}

// Two carts of one name from two folders, their unsaved changes kept in one second: both stay,
// and each name printed loads what it kept. A picture cart's backup (text, so named ".kq")
// meets a text cart's name the same way.
TEST_F(KeptFiles, SameNamedCartsKeptInOneSecondBothStay) {
  mkdir((root + "a").c_str(), 0755);
  mkdir((root + "b").c_str(), 0755);
  write_file(root + "other.kq", std::string(shell_test::kCartHeader) + "y=2\n");
  const std::pair<const char *, const char *> pairs[] = {{"a/v.kq", "b/v.kq"}, {"a/v.kq", "b/v.kq.png"}};
  for (const auto &[first, second] : pairs) {
    SCOPED_TRACE(second);
    vt_test::remove_tree(shell_test::backup_folder());
    write_file(root + first, std::string(shell_test::kCartHeader) + "-- first\n");
    boot_to_prompt();
    if (strstr(second, ".png")) {
      // The picture is the console's own, made from a text cart.
      write_file(root + "b/v.kq", std::string(shell_test::kCartHeader) + "-- second\n");
      load_answering_yes("b/v.kq");
      enter("save b/v.kq.png");
      settle();
      ASSERT_EQ(unlink((root + "b/v.kq").c_str()), 0);
    } else {
      write_file(root + second, std::string(shell_test::kCartHeader) + "-- second\n");
    }
    clear_screen();
    load_answering_yes(first);
    zandev_cart_poke(cart_state.cart, 0, 0x11);  // an unsaved change
    load_answering_yes(second);
    ASSERT_NE(std::string(cart_state.cart->code).find("-- second"), std::string::npos) << screen_text();
    zandev_cart_poke(cart_state.cart, 0, 0x22);
    load_answering_yes("other");
    ASSERT_STREQ(cart_state.cart->code, "y=2") << screen_text();

    const std::map<std::string, std::string> kept = shell_test::backup_files();
    ASSERT_EQ(kept.size(), 2u) << joined_screen();
    EXPECT_EQ(kept.count("20261217_062555_v.kq"), 1u);
    EXPECT_EQ(kept.count("20261217_062555_v_2.kq"), 1u);
    // Each name the prompt printed loads the work it kept.
    const std::vector<std::string> named = named_on_screen();
    ASSERT_EQ(named.size(), 2u) << joined_screen();
    EXPECT_NE(named[0], named[1]);
    const std::pair<int, const char *> expected[] = {{0x11, "-- first"}, {0x22, "-- second"}};
    for (int i = 0; i < 2; i++) {
      load_answering_yes(named[i]);
      EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0), expected[i].first) << named[i];
      EXPECT_NE(std::string(cart_state.cart->code).find(expected[i].second), std::string::npos) << named[i];
    }
    kelm_exit();
  }
}

// The backup command and a quit in the same second keep two files too.
TEST_F(KeptFiles, TheBackupCommandAndAQuitKeepTwoFiles) {
  boot_to_prompt();
  zandev_cart_poke(cart_state.cart, 0, 0x11);
  enter("backup");
  settle();
  zandev_cart_poke(cart_state.cart, 0, 0x22);
  kelm_main_exit();
  const std::map<std::string, std::string> kept = shell_test::backup_files();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.count("20261217_062555_untitled.kq"), 1u);
  EXPECT_EQ(kept.count("20261217_062555_untitled_2.kq"), 1u);
  boot_to_prompt();
  EXPECT_NE(joined_screen().find("load @backup/20261217_062555_untitled_2.kq"), std::string::npos)
      << joined_screen();
}

}  // namespace
