// Compiling the dialect: generated code for each added construct (through the listing),
// constant folding, and syntax-error messages with their line and tab positions.
#include <gtest/gtest.h>

#include <span>
#include <utility>

#include "console/lua/tests/front_fixture.h"

namespace kqlua::test {
namespace {

// Plain substring search: a piece can match in the middle of a line, so "ADD 2 2 K" accepts any
// constant index and "DIV 0 K2 K1" would also be found inside an IDIV line.
bool has(const std::string& listing, const std::string& piece) {
  return listing.find(piece) != std::string::npos;
}

// One source text with its expected pieces. Each piece is searched for on its own, so a row proves
// that the instructions occur, not the order they occur in.
struct CodeCase {
  const char* source;
  std::vector<const char*> present;  // pieces the listing must contain
  // Naming an opcode here is how a row proves folding: the result constant alone would not show
  // that the operation is gone from the code.
  std::vector<const char*> absent;   // pieces it must not contain
};

// All rows go through one Front, so a listing must not depend on the source compiled before it.
// EXPECT keeps going after a mismatch, and the whole listing is printed with the piece that
// failed.
void check_listings(std::span<const CodeCase> cases) {
  Front f;
  for (const auto& c : cases) {
    std::string l = f.list(c.source);
    for (const char* p : c.present) EXPECT_TRUE(has(l, p)) << c.source << " lacks " << p << "\n" << l;
    for (const char* p : c.absent) EXPECT_FALSE(has(l, p)) << c.source << " has " << p << "\n" << l;
  }
}

// Numbers are 16.16 fixed point with the raw bits in parentheses: 7\2 folds to 3, which is 3 *
// 65536 = 0x00030000. In 1 << 16 the only set bit moves from bit 16 to bit 32 and drops out,
// leaving 0. Addition binds tighter than a shift, so 1 << 2 + 1 is 1 << 3 = 8.
TEST(CodeGen, OperatorsAndFolding) {
  // Division and modulo by a constant zero stay as instructions, while 1\0 folds. Peeks and ~ are
  // emitted with a constant zero as second operand. There is no greater-than opcode in the
  // expected code: a > b becomes LT with the registers swapped, testing b < a.
  const CodeCase cases[] = {
      {"x = 1/0", {"DIV 0 K2 K1", "K1 = 0 (0x00000000)"}, {}},
      {"x = 1%0", {"MOD 0 K2 K1"}, {}},
      {"x = 1\\0", {"(0x7fff0000)"}, {"IDIV"}},
      {"x = 7\\2", {"(0x00030000)"}, {"IDIV"}},
      {"x = 3 & 5", {"(0x00010000)"}, {"KQBAND"}},
      {"x = 1 << 4", {"(0x00100000)"}, {"KQSHL"}},
      {"x = 1 << 16", {"K1 = 0 (0x00000000)"}, {"KQSHL"}},
      {"x = 1 << 40", {"K1 = 0 (0x00000000)"}, {"KQSHL"}},
      {"x = 5 ^^ 3", {"(0x00060000)"}, {"KQBXOR"}},
      {"x = 2 ^ 0.5", {"(0x00016a09)"}, {"POW"}},
      {"x = -32768", {"(0x80000000)"}, {"UNM"}},
      {"x = -(-32768)", {"(0x80000000)"}, {"UNM"}},
      {"x = 1 + 2 * 3 ^ 2", {"(0x00130000)"}, {"ADD", "MUL"}},
      {"x = 1 << 2 + 1", {"(0x00080000)"}, {}},
      {"x = ~5", {"LOADK 0 K1", "KQBNOT 0 0 K2", "K2 = 0 (0x00000000)"}, {}},
      {"x = @0x5f00", {"PEEK 0 0 K2", "K1 = 24320 (0x5f000000)"}, {}},
      {"x = %a", {"PEEK2 0 0 K"}, {}},
      {"x = $a", {"PEEK4 0 0 K"}, {}},
      {"x = #t", {"LEN 0 0 0"}, {}},
      {"x = -a", {"UNM 0 0 0"}, {}},
      {"x = a \\ b", {"IDIV 0 0 1"}, {}},
      {"x = a & b | c ~ d", {"KQBAND", "KQBOR", "KQBXOR"}, {}},
      {"x = a >>> b", {"KQLSHR"}, {}},
      {"x = a >> b", {"KQSHR"}, {}},
      {"x = a <<> b", {"KQROTL"}, {}},
      {"x = a >>< b", {"KQROTR"}, {}},
      {"x = a > b", {"LT 1 1 0"}, {}},
      {"x = a >= b", {"LE 1 1 0"}, {}},
      {"x = a != b", {"EQ 0 0 1"}, {}},
      {"x = a ~= b", {"EQ 0 0 1"}, {}},
      {"x = a == b", {"EQ 1 0 1"}, {}},
      {"x = a .. b .. c", {"CONCAT 0 0 2"}, {}},
      {"x = 1 .. 2 + 3", {"CONCAT"}, {"ADD"}},
  };
  check_listings(cases);
}

// In the a.b.c row, register 0 first holds a and is then overwritten by a.b; register 1 takes the
// old .c and then the sum. A plain local such as n is updated in place, and an outer local is read
// and written back through its upvalue.
TEST(CodeGen, CompoundAssignment) {
  // t[i] += 1 reads once and stores through the same table and key registers, which become
  // hidden locals; a.b.c += 1 keeps a.b in a hidden local, reads .c once and stores through the
  // same table register.
  const CodeCase cases[] = {
      {"local t, i = {}, 1\nt[i] += 1", {"GETTABLE 2 0 1", "ADD 2 2 K", "SETTABLE 0 1 2"}, {}},
      {"a.b.c += 1", {"GETTABUP 0 0 K0", "GETTABLE 0 0 K1", "GETTABLE 1 0 K2", "SETTABLE 0 K2 1"}, {}},
      {"x ..= 'y'", {"CONCAT", "SETTABUP 0 K0"}, {}},
      {"local n = 5 n >>>= 1", {"KQLSHR 0 0 K"}, {}},
      {"local x = 1 local function g() x -= 1 end", {"GETUPVAL", "SETUPVAL"}, {}},
  };
  check_listings(cases);
}

// In CALL the second number is the argument count plus one and the third the result count plus
// one. So ?1+2 gives 2 and 2, a bare ? gives 1 and 2, and 0 means that the arguments run up to the
// stack top, as f() may return several values. The one result kept is what x = ?1 stores.
TEST(CodeGen, PrintShorthandAndOneLineForms) {
  const CodeCase cases[] = {
      {"?1+2\n", {"GETTABUP 0 0 K0", "CALL 0 2 2", "K0 = \"print\""}, {}},
      {"?\n", {"CALL 0 1 2"}, {}},
      {"?a,f()\n", {"CALL 0 0 2"}, {}},          // open last argument
      {"local print = g ?1", {"MOVE 1 0"}, {}},  // the local print is called
      {"x = ?1\ny = 2", {"SETTABUP 0 K0 0"}, {}},
  };
  check_listings(cases);
  Front f;
  // statements compile as expected
  const char* ok[] = {
      "if (a) b=1\n",
      "if (a) b=1 else b=2\n",
      "if a then b=1 end",
      "if (a) then b=1 end",
      "if (a) do b=1 end",
      "if (a) == b f()\n",
      "function f() if (a) b() end",
      "repeat if (a) b() until d",
      "if (a) if (b) f()\nx=1",
      "i=0 while (i<5) i+=1\nprint(i)",
      "while (i<5) do i+=1 end",
      "if (a) ?b\nx=1",
      "while x do if (a) break\nend",
      "if (a) b=1",
      "if ((a)) b=1\n",  // groups inside the condition's own
      "if ((a) and (f(c))) b=1\n",
      "for i=1,3 do end",
      "goto l ::l::",
      "local a = 1",
  };
  // load returns the error message, so an empty string means that the source compiled; the
  // generated code is not looked at here.
  for (const char* src : ok) EXPECT_EQ(f.load(src), "") << src;
}

TEST(CodeGen, Constants) {
  Front f;
  std::string src;
  for (int i = 0; i < 1000; ++i) src += "x = 'same'\n";
  ASSERT_EQ(f.load(src), "");
  // Equal constants share one entry, however often they are used.
  EXPECT_EQ(f.proto()->sizek, 2);  // "x" and "same"
  src.clear();
  // 300 different numbers plus the names x and y make 302 constants, indices 0 to 301, so the
  // listing has sums on both sides of the 255 limit.
  for (int i = 0; i < 300; ++i) src += "x = " + std::to_string(i) + ".5 + y\n";
  std::string l = f.list(src);
  // constants beyond 255 cannot be RK operands: they are loaded into a register first
  EXPECT_TRUE(has(l, "LOADK 1 K300\n")) << l.substr(l.size() - 400);
  EXPECT_TRUE(has(l, "ADD 0 1 0\n")) << l.substr(l.size() - 400);
  // Index 255 is the last that still fits directly into the instruction.
  EXPECT_TRUE(has(l, "ADD 0 K255 0\n"));
  // the number 0 and a string of four zero bytes are different constants
  ASSERT_EQ(f.load(std::string("x = 0 y = '\\0\\0\\0\\0'")), "");
  // The two names and the two values: looking up an existing constant must compare the type as
  // well as the bytes.
  EXPECT_EQ(f.proto()->sizek, 4);
}

TEST(Parser, SyntaxErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"if (a) b=1 elseif (d) b=2", "t:1: 'then' expected near 'b'"},
      {"if (a) and (b) f()", "t:1: 'then' expected near 'f'"},
      {"if (a)\nb=1", "t:2: 'then' expected near 'b'"},
      {"for i=1,3 print(i)", "t:1: 'do' expected near 'print'"},
      {"a, b += 1", "t:1: '=' expected near +="},
      {"f() += 1", "t:1: syntax error near +="},
      {"(a) += 1", "t:1: syntax error near +="},
      {"f() = 1", "t:1: syntax error near '='"},
      {"x", "t:1: syntax error near <eof>"},
      {"x = )", "t:1: unexpected symbol near ')'"},
      {"f(", "t:1: unexpected symbol near <eof>"},
      {"function f(1) end", "t:1: <name> or '...' expected near '1'"},
      {"local function f() return ... end", "t:1: cannot use '...' outside a vararg function near '...'"},
      {"x = a:b", "t:1: function arguments expected near <eof>"},
      {"for i do end", "t:1: '=' or 'in' expected near 'do'"},
      {"function f()\nx=1\n", "t:3: 'end' expected (to close 'function' at line 1 (tab 0)) near <eof>"},
      {"x = (1\n+2", "t:2: ')' expected (to close '(' at line 1 (tab 0)) near <eof>"},
      {"?a b", "t:1: <eol> expected near 'b'"},
      {"?a\n+ b", "t:2: unexpected symbol near '+'"},
      // a table's field name read ahead at the line end of one '?' and of two
      {"?{a\n}", "t:2: '}' expected (to close '{' at line 1 (tab 0)) near <eol>"},
      {"?? {a\n}", "t:1: '}' expected near <eol>"},
      {"if (a) b() c", "t:1: syntax error near <eof>"},
      {"if (a) b() = 1", "t:1: syntax error near '='"},
      {"break", "t:1: <break> at line 1 not inside a loop"},
      {"goto nowhere", "t:1: no visible label 'nowhere' for <goto> at line 1 (tab 0)"},
      {"::a:: ::a::", "t:1: label 'a' already defined on line 1 (tab 0)"},
      {"goto f\nlocal x\n::f:: print(x)",
       "t:3: <goto f> at line 1 (tab 0) jumps into the scope of local 'x'"},
      {"x = 1 y", "t:1: syntax error near <eof>"},
      {"x = \x01", "t:1: unexpected symbol near '\x01'"},
  };
  Front f;
  for (const auto& [source, message] : cases) EXPECT_EQ(f.load(source), message) << source;
}

