// The built-in help: lookups through the prompt's help command, the page table, and a page as
// the console screen shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/shell/help.h"
#include "console/shell/tests/console_fixture.h"
#include "console/shell/tests/shell_fixture.h"

namespace {

class Help : public shell_test::ShellMachine {
 protected:
  // The console lines a help lookup prints (headless at the console: to standard output).
  std::vector<std::string> help(const std::string &topic) {
    const std::string out = rt_test::console_output([&] { print_help_topic(topic.c_str()); });
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // A global of the cart's Lua state as text.
  std::string text_of(const char *global) { return text(global); }
  static bool has(const std::vector<std::string> &lines, const std::string &text) {
    for (const auto &l : lines)
      if (l == text) return true;
    return false;
  }
};

TEST_F(Help, GfxPageListsTheGraphicsTopics) {
  const auto lines = help("gfx");
  const std::vector<std::string> want = {"\x80 gfx api functions",
                                         "",
                                         "camera clip cls color pal palt",
                                         "fillp flip line rect rectfill",
                                         "rrect rrectfill oval ovalfill",
                                         "circ circfill pget pset",
                                         "print printh cursor",
                                         "map mget mset fget fset tline",
                                         "spr sspr sget sset",
                                         ""};
  ASSERT_GE(lines.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - (long)want.size(), lines.end()), want);
}

TEST_F(Help, LookupsAreExactAndMayPrintSeveralPages) {
  auto logic = help("~=");
  EXPECT_TRUE(has(logic, "\x80 logical expressions"));
  EXPECT_TRUE(has(logic, "\x80 bxor(x, y) x ^^ y"));
  auto sfx = help("sfx");
  EXPECT_TRUE(has(sfx, "\x80 audio api functions"));
  EXPECT_TRUE(has(sfx, "\x80 sfx(n, [channel], [offset],"));
  EXPECT_TRUE(has(help("<<>"), "\x80 rotl(x, n) x <<> n"));
  auto brackets = help("<gfx>");
  EXPECT_TRUE(has(brackets, "type the topic without <>. e.g.:"));
  EXPECT_TRUE(has(brackets, "help gfx"));
  for (const char *missing : {"GFX", "gf"}) {
    auto none = help(missing);
    ASSERT_GE(none.size(), 2u);
    EXPECT_EQ(none[none.size() - 2], "topic not found:");
    EXPECT_EQ(none.back(), missing);
  }
  EXPECT_TRUE(has(help("\x85"), "\x80 glyphs"));
  auto assignment = help("=");
  EXPECT_TRUE(has(assignment, "> x = 3+5"));
  EXPECT_TRUE(has(assignment, "8"));
  EXPECT_TRUE(has(help("menuitem"), "add an item to the pause menu "));
}

// The pages come from help_pages.txt as it lies in the source tree: the program's table holds
// its pages line for line, and a page looked up through help prints the file's lines.
TEST_F(Help, PagesAreTheTextFileLineForLine) {
  std::vector<std::vector<std::string>> file_pages;  // each page's lines, its "@" line first
  std::istringstream text(vt_test::read_file(vt_test::source_path("console/shell/help_pages.txt")));
  for (std::string l; std::getline(text, l);) {
    if (l.empty()) continue;
    if (l[0] == '@') file_pages.emplace_back();
    ASSERT_FALSE(file_pages.empty()) << "a line before the first page: " << l;
    file_pages.back().push_back(l.size() == 1 ? l + " " : l);  // the table gives "= " for "="
  }
  ASSERT_EQ((int)file_pages.size(), help_page_count());
  for (int page = 0; page < help_page_count(); page++) {
    const auto &lines = file_pages[(size_t)page];
    EXPECT_EQ(help_page_lines(page), std::vector<std::string>(lines.begin() + 1, lines.end())) << lines[0];
  }
  // The page "@string strings" as help prints it: headings after their mark, "=" an empty line.
  const auto string_page = std::find_if(file_pages.begin(), file_pages.end(),
                                        [](const auto &p) { return p[0] == "@string strings"; });
  ASSERT_NE(string_page, file_pages.end());
  std::vector<std::string> want;
  for (auto l = string_page->begin() + 1; l != string_page->end(); ++l)
    want.push_back((*l)[0] == 'h' || (*l)[0] == 'H' ? "\x80 " + l->substr(2) : l->substr(2));
  want.push_back("");
  for (const char *topic : {"string", "strings"}) {
    const auto lines = help(topic);
    ASSERT_GE(lines.size(), want.size()) << topic;
    EXPECT_EQ(std::vector<std::string>(lines.end() - (long)want.size(), lines.end()), want) << topic;
  }
}

// The table holds a page under each of the console's topic names, in order, and each name
// looked up prints its page.
TEST_F(Help, TableHoldsEveryTopic) {
  const std::string all =
      "audio sfx input string strings # table tables lua function return while do end repeat until if "
      "then elseif else for in true false nil boolean type types local < > <= >= == ~= != and or not "
      "logic = data mem sfx music btn glyphs btnp help man topic topics math maths cos sin atan2 sqrt "
      "rnd srand max min mid flr ceil sgn abs bnot ~ band & &= bor | |= bxor ^^ ~= shl << <<= shr >> "
      ">>= lshr >>> >>>= rotl <<> <<>= rotr >>< >><= numbers hex hexadecimal binary bitfield bitfields "
      "+ += - -= * *= / /= \\ \\= % %= ^ ^= .. ..= ... select unpack pack system _init _draw _update "
      "_update60 gfx flip set_draw_slice holdframe camera clip cls color pal palette palt fillp line "
      "rect rectfill rrect rrectfill oval ovalfill circ circfill map mapdraw mget mset fget fset tline "
      "spr sspr sget sset pget pset print ? printh cursor peek peek2 peek4 @ $ poke poke2 poke4 memset "
      "memcpy reload cstore scoresub cartdata dget dset sub chr ord split tostr tostring tonum add del "
      "deli count all foreach pairs ipairs next inext setmetatable getmetatable metatable metatables "
      "rawget rawset rawequal rawlen run stop assert trace resume reset yield cocreate coresume "
      "coroutine coroutines costatus time t menuitem stat serial extcmd load save import export info "
      "backup folder shutdown exit cd mkdir ls dir reboot keyconfig install_demos install_games browse "
      "s login logout";
  std::vector<std::string> want;
  std::istringstream in(all);
  for (std::string w; in >> w;) want.push_back(w);
  EXPECT_EQ(help_topic_names(), want);
  for (const std::string &name : want) {
    const auto lines = help(name);
    ASSERT_GE(lines.size(), 2u) << name;
    EXPECT_NE(lines[lines.size() - 2], "topic not found:") << name;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
      return l.rfind("\x80 ", 0) == 0;
    })) << name;
  }
}

