// Typed arrays as the libraries see them: the record, its length and index methods, and the
// structural check that keeps other userdata blocks from being read as typed arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/ltypedarray.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

namespace tvlua {
namespace {

class TypedArray : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    add_userdata_metatable_functions(L);
  }
  void TearDown() override { lua_close(L); }

  // Runs 'code' and returns what it returns, tab-separated.
  std::string run(const char *code) {
    int base = lua_gettop(L);
    if (luaL_dostring(L, code) != LUA_OK) {
      std::string err = lua_tostring(L, -1);
      lua_settop(L, base);
      return "error: " + err;
    }
    std::string out;
    for (int i = base + 1; i <= lua_gettop(L); i++) {
      if (i > base + 1) out += "\t";
      out += luaL_tolstring(L, i, nullptr);
      lua_pop(L, 1);
    }
    lua_settop(L, base);
    return out;
  }

  lua_State *L = nullptr;
};

TEST_F(TypedArray, RecordLayoutLengthAndElements) {
  UserdataRecord *r = create_userdata(L, "u8", 2, 4, 2, nullptr);
  ASSERT_NE(r, nullptr);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(r);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(r->width, 4);
  EXPECT_EQ(r->height, 2);
  lua_setglobal(L, "a");
  EXPECT_EQ(run("return #a, a[0], a[7], a[8], a[-1], a[1.5], a.x"), "8\t0\t0\tnil\tnil\tnil\tnil");
  ASSERT_NE(create_userdata(L, "f64", 1, 3, 99, "1.5,2,-3"), nullptr);
  lua_setglobal(L, "f");
  EXPECT_EQ(run("return #f, f[0], f[1], f[2], math.type(f[1])"), "3\t1.5\t2.0\t-3.0\tfloat");
  ASSERT_NE(create_userdata(L, "i16", 1, 2, 1, "hex:7fff8000"), nullptr);
  lua_setglobal(L, "s");
  EXPECT_EQ(run("return s[0], s[1]"), "32767\t-32768");
}

TEST_F(TypedArray, InvalidRequestsPushNothing) {
  int top = lua_gettop(L);
  EXPECT_EQ(create_userdata(L, "u8", 3, 4, 2, nullptr), nullptr);
  EXPECT_EQ(create_userdata(L, "u8", 1, 0, 1, nullptr), nullptr);
  EXPECT_EQ(create_userdata(L, "u8", 2, 4, -1, nullptr), nullptr);
  EXPECT_EQ(create_userdata(L, "f64", 2, 2048, 1025, nullptr), nullptr);  // 16 MiB + 16 KiB
  EXPECT_EQ(create_userdata(L, "i64", 2, 0x7fffffff, 0x7fffffff, nullptr), nullptr);
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_NE(create_userdata(L, "u8", 2, 4096, 4096, nullptr), nullptr);  // exactly 16 MiB
}

TEST_F(TypedArray, OtherUserdataCarryingTheMetatableAreNotTypedArrays) {
  // The random generator's state is a 32-byte full userdata that debug can reach.
  EXPECT_EQ(run("local _, r = debug.getupvalue(math.random, 1) debug.setmetatable(r, USERDATA) "
                "return select('#', #r), r[0]"),
            "1\tnil");
  // Blocks whose header claims more elements than they hold, or a bad code or shape.
  struct Case {
    unsigned char code;
    signed char dims;
    int32_t w, h;
    size_t size;
  } cases[] = {
      {3, 1, 100, 1, 32},  // elements past the block
      {5, 1, 1, 1, 32},    // unknown type code
      {3, 3, 1, 1, 32},    // bad dims
      {3, 1, 2, 2, 64},    // 1-D with a height
      {3, 2, 0, 1, 32},    // empty
      {14, 2, 1, 3, 32},   // 24 element bytes in a 16-byte element area
  };
  for (const auto &c : cases) {
    void *p = lua_newuserdatauv(L, c.size, 0);
    memset(p, 0, c.size);
    UserdataRecord h{c.code, c.dims, c.w, c.h, {0, 0, 0, 0}};
    memcpy(p, &h, sizeof h);
    EXPECT_EQ(to_userdata_record(L, -1), nullptr) << int(c.code) << " " << c.w << "x" << c.h;
    lua_getglobal(L, "USERDATA");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "u");
    EXPECT_EQ(run("return select('#', #u), u[0]"), "1\tnil");
  }
  // a tiny block and a light userdata
  lua_newuserdatauv(L, 4, 0);
  EXPECT_EQ(to_userdata_record(L, -1), nullptr);
  lua_pushlightuserdata(L, this);
  EXPECT_EQ(to_userdata_record(L, -1), nullptr);
  lua_pop(L, 2);
}

TEST_F(TypedArray, TableUnpackGivesExactlyTheElements) {
  ASSERT_NE(create_userdata(L, "i32", 1, 3, 1, "hex:000000010000000200000003"), nullptr);
  lua_setglobal(L, "a");
  EXPECT_EQ(run("return table.unpack(a)"), "1\t2\t3");
  EXPECT_EQ(run("return select('#', table.unpack(a))"), "3");
  EXPECT_EQ(run("return table.unpack(a, 0, 2)"), "1\t2\t3");
  EXPECT_EQ(run("return table.unpack(a, 2)"), "3");
  EXPECT_EQ(run("return table.unpack(a, nil, 3)"), "1\t2\t3\tnil");
}

}  // namespace
}  // namespace tvlua