// Every a.b.c += 1 leaves its hidden local active until the block ends, so the 201st statement
// passes the limit of 200 although the source declares no local. Inside g the count starts afresh
// and the message names the function's line instead of the main function.
TEST(Parser, Limits) {
  Front f;
  std::string src;
  for (int i = 0; i < 201; ++i) src += "a.b.c += 1\n";
  EXPECT_EQ(f.load(src), "t:201: too many local variables (limit is 200) in main function near +=");
  src = "x = ";
  for (int i = 0; i < 300; ++i) src += "(";
  EXPECT_EQ(f.load(src).find("too many C levels (limit is 200)") != std::string::npos, true);
  src = "local function g()\n";
  for (int i = 0; i < 201; ++i) src += "local v" + std::to_string(i) + "\n";
  src += "end";
  EXPECT_NE(f.load(src).find("too many local variables (limit is 200) in function at line 1 (tab 0)"),
            std::string::npos);
}

// The global is read after load returns. It must be 3 both when the text stops inside an open
// parenthesis, where the final newline adds no line, and when the text is complete.
TEST(Parser, LastLineNumber) {
  Front f;
  f.load("x = 1\n\ny = (\n");
  EXPECT_EQ(zandev_last_line_number, 3);
  f.load("a = 1\nb = 2\nc = 3");
  EXPECT_EQ(zandev_last_line_number, 3);
}

}  // namespace
}  // namespace kqlua::test

