// Object text through a real process: the writer's exact text, the reader's looser forms and
// refusals, metadata headers, the LZ4 and base64 wrappers, round trips of every value kind under
// every flag, CPU charges, and hostile input (targeted cases and a seeded corruption loop).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>

#include "workstation/fs/tests/base64_text.h"
#include "workstation/fs/tests/vok_fixture.h"
#include "workstation/fs/vok.h"

namespace {

using namespace tvfs;

class Vok : public VokFixture {};

std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

TEST_F(Vok, WriterText) {
  struct {
    const char *expr;
    const char *text;
  } cases[] = {
      {"{}", "{}"},
      {"{1,2,3}", "{1,2,3}"},
      {"{10,20,x=5}", "{x=5,10,20}"},
      {"(function() local t = {b=1, a=2} t[3] = 0 t[-1] = 0 return t end)()", "{a=2,b=1,[-1]=0,[3]=0}"},
      {"{[1.5]='a', [1]=7}", R"({[1.5]="a",7})"},
      {"{[2]=1}", "{[2]=1}"},
      {"{1,nil,3}", "{1,nil,3}"},
      {"{['a b']=1, ['1x']=2, _x1=3, ['']=4}", R"({[""]=4,["1x"]=2,_x1=3,["a b"]=1})"},
      {"{ab=1, a=2, b=3, B=4}", "{B=4,a=2,ab=1,b=3}"},
      {R"({['q"b\\c]']=1})", R"({["q\"b\\c\093"]=1})"},
      {"{[math.huge]=1, [-math.huge]=2, [0]=3, [0.25]=4, [-3]=5, [2^53]=6}",
       "{[-inf]=2,[-3]=5,[0]=3,[0.25]=4,[9007199254740992]=6,[inf]=1}"},
      {"{[true]=1, [{}]=2, f=function() end, 7}", "{f=nil,7}"},
      {"print", "nil"},
      {"coroutine.create(print)", "nil"},
      {"3.0", "3"},
      {"-0.0", "-0"},
      {"0.5", "0.5"},
      {"1e100", "1e+100"},
      {"1/3", "0.33333333333333"},
      {"math.huge", "inf"},
      {"-math.huge", "-inf"},
      {"math.mininteger", "-9223372036854775808"},
      {"math.maxinteger", "9223372036854775807"},
      {"true", "true"},
      {"false", "false"},
      {"nil", "nil"},
      {R"("\27]]")", R"("\027\093\093")"},
      {R"("a\"b\\c\nd\0e\127\255")", R"("a\"b\\c\nd\000e\127\255")"},
      {R"(userdata("u8",3,"0102ff"))", R"(userdata("u8",3,"0102ff"))"},
      {R"(userdata("f64",2,1,"0.5,3"))", R"(userdata("f64",2,1,"0.5,3"))"},
      {R"(userdata("i16",1,"ffff"))", R"(userdata("i16",1,"ffff"))"},
      {R"(userdata("i32",2,"ffffffff80000000"))", R"(userdata("i32",2,"ffffffff80000000"))"},
      {R"(userdata("i64",1,"8000000000000001"))", R"(userdata("i64",1,"8000000000000001"))"},
      {R"({a=userdata("u8",2,2,"01020304")})", R"({a=userdata("u8",2,2,"01020304")})"},
  };
  for (const auto &c : cases) EXPECT_EQ(vok(c.expr), c.text) << c.expr;
}

TEST_F(Vok, WriterCutsCyclesAndDepth) {
  EXPECT_EQ(vok("(function() local t = {} t.t = t return t end)()"), "{t=nil}");
  EXPECT_EQ(vok("(function() local t = {} t[1] = {t} return t end)()"), "{{nil}}");
  // a table met twice, but not inside itself, is written twice
  EXPECT_EQ(vok("(function() local s = {1} return {s, s, k=s} end)()"), "{k={1},{1},{1}}");
  std::string deep = run(R"(
    local t = {}
    local top = t
    for i = 1, 300 do t[1] = {} t = t[1] end
    return vok(top))");
  std::string want = std::string(kVokMaxWriteDepth, '{') + "nil" + std::string(kVokMaxWriteDepth, '}');
  EXPECT_EQ(deep, want);
  EXPECT_EQ(read(deep).substr(0, 2), "1:");  // the reader takes what the writer makes
}

