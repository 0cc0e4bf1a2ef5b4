// The config command typed at the prompt.
#include <string>

#include "console/shell/shell.h"
#include "console/shell/tests/shell_fixture.h"

using rt_test::console_output;
using Config = shell_test::ShellMachine;

namespace {

// The list leaves out sfx_filters and show_tabs, though the cases below set both by name. Asking
// for sfx_filters with no value gives this same list, as an unknown name does.
const char *settings_list =
    "config [setting]\n\navailable settings:\nvolume\ntheme\ngif_len\ngif_reset_mode\ngif_scale\n"
    "screenshot_scale\nbrowse_filter\ntab_width\ndraw_tabs\n\n";

}  // namespace

// The rows run in order on one machine, and later rows depend on what earlier ones set. "config
// gif_len" reports 120 because 500 was cut to that limit two settings before, and "config volume"
// reports 8 because 3 was raised to it. Moving a row can therefore change the output expected of
// another.
TEST_F(Config, ConfigSettings) {
  struct {
    const char *line, *output;
  } cases[] = {
      {"config volume 300", "set volume: 256\n"},
      {"config volume 3", "set volume: 8\n"},
      {"config volume loud", "set volume: 8\n"},
      {"config gif_len 0", "set gif_len: 1\n"},
      {"config gif_len 500", "set gif_len: 120\n"},
      {"config gif_reset_mode 1", "set gif_reset_mode: 1\n"},
      {"config sfx_filters 1", "set sfx_filters: 1\n"},
      {"config gif_scale 9", "set gif_scale: 8\n"},
      {"config screenshot_scale 0", "set screenshot_scale: 1\n"},
      {"config tab_width 6", "set tab_width: 6\n"},
      {"config themeblue", "set theme to blue\n"},
      {"config theme classic", "set theme to classic\n"},
      {"config theme", "config theme [value]\n\navailable themes:\nauto\nblue\nclassic\n\n"},
      {"config draw_tabs off", "tab characters off\n"},
      {"config show_tabs 1", "tab characters on\n"},
      {"config browse_filter on", "filter on\n"},
      {"config gif_len", "config gif_len [seconds]\ncurrent gif_len: 120\n"},
      {"config volume", "config volume [val]\nval: 8 quiet .. 256 loud\ncurrent volume: 8\n"},
      {"config", settings_list},
      {"config sfx_filters", settings_list},
      {"config nonsense", settings_list},
  };
  for (const auto &c : cases) {
    std::string out = console_output([&] { run_prompt_line(c.line); });
    EXPECT_EQ(out, c.output) << c.line;
    EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING) << c.line;  // an empty chunk was compiled instead
    frames(1);
  }
  // The last theme set wins: blue first, from the line with no space before the value, then
  // classic. The bare "config theme" after them only lists the themes.
  EXPECT_EQ(app.gui_theme, THEME_CLASSIC);
  EXPECT_EQ(app.tab_width, 6);
  // "draw_tabs off" cleared this and "show_tabs 1" set it again, so both names reach the same
  // field.
  EXPECT_EQ(app.draw_tabs, 1);
  EXPECT_EQ(app.browse_filter, 1);
  // After the list of settings the pen colour is 14.
  EXPECT_EQ(peek(0x5F25), 14);
}

// The tab width sets the editor's tab stops at four pixels a step, up to 4 steps: 3 and 4 at
// their own width, more at 4.
TEST_F(Config, TabWidthSetsTheEditorsTabStopsUpToFour) {
  // Static because the hook below is a lambda without captures, which can't refer to an ordinary
  // local variable.
  static int stop;
  zandev_editors.install_entries(
      [](EditorServices &e) { e.zandev_set_tab_stop_width = [](int w) { stop = w; }; });
  // The expected pixels are 4 * min(width, 4), so 3 gives 12, while 4 and 5 both give 16.
  for (const auto &[width, pixels] : {std::pair{3, 12}, {4, 16}, {5, 16}}) {
    console_output([&] { run_config(("tab_width " + std::to_string(width)).c_str()); });
    EXPECT_EQ(stop, pixels) << width;
  }
  zandev_editors.install_entries([](EditorServices &e) {
    e.zandev_set_tab_stop_width = zandev_editors.standins().zandev_set_tab_stop_width;
  });
}

// A help line with a colour of its own is drawn in it: "available themes:" in 12.
TEST_F(Config, HelpLinesKeepTheirOwnColour) {
  ASSERT_TRUE(load_data_file());
  pstate.exec_mode = EXEC_INTERACTIVE;
  prompt("cls()");
  // With no pixel of colour 12 before the command, any counted afterwards come from the help text.
  ASSERT_EQ(count_colour(12), 0);
  pstate.machine_state = MACHINE_CONSOLE;
  run_config("theme");
  EXPECT_GT(count_colour(12), 0);
}

TEST_F(Config, ConfigHelpShowsCurrentSwitchSetting) {
  // Set directly, so the "on" in the help is read from the field and not from an earlier command.
  app.draw_tabs = 1;
  std::string out = console_output([&] { run_config("draw_tabs"); });
  EXPECT_EQ(out,
            "config draw_tabs [on | off]\n\nwhen on, tab characters are \ndrawn in the code editor.\n\n"
            "current setting: on\n\n");
  // Nothing here sets the mode, so the 0 relies on the value 1 set in ConfigSettings not carrying
  // over.
  out = console_output([&] { run_config("gif_reset_mode"); });
  EXPECT_EQ(
      out,
      "config gif_reset_mode [mode]\n 0: don't reset after recording\n 1: reset after each recording\n\n"
      "current gif_reset_mode: 0\n");
}
