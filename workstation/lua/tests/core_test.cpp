// Objects, memory charges, strings, tables and the collector, through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"
#include "workstation/lua/tests/recording_alloc.h"

using namespace tvlua;
using tvlua_test::AllocCall;
using tvlua_test::RecordingAlloc;

namespace {

struct State {
  RecordingAlloc rec;
  lua_State *L = nullptr;
  State() {
    L = lua_newstate(RecordingAlloc::fn, &rec);
    EXPECT_NE(L, nullptr);
    lua_pushcfunction(L, [](lua_State *L) {
      luaL_requiref(L, "_G", luaopen_base, 1);
      return 0;
    });
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  }
  ~State() {
    if (L) lua_close(L);
    EXPECT_EQ(rec.charges.size(), 0u) << "blocks left after lua_close";
  }
  // calls made by 'f', with the collector stopped so that no step interleaves
  template <class F>
  std::vector<AllocCall> calls_of(F f) {
    lua_gc(L, LUA_GCSTOP);
    rec.calls.clear();
    f();
    std::vector<AllocCall> out = rec.calls;
    lua_gc(L, LUA_GCRESTART);
    return out;
  }
  // run a chunk protected; returns "" or the error message
  std::string run(const char *code, int nres = 0) {
    int st = luaL_loadstring(L, code);
    if (st == LUA_OK) st = lua_pcall(L, 0, nres, 0);
    if (st != LUA_OK) {
      std::string m = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
      lua_pop(L, 1);
      return m;
    }
    return "";
  }
};

std::vector<AllocCall> allocs(const std::vector<AllocCall> &v) {
  std::vector<AllocCall> out;
  for (const auto &c : v)
    if (c.nsize != 0) out.push_back(c);
  return out;
}

TEST(Charges, ObjectsAreChargedTheirFixedAmounts) {
  State s;
  lua_State *L = s.L;
  auto c = allocs(s.calls_of([&] { lua_pushlstring(L, "0123456789", 10); }));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FALSE(c[0].had_ptr);
  EXPECT_EQ(c[0].osize, 4u);  // string type code
  EXPECT_EQ(c[0].accounted, 42u);

  c = allocs(s.calls_of([&] { lua_createtable(L, 0, 0); }));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].osize, 5u);
  EXPECT_EQ(c[0].accounted, 56u);

  c = allocs(s.calls_of([&] {
    for (int i = 1; i <= 4; i++) {
      lua_pushinteger(L, i);
      lua_rawseti(L, -2, i);
    }
  }));
  bool saw64 = false;
  for (const auto &a : c) saw64 |= (a.accounted == 64);
  EXPECT_TRUE(saw64) << "array part of 4 slots charged 64";

  c = allocs(s.calls_of([&] { lua_newthread(L); }));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].osize, 8u);
  EXPECT_EQ(c[0].accounted, 1616u);
  EXPECT_EQ(c[1].accounted, 720u);  // 45-slot stack

  c = allocs(s.calls_of([&] {
    lua_pushinteger(L, 1);
    lua_pushcclosure(
        L, [](lua_State *) { return 0; }, 1);
  }));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].accounted, 56u);  // C closure with one upvalue

  c = allocs(s.calls_of([&] { lua_newuserdatauv(L, 100, 0); }));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].accounted, 156u);
  lua_settop(L, 0);
}

// A buffer that outgrows its 1024 bytes moves into a box: the box is a userdata charged 72,
// its block is charged its own size, passed straight to the allocator with no retry flag,
// and closing the box frees the block.
TEST(Charges, BufferBoxesAreChargedTheirBlockSize) {
  State s;
  lua_State *L = s.L;
  auto c = s.calls_of([&] {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_prepbuffsize(&b, 5000);
    luaL_pushresult(&b);
  });
  bool box = false, block = false, freed = false;
  for (const auto &a : c) {
    box |= a.nsize != 0 && !a.had_ptr && a.osize == 7 && a.accounted == 72;
    block |= a.nsize == 5000 && !a.had_ptr && a.accounted == 5000 && a.after_emergency_gc == 0;
    freed |= a.nsize == 0 && a.had_ptr && a.osize == 5000 && a.accounted == 0;
  }
  EXPECT_TRUE(box) << "the box userdata is charged 16 + 56";
  EXPECT_TRUE(block) << "the block is charged its size";
  EXPECT_TRUE(freed) << "closing the box frees the block";
  lua_settop(L, 0);
}

