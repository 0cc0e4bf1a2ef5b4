// What the lexer, parser and code generator produce for the dialect's constructs, checked
// through the listing of compiled functions, the constants of the prototypes and the exact
// messages of load errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/llisting.h"
#include "workstation/lua/lopcodes.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/tests/capped_heap.h"
#include "workstation/lua/lua.h"

namespace tvlua {
namespace {

struct Loaded {
  int status = -1;
  std::string message;  // error message when status != LUA_OK
  std::string listing;  // listing of every function when status == LUA_OK
};

class Compiler : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override { lua_close(L); }

  // Loads 'src' (as a string chunk unless 'name' is given) and lists or reports it.
  Loaded load(const std::string &src, const char *name = nullptr) {
    Loaded r;
    r.status = luaL_loadbufferx(L, src.data(), src.size(), name ? name : src.c_str(), nullptr);
    if (r.status == LUA_OK)
      luaP_listfunction(L, -1, r.listing);
    else
      r.message = lua_tostring(L, -1);
    lua_settop(L, 0);
    return r;
  }

  std::string listing(const std::string &src) {
    Loaded r = load(src);
    EXPECT_EQ(r.status, LUA_OK) << src << ": " << r.message;
    return r.listing;
  }

  std::string error(const std::string &src, const char *name = nullptr) {
    Loaded r = load(src, name);
    EXPECT_NE(r.status, LUA_OK) << src;
    return r.message;
  }

  // The main prototype of a loaded chunk (left on the stack).
  const Proto *mainproto(const std::string &src) {
    lua_settop(L, 0);
    int st = luaL_loadbufferx(L, src.data(), src.size(), "=t", nullptr);
    EXPECT_EQ(st, LUA_OK) << lua_tostring(L, -1);
    if (st != LUA_OK) return nullptr;
    return static_cast<const LClosure *>(lua_topointer(L, -1))->p;
  }

  lua_State *L = nullptr;
};

// Opcode names of a listing, in order, without operands.
std::vector<std::string> opnames(const std::string &listing) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t eol = listing.find('\n', pos);
    if (eol == std::string::npos) eol = listing.size();
    std::string line = listing.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.rfind("function", 0) == 0) continue;
    size_t b = line.find("] ");
    if (b == std::string::npos) continue;
    size_t s = b + 2;
    size_t e = line.find(' ', s);
    names.push_back(line.substr(s, e == std::string::npos ? std::string::npos : e - s));
  }
  return names;
}

int count(const std::vector<std::string> &names, const std::string &op) {
  int n = 0;
  for (const auto &s : names) n += (s == op);
  return n;
}

// A source text and what the compiler should make of it: an opcode, a listing line, a text it
// compiles like, or a load error.
using SrcAnd = std::pair<const char *, const char *>;

// Listing lines without their "pc [line]" prefix.
std::string body(const std::string &listing) {
  std::string out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t eol = listing.find('\n', pos);
    std::string line = listing.substr(pos, eol - pos);
    pos = eol + 1;
    size_t b = line.find("] ");
    if (line.rfind("function", 0) == 0 || b == std::string::npos) continue;
    out += line.substr(b + 2) + "\n";
  }
  return out;
}

TEST(Opcodes, NumberingAndModes) {
  EXPECT_EQ(OP_PEEK, 52);
  EXPECT_EQ(OP_PEEK8, 55);
  EXPECT_EQ(OP_LEN, 56);
  EXPECT_EQ(OP_JMP, 60);
  EXPECT_EQ(OP_CALL, 72);
  EXPECT_EQ(OP_EXTRAARG, 86);
  EXPECT_EQ(NUM_OPCODES, 87);
  for (int op = OP_PEEK; op <= OP_PEEK8; op++) EXPECT_EQ(luaP_opmodes[op], 0x08) << op;
  EXPECT_EQ(luaP_opmodes[OP_UNM], 0x08);
  EXPECT_EQ(luaP_opmodes[OP_LEN], 0x08);
  EXPECT_EQ(luaP_opmodes[OP_JMP], 4);         // isJ
  EXPECT_EQ(luaP_opmodes[OP_CALL], 0x68);     // ot, it, a
  EXPECT_EQ(luaP_opmodes[OP_MMBIN], 0x80);    // mm
  EXPECT_EQ(luaP_opmodes[OP_TESTSET], 0x18);  // t, a
  // The empty jump (offset -1).
  EXPECT_EQ(CREATE_sJ(OP_JMP, -1 + OFFSET_sJ, 0), 0x7FFFFF3Cu);
  EXPECT_STREQ(luaP_opname(OP_PEEK4), "PEEK4");
  EXPECT_STREQ(luaP_opname(87), "?");
}