TEST_F(Vok, BinaryPieces) {
  // binary arrays for u8 and i16 only; binary strings
  EXPECT_EQ(vok(R"(userdata("i32",1,"00000001"))", VOK_BINARY_USERDATA), R"(userdata("i32",1,"00000001"))");
  EXPECT_EQ(vok(R"(userdata("u8",3,"070707"))", VOK_BINARY_USERDATA),
            std::string("vqu\0\x03\x20\x03\x04\x27", 9));
  EXPECT_EQ(vok(R"(userdata("u8",3,"070707"))", VOK_BINARY_USERDATA | VOK_RAW_U8),
            std::string("vqu\0\x03\x10\x03\x07\x07\x07", 10));
  EXPECT_EQ(vok(R"(userdata("i16",2,"ffffffff"))", VOK_BINARY_USERDATA),
            std::string("vqu\0\x0c\x80\x02\x00\x01\xff\xff", 11));
  EXPECT_EQ(vok(R"({"ab", k="x\0"})", VOK_BINARY_STRINGS),
            std::string("{k=str\0\x02\0\0\0x\0,str\0\x02\0\0\0ab}", 25));
  EXPECT_EQ(vok(R"({["a b"]=1})", VOK_BINARY_STRINGS), R"({["a b"]=1})");  // keys stay quoted
  EXPECT_EQ(read(std::string("str\0\x03\0\0\0abc", 11)), "1:\"abc\"");
}

TEST_F(Vok, Wrappers) {
  std::string text = vok("{1,2,3,'hello hello hello hello'}");
  std::string lz = vok("{1,2,3,'hello hello hello hello'}", VOK_LZ4);
  ASSERT_GE(lz.size(), 12u);
  EXPECT_EQ(lz.substr(0, 4), std::string("lz4\0", 4));
  uint32_t c, r;
  memcpy(&c, lz.data() + 4, 4);
  memcpy(&r, lz.data() + 8, 4);
  EXPECT_EQ(c, lz.size() - 12);
  EXPECT_EQ(r, text.size());

  std::string both = vok("{1,2,3}", VOK_LZ4 | VOK_BASE64);
  ASSERT_EQ(both.substr(0, 11), "unvok(\"b64:");
  ASSERT_EQ(both.substr(both.size() - 2), "\")");
  EXPECT_EQ(unb64(both.substr(11, both.size() - 13)).substr(0, 4), std::string("lz4\0", 4));
  EXPECT_EQ(vok("{1}", VOK_BASE64), "unvok(\"b64:" + b64("{1}") + "\")");

  // base64 content with and without its call, LZ4 inside base64, base64 at the top
  EXPECT_EQ(read("b64:" + b64("{1}")), "1:{[1]=1}");
  EXPECT_EQ(read("unvok(\"b64:" + b64("{1}") + "\")"), "1:{[1]=1}");
  EXPECT_EQ(read(both), "1:{[1]=1,[2]=2,[3]=3}");
  EXPECT_EQ(read(lz), "1:{[1]=1,[2]=2,[3]=3,[4]=\"hello hello hello hello\"}");
  EXPECT_EQ(read("unvok(\"{1}\")"), "1:{[1]=1}");
  EXPECT_EQ(read("{a=unvok(\"b64:" + b64("{1}") + "\")}"), "1:{[\"a\"]={[1]=1}}");
  // wrapped content carrying its own header gives its value alone
  EXPECT_EQ(read("b64:" + b64("--[[vok,a=1]]\n{2}")), "1:{[1]=2}");
  int base = tvlua::lua_gettop(L);
  std::string ex = b64("--[[vok,a=1]]\n{2}");
  EXPECT_EQ(destringify_object_ex(L, ex.data(), ex.size()), 2);
  EXPECT_EQ(dump_top(2), "{[1]=2}|{[\"a\"]=1}");
  tvlua::lua_settop(L, base);
}

