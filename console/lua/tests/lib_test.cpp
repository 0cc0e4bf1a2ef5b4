// The auxiliary library and the library functions: CPU charges of the list operations,
// argument checks, messages with positions, tracebacks, and the part of the base library
// that the console does not register.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/ldebug.h"
#include "console/lua/lundump.h"
#include "console/lua/tests/front_fixture.h"

namespace kqlua::test {
namespace {

// Where capture_print writes. It points into the Lib that was built last, so only one Lib may be
// alive at a time; the tests that loop build a new one in each round.
std::string* g_out = nullptr;
// Cycles summed by count_cycles since units() last cleared it.
int g_cycles = 0;

// Takes the place of print so that a test can compare output as text. Values are joined by tabs
// and each call ends in a newline, which the expected strings below rely on.
int capture_print(lua_State* L) {
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    if (i > 1) *g_out += '\t';
    const char* text = luaL_tolstring(L, i, nullptr);
    // luaL_tolstring can come back without text, as when __tostring returns a table. The error
    // text here is the one that the Errors test looks for.
    if (text == nullptr) luaL_error(L, "'tostring' must return a string to 'print'");
    *g_out += text;
    // luaL_tolstring leaves its text on the stack. It is popped only after the copy, since the
    // stack is what keeps the string from being collected.
    lua_pop(L, 1);
  }
  *g_out += '\n';
  return 0;
}

// Adds raw cycles; units() halves the sum once at the end.
void count_cycles(int cycles) { g_cycles += cycles; }

// A script and the error it raises, or a piece of it.
struct ScriptError {
  const char* code;
  // ArgumentErrors compares the whole message, while the Errors test searches for a piece of it
  // and takes "" to mean that the script must succeed.
  const char* message;
};

// Services that read zero from memory, keep every line at tab 0 and drop assert messages;
// a test replaces the entries it watches.
RuntimeServices plain_services() {
  // The braces zero every entry, so spend_cpu_hook stays null unless a test sets it.
  RuntimeServices s{};
  s.peek1 = s.peek2 = s.peek4 = [](lua_Number) -> lua_Number { return 0; };
  s.find_tab_line = [](int line, int* tab) {
    if (tab) *tab = 0;
    return line;
  };
  s.assert_message = [](const char*) {};
  // Returned by value: the caller keeps the copy and must hold it alive while its address is
  // registered.
  return s;
}

// Adds the console libraries, a captured print and a script runner to Front. The base is built
// first, so L exists when the constructor registers functions, and it is closed last, after the
// destructor has detached the services.
struct Lib : Front {
  std::string out;
  RuntimeServices services{};

  explicit Lib(bool openlibs = false) {
    g_out = &out;
    // A later registration replaces a global of the same name. The stock libraries therefore come
    // first, the console's functions go over them, and capture_print goes over any print they set.
    if (openlibs) kq_open_stock_libs(L);
    kq_register_console_library(L);
    kq_register_console_system(L);
    lua_register(L, "print", capture_print);
    lua_register(L, "yield", luaB_yield);  // the console yields through its own API
  }
  ~Lib() {
    // AssertTellsTheRuntime and TabPositions register services from their own locals and leave it
    // to this line to detach them.
    kq_set_runtime_services(nullptr);
    g_out = nullptr;
  }

  // Runs text; returns "" or the error value as text.
  std::string run(const std::string& text) {
    lua_set_cpu_cycles_slice_max(0x7fffffff);  // no budget limit in these tests
    // Clears the cycles counted by earlier runs, so that each script starts from zero.
    lua_reset_cpu_cycles();
    std::string err = load(text);
    // The prefix keeps a compile error from passing for a run-time message that a test expects.
    if (!err.empty()) return "syntax: " + err;
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      // An error value that is neither a string nor a number, such as a table, has no text. The
      // message is copied before the stack is cleared, because the string may be collected
      // afterwards.
      std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-string error)";
      lua_settop(L, 0);
      return msg;
    }
    return "";
  }

  // Units charged through spend_cpu while running text.
  int units(const std::string& text) {
    // Replaces whatever services the test had set, and leaves none set on return.
    RuntimeServices s = plain_services();
    s.spend_cpu_hook = count_cycles;
    kq_set_runtime_services(&s);
    g_cycles = 0;
    std::string err = run(text);
    // EXPECT and not ASSERT, so that a failing script still reaches the line that detaches the
    // local s.
    EXPECT_EQ(err, "") << text;
    kq_set_runtime_services(nullptr);
    return g_cycles / 2;
  }
};

