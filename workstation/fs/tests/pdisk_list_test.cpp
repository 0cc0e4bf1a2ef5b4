// Folder listings: host, RAM and mount sources merged in natural order, folders first; and the
// Listing record.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "workstation/fs/pdisk.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/lua/lauxlib.h"

namespace tvfs {
namespace {

using namespace tvlua;

class Listings : public DriveTest {
 protected:
  // The names as Lua sees them ("-" for an empty position) and the folder count.
  std::string ls(const char *path) {
    lua_State *L = luaL_newstate();
    const int n = pflist(path, L, nullptr);
    std::string r;
    if (n >= 2) {
      const int table = -n, count = static_cast<int>(lua_rawlen(L, table));
      for (int i = 1; i <= count; i++) {
        lua_rawgeti(L, table, i);
        const char *s = lua_tolstring(L, -1, nullptr);
        r += (s != nullptr ? s : "-") + std::string(" ");
        lua_settop(L, -2);
      }
      r += "| " + std::to_string(lua_tointegerx(L, table + 1, nullptr));
      if (n == 4)
        r += " hidden " + std::to_string(lua_tointegerx(L, -2, nullptr)) + " links " +
             std::to_string(lua_tointegerx(L, -1, nullptr));
    } else {
      r = "<nothing>";
    }
    lua_close(L);
    return r;
  }
};

TEST_F(Listings, MergesHostRamAndMounts) {
  put_host("/file10", "");
  put_host("/file2", "");
  put_host("/.hidden", "");
  put_host("/z/x", "");
  put_host("/b.tvq/main.lua", "");  // a cartridge folder on the host shows as a file
  put_host("/a.tvq", "tarvolin cartridge // x\nversion 2\n\n:: [eoc]\n");
  EXPECT_EQ(pdisk_directory_exists("/a.tvq", 1), 1);  // mounted now
  mount_ram_folder("/system");
  EXPECT_EQ(ls("/"), "ram system z a.tvq b.tvq file2 file10 | 3") << "/ram and /system beside the drive";

  pmkdir("/ram/empty");
  EXPECT_EQ(ls("/ram/empty"), "| 0");
  write_file("/ram/a.txt", "");
  write_file("/ram/a1", "");
  write_file("/ram/a_b", "");
  write_file("/ram/B", "");
  write_file("/ram/.dot", "");
  pmkdir("/ram/zdir");
  EXPECT_EQ(ls("/ram"), "empty mount zdir a.txt a1 a_b B | 3");
  EXPECT_EQ(ls("bad path"), "<nothing>");
  EXPECT_EQ(ls("/nothere"), "<nothing>");
}

// A cart moved or deleted on the drive leaves the next listing that would show it or go through
// it, one look at its file each; the machine made no copy of it. One holding changes not yet
// written is no longer listed either, but stays, so those changes are kept when it ends.
TEST_F(Listings, CartsGoneFromTheDriveLeaveTheNextListing) {
  const std::string cart = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nm\n:: [eoc]\n";
  for (const char *c : {"/moved.tvq", "/deleted.tvq", "/held.tvq", "/d/in.tvq"}) {
    put_host(c, cart);
    EXPECT_EQ(read_file((std::string(c) + "/main.lua").c_str()), "m");
  }
  EXPECT_EQ(ls("/"), "d ram deleted.tvq held.tvq moved.tvq | 2");
  EXPECT_EQ(ls("/d"), "in.tvq | 0");
  ASSERT_TRUE(write_file("/held.tvq/notes.txt", "kept"));  // (a listing writes changes back)
  std::filesystem::create_directories(host("/elsewhere"));
  std::filesystem::rename(host("/moved.tvq"), host("/elsewhere/moved.tvq"));
  std::filesystem::remove(host("/deleted.tvq"));
  std::filesystem::rename(host("/held.tvq"), host("/elsewhere/held.tvq"));
  std::filesystem::remove(host("/d/in.tvq"));
  EXPECT_EQ(ls("/"), "d elsewhere ram | 3");
  EXPECT_EQ(ls("/moved.tvq"), "<nothing>");
  EXPECT_EQ(get_mount_by_mount_point("/moved.tvq", MOUNT_ANY), nullptr);
  EXPECT_EQ(ls("/d/in.tvq"), "<nothing>") << "listed through, not in";
  EXPECT_EQ(ls("/elsewhere"), "held.tvq moved.tvq | 0");
  EXPECT_EQ(read_file("/elsewhere/moved.tvq/main.lua"), "m");
  EXPECT_NE(get_mount_by_mount_point("/held.tvq", MOUNT_ANY), nullptr) << "its changes wait for the end";
  EXPECT_EQ(read_file("/held.tvq/notes.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(host("/moved.tvq")));
  EXPECT_FALSE(std::filesystem::exists(host("/held.tvq")));
}

// A host name that no path can name is not offered: listed, it could be neither opened nor
// entered; nor is a link, which a copy or delete must not reach through. The listing counts the
// two apart and keeps the first it left out, in natural order, with its kind.
TEST_F(Listings, HostNamesNoPathCanNameAreLeftOut) {
  const char *unreachable[] = {"with space.lua",
                               "\xc3\xbc"
                               "n\xc3\xaf"
                               "c\xc3\xb6"
                               "d\xc3\xa9.lua",
                               "a[1]",
                               "b:c",
                               "q\"uote",
                               "it's",
                               "50%",
                               "what?",
                               "star*",
                               "back\\slash",
                               "tab\there",
                               "bell\x07",
                               "hash#tag",
                               "folder with space/"};
  for (const char *name : unreachable) {
    const std::string n = name;
    if (n.back() == '/')
      std::filesystem::create_directories(host("/h/" + n));
    else
      put_host("/h/" + n, "x");
  }
  put_host("/h/ok-name_1.lua", "x");
  std::filesystem::create_directories(host("/h/dir.d"));
  EXPECT_EQ(ls("/h"), "dir.d ok-name_1.lua | 1 hidden 14 links 0");
  // what is listed opens; what is not cannot be reached by any path
  EXPECT_EQ(pdisk_file_exists("/h/ok-name_1.lua"), 1);
  EXPECT_EQ(pdisk_file_exists("/h/with space.lua"), 0);
  Listing *l = create_listing();
  EXPECT_EQ(pflist("/h", nullptr, l), 2);
  EXPECT_EQ(l->count, 2);
  destroy_listing(l);
  // a folder without such names says nothing of them
  EXPECT_EQ(ls("/h/dir.d"), "| 0");

  // links (to a file, to a folder, to nothing) beside names no path can name
  std::filesystem::create_directories(host("/k"));
  put_host("/k/shown.txt", "s");
  std::filesystem::create_symlink(host("/k/shown.txt"), host("/k/to_file.txt"));
  std::filesystem::create_symlink(host("/h"), host("/k/a_folder"));
  std::filesystem::create_symlink("/nowhere", host("/k/z_dangling"));
  EXPECT_EQ(ls("/k"), "shown.txt | 0 hidden 3 links 3");
  put_host("/k/b c.txt", "x");
  EXPECT_EQ(ls("/k"), "shown.txt | 0 hidden 4 links 3");
  struct Case {
    const char *folder;
    int links, names;
    const char *first;
    bool first_is_link;
  };
  const Case cases[] = {
      {"/k", 3, 1, "a_folder", true},
      {"/h", 0, 14, "50%", false},  // a number goes first
      {"/h/dir.d", 0, 0, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    Listing *out = create_listing();
    LeftOut left;
    left.links = 99;  // what a call finds replaces what was there
    EXPECT_EQ(pflist(c.folder, nullptr, out, &left), 2);
    destroy_listing(out);
    EXPECT_EQ(left.links, c.links);
    EXPECT_EQ(left.names, c.names);
    EXPECT_EQ(left.first, c.first);
    EXPECT_EQ(left.first_is_link, c.first_is_link);
  }
}

TEST_F(Listings, DuplicateMountPointsLeaveAnEmptyPosition) {
  pmkdir("/ram/d");
  mount_p_path("/ram/d/m", "/ram/x");
  mount_p_path("/ram/d/m", "/ram/y");
  write_file("/ram/d/f", "");
  EXPECT_EQ(ls("/ram/d"), "m - f | 2");
  Listing *l = create_listing();
  pflist("/ram/d", nullptr, l);
  ASSERT_EQ(l->count, 2);
  EXPECT_STREQ(to_cstr(l->item[0]), "m");
  EXPECT_STREQ(to_cstr(l->item[1]), "f");
  destroy_listing(l);
}

// One listing holds at most 8,192 names; those gathered later are dropped, folders included.
TEST_F(Listings, AFolderListsAtMost8192Names) {
  pmkdir("/ram/many");
  for (int i = 0; i < 8200; i++) write_file(("/ram/many/f" + std::to_string(i)).c_str(), "");
  pmkdir("/ram/many/zz");
  // Gathered in path order, so the last nine in byte order (f992 to f999, and zz) are dropped;
  // the rest come out in natural order.
  Listing *l = create_listing();
  ASSERT_EQ(pflist("/ram/many", nullptr, l), 2);
  ASSERT_EQ(l->count, 8192);
  EXPECT_STREQ(to_cstr(l->item[0]), "f0");
  EXPECT_STREQ(to_cstr(l->item[8191]), "f8199");
  for (const char *dropped : {"f992", "f999", "zz"})
    EXPECT_EQ(listing_index_for_key(l, dropped), -1) << dropped;
  EXPECT_NE(listing_index_for_key(l, "f991"), -1);
  destroy_listing(l);
}

TEST(NaturalOrder, ComparesNumbersByValueAndLettersWithoutCase) {
  const struct {
    const char *a, *b;
  } before[] = {{"file2", "file10"}, {"a", "B"},    {"B", "c"},  {"z/", "a"},
                {"a.txt", "a1"},     {"a1", "a_b"}, {"a", "ab"}, {"x.1", "x1"}};
  for (const auto &c : before) {
    EXPECT_LT(compare_str_item(c.a, c.b), 0) << c.a << " " << c.b;
    EXPECT_GT(compare_str_item(c.b, c.a), 0) << c.b << " " << c.a;
  }
  EXPECT_LT(compare_str_item("a007b", "a7b"), 0);  // equal up to their ends: the first goes first
  EXPECT_LT(compare_str_item("a7b", "a007b"), 0);
}

TEST(ListingRecord, AddFindDeleteSortAndDebug) {
  Listing *l = create_listing();
  for (const char *w : {"the", "quick", "brown", "fox"})
    EXPECT_EQ(listing_add(l, create_buffer_from_str(w)), 1);
  EXPECT_EQ(listing_index_for_key(l, "brown"), 2);
  EXPECT_EQ(listing_del(l, "quick"), 1);
  EXPECT_EQ(listing_del(l, "quick"), 0);
  testing::internal::CaptureStdout();
  listing_debug(l);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--- listing: 3 items ---\n0: the\n1: brown\n2: fox\n");
  listing_sort(l);
  EXPECT_STREQ(to_cstr(l->item[0]), "brown");
  EXPECT_STREQ(to_cstr(l->item[2]), "the");
  while (l->count < kListingMax) listing_add(l, create_buffer_from_str("x"));
  Buffer *extra = create_buffer_from_str("y");
  EXPECT_EQ(listing_add(l, extra), 0);
  destroy_buffer(extra);
  destroy_listing(l);
}

// A deletion closes the gap by moving every later name down one: from a listing one short of
// full, from a full one (the move reaches its last slot) and with one more refused.
TEST(ListingRecord, ADeletionMovesTheNamesAtItsEndsAndOnePast) {
  for (int fill : {kListingMax - 1, kListingMax, kListingMax + 1}) {
    Listing *l = create_listing();
    int added = 0;
    for (int i = 0; i < fill; i++) {
      Buffer *b = create_buffer_from_str(("n" + std::to_string(i)).c_str());
      if (listing_add(l, b) != 0) {
        added++;
      } else {
        destroy_buffer(b);
      }
    }
    const int held = std::min(fill, kListingMax);
    ASSERT_EQ(added, held) << fill;
    const std::string last = "n" + std::to_string(held - 1);
    EXPECT_EQ(listing_del(l, "n0"), 1) << fill;
    EXPECT_EQ(l->count, held - 1);
    EXPECT_STREQ(to_cstr(l->item[0]), "n1");
    EXPECT_STREQ(to_cstr(l->item[held - 2]), last.c_str());
    EXPECT_EQ(l->item[held - 1], nullptr);
    EXPECT_EQ(listing_del(l, last.c_str()), 1);
    EXPECT_EQ(l->item[held - 2], nullptr);
    EXPECT_EQ(listing_index_for_key(l, "n2"), 1);
    destroy_listing(l);
  }
}

}  // namespace
}  // namespace tvfs
