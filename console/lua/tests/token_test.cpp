// The console tokeniser as its two users see it: the preprocessor must cut a source exactly
// where the token counter does, and a collision in the keyword table reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/lua/lpre.h"
#include "console/lua/ltoken.h"

namespace kqlua {
namespace {

// The "?" tokens of a source as the counter's scan sees them.
int question_tokens(TokenScanner& s, const char* source) {
  int n = 0;
  for (const char* p = get_first_token(s, source); true; p = get_next_token(s, p)) {
    n += get_token(s) == '?';
    if (!*p) return n;
  }
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

TEST(TokeniserUsers, PreprocessorAndCounterAgreeOnStringAndCommentBoundaries) {
  // Each "?" that the counter sees as a token becomes " print(" (two counted tokens for one),
  // and nothing else changes the count; a "?" inside a string or comment stays text.
  const std::pair<const char*, int> cases[] = {
      {"s=\"?\" ?s", 1},
      {"s='a\\'?' ?s", 1},
      {"s=\"a\\\\\" ?s", 1},           // an escaped backslash, then the closing quote
      {"s=\"a\\\n?\" ?s", 1},          // a backslash takes the line break into the string
      {"s=\"open\n?x", 1},             // an unterminated string ends before its line break
      {"x=[[?]] ?x", 1},               //
      {"x=[==[ ]] ? ]=] ]==] ?x", 1},  // only the bracket of the same level closes
      {"x=[=[ never closed ?\n?y", 0},
      {"x=[=x ?y", 0},  // "[=" without its second "[" still opens a string to the end
      {"--[[ ? ]] ?x", 1},
      {"--[==[ ? ]] ? ]==] ?x", 1},
      {"--[[ never closed ?\n?y", 1},  // an unclosed long comment ends at its line
      {"-- ?\n?y // ?\n?z", 2},
      {"--[[\n?\n]]?x", 1},
      {"#include ? x\n?y", 1},
      {"[[a]]?[=[b]=]?", 2},
      {"?-1 ?a..-1 ?a.if-1", 3},  // signs: after "?" a number's, after ".." and a field name not
      {"s=\"--\" t='[[' u=1 --[[ c ]] v=2", 0},
      {"x=[============================================================[ ?"
       "]============================================================] ?y",
       1},  // 60 "=": the most a long bracket takes
      {"x=[=============================================================[ ?"
       "]=============================================================] ?y",
       0},  // 61: no long bracket, a string to the end
  };
  auto s = std::make_unique<TokenScanner>();
  for (const auto& [source, questions] : cases) {
    std::string out;
    zandev_preprocess(source, out);
    EXPECT_EQ(question_tokens(*s, source), questions) << source;
    EXPECT_EQ(count_of(out, " print("), static_cast<size_t>(questions)) << source;
    EXPECT_EQ(count_tokens(*s, out.c_str()), count_tokens(*s, source) + questions) << source << " -> " << out;
    EXPECT_EQ(count_of(out, "\n"), count_of(source, "\n")) << source;
  }
}

// Which bytes start a name, continue one, and end a number, at the end of each range and one
// past it.
TEST(TokeniserUsers, CharacterClassesAtTheirEndsAndOnePast) {
  struct Case {
    int c;
    int starts, continues;
  };
  const Case cases[] = {{-1, 0, 0},  {0, 0, 0},   {'/', 0, 0}, {'0', 0, 1}, {'9', 0, 1}, {':', 0, 0},
                        {'@', 0, 0}, {'A', 1, 1}, {'Z', 1, 1}, {'[', 0, 0}, {'`', 0, 0}, {'a', 1, 1},
                        {'z', 1, 1}, {'{', 0, 0}, {127, 0, 0}, {128, 1, 1}, {255, 1, 1}, {256, 0, 0}};
  auto s = std::make_unique<TokenScanner>();
  for (const Case& c : cases) {
    EXPECT_EQ(is_identifier_char(c.c), c.starts) << c.c;
    if (c.c > 0 && c.c < 256) {
      const char alone[] = {(char)c.c, 0};
      get_first_token(*s, alone);
      EXPECT_EQ(get_token(*s) == TOKEN_IDENT, c.starts == 1) << c.c;
    }
    if (c.c >= 0 && c.c < 256) {
      EXPECT_EQ(is_alphanum(c.c), c.continues) << c.c;
      const char text[] = {'x', (char)c.c, 0};
      get_first_token(*s, text);
      EXPECT_EQ(strlen(get_token_ident(*s)), c.c && c.continues ? 2u : 1u) << c.c;
    }
  }
  // A number's digits, and a hexadecimal one's letters: the number ends before the byte one
  // past each range.
  const std::pair<const char*, size_t> numbers[] = {
      {"0", 1},   {"9", 1},   {"0/", 1},  {"9:", 1},  {"0xa", 3}, {"0xf", 3},
      {"0xA", 3}, {"0xF", 3}, {"0x`", 2}, {"0xg", 2}, {"0x@", 2}, {"0xG", 2},
  };
  for (const auto& [text, length] : numbers) {
    const char* end = get_first_token(*s, text);
    EXPECT_EQ(get_token(*s), TOKEN_NUMBER) << text;
    EXPECT_EQ((size_t)(end - text), length) << text;
  }
  // A sign belongs to the number after each token of its list, the first and the last among
  // them, and not after others.
  const std::pair<const char*, int> signs[] = {{"(-1", 2}, {"return -1", 2}, {"x -1", 3}};
  for (const auto& [text, tokens] : signs) EXPECT_EQ(count_tokens(*s, text), tokens) << text;
  // A long bracket ends after its closing bracket.
  const std::pair<const char*, int> brackets[] = {{"[[a]]", 5}, {"[=[a]=]", 7}, {"[=[a]]", -1}};
  for (const auto& [text, length] : brackets) {
    const char* end = find_multiline_end(text);
    EXPECT_EQ(end ? (int)(end - text) : -1, length) << text;
  }
}

// The keyword colour covers "function" to "break" and "not" to "or"; the API names next to
// them have theirs.
TEST(TokeniserUsers, KeywordColoursAtTheEndsOfTheirRanges) {
  const std::pair<const char*, int> words[] = {
      {"function", 14}, {"break", 14}, {"not", 14}, {"or", 14}, {"pairs", 11}, {"x", 6}, {"true", 12},
  };
  auto s = std::make_unique<TokenScanner>();
  for (const auto& [word, colour] : words) {
    get_first_token(*s, word);
    EXPECT_EQ(get_token_color(*s), colour) << word;
  }
}

// The table takes the API names recorded, the first and the last, and none past them: a name
// left from a longer list that was started over is no API name.
TEST(TokeniserUsers, KeywordTableTakesEachRecordedApiName) {
  std::vector<char> kept(sizeof api_function_name);
  memcpy(kept.data(), api_function_name, sizeof api_function_name);
  const int kept_names = api_function_names;
  init_api_function_names();
  for (const char* name : {"first_fn", "last_fn", "dropped_fn"}) add_api_function_name(name);
  init_api_function_names();
  for (const char* name : {"first_fn", "last_fn"}) add_api_function_name(name);
  init_keyword_hash_table_inited = 0;
  EXPECT_EQ(init_keyword_hash_table(keyword_hash_start_index, nullptr), 1);
  auto s = std::make_unique<TokenScanner>();
  const std::pair<const char*, int> words[] = {
      {"first_fn", TOKEN_API}, {"last_fn", TOKEN_API}, {"dropped_fn", TOKEN_IDENT}};
  for (const auto& [word, token] : words) {
    get_first_token(*s, word);
    EXPECT_EQ(get_token(*s), token) << word;
  }
  memcpy(api_function_name, kept.data(), sizeof api_function_name);
  api_function_names = kept_names;
  init_keyword_hash_table_inited = 0;
  init_keyword_hash_table(keyword_hash_start_index, nullptr);
}

std::string logged;
void log_line(const char* line) { logged += line; }

TEST(TokeniserUsers, KeywordCollisionIsReportedAndTheLibraryGoesOn) {
  init_keyword_hash_table(keyword_hash_start_index, nullptr);
  logged.clear();
  EXPECT_FALSE(add_to_keyword_hash_table("while", TOKEN_WHILE, log_line));
  EXPECT_EQ(logged, "keyword hash collision: while while\n");
  logged.clear();
  EXPECT_TRUE(add_to_keyword_hash_table("a_name_longer_than_15", TOKEN_API, log_line));
  EXPECT_EQ(logged, "");
}

// A name of its own length whose slot in the table is free.
std::string free_name(size_t length) {
  for (char c = 'a'; c <= 'z'; c++) {
    std::string name = "q" + std::string(length - 2, 'z') + c;
    const KeywordSlot& slot = keyword_hash_table.slot[keyword_hash(name.c_str(), keyword_hash_table.seed)];
    if (!slot.code && !slot.name[0]) return name;
  }
  ADD_FAILURE() << "no free slot for a name of " << length;
  return "";
}

TEST(TokeniserUsers, EachLimitAtItsBoundAndOnePast) {
  auto s = std::make_unique<TokenScanner>();
  // An identifier's or a quoted string's text keeps its first 65535 characters: one a
  // character shorter fills all but the last byte, one of 65535 fills it, a longer one is cut.
  for (size_t n : {sizeof s->ident - 2, sizeof s->ident - 1, sizeof s->ident}) {
    const std::string source(n, 'a');
    get_first_token(*s, source.c_str());
    EXPECT_EQ(get_token(*s), TOKEN_IDENT);
    EXPECT_EQ(strlen(get_token_ident(*s)), std::min(n, sizeof s->ident - 1)) << n;
    const std::string quoted = "\"" + std::string(n - 2, 'q') + "\"";
    get_first_token(*s, quoted.c_str());
    EXPECT_EQ(std::string(get_token_ident(*s)), quoted.substr(0, std::min(n, sizeof s->ident - 1))) << n;
  }

  // The table takes names of up to 15 characters, and the scanner finds them there; a longer
  // name is left out, so adding it twice meets no clash.
  init_keyword_hash_table(keyword_hash_start_index, nullptr);
  for (size_t n : {sizeof(KeywordSlot::name) - 1, sizeof(KeywordSlot::name)}) {
    const bool fits = n < sizeof(KeywordSlot::name);
    const std::string name = free_name(n);
    EXPECT_TRUE(add_to_keyword_hash_table(name.c_str(), TOKEN_API, nullptr)) << name;
    get_first_token(*s, name.c_str());
    EXPECT_EQ(get_token(*s), fits ? TOKEN_API : TOKEN_IDENT) << name;
    EXPECT_EQ(add_to_keyword_hash_table(name.c_str(), TOKEN_API, nullptr), !fits) << name;
    keyword_hash_table.slot[keyword_hash(name.c_str(), keyword_hash_table.seed)] = KeywordSlot{};
  }

  // The list of API names holds 256; a name past them is dropped.
  std::vector<char> kept(sizeof api_function_name);
  memcpy(kept.data(), api_function_name, sizeof api_function_name);
  const int kept_names = api_function_names;
  init_api_function_names();
  for (int i = 0; i < API_NAME_CAPACITY; i++) add_api_function_name(("f" + std::to_string(i)).c_str());
  EXPECT_EQ(api_function_names, API_NAME_CAPACITY);
  EXPECT_STREQ(api_function_name[API_NAME_CAPACITY - 1],
               ("f" + std::to_string(API_NAME_CAPACITY - 1)).c_str());
  add_api_function_name("one_past");
  EXPECT_EQ(api_function_names, API_NAME_CAPACITY);
  memcpy(api_function_name, kept.data(), sizeof api_function_name);
  api_function_names = kept_names;
}

}  // namespace
}  // namespace kqlua