// Wrapping a call in select("#", ...) counts its results, which tells a function that returns
// nothing from one that returns nil. The __eq rows show that count and del compare through the
// metamethod: a and b are separate tables with the same k, so counting b in {a, c, b} gives 2.
TEST(ListOperations, Results) {
  Lib f;
  ASSERT_EQ(f.run(R"(
    local function show(t) local s = "" for i = 1, #t do s = s .. tostring(t[i]) .. " " end print(s) end
    local t = {1, 2, 3}
    print(add(t, 9, 1)) show(t)
    print(add(t, 8)) show(t)
    print(add(t, 7, #t + 1)) show(t)
    print(add(t, 6, nil)) show(t)
    print(select("#", add(nil, 1)), select("#", add(t)), select("#", add(5, 1)))
    print(deli({1, 2, 3}), deli({1, 2, 3}, 1), deli({1, 2, 3}, "2"), deli({1, 2, 3}, 2.9))
    t = {1, 2, 3} deli(t, 1) show(t)
    print(select("#", deli({1, 2, 3}, 4)), select("#", deli({}, 1)), select("#", deli({1}, nil)),
          select("#", deli({1, 2}, 0)), select("#", deli("x")), select("#", deli({1}, "x")))
    t = {1, 2, 1} print(del(t, 1)) show(t)
    print(select("#", del({1, 2}, 3)), select("#", del("x", 1)), select("#", del({1})))
    print(count({1, 2, 1}, 1), count({1, 2, 1}), count({}, 1), select("#", count(5)))
    local mt = {__eq = function(a, b) return a.k == b.k end}
    local a, b, c = setmetatable({k = 1}, mt), setmetatable({k = 1}, mt), setmetatable({k = 2}, mt)
    print(count({a, c, b}, b), del({c, a}, b) == a)
    local p = pack(1, nil, 3) print(p.n, p[1], p[2], p[3], pack().n)
    print(unpack({1, 2, 3})) print(unpack({1, 2, 3}, 2)) print(unpack({1, 2, 3}, 2, 3))
    print(select("#", unpack({1, 2, 3}, 3, 2)), select("#", unpack({}, 1, 3)))
  )"),
            "");
  // The expected text follows the prints in order. In "3 1 2 2", deli without a position takes the
  // last item, position 1 takes the first, and both "2" and 2.9 mean position 2. del removes only
  // the first match, so {1, 2, 1} is left as "2 1".
  EXPECT_EQ(f.out,
            "9\n9 1 2 3 \n8\n9 1 2 3 8 \n7\n9 1 2 3 8 7 \n6\n9 1 2 3 8 7 6 \n"
            "0\t0\t0\n3\t1\t2\t2\n2 3 \n0\t0\t0\t0\t0\t0\n1\n2 1 \n0\t0\t0\n2\t3\t0\t0\n"
            "2\ttrue\n3\t1\tnil\t3\t0\n1\t2\t3\n2\t3\n2\t3\n0\t3\n");
}

// A list of three takes positions 1 to 4, the last one appending. 5 and 0 fall just outside, and
// text that is not a number gets the same message instead of a type error.
TEST(ListOperations, PositionErrors) {
  Lib f;
  EXPECT_EQ(f.run("add({1,2,3}, 9, 5)"), "t:1: bad argument #3 to 'add' (position out of bounds)");
  EXPECT_EQ(f.run("add({1,2,3}, 9, 0)"), "t:1: bad argument #3 to 'add' (position out of bounds)");
  EXPECT_EQ(f.run("add({1,2,3}, 9, 'x')"), "t:1: bad argument #3 to 'add' (position out of bounds)");
  EXPECT_EQ(f.run("unpack(5)"), "t:1: bad argument #1 to 'unpack' (table expected, got number)");
}

// Inserting or removing costs a unit for each item moved: add at position 1 of three items costs
// 3, and of a hundred items 100. A search pays for each item it looks at, and pack and unpack pay
// two units a value. The third row totals 0, so building the table adds nothing to the other
// counts.
TEST(ListOperations, Charges) {
  struct Case {
    const char* code;
    int units;
  } cases[] = {
      {"local t = {1, 2, 3} add(t, 9, 1)", 3},
      {"local t = {1, 2, 3} add(t, 9, 4)", 1},  // a charge of 0 costs 1
      {"local t = {1, 2, 3} add(t, 9)", 0},
      {"local t = {1, 2, 3} add(t, 9, nil)", 1},
      {"add(nil, 9)", 0},
      {"deli({1, 2, 3, 4}, 1)", 3},
      {"deli({1, 2, 3})", 1},
      {"deli({1, 2, 3}, 9)", 0},
      {"del({1, 2, 1}, 1)", 3},
      {"del({1, 2}, 3)", 2},
      {"count({1, 2, 1}, 1)", 3},
      {"count({1, 2, 1})", 1},
      {"pack(1, 2, 3)", 6},
      {"pack()", 1},
      {"unpack({1, 2, 3})", 6},
      {"unpack({1, 2, 3}, 3, 2)", 0},
      {"local t = {} for i = 1, 100 do t[i] = i end add(t, 0, 1)", 100},
  };
  // One state serves all rows; units() clears the count before each of them.
  Lib f;
  for (const auto& c : cases) EXPECT_EQ(f.units(c.code), c.units) << c.code;
}

// Lua keeps only the first result of a call that is not last in an argument list. This decides
// much of the expected text, for instance which inext and select results show up in full.
TEST(BaseFunctions, Results) {
  Lib f;
  ASSERT_EQ(f.run(R"(
    print(inext({10, 20})) print(inext({10, 20}, 1)) print(inext({10, 20}, 2)) print(inext({10, 20}, "x"))
    print(select(-1, 1, 2, 3), select("#"), select("#", nil, nil), select(2, "a", "b", "c"))
    print(type(1), type("x"), type({}), type(print), type(nil), type(true), select("#", type()))
    print(__type(cocreate(print)), tostring(12.5), tostring(nil), __tostring__(true))
    print(rawequal(1, 1), rawequal({}, {}), rawlen({1, 2}), rawlen("abc"))
    local t = setmetatable({}, {__index = function() return "meta" end, __len = function() return 7 end})
    print(t.x, rawget(t, "x"), #t, rawlen(t), rawset(t, "x", 1) == t, t.x)
    print(getmetatable("x"), getmetatable({}), getmetatable(setmetatable({}, {__metatable = "locked"})))
    local n = 0 for k, v in __pairs__({a = 1, b = 2}) do n = n + v end print(n)
    local s = "" for i, v in __ipairs__({5, 6, nil, 8}) do s = s .. i .. "=" .. v .. " " end print(s)
    local p = setmetatable({}, {__pairs = function(x) return function(_, k) if not k then return 1, "one" end end, x, nil end})
    for k, v in __pairs__(p) do print("pairs", k, v) end
    print(next({}), next({5}), next({5}, 1))
    print(__select(2, "a", "b"))
    print("kept", select(2, "a"), "kept", select(3, "a")) local x, y = select(2, "a") print(x, y, select("#", select(2, "a")))
    local co = cocreate(function(a, b) local c = yield(a + b) return c * 2 end)
    print(costatus(co), coresume(co, 1, 2)) print(costatus(co), coresume(co, 10)) print(costatus(co), coresume(co))
    print(__coresume(cocreate(function() return nil + 1 end)))
    co = cocreate(function() print(costatus(co)) local inner = cocreate(function() print(costatus(co)) end) coresume(inner) end)
    coresume(co)
    print(assert(1, 2))
  )"),
            "");
  // In the "kept" row the first select returns nothing and is filled in as nil, while the last one
  // simply adds no value. In the coroutine rows costatus is evaluated before coresume in the same
  // print, so "suspended" stands beside the final result 20, and "dead" shows only on the next
  // line.
  EXPECT_EQ(f.out,
            "1\t10\n2\t20\nnil\n1\t10\n"
            "3\t0\t2\tb\tc\n"
            "number\tstring\ttable\tfunction\tnil\tboolean\t0\n"
            "thread\t12.5\tnil\ttrue\n"
            "true\tfalse\t2\t3\n"
            "meta\tnil\t7\t0\ttrue\t1\n"
            "nil\tnil\tlocked\n"
            "3\n1=5 2=6 \n"
            "pairs\t1\tone\n"
            "nil\t1\tnil\n"
            "b\n"
            "kept\tnil\tkept\n"
            "nil\tnil\t0\n"
            "suspended\ttrue\t3\nsuspended\ttrue\t20\ndead\tfalse\tcorolib: cannot resume dead coroutine\n"
            "false\tattempt to perform arithmetic on a nil value\n"
            "running\nnormal\n"
            "1\t2\n");
}

// Messages are compared whole. The function's name comes from the call, not from the function:
// rawget called through the local up is reported as 'up', and through t[1] as '?'. In t:f() the
// table itself is the first argument, so the fault is reported as a bad self. The invalid key
// message of next has no position.
TEST(BaseFunctions, ArgumentErrors) {
  const ScriptError cases[] = {
      {"setmetatable(1, {})", "t:1: bad argument #1 to 'setmetatable' (table expected, got number)"},
      {"setmetatable({}, 1)", "t:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
      {"setmetatable(setmetatable({}, {__metatable = 1}), {})", "t:1: cannot change a protected metatable"},
      {"getmetatable()", "t:1: bad argument #1 to 'getmetatable' (value expected)"},
      {"rawlen(5)", "t:1: bad argument #1 to 'rawlen' (table or string expected)"},
      {"rawget(1, 2)", "t:1: bad argument #1 to 'rawget' (table expected, got number)"},
      {"rawset({}, 1)", "t:1: bad argument #3 to 'rawset' (value expected)"},
      {"rawequal(1)", "t:1: bad argument #2 to 'rawequal' (value expected)"},
      {"select(0, 1)", "t:1: bad argument #1 to 'select' (index out of range)"},
      {"select(-3, 1)", "t:1: bad argument #1 to 'select' (index out of range)"},
      {"select('x')", "t:1: bad argument #1 to 'select' (number expected, got string)"},
      {"__type()", "t:1: bad argument #1 to '__type' (value expected)"},
      {"tostring()", "t:1: bad argument #1 to 'tostring' (value expected)"},
      {"cocreate(1)", "t:1: bad argument #1 to 'cocreate' (function expected, got number)"},
      {"costatus(1)", "t:1: bad argument #1 to 'costatus' (coroutine expected)"},
      {"coresume({})", "t:1: bad argument #1 to 'coresume' (coroutine expected)"},
      {"next(1)", "t:1: bad argument #1 to 'next' (table expected, got number)"},
      {"inext(1)", "t:1: bad argument #1 to 'inext' (table expected, got number)"},
      {"__pairs__(1)", "t:1: bad argument #1 to '__pairs__' (table expected, got number)"},
      {"__ipairs__(nil)", "t:1: bad argument #1 to '__ipairs__' (table expected, got nil)"},
      {"next({}, 'zz')", "invalid key to 'next'"},
      {"assert(false, 'boom')", "t:1: boom"},
      {"assert(nil)", "t:1: assertion failed!"},
      {"local t = {f = cocreate} t:f()", "t:1: calling 'f' on bad self (function expected, got table)"},
      {"local up = rawget up(5)", "t:1: bad argument #1 to 'up' (table expected, got number)"},
      {"local t = {rawget} t[1](5)", "t:1: bad argument #1 to '?' (table expected, got number)"},
  };
  // The rows share one state, which works because run() clears the stack after an error.
  Lib f;
  for (const auto& c : cases) EXPECT_EQ(f.run(c.code), c.message) << c.code;
}

std::string g_assert;
// Keeps a copy of the text, so it can be compared after the script has ended.
void keep_assert(const char* text) { g_assert = text; }

// Checks what the runtime hears when a script's assert fails: the message as text, with a number
// converted, or an empty text when there is none or it is nil.
TEST(BaseFunctions, AssertTellsTheRuntime) {
  Lib f;
  RuntimeServices s = plain_services();
  s.assert_message = keep_assert;
  kq_set_runtime_services(&s);
  struct Case {
    const char* code;
    const char* told;
  } cases[] = {{"assert(false, 'boom')", "boom"},
               {"assert(false)", ""},
               {"assert(nil, 5)", "5"},
               {"assert(false, nil)", ""}};
  for (const auto& c : cases) {
    // A marker that tells a hook called with an empty text from one not called at all. The
    // successful assert after the loop must leave it in place.
    g_assert = "unset";
    EXPECT_NE(f.run(c.code), "");
    EXPECT_EQ(g_assert, c.told) << c.code;
  }
  g_assert = "unset";
  EXPECT_EQ(f.run("assert(1)"), "");
  EXPECT_EQ(g_assert, "unset");
}

// Lines in messages are placed in code tabs: merged line L is line L - 5 of tab 2.
int tab_two(int line, int* tab) {
  // The tab pointer may be null, for a caller that wants only the line.
  if (tab) *tab = 2;
  return line - 5;
}

TEST(Messages, TabPositions) {
  Lib f;
  RuntimeServices s = plain_services();
  s.find_tab_line = tab_two;
  kq_set_runtime_services(&s);
  EXPECT_EQ(f.load("\n\n\n\n\n\n\nfunction f()\n x = 1\n"),
            "t:10: 'end' expected (to close 'function' at line 3 (tab 2)) near <eof>");
  EXPECT_EQ(f.load("\n\n\n\n\n\ngoto x"), "t:7: no visible label 'x' for <goto> at line 2 (tab 2)");
  EXPECT_EQ(f.load("\n\n\n\n\n\nbreak"), "t:7: <break> at line 2 not inside a loop");
  // the same placement as 16.16 numbers, for the runtime's error report
  EXPECT_EQ(get_zandev_line(12), kq_from_int(7));
  EXPECT_EQ(get_zandev_tab(12), kq_from_int(2));
}

// Reads one argument as signed and as unsigned, with 77 for a missing second one. Fractions are
// floored, so 2.9 gives 2 but -0.5 gives -1, and the last result says whether both readings have
// the same bits.
int check_integer(lua_State* L) {
  lua_Integer a = luaL_checkinteger(L, 1);
  lua_Integer b = luaL_optinteger(L, 2, 77);
  lua_Unsigned c = luaL_checkunsigned(L, 1);
  lua_pushinteger(L, a);
  lua_pushinteger(L, b);
  lua_pushboolean(L, c == static_cast<lua_Unsigned>(a));
  return 3;
}

int where_here(lua_State* L) {
  // A marker: finding no line must leave zandev_runtime_line as it was, which the test checks
  // after the script.
  zandev_runtime_line = 4242;
  luaL_where(L, 0);  // a C level has no line: the empty text
  return 1;
}

TEST(AuxLibrary, IntegersLengthsAndWhere) {
  Lib f;
  lua_register(f.L, "ci", check_integer);
  lua_register(f.L, "where", where_here);
  ASSERT_EQ(f.run(R"(
    print(ci(2.9)) print(ci(-2.1)) print(ci(-0.5)) print(ci("3.5", 5))
    print("[" .. where() .. "]")
  )"),
            "");
  EXPECT_EQ(f.out, "2\t77\ttrue\n-3\t77\ttrue\n-1\t77\ttrue\n3\t5\ttrue\n[]\n");
  EXPECT_EQ(zandev_runtime_line, 4242);
  EXPECT_EQ(f.run("ci('x')"), "t:1: bad argument #1 to 'ci' (number expected, got string)");
  EXPECT_EQ(f.run("\n\nci()"), "t:3: bad argument #1 to 'ci' (number expected, got no value)");
  // Raising an error with a position also records its line here, the same 3 that the message
  // shows.
  EXPECT_EQ(zandev_runtime_line, 3);
  // luaL_len reads the length through __len and refuses non-numbers
  lua_settop(f.L, 0);
  ASSERT_EQ(f.load("return setmetatable({}, {__len = function() return 'x' end})"), "");
  // Runs the chunk unprotected, which is fine only because it cannot raise an error; it leaves the
  // table at index 1.
  lua_call(f.L, 0, 1);
  // luaL_len raises an error, so it is wrapped in a C function that lua_pcall can protect.
  lua_pushcfunction(f.L, [](lua_State* L) -> int { return luaL_len(L, 1); });
  // Moves the function below the table, since lua_pcall wants the function first and its arguments
  // above it.
  lua_insert(f.L, 1);
  EXPECT_NE(lua_pcall(f.L, 1, 0, 0), LUA_OK);
  EXPECT_STREQ(lua_tostring(f.L, -1), "object length is not a number");
  lua_settop(f.L, 0);
}

// The parentheses around the calls in r matter. A plain return r(n - 1) would be a tail call,
// which reuses the frame and leaves no deep stack to trace.
TEST(AuxLibrary, TracebackElidesTheMiddle) {
  Lib f;
  ASSERT_EQ(f.run(R"(
    local function r(n) if n == 0 then return (trace("msg")) end return (r(n - 1)) end
    print(r(28))
    local x = {} print(trace(x) == x, type(trace(nil)))
  )"),
            "");
  // Cuts the output before the second print, whose line starts with "true".
  std::string tb = f.out.substr(0, f.out.find("\ntrue"));
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = tb.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(tb.substr(start, nl - start));
  // The last line has no newline after it, so the loop above misses it.
  lines.push_back(tb.substr(start));
  ASSERT_EQ(lines.size(), 24u) << tb;  // msg, header, 10 levels, "...", 11 levels
  EXPECT_EQ(lines[0], "msg");
  EXPECT_EQ(lines[1], "stack traceback:");
  EXPECT_EQ(lines[2], "\tt:2: in function 'r'");
  EXPECT_EQ(lines[12], "\t...");
  EXPECT_EQ(lines[23], "\tt:3: in main chunk");
  EXPECT_NE(f.out.find("\ntrue\tstring\n"), std::string::npos);
}

TEST(AuxLibrary, BuffersReferencesAndGsub) {
  Lib f;
  luaL_Buffer b;
  luaL_buffinit(f.L, &b);
  // More than the 8192 bytes held in place and also more than twice that, so doubling once would
  // not be enough.
  std::string big(20000, 'x');
  luaL_addstring(&b, "head");
  luaL_addlstring(&b, big.data(), big.size());  // moves into a userdata box
  lua_pushnumber(f.L, kq_from_int(42));
  // Takes the number from the top of the stack, above the buffer's box, and adds its text "42".
  // Only balanced pushes are allowed while the buffer is in use, because the box sits on the same
  // stack.
  luaL_addvalue(&b);
  luaL_addchar(&b, '!');
  luaL_pushresult(&b);
  size_t len;
  const char* s = lua_tolstring(f.L, -1, &len);
  EXPECT_EQ(len, 4u + 20000u + 2u + 1u);
  EXPECT_EQ(std::string(s, 4), "head");
  EXPECT_EQ(std::string(s + len - 3), "42!");
  // The box must be gone as well, or callers would find an extra value under their string.
  EXPECT_EQ(lua_gettop(f.L), 1);  // only the result is left
  lua_settop(f.L, 0);

  lua_newtable(f.L);
  lua_pushstring(f.L, "a");
  // luaL_ref pops the value, stores it in the table at index 1 and returns its slot.
  int r1 = luaL_ref(f.L, 1);
  lua_pushstring(f.L, "b");
  int r2 = luaL_ref(f.L, 1);
  lua_pushnil(f.L);
  // nil takes no slot; it is given the fixed reference LUA_REFNIL.
  EXPECT_EQ(luaL_ref(f.L, 1), LUA_REFNIL);
  EXPECT_NE(r1, r2);
  luaL_unref(f.L, 1, r1);
  lua_pushstring(f.L, "c");
  EXPECT_EQ(luaL_ref(f.L, 1), r1);  // the freed slot is reused
  lua_rawgeti(f.L, 1, r2);
  EXPECT_STREQ(lua_tostring(f.L, -1), "b");
  lua_settop(f.L, 0);

  // The search text is plain, not a pattern, so "." matches only a dot.
  EXPECT_STREQ(luaL_gsub(f.L, "a.b.c", ".", "::"), "a::b::c");
  lua_settop(f.L, 0);
  EXPECT_EQ(luaL_loadbufferx(f.L, "return 1", 8, nullptr, "t"), LUA_OK);
  lua_settop(f.L, 0);
  EXPECT_EQ(luaL_loadfilex(f.L, "/nonexistent/file.lua", nullptr), LUA_ERRFILE);
  // Finding the text at position 0 means that the message starts with it; what follows is not
  // compared.
  EXPECT_EQ(std::string(lua_tostring(f.L, -1)).rfind("cannot open /nonexistent/file.lua", 0), 0u);
  lua_settop(f.L, 0);
}

// The middle is left out only past 22 levels: a trace through r(20) has 22, through r(21) 23.
TEST(AuxLibrary, TracebackElidesOnlyPastTwentyTwoLevels) {
  struct Case {
    int depth;
    bool elided;
  } cases[] = {{20, false}, {21, true}};
  // r(20) makes 21 frames, r(20) down to r(0), and the main chunk makes 22.
  for (const auto& c : cases) {
    Lib f;
    std::string code =
        "local function r(n) if n == 0 then return (trace('msg')) end return (r(n - 1)) end print(r(" +
        std::to_string(c.depth) + "))";
    ASSERT_EQ(f.run(code), "") << c.depth;
    EXPECT_EQ(f.out.find("\n\t...\n") != std::string::npos, c.elided) << c.depth << "\n" << f.out;
    // Both depths print 24 lines. With 22 levels these are the message, the header and every
    // level; with 23 they are the message, the header, 10 levels, the dots and 11 levels.
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 24) << c.depth << "\n" << f.out;
  }
}

// The dump arrives in pieces, each appended to the string behind ud. Returning 0 tells the dumper
// to go on.
int write_string(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

// A chunk loaded without its lines reports no line, neither in a trace nor in an error.
TEST(AuxLibrary, ChunkWithoutLinesGivesNoPosition) {
  struct Case {
    const char* code;
    const char* result;
  } cases[] = {{"return trace('m')", "m\nstack traceback:\n\t?: in main chunk"}, {"error('e')", "e"}};
  for (const auto& c : cases) {
    Lib f(true);
    ASSERT_EQ(f.load(c.code), "");
    std::string bin;
    // The last argument, 1, strips the line information. The dump has to be taken before the next
    // load, which clears the stack and with it the function that proto() reads.
    luaU_dump(f.L, f.proto(), write_string, &bin, 1);
    ASSERT_EQ(f.load(bin, "=bin"), "");
    // The status is not looked at, because a returned text and an error message are both left on
    // top of the stack and are compared in the same way.
    lua_pcall(f.L, 0, 1, 0);
    ASSERT_NE(lua_tostring(f.L, -1), nullptr) << c.code;
    EXPECT_STREQ(lua_tostring(f.L, -1), c.result) << c.code;
    lua_settop(f.L, 0);
  }
}

// A buffer holds its first 8192 bytes in place and grows past them; a growth that doubling
// does not cover takes the size asked for.
TEST(AuxLibrary, BufferGrowsAtItsEndsAndOnePast) {
  // Sizes of two writes in a row. They end exactly at 8192 bytes, one past it, across it within
  // the second write, and at and just past its double, 16384.
  const size_t cases[][2] = {{8192, 0}, {8193, 0},  {8191, 1},  {8191, 2},
                             {8192, 1}, {16384, 0}, {16385, 0}, {0, 16385}};
  for (const auto& c : cases) {
    Lib f;
    luaL_Buffer b;
    luaL_buffinit(f.L, &b);
    std::string first(c[0], 'a'), second(c[1], 'b');
    luaL_addlstring(&b, first.data(), first.size());
    luaL_addlstring(&b, second.data(), second.size());
    luaL_pushresult(&b);
    size_t len;
    const char* s = lua_tolstring(f.L, -1, &len);
    // The two letters show that the first write survives a move to larger storage and that the
    // second follows it directly.
    EXPECT_EQ(std::string(s, len), first + second) << c[0] << " " << c[1];
    lua_settop(f.L, 0);
  }
}

// References are 1 and up: nil's reference and the free list's own slot 0 are never freed.
TEST(AuxLibrary, UnrefTakesOnlyReferences) {
  Lib f;
  lua_newtable(f.L);
  lua_pushstring(f.L, "a");
  int r1 = luaL_ref(f.L, 1);
  lua_pushstring(f.L, "b");
  int r2 = luaL_ref(f.L, 1);
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(r2, 2);
  luaL_unref(f.L, 1, r1);
  const int not_refs[] = {0, LUA_REFNIL, LUA_NOREF};
  // Had one of these entered the free list, the references taken below would not come out as r1
  // and then 3.
  for (int r : not_refs) luaL_unref(f.L, 1, r);  // changes nothing
  lua_pushstring(f.L, "c");
  EXPECT_EQ(luaL_ref(f.L, 1), r1);  // the freed slot, still first on the list
  lua_pushstring(f.L, "d");
  // The list is empty again once r1 is reused, so the next reference is a new slot after 2.
  EXPECT_EQ(luaL_ref(f.L, 1), 3);
  lua_settop(f.L, 0);
}

// Files run by dofile: read whole, a first '#' line skipped with its line kept, a byte-order
// mark dropped, a part of one kept.
TEST(AuxLibrary, DofileReadsTheWholeFile) {
  struct Case {
    std::string text;
    const char* out;
  } cases[] = {
      {"", "\n"},
      {"return 1", "1\n"},
      {"return 1, 2", "1\t2\n"},
      {"#!x\nreturn 2", "2\n"},
      {"#!x\nerror('e')", "false\tf:2: e\n"},
      {"#", "\n"},
      {"\xEF\xBB\xBFreturn 3", "3\n"},
      {"\xEF\xBB\xBF#x\nerror('e')", "false\tf:2: e\n"},
      {"\xEFreturn 4", "false\tf:1: syntax error near '4'\n"},
      {"\xEF=6 return \xEF", "6\n"},
      {"\xEF\xBB=5 return \xEF\xBB", "5\n"},
  };
  // The process number keeps test processes running at the same time from writing to the same
  // file.
  std::string path = testing::TempDir() + "dofile_case_" + std::to_string(getpid()) + ".txt";
  for (const auto& c : cases) {
    // Binary mode, so that the bytes reach the file unchanged on every platform.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), file);
    std::fclose(file);
    Lib f(true);
    // The path is pasted into a quoted Lua string, so the temporary directory must not have a
    // quote or backslash in its name.
    std::string run = "local r = {pcall(dofile, '" + path +
                      "')} if r[1] then print(select(2, unpack(r))) else print(r[1], r[2]) end";
    ASSERT_EQ(f.run(run), "") << c.text;
    std::string out = f.out;
    // Messages hold the real path; it is shortened to "f" so that the table need not know it.
    for (size_t at; (at = out.find(path)) != std::string::npos;) out.replace(at, path.size(), "f");
    EXPECT_EQ(out, c.out) << c.text;
  }
  std::remove(path.c_str());
}

// Functions set together with upvalues each get all of them.
TEST(AuxLibrary, SetfuncsSharesUpvalues) {
  Lib f;
  const luaL_Reg funcs[] = {{"one",
                             [](lua_State* L) -> int {
                               // This function reads the first upvalue and the other one the
                               // second, so the output is right only if both values reach both
                               // functions.
                               lua_pushvalue(L, lua_upvalueindex(1));
                               return 1;
                             }},
                            {"two",
                             [](lua_State* L) -> int {
                               lua_pushvalue(L, lua_upvalueindex(2));
                               return 1;
                             }},
                            {nullptr, nullptr}};
  lua_pushglobaltable(f.L);
  lua_pushstring(f.L, "up");
  lua_pushstring(f.L, "per");
  luaL_setfuncs(f.L, funcs, 2);
  // luaL_setfuncs pops the upvalues and leaves only the table that was below them.
  EXPECT_EQ(lua_gettop(f.L), 1);
  lua_settop(f.L, 0);
  ASSERT_EQ(f.run("print(one(), two())"), "");
  EXPECT_EQ(f.out, "up\tper\n");
}

TEST(AuxLibrary, OpenlibsOpensNothing) {
  Front f;
  luaL_openlibs(f.L);
  lua_pushglobaltable(f.L);
  // A nil key starts the traversal. On an empty table lua_next pops it and returns 0, leaving the
  // globals on the stack.
  lua_pushnil(f.L);
  EXPECT_EQ(lua_next(f.L, -2), 0);  // globals stay empty
  lua_getfield(f.L, LUA_REGISTRYINDEX, "_PRELOAD");
  EXPECT_TRUE(lua_istable(f.L, -1));
  EXPECT_EQ(luaopen_io(f.L), 0);
  lua_settop(f.L, 0);
}

// The sort of 200 values has only 101 possible results of (i * 37) % 101, so it must cope with
// duplicates. The generator gets a new a at each resume: 10 + 1, 20 + 2, 30 + 3, then "done". A
// reader's pieces are joined before lexing, so "4" and "2" make 42.
TEST(OpenedLibraries, BaseCoroutineTable) {
  Lib f(true);
  ASSERT_EQ(f.run(R"(
    print(tonumber("10", 16), tonumber("ff", 16), tonumber("8", 8), tonumber("1.5"), tonumber("z", 36))
    print(tonumber(" -7 ", 10), tonumber("0x10"), tonumber("1e1"), tonumber({}), tonumber("12a", 10))
    print(pcall(error, "x", 0)) print(pcall(function() error("x") end)) print(pcall(error)) print(select(2, pcall(error, {})) ~= nil)
    print(xpcall(function() error("deep") end, function(m) return "handled: " .. m end))
    print(table.concat({1, 2, 3}, ",")) print(table.concat({}, ",")) print(table.concat({"a", "b", "c"}, "-", 2, 3))
    local t = {5, 2, 8, 1, 9, 3} table.sort(t) print(table.concat(t, " "))
    table.sort(t, function(a, b) return a > b end) print(table.concat(t, " "))
    local w = {} for i = 1, 200 do w[i] = (i * 37) % 101 end table.sort(w)
    local ok = true for i = 2, 200 do if w[i - 1] > w[i] then ok = false end end print(ok)
    local gen = coroutine.wrap(function(a) for i = 1, 3 do a = coroutine.yield(a + i) end return "done" end)
    print(gen(10), gen(20), gen(30), gen(40))
    print(type(coroutine.running()), select(2, coroutine.running()))
    print(select("#", coroutine.running()), coroutine.isyieldable)
    local f = load("return 1 + ...") print(f(2))
    print(load("x = ")) print(type(load(function() return nil end))) print(select("#", load("return", "=name", "b")))
    local parts = {"return ", "4", "2"} local i = 0
    print(load(function() i = i + 1 return parts[i] end)())
    print(collectgarbage("count") > 0, collectgarbage("step"), collectgarbage("isrunning"), collectgarbage())
    print(_VERSION, _G == _G._G)
  )"),
            "");
  // tonumber("8", 8) is nil because 8 is not an octal digit. error with level 0 adds no position,
  // while the plain one gives "t:4:", the script's first line being empty. Loading text in "b"
  // mode returns two values, nil and a message.
  EXPECT_EQ(f.out,
            "16\t255\tnil\t1.5\t35\n"
            "-7\t16\t10\tnil\tnil\n"
            "false\tx\nfalse\tt:4: x\nfalse\tnil\ntrue\n"
            "false\thandled: t:5: deep\n"
            "1,2,3\n\nb-c\n"
            "1 2 3 5 8 9\n9 8 5 3 2 1\ntrue\n"
            "11\t22\t33\tdone\n"
            "thread\ttrue\n2\tnil\n3\n"
            "nil\t[string \"x = \"]:1: unexpected symbol near <eof>\n"
            "function\n2\n42\n"
            "true\tfalse\ttrue\t0\n"
            "Lua 5.2\ttrue\n");
}

TEST(OpenedLibraries, Errors) {
  // All rows share this state. The one that clears print also replaces tostring, so no later row
  // may use either of them.
  Lib f(true);
  const ScriptError cases[] = {
      {"table.concat({1, {}, 3})", "t:1: invalid value (table) at index 2 in table for 'concat'"},
      {"table.concat({1, 2}, ',', 1, 3)", "t:1: invalid value (nil) at index 3 in table for 'concat'"},
      {"tonumber('10', 99)", "t:1: bad argument #2 to 'tonumber' (base out of range)"},
      {"tonumber()", "t:1: bad argument #1 to 'tonumber' (value expected)"},
      {"table.sort({3, 1, 2}, 5)", "t:1: bad argument #2 to 'sort' (function expected, got number)"},
      {"table.sort({3, 1, 'x'})", "attempt to compare"},
      {"assert(pcall(rawget, 5))", "rawget' (table expected, got number)"},
      {"xpcall(print)", "t:1: bad argument #2 to 'xpcall' (value expected)"},
      {"collectgarbage('bogus')", "t:1: bad argument #1 to 'collectgarbage' (invalid option 'bogus')"},
      {"assert(load(function() return {} end))", "reader function must return a string"},
      {"coroutine.wrap(function() error('w') end)()", "t:1: t:1: w"},
      {"coroutine.yield()", "attempt to yield from outside a coroutine"},
      {"print(setmetatable({}, {__tostring = function() return {} end}))",
       "'tostring' must return a string to 'print'"},
      {"_G.print = nil print = _G.print tostring = function() return {} end print(1)", "attempt to call"},
      // bases run from 2 to 36
      {"assert(tonumber('11', 2) == 3 and tonumber('zz', 36) == 1295)", ""},
      {"tonumber('1', 1)", "t:1: bad argument #2 to 'tonumber' (base out of range)"},
      {"tonumber('1', 37)", "t:1: bad argument #2 to 'tonumber' (base out of range)"},
      // an index past the last value selects nothing
      {"assert(select('#', select(3, 'a', 'b', 'c')) == 1 and select('#', select(4, 'a', 'b', 'c')) == 0)",
       ""},
      {"assert(select('#', select(5, 'a', 'b', 'c')) == 0)", ""},
      // the last option of a list is found
      {"collectgarbage('incremental')", ""},
      // a function passed without a name is named by the globals, two tables deep at most
      {"error(select(2, pcall(table.concat, 5)), 0)", "bad argument #1 to 'table.concat' (table expected"},
      {"local t = table table = nil deep = {a = {b = t}} local ok, m = pcall(t.concat, 5) "
       "table = t deep = nil error(m, 0)",
       "bad argument #1 to '?' (table expected"},
  };
  for (const auto& c : cases) {
    std::string got = f.run(c.code);
    // Handled apart because searching for an empty text succeeds in any string, which would let a
    // failing script pass.
    if (std::strcmp(c.message, "") == 0)
      EXPECT_EQ(got, "") << c.code;
    else
      EXPECT_NE(got.find(c.message), std::string::npos) << c.code << " gave " << got;
  }
}

}  // namespace
}  // namespace kqlua::test