// A buffer takes a request that fills its room exactly where it is, and moves or grows only
// for a byte more: the blocks (not the box objects) each case allocates.
TEST(Charges, BuffersGrowOnlyPastAnExactFit) {
  State s;
  lua_State *L = s.L;
  struct Case {
    size_t held, ask;  // bytes added first (a box of 5000 when more than 1024), then asked
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {0, 1024, {}},        {0, 1025, {2048}},           {1000, 24, {}},    {1000, 25, {2048}},
      {4000, 1000, {5000}}, {4000, 1001, {5000, 10000}}, {5000, 0, {5000}}, {0, 0, {}},
  };
  for (const Case &c : cases) {
    auto calls = s.calls_of([&] {
      luaL_Buffer b;
      luaL_buffinit(L, &b);
      if (c.held > 1024) luaL_prepbuffsize(&b, 5000);
      std::memset(luaL_prepbuffsize(&b, c.held), 'x', c.held);
      luaL_addsize(&b, c.held);
      std::memset(luaL_prepbuffsize(&b, c.ask), 'y', c.ask);
      luaL_addsize(&b, c.ask);
      luaL_pushresult(&b);
      EXPECT_EQ(lua_rawlen(L, -1), c.held + c.ask);
      lua_pop(L, 1);
    });
    std::vector<size_t> blocks;
    for (const auto &a : calls)
      if (a.nsize >= 1024 && a.osize != 4) blocks.push_back(a.nsize);  // not the result string
    EXPECT_EQ(blocks, c.blocks) << c.held << " + " << c.ask;
  }
  lua_settop(L, 0);
}

TEST(Charges, LightCFunctionsMakeNoObjects) {
  State s;
  lua_State *L = s.L;
  ASSERT_TRUE(lua_checkstack(L, 310));
  auto c = s.calls_of([&] {
    for (int i = 0; i < 300; i++) lua_pushcfunction(L, [](lua_State *) { return 0; });
  });
  EXPECT_TRUE(c.empty());
  lua_settop(L, 0);
}

TEST(Charges, FreesPassZeroForBothExtraArguments) {
  State s;
  ASSERT_EQ(s.run("local t = {} for i = 1, 1000 do t[i] = {i} end t = nil"), "");
  lua_gc(s.L, LUA_GCCOLLECT);
  int frees = 0;
  for (const auto &c : s.rec.calls) {
    if (c.nsize == 0 && c.had_ptr) {
      frees++;
      EXPECT_EQ(c.after_emergency_gc, 0);
      EXPECT_EQ(c.accounted, 0u);
    }
  }
  EXPECT_GT(frees, 1000);
}

TEST(Allocator, OneFailureIsRetriedOnceAfterAnEmergencyCollection) {
  State s;
  lua_State *L = s.L;
  int failures_left = 1;
  s.rec.fail = [&](const AllocCall &c, size_t) {
    if (c.osize == 5 && !c.had_ptr && failures_left > 0) {
      failures_left--;
      return true;
    }
    return false;
  };
  s.rec.calls.clear();
  lua_createtable(L, 0, 0);
  std::vector<AllocCall> tables;
  for (const auto &c : s.rec.calls)
    if (c.osize == 5 && !c.had_ptr && c.nsize != 0) tables.push_back(c);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_TRUE(tables[0].failed);
  EXPECT_EQ(tables[0].after_emergency_gc, 0);
  EXPECT_FALSE(tables[1].failed);
  EXPECT_EQ(tables[1].after_emergency_gc, 1);
  EXPECT_EQ(tables[0].accounted, tables[1].accounted);
  lua_settop(L, 0);
  s.rec.fail = nullptr;
}

TEST(Allocator, FinalizersDoNotRunInTheEmergencyCollection) {
  State s;
  lua_State *L = s.L;
  lua_gc(L, LUA_GCSTOP);
  ASSERT_EQ(s.run("ran = 0 setmetatable({}, {__gc = function() ran = ran + 1 end})"), "");
  bool armed = true;
  s.rec.fail = [&](const AllocCall &c, size_t) {
    if (armed && c.osize == 5 && !c.had_ptr && c.after_emergency_gc == 0) {
      armed = false;
      return true;
    }
    return false;
  };
  lua_createtable(L, 0, 0);
  s.rec.fail = nullptr;
  lua_getglobal(L, "ran");
  EXPECT_EQ(lua_tointeger(L, -1), 0);
  lua_settop(L, 0);
  lua_gc(L, LUA_GCRESTART);
  lua_gc(L, LUA_GCCOLLECT);
  lua_getglobal(L, "ran");
  EXPECT_EQ(lua_tointeger(L, -1), 1);
  lua_settop(L, 0);
}

