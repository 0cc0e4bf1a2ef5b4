// Tables: integer keys of the 16.16 dialect, border, rehash, traversal and their errors.
#include "console/lua/tests/core_fixture.h"

namespace kqlua::coretest {
namespace {

using TableTest = Core;

TValue num(lua_Number raw) {
  TValue v;
  setnvalue(&v, raw);
  return v;
}

void put(lua_State* L, Table* t, lua_Number key, lua_Number val) {
  TValue k = num(key), v = num(val);
  setobj(L, luaH_set(L, t, &k), &v);
}

// The table is anchored in the registry so that a collection cannot free it.
Table* anchored_table(lua_State* L) {
  lua_newtable(L);
  Table* t = hvalue(L->top - 1);
  lua_setfield(L, LUA_REGISTRYINDEX, "anchor");
  return t;
}

TEST_F(TableTest, OnlyIntegralValuesOneTo32767AreArrayKeys) {
  struct Case {
    lua_Number raw;
    int index;
  } cases[] = {{0x10000, 1},  {0x7FFF0000, 32767}, {0x18000, 0}, {0, 0},
               {-0x10000, 0}, {KQ_MIN, 0},         {0x20001, 0}, {1, 0}};
  for (const Case& c : cases) EXPECT_EQ(luaH_intkeyindex(c.raw), c.index) << std::hex << c.raw;

  Table* t = anchored_table(L);
  for (int i = 1; i <= 8; i++) put(L, t, kq_from_int(i), kq_from_int(i * 10));
  EXPECT_EQ(t->sizearray, 8);
  // 1.5, 0, -1 and 32768 (wrapped to -32768.0) live in the hash part
  put(L, t, 0x18000, 1);
  put(L, t, 0, 2);
  put(L, t, -0x10000, 3);
  put(L, t, kq_from_int(32768), 4);
  EXPECT_EQ(t->sizearray, 8);
  EXPECT_EQ(nvalue(luaH_getint(t, 32768)), 4);  // the wrapped key
  TValue k = num(KQ_MIN);
  EXPECT_EQ(nvalue(luaH_get(t, &k)), 4);
  // 2 and 2.0 are one key; 0x2.0001 is another
  TValue two = num(0x20000), other = num(0x20001);
  EXPECT_EQ(nvalue(luaH_get(t, &two)), kq_from_int(20));
  EXPECT_TRUE(ttisnil(luaH_get(t, &other)));
}

TEST_F(TableTest, LengthAndKeyRulesThroughTheInterpreter) {
  EXPECT_EQ(run(R"(
    local t = {1, 2, 3}
    out(#t, #{}, #"abcd")
    t[2.0] = 20
    out(t[2], t[0x2.0001])
    t[0x2.0001] = 5
    out(t[2], t[0x2.0001])
    out(t[nil])
    local x = {10, 20, x = 1}
    local keys = ""
    local k, v = next(x)
    while k do keys = keys .. k .. "=" .. v .. " " k, v = next(x, k) end
    out(keys)
  )"),
            "");
  EXPECT_EQ(out_text(), "3 0 4\n20 nil\n20 5\nnil\n1=10 2=20 x=1 \n");
}

TEST_F(TableTest, NilKeyAndUnknownNextKeyRaise) {
  EXPECT_EQ(run("local t = {} t[nil] = 1"), "table index is nil");
  EXPECT_EQ(run("local t = {a = 1} next(t, 'zz')"), "invalid key to 'next'");
  // clearing a field during a traversal is allowed
  EXPECT_EQ(run(R"(
    local t = {a = 1, b = 2, c = 3, 4, 5}
    local n = 0
    local k = next(t)
    while k do t[k] = nil n = n + 1 k = next(t, k) end
    out(n, next(t))
  )"),
            "");
  EXPECT_EQ(out_text(), "5 nil\n");
}

TEST_F(TableTest, ArrayPartNeverShrinks) {
  Table* t = anchored_table(L);
  for (int i = 1; i <= 8; i++) put(L, t, kq_from_int(i), 1);
  ASSERT_EQ(t->sizearray, 8);
  TValue nil;
  setnilvalue(&nil);
  for (int i = 2; i <= 8; i++) luaH_setint(L, t, i, &nil);
  int before = sizenode(t);
  for (int i = 0; i < 40; i++) {  // string keys: several rehashes
    TValue key;
    char name[16];
    snprintf(name, sizeof(name), "k%d", i);
    setsvalue(L, &key, luaS_new(L, name));
    TValue v = num(i);
    setobj(L, luaH_set(L, t, &key), &v);
  }
  EXPECT_GT(sizenode(t), before);
  EXPECT_EQ(t->sizearray, 8);
  TValue one = num(0x10000);
  luaH_setint(L, t, 8, &one);
  EXPECT_EQ(&t->array[7], luaH_getint(t, 8));
  EXPECT_EQ(nvalue(&t->array[7]), 0x10000);
}

TEST_F(TableTest, BorderEndsOnEveryIntegerKey) {
  Table* t = anchored_table(L);
  TValue one = num(0x10000);
  for (int i = -32768; i <= 32767; i++) luaH_setint(L, t, i, &one);
  int n = luaH_getn(t);  // must end; any border is fine
  EXPECT_GE(n, 32767);
  EXPECT_LE(n, 65536);
  // a plain sequence has the obvious border, also past the array part
  Table* s = luaH_new(L);
  sethvalue(L, L->top, s);
  L->top++;
  for (int i = 1; i <= 1000; i++) luaH_setint(L, s, i, &one);
  EXPECT_EQ(luaH_getn(s), 1000);
  TValue nil;
  setnilvalue(&nil);
  luaH_setint(L, s, 1000, &nil);
  EXPECT_EQ(luaH_getn(s), 999);
  lua_pop(L, 1);
}

TEST_F(TableTest, RehashMovesIntegerKeysToTheArray) {
  Table* t = anchored_table(L);
  // inserted in reverse: they start in the hash part and move to the array on rehash
  for (int i = 64; i >= 1; i--) put(L, t, kq_from_int(i), kq_from_int(i));
  EXPECT_EQ(t->sizearray, 64);
  for (int i = 1; i <= 64; i++) EXPECT_EQ(nvalue(luaH_getint(t, i)), kq_from_int(i));
  EXPECT_EQ(luaH_getn(t), 64);
}

TEST_F(TableTest, StateDumpListsKeyZeroThenTheArraySlots) {
  Table* t = anchored_table(L);
  luaH_resizearray(L, t, 4);
  put(L, t, 0, 1);               // key 0 lives in the hash part
  put(L, t, kq_from_int(2), 1);  // array slot of key 2
  put(L, t, kq_from_int(3), 1);
  TValue nil;
  setnilvalue(&nil);
  luaH_setint(L, t, 3, &nil);
  testing::internal::CaptureStdout();
  print_table_state(t);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  table el 0: !nill\n  table el 1: -\n  table el 2: !nill\n  table el 3: -\n");
}

}  // namespace
}  // namespace kqlua::coretest
