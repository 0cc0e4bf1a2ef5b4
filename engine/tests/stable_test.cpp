// String tables: key/value lines, the quoted block format, and lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/stable.h"
#include "tests/support/run_program.h"

namespace {

// Gives each test a fresh folder and two helpers: one turns text into a loaded table, the other
// reads back what a key holds. The tests cover the line format first, then lookups that miss,
// over-long lines and the quoted block format. A loaded table belongs to the test, which destroys
// it itself, as TearDown removes only the folder.
class StringTable : public ::testing::Test {
 protected:
  void SetUp() override { dir = vt_test::make_temp_dir("stable"); }
  void TearDown() override { vt_test::remove_tree(dir); }

  // Binary mode keeps "\r\n" and a lone "\r" as written, so the parser meets the exact bytes of
  // the case. Each call overwrites the same t.txt.
  KelmStringTable *load_config(const std::string &text) {
    std::string path = dir + "/t.txt";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return kelm_load_stable_config(path.c_str());
  }
  // Copies the values out, so the result stays usable after the table is destroyed. A key with no
  // entries gives an empty vector.
  static std::vector<std::string> values(const KelmStringTable *t, const char *key) {
    std::vector<std::string> out;
    for (int i = 0; i < cdict_entries(t, key); i++) out.push_back(kelm_sts(t, key, i));
    return out;
  }
  std::string dir;
};

using V = std::vector<std::string>;

TEST_F(StringTable, KeyValueLines) {
  // One colon or none keeps the rest of the line as a single value, blanks included, while two or
  // more colons split it at blanks: "title:: a b  c" gives three values and "title: My Cart" one.
  struct Case {
    const char *text;
    const char *key;
    V want;
  } cases[] = {
      {"title:: a b  c\n", "title", {"a", "b", "c"}},
      {"title: My Cart\n", "title", {"My Cart"}},
      {"title My Cart\n", "title", {"My Cart"}},
      {"k=v\n", "k", {"=v"}},
      {"name Alice\nname Bob\n", "name", {"Alice", "Bob"}},
      {"  // comment\nx 1\n", "x", {"1"}},
      {"/x 1\n", "x", {}},
      {"bare\n", "bare", {}},
      {"  lead: \t spaced  \r\nnext 2", "lead", {"spaced  "}},
      {"a 1\r\nb 2\rc 3", "c", {"3"}},
      {"list::::x\n", "list", {"x"}},
      {"list:: a b \t\n", "list", {"a", "b"}},  // blanks after the last value make none
      {"AZaz09_ v\n", "AZaz09_", {"v"}},        // the key characters' ends
      {"k@v\n", "k", {"@v"}},                   // and one past each: the value begins there
      {"k[v\n", "k", {"[v"}},
      {"k`v\n", "k", {"`v"}},
      {"k{v\n", "k", {"{v"}},
      {"k/v\n", "k", {"/v"}},
  };
  for (const Case &c : cases) {
    KelmStringTable *t = load_config(c.text);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(values(t, c.key), c.want) << c.text;
    kelm_destroy_stable(t);
  }
}

TEST_F(StringTable, LookupsNeverFail) {
  // The item count is compared before and after: loading adds one, destroying takes it back, and
  // destroying null changes nothing.
  int before = kelm_items_created;
  KelmStringTable *t = load_config("empty\nname Alice\nname Bob\nother 1\nname Carol\n");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kelm_items_created, before + 1);
  EXPECT_STREQ(kelm_sts(t, "name", 1), "Bob");
  EXPECT_EQ(cdict_entries(t, "name"), 2);  // first equal key wins; Carol went to a later "name"
  // Index 2 is one past Alice and Bob. A miss answers a single blank, not null, so the result can
  // be used as a string unchecked.
  EXPECT_STREQ(kelm_sts(t, "name", 2), " ");
  EXPECT_STREQ(kelm_sts(t, "name", -1), " ");
  EXPECT_STREQ(kelm_sts(t, "other", 1), " ");
  EXPECT_STREQ(kelm_sts(t, "missing", 0), " ");
  EXPECT_STREQ(kelm_sts(t, "empty", 0), " ");
  EXPECT_EQ(cdict_entries(t, "empty"), 0);
  EXPECT_EQ(cdict_entries(t, "missing"), 0);
  EXPECT_STREQ(kelm_sts(nullptr, "name", 0), " ");
  // The keys are empty, name, other and name again: neighbouring lines with an equal key share one
  // entry, but "other" in between starts a new one.
  EXPECT_EQ(t->key_count, 4);
  kelm_destroy_stable(t);
  kelm_destroy_stable(nullptr);
  EXPECT_EQ(kelm_items_created, before);
  EXPECT_EQ(kelm_load_stable_config((dir + "/absent.txt").c_str()), nullptr);
}

TEST_F(StringTable, LongLinesAreCutNotOverrun) {
  std::string text = "key " + std::string(3000, 'v') + "\nnext 1\n";
  KelmStringTable *t = load_config(text);
  ASSERT_NE(t, nullptr);
  // The line is cut to 1022 characters, and "key " takes four of them, which leaves 1018 of the
  // 3000.
  EXPECT_EQ(std::string(kelm_sts(t, "key", 0)).size(), 1022u - 4u);
  EXPECT_STREQ(kelm_sts(t, "next", 0), "1");
  kelm_destroy_stable(t);
}

TEST_F(StringTable, BlockFormat) {
  std::string text =
      "// cart info\n"
      "cart\n"
      "{\n"
      "  \"x\" \"y\"\n"
      "  \"open\n"
      "}\n"
      "\n"
      "author = whoever\n"
      "{ \"first\"\n"
      "\"one\" } \"not read\"\n"
      "cart\n"
      "\"again\"\n"
      "}\n";
  KelmFile *f = kelm_fopen_memory(text.data(), (int)text.size());
  KelmStringTable *t = kelm_load_stable_from_file(f);
  // The file is closed before any lookup, so the table has to stand without it.
  kelm_fclose(f);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(values(t, "cart"), (V{"x", "y", "open"}));
  EXPECT_EQ(values(t, "author"), (V{"first"}));  // "one" shares its line with the "}"
  EXPECT_EQ(t->key_count, 3);                    // cart, author, and cart again (not equal to the last key)
  // Counts x, y, open, first and again. The last belongs to the second cart entry, which a lookup
  // by name does not reach.
  EXPECT_EQ(t->value_count, 5);
  kelm_destroy_stable(t);

  std::string path = dir + "/block.txt";
  FILE *out = fopen(path.c_str(), "wb");
  fputs("k\n{\n\"v\"\n}\n", out);
  fclose(out);
  t = kelm_load_stable(path.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(kelm_sts(t, "k", 0), "v");
  kelm_destroy_stable(t);
  EXPECT_EQ(kelm_load_stable((dir + "/none.txt").c_str()), nullptr);
}

}  // namespace
