// The source preprocessor: "?" becomes a call of print, comments go, lines are kept.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "console/lua/lpre.h"

namespace kqlua {
namespace {

TEST(Preprocessor, Rewrites) {
  const std::pair<const char*, const char*> cases[] = {
      {"?x\n", " print(x)\n"},
      {"?x", " print(x)"},
      {"? 1,2", " print( 1 ,2 )"},
      {"a=1 -- note\nb=2", "a=1 \nb=2 "},
      {"a=1 // note\n", "a=1 \n"},
      {"x=1 --[[ one\ntwo\nthree ]] y=2\nz=3", "x=1  y=2 \n\n\nz=3 "},
      {"?a ?b\n", " print(a print(b)\n"},
      {"s = \"?\" ?s\n", "s = \"?\" print(s)\n"},
      {"x=-1 y=a-1", "x=-1  y=a-1 "},  // a sign after "=" belongs to the numeral
      {"t[0x1f]=0b101", "t[0x1f ]=0b101 "},
      {"print(\"a\\\"?\")\n", "print(\"a\\\"?\")\n"},
      {"", ""},
      {"\n\n", "\n\n"},
  };
  for (const auto& [source, output] : cases) {
    std::string out = "garbage";
    zandev_preprocess(source, out);
    EXPECT_EQ(out, output) << source;
  }
}

TEST(Preprocessor, KeepsTheLineCountOfLongText) {
  std::string src;
  for (int i = 0; i < 3000; ++i) src += "?i --[[c\n]]\n";
  src += std::string(200000, 'a');  // a line far longer than any fixed buffer
  std::string out;
  zandev_preprocess(src.c_str(), out);
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 6000u);
  EXPECT_EQ(out.substr(0, 11), " print(i)\n\n");
  EXPECT_EQ(out.size(), 3000u * 11 + 200000);
}

TEST(Preprocessor, NoneCopies) {
  std::string out = "old";
  std::string& r = zandev_preprocess_none("?x -- y\n", out);
  EXPECT_EQ(&r, &out);
  EXPECT_EQ(out, "?x -- y\n");
}

}  // namespace
}  // namespace kqlua