TEST_F(Compiler, PeekOperatorsCompileToOneInstructionEach) {
  // a local is read in its own register, without a copy
  EXPECT_NE(body(listing("local a return @a")).find("PEEK 1 0 0\n"), std::string::npos);
  // a field goes through a temporary register
  std::string t = body(listing("local t = {} return @t.x"));
  EXPECT_NE(t.find("GETFIELD 1 0 0\nPEEK 1 1 0\n"), std::string::npos) << t;
  // a constant address is never folded
  EXPECT_NE(body(listing("return @5")).find("LOADI 0 5\nPEEK 0 0 0\n"), std::string::npos);
  const SrcAnd cases[] = {
      {"return %x", "PEEK2"}, {"return $x", "PEEK4"}, {"return *x", "PEEK8"},
      {"return @x", "PEEK"},  {"return #x", "LEN"},
  };
  for (auto [src, op] : cases) {
    auto names = opnames(listing(src));
    EXPECT_EQ(count(names, op), 1) << src;
    EXPECT_EQ(count(names, "MMBIN") + count(names, "MMBINI") + count(names, "MMBINK"), 0) << src;
  }
}

TEST_F(Compiler, PeekPriorityAndBinaryReadings) {
  // the operand of a peek is parsed at unary priority: @x^2 reads the byte at x^2
  auto n = opnames(listing("return @x^2"));
  ASSERT_GE(n.size(), 4u);
  EXPECT_LT(std::find(n.begin(), n.end(), "POWK") - n.begin(),
            std::find(n.begin(), n.end(), "PEEK") - n.begin());
  // after an operand, % and * are binary; in operand position they are peeks
  n = opnames(listing("return a * *b"));
  EXPECT_EQ(count(n, "PEEK8"), 1);
  EXPECT_EQ(count(n, "MUL"), 1);
  n = opnames(listing("return a % %b"));
  EXPECT_EQ(count(n, "PEEK2"), 1);
  EXPECT_EQ(count(n, "MOD"), 1);
  n = opnames(listing("return -@x"));
  EXPECT_EQ(count(n, "PEEK"), 1);
  EXPECT_EQ(count(n, "UNM"), 1);
}

TEST_F(Compiler, UnaryMinusAndBitwiseNotFoldConstants) {
  EXPECT_EQ(body(listing("return -5")).find("UNM"), std::string::npos);
  EXPECT_NE(body(listing("return -5")).find("LOADI 0 -5\n"), std::string::npos);
  EXPECT_NE(body(listing("return ~5")).find("LOADI 0 -6\n"), std::string::npos);
  EXPECT_NE(body(listing("return ^^5")).find("LOADI 0 -6\n"), std::string::npos);
}

TEST_F(Compiler, DivisionByZeroIsNeverFolded) {
  const SrcAnd kept[] = {
      {"return 1//0", "IDIVK"},   {"return 1%0", "MODK"},     {"return 1/0", "DIVK"},
      {"return 1.0/0.0", "DIVK"}, {"return 1//-0.0", "IDIV"}, {"return 7 \\ 0", "IDIVK"},
  };
  for (auto [src, op] : kept) EXPECT_EQ(count(opnames(listing(src)), op), 1) << src;
  const SrcAnd folded[] = {
      {"return 1//2", "LOADI 0 0\n"},   {"return 2^3", "LOADF 0 8\n"},    {"return 7 \\ 2", "LOADI 0 3\n"},
      {"return 5 ^^ 3", "LOADI 0 6\n"}, {"return 7 // 2", "LOADI 0 3\n"},
  };
  for (auto [src, load] : folded) {
    std::string b = body(listing(src));
    EXPECT_NE(b.find(load), std::string::npos) << src << "\n" << b;
    auto n = opnames(listing(src));
    EXPECT_EQ(count(n, "IDIVK") + count(n, "POWK") + count(n, "BXORK") + count(n, "MMBINK"), 0) << src;
  }
}

