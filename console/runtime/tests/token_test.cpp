// Tokeniser: token counts for the code limit, colour classes, long brackets and the keyword
// table's hash.
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "console/lua/lpre.h"
#include "console/runtime/api.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "console/runtime/token.h"
#include "tests/support/program_end.h"

using rt_test::Machine;

namespace {

class Tokens : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    reset_lua_machine();  // the API names are registered before the table is first built
  }
};

}  // namespace

TEST_F(Tokens, CountsOfTheCodeLimit) {
  // Each code with its token count.
  const std::pair<const char *, int> cases[] = {
      {"", 0},
      {"  -- just a comment\n\n//another\n", 0},
      {"x=-1", 3},
      {"x = 1 - 1", 5},
      {"-1", 2},
      {"x=-1\n-1", 5},
      {"x=~1", 3},
      {"x=~-1", 4},
      {"f(-1,-2)", 4},
      {"return -1", 2},
      {"for i=1,10 do print(i) end", 9},
      {"local a,b = 1, 2", 5},
      {"t = {1, 2, 3}", 6},
      {"a:b()", 3},
      {"a.b.c", 3},
      {"a.end", 2},
      {"a.\nend", 1},
      {"#include foo.lua\nx=1", 3},
      {"#include", 2},
      {"1.2.3", 1},
      {"1e5", 2},
      {"0b2", 2},
      {"0xg", 2},
      {"\f", 1},
      {"x ..= \"a\\\"b\" .. 'c'", 5},
      {"a >>>= 1 b <<>= 2 c >><= 3 d ^^= 4", 12},
      {"::label:: goto label", 3},
      {"s = [[long\nstring]] x = 1", 6},
      {"s = [[never closed\nx = 1", 3},
      {"--[[ long\ncomment ]] x = 1", 3},
      {"--[[ never closed\nx = 1", 3},
      {"a = \"unterminated\nb = 1", 6},
      {"a != b ~= c == d <= e >= f", 11},
  };
  for (auto [text, count] : cases) EXPECT_EQ(count_tokens(text), count) << text;
}

TEST_F(Tokens, FixtureCart) {
  const char *cart =
      "-- player\n"
      "local px, py = 64, 64\n"
      "function _update()\n"
      " if btn(0) then px -= 1 end\n"
      " if (btn(1)) px += 1\n"
      " t = {1, 2, -3}\n"
      "end\n";
  EXPECT_EQ(count_tokens(cart), 30);
  // A cart's token overhead against the heap limit is 12 bytes per token.
  run(cart);
  EXPECT_EQ(pstate.token_overhead, 360);
}

TEST_F(Tokens, LongBracketsUpToSixtyLevels) {
  std::string eq60(60, '='), eq61(61, '=');
  std::string s60 = "s = [" + eq60 + "[a\nb]" + eq60 + "] x = 1";
  EXPECT_EQ(count_tokens(s60.c_str()), 6);
  std::string s61 = "s = [" + eq61 + "[a\nb]" + eq61 + "] x = 1";
  EXPECT_EQ(count_tokens(s61.c_str()), 3);  // the string runs to the end of the text
  std::string c61 = "--[" + eq61 + "[a\nb]" + eq61 + "] x = 1";
  // The comment ends at its line: then b, thirty "==", one "=", and x = 1.
  EXPECT_EQ(count_tokens(c61.c_str()), 35);
  EXPECT_STREQ(find_multiline_end("[==[ab]=]x]==]rest"), "rest");
  EXPECT_EQ(find_multiline_end("[==[ab]=]"), nullptr);
  EXPECT_EQ(find_multiline_end("x"), nullptr);
}

TEST_F(Tokens, ColourClasses) {
  struct {
    const char *text;
    int colour;
  } cases[] = {
      {"1", 12},     {"\"s\"", 12}, {"nil", 12},  {"true", 12},  {"-- c", 13},      {"while", 14},
      {"local", 14}, {"and", 14},   {"peek", 11}, {"pairs", 11}, {"#include x", 9}, {"foo", 6},
      {"\n", 6},     {"", 6},       {"+", 7},     {"(", 7},      {"..", 7},         {"abcdefghijklmnopq", 6},
  };
  for (const auto &c : cases) {
    get_first_token(c.text);
    EXPECT_EQ(get_token_color(), c.colour) << c.text;
  }
}

