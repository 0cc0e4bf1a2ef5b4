// Paths, file names, folders, listings, string helpers and dates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.h"
#include "engine/datetime.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/strutil.h"
#include "tests/support/run_program.h"

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string &dir) {
    char buf[1024];
    old_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedCwd() { (void)::chdir(old_.c_str()); }

 private:
  std::string old_;
};

bool is_dir(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Split, FoldersNamesAndExtensions) {
  struct Case {
    const char *path;
    int two_part;
    const char *folder, *name, *ext;
  };
  const Case cases[] = {
      {"/home/u/a.kq.png", 0, "/home/u/", "a.kq", ".png"},
      {"/home/u/a.kq.png", 1, "/home/u/", "a", ".kq.png"},
      {"a.b/c", 0, "a.b/", "c", ""},
      {"a.b/c", 1, "a.b/", "c", ""},
      {".hidden", 0, "", "", ".hidden"},
      {"x/a.png", 1, "x/", "a", ".png"},
      {"plain", 1, "", "plain", ""},
      {"dir/", 0, "dir/", "", ""},
      {"c:\\dos\\file.txt", 0, "", "c:\\dos\\file", ".txt"},  // only "/" separates folders
      // a "." before the last "/" starts no extension, in either form
      {"a./b", 0, "a./", "b", ""},
      {"d./a.png", 1, "d./", "a", ".png"},
      // the scans reach the path's first byte and stop there
      {".kq.png", 1, "", "", ".kq.png"},
      {"a.png", 1, "", "a", ".png"},
  };
  for (const Case &c : cases) {
    char folder[1024], name[1024], ext[1024];
    // (a copy on the heap, where a read before its first byte is seen)
    const std::vector<char> path(c.path, c.path + std::strlen(c.path) + 1);
    kelm_split_filename_ex(path.data(), folder, name, ext, c.two_part);
    EXPECT_STREQ(folder, c.folder) << c.path << " " << c.two_part;
    EXPECT_STREQ(name, c.name) << c.path << " " << c.two_part;
    EXPECT_STREQ(ext, c.ext) << c.path << " " << c.two_part;
  }
  // Null outputs are allowed; an over-long path clears everything.
  char name[1024] = "junk";
  kelm_split_filename("/a/b.c", nullptr, name, nullptr);
  EXPECT_STREQ(name, "b");
  std::string too_long(1024, 'a');
  kelm_split_filename(too_long.c_str(), nullptr, name, nullptr);
  EXPECT_STREQ(name, "");
}

// Each part of a split path fills a KELM_PATH_MAX-byte output: a path of up to 1,023 bytes that
// is all one part (all folder, all name, all extension) fills it whole; one of 1,024 or more
// clears every output. Under ASan a part of 1,024 bytes put whole would overrun its output.
TEST(Split, APathThatIsAllOnePartFillsItAtItsEndsAndOnePast) {
  for (const size_t length : {KELM_PATH_MAX - 2, KELM_PATH_MAX - 1, KELM_PATH_MAX, KELM_PATH_MAX + 1}) {
    const bool fits = length < static_cast<size_t>(KELM_PATH_MAX);
    const std::string parts[] = {std::string(length - 1, 'f') + "/", std::string(length, 'n'),
                                 "." + std::string(length - 1, 'e')};
    for (int part = 0; part < 3; part++) {
      char folder[KELM_PATH_MAX], name[KELM_PATH_MAX], extension[KELM_PATH_MAX];
      kelm_split_filename(parts[part].c_str(), folder, name, extension);
      const char *got[] = {folder, name, extension};
      for (int i = 0; i < 3; i++)
        EXPECT_EQ(std::string(got[i]), fits && i == part ? parts[part] : "")
            << length << " bytes, all part " << part << ", output " << i;
    }
  }
}

TEST(FileNames, SmallHelpers) {
  char out[1024];
  kelm_get_filename_extension("dir.x/file", out);
  EXPECT_STREQ(out, "x/file");
  kelm_get_filename_extension("none", out);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(kelm_get_filename_without_path("a/b\\c.txt"), "c.txt");
  EXPECT_STREQ(kelm_get_filename_without_path("c.txt"), "c.txt");
  EXPECT_STREQ(kelm_get_path_without_filename("abc"), "");
  EXPECT_STREQ(kelm_get_path_without_filename("/abc"), "/");
  EXPECT_STREQ(kelm_get_path_without_filename("a/b/c"), "a/b/");
  EXPECT_STREQ(kelm_get_path_without_filename("c:file"), "c:");
  char text[] = "a\\b\\c";
  kelm_fix_backslashes(text);
  EXPECT_STREQ(text, "a/b/c");
}