// Every example on the pages, run as the prompt runs typed lines, prints what its page says.
// Lines beginning "> " are typed one by one; other code lines are typed as one piece, as a
// function written over several lines. Each typed line starts with a local print that records
// what it shows and hands it on to the console's print (every line's header defines print
// afresh, so a global wrapper would not last); what goes to the host's terminal (printh,
// serial) is read from standard output.
TEST_F(Help, EveryExamplePrintsWhatItsPageShows) {
  reset_lua_machine();
  typed("function __shown_print(v, ...) __shown ..= tostr(v)..\"\\n\" return print(v, ...) end");
  auto type_example = [this](const std::string &code) { typed("local print = __shown_print " + code); };
  int examples = 0;
  for (int page = 0; page < help_page_count(); page++) {
    const auto lines = help_page_lines(page);
    const std::string name = lines.empty() ? "" : lines[0].substr(2);  // its heading
    bool function_page = false, has_example = false, not_available = false;
    for (size_t i = 0; i < lines.size();) {
      const char kind = lines[i][0];
      const std::string text = lines[i].substr(2);
      function_page |= kind == 'h';
      not_available |= kind == 'n' && text == "not available yet.";
      has_example |= kind == 'c' || kind == 'k';
      // Lines fit the console's 32 columns; a heading begins with a wide glyph and a blank.
      EXPECT_LE(text.size(), kind == 'h' || kind == 'H' ? 29u : 32u) << name << ": " << text;
      if (kind != 'c') {
        i++;
        continue;
      }
      std::vector<std::string> code;
      for (; i < lines.size() && lines[i][0] == 'c'; i++) code.push_back(lines[i].substr(2));
      std::string want;
      for (; i < lines.size() && lines[i][0] == 't'; i++) want += lines[i].substr(2) + "\n";
      typed("__shown = \"\"");
      std::string piece;
      const std::string out = rt_test::console_output([&] {
        for (size_t k = 0; k <= code.size(); k++) {
          const bool typed_line = k < code.size() && code[k].rfind("> ", 0) == 0;
          if ((typed_line || k == code.size()) && !piece.empty()) {
            type_example(piece);
            piece.clear();
          }
          if (typed_line) {
            type_example(code[k].substr(2));
          } else if (k < code.size()) {
            piece += code[k] + "\n";
          }
        }
      });
      std::string example;
      for (const auto &c : code) example += c + "\n";
      EXPECT_EQ(text_of("__shown") + out, want) << "page " << name << ":\n" << example;
      examples++;
    }
    // Functions, keywords and operators show how they are used.
    if (function_page && !not_available) {
      EXPECT_TRUE(has_example) << "page " << name;
    }
  }
  EXPECT_GE(examples, 140);
}

