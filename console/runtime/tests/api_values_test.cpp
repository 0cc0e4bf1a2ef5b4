// Values, strings and maths of the API through carts run by the machine.
#include <string>

#include "console/lua/lauxlib.h"
#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "console/runtime/tests/api_fixture.h"

using api_test::Api;

namespace {

struct Case {
  const char *expr;  // a Lua expression
  const char *want;  // its value as text; "<nil>" for nil
};

}  // namespace

class Values : public Api {
 protected:
  void check(const std::vector<Case> &cases) {
    std::string code;
    for (size_t i = 0; i < cases.size(); i++)
      code += "r" + std::to_string(i + 1) + "=" + cases[i].expr + "\n";
    cart(code + "done = true\n");
    ASSERT_EQ(text("done"), "true") << "cart failed: " << error_log();
    for (size_t i = 0; i < cases.size(); i++)
      EXPECT_EQ(text(("r" + std::to_string(i + 1)).c_str()), cases[i].want) << cases[i].expr;
  }
};

TEST_F(Values, TostrForms) {
  check({
      {"tostr()", ""},
      {"tostr(nil)", "[nil]"},
      {"tostr({})", "[table]"},
      {"tostr(1.5, 1)", "0x0001.8000"},
      {"tostr(1.5, 3)", "0x00018000"},
      {"tostr(-1, 2)", "-65536"},
      {"tostr(1.5, true)", "0x0001.8000"},
      {"tostr(1.5, false)", "1.5"},
      {"tostr(1/3)", "0.3333"},
      {"tostr(true)", "true"},
      {"tostr('abc', 1)", "abc"},
      {"tostr(-0.5, 1)", "0xffff.8000"},
  });
}

TEST_F(Values, Tonum) {
  check({
      {"tonum('ff', 1)", "255"},
      {"tonum('ffff8000', 3)", "-0.5"},
      {"tonum('FF', 1)", "255"},
      {"tonum('1g', 1)", "16"},  // a non-digit counts as a zero digit
      // each end of the digits and the character past it (read as white space or not)
      {"tonum('af', 1) + tonum('AF', 1) + tonum('9', 1)", "359"},
      {"tonum('/', 1) + tonum(':', 1) + tonum('`', 1) + tonum('g', 1) + tonum('@', 1) + tonum('G', 1)", "0"},
      {"tostr(tonum('\\t\\r12', 2), 1)", "0x0000.000c"},
      {"tostr(tonum('90:1', 2), 1)", "0x0000.005a"},
      {"tonum('\\00812', 2) + tonum('\\01412', 2) + tonum('/1', 2)", "0"},
      {"tonum('65536', 2)", "1"},
      {"tonum('  -65536xyz', 2)", "-1"},
      {"tonum('x', 2)", "0"},
      {"select('#', tonum('zz'))", "0"},
      {"tonum('zz', 4)", "0"},
      {"tonum('0x1.8')", "1.5"},
      {"select('#', tonum('1n'))", "0"},
      {"tonum(true)", "1"},
      {"tostr(tonum(true, 2), 1)", "0x0000.0001"},
      {"tonum(false)", "0"},
      {"tonum(7.25)", "7.25"},
      {"select('#', tonum({}))", "0"},
      {"select('#', tonum())", "0"},
  });
}

TEST_F(Values, CharactersAndSubstrings) {
  check({
      {"chr(72, 105)", "Hi"},
      {"#chr(256)", "1"},
      {"ord(chr(256))", "0"},
      {"chr()", ""},
      {"ord(chr('x'))", "0"},
      {"ord('abc')", "97"},
      {"select('#', ord('abc', 2, 3))", "3"},
      {"tostr(select(3, ord('abc', 2, 3)))", "[nil]"},
      {"(select(2, ord('abc', 2, 3)))", "99"},
      {"tostr(ord('abc', 0))", "[nil]"},
      {"select('#', ord('abc', 1, 0))", "0"},
      {"tostr(ord({}))", "[nil]"},
      {"ord(123, 2)", "50"},
      {"sub('hello', 2)", "ello"},
      // each end of the positions from the end, and the one next to it
      {"sub('hello', -1)", "o"},
      {"sub('hello', 2, -1)", "ello"},
      {"sub('hello', 2, 0)", ""},
      {"sub('hello', 2, 2)", "e"},
      {"sub('hello', 1, 1)", "h"},
      {"sub('hello', 5)", "o"},
      {"#sub('hello', 2, 6)", "4"},
      {"sub('hello', -3)", "llo"},
      {"sub('hello', 2, -2)", "ell"},
      {"sub('hello', 6)", ""},
      {"sub('hello', 0)", "hello"},
      {"sub('hello', 2, '3')", "ello"},
      {"sub('hello', 4, 2)", ""},
      {"sub('hello', 1, 99)", "hello"},
      {"sub(12345, 2, 3)", "23"},
      {"select('#', sub({}))", "0"},
  });
}