TEST(Allocator, TwoFailuresGiveTheMemoryErrorWithOneRetry) {
  State s;
  lua_State *L = s.L;
  s.rec.fail = [&](const AllocCall &c, size_t) { return c.osize == 5 && !c.had_ptr; };
  s.rec.calls.clear();
  lua_pushcfunction(L, [](lua_State *L) {
    lua_createtable(L, 0, 0);
    return 1;
  });
  int st = lua_pcall(L, 0, 1, 0);
  s.rec.fail = nullptr;
  EXPECT_EQ(st, LUA_ERRMEM);
  EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
  int retries = 0;
  for (const auto &c : s.rec.calls)
    if (c.osize == 5 && !c.had_ptr && c.after_emergency_gc == 1) retries++;
  EXPECT_EQ(retries, 1);
  lua_settop(L, 0);
  EXPECT_EQ(s.run("x = {1, 2, 3}"), "");  // the state stays usable
}

TEST(Allocator, NewStateFailsCleanlyAtEveryAllocation) {
  // count the allocations of a successful creation, then fail each one in turn
  RecordingAlloc probe;
  lua_State *L = lua_newstate(RecordingAlloc::fn, &probe);
  ASSERT_NE(L, nullptr);
  size_t n = 0;
  for (const auto &c : probe.calls) n += (c.nsize != 0);
  lua_close(L);
  ASSERT_GT(n, 10u);
  for (size_t k = 0; k < n; k++) {
    RecordingAlloc rec;
    size_t seen = 0;
    rec.fail = [&](const AllocCall &c, size_t) { return c.nsize != 0 && seen++ == k; };
    lua_State *L2 = lua_newstate(RecordingAlloc::fn, &rec);
    EXPECT_EQ(L2, nullptr) << "failure at allocation " << k;
    EXPECT_TRUE(rec.charges.empty()) << "leak after failure at allocation " << k;
    int retries = 0;
    for (const auto &c : rec.calls) retries += c.after_emergency_gc;
    EXPECT_EQ(retries, 0) << "no retry while the state is being built";
    if (L2) lua_close(L2);
  }
}

TEST(Allocator, ChargedTotalReturnsToZeroAfterClose) {
  RecordingAlloc rec;
  lua_State *L = lua_newstate(RecordingAlloc::fn, &rec);
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(luaL_loadstring(L, "local t = {} for i = 1, 100 do t[i] = 'x' .. i end return t"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
  EXPECT_GT(rec.charged, 1616);
  lua_close(L);
  EXPECT_EQ(rec.charged, 0);
  EXPECT_TRUE(rec.charges.empty());
}

// ---- numerals and number text ----

struct NumCase {
  const char *text;
  bool isint;
  double value;
};

TEST(Numerals, ReaderAcceptsTheDialectForms) {
  const NumCase accepted[] = {
      {"0b101", true, 5},      {"0b1.1", false, 1.5},
      {"0B0.01", false, 0.25}, {"-0b11", true, -3},
      {"0b1p3", false, 8.0},   {" 0x10 ", true, 16},
      {"10", true, 10},        {"1e2", false, 100},
      {"0x1p4", false, 16},    {"9223372036854775808", false, 9223372036854775808.0},
      {".5", false, 0.5},      {"0b.1", false, 0.5},
  };
  for (const auto &c : accepted) {
    TValue o;
    size_t n = luaO_str2num(c.text, &o);
    EXPECT_NE(n, 0u) << c.text;
    if (n == 0) continue;
    EXPECT_EQ(n, strlen(c.text) + 1) << c.text;
    EXPECT_EQ(ttisinteger(&o), c.isint) << c.text;
    if (ttisinteger(&o))
      EXPECT_EQ(ivalue(&o), (lua_Integer)c.value) << c.text;
    else
      EXPECT_EQ(fltvalue(&o), c.value) << c.text;
  }
  for (const char *text : {"0b", "0b2", "inf", "nan", "1 2"}) {
    TValue o;
    EXPECT_EQ(luaO_str2num(text, &o), 0u) << text;
  }
  // 65 binary digits wrap modulo 2^64, like hexadecimal
  std::string ones = "0b" + std::string(65, '1');
  TValue o;
  ASSERT_NE(luaO_str2num(ones.c_str(), &o), 0u);
  ASSERT_TRUE(ttisinteger(&o));
  EXPECT_EQ(ivalue(&o), -1);
}

// A binary float accumulates its first 64 significant digits, rounding as it goes, and only
// scales by the ones after them; leading zeros count for nothing, digits after the point do.
TEST(Numerals, BinaryFloatsKeepSixtyFourSignificantDigits) {
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"0b" + std::string(54, '1') + ".0", 18014398509481984.0},       // 2^54 - 1 rounds up
      {"0b" + std::string(70, '1') + ".0", 1180591620717411303424.0},  // 2^70
      {"0b000" + std::string(54, '1') + ".0", 18014398509481984.0},
      {"0b0.00" + std::string(54, '1'), 18014398509481984.0 / 72057594037927936.0},
      {"0b1." + std::string(70, '0') + "p70", 1180591620717411303424.0},
  };
  for (const auto &c : cases) {
    TValue o;
    ASSERT_EQ(luaO_str2num(c.text.c_str(), &o), c.text.size() + 1) << c.text;
    ASSERT_FALSE(ttisinteger(&o)) << c.text;
    EXPECT_EQ(fltvalue(&o), c.value) << c.text;
  }
}

