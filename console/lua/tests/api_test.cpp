// Host API: stack manipulation, comparisons, upvalues, debug queries and loading.
#include <cstring>

#include "console/lua/lauxlib.h"
#include "console/lua/tests/core_fixture.h"

namespace kqlua::coretest {
namespace {

using ApiTest = Core;

// Joins the stack slots from bottom to top with commas, writing nil as "nil" and a value with no
// string form as its type name. The stack is left as it was.
std::string stack_text(lua_State* L) {
  std::string s;
  for (int i = 1; i <= lua_gettop(L); i++) {
    if (i > 1) s += ",";
    if (lua_isnil(L, i))
      s += "nil";
    else {
      // lua_tostring turns a number into a string in its own slot, so it is given a copy;
      // converting slot i itself would change the types the test goes on to check.
      lua_pushvalue(L, i);
      s += lua_tostring(L, -1) ? lua_tostring(L, -1) : lua_typename(L, lua_type(L, i));
      lua_pop(L, 1);
    }
  }
  return s;
}

TEST_F(ApiTest, StackManipulation) {
  for (int i = 1; i <= 5; i++) lua_pushinteger(L, i);
  lua_insert(L, 2);  // 1,5,2,3,4
  lua_remove(L, 1);  // 5,2,3,4
  lua_pushstring(L, "x");
  lua_replace(L, 2);   // 5,x,3,4
  // Overwrites the top slot without changing the height, so the 4 becomes a 5.
  lua_copy(L, 1, -1);  // 5,x,3,5
  EXPECT_EQ(stack_text(L), "5,x,3,5");
  EXPECT_EQ(lua_absindex(L, -1), 4);
  EXPECT_EQ(lua_type(L, 10), LUA_TNONE);
  EXPECT_TRUE(lua_isnone(L, 10));
  // Growing from four slots to six fills the two new ones with nil.
  lua_settop(L, 6);
  EXPECT_EQ(stack_text(L), "5,x,3,5,nil,nil");
  lua_State* th = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  // Both values leave L and arrive on th in the same order; the thread itself stays on L, which
  // keeps it from being collected.
  lua_xmove(L, th, 2);
  EXPECT_EQ(stack_text(th), "5,x");
  EXPECT_TRUE(lua_checkstack(L, 5000));
  // A request past the stack limit is answered with 0 and raises no error.
  EXPECT_FALSE(lua_checkstack(L, LUAI_MAXSTACK + 10));
  lua_settop(L, 0);
  lua_pushinteger(L, 1);
  lua_pushstring(L, "a");
  // Numbers are raw 16.16 here: 0x18000 / 0x10000 is 1.5.
  lua_pushnumber(L, 0x18000);
  lua_concat(L, 3);
  EXPECT_STREQ(lua_tostring(L, -1), "1a1.5");
  lua_concat(L, 0);
  EXPECT_STREQ(lua_tostring(L, -1), "");
}

TEST_F(ApiTest, UnsignedPushAndOptionalUnsignedArgument) {
  lua_pushunsigned(L, 7);
  lua_pushunsigned(L, 0x10003);  // only the low 16 bits of the whole part fit in 16.16
  lua_pushnil(L);
  lua_pushnumber(L, 0x58000);   // 5.5
  lua_pushnumber(L, -0x18000);  // -1.5
  EXPECT_EQ(stack_text(L), "7,3,nil,5.5,-1.5");
  struct Case {
    int index;
    lua_Unsigned want;
  };
  // The nil at 3 and the empty index 9 both give the default 99. Fractions are rounded down, not
  // toward zero: 5.5 gives 5, while -1.5 gives -2, which is 0xFFFFFFFE as unsigned.
  const Case cases[] = {{1, 7u}, {2, 3u}, {3, 99u}, {4, 5u}, {5, 0xFFFFFFFEu}, {9, 99u}};
  for (const Case& c : cases) EXPECT_EQ(luaL_optunsigned(L, c.index, 99), c.want) << c.index;
}

TEST_F(ApiTest, CompareAndRawEquality) {
  ASSERT_EQ(run(R"(
    local mt = {__lt = function(a, b) return a.v < b.v end, __eq = function() return true end}
    A = setmetatable({v = 1}, mt) B = setmetatable({v = 2}, mt)
  )"),
            "");
  lua_getglobal(L, "A");
  lua_getglobal(L, "B");
  EXPECT_EQ(lua_compare(L, 1, 2, LUA_OPLT), 1);
  EXPECT_EQ(lua_compare(L, 2, 1, LUA_OPLT), 0);
  EXPECT_EQ(lua_compare(L, 1, 2, LUA_OPLE), 1);  // through "not (b < a)"
  // __eq answers true for any pair, so this result comes from the metamethod; the raw comparison
  // below it sees two different tables.
  EXPECT_EQ(lua_compare(L, 1, 2, LUA_OPEQ), 1);
  EXPECT_EQ(lua_rawequal(L, 1, 2), 0);
  EXPECT_EQ(lua_compare(L, 1, 9, LUA_OPEQ), 0);  // invalid index
  // The three strings land at indices 3, 4 and 5, after the two tables.
  lua_pushstring(L, "a");
  lua_pushlstring(L, "a\0c", 3);
  lua_pushlstring(L, "a\0b", 3);
  EXPECT_EQ(lua_compare(L, 5, 4, LUA_OPLT), 1);  // compared past the embedded zero
  EXPECT_EQ(lua_compare(L, 4, 5, LUA_OPLT), 0);
  EXPECT_EQ(lua_compare(L, 3, 5, LUA_OPLT), 1);  // a prefix is smaller
  lua_settop(L, 0);
}

TEST_F(ApiTest, Upvalues) {
  ASSERT_EQ(run(R"(
    local a, b = 1, 2
    function F() return a + b end
    function G() return b end
  )"),
            "");
  // Upvalues are numbered by first use in the body, so F has a at 1 and b at 2, while G has b at
  // 1.
  lua_getglobal(L, "F");
  EXPECT_STREQ(lua_getupvalue(L, 1, 1), "a");
  EXPECT_EQ(lua_tointeger(L, -1), 1);
  lua_pop(L, 1);
  // lua_setupvalue pops this value into a, which changes from 1 to 40.
  lua_pushinteger(L, 40);
  EXPECT_STREQ(lua_setupvalue(L, 1, 1), "a");
  EXPECT_EQ(lua_getupvalue(L, 1, 3), nullptr);
  lua_getglobal(L, "G");
  EXPECT_EQ(lua_upvalueid(L, 1, 2), lua_upvalueid(L, 2, 1));  // both share b
  EXPECT_NE(lua_upvalueid(L, 1, 1), lua_upvalueid(L, 2, 1));
  // Only F's second upvalue is redirected. F then adds a to itself, 40 + 40 = 80, and G still
  // reads the untouched b, 2.
  lua_upvaluejoin(L, 1, 2, 1, 1);  // F's b is now F's a
  lua_settop(L, 0);
  EXPECT_EQ(run("out(F(), G())"), "");
  EXPECT_EQ(out_text(), "80 2\n");
  // C closure upvalues
  lua_pushinteger(L, 7);
  lua_pushcclosure(
      L,
      [](lua_State* T) {
        lua_pushvalue(T, lua_upvalueindex(1));
        lua_pushvalue(T, lua_upvalueindex(2));  // beyond the closure's upvalues: none
        return 2;
      },
      1);
  // A C closure's upvalues have no names, so a valid one is reported as an empty name; null is
  // kept for an index out of range. The value is pushed as well and has to be popped before the
  // call.
  EXPECT_STREQ(lua_getupvalue(L, -1, 1), "");
  lua_pop(L, 1);
  lua_call(L, 0, 2);
  EXPECT_EQ(lua_tointeger(L, 1), 7);
  EXPECT_TRUE(lua_isnil(L, 2));
  lua_settop(L, 0);
}

TEST_F(ApiTest, LocalsAndActiveLines) {
  lua_register(L, "probe", [](lua_State* T) {
    lua_Debug ar;
    // Level 0 is probe itself, so level 1 is the function that called it.
    lua_getstack(T, 1, &ar);
    std::string s;
    for (int n = 1;; n++) {
      const char* name = lua_getlocal(T, &ar, n);
      if (!name) break;
      s += name;
      s += "=";
      s += lua_tostring(T, -1) ? lua_tostring(T, -1) : "?";
      s += " ";
      lua_pop(T, 1);
    }
    // A negative index asks for the extra arguments, -1 being the first. Only its name is added to
    // the text, so the 9 does not show in the output.
    const char* va = lua_getlocal(T, &ar, -1);
    if (va) {
      s += va;
      lua_pop(T, 1);
    }
    lua_pushstring(T, s.c_str());
    return 1;
  });
  // Although `return probe()` is a tail call, a C function runs while f's frame is still in place,
  // so its locals can still be read.
  EXPECT_EQ(run("local function f(a, ...) local b = 2 return probe() end out(f(1, 9))"), "");
  EXPECT_EQ(out_text(), "a=1 b=2 (*vararg)\n");
  ASSERT_EQ(load(L, "local x = 1\n\nlocal y = 2\nreturn x + y"), "");
  lua_Debug ar;
  // The '>' option pops the function it describes, so a copy is handed over and the chunk stays
  // below. 'L' then pushes a table keyed by the lines that have code.
  lua_pushvalue(L, -1);
  ASSERT_EQ(lua_getinfo(L, ">SL", &ar), 1);
  EXPECT_STREQ(ar.what, "main");
  EXPECT_STREQ(ar.short_src, "t");
  lua_pushinteger(L, 3);
  lua_gettable(L, -2);
  EXPECT_TRUE(lua_toboolean(L, -1));  // line 3 has code
  lua_pop(L, 1);
  lua_pushinteger(L, 2);
  lua_gettable(L, -2);
  EXPECT_TRUE(lua_isnil(L, -1));  // line 2 is empty
  lua_settop(L, 0);
  lua_pushcfunction(L, l_out);
  ASSERT_EQ(lua_getinfo(L, ">Su", &ar), 1);
  EXPECT_STREQ(ar.what, "C");
  EXPECT_STREQ(ar.short_src, "[C]");
  EXPECT_EQ(ar.isvararg, 1);
  EXPECT_EQ(lua_getinfo(L, ">z", &ar), 0);  // unknown option
}

TEST_F(ApiTest, LoadModesAndMessageHandler) {
  // The first byte alone marks the chunk as binary, and the mode is checked before the header is
  // read, so four bytes are enough here.
  StringSource src{"\x1bLua", 4};
  EXPECT_EQ(lua_load(L, read_string, &src, "=b", "t"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a binary chunk (mode is 't')");
  lua_pop(L, 1);
  StringSource src2{"return 1", 8};
  EXPECT_EQ(lua_load(L, read_string, &src2, "=b", "b"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a text chunk (mode is 'b')");
  lua_pop(L, 1);
  // a message handler replaces the error value; a non-function handler is an error in error
  lua_pushcfunction(L, [](lua_State* T) {
    lua_pushfstring(T, "handled: %s", lua_tostring(T, 1));
    return 1;
  });
  ASSERT_EQ(load(L, "local x = nil .. 1"), "");
  // The last argument is the stack index of the handler, which was pushed before the chunk and so
  // sits at 1.
  EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "handled: attempt to concatenate a nil value");
  lua_settop(L, 0);
  lua_pushinteger(L, 1);
  ASSERT_EQ(load(L, "local x = nil .. 1"), "");
  // Index 1 now holds an integer; calling it as the handler fails in turn, which gives the
  // separate status LUA_ERRERR.
  EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRERR);
  EXPECT_STREQ(lua_tostring(L, -1), "error in error handling");
  lua_settop(L, 0);
}

TEST_F(ApiTest, GcControl) {
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
  // Each setter returns the value it replaces, so the three 200s are the settings a new state
  // starts with.
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 100), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 300), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETMAJORINC, 150), 200);
  int kb = lua_gc(L, LUA_GCCOUNT, 0);
  int b = lua_gc(L, LUA_GCCOUNTB, 0);
  // The first count is in whole kilobytes and the second is the remainder in bytes. Nothing may
  // allocate between the two calls, or the sum would not match the total.
  EXPECT_EQ((size_t)kb * 1024 + b, (size_t)gettotalbytes(G(L)));
  ASSERT_EQ(run("junk = {} for i = 1, 3000 do junk[i] = {i} end junk = nil"), "");
  int before = lua_gc(L, LUA_GCCOUNT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), before);
  // A step returns nonzero once it finishes a cycle; the cap keeps a collector that never finishes
  // from hanging the test.
  int steps = 0;
  while (!lua_gc(L, LUA_GCSTEP, 0) && steps < 10000) steps++;
  EXPECT_LT(steps, 10000);  // a cycle ends
  EXPECT_EQ(lua_gc(L, 99, 0), -1);
}

}  // namespace
}  // namespace kqlua::coretest
