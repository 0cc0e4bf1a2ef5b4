// Library behaviour that scripts cannot observe: the CPU charges of the table functions,
// table.unpack on a typed-array-like userdata, and reopening the library set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"
#include "workstation/lua/tests/capped_heap.h"

namespace tvlua {
namespace {

class Libs : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    cpu_cycles_max = INT32_MAX;
    cpu_superyielding = 0;
  }
  void TearDown() override { lua_close(L); }

  // Runs 'setup' (which leaves the function and its arguments on the stack as its results)
  // and returns the cycles charged by calling the function alone, and its results as text.
  int32_t charge(const char *setup, std::string *results = nullptr) {
    lua_settop(L, 0);
    EXPECT_EQ(luaL_dostring(L, setup), LUA_OK) << lua_tostring(L, -1);
    int nargs = lua_gettop(L) - 1;
    cpu_cycles = 0;
    int st = lua_pcall(L, nargs, LUA_MULTRET, 0);
    int32_t spent = cpu_cycles;
    EXPECT_EQ(st, LUA_OK) << lua_tostring(L, -1);
    if (results) {
      results->clear();
      for (int i = 1; i <= lua_gettop(L); i++) {
        if (i > 1) *results += ",";
        *results += luaL_tolstring(L, i, nullptr);
        lua_pop(L, 1);
      }
    }
    return spent;
  }

  lua_State *L = nullptr;
};

TEST_F(Libs, TableFunctionsChargeForTheElementsTheyMove) {
  // Lists are built with room to spare, so no allocation is charged during the call.
  const char *list =
      "local t = table.move({1,2,3,4,5,6,7,8,9,10,11,12}, 1, 10, 1, {}) t[11], t[12] = 0, 0 "
      "t[11], t[12] = nil, nil ";
  struct Case {
    std::string code;
    int32_t cycles;
  } cases[] = {
      {std::string(list) + "return table.insert, t, 1, 'v'", 10},
      {std::string(list) + "return table.insert, t, 11, 'v'", 1},
      {std::string(list) + "return table.insert, t, 'v'", 0},
      {std::string(list) + "return table.remove, t, 1", 9},
      {std::string(list) + "return table.remove, t", 1},
      {std::string(list) + "return table.remove, t, 11", 0},
      {"return table.pack", 1},
      {"return table.pack, 1, 2, 3", 6},
      {"return table.unpack, {1, 2, 3}", 6},
      {"return table.unpack, {1, 2, 3}, 2", 4},
      {"return table.unpack, {}", 0},
      {"return table.unpack, {1, 2}, 3, 2", 0},
      {"return table.move, {1, 2, 3}, 1, 3, 2", 0},
      {"return table.concat, {1, 2, 3}", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(charge(c.code.c_str()), c.cycles) << c.code;
}

TEST_F(Libs, TableRemoveOutOfBoundsIsAnArgumentError) {
  lua_settop(L, 0);
  ASSERT_NE(luaL_dostring(L, "local t = {1,2,3,4,5,6,7,8,9,10} table.remove(t, 12)"), LUA_OK);
  EXPECT_NE(strstr(lua_tostring(L, -1), "bad argument #1 to 'remove' (position out of bounds)"), nullptr)
      << lua_tostring(L, -1);
  ASSERT_NE(luaL_dostring(L, "table.concat({1, {}, 3})"), LUA_OK);
  EXPECT_NE(strstr(lua_tostring(L, -1), "invalid value (table) at index 2 in table for 'concat'"), nullptr)
      << lua_tostring(L, -1);
}

// A stand-in for a typed array of three elements: __len gives 3, __index gives element k
// for 0 <= k < 3 and nothing otherwise.
int arr_len(lua_State *L) {
  lua_pushinteger(L, 3);
  return 1;
}
int arr_index(lua_State *L) {
  int isnum;
  lua_Integer k = lua_tointegerx(L, 2, &isnum);
  if (!isnum || k < 0 || k >= 3) return 0;
  lua_pushinteger(L, 10 * (k + 1));
  return 1;
}

TEST_F(Libs, UnpackOfAFullUserdataStartsAtZeroAndGivesExactlyItsElements) {
  lua_newuserdatauv(L, 16, 0);
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, arr_len);
  lua_setfield(L, -2, "__len");
  lua_pushcfunction(L, arr_index);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "a");
  std::string r;
  EXPECT_EQ(charge("return table.unpack, a", &r), 6);
  EXPECT_EQ(r, "10,20,30");
  charge("return table.unpack, a, 0, 2", &r);
  EXPECT_EQ(r, "10,20,30");
  charge("return table.unpack, a, 1", &r);
  EXPECT_EQ(r, "20,30");
  charge("return table.unpack, a, nil, 3", &r);
  EXPECT_EQ(r, "10,20,30,nil");
}