TEST_F(Vok, ReaderForms) {
  struct {
    std::string text, want;
  } cases[] = {
      {"", "1:nil"},
      {"nil", "1:nil"},
      {"true", "1:true"},
      {"false", "1:false"},
      {"-0", "1:0"},
      {"3.5", "1:3.5f"},
      {"3", "1:3"},
      {"1e2", "1:100f"},
      {"9223372036854775807", "1:9223372036854775807"},
      {"-9223372036854775808", "1:-9223372036854775808"},
      {"0x10", "1:0"},
      {"{a=1,b=2}", R"(1:{["a"]=1,["b"]=2})"},
      {"{a=1, b=2}", "0:"},
      {"{1 2 3}", "1:{[1]=1,[2]=2,[3]=3}"},
      {"{1,}", "1:{[1]=1}"},
      {"{1", "0:"},
      {"{,}", "0:"},
      {"{1 }", "0:"},
      {"{a =1}", "0:"},
      {"{nil,2}", "1:{[2]=2}"},
      {"{x}", "1:{}"},
      {"{a=1,b}", R"(1:{["a"]=1})"},
      {"{1}xyz", "1:{[1]=1}"},
      {"{ 1,\t2}", "1:{[1]=1,[2]=2}"},
      {R"({"a",b=2,"c"})", R"(1:{[1]="a",[2]="c",["b"]=2})"},
      {R"({["a b"]=1,[1.5]=2,[-1]=3,[ 2]=4})", R"(1:{[-1]=3,[1.5f]=2,[2]=4,["a b"]=1})"},
      {"{[1]}", "1:{}"},
      {"{{1,{2}},x={y={}}}", R"(1:{[1]={[1]=1,[2]={[1]=2}},["x"]={["y"]={}}})"},
      {"{true_1=1,nilx=2,b64=3,userdata=4,true,nil,false}",
       R"(1:{[1]=true,[3]=false,["b64"]=3,["nilx"]=2,["true_1"]=1,["userdata"]=4})"},
      {"str", "1:\"str\""},
      {"\x1b{1}", "1:nil"},
      {"\xc3{1}", "1:nil"},
      {"\x7f", "0:"},
      {R"("\t")", "1:\"\\0t\""},
      {R"("\065")", "1:\"A\""},
      {R"("\0650")", "1:\"A0\""},
      {R"("\300\256")", "1:\",\\0\""},
      {R"("a\"b\\c\n")", "1:\"a\\\"b\\\\c\\\n\""},
      {"\"abc", "0:"},
      {"{" + std::string(50, '7') + "}", "1:{[1]=7.7777777777778e+43f,[2]=777777}"},
      {"inf", "1:inff"},
      {"-inf", "1:-inff"},
      {"{nan,inf=1}", R"(1:{[1]=nanf,["inf"]=1})"},
      {"infx", "0:"},
      {"{[nil]=1}", "0:"},
      {"1_0", "0:"},
      {R"(userdata("u8",3,"0102ff"))", "1:u8[3x1/1](1,2,255)"},
      {R"(userdata("u8",4,"01"))", "1:u8[4x1/1](1,0,0,0)"},
      {R"({userdata("u8",2,"01"),"02"})", R"(1:{[1]=u8[2x1/1](1,0),[2]="02"})"},
      {R"(userdata("f64",2,1,"0.5,3"))", "1:f64[2x1/2](0.5,3.0)"},
      {R"(userdata("i16",2,2,"ffff0001"))", "1:i16[2x2/2](-1,1,0,0)"},
      {R"(userdata("[gfx]0201ab"))", "1:u8[2x1/2](10,11)"},
      {R"(userdata("u8","01"))", "0:"},
      {R"(userdata("u8",1,2,3,"01"))", "0:"},
      {R"(userdata("u8",0,"01"))", "0:"},
      {R"(userdata("u8",1,"01)", "0:"},
  };
  for (const auto &c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
}

