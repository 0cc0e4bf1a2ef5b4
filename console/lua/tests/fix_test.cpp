// The 16.16 number rules: arithmetic, division and modulo by zero, shifts and rotates,
// text to number and number to text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/lua/lfix.h"
#include "console/lua/lruntime.h"

namespace kqlua {
namespace {

// Lets a row give its operand or result as a bit pattern. A pattern such as 0x80000001 does not
// fit a signed 32-bit number, so without the cast it would be a narrowing error inside the braces
// of the tables.
constexpr lua_Number raw(std::uint32_t u) { return static_cast<lua_Number>(u); }
// Scales by 65536 and cuts toward zero, so N(0.5) is 0x8000. The argument must lie from -32768 up
// to but not including 32768, which is why the wrapped product of 300 and 300 is written as 90000
// - 65536.
constexpr lua_Number N(double d) { return static_cast<lua_Number>(d * 65536.0); }

// Operands and result are raw 16.16 values. Unary operators still get a b: the "~5" row passes
// 12345 there and expects it to change nothing.
struct ArithCase {
  int op;
  lua_Number a, b, want;
  const char* what;
};

TEST(FixedPoint, OperatorTable) {
  const ArithCase cases[] = {
      {LUA_OPADD, KQ_MAX, 1, KQ_MIN, "add wraps"},
      {LUA_OPSUB, KQ_MIN, 1, KQ_MAX, "sub wraps"},
      {LUA_OPMUL, N(1.5), N(-2), N(-3), "mul"},
      {LUA_OPMUL, -1, 1, -1, "mul rounds toward minus infinity"},
      {LUA_OPMUL, N(300), N(300), N(90000 - 65536), "mul keeps the low 32 bits"},
      {LUA_OPDIV, N(1), 0, KQ_MAX, "1/0"},
      {LUA_OPDIV, N(-1), 0, raw(0x80000001), "-1/0"},
      {LUA_OPDIV, N(-0.5), 0, raw(0x80000001), "-0.5/0"},
      {LUA_OPDIV, 0, 0, KQ_MAX, "0/0"},
      {LUA_OPDIV, KQ_MIN, N(1), KQ_MIN, "whole-divisor path"},
      {LUA_OPDIV, KQ_MIN, N(-1), KQ_MAX, "clamped"},
      {LUA_OPDIV, N(1), N(3), 0x5555, "1/3"},
      {LUA_OPDIV, N(-1), N(3), -0x5555, "-1/3"},
      {LUA_OPDIV, N(7), N(2), N(3.5), "7/2"},
      {LUA_OPIDIV, N(7), N(2), N(3), "7\\2"},
      {LUA_OPIDIV, N(-7), N(2), N(-4), "-7\\2"},
      {LUA_OPIDIV, N(5), 0, raw(0x7fff0000), "x\\0"},
      {LUA_OPMOD, N(5.5), N(-2), N(1.5), "5.5%-2"},
      {LUA_OPMOD, N(-5.5), N(2), N(0.5), "-5.5%2"},
      {LUA_OPMOD, N(7), 0, 0, "x%0"},
      {LUA_OPMOD, KQ_MIN, KQ_MIN, 0, "min%min"},
      {LUA_OPMOD, KQ_MIN, N(3), N(1), "-32768%3"},
      {LUA_OPMOD, N(5), KQ_MIN, N(5), "5%-32768"},
      {LUA_OPPOW, N(2), N(0.5), 0x16a09, "2^0.5"},
      {LUA_OPPOW, N(4), N(-1), N(0.25), "4^-1"},
      {LUA_OPPOW, N(-2), N(3), N(-8), "(-2)^3"},
      {LUA_OPPOW, N(-2), N(0.5), 0, "(-2)^0.5"},
      {LUA_OPPOW, N(123), 0, N(1), "x^0"},
      {LUA_OPPOW, 0, 0, N(1), "0^0"},
      {LUA_OPPOW, N(3), KQ_MIN, N(1), "x^-32768"},
      {LUA_OPPOW, N(2), N(10), N(1024), "2^10"},
      {LUA_OPPOW, 0, N(-1), KQ_MAX, "0^-1"},
      {LUA_OPBAND, N(3), N(5), N(1), "3&5"},
      {LUA_OPBOR, N(3), N(5), N(7), "3|5"},
      {LUA_OPBXOR, N(5), N(3), N(6), "5^^3"},
      {LUA_OPBNOT, N(5), 12345, raw(~0x50000u), "~5"},
      {LUA_OPSHL, N(1), N(4), N(16), "1<<4"},
      {LUA_OPSHL, N(1), N(16), 0, "1<<16"},
      {LUA_OPSHL, N(1), N(32), 0, "1<<32"},
      {LUA_OPSHL, N(1), N(-1), N(0.5), "1<<-1"},
      {LUA_OPSHL, N(1), N(-32), 0, "1<<-32"},
      {LUA_OPSHR, N(1), N(-1), N(2), "1>>-1"},
      {LUA_OPSHR, KQ_MIN, N(31), -1, "arith shift of min by 31"},
      {LUA_OPSHR, N(-1), N(40), -1, "sign fill"},
      {LUA_OPSHR, N(1), N(40), 0, "zero fill"},
      {LUA_OPSHR, N(1), N(-32), 0, ">> -32"},
      {LUA_OPSHR, N(4), N(-0.5), N(8), "count -0.5 acts as -1"},
      {LUA_OPLSHR, KQ_MIN, N(31), 1, "logical shift"},
      {LUA_OPLSHR, N(1), N(-1), N(2), ">>> -1"},
      {LUA_OPLSHR, N(1), N(32), 0, ">>> 32"},
      {LUA_OPROTL, raw(0x80000001), N(1), 3, "rotl"},
      {LUA_OPROTL, raw(0x80000001), N(-1), raw(0xc0000000), "rotl -1 is rotl 31"},
      {LUA_OPROTR, 3, N(1), raw(0x80000001), "rotr"},
      {LUA_OPROTR, 3, N(32), 3, "rotr 32"},
      {LUA_OPROTL, 0x1234, 0, 0x1234, "rotl 0"},
      {LUA_OPUNM, KQ_MIN, 0, KQ_MIN, "-(-32768)"},
      {LUA_OPUNM, N(2), 0, N(-2), "unm"},
      {99, N(1), N(1), 0, "unknown op"},
  };
  for (const auto& c : cases) EXPECT_EQ(luaO_arith(c.op, c.a, c.b), c.want) << c.what;
}

// The root of raw v is floor(sqrt(v * 65536)). For N(2) that is sqrt(2^33) = 92681.9, cut to 92681
// or 0x16a09. A negative operand gives 0.
TEST(FixedPoint, SquareRoot) {
  EXPECT_EQ(kq_fsqrt(N(-1)), 0);
  EXPECT_EQ(kq_fsqrt(N(2)), 0x16a09);
  EXPECT_EQ(kq_fsqrt(N(4)), N(2));
  EXPECT_EQ(kq_fsqrt(0), 0);
  EXPECT_EQ(kq_fsqrt(KQ_MAX), 0xb504f3);  // floor(sqrt(2^47 - 2^16))
}

// These variants differ from the operators on purpose-made operands: dividing KQ_MIN by 1 gives
// 0x80000001 here but KQ_MIN in OperatorTable. kq_fpow_0110 ignores the fraction of the exponent,
// so 2^3.5 is 8 and 2^0.5 is 1.
TEST(FixedPoint, DivisionVariants) {
  EXPECT_EQ(kq_fdiv_0_1_12(KQ_MIN, N(1)), raw(0x80000001));  // no whole-divisor shortcut
  EXPECT_EQ(kq_fdiv_experimental(N(-7), N(-2)), N(3.5));
  EXPECT_EQ(kq_fdiv_experimental(N(7), N(-2)), N(-3.5));
  EXPECT_EQ(kq_fdiv_experimental(KQ_MIN, N(-1)), KQ_MAX);
  EXPECT_EQ(kq_fpow_0110(N(2), N(3.5)), N(8));
  EXPECT_EQ(kq_fpow_0110(N(2), N(0.5)), N(1));
  EXPECT_EQ(kq_fpow_0110(N(2), N(-1)), 0);
  // A Bakhshali step from a guess of 1 gives 17/12, or 1.41667, about 161 raw units above the
  // root, hence the tolerance of 200.
  EXPECT_NEAR(fsqrt_Bakhsali(N(2)), 0x16a09, 200);  // one approximation step
  EXPECT_EQ(fsqrt_Bakhsali(N(9)), N(3));
  EXPECT_NEAR(fsqrt_Bakhsali(N(0.25)), N(0.5), 16);
  EXPECT_EQ(distance(N(1), N(4)), N(3));
}

// Accepted text is reduced to 32 bits instead of being refused, so "32768" becomes KQ_MIN and
// "65536" becomes 0. Fraction digits past the sixteenth bit are dropped: 0.1 * 65536 is 6553.6,
// stored as 6553 or 0x1999.
TEST(FixedPoint, TextToNumber) {
  const std::pair<const char*, lua_Number> accepted[] = {
      {"0x10000", 0},
      {"0xffff.ffff", raw(0xffffffff)},
      {"0x1.8", N(1.5)},
      {"0x.8", N(0.5)},
      {"0x1.", N(1)},
      {"0x0.5555", 0x5555},
      {"0x0.12345", 0x1234},
      {"-0x1", N(-1)},
      {"0b1.1", N(1.5)},
      {"0b101.1", N(5.5)},
      {"0b0.00000000000000011", 1},
      {" 12 ", N(12)},
      {"1e3", N(1000)},
      {"32768", KQ_MIN},
      {"65536", 0},
      {"0.1", 0x1999},
      {"-1.5", N(-1.5)},
      {"1e30", 0},
      {"1e999", 0},
      {"-1e999", 0},
  };
  for (const auto& [text, want] : accepted) {
    // No row expects 0x7777, so a conversion that reports success without storing a value fails
    // the check below.
    lua_Number v = 0x7777;
    EXPECT_EQ(luaO_str2d(text, std::strlen(text), &v), 1) << text;
    EXPECT_EQ(v, want) << text;
  }
  // "0x1p4", "nan" and "inf" are forms that C's strtod reads, but the console's numbers refuse
  // them.
  for (const char* text : {"0x1p4", "nan", "inf", "0x", "0x.", "1x", "0b", "0b2", "", "  ", "1 2", "abc"}) {
    lua_Number v = 0x7777;
    EXPECT_EQ(luaO_str2d(text, std::strlen(text), &v), 0) << text;
  }
  // An embedded zero byte ends the conversion short of the length: not a number.
  lua_Number v;
  // The length is given as 3 because strlen would stop at the zero byte. The literal is split so
  // that the 2 is not read as part of the octal escape.
  EXPECT_EQ(luaO_str2d("1\0"
                       "2",
                       3, &v),
            0);
}

// Text is rounded to four decimals and loses its trailing zeros. 65535 is 0.99998 and rounds up to
// "1"; raw -1 rounds to zero but keeps its sign. KQ_MAX prints as "32768", which TextToNumber
// reads back as KQ_MIN.
TEST(FixedPoint, NumberToText) {
  const std::pair<lua_Number, const char*> cases[] = {
      {N(1), "1"},
      {N(0.5), "0.5"},
      {0x5555, "0.3333"},
      {65535, "1"},
      {1, "0"},
      {-1, "-0"},
      {KQ_MIN, "-32768"},
      {KQ_MAX, "32768"},
      {0x1999, "0.1"},
      {N(10), "10"},
      {N(-2.25), "-2.25"},
      {0, "0"},
      {N(100.5), "100.5"},
      {0x16a09, "1.4142"},
      {N(-32767.5), "-32767.5"},
  };
  for (const auto& [value, text] : cases) {
    char buf[KQ_NUMBUF];
    int n = zandev_fixed_to_string(buf, value);
    EXPECT_STREQ(buf, text) << value;
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
  }
}

// The longest texts a number gives are those of the largest magnitudes with four decimals (a
// sign, five digits, a point and four: 11 characters); each text, over every fraction at both
// ends of the range, fills a room of its own length and the terminator without a byte beyond.
TEST(FixedPoint, NumberTextFillsItsRoomAtTheEndsOfTheRange) {
  // 0x5555 is about a third, so the first row is -32768 + 0.3333 = -32767.6667.
  const std::pair<lua_Number, const char*> longest[] = {{KQ_MIN + 0x5555, "-32767.6667"},
                                                        {KQ_MAX - 0x5555, "32767.6667"},
                                                        {KQ_MIN, "-32768"},
                                                        {KQ_MAX, "32768"}};
  for (const auto& [value, text] : longest) {
    // The function is not told the size of its room, so the heap block is cut to the exact length
    // and lets a memory checker see a byte written beyond it.
    std::vector<char> room(std::strlen(text) + 1, 'x');
    EXPECT_EQ(zandev_fixed_to_string(room.data(), value), static_cast<int>(std::strlen(text))) << text;
    EXPECT_STREQ(room.data(), text);
  }
  size_t most = 0;
  for (std::int32_t frac = 0; frac < 0x10000; ++frac)
    for (lua_Number value : {KQ_MIN + frac, KQ_MAX - frac}) {
      // The first call, into a full-size buffer, finds the length for the exact room of the
      // second.
      char wide[KQ_NUMBUF];
      const size_t n = static_cast<size_t>(zandev_fixed_to_string(wide, value));
      ASSERT_EQ(n, std::strlen(wide)) << value;
      std::vector<char> room(n + 1, 'x');
      zandev_fixed_to_string(room.data(), value);
      ASSERT_STREQ(room.data(), wide) << value;
      most = std::max(most, n);
    }
  // Shows that the longest text was really reached, so the terminator needs a twelfth byte.
  EXPECT_EQ(most, 11u);
}

// With the state words at 1 and 2, a step gives rotl(1, 16) + 2 = 0x10002 for the first word and 2
// + 0x10002 = 0x10004 for the second.
TEST(FixedPoint, RandomGenerator) {
  std::uint32_t h = get_rand_seed(0), l = get_rand_seed(1);
  set_rand_seed(0, 1);
  set_rand_seed(1, 2);
  EXPECT_EQ(zandev_rand(), 0x10002u);  // rotl(1,16) + 2
  EXPECT_EQ(get_rand_seed(1), 0x10004u);
  EXPECT_EQ(zandev_random(0), 0u);
  EXPECT_EQ(get_rand_seed(0), 0x10002u);  // n = 0 takes no step
  for (int i = 0; i < 100; ++i) EXPECT_LT(zandev_random(N(3)), static_cast<std::uint32_t>(N(3)));
  zandev_srand(0);
  std::uint32_t a = zandev_rand();
  zandev_srand(0);
  EXPECT_EQ(zandev_rand(), a);
  zandev_srand(5);
  EXPECT_NE(zandev_rand(), a);
  EXPECT_EQ(get_rand_seed(7), 0u);
  // The state outlives the test, so the saved words go back. The checks above are all EXPECTs,
  // because a failing ASSERT would return before this point.
  set_rand_seed(0, h);
  set_rand_seed(1, l);
}

}  // namespace
}  // namespace kqlua

