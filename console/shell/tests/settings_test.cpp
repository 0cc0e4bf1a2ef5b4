// The console's section of config.txt, its command line, the fixed-step rule, the display
// transforms and the prompt's history: the shell's pure rules, checked without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/runtime/machine.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"

namespace {

// The application record as a start leaves it, but for the error lines a console started by
// another test printed: that console's start or end frees them.
void clear_app() {
  KelmFile *errors = app.error_log;
  app = zandev_app{};
  app.error_log = errors;
}

// Puts the globals these tests write back to a start, since they outlive a test. The order
// matters: set_default_app_config comes after clear_app, which would wipe whatever it had put in
// app. The engine volume has to be non-zero here, because a "volume" line leaves an engine at 0 as
// it is, and an earlier test ends with it at 0.
void reset_settings() {
  KelmBitmap *frame = shell.video_frame;  // owned by a console started by another test
  shell = ZandevShell{};
  shell.video_frame = frame;
  clear_app();
  cconfig.sound_volume = 256;
  cconfig.headless = 0;
  set_default_app_config();
  pstate.root_path[0] = pstate.cdata_path[0] = 0;
  pstate.exec_mode = EXEC_INTERACTIVE;
  pstate.next_run_param[0] = 0;
}

// Returns what zandev_save_config writes, as a string. The length comes from size, so the buffer
// needs no terminator, and the copy is made before the buffer is destroyed. 1024 is just the
// starting size: the default section is longer than that.
std::string saved_section() {
  KelmFile *f = kelm_create_buffer(1024);
  zandev_save_config(f);
  std::string s(reinterpret_cast<const char *>(f->data), (size_t)f->size);
  kelm_destroy_buffer(f);
  return s;
}

void load_lines(const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.rfind("//", 0) != 0) zandev_load_config(line.c_str());
    start = end + 1;
  }
}

// Runs process_arguments on a made-up command line with the program name in front. The pointers
// are taken after the insert, which may move the strings, and they hold only until parse returns.
// Unlike main's argv there is no null entry after the last one, so argc alone marks the end.
void parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zandev");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  process_arguments((int)argv.size(), argv.data());
}