// A typed array's type name and element text are copied into a block made to their lengths (and
// two zero bytes): the text one element short, whole and one element over, and the legacy form's
// name one digit short, whole and one over.
TEST_F(Vok, ATypedArraysTextFillsItsCopyAtItsEndsAndOnePast) {
  const struct {
    std::string text, want;
  } cases[] = {
      {R"(userdata("u8",3,"0102"))", "1:u8[3x1/1](1,2,0)"},
      {R"(userdata("u8",3,"010203"))", "1:u8[3x1/1](1,2,3)"},
      {R"(userdata("u8",3,"01020304"))", "1:u8[3x1/1](1,2,3)"},
      {R"(userdata("[gfx]0201a"))", "1:u8[2x1/2](10,0)"},
      {R"(userdata("[gfx]0201ab"))", "1:u8[2x1/2](10,11)"},
      {R"(userdata("[gfx]0201abc"))", "1:u8[2x1/2](10,11)"},
  };
  for (const auto &c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
}

TEST_F(Vok, MetadataHeader) {
  EXPECT_EQ(read("--[[vok]]\n{1}"), "2:{[1]=1}|{}");
  EXPECT_EQ(read("--[[vok,a=1,b=\"x\"]]\n{1}"), R"(2:{[1]=1}|{["a"]=1,["b"]="x"})");
  EXPECT_EQ(read("--[[vok_format=\"raw\",n=2]]\nhello"), R"(2:"hello"|{["n"]=2,["vok_format"]="raw"})");
  EXPECT_EQ(read("--[[vok]]\nstr"), "2:\"str\"|{}");
  testing::internal::CaptureStdout();
  EXPECT_EQ(read("--[[vok a=1"), "1:nil");
  EXPECT_EQ(read("--[[vok,a=1, b=2]]\n{1}"), "1:{[1]=1}");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "bad metadata format; ignoring vok a=1\nbad metadata format; ignoring vok,a=1, b=2]]\n{1}\n");

  struct {
    std::string text;
    size_t len;
  } lengths[] = {{"--[[vok]]\n", 10},
                 {"--[[vok]]", 9},
                 {"{1}", 0},
                 {"--[[vok a=1", 11},
                 {std::string("--[[vok\0]]", 10), 7},
                 {"--[[vo", 0},
                 {"--[[vok,a=1]]\n\n", 14}};
  for (const auto &c : lengths)
    EXPECT_EQ(find_metadata_length(c.text.data(), c.text.size()), c.len) << c.text;

  // the metadata-only read keeps the entries read before a fault
  int base = tvlua::lua_gettop(L);
  for (auto [text, want] :
       {std::pair<std::string, std::string>{"--[[vok,a=1,b=\"x\"]]\n{1}", R"({["a"]=1,["b"]="x"})"},
        {"--[[vok,a=1,b=,c=2]]", R"({["a"]=1})"},
        {"{1}", "{}"}}) {
    ASSERT_EQ(destringify_object_metadata(L, text.data(), text.size()), 1) << text;
    EXPECT_EQ(dump_top(1), want) << text;
    tvlua::lua_settop(L, base);
  }
}

// Lua's own deep comparison: tables by their pairs, arrays by their attributes and elements.
constexpr const char *kDeepEqual = R"lua(
  function deq(a, b)
    if type(a) ~= type(b) then return false end
    if type(a) == "number" then return a == b and math.type(a) == math.type(b) end
    if type(a) == "userdata" then
      local w1, h1, t1, d1 = a:attribs()
      local w2, h2, t2, d2 = b:attribs()
      if w1 ~= w2 or h1 ~= h2 or t1 ~= t2 or d1 ~= d2 then return false end
      for i = 0, #a - 1 do if a[i] ~= b[i] then return false end end
      return true
    end
    if type(a) ~= "table" then return a == b end
    for k, v in pairs(a) do if not deq(v, b[k]) then return false end end
    for k in pairs(b) do if a[k] == nil then return false end end
    return true
  end
  all_bytes = ""
  for i = 0, 255 do all_bytes = all_bytes .. string.char(i) end
  sample = {
    1, 2.5, -7, "x", true, false,
    [10] = "after a hole", [0] = 0, [-5] = -5, [0.25] = "quarter", [2^60] = "big",
    bytes = all_bytes, empty = "", [all_bytes] = "a key of every byte", ["a]]b"] = "]]",
    ints = {math.mininteger, math.maxinteger, 0, -1},
    floats = {0.1, -2.75, 1e100, 1e-300, 123456.789},
    nested = {a = {b = {c = {d = {"deep"}}}}},
    u8 = userdata("u8", 5, 3), i16 = userdata("i16", 300), i32 = userdata("i32", 3, 2),
    i64 = userdata("i64", 4), f64 = userdata("f64", 3, "0.5,-1e+300,0.1"),
    blank = userdata("u8", 4096, 64), map = userdata("i16", 512, 256),
  }
  for i = 0, 14 do sample.u8[i] = (i * 37) % 7 + (i > 9 and 200 or 0) end
  for i = 0, 299 do sample.i16[i] = i < 100 and -1 or (i * 999) % 65536 - 32768 end
  for i = 0, 5 do sample.i32[i] = i * 123456789 - 2^31 end
  sample.i64[0] = math.mininteger sample.i64[1] = math.maxinteger sample.i64[2] = -2
  for i = 0, 255 do sample.map[i * 512 + 7] = i end
)lua";