// The auxiliary library's replacing helpers and file runner.
TEST_F(Libs, AuxiliaryGsubAndDofile) {
  lua_settop(L, 0);
  EXPECT_STREQ(luaL_gsub(L, "a.b.c", ".", "::"), "a::b::c");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, "x=");
  luaL_addgsub(&b, "1-2-3", "-", "+");
  luaL_pushresult(&b);
  EXPECT_STREQ(lua_tostring(L, -1), "x=1+2+3");
  // the text goes on top of what was there, whether it fits the buffer or moves into a box
  for (size_t n : {1024u, 1025u}) {
    lua_settop(L, 0);
    lua_pushinteger(L, 7);
    const std::string s(n, 'a');
    EXPECT_EQ(std::string(luaL_gsub(L, s.c_str(), "a", "b")), std::string(n, 'b'));
    EXPECT_EQ(lua_gettop(L), 2) << n;
    EXPECT_EQ(lua_tointeger(L, 1), 7) << n;
  }
  const std::string path = ::testing::TempDir() + "dofile_test.lua";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("return 6 * 7", f);
  fclose(f);
  lua_settop(L, 0);
  ASSERT_EQ(luaL_dofile(L, path.c_str()), LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  EXPECT_NE(luaL_dofile(L, (path + ".missing").c_str()), LUA_OK);
  remove(path.c_str());
}

// The file loader's first bytes: a byte-order mark is dropped, a first line starting with '#'
// is dropped but still counted, and bytes that only begin a mark are the chunk's own; a file
// that cannot be opened is named as it was given.
TEST_F(Libs, AuxiliaryLoadFileAtItsFirstBytes) {
  const std::string path = ::testing::TempDir() + "loadfile_test.lua";
  struct Case {
    std::string bytes, result;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFreturn 1", "1"},
      {"\xEF\xBBreturn 1", ":1: unexpected symbol near '<\\239>'"},
      {"\xEF", ":1: unexpected symbol near '<\\239>'"},
      {"#!/bin/tvlua\nerror('x')", ":2: x"},
      {"\xEF\xBB\xBF#!/bin/tvlua\nerror('y')", ":2: y"},
      {"#", ""},
      {"return 2", "2"},
  };
  for (const Case &c : cases) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    lua_settop(L, 0);
    std::string got = luaL_dofile(L, path.c_str()) == LUA_OK ? "" : "error ";
    if (lua_gettop(L) > 0) got += lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    if (got.rfind("error " + path, 0) == 0) got = got.substr(6 + path.size());
    EXPECT_EQ(got, c.result) << c.bytes;
  }
  remove(path.c_str());
  lua_settop(L, 0);
  const std::string missing = path + ".missing";
  EXPECT_EQ(luaL_loadfile(L, missing.c_str()), LUA_ERRFILE);
  EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("cannot open " + missing + ": ", 0), 0u)
      << lua_tostring(L, -1);
  EXPECT_EQ(lua_gettop(L), 1);
}