#include <random>

namespace kqlua::test {
namespace {

// Hostile text: random edits of valid programs compile or fail with a message, never crash.
TEST(Parser, RandomTextNeverCrashes) {
  const std::string seeds[] = {
      "local t = {1, 2, x = 3} for i = 1, #t do t[i] += i end ?t[1], t.x\n",
      "function f(a, ...) if (a) return ... else return a .. 'x' end end\nwhile (f(1)) break\n",
      "local s = [==[long]==] .. \"\\*\\x41\\65\" goto l ::l:: repeat local x = 0b1.1 <<> 2 until x\n",
      "a.b.c >><= 3 x = @0x5f00 + %1 + $2 - ~3 \\ 4 // comment\n--[[ c ]] y = 1 != 2\n",
  };
  // The fixed seed makes every run produce the same 4000 texts, so a failing round can be
  // repeated.
  std::mt19937 rng(99);
  const char alphabet[] = "()[]{}=+-*/%^#&|~<>@$\\!?.,:;'\"\n \t0123456789abcdefxyz_[]=";
  Front f;
  int loaded = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string s = seeds[rng() % 4];
    int edits = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < edits; ++k) {
      // The position may equal the size, which lets an insertion append; erasing and overwriting
      // skip that case. The + 1 also avoids a modulo by zero once edits have emptied the text.
      size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0:
          if (at < s.size()) s.erase(at, 1 + rng() % 3);
          break;
        case 1:
          // The - 1 leaves out the terminating zero of the array.
          s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
        default:
          // Any byte value can land here, including zero and bytes above 0x7f.
          if (at < s.size()) s[at] = static_cast<char>(rng());
          break;
      }
    }
    if (f.load(s).empty()) ++loaded;
    // Clears whatever the round left on the Lua stack, so that values do not pile up over the
    // rounds.
    lua_settop(f.L, 0);
  }
  // Makes sure that some edited texts still compile, so the loop does not exercise error paths
  // alone.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace kqlua::test