TEST(ImageNames, ReservedDeviceNamesAreRefused) {
  struct Case {
    const char *path;
    int legal;
  };
  const Case cases[] = {{"con.png", 0},     {"Con.kq.png", 0},  {"LPT1.txt", 0},     {"dir/aux", 0},
                        {"console.png", 1}, {"com10.txt", 1},   {"nul.", 0},         {"a/b/prn.kq.rom", 0},
                        {"connect.kq", 1},  {"game.kq.png", 1}, {"con.save.png", 0}, {"my.con.png", 1}};
  for (const Case &c : cases) EXPECT_EQ(kelm_is_legal_filename(c.path), c.legal) << c.path;
  EXPECT_EQ(kelm_is_legal_filename(std::string(1100, 'a').c_str()), 1);
}

TEST(Resolve, NormalisesAgainstTheWorkingFolder) {
  std::string w = vt_test::make_temp_dir("kelm_resolve");
  char real[1024];
  ASSERT_NE(::realpath(w.c_str(), real), nullptr);
  std::string base = real;
  ScopedCwd cwd(base);
  ScopedEnv home("HOME", "/home/tester");
  struct Case {
    const char *in;
    std::string out;
  };
  const Case cases[] = {
      {"x/../y", base + "/y"}, {"/a//b/./c/", "/a/b/c/"}, {"~/d", "/home/tester/d"},
      {"/a/b/..", "/a/"},      {"/a/.", "/a/"},           {"/..", "/"},
      {"/a/../../b", "/b"},    {"\\a\\b", "/a/b"},        {"c:\\x\\..\\y", "c:/y"},
  };
  char out[1024];
  for (const Case &c : cases) {
    kelm_resolve_filename(c.in, out);
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  kelm_unroll_filename("/a/b", out);
  EXPECT_STREQ(out, "/a/b/");
  kelm_unroll_filename("/a/b/", out);  // a "/" is appended whatever the path ends in
  EXPECT_STREQ(out, "/a/b//");
  {
    ScopedEnv no_home("HOME", nullptr);
    kelm_resolve_filename("/a/~/b", out);
    EXPECT_STREQ(out, "/a/b");
  }
  vt_test::remove_tree(w);
}

TEST(Fold, DotsFoldAndClimbsAreCounted) {
  struct Case {
    const char *in;
    const char *out;
    int climbed;
  } const cases[] = {
      {"a/./b/../c", "/a/c", 0}, {"/../..", "", 2},         {"//x//", "/x", 0}, {"a/..", "", 0},
      {"../a/../../b", "/b", 2}, {"/.x/..y", "/.x/..y", 0}, {"", "", 0},        {"a/b/../../..", "", 1},
  };
  for (const Case &c : cases) {
    std::vector<std::string_view> steps;
    EXPECT_EQ(kelm_fold_path(steps, c.in), c.climbed) << c.in;
    EXPECT_EQ(kelm_join_steps(steps), c.out) << c.in;
  }
  // Steps already there are folded onto; other separators split as asked.
  std::vector<std::string_view> steps{"root"};
  EXPECT_EQ(kelm_fold_path(steps, "a\\..\\..\\b", "/\\"), 0);
  EXPECT_EQ(kelm_join_steps(steps), "/b");
}

// A whole path folded keeps whether it is absolute, and a relative path keeps the climbs above
// its start: "../x" does not land where "x" does.
TEST(Fold, WholePathsKeepTheirStartAndClimbs) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"}, {"/../../x", "/x"},    {"/", "/"},         {"//", "/"},   {"/a/..", "/"},
      {"a/b/../../c", "c"},     {"a/../../b", "../b"}, {"../..", "../.."}, {"a/..", "."}, {"", "."},
  };
  for (const auto &c : cases) EXPECT_EQ(kelm_folded_path(c.in), c.out) << c.in;
}