TEST(Numerals, NumbersToText) {
  State s;
  lua_State *L = s.L;
  struct {
    double v;
    const char *text;
  } floats[] = {{3.0, "3.0"},
                {-0.0, "-0.0"},
                {1e15, "1e+15"},
                {0.1, "0.1"},
                {1e100, "1e+100"},
                {2.5, "2.5"},
                {1.7976931348623157e308, "1.7976931348623e+308"},
                {123456789012.0, "123456789012.0"}};
  for (const auto &f : floats) {
    lua_pushnumber(L, f.v);
    EXPECT_STREQ(lua_tostring(L, -1), f.text);
    lua_pop(L, 1);
  }
  lua_pushinteger(L, LUA_MININTEGER);
  EXPECT_STREQ(lua_tostring(L, -1), "-9223372036854775808");
  lua_pop(L, 1);
}

// ---- strings and tables ----

TEST(Strings, ShortStringsUpTo40BytesAreInterned) {
  State s;
  lua_State *L = s.L;
  std::string s40(40, 'a'), s41(41, 'a');
  lua_pushlstring(L, s40.data(), 40);
  lua_pushlstring(L, s40.data(), 40);
  EXPECT_EQ(lua_topointer(L, -1), lua_topointer(L, -2));
  lua_pushlstring(L, s41.data(), 41);
  lua_pushlstring(L, s41.data(), 41);
  EXPECT_NE(lua_topointer(L, -1), lua_topointer(L, -2));
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
}

// Concatenation builds a result of up to 40 bytes in a 40-byte local buffer and a longer one in
// the new string itself: both are filled to their last byte and never past it, from two parts
// and from three, numbers included, and only the short results are interned.
TEST(Strings, ConcatenationsFillTheirBufferAtItsEndsAndOnePast) {
  State s;
  lua_State *L = s.L;
  for (size_t total : {39u, 40u, 41u}) {
    for (int parts : {2, 3}) {
      // the last part is the number 7 in the three-part case, so it goes through its text
      const std::string a(total - (parts == 3 ? 11 : 10), 'a'), b(10, 'b');
      const std::string expect = a + b + (parts == 3 ? "7" : "");
      const char *code =
          parts == 3 ? "local a, b = ... return a .. b .. 7" : "local a, b = ... return a .. b";
      for (int copy = 0; copy < 2; copy++) {
        ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
        lua_pushlstring(L, a.data(), a.size());
        lua_pushlstring(L, b.data(), b.size());
        ASSERT_EQ(lua_pcall(L, 2, 1, 0), LUA_OK) << lua_tostring(L, -1);
      }
      size_t n = 0;
      const char *got = lua_tolstring(L, -1, &n);
      EXPECT_EQ(std::string(got, n), expect) << total << " " << parts;
      EXPECT_EQ(lua_topointer(L, -1) == lua_topointer(L, -2), total <= 40) << total << " " << parts;
      lua_settop(L, 0);
    }
  }
  // an empty operand joins in a step of its own, and the steps go on to the first operand; an
  // empty string left in the register just past the operands is no operand
  for (const char *code : {"local a, b = 'p', 'q' return a .. '' .. b",
                           "local a, b = 'p', 'q' do local _, _, _, _ = 0, 0, '', '' end return a .. b"}) {
    ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -1), "pq") << code;
    lua_settop(L, 0);
  }
}