// References count from 1 and a freed one is given out again first; a reference to nil is
// LUA_REFNIL, and freeing it or LUA_NOREF does nothing; freeing 0, the free list's own slot,
// starts the free list again empty.
TEST_F(Libs, AuxiliaryReferencesAtTheirEnds) {
  lua_settop(L, 0);
  lua_newtable(L);
  auto ref = [&](int v) {
    lua_pushinteger(L, v);
    return luaL_ref(L, 1);
  };
  EXPECT_EQ(ref(10), 1);
  EXPECT_EQ(ref(20), 2);
  lua_pushnil(L);
  EXPECT_EQ(luaL_ref(L, 1), LUA_REFNIL);
  luaL_unref(L, 1, LUA_REFNIL);
  luaL_unref(L, 1, LUA_NOREF);
  EXPECT_EQ(ref(30), 3);
  luaL_unref(L, 1, 1);
  EXPECT_EQ(ref(40), 1);
  lua_rawgeti(L, 1, 1);
  EXPECT_EQ(lua_tointeger(L, -1), 40);
  lua_pop(L, 1);
  luaL_unref(L, 1, 3);
  luaL_unref(L, 1, 1);  // the free list: 1, then 3
  luaL_unref(L, 1, 0);
  EXPECT_EQ(ref(50), 3);  // a new slot, past the length
  EXPECT_EQ(lua_gettop(L), 1);
}

static int collect(lua_State *, const void *p, size_t sz, void *ud) {
  static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
  return 0;
}

// The dump entry writes the binary-chunk format (sizes in 7-bit groups, most significant
// first), and the machine's reader still refuses to run what it wrote.
TEST_F(Libs, DumpWritesTheChunkFormatWhichTheReaderNeverRuns) {
  lua_settop(L, 0);
  const std::string src = std::string(199, '\n') + "return function() return 'hi', 2.5 end";
  ASSERT_EQ(luaL_loadbuffer(L, src.data(), src.size(), "=t"), LUA_OK);
  std::string full, stripped;
  ASSERT_EQ(lua_dump(L, collect, &full, 0), 0);
  ASSERT_EQ(lua_dump(L, collect, &stripped, 1), 0);
  const std::string header("\x1bLua\x54\x00\x19\x93\r\n\x1a\n\x04\x08\x08", 15);
  ASSERT_GT(full.size(), 31u);
  EXPECT_EQ(full.substr(0, 15), header);
  lua_Integer i;
  lua_Number n;
  memcpy(&i, full.data() + 15, 8);
  memcpy(&n, full.data() + 23, 8);
  EXPECT_EQ(i, 0x5678);
  EXPECT_EQ(n, 370.5);
  EXPECT_EQ(full[31], 1) << "the main function's one upvalue";
  EXPECT_EQ(full.substr(32, 3), std::string("\x83=t", 3)) << "source, length + 1 as a size";
  EXPECT_NE(full.find(std::string("\x01\xc8\x01\xc8", 4)), std::string::npos)
      << "lines 200 and 200 of the nested function";
  EXPECT_NE(stripped.find(std::string("\x83hi", 3)), std::string::npos);
  EXPECT_EQ(stripped[32], '\x80') << "a stripped chunk has no source";
  EXPECT_LT(stripped.size(), full.size());
  lua_settop(L, 0);
  EXPECT_EQ(luaL_loadbuffer(L, full.data(), full.size(), "=d"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "d: bad binary format (corrupted chunk)");

  // A writer's failure ends the dump with its answer; a C function has no chunk.
  lua_settop(L, 0);
  ASSERT_EQ(luaL_loadstring(L, "return 1"), LUA_OK);
  int calls = 0;
  auto failing = [](lua_State *, const void *, size_t, void *ud) {
    ++*static_cast<int *>(ud);
    return 7;
  };
  EXPECT_EQ(lua_dump(L, failing, &calls, 0), 7);
  EXPECT_EQ(calls, 1);
  lua_pushcfunction(L, [](lua_State *) { return 0; });
  std::string none;
  EXPECT_EQ(lua_dump(L, collect, &none, 0), 1);
  EXPECT_TRUE(none.empty());
}

// Reads a dumped chunk back as text: each function's constants, its upvalue records and its
// nested functions, "(constants | upvalues nested...)"; "<bad>" when a count runs past the bytes
// or bytes are left after the main function.
struct DumpReader {
  const std::string &s;
  size_t at = 32;  // past the header and the main function's upvalue count
  bool ok = true;
  int byte() {
    if (at >= s.size()) {
      ok = false;
      return 0;
    }
    return static_cast<uint8_t>(s[at++]);
  }
  size_t size() {
    size_t x = 0;
    int b;
    do {
      b = byte();
      x = x << 7 | (b & 0x7f);
    } while (ok && (b & 0x80) == 0);
    return x;
  }
  std::string bytes(size_t n) {
    if (n > s.size() - at) {
      ok = false;
      return "";
    }
    at += n;
    return s.substr(at - n, n);
  }
  std::string str() {
    const size_t n = size();
    return n == 0 ? "-" : "'" + bytes(n - 1) + "'";
  }
  std::string function() {
    str();
    size();
    size();
    bytes(3);
    bytes(size() * 4);
    std::string out = "(";
    for (size_t n = size(); ok && n > 0; n--) {
      const int tag = byte();
      const std::string v = tag == 0x03 || tag == 0x13 ? bytes(8) : "";
      lua_Integer i = 0;
      lua_Number f = 0;
      if (tag == 0x03) memcpy(&i, v.data(), 8);
      if (tag == 0x13) memcpy(&f, v.data(), 8);
      out += tag == 0x03 ? std::to_string(i) : tag == 0x13 ? std::to_string(f) : tag == 0x04 ? str() : "?";
      out += ' ';
    }
    out += '|';
    for (size_t n = size(); ok && n > 0; n--) {
      const int instack = byte(), idx = byte(), kind = byte();
      out += " " + std::to_string(instack * 100 + idx * 10 + kind);
    }
    for (size_t n = size(); ok && n > 0; n--) out += " " + function();
    bytes(size());
    for (size_t n = size(); ok && n > 0; n--) size(), size();
    for (size_t n = size(); ok && n > 0; n--) str(), size(), size();
    for (size_t n = size(); ok && n > 0; n--) str();
    return out + ")";
  }
  std::string all() {
    std::string f = function();
    return ok && at == s.size() ? f : "<bad>";
  }
};

// Every count the dump writes is followed by exactly that many records (constants, upvalues,
// nested functions), the last of each included, and the writer never gets an empty block.
TEST_F(Libs, DumpWritesEachCountedRecordAndNoEmptyBlock) {
  lua_settop(L, 0);
  const char *src = "local up = {} return function() return 'hi', 2.5, 1099511627776, up end, function() end";
  ASSERT_EQ(luaL_loadstring(L, src), LUA_OK);
  for (const int strip : {0, 1}) {
    SCOPED_TRACE(strip);
    std::string chunk;
    std::vector<size_t> blocks;
    struct Out {
      std::string *chunk;
      std::vector<size_t> *blocks;
    } out{&chunk, &blocks};
    auto writer = [](lua_State *, const void *p, size_t sz, void *ud) {
      auto *o = static_cast<Out *>(ud);
      o->chunk->append(static_cast<const char *>(p), sz);
      o->blocks->push_back(sz);
      return 0;
    };
    ASSERT_EQ(lua_dump(L, writer, &out, strip), 0);
    EXPECT_EQ(DumpReader{chunk}.all(), "(| 100 ('hi' 2.500000 1099511627776 | 100) (|))");
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), size_t{0}), 0);
  }
}

