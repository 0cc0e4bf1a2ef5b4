// The whole machine in-process under SDL's dummy video driver (or the driver TV_TEST_VIDEO
// names, x11 under Xvfb): it boots from the data file
// through the boot screen to the desktop with the terminal, keys injected into SDL's event
// queue reach the terminal, and a typed print(1+1) shows 2 in the window manager's picture.
// The same machine booted as an exported player shows its cart's error in its window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/host/host.h"
#include "workstation/host/tests/sdl_events.h"
#include "workstation/kernel/video.h"

namespace {

// Where the 3x5 glyph (rows as octal digits, 4 the left column) stands in colour `fg` on
// `bg` in the picture, with a background column on each side; -1 when nowhere.
int find_glyph(const uint32_t *pic, const char *rows, uint32_t fg, uint32_t bg) {
  for (int y = 0; y + 5 <= 270; y++)
    for (int x = 1; x + 4 < 480; x++) {
      bool match = true;
      for (int r = 0; r < 5 && match; r++)
        for (int c = -1; c < 4 && match; c++) {
          const bool lit = c >= 0 && c < 3 && ((rows[r] - '0') >> (2 - c) & 1);
          match = (pic[(y + r) * 480 + x + c] & 0xFFFFFF) == (lit ? fg : bg);
        }
      if (match) return y * 480 + x;
    }
  return -1;
}

void push_text(const char *text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

// Starts the machine with the per-user folder `home`, under the dummy video driver unless
// TV_TEST_VIDEO names another.
void start_machine(const std::string &home) {
  const char *driver = getenv("TV_TEST_VIDEO");
  setenv("SDL_VIDEODRIVER", driver != nullptr ? driver : "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A runaway line stops after a few looks of the machine's own clock, not the 3000 the default
  // limit takes: what the test waits for then comes in the same frames on any host.
  vt_test::write_file(home + "/tarvolin_config.txt", "mount / " + home + "/drive\ncall_time_limit 3\n");
  std::string a0 = "tarvolin", a1 = "-home", a2 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  tarvolin_install_services();
  tarvolin_start(3, argv);
}

// Frames until the window manager and the boot are ready (at most 400).
bool run_to_desktop() {
  for (int f = 0; f < 400 && !(app_run.wm_ready && app_run.boot_finished); f++) system_frame();
  return app_run.wm_ready && app_run.boot_finished;
}

TEST(Desktop, BootsToTheTerminalAndRunsATypedLine) {
  const std::string home = vt_test::make_temp_dir("tvdesk");
  start_machine(home);

  bool saw_boot_screen = false;
  for (int f = 0; f < 400 && !(app_run.wm_ready && app_run.boot_finished); f++) {
    system_frame();
    if (f == 60) saw_boot_screen = display_pal[8] == 0xFF004D;  // the boot palette
  }
  EXPECT_TRUE(saw_boot_screen);
  ASSERT_TRUE(app_run.wm_ready && app_run.boot_finished);
  ASSERT_TRUE(tvhost::host_has_window());
  for (int f = 0; f < 5; f++) system_frame();

  constexpr uint32_t kText = 0xf2f0d8, kTerminal = 0x1a1c2c, kDesktop = 0x3b2d5a;
  EXPECT_EQ(back_page[270 * 480 - 1] & 0xFFFFFF, kDesktop);
  EXPECT_EQ(back_page[100 * 480 + 100] & 0xFFFFFF, kTerminal);
  const char *kTwo = "71747";
  EXPECT_EQ(find_glyph(back_page, kTwo, kText, kTerminal), -1);

  push_text("print(1+");
  push_text("1)");
  push_key(SDL_SCANCODE_RETURN);
  for (int f = 0; f < 10; f++) system_frame();
  EXPECT_NE(find_glyph(back_page, kTwo, kText, kTerminal), -1) << "no 2 on the terminal";
  const std::string log = vt_test::read_file(home + "/log.txt");
  EXPECT_NE(log.find(" -> using embedded rom\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SYSTEM ERROR"), std::string::npos) << log;

  // Focus: lost only by an event of this window, given back by its own
  auto window_event = [](uint8_t event, uint32_t id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.windowID = id;
    SDL_PushEvent(&e);
    system_frame();
  };
  app_run.focus = 1;
  window_event(SDL_WINDOWEVENT_FOCUS_LOST, tvhost::host_window_id() + 1);
  EXPECT_EQ(app_run.focus, 1);
  window_event(SDL_WINDOWEVENT_MINIMIZED, tvhost::host_window_id());
  EXPECT_EQ(app_run.focus, 0);
  window_event(SDL_WINDOWEVENT_FOCUS_GAINED, tvhost::host_window_id());
  EXPECT_EQ(app_run.focus, 1);
  vt_test::remove_tree(home);
}

// One frame, with what the program printed (printh) added to `printed`.
std::string printed;
void frame() {
  testing::internal::CaptureStdout();
  system_frame();
  printed += testing::internal::GetCapturedStdout();
}

// Types `line` at the terminal (in pieces, as a text event holds at most 31 bytes) and
// presses Enter, a frame after each.
void type_line(const std::string &line) {
  for (size_t at = 0; at < line.size(); at += 31) {
    push_text(line.substr(at, 31).c_str());
    frame();
  }
  push_key(SDL_SCANCODE_RETURN);
  frame();
}

// Frames until the program has printed `text`, pressing Enter every tenth frame, since the
// terminal takes no new line while one runs; at most `frames`. What was printed up to it is
// taken away.
bool run_until_printed(const std::string &text, int frames) {
  for (int f = 0; f < frames && printed.find(text) == std::string::npos; f++) {
    if (f % 10 == 9) push_key(SDL_SCANCODE_RETURN);
    frame();
  }
  const size_t at = printed.find(text);
  if (at == std::string::npos) return false;
  printed.erase(0, at + text.size());
  return true;
}

// Pixels of the picture in the terminal's error colour.
long error_pixels() {
  const uint32_t red = display_pal[11] & 0xFFFFFF;
  return std::count_if(back_page, back_page + 480 * 270, [&](uint32_t c) { return (c & 0xFFFFFF) == red; });
}

// A typed line that runs away (a pattern that backtracks for ever) or takes all the memory
// there is stops with its error; the terminal keeps its variables, its history and its window.
TEST(Desktop, ATypedLineThatRunsAwayLeavesTheTerminalItsState) {
  const std::string home = vt_test::make_temp_dir("tvdesk");
  start_machine(home);
  ASSERT_TRUE(run_to_desktop());
  for (int f = 0; f < 5; f++) frame();  // the terminal opens
  type_line("a = 5");
  type_line("printh('start ' .. a)");
  ASSERT_TRUE(run_until_printed("start 5\n", 200));
  const char *runaway[] = {
      "string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b')",
      "t={} for i=1,1e8 do t[i]=i end",
  };
  for (const char *line : runaway) {
    const long red = error_pixels();
    type_line(line);
    type_line("printh('still ' .. a)");
    EXPECT_TRUE(run_until_printed("still 5\n", 6000)) << line;
    for (int f = 0; f < 3; f++) frame();
    EXPECT_GT(error_pixels(), red) << line << ": no error shown";
    // the line before is still in the history: up, then Enter, runs it again
    push_key(SDL_SCANCODE_UP);
    EXPECT_TRUE(run_until_printed("still 5\n", 100)) << line;
  }
  const std::string log = vt_test::read_file(home + "/log.txt");
  EXPECT_EQ(log.find("terminal (error)"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  vt_test::remove_tree(home);
}

// The lines of text in colour fg on black in the picture, read a 4x7 cell at a time (in the
// system font) from column x0, top to bottom.
std::vector<std::string> read_lines(int x0, uint32_t fg) {
  const auto &font = tv_screen::font();
  const auto glyph_at = [&](int x, int y) -> char {
    for (const auto &[c, rows] : font) {
      bool match = true;
      for (int r = 0; r < 7 && match; r++)
        for (int col = 0; col < 4 && match; col++) {
          const bool lit = r < 5 && col < 3 && ((rows[r] - '0') >> (2 - col) & 1);
          match = tv_screen::pixel(x + col, y + r) == (lit ? fg : 0u);
        }
      if (match) return c;
    }
    return 0;
  };
  std::vector<std::string> lines;
  for (int y = 0; y + 7 <= 270; y++) {
    std::string line;
    for (int x = x0; x + 4 <= 480; x += 4) {
      const char c = glyph_at(x, y);
      if (c == 0) break;
      line += c;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) continue;
    lines.push_back(line);
    y += 6;
  }
  return lines;
}

// `text` without its spaces and line ends, so that a word broken at the end of a line reads on.
std::string squeezed(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// An exported player run in-process (its sysrom.dat holding the data file's runtime cart and a
// text cart of `code`), up to the point where its cart's display is shown, or its cart failed.
bool boot_player(const std::string &home, const std::string &code) {
  start_machine(home);
  const Buffer *runtime = get_dat_file(2);
  if (runtime == nullptr) return false;
  std::string quoted;  // the cart's text form quotes main.lua as one string
  for (char c : code)
    quoted += c == '"' || c == '\\' ? std::string("\\") + c : c == '\n' ? "\\n" : std::string(1, c);
  const std::string cart = "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n\"" +
                           quoted + "\"\n:: [eoc]\n";
  auto be32 = [](size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::string sysrom = be32(6) + "failer" + be32(runtime->length) +
                             std::string(reinterpret_cast<const char *>(runtime->data), runtime->length) +
                             be32(cart.size()) + cart + be32(4) + be32(0);
  if (!vt_test::write_file(home + "/sysrom.dat", sysrom) || !load_player_data((home + "/sysrom.dat").c_str()))
    return false;
  config.use_system_rom = 1;
  app_run.reboot_requested = 1;
  for (int f = 0;
       f < 600 && !(app_run.wm_ready && app_run.boot_finished && (config.view_w > 0 || app_run.run_failed));
       f++)
    frame();
  return app_run.wm_ready && app_run.boot_finished;
}

// A windowed player whose cart stops with an error shows the message in place of the cart's
// display: the window keeps its size and the scale it showed the cart at, and every word of
// the message (what failed and where) stands inside the part of the picture the window shows,
// however long the message's lines are. A message longer than that part holds ends in "...".
TEST(Desktop, APlayersErrorKeepsItsScaleAndStaysInsideTheWindow) {
  const std::string sentence =
      "the ship ran out of fuel while computing_the_landing_position_of_the_player_after_the_long_jump "
      "over the river, so nothing more can be drawn";
  struct Case {
    const char *what;
    std::string code, says;  // the words the picture shows, in order; "" when it is cut short
    bool shown;              // the error comes after the cart's display has been shown
  } cases[] = {
      {"in _draw",
       // ten frames after the boot screen has given way to the cart's display
       "n = 0\nfunction _draw()\n  cls(1)\n  if stat(985) != 0 then n += 1 end\n  if n == 10 then error(\"" +
           sentence + "\") end\nend\n",
       "*runtime error /ram/cart/main.lua:5: " + sentence +
           " stack traceback: /ram/cart/main.lua:5: in function '_draw'",
       true},
      {"in the main chunk, before any display was shown",
       "local t = nil\nt.field_of_a_table_that_is_not_there_at_all_in_this_cart = 1\n",
       "*runtime error /ram/cart/main.lua:2: attempt to index a nil value (local 't') stack traceback: "
       "/ram/cart/main.lua:2: in local 'main'",
       false},
      {"a message too long for the display", "function _draw() error(string.rep(\"word \", 900)) end", "",
       false},
  };
  const std::string home = vt_test::make_temp_dir("tvplayerr");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    printed.clear();
    ASSERT_TRUE(boot_player(home, c.code));
    const int W = tvhost::sdl_window_w, H = tvhost::sdl_window_h;
    const tvhost::HostRect before = tvhost::dest_rect_for(W, H);
    const bool showed = config.view_w > 0;
    if (c.shown) {
      EXPECT_TRUE(showed);
    }
    for (int f = 0; f < 300 && !app_run.run_failed; f++) frame();
    ASSERT_TRUE(app_run.run_failed);
    for (int f = 0; f < 3; f++) frame();

    // the window, and the picture's scale in it, as they were while the cart ran (a cart that
    // never showed its display gets a cart's usual 256x160)
    EXPECT_EQ(tvhost::sdl_window_w, W);
    EXPECT_EQ(tvhost::sdl_window_h, H);
    tvhost::HostRect r;
    tvhost::get_dest_rect(&r);
    if (showed) {
      EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}),
                std::vector<int>({before.x, before.y, before.w, before.h}));
    } else {
      EXPECT_EQ(std::vector<int>({config.view_w, config.view_h}), std::vector<int>({256, 160}));
    }
    const int k = r.w / 480;
    EXPECT_EQ(k, std::max(1, std::min(W / 256, H / 160)))
        << "the scale of a 256x160 display in " << W << "x" << H;

    // every pixel of the message within the part of the picture the window shows
    const uint32_t fg = display_pal[11] & 0xFFFFFF;
    int left = 480, right = -1, top = 270, bottom = -1;
    for (int y = 0; y < 270; y++)
      for (int x = 0; x < 480; x++)
        if ((back_page[y * 480 + x] & 0xFFFFFF) == fg)
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
          bottom = std::max(bottom, y);
    ASSERT_GE(right, 0) << "no message";
    EXPECT_GE(r.x + k * left, 0);
    EXPECT_LE(r.x + k * (right + 1), W);
    EXPECT_GE(r.y + k * top, 0);
    EXPECT_LE(r.y + k * (bottom + 1), H);

    // and all of it can be read
    std::vector<std::string> lines;
    for (int x0 = left; x0 >= left - 3 && lines.empty(); x0--) lines = read_lines(x0, fg);
    std::string shown;
    for (const std::string &l : lines) shown += l + "\n";
    if (!c.says.empty()) {
      EXPECT_EQ(squeezed(shown), squeezed(c.says)) << shown;
      EXPECT_EQ(squeezed(printed), squeezed(c.says)) << "standard output has the same lines";
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "...") << shown;
      EXPECT_EQ(squeezed(shown).find("*runtimeerror/ram/cart/main.lua:1:wordword"), 0u) << shown;
    }
  }
  vt_test::remove_tree(home);
}

}  // namespace