// Formatted messages are staged in 200 bytes: a piece that fits what is left is copied there
// to its last byte; one that does not goes to the stack first, or on its own when longer than
// the whole staging buffer. The text is whole in every case.
TEST(Strings, FormattedMessagesFillTheirStagingAtItsEndsAndOnePast) {
  State s;
  lua_State *L = s.L;
  const struct {
    size_t before, piece;
  } cases[] = {{0, 199}, {0, 200}, {0, 201}, {5, 194}, {5, 195}, {5, 196}};
  for (const auto &c : cases) {
    const std::string before(c.before, 'x'), piece(c.piece, 'p');
    const char *got = lua_pushfstring(L, "%s%s%d", before.c_str(), piece.c_str(), 42);
    EXPECT_EQ(std::string(got), before + piece + "42") << c.before << " + " << c.piece;
    lua_settop(L, 0);
  }
}

// A chunk's name in messages is held in 60 bytes: "=name" is cut to 59 characters, "@name"
// longer than 59 keeps "..." and its last 56. The name fills the buffer of the error message and
// the debug record's field to their ends; the bytes after that field are left as they were.
TEST(Strings, ChunkNamesFillTheirBufferAtItsEndsAndOnePast) {
  State s;
  lua_State *L = s.L;
  for (size_t len : {58u, 59u, 60u}) {
    std::string name;
    for (size_t i = 0; i < len; i++) name += static_cast<char>('a' + i % 26);
    for (char kind : {'=', '@'}) {
      const std::string source = kind + name;
      const std::string shown = len <= 59     ? name
                                : kind == '=' ? name.substr(0, 59)
                                              : "..." + name.substr(len - 56);
      ASSERT_EQ(luaL_loadbuffer(L, "x = = 1", 7, source.c_str()), LUA_ERRSYNTAX);
      EXPECT_EQ(std::string(lua_tostring(L, -1)), shown + ":1: unexpected symbol near '='") << source;
      lua_pop(L, 1);
      ASSERT_EQ(luaL_loadbuffer(L, "return 1", 8, source.c_str()), LUA_OK);
      lua_Debug ar;
      memset(&ar, 0xA5, sizeof ar);
      ASSERT_NE(lua_getinfo(L, ">S", &ar), 0);
      EXPECT_EQ(std::string(ar.short_src), shown) << source;
      const auto *after = reinterpret_cast<const unsigned char *>(&ar.short_src) + sizeof ar.short_src;
      const auto *end = reinterpret_cast<const unsigned char *>(&ar + 1);
      for (; after < end; after++) ASSERT_EQ(*after, 0xA5) << source;
      lua_settop(L, 0);
    }
  }
}

TEST(Tables, LengthIsABorder) {
  State s;
  ASSERT_EQ(s.run("local t = {} for i = 1, 10 do t[i] = i end\n"
                  "assert(#t == 10)\n"
                  "t[5] = nil local n = #t\n"
                  "assert((n == 10 or n == 4) and t[n] ~= nil and t[n + 1] == nil)\n"
                  "local h = {} h[1] = 1 h[2] = 2 h[4] = 4\n"
                  "local m = #h assert(m == 2 or m == 4)\n"
                  "assert(#{} == 0 and #{nil} == 0 and #{1, 2, nil, 4} == 4)\n"
                  "local big = {} for i = 1, 1000 do big[i] = true end big[1001] = true\n"
                  "assert(#big == 1001)"),
            "");
}

TEST(Tables, NextVisitsEveryKeyOnceAndRejectsUnknownKeys) {
  State s;
  ASSERT_EQ(s.run("local t = {10, 20, 30, x = 1, y = 2, [2.5] = 3, [true] = 4}\n"
                  "local n, seen = 0, {}\n"
                  "for k, v in next, t do assert(not seen[k]) seen[k] = true n = n + 1 end\n"
                  "assert(n == 7)\n"
                  "for k in next, t do t[k] = nil end\n"  // clearing while traversing is allowed
                  "assert(next(t) == nil)"),
            "");
  EXPECT_NE(s.run("next({}, 'nokey')").find("invalid key to 'next'"), std::string::npos);
}