TEST_F(Tokens, ScanningAlwaysAdvancesAndKeepsIdentifiers) {
  const char *text = "abc = 'q\\'x' [[long]] \x01\x7f";
  const char *p = get_first_token(text);
  EXPECT_EQ(get_token(), TOKEN_IDENT);
  EXPECT_STREQ(get_token_ident(), "abc");
  p = get_next_token(p);
  EXPECT_EQ(get_token(), '=');
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOKEN_STRING);
  EXPECT_STREQ(get_token_ident(), "'q\\'x'");
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOKEN_STRING);
  EXPECT_STREQ(get_token_ident(), "");  // a long string keeps no text
  p = get_next_token(p);
  EXPECT_EQ(get_token(), 1);
  p = get_next_token(p);
  EXPECT_EQ(get_token(), 0x7f);
  p = get_next_token(p);
  EXPECT_EQ(get_token(), TOKEN_EOF);
  EXPECT_EQ(*p, 0);
  // Identifier characters: glyph bytes 128-255 and the bytes 30 and 31.
  EXPECT_TRUE(is_identifier_char(0x80));
  EXPECT_TRUE(is_identifier_char(30));
  EXPECT_FALSE(is_identifier_char('1'));
  EXPECT_FALSE(is_identifier_char(300));
  EXPECT_TRUE(is_alphanum('1'));
  // A very long identifier keeps the first 64 KB in the buffer and scans past the rest.
  std::string huge(70000, 'a');
  get_first_token(huge.c_str());
  EXPECT_EQ(strlen(get_token_ident()), 65535u);
  EXPECT_EQ(count_tokens(huge.c_str()), 1);
}

TEST_F(Tokens, APreprocessDuringAnEditorScanLeavesThatScanAlone) {
  const char *p = get_first_token("x = -1");
  p = get_next_token(p);
  EXPECT_EQ(get_token(), '=');
  std::string out;
  kqlua::zandev_preprocess("a.b -- c\n", out);  // a scan of its own, ending on other codes
  get_next_token(p);
  EXPECT_EQ(get_token(), TOKEN_NUMBER);  // the sign still follows "="
  EXPECT_EQ(get_last_token(), '=');
}

TEST_F(Tokens, RegisteredNamesFitTheKeywordTableWithoutCollision) {
  // Every listed name of the full registration and every built-in word hashes to its own
  // slot under the seed.
  const char *builtins[] = {"function", "end",     "for",  "if",       "then",  "else",  "elseif",
                            "while",    "not",     "and",  "or",       "do",    "local", "return",
                            "repeat",   "until",   "goto", "break",    "true",  "false", "nil",
                            "in",       "foreach", "all",  "menuitem", "pairs", "ipairs"};
  std::set<int> slots;
  int names = 0;
  for (const char *b : builtins) slots.insert(keyword_hash(b, keyword_hash_start_index)), names++;
  for (const ApiBinding &b : api_main_bindings) {
    if (!b.listed || strlen(b.name) > 15) continue;
    slots.insert(keyword_hash(b.name, keyword_hash_start_index));
    names++;
  }
  EXPECT_EQ(names, 137);
  EXPECT_EQ((int)slots.size(), names);
}

TEST_F(Tokens, KeywordCollisionIsFatal) {
  count_tokens("x");  // the table is built
  // The engine's fatal error ends through the program's end, installed here as a main does.
  EXPECT_EXIT(
      {
        vt_test::install_program_end();
        add_to_keyword_hash_table("function", TOKEN_FUNCTION);
      },
      ::testing::ExitedWithCode(1), "");
  add_to_keyword_hash_table("a_name_longer_than_15", TOKEN_API);  // ignored, no collision
}