TEST_F(Compiler, AlternativeSpellingsCompileIdentically) {
  const SrcAnd pairs[] = {
      {"return a != b", "return a ~= b"},
      {"return a \\ b", "return a // b"},
      {"return a ^^ b", "return a ~ b"},
      {"return ^^a", "return ~a"},
      {"if a != b then f() end", "if a ~= b then f() end"},
  };
  for (auto [a, b] : pairs) EXPECT_EQ(body(listing(a)), body(listing(b))) << a;
}

TEST_F(Compiler, CompoundAssignmentToGlobalReadsOperatesAndWritesTheField) {
  EXPECT_EQ(body(listing("x += 1")),
            "VARARGPREP 0 0 0\nGETTABUP 0 0 0\nADDI 0 0 128\nMMBINI 0 128 6\nSETTABUP 0 0 0\nRETURN 0 1 1\n");
}

TEST_F(Compiler, CompoundAssignmentEvaluatesTheTargetOnce) {
  auto n = opnames(listing("local t = {} t[f()] += 1"));
  EXPECT_EQ(count(n, "CALL"), 1);
  EXPECT_EQ(count(n, "GETTABLE"), 1);
  EXPECT_EQ(count(n, "SETTABLE"), 1);
  n = opnames(listing("t.a.b ..= s"));
  EXPECT_EQ(count(n, "GETFIELD"), 2);  // t.a once, then .b
  EXPECT_EQ(count(n, "SETFIELD"), 1);
  EXPECT_EQ(count(n, "CONCAT"), 1);
  // s ..= a .. b is one concatenation of three values
  std::string b = body(listing("local s, a, b s ..= a .. b"));
  EXPECT_NE(b.find("CONCAT 3 3 0\n"), std::string::npos) << b;
}

TEST_F(Compiler, CompoundAssignmentOperators) {
  const SrcAnd cases[] = {
      {"local x, y x += y", "ADD"},     {"local x, y x -= y", "SUB"},  {"local x, y x *= y", "MUL"},
      {"local x, y x /= y", "DIV"},     {"local x, y x %= y", "MOD"},  {"local x, y x ^= y", "POW"},
      {"local x, y x \\= y", "IDIV"},   {"local x, y x &= y", "BAND"}, {"local x, y x |= y", "BOR"},
      {"local x, y x ^^= y", "BXOR"},   {"local x, y x <<= y", "SHL"}, {"local x, y x >>= y", "SHR"},
      {"local x, y x ..= y", "CONCAT"},
  };
  for (auto [src, op] : cases) EXPECT_EQ(count(opnames(listing(src)), op), 1) << src;
  // the whole right side is one expression: x *= 2 + 3 multiplies by 5
  EXPECT_NE(body(listing("local x x *= 2 + 3")).find("MULK 0 0 0\n"), std::string::npos);
  // a local target takes the result directly in its register
  EXPECT_NE(body(listing("local x = 3 x += 2")).find("ADDI 0 0 129\n"), std::string::npos);
}

TEST_F(Compiler, CompoundAssignmentKeepsHiddenLocalsPerRegister) {
  // The key register of t[k()] becomes a hidden local; with a compile-time constant
  // active the count must still cover it, so the store uses the key's register.
  const Proto *p =
      mainproto("local K <const> = 10 local t = {} local function k() return 'key' end t[k()] += K");
  ASSERT_NE(p, nullptr);
  int hidden = 0;
  for (int i = 0; i < p->sizelocvars; i++)
    if (strcmp(getstr(p->locvars[i].varname), "(for compound)") == 0) hidden++;
  EXPECT_EQ(hidden, 1);
  // The key was computed into register 2 (above t and k); the sum must land elsewhere and
  // the store must use register 2 as the key.
  int stores = 0;
  for (int pc = 0; pc < p->sizecode; pc++) {
    Instruction i = p->code[pc];
    if (GET_OPCODE(i) == OP_SETTABLE) {
      stores++;
      Instruction add = p->code[pc - 2];  // ADDI then MMBINI before the store
      ASSERT_EQ(GET_OPCODE(add), OP_ADDI);
      EXPECT_EQ(GETARG_B(i), 2);
      EXPECT_NE(GETARG_A(add), 2);
      EXPECT_EQ(GETARG_C(i), GETARG_A(add));
    }
  }
  EXPECT_EQ(stores, 1);
}