TEST_F(Values, Split) {
  // numerals padded to 298 and 299 bytes (read in a copy on the stack, 299 and the terminator
  // filling it) and to 300 and 301 (too long for it, read from a copy of their own)
  const std::string padded = "split('" + std::string(297, ' ') + "12," + std::string(298, ' ') + "12')";
  const std::string padded_sum = padded + "[1] + " + padded + "[2]";
  const std::string padded2 = "split('" + std::string(296, ' ') + "12," + std::string(299, ' ') + "13')";
  const std::string padded2_sum = padded2 + "[1] + " + padded2 + "[2]";
  // a separator of 256 bytes cuts at its first; one of 257 is no separator (a comma cuts)
  const std::string sep256 = "split('a-b,c', '" + std::string(256, '-') + "')[1]";
  const std::string sep257 = "split('a-b,c', '" + std::string(257, '-') + "')[1]";
  check({
      {padded_sum.c_str(), "24"},
      {padded2_sum.c_str(), "25"},
      {sep256.c_str(), "a"},
      {sep257.c_str(), "a-b"},
      {"#split('abcde', 2)[3]", "1"},
      {"type(split('/09:', '')[1]) .. type(split('/09:', '')[2]) .. type(split('/09:', '')[3]) .. "
       "type(split('/09:', '')[4])",
       "stringnumbernumberstring"},
      {"#split('1,2,,a')", "4"},
      {"type(split('1,2,,a')[1])", "number"},
      {"split('1,2,,a')[2] + 1", "3"},
      {"split('1,2,,a')[3]", ""},
      {"type(split('1,2,,a')[3])", "string"},
      {"split('1,2,,a')[4]", "a"},
      {"type(split('1,2,,a', ',', false)[1])", "string"},
      {"#split('abcde', 2)", "3"},
      {"split('abcde', 2)[3]", "e"},
      {"split('abcde', 0)[2]", "b"},
      {"#split('abc', 99)", "1"},
      {"#split('', 2)", "0"},
      {"type(split('a1', '')[1])", "string"},
      {"type(split('a1', '')[2])", "number"},
      {"#split('a1', '')", "2"},
      {"#split('a-b', '--')", "2"},
      {"split('a-b', '--')[2]", "b"},
      {"#split('')", "1"},
      {"#split('a,')", "2"},
      {"split('x;y', 5)[1]", "x;y"},
      {"#split('a,b', {})", "2"},
      {"select('#', split())", "0"},
      {"select('#', split({}))", "0"},
  });
}

TEST_F(Values, ArithmeticFastCalls) {
  check({
      {"max(-5)", "0"},
      {"max(3)", "3"},
      {"max()", "0"},
      {"max(2, 7)", "7"},
      {"min(5)", "0"},
      {"min(2, 7)", "2"},
      {"min('3', 4)", "3"},
      {"mid(1, 3)", "1"},
      {"mid(5, 1, 3)", "3"},
      {"mid(2, 9, 4)", "4"},
      {"mid(-1, -3, -2)", "-2"},
      // values one unit apart (1/65536), in each order a comparison of mid can see them
      {"tostr(mid(0, 0x0.0001, 0x0.0002), 1)", "0x0000.0001"},
      {"tostr(mid(0x0.0001, 0, 0x0.0002), 1)", "0x0000.0001"},
      {"tostr(mid(0x0.0002, 0x0.0001, 0x0.0003), 1)", "0x0000.0002"},
      {"tostr(mid(0x0.0001, 0x0.0002, 0), 1)", "0x0000.0001"},
      {"tostr(max(0x0.0002, 0x0.0001), 1)", "0x0000.0002"},
      {"tostr(min(0x0.0001, 0x0.0002), 1)", "0x0000.0001"},
      {"tostr(abs(-0x0.0001), 1)", "0x0000.0001"},
      {"sgn(-0x0.0001)", "-1"},
      {"sgn(0)", "1"},
      {"sgn(-0.5)", "-1"},
      {"sgn()", "1"},
      {"band(7)", "0"},
      {"band(7, 12)", "4"},
      {"bor(7)", "7"},
      {"bxor(5, 3)", "6"},
      {"tostr(bnot(), 1)", "0xffff.ffff"},
      {"tostr(abs(-32768), 1)", "0x7fff.ffff"},
      {"abs(-2.5)", "2.5"},
      {"ceil(-1.5)", "-1"},
      {"ceil(1.25)", "2"},
      {"tostr(ceil(32767.5), 1)", "0x8000.0000"},
      {"flr(-1.5)", "-2"},
      {"flr()", "0"},
      {"flr('2.5')", "2"},
      {"flr({})", "0"},
      {"shl(1, 4)", "16"},
      {"shr(-16, 2)", "-4"},
      {"tostr(lshr(-1, 16), 1)", "0x0000.ffff"},
      {"tostr(rotl(0x8000, 1), 1)", "0x0000.0001"},
      {"tostr(rotr(1, 1), 1)", "0x0000.8000"},
      {"sqrt(16)", "4"},
      {"sqrt(-4)", "0"},
      {"cos(0)", "1"},
      {"cos(0.5)", "-1"},
      {"sin(0.25)", "-1"},
      {"atan2(1, 0)", "0"},
      {"atan2(0, 0)", "0.25"},
      {"atan2(0, -1)", "0.25"},
  });
}

