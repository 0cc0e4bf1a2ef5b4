// Tokens of the console dialect: operators, comments, numerals, names, escapes, line ends.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "console/lua/tests/front_fixture.h"

namespace kqlua::test {
namespace {

TEST(Lexer, Tokens) {
  const std::pair<const char*, const char*> cases[] = {
      {"a != b", "<name>(a) != <name>(b) <eof>"},
      {"a ~= b", "<name>(a) ~= <name>(b) <eof>"},
      {"!a", "'!' <name>(a) <eof>"},
      {"x //c\ny", "<name>(x) <name>(y) <eof>"},
      {"a // b", "<name>(a) <eof>"},
      {"x --c\ny --[[ long\n ]] z", "<name>(x) <name>(y) <name>(z) <eof>"},
      {"1e5", "<number>(0x10000) <name>(e5) <eof>"},
      {"0x1.8 0b101.1 .5 3.", "<number>(0x18000) <number>(0x58000) <number>(0x8000) <number>(0x30000) <eof>"},
      {"0b12", "<number>(0x10000) <number>(0x20000) <eof>"},
      {"0xb1", "<number>(0xb10000) <eof>"},
      {"^^ << >> >>> <<> >>< ^ < > <= >= == = ..", "^^ << >> >>> <<> >>< '^' '<' '>' <= >= == '=' .. <eof>"},
      {"+= -= *= /= %= ^= \\= &= |= ^^= <<= >>= >>>= <<>= >><= ..=",
       "+= -= *= /= %= ^= \\= &= |= ^^= <<= >>= >>>= <<>= >><= ..= <eof>"},
      {"& | ~ @ $ \\ # % ... :: :", "'&' '|' '~' '@' '$' '\\' '#' '%' ... :: ':' <eof>"},
      {"\x80n\x1e\x1f _\xff"
       "9",
       "<name>(\\128n\\30\\31) <name>(_\\2559) <eof>"},
      {"9a", "<number>(0x90000) <name>(a) <eof>"},
      {"name", "<name>(name) <eof>"},
      {"\"\\*\\#\\-\\|\\+\\^\"", "<string>(\\1\\2\\3\\4\\5\\6) <eof>"},
      {"'a\\tb\\65\\x41\\z  \n c'", "<string>(a\\9bAAc) <eof>"},
      {"'\\255'", "<string>(\\255) <eof>"},  // the largest decimal escape
      {"'\\0651'", "<string>(A1) <eof>"},    // three digits at most
      {"x --[ a short comment\ny", "<name>(x) <name>(y) <eof>"},
      {"[==[\nx]]y]==]", "<string>(x]]y) <eof>"},
      {"?x\n?y\n", "? <name>(x) <eol> ? <name>(y) <eol> <eof>"},
      {"?[[a\nb]]\n", "? <string>(a\\10b) <eol> <eof>"},
      {"?x --[[\n]]\n", "? <name>(x) <eol> <eof>"},
      {"?a ?b\nc", "? <name>(a) ? <name>(b) <eol> <eol> <name>(c) <eof>"},  // one line end, two closes
      {"?a\r\n?b\n\r", "? <name>(a) <eol> ? <name>(b) <eol> <eof>"},
      {"and break do else elseif end false for function goto if in local nil not or repeat "
       "return then true until while",
       "and break do else elseif end false for function goto if in local nil not or repeat "
       "return then true until while <eof>"},
      {"\x01", "'\x01' <eof>"},
      // each end of each class of characters, and the byte past it
      {"0xaf 0xAF 0x1`0x1g 0x1@0x1G",
       "<number>(0xaf0000) <number>(0xaf0000) <number>(0x10000) '`' <number>(0x10000) <name>(g) "
       "<number>(0x10000) '@' <number>(0x10000) <name>(G) <eof>"},
      {"a z A Z x`x{x@x[",
       "<name>(a) <name>(z) <name>(A) <name>(Z) <name>(x) '`' <name>(x) '{' <name>(x) '@' <name>(x) '[' "
       "<eof>"},
      {"\x7f\x80", "'\x7f' <name>(\\128) <eof>"},
  };
  Front f;
  for (const auto& [text, tokens] : cases) EXPECT_EQ(lex(f.L, text), tokens) << text;
}

TEST(Lexer, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "error: lex:1: malformed number near '1.2.3'"},
      {"0x", "error: lex:1: malformed number near '0x'"},
      {"\"\\q\"", "error: lex:1: invalid escape sequence near '\\q'"},
      {"\"\\xg\"", "error: lex:1: hexadecimal digit expected near '\\xg'"},
      {"\"\\256\"", "error: lex:1: decimal escape too large near '\\256'"},
      {"x = \"abc\ny\"", "error: lex:1: unfinished string near '\"abc'"},
      {"\"abc", "error: lex:1: unfinished string near <eof>"},
      {"[==x", "error: lex:1: invalid long string delimiter near '[=='"},
      {"a\n[[abc", "error: lex:2: unfinished long string near <eof>"},
      {"--[[abc\n", "error: lex:2: unfinished long comment near <eof>"},
  };
  Front f;
  for (const auto& [text, tokens] : cases) EXPECT_EQ(lex(f.L, text), tokens) << text;
}