TEST_F(Vok, RoundTripsUnderEveryFlag) {
  ASSERT_EQ(run(kDeepEqual), "");
  for (int flags : {0, 1, 2, 3, 4, 5, 6, 7, 0x11, 0x13, 0x17, 0x20, 0x21, 0x23, 0x27, 0x37}) {
    EXPECT_EQ(
        run("local t = vok(sample, " + std::to_string(flags) + ") return deq(sample, (unvok(t))), #t > 0"),
        "true\ttrue")
        << "flags " << flags;
  }
  // single values at the top, under the wrappers too
  for (const char *v :
       {"nil", "true", "0", "-1", "2.5", "'str'", "all_bytes", "''", "userdata('i16',1)", "{}"}) {
    for (int flags : {0, 3, 7, 0x20}) {
      EXPECT_EQ(run(std::string("local v = ") + v + " return deq(v, (unvok(vok(v, " + std::to_string(flags) +
                    "))))"),
                "true")
          << v << " flags " << flags;
    }
  }
  // floats keep 14 significant digits; 3.0 comes back as the integer 3 and -0.0 as 0
  EXPECT_EQ(run("return math.type(unvok(vok(3.0))), unvok(vok(-0.0)), unvok(vok(1/3)) == 0.33333333333333"),
            "integer\t0\ttrue");
  // infinities and NaN are written as the C library prints them and read back as the same
  // floats, alone, as table values and as keys; a word that only begins like one stays a key
  EXPECT_EQ(run("return unvok(vok(-math.huge)) == -math.huge, unvok(vok(math.huge)) == math.huge"),
            "true\ttrue");
  EXPECT_EQ(run("local t = unvok(vok({1, math.huge, -math.huge})) return #t, t[2], t[3]"), "3\tinf\t-inf");
  EXPECT_EQ(run("local t = unvok(vok({[math.huge] = 1})) return t[math.huge]"), "1");
  EXPECT_EQ(run("local v = unvok(vok(math.huge * 0)) return v ~= v"), "true");
  EXPECT_EQ(run("local t = unvok('{info=1,nanny=2}') return t.info, t.nanny"), "1\t2");
  EXPECT_EQ(vok("{math.huge * 0}"), "{-nan}");
}

TEST_F(Vok, CpuCharges) {
  struct {
    const char *expr;
    int flags;
    int32_t cycles;
  } writes[] = {
      {"{1,2,3}", 0, 8},            // four values
      {"'abcdefg'", 0, 2 + 9 / 4},  // the value and its 9 bytes
      {"'abcdefg'", 0x20, 2 + 7 / 4},
      {"{x='\\n'}", 0, 4 + 4 / 4},  // the table, the value, 4 bytes
      {"userdata('i16', 10)", 0, 2 + 5},
      {"userdata('u8', 100)", 1, 2 + 25},
      {"userdata('f64', 10)", 1, 2 + 20},
  };
  for (const auto &c : writes) {
    run(std::string("v = ") + c.expr);
    tvlua::lua_getglobal(L, "v");
    Buffer *b = create_buffer_2(16, 0);
    tvlua::cpu_cycles = 0;
    ASSERT_EQ(stringify_object(L, -1, b, c.flags), 0);
    EXPECT_EQ(tvlua::cpu_cycles, c.cycles) << c.expr;
    destroy_buffer(b);
    tvlua::lua_pop(L, 1);
  }
  struct {
    std::string text;
    int32_t cycles;
  } reads[] = {
      {"{1,2,3}", 1 + 3},
      {"{[1]=2}", 1 + 1 + 1},
      {"\"abcdefgh\"", 1 + 2},
      {"unvok(\"{1}\")", 1 + 1 + 1},
      {"str", 0},
      {std::string("vqu\0\x03\x20\x08\x04\x77", 9), 1 + 2},
  };
  for (const auto &c : reads) {
    int base = tvlua::lua_gettop(L);
    tvlua::cpu_cycles = 0;
    EXPECT_EQ(destringify_object(L, c.text.data(), c.text.size()), 1) << c.text;
    EXPECT_EQ(tvlua::cpu_cycles, c.cycles) << c.text;
    tvlua::lua_settop(L, base);
  }
  // A string without its closing quote is still decoded and charged, then the read fails.
  const int base = tvlua::lua_gettop(L);
  tvlua::cpu_cycles = 0;
  EXPECT_EQ(destringify_object(L, "\"abcdefgh", 9), 0);
  EXPECT_EQ(tvlua::cpu_cycles, 1 + 2);
  EXPECT_EQ(tvlua::lua_gettop(L), base);
}