TEST_F(Compiler, PrintShorthandCallsPrintWithOneResult) {
  std::string b = body(listing("? 1, 2"));
  EXPECT_NE(b.find("GETTABUP 0 0 0\nLOADI 1 1\nLOADI 2 2\nCALL 0 3 2\n"), std::string::npos) << b;
  // no arguments
  EXPECT_NE(body(listing("?\n")).find("CALL 0 1 2\n"), std::string::npos);
  // an open call at the end passes all its values
  EXPECT_NE(body(listing("? f()\n")).find("CALL 0 0 2\n"), std::string::npos);
  // a local named print is the one called
  b = body(listing("local print = 1 ? 2\n"));
  EXPECT_NE(b.find("MOVE 1 0 0\nLOADI 2 2\nCALL 1 2 2\n"), std::string::npos) << b;
  // as an operand the value is that first result
  b = body(listing("x = ? 1\ny = 2"));
  EXPECT_NE(b.find("CALL 0 2 2\nSETTABUP 0 0 0\n"), std::string::npos) << b;
}

TEST_F(Compiler, OneLineConstructsCloseAtTheLineBreak) {
  // everything below must compile
  const char *ok[] = {
      "if (x) y = 1\n",
      "if (x) y = 1 else y = 2\n",
      "if (x) then y = 1 end\n",
      "if (x) and z y = 1\n",
      "if (a) if (b) c()\nd()\n",
      "if (a) ? x\ny = 1\n",
      "if (a) ? x -- comment\ny = 1\n",
      "if (a) ? x --[ a short comment too\ny = 1\n",
      "if (x) y = 1 elseif z then y = 2 else y = 3\n",
      "while (i < 10) i += 1\n",
      "while (i < 10) do i += 1 end\n",
      "function f() if (x) return 1 end\n",
      "while (x) break\n",
      "if (x) break\n",  // break outside a loop is caught by the goto rules below
      "? [[a\nb]]\n",
      "if (x)\nthen y = 1 end\n",
      "if (x) y = 1",      // end of text closes it too
      "if ((x)) y = 1\n",  // groups inside the condition's own
      "if ((x) and (f(z))) y = 1\n",
  };
  for (const char *src : ok) {
    Loaded r = load(src);
    if (std::string(src) == "if (x) break\n") {
      EXPECT_EQ(r.message, ":2: break outside a loop at line 1") << src;  // found at the block end
      continue;
    }
    EXPECT_EQ(r.status, LUA_OK) << src << " -> " << r.message;
  }
  // the statement after the line break is outside the if: the jump skips only the call
  std::string b = body(listing("if (a) ? x\ny = 1\n"));
  EXPECT_NE(b.find("TEST 0 0 0\nJMP 3\nGETTABUP 0 0 1\nGETTABUP 1 0 2\nCALL 0 2 2\nSETTABUP 0 3 4 k\n"),
            std::string::npos)
      << b;
  b = body(listing("if (a) if (b) c()\nd()\n"));
  // the outer jump skips the whole inner if, and d() follows both
  EXPECT_NE(b.find("TEST 0 0 0\nJMP 5\n"), std::string::npos) << b;
  EXPECT_NE(b.find("TEST 0 0 0\nJMP 2\n"), std::string::npos) << b;
}