// Gives the settings values unlike their defaults, for instance gif_len 30 against 16 and
// tab_width 3 against 1, then saves, resets and loads. A setting that is not written or not read
// back therefore comes out at its default and fails the comparison.
TEST(ShellConfig, SectionReadsBackEverythingButTheResetMode) {
  reset_settings();
  app.volume = 128;
  snprintf(pstate.root_path, sizeof pstate.root_path, "/tmp/carts/");
  snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "/tmp/cdata/");
  app.joystick_index = 2;
  app.merge_joysticks = 3;
  for (int i = 0; i < 25; i++) app.button_keys[i] = 100 + i;
  shell.live_notes = 1;
  shell.cursor_snap = 1;
  app.gui_theme = THEME_DARK;
  app.screenshot_scale = 5;
  app.gif_scale = 4;
  app.gif_len = 30;
  app.gif_reset_mode = GIF_RESET_AFTER_SAVE;
  app.host_framerate_control = HOST_FRAMERATE_BY_HOST;
  app.browse_filter = 1;
  shell.boot_to_browse = 1;
  app.tab_width = 3;
  app.draw_tabs = 1;
  shell.record_activity_log = 0;
  shell.allow_function_keys = 0;
  shell.check_for_cart_updates = 0;
  shell.flip_ampersand = 1;
  shell.auto_hide_mouse_cursor = 9;
  app.aggressive_backups = 1;
  shell.periodic_backups = 7;
  shell.transform_screen = 133;
  shell.gfx_grid_lines = 16;
  shell.capture_timestamps = 1;
  shell.max_prefetch_threads = 2;
  cart_accept_future = 1;
  // Copies are needed because reset_settings below overwrites both globals before the comparison.
  const ZandevShell want = shell;
  const zandev_app want_app = app;
  const std::string text = saved_section();
  // rfind with position 0 can match at the start alone, so this checks how the section begins.
  EXPECT_EQ(text.rfind("version 0.2.7\n\n// audio volume: 0..256 \nvolume 128\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("button_keys 100 101 102 "), std::string::npos);
  // The last of the 25 keys is 100 + 24, and it too is followed by a space before the line ends.
  EXPECT_NE(text.find("124 \n\n"), std::string::npos);
  // This line is in the text because the setting is 1 here; the default section in the next test
  // has no flip_ampersand line at all.
  EXPECT_NE(text.find("flip_ampersand 1\n\n"), std::string::npos);

  // Without this reset the globals would still hold the values set above, and the checks would
  // pass even if nothing were loaded.
  reset_settings();
  load_lines(text);
  EXPECT_STREQ(pstate.root_path, "/tmp/carts/");
  EXPECT_STREQ(pstate.cdata_path, "/tmp/cdata/");
  EXPECT_EQ(app.volume, 128);
  EXPECT_EQ(cconfig.sound_volume, 128);
  for (int i = 0; i < 25; i++) EXPECT_EQ(app.button_keys[i], want_app.button_keys[i]);
  // Pointers to members let one loop compare the same field in the loaded record and in the copy.
  // A new int32_t setting needs an entry here and a value of its own above, or its round trip goes
  // unchecked.
  const int32_t ZandevShell::*fields[] = {
      &ZandevShell::live_notes,          &ZandevShell::cursor_snap,
      &ZandevShell::boot_to_browse,      &ZandevShell::record_activity_log,
      &ZandevShell::allow_function_keys, &ZandevShell::check_for_cart_updates,
      &ZandevShell::flip_ampersand,      &ZandevShell::auto_hide_mouse_cursor,
      &ZandevShell::periodic_backups,    &ZandevShell::transform_screen,
      &ZandevShell::gfx_grid_lines,      &ZandevShell::capture_timestamps,
      &ZandevShell::max_prefetch_threads};
  for (auto f : fields) EXPECT_EQ(shell.*f, want.*f);
  const int32_t zandev_app::*app_fields[] = {&zandev_app::joystick_index,
                                             &zandev_app::merge_joysticks,
                                             &zandev_app::gui_theme,
                                             &zandev_app::screenshot_scale,
                                             &zandev_app::gif_scale,
                                             &zandev_app::gif_len,
                                             &zandev_app::host_framerate_control,
                                             &zandev_app::browse_filter,
                                             &zandev_app::tab_width,
                                             &zandev_app::draw_tabs,
                                             &zandev_app::aggressive_backups};
  for (auto f : app_fields) EXPECT_EQ(app.*f, want_app.*f);
  EXPECT_EQ(app.gif_reset_mode, GIF_KEEP_RECORDING);  // written, never read back
  EXPECT_EQ(cart_accept_future, 1);
}

// The section as a fresh console writes it: every setting at its default, in its place, with
// its comment, word for word.
TEST(ShellConfig, DefaultsAreWrittenWordForWord) {
  reset_settings();
  // Empty paths still get their key and a space, so "root_path " ends in a blank. The spacing is
  // not uniform: some entries have an extra newline before their comment, and screenshot_scale and
  // gif_scale share one comment with a single newline between them.
  const std::string want =
      "version 0.2.7\n\n"
      "// audio volume: 0..256 \n"
      "volume 256\n\n"
      "\n// Location of zandev's root folder\n"
      "root_path \n\n"
      "\n// Location of cartridge save data\n"
      "cdata_path \n\n"
      "\n// Specify which player index joystick control begins at (0..7)\n"
      "joystick_index 0\n\n"
      "\n// Treat the first n controllers as if they were a single merged controller\n"
      "// e.g. merge_joysticks 2 --> P0 gets controllers 0,1, P1 gets controller 2..\n"
      "merge_joysticks 0\n\n"
      "\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5, menu_button, player2 0..5, "
      "player3 0..5\n"
      "button_keys 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n\n"
      "// Play notes as they are plotted in frequency mode\n"
      "live_notes 0\n\n"
      "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n"
      "cursor_snap 0\n\n"
      "// 0 default  1 dark blue background in code editor  2 black background in code editor   3 gray "
      "background in code editor   \n"
      "gui_theme 0\n\n"
      "// scale of screenshots and gifs // 2 means 256x256\n"
      "screenshot_scale 3\n"
      "gif_scale 3\n\n"
      "// maximum gif length in seconds (0..120; 0 means no gif recording)\n"
      "gif_len 16\n\n"
      "// when 1, reset the recording when pressing ctrl-9 (useful for creating a non-overlapping sequence)\n"
      "gif_reset_mode 0\n\n"
      "// 0 for off. 1 for auto. 2 to allow control of a cart's framerate due to host machine's cpu "
      "capacity\n"
      "host_framerate_control 1\n\n"
      "// filter browser cartridges\n"
      "// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n"
      "browse_filter 0\n\n"
      "// 0 off   1 on: always start in browser (same as zandev -browse)\n"
      "boot_to_browse 0\n\n"
      "// tab display width (1 ~ 4 spaces)\n"
      "tab_width 1\n\n"
      "// 0 off 1 on: draw tab characters as small vertical lines\n"
      "draw_tabs 0\n\n"
      "// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
      "[appdata]/activity.log.txt)\n"
      "record_activity_log 1\n\n"
      "// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n"
      "allow_function_keys 1\n\n"
      "// 0 off 1 on: automatically check for a newer version of a hub cart each time it is run.\n"
      "check_for_cart_updates 1\n\n"
      "// hide mouse cursor for n seconds when typing.\n"
      "auto_hide_mouse_cursor 5\n\n"
      "// 0 off 1 on: backup with a new timestamped filename on every run\n"
      "// normally not needed -- was used for debugging crash-on-run\n"
      "aggressive_backups 0\n\n"
      "// back up cartridge in editor every n minutes when not idle (0 for no periodic backups)\n"
      "periodic_backups 20\n\n"
      "// global screen transformations:\n"
      "//  129 flip horizontally\n"
      "//  130 flip vertically\n"
      "//  133 rotate CW 90 degrees\n"
      "//  134 rotate CW 180 degrees\n"
      "//  135 rotate CW 270 degrees\n"
      "transform_screen 0\n\n"
      "// 0 off  > 1: colour to draw pixel grid in the gfx editor at zoom:8 and zoom:4 (16 for black)\n"
      "gfx_grid_lines 0\n\n"
      "// file naming for screenshot / gif / wav captures\n"
      "// 0 sequential (foo_0.png, foo_1.png)    1 timestamp (foo_20240115_120823.png)\n"
      "capture_timestamps 0\n\n"
      "// how many threads to use for downloading carts in the background while in browser\n"
      "// 0 to turn off pre-fetching -> carts are only downloaded once they are selected\n"
      "max_prefetch_threads 4\n\n"
      "// 1 to allow cartridges to load even if created by a future version of Zandev\n"
      "accept_future 0\n\n"
      "// the cart library: its web host (lists, cart info, carts) and its cart file host\n"
      "browse_web_host https://carts.vantorel.net\n"
      "browse_file_host https://files.vantorel.net\n\n";
  // The whole text is compared, so a change to a setting's wording, order, spacing or default in
  // zandev_save_config needs the same change in the string above.
  EXPECT_EQ(saved_section(), want);
}

TEST(ShellConfig, LineRules) {
  reset_settings();
  // A muted engine stays muted; the console volume still changes.
  cconfig.sound_volume = 0;
  zandev_load_config("volume 0");
  EXPECT_EQ(app.volume, 0);
  EXPECT_EQ(cconfig.sound_volume, 0);
  zandev_load_config("volume 200");
  EXPECT_EQ(app.volume, 200);
  EXPECT_EQ(cconfig.sound_volume, 0);

  // content_filter is another key for browse_filter with its values one higher: 2 turns the filter
  // on as 1, and 1 turns it off as 0.
  zandev_load_config("content_filter 2");
  EXPECT_EQ(app.browse_filter, 1);
  zandev_load_config("content_filter 1");
  EXPECT_EQ(app.browse_filter, 0);
  zandev_load_config("browse_filter 1");
  EXPECT_EQ(app.browse_filter, 1);

  // The 9s show which entries a short list reaches: three numbers replace entries 0 to 2, and
  // entry 3 keeps its old value.
  for (int i = 0; i < 25; i++) app.button_keys[i] = 9;
  zandev_load_config("button_keys 1 2 3");
  EXPECT_EQ(app.button_keys[0], 1);
  EXPECT_EQ(app.button_keys[2], 3);
  EXPECT_EQ(app.button_keys[3], 9);

  // Values that do not parse leave the field alone; unknown lines are ignored.
  zandev_load_config("gif_len lots");
  EXPECT_EQ(app.gif_len, 16);
  // Nothing is checked after this line or the version line; they need only be taken without
  // trouble. Each saved section starts with a version line, so loading meets one.
  zandev_load_config("no_such_key 4");
  zandev_load_config("version 0.2.7");
  // Unescaped, the value is \tmp\\games with a blank on either side. The blanks go, backslashes
  // become slashes, the doubled one shrinks to one, and a closing slash is added.
  zandev_load_config("root_path  \\tmp\\\\games ");
  EXPECT_STREQ(pstate.root_path, "/tmp/games/");
}

// Options land in globals, so each group starts from a reset; otherwise a cart name or flag from
// the group before could satisfy a check.
TEST(ShellArguments, OptionTable) {
  reset_settings();
  parse({"-volume", "300", "-gif_len", "-run", "cart.kq", "other.kq"});
  EXPECT_EQ(app.volume, 256);
  EXPECT_EQ(app.gif_len, 16);  // dropped: an option followed
  EXPECT_EQ(shell.run_at_boot, 1);
  // The first plain argument is the cart; other.kq does not replace it.
  EXPECT_STREQ(shell.cart_argument, "cart.kq");

  reset_settings();
  parse({"-volume", "-4"});
  EXPECT_EQ(app.volume, 0);  // a negative number is a value, limited to 0..256
  reset_settings();
  parse({"-volume", "x"});
  EXPECT_EQ(app.volume, 0);  // not a number counts as 0

  reset_settings();
  // If -windowed did not take the "1", that would be the first plain argument and become the cart.
  parse({"-windowed", "1", "game.kq"});  // an engine option swallows its value
  EXPECT_STREQ(shell.cart_argument, "game.kq");

  reset_settings();
  // The export text is a single argument and is taken although it begins with a dash, unlike the
  // -run after -gif_len above, which made that option give up its value.
  parse({"-export", "-f out.html", "c.kq"});
  EXPECT_STREQ(shell.export_spec, "-f out.html");
  EXPECT_STREQ(shell.cart_argument, "c.kq");
  EXPECT_EQ(cconfig.headless, 1);

  reset_settings();
  // Neither ">" nor the name after it takes the place of a.kq.
  parse({"-x", "a.kq", ">", "b.kq"});
  EXPECT_EQ(pstate.exec_mode, EXEC_HEADLESS);
  EXPECT_EQ(shell.run_at_boot, 1);
  EXPECT_STREQ(shell.cart_argument, "a.kq");

  reset_settings();
  // With no cart named, the run flag is still set and the cart argument is an empty string.
  parse({"-run"});
  EXPECT_STREQ(shell.cart_argument, "");
  EXPECT_EQ(shell.run_at_boot, 1);

  reset_settings();
  // "level 3" is one argument and keeps its space. start_in_browser comes on with -kiosk, without
  // a -browse in the list. The root path is tidied as in a config line: the double slash shrinks
  // and a closing one is added.
  parse({"-p", "level 3", "-displays_x", "3", "-kiosk", "-root_path", "/srv//carts"});
  EXPECT_STREQ(pstate.next_run_param, "level 3");
  EXPECT_EQ(app.displays_x, 3);
  EXPECT_EQ(shell.kiosk_mode, 1);
  EXPECT_EQ(app.start_in_browser, 1);
  EXPECT_STREQ(pstate.root_path, "/srv/carts/");
}

// A display is 128 by 128, and a count of 0 is treated as 1. Twelve displays across would be 1536
// pixels, but the width stops at 1024, which is eight. With the tv frame on, the size is 144 by
// 136 even though 3 by 2 displays are asked for.
TEST(ShellArguments, BackPageSizes) {
  struct Case {
    int dx, dy, tv, w, h;
  } cases[] = {{0, 0, 0, 128, 128},
               {3, 0, 0, 384, 128},
               {12, 2, 0, 1024, 256},
               {3, 2, 1, 144, 136},
               {1, 1, 0, 128, 128}};
  for (const Case &c : cases) {
    app.displays_x = c.dx;
    app.displays_y = c.dy;
    app.tv_frame = c.tv;
    int w, h;
    zandev_back_page_size(&w, &h);
    EXPECT_EQ(w, c.w) << c.dx << "x" << c.dy;
    EXPECT_EQ(h, c.h) << c.dx << "x" << c.dy;
  }
  // Takes the last case's display counts and tv frame out of the shared record, so later tests do
  // not inherit them.
  clear_app();
}

// The accumulator counts in 65536ths of a step. 16 ms gives 16 * 65536 / 1000 = 1048 after
// truncation, and 1048 * 30 = 31440, a little under half of 65536.
TEST(ShellUpdate, StepAccumulator) {
  // 30 fps, 16 ms updates: 1048 * 30 per update, so a step about every second update.
  EXPECT_EQ(zandev_step_accumulate(0, 16, 30, 30), 31440);
  // The first update counts 32000 ms and is capped at once; 60 fps allows two steps.
  EXPECT_EQ(zandev_step_accumulate(0, 32000, 30, 30), 0x1FFFF);
  // 0x20000 is exactly two steps, while the 0x1FFFF at 30 fps is one unit short of two and so
  // yields one.
  EXPECT_EQ(zandev_step_accumulate(0, 32000, 60, 60), 0x20000);
  // 1000000 * 65536 is far beyond 32 bits, yet the result must be the cap and not a wrapped
  // number.
  EXPECT_EQ(zandev_step_accumulate(0, 1000000, 15, 15), 0x1FFFF);
  // Negative elapsed time adds nothing: the half step already gathered stays as it was.
  EXPECT_EQ(zandev_step_accumulate(0x8000, -5, 30, 30), 0x8000);
}

TEST(ShellScreen, DisplayModes) {
  KelmBitmap *b = kelm_create_bitmap(128, 128, 8);
  auto fill = [b] {
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) b->rows[y][x] = (uint8_t)((x / 64) + 2 * (y / 64));  // quarters 0..3
  };
  fill();
  apply_draw_mode(b, 3);  // the top-left quarter fills the screen
  // The strides of 17 and 13 sample all four quarters without testing each pixel.
  for (int y = 0; y < 128; y += 17)
    for (int x = 0; x < 128; x += 13) ASSERT_EQ(b->rows[y][x], 0);
  // Mode 3 left the bitmap all 0, on which the mirror checks below would pass whatever mode 7 did.
  // After refilling, the two corners checked hold 3 and 1 until they are overwritten.
  fill();
  apply_draw_mode(b, 7);  // top-left quarter mirrored into all four
  EXPECT_EQ(b->rows[127][127], 0);
  EXPECT_EQ(b->rows[0][127], 0);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) b->rows[y][x] = (uint8_t)(x == 0 && y == 0 ? 9 : 0);
  // From here one marked pixel is followed from mode to mode, so each check relies on where the
  // previous call left it. The 270 degree turn, for example, undoes this one and brings the mark
  // back to the top left.
  apply_draw_mode(b, 133);  // 90 degrees clockwise: top-left goes to top-right
  EXPECT_EQ(b->rows[0][127], 9);
  apply_draw_mode(b, 135);
  EXPECT_EQ(b->rows[0][0], 9);
  apply_draw_mode(b, 134);  // 180 degrees
  EXPECT_EQ(b->rows[127][127], 9);
  // The mark goes from the bottom right back to the top left, so this mode reverses both axes.
  apply_draw_mode(b, 131);
  EXPECT_EQ(b->rows[0][0], 9);
  // These modes must leave the mark where it is; each call works on the result of the one before.
  for (int m : {4, 128, 132, 0x44}) {
    apply_draw_mode(b, m);
    EXPECT_EQ(b->rows[0][0], 9) << m;
  }
  kelm_destroy_bitmap(b);
}