TEST(Tables, KeyErrors) {
  State s;
  EXPECT_NE(s.run("local t = {} t[nil] = 1").find("table index is nil"), std::string::npos);
  // 0/0 is the largest double in this dialect, so it is a valid key
  EXPECT_EQ(s.run("local t = {} t[0/0] = 1 assert(t[1.7976931348623157e308] == 1)"), "");
}

// ---- collector ----

TEST(Collector, CyclesAreCollected) {
  State s;
  lua_State *L = s.L;
  lua_gc(L, LUA_GCCOLLECT);
  int before = lua_gc(L, LUA_GCCOUNT);
  ASSERT_EQ(s.run("for i = 1, 2000 do local a, b = {}, {} a.b = b b.a = a end"), "");
  lua_gc(L, LUA_GCCOLLECT);
  EXPECT_LE(lua_gc(L, LUA_GCCOUNT), before + 2);
}

TEST(Collector, WeakTablesDropUnreachableEntries) {
  State s;
  ASSERT_EQ(s.run("wk = setmetatable({}, {__mode = 'k'})\n"
                  "wv = setmetatable({}, {__mode = 'v'})\n"
                  "keep = {}\n"
                  "wk[keep] = 1 wk[{}] = 2 wk['str'] = 3\n"
                  "wv[1] = keep wv[2] = {} wv[3] = 'str'\n"
                  "eph = setmetatable({}, {__mode = 'k'})\n"
                  "do local k = {} eph[k] = {k} end\n"  // value refers to its own key
                  "collectgarbage()\n"
                  "local n = 0 for k in pairs(wk) do n = n + 1 end\n"
                  "assert(n == 2 and wk[keep] == 1 and wk.str == 3)\n"
                  "assert(wv[1] == keep and wv[2] == nil and wv[3] == 'str')\n"
                  "assert(next(eph) == nil)"),
            "");
}

TEST(Collector, FinalizerErrorsAreSilent) {
  State s;
  EXPECT_EQ(s.run("setmetatable({}, {__gc = function() error('x') end}) collectgarbage()"
                  " done = true"),
            "");
  lua_getglobal(s.L, "done");
  EXPECT_TRUE(lua_toboolean(s.L, -1));
  lua_pop(s.L, 1);
}

TEST(Collector, GenerationalModeCollectsYoungAndOld) {
  State s;
  lua_State *L = s.L;
  EXPECT_EQ(lua_gc(L, LUA_GCGEN, 0, 0), LUA_GCINC);
  ASSERT_EQ(s.run("old = {}\n"
                  "for i = 1, 500 do old[i] = {i} end\n"
                  "fin = 0\n"
                  "weak = setmetatable({}, {__mode = 'v'})\n"
                  "for round = 1, 200 do\n"
                  "  local t = {}\n"
                  "  for i = 1, 200 do t[i] = {i, 's' .. i} end\n"
                  "  old[round % 500 + 1] = t[1]\n"  // an old table points to a young one
                  "  weak[round] = t[2]\n"
                  "  if round % 10 == 0 then setmetatable({}, {__gc = function() fin = fin + 1 end}) end\n"
                  "end\n"
                  "collectgarbage()\n"
                  "local alive = 0 for k in pairs(weak) do alive = alive + 1 end\n"
                  "for i = 1, 500 do assert(old[i][1]) end\n"
                  "assert(fin == 20 and alive == 0, fin .. ' ' .. alive)"),
            "");
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT), 2000);
  EXPECT_EQ(lua_gc(L, LUA_GCINC, 0, 0, 0), LUA_GCGEN);
  EXPECT_EQ(s.run("for i = 1, 1000 do local t = {i} end collectgarbage()"), "");
}

TEST(Collector, ParametersAreStoredQuartered) {
  State s;
  lua_State *L = s.L;
  EXPECT_EQ(lua_gc(L, LUA_GCINC, 107, 18, 0), LUA_GCINC);
  EXPECT_EQ(G(L)->gcpause, 107 / 4);
  EXPECT_EQ(G(L)->gcstepmul, 18 / 4);
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 200), 104);
}