TEST_F(Compiler, SyntaxErrorMessages) {
  const SrcAnd cases[] = {
      {"x = 0b12", ":1: malformed number near '0b12'"},
      {"x = 0b1p1", ":1: malformed number near '0b1p'"},
      {"x = 0b1e1", ":1: malformed number near '0b1e1'"},
      {"return 1 +", ":1: unexpected symbol near <eof>"},
      {"a ! = b", ":1: syntax error near '!'"},
      {"f() += 1", ":1: syntax error near +="},
      {"(x) += 1", ":1: syntax error near +="},
      {"local c <const> = 5 c += 1", ":1: attempt to assign to const variable 'c'"},
      {"local c <close> = nil c ..= 1", ":1: attempt to assign to const variable 'c'"},
      {"local c <const> = {} function f() c -= 1 end", ":1: attempt to assign to const variable 'c'"},
      {"a, b += 1", ":1: '=' expected near +="},
      {"a//=b", ":1: syntax error near '//'"},
      {"x >>>= 1", ":1: syntax error near '>>'"},
      {"x <<>= 1", ":1: syntax error near '<<'"},
      {"x >><= 1", ":1: syntax error near '>>'"},
      {"if (x) and (z) y = 1", ":1: 'then' expected near 'y'"},
      {"if x y = 1", ":1: 'then' expected near 'y'"},
      {"if (a) (b)() y = 1", ":1: 'then' expected near 'y'"},
      {"if (x)\ny = 1", ":2: 'then' expected near 'y'"},
      {"if (x) y = 1 elseif (z) w = 1", ":1: 'then' expected near 'w'"},
      {"? 1 2", ":1: <eol> expected near '2'"},
      {"? [[a\nb]] x", ":2: <eol> expected (to close '?' at line 1) near 'x'"},
      {"if (x) return 1 2", ":1: <eol> expected near '2'"},
      {"while (x) return 1 2", ":1: <eol> expected near '2'"},
      {"if (x) return [[a\n]] 2", ":2: <eol> expected (to close 'if' at line 1) near '2'"},
      // the owed line break counts its line when it yields the last "<eol>"
      {"while (i < 3) for j = 1, 2 do\nend", ":2: 'end' expected (to close 'for' at line 1) near <eol>"},
      {"if (x) f(1,\n2)", ":2: unexpected symbol near <eol>"},
      {"if (x) t = {\n}", ":2: unexpected symbol near <eol>"},
      {"if (x) do\nend", ":2: 'end' expected (to close 'do' at line 1) near <eol>"},
      {"@x = 1", ":1: unexpected symbol near '@'"},
      {"x = $", ":1: unexpected symbol near <eof>"},
      {"x = 'a\\qb'", ":1: invalid escape sequence near ''a\\q'"},
      {"x = 'abc", ":1: unfinished string near <eof>"},
      {"x = [==[abc", ":1: unfinished long string (starting at line 1) near <eof>"},
      {"--[[ x", ":1: unfinished long comment (starting at line 1) near <eof>"},
      {"x = '\\300'", ":1: decimal escape too large near ''\\300''"},
      {"x = '\\256'", ":1: decimal escape too large near ''\\256''"},
      {"x = '\\xZ'", ":1: hexadecimal digit expected near ''\\xZ'"},
      {"x = '\\u{110000000}'", ":1: UTF-8 value too large near ''\\u{110000000'"},
      {"x = '\\u{80000000}'", ":1: UTF-8 value too large near ''\\u{80000000'"},
      {"x = [=", ":1: invalid long string delimiter near '[='"},
      {"x = 1 \x01", ":1: unexpected symbol near '<\\1>'"},
      // the first reserved word, the last quoted symbol and the last single byte, quoted
      {"x = and", ":1: unexpected symbol near 'and'"},
      {"x = ::", ":1: unexpected symbol near '::'"},
      {"x = 1 \xff", ":1: unexpected symbol near '<\\255>'"},
      {"goto nowhere", ":1: no visible label 'nowhere' for goto at line 1"},
      {"x = a..=b", ":1: unexpected symbol near ..="},
  };
  // the name "t" starts with neither "=" nor "@", so the chunk part of messages is empty
  for (auto [src, msg] : cases) EXPECT_EQ(error(src, "t"), msg) << src;
}