// A full dump writes every record of the debug part and no more: both absolute line entries of
// a function with two long gaps, its three locals (made by one statement, so alike in their
// ranges of instructions) and, in the nested function, its three upvalues' names.
TEST_F(Libs, DumpWritesEveryDebugRecord) {
  lua_settop(L, 0);
  const std::string gap(200, '\n');
  const std::string src = "local alpha, beta, gamma = 1, 2, 3\n" + gap + "alpha = alpha + 1\n" + gap +
                          "beta = beta + 1\nreturn function() return alpha, beta, gamma end";
  ASSERT_EQ(luaL_loadbuffer(L, src.data(), src.size(), "=t"), LUA_OK);
  std::string full;
  ASSERT_EQ(lua_dump(L, collect, &full, 0), 0);
  // (sizes and names' lengths + 1 are written 7 bits a byte, the last byte's high bit set)
  // two absolute line entries, the main function's last debug records but its locals and
  // upvalues: a count of 2, then (pc, line 202) and (pc, line 403)
  const size_t lines = full.rfind("\001\312");
  ASSERT_NE(lines, std::string::npos);
  EXPECT_EQ(full.substr(lines - 2, 7), "\202\204\001\312\206\003\223");  // at pcs 4 and 6
  // the nested function's upvalue names, one after another
  EXPECT_NE(full.find("\206alpha\205beta\206gamma"), std::string::npos);
  // the main function's locals, each name, then where it starts and ends (a byte each here);
  // last, its one upvalue's name
  const size_t locals = full.rfind("\206alpha");
  ASSERT_NE(locals, std::string::npos);
  const std::string range = full.substr(locals + 6, 2);
  EXPECT_EQ(full.substr(locals),
            "\206alpha" + range + "\205beta" + range + "\206gamma" + range + "\201\205_ENV");
}