// ---- fixed numbers of the interface ----

TEST(Interface, PseudoIndicesAndLimits) {
  EXPECT_EQ(LUA_REGISTRYINDEX, -101000);
  EXPECT_EQ(lua_upvalueindex(1), -101001);
  State s;
  EXPECT_EQ(lua_setcstacklimit(s.L, 5000), 200);
  EXPECT_EQ(lua_checkstack(s.L, 100000), 0);
  EXPECT_EQ(lua_checkstack(s.L, 1000), 1);
  lua_pushcfunction(s.L, [](lua_State *L) {
    luaL_checkstack(L, 100000, "x");
    return 0;
  });
  EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(s.L, -1), "stack overflow (x)");
  lua_pop(s.L, 1);
  EXPECT_EQ(s.L->yielded_to_escape_slice, 0);
}

}  // namespace

namespace {

// Every allocation of a script that fails (twice, so the retry fails too) ends in a memory
// error or a normal result; nothing crashes or leaks, and the state can still be closed.
TEST(Allocator, FailuresAnywhereInAScriptAreRecoverable) {
  const char *code =
      "local t = {}\n"
      "for i = 1, 60 do t[i] = {i, 'k' .. i, function() return i end} end\n"
      "local s = ''\n"
      "for i = 1, 30 do s = s .. string.rep('x', i) end\n"
      "local co = coroutine.wrap(function(a) for i = 1, 5 do a = coroutine.yield(a .. i) end end)\n"
      "for i = 1, 5 do co('y') end\n"
      "local w = setmetatable({}, {__mode = 'k'})\n"
      "for i = 1, 20 do w[{}] = i end\n"
      "collectgarbage()\n"
      "return #t, #s\n";
  int completed = 0, memerrs = 0;
  for (int fail_at = 0; fail_at < 1500; fail_at += 7) {
    RecordingAlloc rec;
    lua_State *L = lua_newstate(RecordingAlloc::fn, &rec);
    ASSERT_NE(L, nullptr);
    lua_pushcfunction(L, [](lua_State *L) {
      luaL_openlibs(L);
      return 0;
    });
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    int count = 0;
    rec.recording = false;
    rec.fail = [&](const AllocCall &c, size_t) {
      if (c.after_emergency_gc) return count == fail_at + 1;  // the retry of the failed one
      return count++ == fail_at;
    };
    // every other run collects in generational mode
    if ((fail_at / 7) % 2) lua_gc(L, LUA_GCGEN, 0, 0);
    int st = luaL_loadstring(L, code);
    if (st == LUA_OK) st = lua_pcall(L, 0, 2, 0);
    rec.fail = nullptr;
    if (st == LUA_OK) {
      completed++;
      EXPECT_EQ(lua_tointeger(L, -2), 60);
    } else {
      // a memory error, possibly carried through coroutine.wrap as an ordinary error
      const char *msg = lua_tostring(L, -1);
      EXPECT_TRUE(st == LUA_ERRMEM || (msg && strstr(msg, "not enough memory")))
          << st << " " << (msg ? msg : "?");
      memerrs++;
    }
    lua_close(L);
    EXPECT_TRUE(rec.charges.empty()) << "leak with failure at " << fail_at;
  }
  EXPECT_GT(memerrs, 10);
  EXPECT_GT(completed, 0);
}

}  // namespace

namespace {

// Opening the libraries outside any slice runs protected: a failed allocation there is a
// memory error from lua_pcall, never an abort.
TEST(Allocator, FailuresWhileOpeningLibrariesAreReported) {
  for (int fail_at = 0; fail_at < 300; fail_at += 2) {
    RecordingAlloc rec;
    lua_State *L = lua_newstate(RecordingAlloc::fn, &rec);
    ASSERT_NE(L, nullptr);
    int count = 0;
    rec.recording = false;
    rec.fail = [&](const AllocCall &c, size_t) { return !c.after_emergency_gc ? count++ == fail_at : true; };
    lua_pushcfunction(L, [](lua_State *L) {
      luaL_openlibs(L);
      return 0;
    });
    int st = lua_pcall(L, 0, 0, 0);
    rec.fail = nullptr;
    EXPECT_TRUE(st == LUA_OK || st == LUA_ERRMEM) << st;
    lua_close(L);
    EXPECT_TRUE(rec.charges.empty());
  }
}

}  // namespace
