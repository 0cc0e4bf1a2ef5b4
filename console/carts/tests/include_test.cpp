// Include expansion: text files and cart tabs, line ranges, long strings, limits, failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/include.h"
#include "console/carts/tests/cart_fixture.h"

using namespace fixture;

namespace {

struct Includes : ::testing::Test {
  Scratch tmp;
  std::vector<char> out = std::vector<char>(KQ_FLATTEN_BUFFER);
  void SetUp() override {
    std::filesystem::create_directories(tmp.dir / "root/games");
    std::string main = std::string(cart_state.root_folder) + "games/main.kq";
    ASSERT_LT(main.size(), sizeof cart_state.cart_filename);
    memcpy(cart_state.cart_filename, main.c_str(), main.size() + 1);
  }
  void TearDown() override { cart_state.cart_filename[0] = 0; }
  std::string root(const std::string &name) { return std::string(cart_state.root_folder) + name; }
  int flatten(const std::string &code) { return zandev_flatten_includes(code.c_str(), out.data(), &notes); }
  std::string text() { return out.data(); }
};

TEST_F(Includes, TextFileBesideTheCartWithItsLineRange) {
  write_file(root("games/lib.lua"), "function f()\r\n return 1\nend");
  ASSERT_EQ(flatten("a=1\n#include lib.lua\nb=2"), 0);
  EXPECT_EQ(text(), "a=1\nfunction f()\n return 1\nend\n\nb=2");
  ASSERT_EQ(last_included_files(), 1);
  EXPECT_STREQ(included_name(0), "lib.lua");
  EXPECT_EQ(included_start(0), 1);
  EXPECT_EQ(included_end(0), 5);
  EXPECT_EQ(included_name(1), nullptr);
  EXPECT_EQ(included_start(-1), 0);
}

TEST_F(Includes, CartTabsAndMissingTabs) {
  zandev_cart *c = kelm_create_zandev_cart();
  strcpy(c->code, "t0\n-->8\nt1 line\n-->8\nt2");
  ASSERT_EQ(kelm_save_zandev_cart(c, root("games/other.kq").c_str()), 0);
  kelm_destroy_zandev_cart(c);
  write_file(root("games/lib.lua"), "l0\n-->8\nl1 = 1\n-->8\nl2");
  write_file(root("games/notes.txt"), "n0\n-->8\nn1");
  // One tab of a cart, or every tab without the separator lines.
  const std::pair<const char *, const char *> expansions[] = {
      {"#include other.kq:1\n", "t1 line\n"},
      {"#include other.kq\n", "t0\nt1 line\nt2\n"},
      // a Lua file is a cart too
      {"#include lib.lua:1\n", "l1 = 1\n"},
      {"#include lib.lua\n", "l0\nl1 = 1\nl2\n\n"},
      // any other file is text, whole: a name's tab does not cut it
      {"#include notes.txt:1\n", "n0\n-->8\nn1\n\n"},
  };
  for (const auto &[line, expanded] : expansions) {
    SCOPED_TRACE(line);
    ASSERT_EQ(flatten(line), 0);
    EXPECT_EQ(text(), expanded);
  }
  // A tab the cart has not.
  const std::pair<const char *, const char *> missing_tabs[] = {
      {"#include other.kq:5\n", "could not find tab 5"},
      {"#include lib.lua:3\n", "could not find tab 3"},
  };
  for (const auto &[line, says] : missing_tabs) {
    SCOPED_TRACE(line);
    notes = {};
    EXPECT_EQ(flatten(line), 1);
    EXPECT_TRUE(printed_has(says));
  }
  // From the root folder, indented.
  write_file(root("top.lua"), "top=1");
  ASSERT_EQ(flatten("  \t#include /top.lua\n"), 0);
  EXPECT_EQ(text(), "top=1\n\n");
}

// Includes keep to the carts folder by the rule every command follows: a ".." inside it is a
// step like any other, one that climbs above it is refused whole (even when it would come back
// in), and so is a link whose real place lies outside. A cart kept elsewhere keeps its includes
// to its own folder.
TEST_F(Includes, KeepToTheCartsFolder) {
  write_file(root("top.lua"), "top=1");
  write_file(tmp.path("outside.lua"), "secret");
  std::filesystem::create_directories(tmp.dir / "elsewhere");
  write_file(tmp.path("elsewhere/secret.lua"), "secret");
  std::filesystem::create_symlink(tmp.dir / "elsewhere", tmp.dir / "root/games/lnk");
  std::filesystem::create_symlink(tmp.dir / "outside.lua", tmp.dir / "root/games/out.lua");
  const struct {
    const char *line;
    const char *expanded;  // null: refused
  } cases[] = {
      {"#include ../top.lua\n", "top=1\n\n"},        {"#include ./../games/../top.lua\n", "top=1\n\n"},
      {"#include /games/../top.lua\n", "top=1\n\n"}, {"#include ../../top.lua\n", nullptr},
      {"#include ../../root/top.lua\n", nullptr},    {"#include ../../../outside.lua\n", nullptr},
      {"#include /../outside.lua\n", nullptr},       {"#include lnk/secret.lua\n", nullptr},
      {"#include /games/lnk/secret.lua\n", nullptr}, {"#include out.lua\n", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    notes = {};
    ASSERT_EQ(flatten(c.line), c.expanded ? 0 : 1);
    if (c.expanded) {
      EXPECT_EQ(text(), c.expanded);
      continue;
    }
    EXPECT_TRUE(printed_has("could not #include file:"));
    EXPECT_TRUE(printed_has("outside the carts folder"));
  }
  // A missing file inside the folder is only missing.
  notes = {};
  EXPECT_EQ(flatten("#include ../nothere.lua\n"), 1);
  EXPECT_TRUE(printed_has("could not #include file:"));
  EXPECT_FALSE(printed_has("outside"));
  // A folder inside it is no file to include.
  notes = {};
  EXPECT_EQ(flatten("#include ../games\n"), 1);
  EXPECT_TRUE(printed_has("could not #include file:"));
  EXPECT_TRUE(printed_has("a folder, not a file"));
  // Nor is a pipe, which is never opened (nothing waits on it): its kind is told.
  ASSERT_EQ(mkfifo(root("pipe.lua").c_str(), 0644), 0);
  notes = {};
  EXPECT_EQ(flatten("#include ../pipe.lua\n"), 1);
  EXPECT_TRUE(printed_has("could not #include file:"));
  EXPECT_TRUE(printed_has("a pipe, not a file"));

  // A cart run from a folder of its own: its includes lie beside it, and nowhere above.
  std::filesystem::create_directories(tmp.dir / "project/lib");
  write_file(tmp.path("project/lib/util.lua"), "util=1");
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s",
           tmp.path("project/main.kq").c_str());
  ASSERT_EQ(flatten("#include lib/util.lua\n"), 0);
  EXPECT_EQ(text(), "util=1\n\n");
  std::filesystem::create_symlink(tmp.dir / "elsewhere", tmp.dir / "project/lnk");
  for (const char *line : {"#include ../outside.lua\n", "#include lnk/secret.lua\n"}) {
    SCOPED_TRACE(line);
    notes = {};
    EXPECT_EQ(flatten(line), 1);
    EXPECT_TRUE(printed_has("outside the cart's folder"));
  }
  // From the root it is the carts folder still.
  ASSERT_EQ(flatten("#include /top.lua\n"), 0);
  EXPECT_EQ(text(), "top=1\n\n");

  // A cart without a file (a backup loaded back) includes from the current folder.
  cart_state.cart_filename[0] = 0;
  snprintf(cart_state.current_folder, sizeof cart_state.current_folder, "games/");
  write_file(root("games/lib.lua"), "lib=1");
  ASSERT_EQ(flatten("#include lib.lua\n"), 0);
  EXPECT_EQ(text(), "lib=1\n\n");
  notes = {};
  EXPECT_EQ(flatten("#include ../../outside.lua\n"), 1);
  EXPECT_TRUE(printed_has("outside the carts folder"));
  cart_state.current_folder[0] = 0;
}

TEST_F(Includes, LongStringsAndCommentsAreNotExpanded) {
  std::string code = "s=[[\n#include lib.lua\n]]\n--[==[\n#include lib.lua\n]==]\nx='#include y'";
  ASSERT_EQ(flatten(code), 0);
  EXPECT_EQ(text(), code);
  EXPECT_EQ(last_included_files(), 0);
  // A "//" line comment opens no long string: the include on the next line is expanded.
  write_file(root("games/lib.lua"), "lib=1");
  ASSERT_EQ(flatten("// see [[notes\n#include lib.lua\n"), 0);
  EXPECT_EQ(text(), "// see [[notes\nlib=1\n\n");
  EXPECT_EQ(last_included_files(), 1);
}

TEST_F(Includes, FailuresAndLimits) {
  notes = {};
  EXPECT_EQ(flatten("#include \"nope.lua\"\n"), 1);
  EXPECT_TRUE(printed_has("could not #include file:"));
  EXPECT_TRUE(printed_has("try without the quotes"));
  write_file(root("games/one.lua"), "x");
  std::string many;
  for (int i = 0; i < 257; i++) many += "#include one.lua\n";
  notes = {};
  EXPECT_EQ(flatten(many), 1);
  EXPECT_TRUE(printed_has("too many #includes"));
  write_file(root("games/big.lua"), std::string(40000, 'b'));
  notes = {};
  EXPECT_EQ(flatten("#include big.lua\n#include big.lua\n"), 1);
  EXPECT_TRUE(printed_has("#include file too long:"));
}

TEST_F(Includes, FlattenedBlocksAndPictureSaves) {
  write_file(root("games/lib.lua"), "lib=1");
  zandev_cart *c = kelm_create_zandev_cart();
  strcpy(c->code, "#include lib.lua\nprint(lib)");
  std::vector<uint8_t> block(KQ_BLOCK_SIZE);
  ASSERT_EQ(save_zandev_cart_32k_flattened(c, block.data(), &notes), 0);
  zandev_cart *d = kelm_create_zandev_cart();
  load_zandev_cart_32k(d, block.data());
  EXPECT_STREQ(d->code, "lib=1\n\nprint(lib)");
  kelm_destroy_zandev_cart(d);
  strcpy(c->code, "#include missing.lua\n");
  EXPECT_EQ(save_zandev_cart_32k_flattened(c, block.data(), &notes), 2);
  EXPECT_EQ(save_zandev_cart_32k(c, block.data()), 0);  // unflattened keeps the line
  kelm_destroy_zandev_cart(c);
}

// Each limit of the expansion at it and one past: the flattened text (65,536 characters), the
// includes (256), the pieces the code is cut into (65,536), a cart's tabs (16, from 0) and a
// tab's number (0xFFFF at most), the "#include " that starts an include line (nine characters
// with its blank) and the line ends cut from the rest of its line; the records read back only
// for the includes the last expansion made, and its text ends whatever the buffer held.
TEST_F(Includes, EveryLimitAtItAndOnePast) {
  // The code's own pieces are copied whole: the code (65,535 characters at most) and the
  // included text (65,536) together stay far below the buffer's 262,144 bytes.
  for (int n : {65531, 65532, 65533}) {
    write_file(root("games/big.txt"), std::string((size_t)n, 'b'));
    notes = {};
    EXPECT_EQ(flatten("a\n#include big.txt\n"), n <= 65532 ? 0 : 1) << n;
    EXPECT_EQ(printed_has("#include file too long:"), n == 65533) << n;
  }
  write_file(root("games/one.lua"), "x");
  for (int n : {256, 257}) {
    std::string many;
    for (int i = 0; i < n; i++) many += "#include one.lua\n";
    notes = {};
    EXPECT_EQ(flatten(many), n == 256 ? 0 : 1) << n;
  }
  ASSERT_EQ(flatten("#include one.lua\n#include one.lua\n"), 0);
  ASSERT_EQ(flatten("\n#include one.lua\n"), 0);
  EXPECT_EQ(included_start(0), 1);  // after the code's line break
  EXPECT_EQ(included_end(0), 3);
  for (int i : {-1, 1}) {
    EXPECT_EQ(included_start(i), 0) << i;
    EXPECT_EQ(included_end(i), 0) << i;
    EXPECT_EQ(included_name(i), nullptr) << i;
  }
  for (int breaks : {65535, 65536}) {
    const std::string code = std::string((size_t)breaks, '\n') + "x";
    ASSERT_EQ(flatten(code), 0);
    EXPECT_EQ(text(), breaks == 65535 ? code : std::string(65536, '\n')) << breaks;
  }
  zandev_cart *c = kelm_create_zandev_cart();
  std::string code, first16;
  for (int t = 0; t < 17; t++) {
    code += (t ? "\n-->8\nt" : "t") + std::to_string(t);
    if (t < 16) first16 += "t" + std::to_string(t) + "\n";
  }
  strcpy(c->code, code.c_str());
  ASSERT_EQ(kelm_save_zandev_cart(c, root("games/tabs.kq").c_str()), 0);
  kelm_destroy_zandev_cart(c);
  const struct {
    const char *code;
    int result;
    std::string expanded;           // when it expands
    std::vector<std::string> said;  // when it fails
  } cases[] = {
      {"#include tabs.kq\n", 0, first16, {}},
      {"#include tabs.kq:0\n", 0, "t0\n", {}},
      {"#include tabs.kq:f\n", 0, "t15\n", {}},
      {"#include tabs.kq:10000\n",
       1,
       "",
       {"could not find tab 65535", "could not #include file:", "tabs.kq:10000"}},
      {"#include ", 1, "", {"could not #include file:", ""}},
      {"#include", 0, "#include", {}},
      {"#include \n", 1, "", {"could not #include file:", ""}},
      {"#include nope.lua\r\nx=1", 1, "", {"could not #include file:", "nope.lua"}},
      {"#include nope.lua\n", 1, "", {"could not #include file:", "nope.lua"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.code);
    std::fill(out.begin(), out.end(), 'z');
    notes = {};
    ASSERT_EQ(flatten(k.code), k.result);
    if (k.result == 0) {
      EXPECT_EQ(text(), k.expanded);
    } else {
      EXPECT_EQ(lines(), k.said);
    }
  }
}

}  // namespace