TEST(Lexer, TokenNames) {
  Front f;
  LexState ls;
  ls.L = f.L;
  EXPECT_STREQ(luaX_token2str(&ls, TK_EOL), "<eol>");
  EXPECT_STREQ(luaX_token2str(&ls, TK_STRING), "<string>");
  EXPECT_STREQ(luaX_token2str(&ls, TK_SHL), "'<<'");
  EXPECT_STREQ(luaX_token2str(&ls, '?'), "'?'");
  EXPECT_STREQ(luaX_token2str(&ls, TK_PRINT), "?");
  EXPECT_STREQ(luaX_token2str(&ls, TK_ADDEQ), "+=");
  EXPECT_STREQ(luaX_token2str(&ls, TK_NE2), "'!='");
  EXPECT_STREQ(luaX_token2str(&ls, TK_END), "'end'");
  // each end of the quoted ranges
  EXPECT_STREQ(luaX_token2str(&ls, 255), "'\xff'");
  EXPECT_STREQ(luaX_token2str(&ls, TK_AND), "'and'");
  EXPECT_STREQ(luaX_token2str(&ls, TK_DBCOLON), "'::'");
  EXPECT_STREQ(luaX_token2str(&ls, TK_BXOR), "'^^'");
  EXPECT_STREQ(luaX_token2str(&ls, TK_ROTR), "'>><'");
  EXPECT_EQ(TK_NE2, 285);
  EXPECT_EQ(TK_EOL, 292);
  EXPECT_EQ(TK_CONCATEQ, 314);
}

// The lexer's buffer starts at 32 bytes and doubles only when a byte finds it full: a token of
// exactly 1 MiB (the string's bytes and its two quotes) loads within a heap that holds that
// buffer and the string made from it, and one byte more needs the doubled buffer and does not.
TEST(Lexer, BufferGrowsOnlyWhenATokenFillsIt) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::pair<size_t, const char*> cases[] = {{kMiB, ""}, {kMiB + 1, "not enough memory"}};
  for (const auto& [token, error] : cases) {
    Front f;
    const std::string text = "return '" + std::string(token - 2, 'x') + "'";
    f.stats.ceiling = f.stats.total + 2 * kMiB + kMiB / 2;
    EXPECT_EQ(f.load(text), error) << token;
  }
}

// Only the keywords are marked reserved: the symbol after the last one is a plain string.
TEST(Lexer, OnlyKeywordsAreMarkedReserved) {
  Front f;
  EXPECT_TRUE(isreserved(luaS_new(f.L, "while")));
  EXPECT_FALSE(isreserved(luaS_new(f.L, "..")));
}

}  // namespace
}  // namespace kqlua::test