TEST_F(Values, TypeAndRandom) {
  check({
      {"type(1)", "number"},
      {"type('x')", "string"},
      {"select('#', type())", "0"},
      {"rnd(0)", "0"},
      {"tostr(rnd({}))", "[nil]"},
      {"rnd({7})", "7"},
      {"rnd() < 1", "true"},
      {"(function() srand(1) local a = rnd() srand(1) return a == rnd(1) and a > 0 end)()",
       "true"},  // rnd() is rnd(1)
      {"rnd(10) < 10", "true"},
      {"(function() srand(1) local a = rnd() srand(1) return a == rnd() end)()", "true"},
      {"(function() srand(3) local a = rnd(1000) srand(4) return a ~= rnd(1000) end)()", "true"},
      {"(function() for i = 1, 200 do local v = rnd({1, 2, 3}) if v < 1 or v > 3 then return false end end "
       "return true end)()",
       "true"},
  });
}

// Fast calls are cheaper than the interpreter's charge for a call: flr gives back one cycle
// per argument, sqrt charges 6 + 8 units.
TEST_F(Values, Charges) {
  cart("a = 1\n");
  ASSERT_EQ(number("a"), 1);
  lua_State *L = L0_cart;
  auto cost = [&](const char *code) {
    int before = kqlua::cpu_cycles_slice;
    kqlua::luaL_loadstring(L, code);
    kqlua::lua_pcallk(L, 0, 0, 0, 0, nullptr);
    return kqlua::cpu_cycles_slice - before;
  };
  int base = cost("local x = 1");
  int sqrt = cost("local x = sqrt(4)");
  int noop = cost("local x = max(4)");
  EXPECT_EQ(sqrt - noop, 2 * 14);
  int max3 = cost("local x = max(4, 1, 2)");
  int flr3 = cost("local x = flr(4, 1, 2)");
  EXPECT_EQ(max3 - flr3, 3);
  (void)base;
}

// A string of the limit's length is taken, one a byte longer is not; nor is a value that is no
// string.
TEST(StringMax, TakesAStringAtItsLimitAndNoneOneBytePast) {
  using namespace kqlua;
  lua_State *L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  struct Case {
    const char *text;
    bool taken;
  } cases[] = {{"", true}, {"abc", true}, {"abcd", false}};
  for (const Case &c : cases) {
    lua_pushstring(L, c.text);
    size_t n = 99;
    EXPECT_EQ(lua_tolstring_max(L, -1, 3, &n) != nullptr, c.taken) << c.text;
    EXPECT_EQ(n, c.taken ? strlen(c.text) : 99u) << c.text;
    EXPECT_EQ(lua_tostring_max(L, -1, 3) != nullptr, c.taken) << c.text;
    lua_pop(L, 1);
  }
  lua_pushnumber(L, 1);
  EXPECT_EQ(lua_tostring_max(L, -1, 3), nullptr);
  lua_close(L);
}

// A text copied into room for 3 characters and the terminator: what fits, cut at the room.
TEST(CopyText, KeepsWhatFitsWithItsTerminator) {
  struct Case {
    const char *src, *want;
  } cases[] = {{"ab", "ab"}, {"abc", "abc"}, {"abcd", "abc"}, {"", ""}, {nullptr, ""}};
  for (const Case &c : cases) {
    char dst[4];
    memset(dst, 'z', sizeof dst);
    copy_text(dst, sizeof dst, c.src);
    EXPECT_STREQ(dst, c.want) << (c.src ? c.src : "(null)");
  }
}

TEST(EscapeString, DoublesQuotesAndStaysBounded) {
  EXPECT_STREQ(escape_string("say \"hi\""), "say \\\"hi\\\"");
  EXPECT_STREQ(escape_string(nullptr), "");
  std::string quotes(100000, '"');
  const char *out = escape_string(quotes.c_str());
  size_t n = strlen(out);
  EXPECT_LT(n, KQ_ESCAPE_BUFFER);
  EXPECT_EQ(n % 2, 0u);  // never half an escape
  EXPECT_GT(n, KQ_ESCAPE_BUFFER - 4);
  // a text with no quote fills the buffer but for its terminator
  const std::string plain(100000, 'x');
  EXPECT_EQ(strlen(escape_string(plain.c_str())), KQ_ESCAPE_BUFFER - 1u);
}
