// The config command: one console setting changed from the prompt, without a Lua call.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "console/runtime/volume.h"
#include "console/shell/commands.h"
#include "console/shell/shell.h"
#include "engine/config.h"

namespace {

// Lines printed one after another: the first in colour 14, the others in 6 unless given.
struct HelpLine {
  const char *text;
  // Colour 0 stands for "not given": print_help turns it into 14 or 6, so a line can't ask for
  // colour 0 itself.
  int colour;
};

void print_help(const HelpLine *lines, int n) {
  for (int i = 0; i < n; i++)
    zan_print_col(lines[i].text, lines[i].colour ? lines[i].colour : (i == 0 ? 14 : 6));
}

void print_settings_list() {
  zan_print_col("config [setting]", 14);
  zan_print_col("", 6);
  zan_print_col("available settings:", 12);
  pstate.pen_colour = 14;
  // This list is kept by hand, apart from the tables and tests that run_config goes through, so a
  // new setting has to be added here too. It isn't the full set of accepted keys: sfx_filters and
  // show_tabs also work without being listed. The empty last entry prints a blank line.
  static const char *const names[] = {
      "volume",           "theme",         "gif_len",   "gif_reset_mode", "gif_scale",
      "screenshot_scale", "browse_filter", "tab_width", "draw_tabs",      ""};
  for (const char *n : names) zan_print_col(n, 6);
}

// on/off by prefix, or a value starting with 1 or 0; -1 when neither.
int on_off(const char *v) {
  // Just the start of the value is compared, so "only" counts as on and "10" as 1. An empty value
  // matches nothing and gives -1, which makes switch_setting show its help.
  if (starts_with(v, "on")) return 1;
  if (starts_with(v, "off")) return 0;
  if (v[0] == '1') return 1;
  if (v[0] == '0') return 0;
  return -1;
}

// One row per numeric setting. The pointer to member lets run_config and apply_number read and
// write any of these fields with the same code; lo and hi are both allowed values.
struct NumberSetting {
  const char *key;
  int lo, hi;
  int32_t zandev_app::*field;
  const char *confirm;  // "set %s: %d"
  // Null when the setting has no help. Its key without a space after it then falls through to the
  // settings list, and current is never read.
  const char *usage;    // first help line
  // Unfilled entries have null text and are skipped, while "" prints an empty line.
  HelpLine extra[4];    // further help lines before the current value
  const char *current;  // "current ...: %d"
};

// Rows are tried in order and matched by prefix. No key here begins with another; one that did
// would have to stand before the shorter key, or the shorter one would catch it.
const NumberSetting number_settings[] = {
    {"volume",
     8,
     256,
     &zandev_app::volume,
     "set volume: %d",
     "config volume [val]",
     {{"val: 8 quiet .. 256 loud", 12}},
     "current volume: %d"},
    {"gif_len",
     1,
     120,
     &zandev_app::gif_len,
     "set gif_len: %d",
     "config gif_len [seconds]",
     {},
     "current gif_len: %d"},
    {"gif_reset_mode",
     0,
     1,
     &zandev_app::gif_reset_mode,
     "set gif_reset_mode: %d",
     "config gif_reset_mode [mode]",
     {{" 0: don't reset after recording", 12}, {" 1: reset after each recording", 12}, {"", 6}},
     "current gif_reset_mode: %d"},
    {"sfx_filters", 0, 1, &zandev_app::sfx_filters, "set sfx_filters: %d", nullptr, {}, nullptr},
    {"gif_scale",
     1,
     8,
     &zandev_app::gif_scale,
     "set gif_scale: %d",
     "config gif_scale [size]",
     {},
     "current gif_scale: %d"},
    {"screenshot_scale",
     1,
     8,
     &zandev_app::screenshot_scale,
     "set screenshot_scale: %d",
     "config screenshot_scale [size]",
     {},
     "current screenshot_scale: %d"},
    {"tab_width",
     1,
     8,
     &zandev_app::tab_width,
     "set tab_width: %d",
     "config tab_width [width]",
     {},
     "current tab_width: %d"},
};

void apply_number(const NumberSetting &s, int value) {
  // Stored before the calls below, so whatever they run already finds the new value in app.
  app.*s.field = value;
  if (s.field == &zandev_app::volume) console_set_volume(value);
  if (s.field == &zandev_app::gif_len) zandev_captures().restart_video_recording();
  // The width passed on stops growing at 4: a setting of 3 gives 12, and 4 to 8 all give 16. The
  // field itself keeps the number chosen.
  if (s.field == &zandev_app::tab_width)
    zandev_editors().zandev_set_tab_stop_width((value < 4 ? value : 4) * 4);
  zan_print_2_col(s.confirm, value, 0, 14);
}

void theme(const char *v) {
  static const struct {
    const char *word;
    int value;
    const char *confirm;
  } themes[] = {{"blue", THEME_BLUE, "set theme to blue"},
                {"auto", THEME_AUTO, "set theme to auto"},
                {"classic", THEME_CLASSIC, "set theme to classic"}};
  for (const auto &t : themes) {
    if (v[0] && starts_with(v, t.word)) {
      app.gui_theme = t.value;
      zan_print_col(t.confirm, 14);
      return;
    }
  }
  static const HelpLine help[] = {{"config theme [value]", 0},
                                  {"", 0},
                                  {"available themes:", 12},
                                  {"auto", 0},
                                  {"blue", 0},
                                  {"classic", 0},
                                  {"", 0}};
  // The count must match the array above: a larger one would read past its end, a smaller one
  // would drop lines.
  print_help(help, 7);
}

// The on/off settings: the answer to a value, or the help and the current state.
struct SwitchSetting {
  int32_t zandev_app::*field;
  // Indexed by the 0 or 1 that on_off returns, so the off text must come first.
  const char *answer[2];  // off, on
  HelpLine help[3];       // after the usage line and an empty one
  const char *current[2];
};

constexpr SwitchSetting draw_tabs_switch = {&zandev_app::draw_tabs,
                                            {"tab characters off", "tab characters on"},
                                            {{"config draw_tabs [on | off]", 0},
                                             {"when on, tab characters are ", 0},
                                             {"drawn in the code editor.", 0}},
                                            {"current setting: off", "current setting: on"}};
constexpr SwitchSetting filter_switch = {&zandev_app::browse_filter,
                                         {"filter off", "filter on"},
                                         {{"config filter [on | off]", 0},
                                          {"when on, cartridges tagged as", 0},
                                          {"mature will not be downloaded.", 0}},
                                         {"filter is currently: off", "filter is currently: on"}};

void switch_setting(const SwitchSetting &s, const char *v) {
  int b = on_off(v);
  if (b >= 0) {
    app.*s.field = b;
    zan_print_col(s.answer[b], 14);
    return;
  }
  const HelpLine help[] = {s.help[0], {"", 0}, s.help[1], s.help[2], {"", 0}};
  print_help(help, 5);
  // Any nonzero field counts as on, which keeps the index within the two texts.
  zan_print_col(s.current[app.*s.field ? 1 : 0], 12);
  zan_print_col("", 6);
}

// The value after a word key: the rest after its space, or after the key itself.
const char *word_value(const char *arg, const char *key) {
  // The caller must have checked that arg starts with key. Both "theme blue" and "themeblue" give
  // "blue"; a second space stays in the value, and then no theme matches.
  const char *v = arg + strlen(key);
  return *v == ' ' ? v + 1 : v;
}

}  // namespace