// A state from luaL_newstate starts with warnings off; "@on" and "@off" switch them.
TEST_F(Libs, NewStateWarningsStartOffAndFollowControlMessages) {
  ::testing::internal::CaptureStderr();
  lua_warning(L, "unseen", 0);
  lua_warning(L, "@on", 0);
  lua_warning(L, "two ", 1);
  lua_warning(L, "parts", 0);
  lua_warning(L, "@unknown", 0);
  lua_warning(L, "@off", 0);
  lua_warning(L, "unseen again", 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Lua warning: two parts\n");
}

TEST_F(Libs, UnpackRefusesRangesBeyondTheStack) {
  lua_settop(L, 0);
  ASSERT_NE(luaL_dostring(L, "table.unpack({}, 1, 1e6)"), LUA_OK);
  EXPECT_NE(strstr(lua_tostring(L, -1), "too many results to unpack"), nullptr);
  ASSERT_NE(luaL_dostring(L, "table.unpack({}, math.mininteger, math.maxinteger)"), LUA_OK);
  EXPECT_NE(strstr(lua_tostring(L, -1), "too many results to unpack"), nullptr);
}

// table.move, insert, remove and unpack at the ends of their ranges and one past: a range of one
// element and an empty one, the first and last index and destination the integers allow, the
// most results a call can ask for, and the elements a shift reads and writes (through a logging proxy, which
// sees a read or write of one element past the range that a plain table would hide).
TEST_F(Libs, TableRangesAtTheirEndsAndOnePast) {
  ASSERT_EQ(luaL_dostring(L, R"(
    function logged(...)
      local log, t = {}, {...}
      return setmetatable({}, {
        __index = function(_, k) log[#log + 1] = 'r' .. k return t[k] end,
        __newindex = function(_, k, v) log[#log + 1] = 'w' .. k t[k] = v end,
        __len = function() return #t end}), log
    end
    function err(...) return select(2, pcall(...)) end)"),
            LUA_OK);
  const struct {
    const char *code, *result;  // the result, or a part of the error it raises
  } cases[] = {
      {"return table.concat(table.move({1, 2, 3}, 2, 2, 1), ',')", "2,2,3"},
      {"return table.concat(table.move({1, 2, 3}, 2, 1, 1), ',')", "1,2,3"},
      {"return table.concat(table.move({1, 2, 3, 4}, 1, 2, 2), ',')",
       "1,1,2,4"},  // overlapping: from the end
      {"return err(table.move, {}, 0, math.maxinteger, 1)", "too many elements to move"},
      {"return err(table.move, {}, 0, math.maxinteger - 1, 2)", "destination wrap around"},
      {"return err(table.move, {}, 1, math.maxinteger, 2)", "destination wrap around"},
      {"return table.move({'a'}, 1, 1, math.maxinteger)[math.maxinteger]", "a"},
      {"return err(table.move, {'a', 'b'}, 1, 2, math.maxinteger)", "destination wrap around"},
      {"local p, log = logged(1, 2, 3) table.insert(p, 1, 0) return table.concat(log, ' ')",
       "r3 w4 r2 w3 r1 w2 w1"},
      {"local p, log = logged(1, 2, 3) table.remove(p, 1) return table.concat(log, ' ')",
       "r1 r2 w1 r3 w2 w3"},
      {"return table.unpack({7, 8, 9}, 2, 2)", "8"},
      {"return err(table.unpack, {}, 1, 2147483648)", "too many results to unpack"},  // INT_MAX + 1 results
  };
  for (const auto &c : cases) {
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, c.code), LUA_OK) << c.code << ": " << lua_tostring(L, -1);
    const char *got = lua_tostring(L, -1);
    EXPECT_NE(strstr(got ? got : "", c.result), nullptr) << c.code << " gave " << (got ? got : "nothing");
  }
}

TEST_F(Libs, OpeningTheSetAgainOnlyResetsTheGlobals) {
  lua_settop(L, 0);
  ASSERT_EQ(luaL_dostring(L, "saved = string string = nil table.custom = 1"), LUA_OK);
  luaL_openlibs(L);
  ASSERT_EQ(luaL_dostring(L, "return string == saved and table.custom == 1"), LUA_OK);
  EXPECT_TRUE(lua_toboolean(L, -1));
}

TEST_F(Libs, PrintWritesTabSeparatedValuesAndFlushes) {
  testing::internal::CaptureStdout();
  lua_settop(L, 0);
  ASSERT_EQ(luaL_dostring(L, "print(1, nil, 'x') print() print(1.5, true)"), LUA_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\tnil\tx\n\n1.5\ttrue\n");
}

// Runs `code` protected and gives its results as text, tab-separated, or "error: " and the
// message.
std::string results_of(lua_State *L, const std::string &code) {
  lua_settop(L, 0);
  int st = luaL_loadstring(L, code.c_str());
  if (st == LUA_OK) st = lua_pcall(L, 0, LUA_MULTRET, 0);
  std::string out = st == LUA_OK ? "" : "error: ";
  for (int i = 1; i <= lua_gettop(L); i++) {
    size_t n = 0;
    const char *s = luaL_tolstring(L, i, &n);
    out += (i > 1 ? "\t" : "") + std::string(s, n);
    lua_pop(L, 1);
  }
  lua_settop(L, 0);
  return out;
}

// A repetition is built in a buffer of exactly its length: the library's own 1,024 bytes up to
// that size, a block past it. The first copy, the separator and the doubling copies fill it to
// its last byte, from one piece, many, and many with a separator.
TEST_F(Libs, RepetitionsFillTheirBufferAtItsEndsAndOnePast) {
  const struct {
    size_t piece;
    int n;
    size_t sep;
  } cases[] = {
      {1023, 1, 0}, {1024, 1, 0}, {1025, 1, 0},  // the first copy alone
      {1, 1023, 0}, {1, 1024, 0}, {1, 1025, 0},  // doubling: the last copy short, whole, short
      {3, 205, 2},  {4, 205, 1},  {1, 513, 1},   // with a separator: 1,023, 1,024 and 1,025 bytes
      {1, 512, 1},  {511, 2, 2},  {510, 2, 5},   // 1,023, 1,024 and 1,025 bytes
      {3, 1, 1021},                              // 3: one piece takes no separator
  };
  for (const auto &c : cases) {
    std::string piece, sep(c.sep, '-');
    for (size_t i = 0; i < c.piece; i++) piece += static_cast<char>('a' + i % 26);
    std::string expect;
    for (int i = 0; i < c.n; i++) expect += (i > 0 ? sep : "") + piece;
    lua_pushlstring(L, piece.data(), piece.size());
    lua_setglobal(L, "piece");
    lua_pushlstring(L, sep.data(), sep.size());
    lua_setglobal(L, "sep");
    EXPECT_EQ(results_of(L, "return string.rep(piece, " + std::to_string(c.n) + ", sep)"), expect)
        << c.piece << " x " << c.n << " sep " << c.sep << " (" << expect.size() << " bytes)";
  }
}

// A format item is copied into a 32-byte buffer with its length modifier added; the
// checks before it keep the longest one accepted (five flags, two digits of width, two of
// precision, "ll") well inside, and the first one longer than each is refused.
TEST_F(Libs, TheLongestFormatItemAcceptedFitsItsCopy) {
  // the host's own formatting of the same items, their flags kept as written
  const std::string d_form = "%-+ 0 99.99lld|", e_form = "%-+ #099.99e|";
  char d[128], e[128];
  snprintf(d, sizeof d, d_form.c_str(), static_cast<long long>(-42));
  snprintf(e, sizeof e, e_form.c_str(), -1.5);
  const struct {
    const char *code, *result;
  } cases[] = {
      {"return string.format('%-+ 0 99.99d|', -42)", d},
      {"return string.format('%-+ #099.99e|', -1.5)", e},
      {"return string.format('%-+ 0 -99.99d', -42)", "error: invalid format (repeated flags)"},
      {"return string.format('%-+ 0 999d', -42)", "error: invalid format (width or precision too long)"},
      {"return string.format('%-+ 0 99.999d', -42)", "error: invalid format (width or precision too long)"},
  };
  for (const auto &c : cases) {
    std::string got = results_of(L, c.code);
    if (got.rfind("error: ", 0) == 0)
      got = "error: " + got.substr(got.find(": ", 7) + 2);  // the position cut
    EXPECT_EQ(got, c.result) << c.code;
  }
}

// A packed float is written into the buffer where the bytes before it end: at 1,023, 1,024 and
// 1,025 bytes of the result it ends inside the library's own buffer, at its last byte and in a
// block past it, in either byte order; it is read back from the last 8 bytes of a text and
// refused one byte later.
TEST_F(Libs, PackedFloatsFillTheirBufferAtItsEndsAndOnePast) {
  const double x = -1.0 / 3;
  char native[sizeof x];
  memcpy(native, &x, sizeof x);
  for (int end : {1023, 1024, 1025}) {
    for (char order : {'<', '>'}) {
      const std::string before(static_cast<size_t>(end) - 8, 'z');
      std::string bytes(native, sizeof x);
      if (order == '>') std::reverse(bytes.begin(), bytes.end());
      const std::string fmt = std::string(1, order) + "c" + std::to_string(before.size()) + "d";
      lua_pushlstring(L, before.data(), before.size());
      lua_setglobal(L, "before");
      lua_pushnumber(L, x);
      lua_setglobal(L, "x");
      EXPECT_EQ(results_of(L, "return string.pack('" + fmt + "', before, x)"), before + bytes) << fmt;
      const std::string pack = "local s = string.pack('" + fmt + "', before, x) ";
      const std::string unpack = "string.unpack('" + std::string(1, order) + "d', s, #s - ";
      EXPECT_EQ(results_of(L, pack + "local v, p = " + unpack + "7) return v == x, p"),
                "true\t" + std::to_string(end + 1))
          << fmt;
      EXPECT_EQ(results_of(L, pack + "return " + unpack + "6)").substr(0, 7), "error: ") << fmt;
    }
  }
}

TEST(LibsMemory, NoLibraryCallAllocatesPastTheStateLimit) {
  CappedHeap heap(32u << 20);
  lua_State *L = heap.new_state();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  // Arguments repeated n times, comma-separated.
  auto repeated = [](const std::string &arg, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? "," : "") + arg;
    return out;
  };
  const std::string calls[] = {
      "return ('x'):rep(2^31 - 1)",
      "return ('x'):rep(2^24, ('y'):rep(64))",
      "local s = ('x'):rep(2^20) return string.format(('%s'):rep(64), " + repeated("s", 64) + ")",
      "local t = {} for i = 1, 64 do t[i] = ('x'):rep(2^20) end return table.concat(t)",
      "local s = ('x'):rep(2^22) return s:gsub('x', 'yyyyyyyy')",
      "local s = ('x'):rep(2^21) return string.pack(('s4'):rep(16), " + repeated("s", 16) + ")",
  };
  for (const std::string &code : calls) {
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
    int st = lua_pcall(L, 0, LUA_MULTRET, 0);
    // a buffer that cannot grow raises "not enough memory" as a run-time error (as stock)
    EXPECT_TRUE(st == LUA_ERRMEM || st == LUA_ERRRUN) << code;
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory") << code;
    EXPECT_LE(heap.used, heap.cap);
  }
  // the state still works after every refusal
  lua_settop(L, 0);
  ASSERT_EQ(luaL_dostring(L, "return ('ab'):rep(3)"), LUA_OK);
  EXPECT_STREQ(lua_tostring(L, -1), "ababab");
  lua_close(L);
}

}  // namespace
}  // namespace tvlua