// Bytes a peer might send: each gives a clear failure (or a value) and leaves the stack as it was.
TEST_F(Vok, HostileInput) {
  const std::string lz4_bomb =
      std::string("lz4\0", 4) + u32le(4) + u32le(0xFFFFFFFFu) + std::string("\x10\x41\x00\x00", 4);
  const std::string lz4_lie = std::string("lz4\0", 4) + u32le(2) + u32le(5) + "\x10\x41";
  struct {
    std::string text, why;
  } cases[] = {
      {lz4_bomb, "lz4 raw size too large"},
      {lz4_lie, "lz4 sizes do not match"},
      {std::string("lz4\0", 4) + u32le(100) + u32le(10) + "abc", "lz4 block runs past the end"},
      {std::string("lz4\0\x01", 5), "lz4 wrapper cut short"},
      {std::string("str\0", 4) + u32le(10) + "abc", "binary string runs past the end"},
      {std::string("str\0", 4) + u32le(0x7FFFFFFF), "binary string too long"},
      {std::string("str\0\x01", 5), "binary string cut short"},
      {std::string(100000, '{'), "nested too deep"},
      {std::string(100000, '[') + "1", "no value"},
      {[] {
         std::string s = "{";
         for (int i = 0; i < 300; i++) s += "[{";
         return s;
       }(),
       "nested too deep"},
      {[] {
         std::string s;
         for (int i = 0; i < 300; i++) s += "unvok(\"";
         return s + "1";
       }(),
       "nested too deep"},
      {std::string("vqu\0\x03\x20\x10\x04", 8), "damaged vqu block"},
      {std::string("vqu\0\x03\x10\x05\x01\x02", 9), "damaged vqu block"},
      {std::string("vqu\0\x43\x20\xff", 7), "damaged vqu block"},
      {R"(userdata("u8",4096,4096,""))", "typed array larger than its input"},
      {R"(userdata("f64",4096,4096,"1"))", "typed array larger than its input"},
      {"\"" + std::string(10, 'a'), "unterminated string"},
      {"{a=1,[\"k\"", "bracketed key not closed"},
      {"{a=1,[nil]=2}", "table index is nil"},
  };
  for (const auto &c : cases) {
    log().clear();
    EXPECT_EQ(read(c.text), "0:") << c.why;
    EXPECT_STREQ(vok_read_error(), c.why.c_str());
  }
  // the damaged LZ4 block is logged with both sizes
  log().clear();
  read(lz4_lie);
  EXPECT_EQ(log(), "reading corrupt lz4 value // sizes do not match: 1 5\n");

  // every LZ4 wrapper of a read counts against one decompression budget: a table of wrappers,
  // each expanding 256 times, stops once the total would pass it
  const std::string spaces = "nil" + std::string(4 << 20, ' ');
  std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(spaces.size()))), '\0');
  int c = LZ4_compress_default(spaces.data(), block.data(), static_cast<int>(spaces.size()),
                               static_cast<int>(block.size()));
  ASSERT_GT(c, 0);
  const std::string wrapper = std::string("lz4\0", 4) + u32le(static_cast<uint32_t>(c)) +
                              u32le(static_cast<uint32_t>(spaces.size())) +
                              block.substr(0, static_cast<size_t>(c));
  EXPECT_EQ(read(wrapper), "1:nil");
  std::string many = "{";
  for (int i = 0; i < 17; i++) many += wrapper + ",";
  EXPECT_EQ(read(many + "}"), "0:");
  EXPECT_STREQ(vok_read_error(), "lz4 raw size too large");

  // the same messages reach a Lua caller as nil and a message
  EXPECT_EQ(run("return unvok('{1')"), "nil\tunterminated table");
  EXPECT_EQ(run("return unvok('{1}')[1]"), "1");
  EXPECT_EQ(run("return select('#', unvok('xyz'))"), "2");
}

