// Virtual paths: legality, folding, extensions, cart kinds and the mount match depth.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "workstation/fs/pdisk.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"

namespace tvfs {
namespace {

// Path strings go through the normaliser, the folder and the lookup helpers, and the results are
// compared as plain strings. norm and collapse copy the text out and free the Buffer, and norm
// turns a refusal into "<null>" so that tables can list it. The two differ on purpose: normalising
// refuses a path whose meaning folding would change, while collapsing gives a result anyway.
// Relative paths depend on the global cproc, so a test that sets it has to put it back.
std::string norm(const char *s) {
  Buffer *b = normalise_tarvolin_path(s);
  if (b == nullptr) return "<null>";
  std::string r(to_cstr(b));
  destroy_buffer(b);
  return r;
}

std::string collapse(const char *s) {
  Buffer *b = collapse_path(s, 4, 0);
  std::string r(to_cstr(b));
  destroy_buffer(b);
  return r;
}

TEST(Path, NormalisesAndRefuses) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"", "<null>"},
      {"#x", "<null>"},
      {"-x", "<null>"},
      {"a b", "<null>"},
      {"/a/#b c", "/a/#b c"},
      {"/a/b/../c", "/a/c"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"//a///b/", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/", "/"},
      {"//", "/"},
      {"/a/../../../x", "/x"},
      {"/.x/..y", "/.x/..y"},
      {"x", "/x"},
      {nullptr, "<null>"},
      // ".." folds after a "#" too, so nothing climbs out of the root.
      {"/d/#/../../x", "/x"},
      {"/x#/../../../etc/passwd", "/etc/passwd"},
  };
  for (const auto &c : cases) EXPECT_EQ(norm(c.in), c.out) << (c.in ? c.in : "NULL");
  // A segment that folding drops leaves a path naming another file (here /a/b, or the folder
  // /a): such a path is refused, while folding for display keeps dropping it.
  const std::string long_seg = "/a/" + std::string(255, 'q') + "/b";
  // A name of 255 characters is one too long wherever it stands: in the middle, at the end, or as
  // the whole of a relative path.
  EXPECT_EQ(norm(long_seg.c_str()), "<null>");
  EXPECT_EQ(norm(("/a/" + std::string(255, 'q')).c_str()), "<null>");
  EXPECT_EQ(norm(std::string(300, 'q').c_str()), "<null>");
  // Folding alone drops the long name and joins its neighbours, which is the wrong file that the
  // refusal above prevents.
  EXPECT_EQ(collapse(long_seg.c_str()), "/a/b");
  const std::string seg254 = "/a/" + std::string(254, 'q');
  EXPECT_EQ(norm(seg254.c_str()), seg254);
}

TEST(Path, BadPathReasons) {
  using namespace std::string_literals;
  const std::string long_name(255, 'q');
  // The inputs are std::string because some hold a NUL, which a C string would end at. The row
  // with both faults shows that the NUL is reported first, and the row with "#" that names after
  // it are measured too.
  const struct {
    std::string in;
    const char *why;
  } cases[] = {
      {"/a/b.txt", nullptr},
      {"/a/" + std::string(254, 'q') + "/b", nullptr},
      {"/a/" + long_name + "/b", "bad path: a name of 255 characters or more"},
      {"/a/" + long_name, "bad path: a name of 255 characters or more"},
      {long_name, "bad path: a name of 255 characters or more"},
      {"/a.txt#/" + long_name, "bad path: a name of 255 characters or more"},
      {"/keep.txt\0.bak"s, "bad path: it holds a NUL character"},
      {"\0"s, "bad path: it holds a NUL character"},
      {"/a/" + long_name + "\0"s, "bad path: it holds a NUL character"},
  };
  for (const auto &c : cases) {
    const char *why = bad_path_reason(c.in.data(), c.in.size());
    // EXPECT_STREQ takes two null pointers as equal, so a null reason stands for a good path.
    EXPECT_STREQ(why, c.why) << c.in.size();
  }
}

TEST(Path, RelativePathsJoinTheWorkingFolder) {
  static Process p;  // zero-filled, never scheduled
  // The checks below are EXPECT, not ASSERT, so the test reaches the line that restores cproc.
  // Left pointing at p, it would make a later "x" resolve below /desktop instead of giving "/x".
  Process *saved = cproc;
  cproc = &p;
  strcpy(p.pwd, "/desktop");
  EXPECT_EQ(norm("x"), "/desktop/x");
  // With or without a slash at its end, the working folder joins with a single slash, and ".."
  // beyond it stops at the root.
  strcpy(p.pwd, "/desktop/");
  EXPECT_EQ(norm("x/../y/"), "/desktop/y");
  EXPECT_EQ(norm("../../.."), "/");
  cproc = saved;
}

TEST(Path, CollapseKeepsProtocolPrefixes) {
  // The prefix acts as a root that ".." cannot leave, and extra slashes after it are dropped.
  // Without a prefix or a leading slash the path stays relative.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"net://a/../..", "net://"}, {"net:///x", "net://x"}, {"a/b/..", "a"}, {"a/..", "a"}, {"", "/"},
  };
  for (const auto &c : cases) EXPECT_EQ(collapse(c.in), c.out) << c.in;
  EXPECT_STREQ(get_prot("net://x"), "net");
  // An empty name before "://" is still a prefix and gives "", while a path with no prefix gives
  // nullptr; callers must tell the two apart.
  EXPECT_STREQ(get_prot("://x"), "");
  EXPECT_EQ(get_prot("/a:b"), nullptr);
}

