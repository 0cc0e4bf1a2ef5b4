// Binary chunks: dump and reload round trips, and malformed chunks refused cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/lua/lopcodes.h"
#include "console/lua/lundump.h"
#include "console/lua/tests/front_fixture.h"

namespace kqlua::test {
namespace {

// Appends each piece of a dump to the string behind ud. Returning 0 asks for the next piece; any
// other value ends the dump.
int write_string(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

// Dumps the function on the stack top and leaves it there, so a caller can still run it or dump it
// again.
std::string dump_top(lua_State* L) {
  std::string out;
  EXPECT_EQ(lua_dump(L, write_string, &out), 0);
  return out;
}

// Runs the function on the stack top and returns its one result as raw 16.16.
lua_Number run_top(lua_State* L) {
  // The call consumes the function and leaves either its one result or the error message, which is
  // what the failure text prints.
  EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  lua_Number n = lua_tonumber(L, -1);
  // Clears whatever else earlier loads left, so the next load starts on an empty stack.
  lua_settop(L, 0);
  return n;
}

// The program puts nil, boolean, number and string constants, an upvalue, a nested function, a
// loop and a table into one dump. f(3, 4) is 3 * 4 + 5 = 17, and s counts the elements equal to
// true, of which there is one. Tests that run it expect 1120.5, so a change here must be carried
// over to them.
const char* kProgram =
    "local up = 5\n"
    "local function f(a, b) return a * b + up end\n"
    "local t = {1, 'x', true, false, 2.5, [0] = 0, s = 'str'}\n"
    "local s = 0\n"
    "for i = 1, #t do if t[i] == true then s = s + 1 end end\n"
    "return f(3, 4) + s + t[5] + (t.s == 'str' and 100 or 0) + (nil == t[9] and 1000 or 0)\n";

TEST(Chunk, HeaderAndRoundTrip) {
  Front f;
  ASSERT_EQ(f.load(kProgram), "");
  std::string listing;
  luaP_list(f.L, f.proto(), listing);
  std::string bin = dump_top(f.L);
  // Spelled out rather than taken from luaU_header, so that a change in the header writer shows up
  // here instead of changing both sides of the comparison.
  const unsigned char header[] = {0x1B, 0x4C, 0x75, 0x61, 0x52, 0x00, 0x01, 0x04, 0x08,
                                  0x04, 0x04, 0x01, 0x19, 0x93, 0x0D, 0x0A, 0x1A, 0x0A};
  // Stops the test if the dump is too short, since the comparison below would otherwise read past
  // its end.
  ASSERT_GE(bin.size(), sizeof header);
  EXPECT_EQ(std::memcmp(bin.data(), header, sizeof header), 0);
  // 0x8000 is one half in 16.16, so the expected value is 1120.5.
  EXPECT_EQ(run_top(f.L), kq_from_int(1120) + 0x8000);  // 17 + 1 + 2.5 + 100 + 1000

  ASSERT_EQ(f.load(bin, "=bin"), "");
  std::string again;
  luaP_list(f.L, f.proto(), again);
  EXPECT_EQ(again, listing);  // same code, constants, lines and nesting
  // Dumping the reloaded function must give the same bytes again, so nothing the format stores is
  // lost or reordered by a load.
  EXPECT_EQ(dump_top(f.L), bin);
  EXPECT_EQ(run_top(f.L), kq_from_int(1120) + 0x8000);

  // A text-only load refuses the chunk.
  EXPECT_NE(f.load(bin, "=bin", "t"), "");
}

// The header is written whole into a room of exactly its size: its fixed tail ends at the
// room's last byte, and it is the one a dump starts with.
TEST(Chunk, TheHeaderFillsItsRoomExactly) {
  std::vector<lu_byte> room(LUAC_HEADERSIZE);
  luaU_header(room.data());
  // sizeof counts the terminating zero of the LUAC_TAIL literal, which is not part of the header;
  // hence the 1 taken off both the length and the offset.
  EXPECT_EQ(
      std::memcmp(room.data() + LUAC_HEADERSIZE - (sizeof LUAC_TAIL - 1), LUAC_TAIL, sizeof LUAC_TAIL - 1),
      0);
  Front f;
  ASSERT_EQ(f.load("return 1"), "");
  const std::string bin = dump_top(f.L);
  ASSERT_GE(bin.size(), room.size());
  EXPECT_EQ(std::memcmp(bin.data(), room.data(), room.size()), 0);
}

TEST(Chunk, StrippedChunkRuns) {
  Front f;
  ASSERT_EQ(f.load(kProgram), "");
  std::string bin;
  // The last argument asks for the debug information to be left out. lua_dump takes no such
  // argument, so the function's prototype is handed to luaU_dump directly.
  luaU_dump(f.L, f.proto(), write_string, &bin, 1);
  ASSERT_EQ(f.load(bin, "=bin"), "");
  // Shows that the line information really is gone, so the run below does without it.
  EXPECT_EQ(f.proto()->sizelineinfo, 0);
  EXPECT_EQ(run_top(f.L), kq_from_int(1120) + 0x8000);
}

TEST(Chunk, WriterStatusStopsTheDump) {
  Front f;
  ASSERT_EQ(f.load(kProgram), "");
  int calls = 0;
  auto failing = [](lua_State*, const void*, size_t, void* ud) -> int {
    ++*static_cast<int*>(ud);
    return 7;
  };
  // The writer's own status comes back unchanged as the result of the dump, and the single call
  // shows that nothing more is written after a failure.
  EXPECT_EQ(lua_dump(f.L, failing, &calls), 7);
  EXPECT_EQ(calls, 1);
}

TEST(Chunk, EveryTruncationIsRefused) {
  Front f;
  ASSERT_EQ(f.load(kProgram), "");
  std::string bin = dump_top(f.L);
  // Starts at 1 because zero bytes are an empty text chunk, which is valid; from one byte on, the
  // first byte already marks the input as binary.
  for (size_t n = 1; n < bin.size(); ++n) {
    std::string err = f.load(bin.substr(0, n), "=x");
    EXPECT_EQ(err, "x: truncated precompiled chunk") << n;
  }
}

TEST(Chunk, HeaderErrors) {
  Front f;
  ASSERT_EQ(f.load("return 1"), "");
  std::string bin = dump_top(f.L);
  // Each row changes one byte of a good dump to a value it does not have there. The message
  // depends on the part of the header hit: the signature, the version and format, the sizes, or
  // the tail.
  struct Case {
    size_t offset;
    char value;
    const char* message;
  } cases[] = {
      {3, 'b', "x: not a precompiled chunk"},
      {4, 0x51, "x: version mismatch in precompiled chunk"},
      {5, 1, "x: version mismatch in precompiled chunk"},
      {6, 0, "x: incompatible precompiled chunk"},
      {8, 4, "x: incompatible precompiled chunk"},
      {10, 8, "x: incompatible precompiled chunk"},
      {11, 0, "x: incompatible precompiled chunk"},
      {13, 0, "x: corrupted precompiled chunk"},
  };
  for (const auto& c : cases) {
    std::string b = bin;
    b[c.offset] = c.value;
    EXPECT_EQ(f.load(b, "=x"), c.message) << c.offset;
  }
  // The 18 bytes are a whole, valid header. The one byte after it is too short for the four-byte
  // integer a function starts with, so the chunk counts as truncated. The '@' of the chunk name is
  // dropped in the message.
  EXPECT_EQ(f.load(std::string(bin.data(), 18) + "x", "@file.lua"), "file.lua: truncated precompiled chunk");
  // Wrong in the signature's last letter but padded to the full 18 bytes, so the signature is at
  // fault and not the length. A chunk name that itself starts with the escape byte is shown as
  // "binary string".
  EXPECT_EQ(f.load(std::string("\x1bLuq") + std::string(14, '\0'), "\x1bwhatever"),
            "binary string: not a precompiled chunk");
}

// Builds chunks field by field.
struct ChunkWriter {
  // Holds the bytes written so far. Calls must follow the order in which a function is read: head,
  // code, constant count and constants, nested function count and functions, tail. So `.i(0).i(0)`
  // between code and tail means no constants and no nested functions.
  std::string s;
  // Starts with the header the loader itself expects, so a chunk built here can only be refused
  // for what follows it.
  ChunkWriter() {
    lu_byte h[LUAC_HEADERSIZE];
    luaU_header(h);
    s.assign(reinterpret_cast<char*>(h), sizeof h);
  }
  // Writes the four bytes of an int in the machine's own byte order, the order the loader reads
  // them in.
  ChunkWriter& i(int v) { return raw(&v, 4); }
  // Keeps only the low byte of v.
  ChunkWriter& b(int v) {
    s += static_cast<char>(v);
    return *this;
  }
  // Writes the eight bytes of a size_t, so it relies on a 64-bit build, as does the 8 in the
  // header.
  ChunkWriter& size(size_t v) { return raw(&v, 8); }
  ChunkWriter& str(const char* t) {
    // The stored length includes the terminating zero: "u" is written as size 2, then the letter
    // and a zero byte. A size of 0 stands for no string at all.
    size(std::strlen(t) + 1);
    s.append(t, std::strlen(t) + 1);
    return *this;
  }
  ChunkWriter& raw(const void* p, size_t n) {
    s.append(static_cast<const char*>(p), n);
    return *this;
  }
  // Function head: lines, params, vararg, stack size.
  ChunkWriter& head(int maxstack = 2, int params = 0) { return i(0).i(0).b(params).b(1).b(maxstack); }
  ChunkWriter& code(std::initializer_list<Instruction> ins) {
    // The count always matches the list; rows that need a false count write it with i() instead.
    i(static_cast<int>(ins.size()));
    for (Instruction x : ins) raw(&x, 4);
    return *this;
  }
  // Upvalues (one: by default the enclosing function's register 0) and an empty debug part.
  ChunkWriter& tail(int nupnames = 0, int instack = 1, int idx = 0) {
    // One upvalue: whether it lives in a register of the enclosing function or in that function's
    // upvalues, then its index there.
    i(1).b(instack).b(idx);
    // No source name, no line information and no locals, then the count of upvalue names. That
    // count is separate from the one upvalue above, so tail(2) describes two names for one
    // upvalue.
    size(0).i(0).i(0).i(nupnames);
    for (int k = 0; k < nupnames; ++k) str("u");
    return *this;
  }
};

// B is one more than the number of values returned, so 1 returns none. Code has to end in a
// return, which makes this the shortest valid body.
const Instruction RET = CREATE_ABC(OP_RETURN, 0, 1, 0);

// Functions nested `depth` deep, each the only one in the one before.
std::string nested(int depth) {
  ChunkWriter w;
  // A nested function is stored inside its parent, after the parent's constants and before its
  // upvalues. So the heads come first, outermost first, and the tails close them from the inside
  // out: nested(2) writes three heads and then three tails.
  for (int d = 0; d < depth; ++d) w.head().code({RET}).i(0).i(1);
  w.head().code({RET}).i(0).i(0).tail();
  for (int d = 0; d < depth; ++d) w.tail();
  return w.s;
}

// The main function holding `n` functions side by side.
std::string side_by_side(int n) {
  ChunkWriter w;
  // Each function is closed by its own tail before the next begins, so the nesting stays the same
  // however large n is.
  w.head().code({RET}).i(0).i(n);
  for (int k = 0; k < n; ++k) w.head().code({RET}).i(0).i(0).tail();
  return w.tail().s;
}

// The main function (two registers, one upvalue) holding one function of the given code and
// upvalue.
std::string holding(std::initializer_list<Instruction> code, int instack = 1, int idx = 0) {
  // The inner tail takes instack and idx, so they are checked against the outer function, which
  // has registers 0 and 1 and the single upvalue 0. The outer tail keeps its defaults.
  return ChunkWriter()
      .head()
      .code({RET})
      .i(0)
      .i(1)
      .head()
      .code(code)
      .i(0)
      .i(0)
      .tail(0, instack, idx)
      .tail()
      .s;
}

// Loads each chunk and compares the message. Most limits are tried from both sides, so that a
// check that is off by one in either direction fails a row.
TEST(Chunk, MalformedFunctionsAreRefused) {
  struct Case {
    const char* what;
    std::string chunk;
    // An empty message means that the chunk has to load.
    const char* message;
  };
  // Gives every row a new writer, so no bytes carry over from one row to the next.
  auto w = [] { return ChunkWriter(); };
  // Jump offsets are stored with MAXARG_sBx added and count from the next instruction. In
  // instruction 0, MAXARG_sBx - 1 means offset -1 and target 0, and MAXARG_sBx means target 1, the
  // final return. A jump's A is one more than the first register to close, so 2 closes from
  // register 1. Table sizes keep an exponent in the high five bits and a fraction in the low
  // three: 0xc0 is 8 << 23 = 2^26, and 0xc1 is 9 << 23. RKASK(0) names constant 0 instead of
  // register 0.
  std::vector<Case> cases = {
      {"valid", w().head().code({RET}).i(0).i(0).tail().s, ""},
      {"negative code count", w().head().i(-1).s, "x: corrupted precompiled chunk"},
      {"huge code count, few bytes", w().head().i(0x7ffffff0).i(0).s, "x: truncated precompiled chunk"},
      {"huge constant count", w().head().code({RET}).i(0x3ffffff).b(0).s, "x: truncated precompiled chunk"},
      {"constant count beyond the limit", w().head().code({RET}).i(0x4000000).s,
       "x: corrupted precompiled chunk"},
      {"unknown constant type", w().head().code({RET}).i(1).b(9).s, "x: corrupted precompiled chunk"},
      {"string constant that is none", w().head().code({RET}).i(1).b(4).size(0).s,
       "x: corrupted precompiled chunk"},
      {"huge string size", w().head().code({RET}).i(1).b(4).size(size_t{1} << 40).s,
       "x: truncated precompiled chunk"},
      {"string of the largest size", w().head().code({RET}).i(1).b(4).size(MAX_SIZET / 2).s,
       "x: truncated precompiled chunk"},
      {"string one past the largest size", w().head().code({RET}).i(1).b(4).size(MAX_SIZET / 2 + 1).s,
       "x: corrupted precompiled chunk"},
      {"string without its terminator", w().head().code({RET}).i(1).b(4).size(2).raw("ab", 2).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"more upvalue names than upvalues", w().head().code({RET}).i(0).i(0).tail(2).s,
       "x: corrupted precompiled chunk"},
      {"too many upvalues", w().head().code({RET}).i(0).i(0).i(300).s, "x: corrupted precompiled chunk"},
      {"local without a name",
       w().head().code({RET}).i(0).i(0).i(1).b(1).b(0).size(0).i(0).i(1).size(0).i(0).i(1).i(0).s,
       "x: corrupted precompiled chunk"},
      {"line info shorter than the code",
       w().head().code({RET, RET}).i(0).i(0).i(1).b(1).b(0).size(0).i(1).i(1).i(0).i(0).s,
       "x: corrupted precompiled chunk"},
      {"no final return", w().head().code({CREATE_ABC(OP_MOVE, 0, 1, 0)}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"unknown opcode", w().head().code({CREATE_ABC(60, 0, 0, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"register beyond the stack", w().head(2).code({CREATE_ABC(OP_MOVE, 5, 0, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"constant index beyond the constants",
       w().head().code({CREATE_ABx(OP_LOADK, 0, 3), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"RK constant beyond the constants",
       w().head().code({CREATE_ABC(OP_ADD, 0, RKASK(0), 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"jump outside the code",
       w().head().code({CREATE_ABx(OP_JMP, 0, 100 + MAXARG_sBx), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"upvalue index beyond the upvalues",
       w().head().code({CREATE_ABC(OP_GETUPVAL, 0, 4, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"closure of a missing function",
       w().head().code({CREATE_ABx(OP_CLOSURE, 0, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      // jump targets at the first and last instruction and one past each
      {"a jump to the first instruction",
       w().head().code({CREATE_ABx(OP_JMP, 0, MAXARG_sBx - 1), RET}).i(0).i(0).tail().s, ""},
      {"a jump to one before the first",
       w().head().code({CREATE_ABx(OP_JMP, 0, MAXARG_sBx - 2), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"a jump to the last instruction",
       w().head().code({CREATE_ABx(OP_JMP, 0, MAXARG_sBx), RET}).i(0).i(0).tail().s, ""},
      {"a jump to one past the last",
       w().head().code({CREATE_ABx(OP_JMP, 0, MAXARG_sBx + 1), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      // registers an instruction names through its fields, at the last of two and one past
      {"a closing return of a register past the last",
       w().head().code({CREATE_ABC(OP_RETURN, 2, 2, 0)}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"a call's argument in the last register",
       w().head().code({CREATE_ABC(OP_CALL, 0, 2, 1), RET}).i(0).i(0).tail().s, ""},
      {"a call of the values up to the top",
       w().head().code({CREATE_ABC(OP_CALL, 0, 0, 1), RET}).i(0).i(0).tail().s, ""},
      {"self's second register past the last",
       w().head().code({CREATE_ABC(OP_SELF, 1, 0, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"a jump closing the last register",
       w().head().code({CREATE_ABx(OP_JMP, 2, MAXARG_sBx), RET}).i(0).i(0).tail().s, ""},
      {"a jump closing register 0 of none",
       w().head(0).code({CREATE_ABx(OP_JMP, 1, MAXARG_sBx), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"a generic for's control register past the last",
       w().head().code({CREATE_ABx(OP_TFORLOOP, 1, MAXARG_sBx), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"a concat of the last two registers",
       w().head().code({CREATE_ABC(OP_CONCAT, 0, 0, 1), RET}).i(0).i(0).tail().s, ""},
      {"a concat of one register", w().head().code({CREATE_ABC(OP_CONCAT, 0, 1, 1), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      // table sizes (8 .. 15 shifted) at 2^26 and one step past
      {"table sizes of 2^26",
       w().head().code({CREATE_ABC(OP_NEWTABLE, 0, 0xc0, 0xc0), RET}).i(0).i(0).tail().s, ""},
      {"an array size a step past 2^26",
       w().head().code({CREATE_ABC(OP_NEWTABLE, 0, 0xc1, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"a hash size a step past 2^26",
       w().head().code({CREATE_ABC(OP_NEWTABLE, 0, 0, 0xc1), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"test without its jump", w().head().code({CREATE_ABC(OP_TEST, 0, 0, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"table size beyond any table",
       w().head().code({CREATE_ABC(OP_NEWTABLE, 0, 0xff, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"jump into an extra argument",
       w().head()
           .code({CREATE_ABx(OP_JMP, 0, 1 + MAXARG_sBx), CREATE_ABx(OP_LOADKX, 0, 0),
                  CREATE_Ax(OP_EXTRAARG, 0), RET})
           .i(1)
           .b(0)
           .i(0)
           .tail()
           .s,
       "x: corrupted precompiled chunk"},
      {"valid table sizes", w().head().code({CREATE_ABC(OP_NEWTABLE, 0, 0x20, 0x11), RET}).i(0).i(0).tail().s,
       ""},
      {"stray extra argument", w().head().code({CREATE_Ax(OP_EXTRAARG, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      // each bound at it and one past
      {"the most registers", w().head(250).code({RET}).i(0).i(0).tail().s, ""},
      {"a register more", w().head(251).code({RET}).i(0).i(0).tail().s, "x: corrupted precompiled chunk"},
      {"an instruction naming the last register",
       w().head(2).code({CREATE_ABC(OP_MOVE, 1, 0, 0), RET}).i(0).i(0).tail().s, ""},
      {"an instruction naming a register past the last",
       w().head(2).code({CREATE_ABC(OP_MOVE, 2, 0, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"a parameter in each register", w().head(2, 2).code({RET}).i(0).i(0).tail().s, ""},
      {"a parameter more than registers", w().head(2, 3).code({RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"the last constant", w().head().code({CREATE_ABx(OP_LOADK, 0, 0), RET}).i(1).b(0).i(0).tail().s, ""},
      {"a constant past the last", w().head().code({CREATE_ABx(OP_LOADK, 0, 1), RET}).i(1).b(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"the last constant by an extra argument, into register 1",
       w().head().code({CREATE_ABx(OP_LOADKX, 1, 0), CREATE_Ax(OP_EXTRAARG, 0), RET}).i(1).b(0).i(0).tail().s,
       ""},
      {"a constant past the last by an extra argument",
       w().head().code({CREATE_ABx(OP_LOADKX, 0, 0), CREATE_Ax(OP_EXTRAARG, 1), RET}).i(1).b(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"an RK operand naming the last constant",
       w().head().code({CREATE_ABC(OP_ADD, 0, RKASK(0), 0), RET}).i(1).b(0).i(0).tail().s, ""},
      {"an upvalue past the last",
       w().head().code({CREATE_ABC(OP_GETUPVAL, 0, 1, 0), RET}).i(0).i(0).tail().s,
       "x: corrupted precompiled chunk"},
      {"functions nested as deep as allowed", nested(LUAI_MAXCCALLS), ""},
      {"functions nested a level deeper", nested(LUAI_MAXCCALLS + 1), "x: corrupted precompiled chunk"},
      {"more functions side by side than levels allowed", side_by_side(LUAI_MAXCCALLS + 1), ""},
      {"a nested function without its return", holding({CREATE_ABC(OP_MOVE, 0, 1, 0)}),
       "x: corrupted precompiled chunk"},
      {"a nested function's upvalue in the last register", holding({RET}, 1, 1), ""},
      {"a nested function's upvalue a register past", holding({RET}, 1, 2), "x: corrupted precompiled chunk"},
      {"a nested function's upvalue the last upvalue", holding({RET}, 0, 0), ""},
      {"a nested function's upvalue an upvalue past", holding({RET}, 0, 1), "x: corrupted precompiled chunk"},
  };
  // One state serves all the rows, so a refused chunk must also leave it fit to load the next.
  Front f;
  for (const auto& c : cases) EXPECT_EQ(f.load(c.chunk, "=x"), c.message) << c.what;
}

// A vector grows only as its elements arrive: a chunk declaring a thousand instructions and
// cut after 63 holds the first batch of 64 alone; cut after 64, the batch doubles for the 65th.
TEST(Chunk, VectorsGrowOnlyAsTheirElementsArrive) {
  size_t grown[2];
  for (int given : {63, 64}) {
    ChunkWriter w;
    // Declares 1000 instructions; the loop below supplies only the first 63 or 64.
    w.head().i(1000);
    for (int k = 0; k < given; ++k) w.raw(&RET, sizeof RET);
    // A new state for each round, so that memory kept from the first load cannot lower the second
    // figure.
    Front f;
    const size_t before = f.stats.total;
    // Brings the peak down to the present total, so that the difference taken after the load is
    // the most that load held at one time.
    f.stats.peak = before;
    EXPECT_EQ(f.load(w.s, "=x"), "x: truncated precompiled chunk") << given;
    grown[given - 63] = f.stats.peak - before;
  }
  // Whatever both loads allocate alike cancels out. What is left is the growth of the code vector
  // from 64 to 128 instructions, 64 * 4 = 256 bytes.
  EXPECT_EQ(grown[1] - grown[0], 64 * sizeof(Instruction));
}

// An allocation that fails anywhere in a load leaves every vector the collector may walk
// initialised: the collector runs before the allocation is tried again.
TEST(Chunk, AFailedAllocationAnywhereInALoadIsSurvived) {
  const std::string chunk = side_by_side(3);
  Front f;
  // Shows first that the chunk loads without a forced failure, so a message in the loop can only
  // come from the failure.
  ASSERT_EQ(f.load(chunk, "=x"), "");
  for (long k = 0; k < 40; ++k) {
    // Raising k moves the failure one allocation further into the load each time. The load must
    // still succeed, as the second try after the collection gets its memory.
    f.stats.fail_after = k;
    EXPECT_EQ(f.load(chunk, "=x"), "") << k;
  }
  f.stats.fail_after = -1;
}

TEST(Chunk, DeepNestingIsRefused) {
  // 300 nested functions: each is a function head, a return, no constants, one nested.
  ChunkWriter w;
  // Has to stay above LUAI_MAXCCALLS, the deepest nesting that still loads; if that limit is
  // raised past 300, this test fails.
  const int depth = 300;
  for (int d = 0; d < depth; ++d) w.head().code({RET}).i(0).i(1);
  w.head().code({RET}).i(0).i(0).tail();
  for (int d = 0; d < depth; ++d) w.tail();
  Front f;
  EXPECT_EQ(f.load(w.s, "=x"), "x: corrupted precompiled chunk");
}

// The depth counts the functions above one, not those loaded before it: 300 nested functions
// are refused also when each holds a function of its own before the next (whose loading,
// holding nothing, leaves the depth as it found it), and 300 side by side, each holding one,
// load.
TEST(Chunk, NestingDepthCountsOnlyTheFunctionsAbove) {
  auto shape = [](int depth) {
    ChunkWriter w;
    // Each level declares two nested functions: a complete one holding nothing, then the next
    // level, which stays open until the tails below.
    for (int d = 0; d < depth; ++d) w.head().code({RET}).i(0).i(2).head().code({RET}).i(0).i(0).tail();
    w.head().code({RET}).i(0).i(0).tail();
    for (int d = 0; d < depth; ++d) w.tail();
    return w.s;
  };
  Front f;
  // The same layout loads when it is shallow, so the refusal at 300 is due to the depth and not to
  // the way the chunk is built.
  EXPECT_EQ(f.load(shape(10), "=x"), "");
  EXPECT_EQ(f.load(shape(300), "=x"), "x: corrupted precompiled chunk");
  // and 300 functions side by side, each holding one, are two deep
  ChunkWriter wide;
  wide.head().code({RET}).i(0).i(300);
  // The first tail closes the inner function and the second closes the one holding it, before the
  // next pair begins.
  for (int k = 0; k < 300; ++k) wide.head().code({RET}).i(0).i(1).head().code({RET}).i(0).i(0).tail().tail();
  EXPECT_EQ(f.load(wide.tail().s, "=x"), "");
}

// A main function of other than one upvalue gets a closure of its own count, and that closure
// is the one the load leaves.
TEST(Chunk, AMainFunctionsClosureHasItsUpvalues) {
  ChunkWriter w;
  // Written by hand because tail() always describes one upvalue. Here there are two, in registers
  // 0 and 1, followed by an empty debug part with no names.
  w.head().code({RET}).i(0).i(0).i(2).b(1).b(0).b(1).b(1).size(0).i(0).i(0).i(0);
  Front f;
  ASSERT_EQ(f.load(w.s, "=x"), "");
  // Exactly one value may remain: a closure made first and then replaced must not be left beneath
  // the final one.
  ASSERT_EQ(lua_gettop(f.L), 1);
  // Null would mean that the closure has no second upvalue. One without a name still gives a
  // string, so the missing names do not matter.
  EXPECT_NE(lua_getupvalue(f.L, 1, 2), nullptr);
}

TEST(Chunk, RandomCorruptionNeverCrashes) {
  Front f;
  ASSERT_EQ(f.load(kProgram), "");
  std::string bin = dump_top(f.L);
  // The fixed seed gives the same corruptions on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string b = bin;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Picks a byte after the header. A damaged header would be refused at once, and the code
      // that reads functions would not be reached.
      size_t at = LUAC_HEADERSIZE + rng() % (b.size() - LUAC_HEADERSIZE);
      // The random byte may equal the old one or merely alter a constant, so some of these chunks
      // still load. They are not run; the test only asks that loading gets through them all and
      // refuses at least one.
      b[at] = static_cast<char>(rng());
    }
    if (!f.load(b, "=x").empty()) ++refused;
    // Removes the function or message each round leaves, which would otherwise pile up over 3000
    // rounds.
    lua_settop(f.L, 0);
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kqlua::test