TEST_F(Vok, LargeValuesWithinLimits) {
  // a blank 4096 x 4096 sprite travels in a few hundred bytes and reads back
  std::string n = run(R"(
    big = userdata("u8", 4096, 4096)
    big[4096 * 4096 - 1] = 9
    local t = vok({big}, 3)
    local back = unvok(t)
    return #t < 2000, back[1][4096 * 4096 - 1], back[1][5], back[1]:attribs())");
  EXPECT_EQ(n, "true\t9\t0\t4096\t4096\tu8\t2");
  // a quoted string of 16 MiB - 1 bytes is the largest there is
  EXPECT_EQ(run("local s = string.rep('a', 16777215) return #unvok('\"' .. s .. '\"')"), "16777215");
  EXPECT_EQ(run("local s = string.rep('a', 16777216) return unvok('\"' .. s .. '\"')"),
            "nil\tunterminated string");
}

TEST_F(Vok, RefusedWriteLeavesTheBufferAlone) {
  // a value whose text would pass the limit: a table holding one large string many times
  run("local s = string.rep('a', 8 << 20) big = {} for i = 1, 40 do big[i] = s end");
  Buffer *b = create_buffer_from_str("prefix");
  tvlua::lua_getglobal(L, "big");
  int top = tvlua::lua_gettop(L);
  EXPECT_EQ(stringify_object(L, -1, b, VOK_BINARY_STRINGS), -1);
  EXPECT_EQ(tvlua::lua_gettop(L), top);
  EXPECT_EQ(b->length, 6);
  EXPECT_EQ(std::string(to_cstr(b)), "prefix");
  EXPECT_EQ(b->data[7], 0);
  // the same buffer then takes a small value after its prefix
  tvlua::lua_pushinteger(L, 5);
  EXPECT_EQ(stringify_object(L, -1, b, 0), 0);
  EXPECT_EQ(std::string(to_cstr(b)), "prefix5");
  destroy_buffer(b);
  tvlua::lua_settop(L, top - 1);
}

// Valid encodings of a rich value, mutated deterministically: every read must end in a value or a
// clear failure, with the stack balanced.
TEST_F(Vok, CorruptionLoop) {
  ASSERT_EQ(run(kDeepEqual), "");
  run("sample.blank = nil sample.map = nil");  // keep the texts small so the loop stays quick
  std::vector<std::string> texts;
  for (int flags : {0, 1, 3, 4, 7, 0x11, 0x20, 0x23}) texts.push_back(vok("sample", flags));
  texts.push_back("--[[vok,name=\"x\",n=3]]\n" + texts[0]);
  texts.push_back("--[[vok_format=\"raw\"]]\nraw bytes");
  std::mt19937 rng(20240501);
  const char specials[] = {'{', '}', '[', ']', '"', '\\', ',', '=', 0, '\xff', '\x7f', ' '};
  int values = 0, failures = 0;
  testing::internal::CaptureStdout();  // damaged headers print their message
  for (int i = 0; i < 4000; i++) {
    std::string t = texts[i % texts.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !t.empty(); e++) {
      size_t at = rng() % t.size();
      switch (rng() % 6) {
        case 0:
          t[at] = static_cast<char>(t[at] ^ (1 << (rng() % 8)));
          break;
        case 1:
          t[at] = specials[rng() % sizeof specials];
          break;
        case 2:
          t.erase(at, 1 + rng() % 8);
          break;
        case 3:
          t.insert(at, 1, specials[rng() % sizeof specials]);
          break;
        case 4:
          t.resize(at);
          break;
        default:
          t.insert(at, t.substr(rng() % t.size(), 1 + rng() % 16));
          break;
      }
    }
    int base = tvlua::lua_gettop(L);
    int n = destringify_object(L, t.data(), t.size());
    ASSERT_EQ(tvlua::lua_gettop(L), base + n) << "case " << i;
    ASSERT_TRUE(n >= 0 && n <= 2) << "case " << i;
    if (n == 0) {
      EXPECT_STRNE(vok_read_error(), "") << "case " << i;
      failures++;
    } else {
      values++;
    }
    tvlua::lua_settop(L, base);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GT(values, 100);  // the loop exercises both outcomes
  EXPECT_GT(failures, 100);
}

TEST(VokKeys, Identifiers) {
  struct {
    const char *s;
    int want;
  } cases[] = {{"a", 1},   {"_x1", 1}, {"Z_9", 1}, {"", 0},        {"1x", 0},
               {"a b", 0}, {"a-b", 0}, {"ab-", 0}, {"\xc3\xa9", 0}};
  for (const auto &c : cases) EXPECT_EQ(is_alphanum_key(c.s, strlen(c.s)), c.want) << c.s;
  EXPECT_EQ(is_alphanum_key(nullptr, 0), 0);
  EXPECT_EQ(is_alphanum_key("a\0b", 3), 0);
}

}  // namespace