TEST(ShellPrompt, HistoryStoringRule) {
  // The history is shared by the whole process, so it is emptied before counting and again at the
  // end.
  zandev_clear_history();
  store_command("");
  EXPECT_EQ(zandev_history_count(), 0);
  store_command("ls");
  store_command("ls");  // same as the newest: not stored again
  store_command("run");
  EXPECT_EQ(zandev_history_count(), 2);
  // Entries are numbered from 1, the newest, back towards the oldest.
  EXPECT_STREQ(zandev_history_entry(1), "run");
  EXPECT_STREQ(zandev_history_entry(2), "ls");
  // 302 commands have now been stored but 256 are kept, so "ls" and "run" drop out. The oldest one
  // left is 299 - 255 = 44.
  for (int i = 0; i < 300; i++) store_command(std::to_string(i).c_str());
  EXPECT_EQ(zandev_history_count(), 256);
  EXPECT_STREQ(zandev_history_entry(1), "299");
  EXPECT_STREQ(zandev_history_entry(256), "44");
  zandev_clear_history();
}

// 16 is the lowest code accepted, but escape, 27, is refused although it lies above that. Codes
// past ASCII, such as 200, count as input.
TEST(ShellPrompt, InputCharacters) {
  EXPECT_EQ(is_input_char(16), 1);
  EXPECT_EQ(is_input_char(15), 0);
  EXPECT_EQ(is_input_char(27), 0);
  EXPECT_EQ(is_input_char(200), 1);
}

}  // namespace
