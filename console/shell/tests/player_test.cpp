// An exported player's start-up: the carts and title read from its data file into the caller's
// room, and the words it says when that file cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/shell/player.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/vok.h"

namespace {

using PlayerData = shell_test::ShellMachine;

// A memory file of the given bytes, named, as an item of a player's data file (its buffer holds
// more than its size, so that a read past the size shows).
KelmFile *data_item(const std::string &bytes, const char *name) {
  KelmFile *f = kelm_create_buffer((int)bytes.size() + 16);
  kelm_fwrite(bytes.data(), 1, (int)bytes.size(), f);
  kelm_fwrite("XYZ", 1, 3, f);
  f->size = (int)bytes.size();
  f->position = 0;  // as an item just read from the file
  snprintf(f->name, sizeof f->name, "%s", name);
  return f;
}

// A player's title is copied into the caller's room: whole when it fits with its closing zero,
// cut to the room otherwise; a room of one byte holds the empty title and no room is left alone.
TEST_F(PlayerData, TitleIntoRoomsAtTheirEndsAndOnePast) {
  cvok *res = kelm_create_vok(8);
  for (int i = 0; i < 4; i++) cvok_add_item(res, CVOK_TYPE_FILE, data_item("x", ""));
  KelmFile *title = data_item("abcdefgh", "");
  ASSERT_EQ(cvok_add_item(res, CVOK_TYPE_FILE, title), 4);
  struct Case {
    int size, room;
    const char *read;
  };
  for (const Case &c : {Case{1, 8, "a"}, Case{6, 8, "abcdef"}, Case{7, 8, "abcdefg"}, Case{8, 8, "abcdefg"},
                        Case{0, 8, ""}, Case{7, 1, ""}, Case{7, 0, "n"}}) {
    title->size = c.size;
    std::vector<char> room((size_t)std::max(c.room, 1), 'n');
    get_embedded_cart_title(res, room.data(), c.room);
    EXPECT_EQ(std::string(room.data(), strnlen(room.data(), room.size())), c.read) << c.size << " " << c.room;
  }
  kelm_destroy_vok(res);
}

// The carts are the items from the fourth on: an empty one is passed over, one of a single byte
// is mounted (the rest of its block reads as zeros), the last one too; the first cart's name goes
// into the room, a room of one byte holds the empty name and no room is left alone.
TEST_F(PlayerData, CartItemsAndTheFirstNameAtTheirEnds) {
  char none = 'n';
  EXPECT_EQ(mount_player_carts(nullptr, &none, 0), 0);
  EXPECT_EQ(none, 'n');
  char one = 'n';
  EXPECT_EQ(mount_player_carts(nullptr, &one, 1), 0);
  EXPECT_EQ(one, 0);
  cvok *data = kelm_create_vok(8);
  for (int i = 0; i < 3; i++) cvok_add_item(data, CVOK_TYPE_FILE, data_item("x", "head"));
  cvok_add_item(data, CVOK_TYPE_FILE, data_item("", "empty.kq"));
  cvok_add_item(data, CVOK_TYPE_FILE, data_item("z", "tiny.kq"));
  char first[64];
  EXPECT_EQ(mount_player_carts(data, first, sizeof first), 1);
  EXPECT_STREQ(first, "tiny.kq");
  kelm_destroy_vok(data);
  mount_player_carts(nullptr, first, sizeof first);  // no cart stays mounted
}

// The console program, named "zandev" after the last slash of its path, names its own data file
// only; any other program is a player that says what to do.
TEST_F(PlayerData, TheConsoleIsKnownByItsNameAfterTheSlash) {
  const std::string kept = kelm_argv0;
  struct Case {
    const char *argv0;
    bool player;
  };
  for (const Case &c : {Case{"/opt/bin/zandev", false}, Case{"zandev", false}, Case{"/opt/bin/game", true}}) {
    snprintf(kelm_argv0, sizeof kelm_argv0, "%s", c.argv0);
    testing::internal::CaptureStdout();
    report_unreadable_data_file("/nowhere/zandev.dat", 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.find("export the cart again") != std::string::npos, c.player) << c.argv0 << ": " << said;
  }
  snprintf(kelm_argv0, sizeof kelm_argv0, "%s", kept.c_str());
}

}  // namespace