TEST_F(Compiler, EveryAddedTokenIsShownBareInMessages) {
  const char *tokens[] = {
      "!=", "+=", "-=", "*=", "/=", "%=", "^=", "\\=", "&=", "|=", "^^=", "<<=", ">>=", "..="};
  for (const char *tok : tokens) {
    // where an expression is expected
    EXPECT_EQ(error(std::string("x = ") + tok + " 1", "t"), std::string(":1: unexpected symbol near ") + tok);
    // where a name is expected
    EXPECT_EQ(error(std::string("local ") + tok, "t"), std::string(":1: <name> expected near ") + tok);
  }
  EXPECT_EQ(error("local ?", "t"), ":1: <name> expected near ?");
  EXPECT_EQ(error("local x = (?)", "t"), ":1: unexpected symbol near ')'");
  EXPECT_EQ(error("? (1\n", "t"), ":2: ')' expected (to close '(' at line 1) near <eol>");
  EXPECT_EQ(error("x = ! 1", "t"), ":1: unexpected symbol near '!'");
  EXPECT_EQ(error("x = \\ 1", "t"), ":1: unexpected symbol near '\\'");
  EXPECT_EQ(error("x = 1 $ 2", "t"), ":1: unexpected symbol near '$'");
  EXPECT_EQ(error("x = 1 y $= 2", "t"), ":1: syntax error near '$'");
}

TEST_F(Compiler, HiddenLocalsCountAgainstTheLocalLimit) {
  std::string head = "local t = {} local function k() return 1 end\n";
  std::string src = head;
  for (int i = 0; i < 198; i++) src += "t[k()] += 1\n";
  EXPECT_EQ(load(src).status, LUA_OK);
  src += "t[k()] += 1\n";
  EXPECT_EQ(error(src), ":200: too many local variables (limit is 200) in main function near +=");
}

TEST_F(Compiler, ChunkNamesInMessages) {
  EXPECT_EQ(error("x = = 1", "@myfile"), "myfile:1: unexpected symbol near '='");
  EXPECT_EQ(error("x = = 1", "=name"), "name:1: unexpected symbol near '='");
  EXPECT_EQ(error("\n\nx = = 1", "some text"), ":3: unexpected symbol near '='");
  std::string longname = "@" + std::string(70, 'a') + "b";
  EXPECT_EQ(error("x = = 1", longname.c_str()),
            "..." + std::string(55, 'a') + "b:1: unexpected symbol near '='");
}

TEST_F(Compiler, EscapesAndNumeralsInConstants) {
  const Proto *p = mainproto("return 'a\\*b\\|c', '\\#\\-\\+\\^', 0b1.1, 0B0.01");
  ASSERT_NE(p, nullptr);
  ASSERT_GE(p->sizek, 4);
  TString *s = tsvalue(&p->k[0]);
  EXPECT_EQ(std::string(getstr(s), tsslen(s)), std::string("a\x01"
                                                           "b\x04"
                                                           "c"));
  s = tsvalue(&p->k[1]);
  EXPECT_EQ(std::string(getstr(s), tsslen(s)), std::string("\x02\x03\x05\x06"));
  EXPECT_EQ(fltvalue(&p->k[2]), 1.5);
  EXPECT_EQ(fltvalue(&p->k[3]), 0.25);
  const SrcAnd ints[] = {
      {"return 0b1111", "LOADI 0 15\n"},
      {"return -0b11", "LOADI 0 -3\n"},
      {"return 0b101", "LOADI 0 5\n"},
      // 65 binary ones wrap modulo 2^64 to -1
      {"return 0b11111111111111111111111111111111111111111111111111111111111111111", "LOADI 0 -1\n"},
      {"return 0x10", "LOADI 0 16\n"},
  };
  for (auto [src, load] : ints) EXPECT_NE(body(listing(src)).find(load), std::string::npos) << src;
  // a decimal escape reads three digits at most, up to 255
  p = mainproto("return '\\0651', '\\255'");
  ASSERT_NE(p, nullptr);
  ASSERT_GE(p->sizek, 2);
  s = tsvalue(&p->k[0]);
  EXPECT_EQ(std::string(getstr(s), tsslen(s)), "A1");
  s = tsvalue(&p->k[1]);
  EXPECT_EQ(std::string(getstr(s), tsslen(s)), "\xff");
  // the largest code an escape may give, in six bytes
  p = mainproto("return '\\u{7FFFFFFF}'");
  ASSERT_NE(p, nullptr);
  s = tsvalue(&p->k[0]);
  EXPECT_EQ(std::string(getstr(s), tsslen(s)), "\xFD\xBF\xBF\xBF\xBF\xBF");
  // a constant past the lexer's room at each of its sizes (32 bytes, doubled up to 1024), to
  // its last byte
  const std::string long_text(600, 'x');
  p = mainproto("return '" + long_text + "'");
  ASSERT_NE(p, nullptr);
  s = tsvalue(&p->k[0]);
  EXPECT_EQ(std::string(getstr(s), tsslen(s)), long_text);
}