void run_config(const char *argument) {
  const char *arg = argument ? argument : "";
  pstate.pen_colour = 6;
  if (starts_with(arg, "theme")) return theme(word_value(arg, "theme"));
  if (starts_with(arg, "draw_tabs")) return switch_setting(draw_tabs_switch, word_value(arg, "draw_tabs"));
  if (starts_with(arg, "show_tabs")) return switch_setting(draw_tabs_switch, word_value(arg, "show_tabs"));
  if (starts_with(arg, "browse_filter"))
    return switch_setting(filter_switch, word_value(arg, "browse_filter"));
  for (const NumberSetting &s : number_settings) {
    size_t n = strlen(s.key);
    if (!starts_with(arg, s.key)) continue;
    // Out-of-range numbers are clamped, not refused: "volume 999" sets 256. Text that isn't a
    // number reads as 0, so "volume abc" sets 8.
    if (arg[n] == ' ') return apply_number(s, std::clamp(atoi(arg + n + 1), s.lo, s.hi));
    if (!s.usage) break;  // only the key with its space is recognised
    zan_print_col(s.usage, 14);
    for (const HelpLine &h : s.extra)
      if (h.text) zan_print_col(h.text, h.colour ? h.colour : 6);
    zan_print_2(s.current, app.*s.field, 0);
    return;
  }
  // Reached with an empty argument, an unknown key, or sfx_filters without a space after it.
  print_settings_list();
}
