// The console tokeniser as its two users see it: the preprocessor must cut a source exactly
// where the token counter does, and a collision in the keyword table reaches the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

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

}  // namespace
}  // namespace kqlua