TEST_F(Compiler, BinaryChunksOnlyHaveTheirHeaderChecked) {
  struct Case {
    std::string text;
    const char *msg;
  } cases[] = {
      {std::string("\x1bLua\x54", 5), "p: bad binary format (truncated chunk)"},
      {std::string("\x1bXYZ", 4), "p: bad binary format (not a binary chunk)"},
      {std::string("\x1bLu", 3), "p: bad binary format (truncated chunk)"},
      {std::string("\x1bLua\x53", 5), "p: bad binary format (version mismatch)"},
      {std::string("\x1bLua\x54\x01", 6), "p: bad binary format (format mismatch)"},
      {std::string("\x1bLua\x54\x00\x19\x93\r\n\x1a\x0b", 12), "p: bad binary format (corrupted chunk)"},
      {std::string("\x1bLua\x54\x00\x19\x93\r\n\x1a\n\x08", 13),
       "p: bad binary format (Instruction size mismatch)"},
      {std::string("\x1bLua\x54\x00\x19\x93\r\n\x1a\n\x04\x04", 14),
       "p: bad binary format (lua_Integer size mismatch)"},
  };
  for (const auto &c : cases) {
    Loaded r = load(c.text, "@p");
    EXPECT_EQ(r.status, LUA_ERRSYNTAX);
    EXPECT_EQ(r.message, c.msg);
  }
  // a complete, valid header is still refused: no function body is ever read
  std::string hdr("\x1bLua\x54\x00\x19\x93\r\n\x1a\n\x04\x08\x08", 15);
  lua_Integer i = 0x5678;
  lua_Number n = 370.5;
  hdr.append(reinterpret_cast<const char *>(&i), 8).append(reinterpret_cast<const char *>(&n), 8);
  hdr += '\x01';
  hdr += std::string(64, '\0');
  EXPECT_EQ(load(hdr, "=bin").message, "bin: bad binary format (corrupted chunk)");
  EXPECT_EQ(load(hdr, nullptr).message, "binary string: bad binary format (corrupted chunk)");
}

// The lexer's buffer starts at 32 bytes and doubles only when a byte finds it full: a token of
// exactly 1 MiB (the string's bytes and its two quotes) loads within a heap that holds that
// buffer and the string made from it, and one byte more needs the doubled buffer and does not.
TEST(LexerBuffer, GrowsOnlyWhenATokenFillsIt) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    size_t token;  // bytes the lexer keeps: the quotes and what lies between them
    int status;
  };
  for (const Case &c : {Case{kMiB, LUA_OK}, Case{kMiB + 1, LUA_ERRMEM}}) {
    CappedHeap heap(64 * kMiB);
    lua_State *L = heap.new_state();
    ASSERT_NE(L, nullptr);
    const std::string src = "return '" + std::string(c.token - 2, 'x') + "'";
    heap.cap = heap.used + 2 * kMiB + kMiB / 2;
    EXPECT_EQ(luaL_loadbufferx(L, src.data(), src.size(), "=t", nullptr), c.status) << c.token;
    lua_close(L);
  }
}

// Only the keywords are marked reserved: the symbol after the last one is a plain string.
TEST(LexerBuffer, OnlyKeywordsAreMarkedReserved) {
  lua_State *L = luaL_newstate();
  EXPECT_TRUE(isreserved(luaS_new(L, "while")));
  EXPECT_FALSE(isreserved(luaS_new(L, "//")));
  lua_close(L);
}

}  // namespace
}  // namespace tvlua