// The one join: a "/" only where the folder lacks one; the buffer form refuses, empty, what
// would not fit.
TEST(Join, SeparatorOnlyWhereMissingAndBounded) {
  const struct {
    const char *folder, *name, *out;
  } cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "b"},
      {"/", "b", "/b"},    {"a", "", "a/"},      {"a//", "b", "a//b"},
  };
  char out[KELM_PATH_MAX];
  for (const auto &c : cases) {
    EXPECT_EQ(kelm_join_path(std::string_view(c.folder), std::string_view(c.name)), c.out) << c.folder;
    EXPECT_TRUE(kelm_join_path(c.folder, c.name, out)) << c.folder;
    EXPECT_STREQ(out, c.out) << c.folder;
    if (!*c.name) {
      EXPECT_EQ(kelm_folder_prefix(c.folder), c.out) << c.folder;
    }
  }
  EXPECT_EQ(kelm_folder_prefix(""), "");
  EXPECT_EQ(kelm_join_in_tree("", "a"), "/a");
  EXPECT_EQ(kelm_join_in_tree("/a", "b"), "/a/b");

  const std::string folder(KELM_PATH_MAX - 3, 'f');
  EXPECT_TRUE(kelm_join_path(folder.c_str(), "n", out));  // 1021 + "/" + "n" + NUL: just fits
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(KELM_PATH_MAX - 1));
  EXPECT_FALSE(kelm_join_path(folder.c_str(), "nn", out));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(kelm_join_path(nullptr, "n", out));
  EXPECT_STREQ(out, "n");
}

// Each path the module puts in a caller's KELM_PATH_MAX-byte buffer, at 1,022 to 1,025 bytes:
// whole up to 1,023, refused (the buffer empty) from 1,024. Under ASan a 1,024-byte path put
// whole would overrun the buffer.
TEST(Join, PathsFillTheirBufferAtItsEndsAndOnePast) {
  const std::string desktop = cconfig.desktop_path;
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s", "/tmp");
  for (const size_t length : {KELM_PATH_MAX - 2, KELM_PATH_MAX - 1, KELM_PATH_MAX, KELM_PATH_MAX + 1}) {
    SCOPED_TRACE(length);
    const bool fits = length < static_cast<size_t>(KELM_PATH_MAX);
    char out[KELM_PATH_MAX];
    const std::string folder(length - 2, 'f');
    EXPECT_EQ(kelm_join_path(folder.c_str(), "n", out), fits);
    EXPECT_EQ(std::string(out), fits ? folder + "/n" : "");
    const std::string name(length - 5, 'n');
    kelm_prefix_with_desktop_path(name.c_str(), out);
    EXPECT_EQ(std::string(out), fits ? "/tmp/" + name : "");
    std::string deep;
    while (length - deep.size() > 100) deep += "/" + std::string(99, 'd');
    deep += "/" + std::string(length - deep.size() - 1, 'e');
    kelm_resolve_filename(deep.c_str(), out);
    EXPECT_EQ(std::string(out), fits ? deep : "");
  }
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s", desktop.c_str());
}