// A "name://" prefix is one only when its ":" comes within the first 16 characters, so its name
// (at most 15) always fits the 32 bytes it is copied to: the longest name taken, and the first
// one too long, which is then a plain path's first segment.
TEST(Path, AProtocolNameFillsItsCopyAtItsEndsAndOnePast) {
  // With 15 characters the colon is at index 15, the last of the first 16; with 16 it falls just
  // outside.
  for (size_t len : {14, 15, 16}) {
    const std::string name(len, 'p');
    const std::string path = name + "://a/../b";
    const char *prot = get_prot(path.c_str());
    if (len < 16) {
      ASSERT_NE(prot, nullptr) << len;
      EXPECT_EQ(std::string(prot), name);
      EXPECT_EQ(collapse(path.c_str()), name + "://b");
    } else {
      EXPECT_EQ(prot, nullptr);
      // Read as a plain path, the colon belongs to the first segment, the double slash shrinks to
      // one, and a/.. folds away.
      EXPECT_EQ(collapse(path.c_str()), name + ":/b");
    }
  }
  EXPECT_EQ(get_prot("net:x/y"), nullptr);  // the colon needs both slashes straight after it
}

TEST(Path, CollapseTracePrintsItsSteps) {
  testing::internal::CaptureStdout();
  // The last argument turns the trace on; collapse above passes 0 to keep it quiet.
  destroy_buffer(collapse_path("/a/./b/..", 4, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ":: collapse: [/a/./b/..]\n  left segment: a  -> /a\n  skipped .  -> /a\n"
            "  left segment: b  -> /a/b\n  folded ..  -> /a\n  --> [/a]\n");
}

TEST(Path, ExtensionsAndCartKinds) {
  // The extension runs from the first dot of the last segment and is lowered in case: "a.b.c"
  // gives "b.c", and a dot in a folder's name does not count.
  const struct {
    const char *in, *ext;
  } exts[] = {{"/x.y/z", ""},   {"/a.b/c.d", "d"}, {"FOO.TVQ.PNG", "tvq.png"},
              {"a.b.c", "b.c"}, {"a..b", ".b"},    {"x.lua", "lua"},
              {".lua", "lua"},  {"x.", ""},        {"Desk.TVQ.png", "tvq.png"}};
  for (const auto &c : exts) EXPECT_STREQ(get_ext(c.in), c.ext) << c.in;
  EXPECT_STREQ(get_ext(nullptr), "");
  EXPECT_STREQ(get_ext(("a." + std::string(64, 'x')).c_str()), "");
  // The older form starts at the last dot instead, so the same kind of name gives "rom" rather
  // than "tvq.rom".
  EXPECT_STREQ(get_ext_old("/a/b.TVQ.Rom"), "rom");
  // The whole extension must match, so "my.game.tvq" is no cart: its extension is "game.tvq".
  const struct {
    const char *in;
    int kind;
  } kinds[] = {{"cart.tvq", 1},     {"CART.TVQ", 1}, {"cart.tvq.rom", 2},
               {"cart.tvq.png", 3}, {"cart.png", 0}, {"my.game.tvq", 0}};
  for (const auto &c : kinds) EXPECT_EQ(tvq_path_kind(c.in), c.kind) << c.in;
}

TEST(Path, MatchDepthOfMountPoints) {
  // The depth is the number of segments in the mount point, and -1 means no match. A match has to
  // end at a segment's end, so "/ram" does not take "/ramx". The root matches at 0, which lets a
  // deeper mount outrank it.
  const struct {
    const char *mp, *path;
    int depth;
  } cases[] = {{"/", "/x", 0},
               {"", "/x/y", 0},
               {"/ram", "/ram/x", 1},
               {"/ram", "/ramx", -1},
               {"/ram/mount/m3", "/ram/mount/m3", 3},
               {"/a/b", "/a", -1}};
  for (const auto &c : cases)
    EXPECT_EQ(get_path_parent_match_depth(c.mp, c.path), c.depth) << c.mp << " " << c.path;
}

TEST(Path, FolderContainmentAndSlashes) {
  Buffer *f = create_buffer_from_str("/ram/a");
  Buffer *in = create_buffer_from_str("/ram/a/b");
  Buffer *same = create_buffer_from_str("/ram/a");
  Buffer *beside = create_buffer_from_str("/ram/ab");
  EXPECT_EQ(ram_path_is_inside_origin(in, f, 0), 1);
  // The last argument says whether the folder itself counts as inside: 0 refuses it, 1 takes it.
  EXPECT_EQ(ram_path_is_inside_origin(same, f, 0), 0);
  EXPECT_EQ(ram_path_is_inside_origin(same, f, 1), 1);
  // "/ram/ab" shares the folder's characters but lies beside it, so comparing the leading text
  // alone would be wrong.
  EXPECT_EQ(ram_path_is_inside_origin(beside, f, 1), 0);
  EXPECT_EQ(count_slashes("/a/b/"), 3);
  Buffer *t = create_buffer_from_str("/a/");
  // The buffer is changed in place and the new length returned: "/a/" becomes "/a", length 2.
  EXPECT_EQ(remove_trailing_slash(t), 2);
  EXPECT_STREQ(to_cstr(t), "/a");
  for (Buffer *b : {f, in, same, beside, t}) destroy_buffer(b);
}

}  // namespace
}  // namespace tvfs