namespace kqlua {
namespace {

// The whole-number shortcut of the number text agrees with the formatted path.
TEST(FixedPoint, WholeNumbersPrintLikeTheFormattedPath) {
  for (int v = -32768; v <= 32767; ++v) {
    char fast[KQ_NUMBUF];
    zandev_fixed_to_string(fast, kq_from_int(v));
    char slow[32];
    std::snprintf(slow, sizeof slow, "%d", v);
    ASSERT_STREQ(fast, slow) << v;
  }
}

}  // namespace
}  // namespace kqlua

namespace kqlua {
namespace {

int g_charged = 0;
// The hook is given cycles, two to a unit. Each call is halved by itself, so an odd charge would
// lose its half.
void charge(int cycles) { g_charged += cycles / 2; }

// Units charged by the routines that do costly work.
TEST(FixedPoint, Charges) {
  RuntimeServices s{};
  s.peek1 = s.peek2 = s.peek4 = [](lua_Number) -> lua_Number { return 0; };
  s.find_tab_line = [](int line, int*) { return line; };
  s.assert_message = [](const char*) {};
  s.spend_cpu_hook = charge;
  // Only the address is handed over, so s must stay alive until the services are cleared at the
  // end of the test.
  kq_set_runtime_services(&s);
  struct Case {
    // A lambda without captures, so that the costly call runs inside the loop, after the counter
    // is cleared, and not while the table is built.
    lua_Number (*f)();
    int units;
    const char* what;
  } cases[] = {
      {[] { return kq_fpow(2 << 16, 0); }, 0, "x^0 charges nothing"},
      {[] { return kq_fpow(2 << 16, 3 << 16); }, 8, "integer power"},
      {[] { return kq_fpow(2 << 16, 0x8000); }, 16, "one square root"},
      {[] { return kq_fpow(2 << 16, 0x4000); }, 24, "two square roots"},
      {[] { return kq_fpow(2 << 16, 0xc000); }, 24, "two square roots, both used"},
      {[] { return kq_fsqrt(2 << 16); }, 8, "sqrt"},
      {[] { return kq_fsqrt(0); }, 8, "sqrt of 0"},
      {[] { return kq_fsqrt(-1); }, 0, "sqrt of a negative"},
      {[] { return fsqrt_Bakhsali(9 << 16); }, 8, "Bakhshali root"},
      {[] { return fsqrt_Bakhsali(1 << 14); }, 8, "Bakhshali root below 1.0 charges once"},
      {[] {
         zandev_srand(3);
         return 0;
       },
       8, "srand"},
  };
  for (const auto& c : cases) {
    g_charged = 0;
    c.f();
    EXPECT_EQ(g_charged, c.units) << c.what;
  }
  // Detaches s before it goes out of scope.
  kq_set_runtime_services(nullptr);
}

}  // namespace
}  // namespace kqlua