// Every function a cart finds among its globals (the API, the prompt's commands, the functions
// every chunk's header defines) has a page of its own name; only the machine's own hooks,
// whose names begin with "_", have none.
TEST_F(Help, EveryCartFunctionHasAPage) {
  reset_lua_machine();
  typed("__ran = 1");  // a chunk's header defines its functions (menuitem, pairs, all ...)
  ASSERT_EQ(number("__ran"), 1.0);
  std::vector<std::string> functions;
  kqlua::lua_pushglobaltable(L0_cart);
  kqlua::lua_pushnil(L0_cart);
  while (kqlua::lua_next(L0_cart, -2)) {
    if (kqlua::lua_type(L0_cart, -2) == LUA_TSTRING && kqlua::lua_type(L0_cart, -1) == LUA_TFUNCTION) {
      const std::string name = kqlua::lua_tolstring(L0_cart, -2, nullptr);
      if (name[0] != '_') functions.push_back(name);
    }
    kqlua::lua_settop(L0_cart, -2);
  }
  kqlua::lua_settop(L0_cart, -2);
  std::sort(functions.begin(), functions.end());
  // The functions every cart calls are among them.
  for (const char *known : {"spr", "cls", "menuitem", "pairs", "all", "save", "count"})
    EXPECT_TRUE(std::binary_search(functions.begin(), functions.end(), std::string(known))) << known;
  const std::vector<std::string> names = help_topic_names();
  std::vector<std::string> without;
  for (const std::string &f : functions)
    if (std::find(names.begin(), names.end(), f) == names.end()) without.push_back(f);
  EXPECT_EQ(without, std::vector<std::string>{}) << "cart functions without a help page";
}

// A page on the console screen: its lines in their colours, and the pal page's figure.
class HelpScreen : public shell_test::Console {};

TEST_F(HelpScreen, PagesRenderOnTheConsole) {
  boot_to_prompt();
  enter("help help");
  const auto lines = screen_lines();
  std::string text;
  for (const auto &l : lines) text += l + "\n";
  EXPECT_NE(text.find("? help command\n\ntype help [topic] for help\n"), std::string::npos) << text;
  EXPECT_NE(text.find("gfx data audio system math lua"), std::string::npos) << text;
  // The topic list is drawn in colour 12, the text in 6.
  std::set<int> colours;
  for (size_t r = 0; r < lines.size(); r++)
    if (lines[r] == "gfx data audio system math lua")
      for (int x = 0; x < 128; x++)
        for (int y = 6 * (int)r; y < 6 * (int)r + 5; y++)
          if (int c = pstate.displays[0]->rows[y][x]) colours.insert(c);
  EXPECT_EQ(colours, std::set<int>{12});

  enter("cls");
  enter("help pal");
  // The 4x4 grid of colour swatches, each with its number.
  int swatches = 0;
  for (int y = 0; y < 128; y++)
    for (int c = 1; c < 16; c++) {
      const int k = c % 4;
      swatches +=
          pstate.displays[0]->rows[y][3 + 12 * k] == c && pstate.displays[0]->rows[y][12 + 12 * k] == c;
    }
  EXPECT_GE(swatches, 15 * 4) << screen_text();

  // The fillp page's second row of samples: each pattern mixes the two colours of 0x2e, with no
  // holes, so every row of the first rectangle (x 4-40, 12 rows, the last one under the next
  // printed line) holds colours 2 and 14 only.
  enter("cls");
  enter("help fillp");
  int full_rows = 0;
  for (int y = 0; y < 128; y++) {
    std::set<int> row;
    for (int x = 4; x <= 40; x++) row.insert(pstate.displays[0]->rows[y][x]);
    if (row == std::set<int>{2, 14}) full_rows++;
  }
  EXPECT_GE(full_rows, 11) << screen_text();
}

}  // namespace