// The containment check on its own: whole components only, links followed, the folder itself
// only when asked for. Each case is one way a path could reach past its root.
TEST(Within, WholeComponentsAndLinksFollowed) {
  std::string w = vt_test::make_temp_dir("kelm_within");
  char real[1024];
  ASSERT_NE(::realpath(w.c_str(), real), nullptr);
  const std::string base = real;
  ASSERT_EQ(::mkdir((base + "/carts").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/carts/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/carts2").c_str(), 0755), 0);
  std::ofstream(base + "/carts2/private.kq") << "x";
  ASSERT_EQ(::symlink("../carts2", (base + "/carts/link").c_str()), 0);    // the sibling sharing the prefix
  ASSERT_EQ(::symlink("sub", (base + "/carts/inner").c_str()), 0);         // a link that stays inside
  ASSERT_EQ(::symlink("nowhere", (base + "/carts/dangling").c_str()), 0);  // a link to nothing
  const std::string carts = base + "/carts";
  struct Case {
    std::string path, folder;
    bool folder_itself, within;
  } const cases[] = {
      {base + "/carts2/private.kq", carts, true, false},  // a sibling folder sharing the root's prefix
      {base + "/carts2", carts, true, false},
      {carts + "/link/private.kq", carts, true, false},  // the same sibling through a link
      {carts + "/link", carts, true, false},
      {carts + "/link/new.kq", carts, true, false},  // a file not made yet, past the link
      {carts, carts, true, true},                    // the root itself, when asked for
      {carts, carts, false, false},
      {carts + "/", carts, false, false},  // a trailing slash names it too
      {carts, carts + "/", true, true},
      {carts + "/sub/", carts + "/", false, true},
      {carts + "/sub/a.kq", carts, false, true},  // inside, existing or not
      {carts + "/new/a.kq", carts, false, true},
      {carts + "/inner/a.kq", carts, false, true},  // a link that stays inside
      {carts + "/sub/../../carts2/private.kq", carts, false, false},
      {carts + "/new/../../carts2", carts, false, false},  // ".." past what exists
      {carts + "/dangling", carts, false, false},
      {carts + "/a.kq", "/", false, true},  // the host's root holds everything
      {"", carts, true, false},
      {carts, "", true, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kelm_real_path_within(c.path.c_str(), c.folder.c_str(), c.folder_itself), c.within)
        << c.path << " in " << c.folder << (c.folder_itself ? " (itself too)" : "");
  // Relative paths are taken from the working folder.
  {
    ScopedCwd cwd(base);
    EXPECT_TRUE(kelm_real_path_within("carts/sub", "carts", false));
    EXPECT_FALSE(kelm_real_path_within("carts/link", "carts", false));
    EXPECT_FALSE(kelm_real_path_within("carts2", "carts", false));
  }
  // The same rule as written, for paths that are not on the host.
  EXPECT_TRUE(kelm_path_within("/a/b", "/a", false));
  EXPECT_FALSE(kelm_path_within("/ab", "/a", true));
  EXPECT_FALSE(kelm_path_within("/a/", "/a", false));
  EXPECT_TRUE(kelm_path_within("/a/", "/a", true));
  EXPECT_TRUE(kelm_path_within("/a", "/", false));
  EXPECT_FALSE(kelm_path_within("/", "/", false));
  vt_test::remove_tree(w);
}

TEST(FixPath, CleansFolderTexts) {
  struct Case {
    const char *in, *out;
  };
  const Case cases[] = {
      {"  /home//u\\\\x  ", "/home/u/x/"},
      {"", ""},
      {"   ", ""},
      {"a\tb\x01"
       "c\xc3\xa9",
       "abc/"},
      {"/already/", "/already/"},
  };
  char out[1024];
  for (const Case &c : cases) {
    EXPECT_STREQ(kelm_fix_path_string(c.in, out), c.out) << c.in;
    EXPECT_STREQ(kelm_fix_path_string(c.in, nullptr), c.out) << c.in;
  }
}

TEST(Prefix, DataFolderFollowsHomeOptionOrHOME) {
  std::string t = vt_test::make_temp_dir("kelm_prefix");
  KelmConfig saved = cconfig;
  char out[1024];

  std::string home_opt = t + "/x";
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home_opt.c_str());
  kelm_prefix_with_appdata_path("log.txt", out);
  EXPECT_EQ(std::string(out), home_opt + "/log.txt");
  EXPECT_TRUE(is_dir(home_opt));

  cconfig.home[0] = 0;
  kelm_set_application_title("kelmprefix");
  {
    ScopedEnv home("HOME", (t + "/hh").c_str());
    ::mkdir((t + "/hh").c_str(), 0755);
    kelm_prefix_with_appdata_path("log.txt", out);
    EXPECT_EQ(std::string(out), t + "/hh/.vantorel/kelmprefix/log.txt");
    EXPECT_TRUE(is_dir(t + "/hh/.vantorel/kelmprefix"));

    kelm_prefix_with_desktop_path("shot.png", out);
    EXPECT_EQ(std::string(out), t + "/hh/Desktop/shot.png");
    EXPECT_FALSE(is_dir(t + "/hh/Desktop"));  // not created
  }
  {
    ScopedEnv home("HOME", "");
    kelm_prefix_with_appdata_path("log.txt", out);
    EXPECT_STREQ(out, "log.txt");
    kelm_prefix_with_desktop_path("shot.png", out);
    EXPECT_STREQ(out, "shot.png");
  }
  std::snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/desk", t.c_str());
  kelm_prefix_with_desktop_path("shot.png", out);
  EXPECT_EQ(std::string(out), t + "/desk/shot.png");
  EXPECT_TRUE(is_dir(t + "/desk"));

  // A result that does not fit is refused rather than cut.
  std::string long_name(1100, 'n');
  kelm_prefix_with_appdata_path(long_name.c_str(), out);
  EXPECT_STREQ(out, "");

  kelm_prefix_with_program_path("zandev.dat", out);
  char exe[1024];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string program(exe, static_cast<size_t>(n));
  EXPECT_EQ(std::string(out), program.substr(0, program.rfind('/') + 1) + "zandev.dat");
  {
    ScopedCwd cwd(t);
    char real[1024];
    ASSERT_NE(::realpath(t.c_str(), real), nullptr);
    kelm_prefix_with_current_path("", out);
    EXPECT_EQ(std::string(out), std::string(real) + "/");
  }
  cconfig = saved;
  vt_test::remove_tree(t);
}

// The folder part of a path is taken from its first 1,023 characters, all that the shared
// buffer holds with its end: a path of 1,024 ending in "/" keeps the folder of those.
TEST(FileNames, TheFolderPartFillsItsBufferAtItsEndsAndOnePast) {
  for (const size_t length : {KELM_PATH_MAX - 2, KELM_PATH_MAX - 1, KELM_PATH_MAX}) {
    SCOPED_TRACE(length);
    const std::string path = "/" + std::string(length - 2, 'd') + "/";
    EXPECT_EQ(std::string(kelm_get_path_without_filename(path.c_str())),
              length < static_cast<size_t>(KELM_PATH_MAX) ? path : "/");
  }
  EXPECT_STREQ(kelm_get_path_without_filename("a\\b"), "a\\");
}

// A listed name fills the record's 256 bytes with its end: names of 254 and 255 bytes are
// listed whole with the fields after them intact. The host makes no name of 256 bytes, the
// first one past, so none can come from a listing.
TEST(Listing, ANameFillsTheRecordAtItsEndsAndOnePast) {
  const std::string t = vt_test::make_temp_dir("kelm_names");
  for (const size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    const std::string name(length, static_cast<char>('a' + length % 26));
    const bool made = static_cast<bool>(std::ofstream(t + "/" + name) << "12345");
    ASSERT_EQ(made, length < sizeof(KelmFindData::name));
    if (!made) continue;
    KelmFindData rec;
    ASSERT_EQ(kelm_find_first(t.c_str(), "*", &rec, 0x8000), 0);
    EXPECT_EQ(std::string(rec.name), name);
    EXPECT_EQ(rec.size, 5);
    EXPECT_EQ(rec.mode & 0xF000, 0x8000);
    kelm_find_close(&rec);
    ::unlink((t + "/" + name).c_str());
  }
  // The longest name in the longest folder: its whole path (1,279 bytes) is looked at, and a
  // save's temporary left there by a save cut short is removed, not listed.
  std::string deep = t;
  while (deep.size() < static_cast<size_t>(KELM_PATH_MAX - 1)) {
    const size_t left = KELM_PATH_MAX - 1 - deep.size();
    deep += "/" + std::string(left <= 201 ? left - 1 : left - 201 < 2 ? 150 : 200, 'f');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(deep.size(), static_cast<size_t>(KELM_PATH_MAX - 1));
  std::ofstream(deep + "/" + std::string(255, 'n')) << "12345";
  const std::string temporary = deep + "/" + std::string(255 - 8, 't') + "~tmp-1-1";
  std::ofstream(temporary) << "cut short";
  KelmFindData in_deep;
  ASSERT_EQ(kelm_find_first(deep.c_str(), "*", &in_deep, 0x8000), 0);
  EXPECT_EQ(std::string(in_deep.name), std::string(255, 'n'));
  EXPECT_EQ(in_deep.size, 5);
  EXPECT_EQ(kelm_find_next(&in_deep), 1);
  kelm_find_close(&in_deep);
  EXPECT_FALSE(kelm_file_exists(temporary.c_str()));
  vt_test::remove_tree(t);
}

TEST(Listing, SuffixAndModeMask) {
  std::string t = vt_test::make_temp_dir("kelm_list");
  ::mkdir((t + "/game.KQ").c_str(), 0755);
  ::mkdir((t + "/other").c_str(), 0755);
  std::ofstream(t + "/cart.kq") << "x";
  std::ofstream(t + "/notes.txt") << "hello";

  auto list = [&](const char *pattern, int mask) {
    std::set<std::string> names;
    KelmFindData rec;
    for (int r = kelm_find_first(t.c_str(), pattern, &rec, mask); r == 0; r = kelm_find_next(&rec))
      names.insert(rec.name);
    kelm_find_close(&rec);
    return names;
  };
  using S = std::set<std::string>;
  EXPECT_EQ(list("*.kq", 0x4000), (S{"game.KQ"}));
  EXPECT_EQ(list("*.KQ", -1), (S{"game.KQ", "cart.kq"}));
  EXPECT_EQ(list("*", 0x4000), (S{".", "..", "game.KQ", "other"}));
  // 0xFFFFBFFF still matches folders through their permission bits.
  EXPECT_EQ(list("anything", static_cast<int>(0xFFFFBFFF)),
            (S{".", "..", "game.KQ", "other", "cart.kq", "notes.txt"}));
  // The record holds a suffix of 255 bytes: a longer one is cut there, so a name of 255 bytes
  // that is the suffix's first 255 matches it.
  const std::string longest(255, 'z');
  std::ofstream(t + "/" + longest) << "z";
  EXPECT_EQ(list(("*" + longest).c_str(), -1), (S{longest}));
  EXPECT_EQ(list(("*" + longest + "z").c_str(), -1), (S{longest}));
  ::unlink((t + "/" + longest).c_str());

  KelmFindData rec;
  ASSERT_EQ(kelm_find_first(t.c_str(), "*.txt", &rec, -1), 0);
  EXPECT_EQ(rec.size, 5);
  EXPECT_EQ(rec.mode & 0xF000, 0x8000);
  EXPECT_NEAR(static_cast<double>(rec.mtime), static_cast<double>(std::time(nullptr)), 600);
  EXPECT_EQ(kelm_find_next(&rec), 1);
  kelm_find_close(&rec);
  kelm_find_close(nullptr);
  EXPECT_EQ(kelm_find_first((t + "/missing").c_str(), "*", &rec, -1), 1);
  EXPECT_EQ(kelm_find_next(&rec), 1);
  kelm_find_close(&rec);

  EXPECT_TRUE(kelm_directory_exists(t.c_str()));
  EXPECT_FALSE(kelm_directory_exists((t + "/missing").c_str()));
  // Folders whose paths take 255, 256 and 1,023 characters are there and listed (a record that
  // held 255 said no folder of a longer path existed, so nothing could be saved in one); one of
  // 1,024, which the record's folder cannot hold with its end, is refused as one past it is.
  std::string deep;
  char letter = 'a';
  for (const size_t want : {size_t{255}, size_t{256}, size_t{1024}, size_t{1023}}) {
    SCOPED_TRACE(want);
    deep = t;
    while (deep.size() < want) {
      const size_t left = want - deep.size();
      const size_t step = left <= 201 ? left - 1 : left - 201 < 2 ? 150 : 200;
      deep += "/" + std::string(step, letter);
      ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep.size();
    }
    letter++;
    ASSERT_EQ(deep.size(), want);
    KelmFindData in_deep;
    if (want == static_cast<size_t>(KELM_PATH_MAX)) {
      EXPECT_EQ(kelm_find_first(deep.c_str(), "*", &in_deep, 0x4000), 1);
      continue;
    }
    EXPECT_TRUE(kelm_directory_exists(deep.c_str()));
    ASSERT_EQ(kelm_find_first(deep.c_str(), "*", &in_deep, 0x4000), 0);
    EXPECT_TRUE(in_deep.mode & 0x4000);
    EXPECT_EQ(std::string(in_deep.folder), deep);
    kelm_find_close(&in_deep);
  }
  EXPECT_EQ(kelm_find_first((deep + "/x").c_str(), "*", &rec, -1), 1);  // past the limit
  kelm_find_close(&rec);
  EXPECT_TRUE(kelm_file_exists((t + "/notes.txt").c_str()));
  EXPECT_FALSE(kelm_file_exists((t + "/none.txt").c_str()));
  EXPECT_EQ(kelm_remove((t + "/notes.txt").c_str()), 0);
  EXPECT_FALSE(kelm_file_exists((t + "/notes.txt").c_str()));
  vt_test::remove_tree(t);
}

TEST(Strings, CopiesCaseAndTrim) {
  char buf[16] = "Hello World";
  EXPECT_EQ(kelm_strcpy(buf, buf), buf);  // same address: nothing happens
  EXPECT_STREQ(buf, "Hello World");
  kelm_lowercase(buf);
  EXPECT_STREQ(buf, "hello world");
  const char *hay = "The Quick Brown";
  EXPECT_EQ(kelm_strcasestr(hay, "quick"), hay + 4);
  EXPECT_EQ(kelm_strcasestr(hay, "BROWN"), hay + 10);
  EXPECT_EQ(kelm_strcasestr(hay, ""), hay);
  EXPECT_EQ(kelm_strcasestr(hay, "browns"), nullptr);
  EXPECT_EQ(kelm_strcasestr(hay, nullptr), nullptr);
  EXPECT_STREQ(kelm_trim("\xff\x01  padded text \t\x80"), "padded text");
  EXPECT_STREQ(kelm_trim("   "), "");
  EXPECT_STREQ(kelm_trim(nullptr), "");
}

// Plain copies into a buffer of 8 bytes: a text of 6 or 7 characters fills it with its end;
// a count of 8 fills it whole with or without room for the end, and never writes past it.
TEST(Strings, CopiesFillTheirBufferAtItsEndsAndOnePast) {
  for (const size_t length : {size_t{6}, size_t{7}, size_t{8}, size_t{9}}) {
    SCOPED_TRACE(length);
    const std::string src = std::string("abcdefghi").substr(0, length);
    auto buffer = std::make_unique<char[]>(8);  // exactly its size, for ASan
    std::memset(buffer.get(), '.', 8);
    if (length < 8) {
      EXPECT_EQ(kelm_strcpy(buffer.get(), src.c_str()), buffer.get());
      EXPECT_EQ(std::string(buffer.get(), 8), src + '\0' + std::string(7 - length, '.'));
      std::memset(buffer.get(), '.', 8);
    }
    EXPECT_EQ(kelm_strncpy(buffer.get(), src.c_str(), 8), buffer.get());
    EXPECT_EQ(std::string(buffer.get(), 8),
              src.substr(0, 8) + std::string(length < 8 ? 8 - length : 0, '\0'));
  }
  char same[4] = "abc";
  EXPECT_EQ(kelm_strncpy(same, same, 4), same);
  EXPECT_STREQ(same, "abc");
  kelm_strncpy(same, "xy", 1);  // a count of one copies one
  EXPECT_STREQ(same, "xbc");
}

TEST(Strings, Int6AlphabetIsABijection) {
  std::set<int> seen;
  for (int v = 0; v < 64; v++) {
    int c = kelm_int6_to_ascii(v);
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                c == '_');
    EXPECT_EQ(kelm_ascii_to_int6(c), v);
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(kelm_int6_to_ascii(64), 0);
  EXPECT_EQ(kelm_int6_to_ascii(-1), 0);
  EXPECT_EQ(kelm_ascii_to_int6('!'), 0);
  EXPECT_EQ(kelm_ascii_to_int6(200), 0);
}

TEST(Dates, TodayAndTheClockAgree) {
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  int y, m, d;
  int date = kelm_get_date(&y, &m, &d);
  EXPECT_EQ(date, y * 10000 + m * 100 + d);
  EXPECT_EQ(y, tm.tm_year + 1900);
  EXPECT_EQ(kelm_get_date(nullptr, nullptr, nullptr), date);

  KelmDateTime utc;
  kelm_get_datetime(&utc, 0);
  struct tm g;
  gmtime_r(&now, &g);
  EXPECT_EQ(utc.year, g.tm_year + 1900);
  EXPECT_EQ(utc.month, g.tm_mon + 1);
  EXPECT_EQ(utc.day, g.tm_mday);

  ScopedEnv tz("TZ", "UTC");
  tzset();
  char buf[32];
  EXPECT_EQ(kelm_print_date(0, buf), 19);
  EXPECT_STREQ(buf, "1970-01-01 00:00:00");
  EXPECT_EQ(kelm_print_date(1741348800, buf), 19);  // 2025-03-07 12:00 UTC
  EXPECT_STREQ(buf, "2025-03-07 12:00:00");
}

TEST(Dates, StopwatchCountsCpuTime) {
  kelm_timer_start();
  volatile uint64_t x = 0;
  for (int i = 0; i < 2000000; i++) x = x + static_cast<uint64_t>(i);
  int64_t ns = kelm_timer_end();
  EXPECT_GT(ns, 0);
  EXPECT_LT(ns, 60LL * 1000000000);
}

}  // namespace
