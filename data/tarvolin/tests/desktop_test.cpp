// The workstation's desktop as a user meets it: the whole machine booted in-process from the
// data file under SDL's dummy video driver (or the driver TV_TEST_VIDEO names, x11 under
// Xvfb), keys and the pointer injected into SDL's event queue, and what the user would see read
// back from the picture the window shows. TV_DESKTOP_SHOTS=folder keeps a PNG of each check.
#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/boot.h"
#include "workstation/host/host.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/video.h"
#include "workstation/lua/lualib.h"

namespace {

constexpr uint32_t kTerminalBg = 0x1a1c2c, kOut = 0xf2f0d8, kIn = 0x9fc46b, kErr = 0xe86a5c;
constexpr uint32_t kDesktop = 0x3b2d5a;
// a window's title bar without and with the focus
constexpr uint32_t kTitle = 0x44444f, kTitleText = 0x9a9aa6, kTitleFocus = 0x3a6fd8;

// The picture's helpers (text, areas, shots, typed text, the pointer) are the editors' too;
// this file's own press() leaves the key down, where the shared one lets it go again.
using tv_screen::Area;
using tv_screen::area_of;
using tv_screen::click;
using tv_screen::find_text;
using tv_screen::frames;
using tv_screen::keep_shot;
using tv_screen::pointer;
using tv_screen::push_key;
using tv_screen::push_text;
using tv_screen::wait_until;

bool on_screen(const std::string &s, uint32_t fg = kOut, uint32_t bg = kTerminalBg) {
  return find_text(s, fg, bg) >= 0;
}

// A key, alone or with a modifier held in the same frame, then a frame for it to arrive.
void press(SDL_Scancode sc, SDL_Scancode mod = SDL_SCANCODE_UNKNOWN) {
  if (mod != SDL_SCANCODE_UNKNOWN) push_key(mod);
  push_key(sc);
  frames(2);
}

// A line typed into the focused window and entered.
void type_line(const std::string &line) {
  push_text(line);
  frames(1);
  press(SDL_SCANCODE_RETURN);
  frames(4);
}

class Desktop : public ::testing::Test {
 protected:
  static inline std::string home, user;
  static inline bool started = false;

  static void SetUpTestSuite() {
    user = tv_screen::shared_user("TV_DESKTOP_HOME", "tvdesk");
    home = user.substr(0, user.rfind('/'));
  }

  void SetUp() override { ASSERT_TRUE(tv_screen::boot_desktop(user, &started)); }

  // A new home for exported players: its drive is the folder itself, and no online host is
  // ever reached.
  static std::string player_home(const std::string &prefix) {
    const std::string dir = vt_test::make_temp_dir(prefix);
    vt_test::write_file(
        dir + "/tarvolin_config.txt",
        "mount / " + dir + "\nweb_host http://127.0.0.1:9\nchannel_host http://127.0.0.1:9\n");
    return dir;
  }

  // The cart /NAME holding `code`, exported from the terminal, and its Linux player run in
  // `dir` (headless with -x, else through the video driver of this program) until it exits.
  static vt_test::RunResult export_and_play(const std::string &dir, const std::string &name,
                                            const std::string &code, bool headless) {
    mkdir((user + "/drive/" + name).c_str(), 0755);
    vt_test::write_file(user + "/drive/" + name + "/main.lua", code + "\n");
    type_line("cls");
    type_line("export /" + name);
    const std::string done = "exported " + name + " to /exports/" + name + ":";
    for (int f = 0; f < 300 && !on_screen(done); f += 10) frames(10);
    vt_test::RunOptions o;
    o.args = {"-home", dir};
    if (headless) o.args.insert(o.args.begin(), "-x");
    o.home = dir;
    o.env = {"SDL_AUDIODRIVER=dummy"};
    o.timeout_seconds = 600;  // a safety net only: the player's own exit is what is waited for
    if (!on_screen(done)) {
      vt_test::RunResult r;
      r.exit_status = 127, r.err = "not exported: " + name;
      return r;
    }
    return vt_test::run_program(user + "/drive/exports/" + name + "/linux/" + name, o);
  }
};

TEST_F(Desktop, OpensWithATerminalThatSaysWhatToType) {
  EXPECT_EQ(back_page[269 * 480 + 479] & 0xFFFFFF, kDesktop);
  EXPECT_TRUE(on_screen("Tarvolin Workstation OS"));
  EXPECT_TRUE(on_screen("Type Lua, or help for commands and keys.", 0x9a9aa6));
  keep_shot("opening");
}

TEST_F(Desktop, TypedLinesShareOneEnvironment) {
  type_line("a=5");
  type_line("store(\"/t.txt\", tostring(a*2))");
  frames(30);
  // the file layer writes its header line in front of the value
  EXPECT_NE(vt_test::read_file(user + "/drive/t.txt").find("10"), std::string::npos);
  type_line("fetch(\"/t.txt\") .. \"!\"");
  EXPECT_TRUE(on_screen("10!"));
  // a local declared at the prompt is there for the next line, and a value is printed
  type_line("local b = a + 1");
  type_line("b * 100");
  EXPECT_TRUE(on_screen("600"));
  type_line("{1, 2, x=3}");
  EXPECT_TRUE(on_screen("{1, 2, x=3}"));
  keep_shot("environment");
}

TEST_F(Desktop, ErrorsShowTheirMessageAndTheTypedLine) {
  type_line("x==");
  EXPECT_TRUE(on_screen("line 1: syntax error near '=='", kErr));
  type_line("error(\"boom\")");
  EXPECT_TRUE(on_screen("line 1: boom", kErr));
  type_line("print(nosuch.x)");
  EXPECT_TRUE(on_screen("line 1: attempt to index a nil value (global 'nosuch')", kErr));
  // a message that names no place gets the line the typed code had reached
  type_line("s = string.rep(\"x\", 4e7)");
  EXPECT_TRUE(on_screen("line 1: not enough memory", kErr));
  keep_shot("errors");
}

TEST_F(Desktop, HistoryClearAndCommands) {
  type_line("40+2");
  EXPECT_TRUE(on_screen("42"));
  press(SDL_SCANCODE_L, SDL_SCANCODE_LCTRL);
  EXPECT_FALSE(on_screen("42"));
  press(SDL_SCANCODE_UP);
  press(SDL_SCANCODE_RETURN);
  frames(3);
  EXPECT_TRUE(on_screen("42")) << "Up brings back the last line";

  type_line("help");
  EXPECT_TRUE(on_screen("run FILE         run a .lua program or a cart in a window of its own"));
  keep_shot("help");
  type_line("cls");
  type_line("help keys");
  // every app's keys, made from the tables the apps dispatch them from, from the top
  for (int i = 0; i < 40; i++) press(SDL_SCANCODE_PAGEUP);
  // (every line of it is checked by the keys' own test)
  EXPECT_TRUE(on_screen("Desktop keys:"));
  EXPECT_TRUE(on_screen("  ctrl+q, alt+f4        quit (asks first about unsaved work)"));
  keep_shot("help_keys");
  type_line("cls");
  type_line("help api draw");
  EXPECT_TRUE(on_screen("  rectfill(x0, y0, x1, y1, [colour])"));
  EXPECT_TRUE(on_screen("  cls([c])"));
  keep_shot("help_api_draw");
  type_line("cls");
  type_line("help rectfill");
  EXPECT_TRUE(on_screen("rectfill(x0, y0, x1, y1, [colour])"));
  EXPECT_TRUE(on_screen("  fills the rectangle between corners x0, y0 and x1, y1", 0x9a9aa6));
  type_line("help _update_buttons");
  EXPECT_TRUE(on_screen("_update_buttons(enabled)"));
  keep_shot("help_function");
  type_line("cls");
  vt_test::write_file(user + "/drive/note.txt", "a note");
  type_line("cd /system");
  type_line("pwd");
  EXPECT_TRUE(on_screen("/system"));
  type_line("ls");
  EXPECT_TRUE(on_screen("boot.lua"));
  EXPECT_TRUE(on_screen("wm/"));
  type_line("cat /note.txt");
  EXPECT_TRUE(on_screen("a note"));
  type_line("cat /nothing.txt");
  EXPECT_TRUE(on_screen("cat: nothing at /nothing.txt", kErr));
  type_line("ps");
  EXPECT_TRUE(on_screen("terminal"));
  type_line("kill 3");
  EXPECT_TRUE(on_screen("kill: 3 is part of the system", kErr));
  keep_shot("commands");
  type_line("cd /");
}

// The typed line edits in place: the cursor moves, keys delete on either side of it, Ctrl+U
// drops what is before it, Tab puts two spaces, a long line wraps onto the next rows, and
// Escape or Ctrl+C drop the line.
TEST_F(Desktop, TheTypedLineEdits) {
  type_line("cls");
  push_text("rint(12345)");
  frames(1);
  press(SDL_SCANCODE_HOME);
  push_text("p");
  frames(1);
  press(SDL_SCANCODE_END);
  press(SDL_SCANCODE_LEFT);
  press(SDL_SCANCODE_LEFT);
  press(SDL_SCANCODE_BACKSPACE);  // the 4
  press(SDL_SCANCODE_DELETE);     // the 5
  press(SDL_SCANCODE_RIGHT);
  push_text(" ");
  frames(1);
  EXPECT_TRUE(on_screen("/> print(123)", kIn));
  press(SDL_SCANCODE_RETURN);
  frames(4);
  EXPECT_TRUE(on_screen("123"));

  push_text("drop this");
  frames(1);
  press(SDL_SCANCODE_U, SDL_SCANCODE_LCTRL);
  push_text("7");
  frames(1);
  press(SDL_SCANCODE_A, SDL_SCANCODE_LCTRL);
  push_text("-");
  frames(1);
  press(SDL_SCANCODE_E, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_TAB);
  push_text("+1");
  frames(1);
  press(SDL_SCANCODE_RETURN);
  frames(4);
  EXPECT_TRUE(on_screen("> -7  +1", kIn));
  EXPECT_TRUE(on_screen("-6"));

  // a line longer than the window's width goes on in the next row
  type_line("cls");
  std::string text = "s = \"";
  while (text.size() < 140) text += "wrap ";
  push_text(text);
  frames(1);
  press(SDL_SCANCODE_LEFT);
  const Area typed = area_of(kIn);
  EXPECT_TRUE(on_screen("/> s = \"wrap wrap", kIn));
  EXPECT_GE(typed.y1 - typed.y0, 7 + 4) << "two rows";
  keep_shot("typed_line");
  press(SDL_SCANCODE_ESCAPE);
  frames(2);
  EXPECT_LT(find_text("wrap wrap", kIn, kTerminalBg), 0) << "Escape drops the line";

  push_text("half typed");
  frames(1);
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(on_screen("> half typed^C", kIn));
  type_line("1+1");
  EXPECT_TRUE(on_screen("2"));
  type_line("cls");
}

// Shift and the arrows select in the typed line; Ctrl+X cuts, Ctrl+V pastes, and Ctrl+C copies
// while there is a selection (and drops the line when there is none). Right Alt types the
// characters a keyboard has there.
TEST_F(Desktop, TheTypedLineSelectsCutsAndPastes) {
  type_line("cls");
  push_text("1234");
  frames(1);
  press(SDL_SCANCODE_LEFT, SDL_SCANCODE_LSHIFT);
  press(SDL_SCANCODE_LEFT, SDL_SCANCODE_LSHIFT);
  keep_shot("typed_selection");
  press(SDL_SCANCODE_X, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_RETURN);
  frames(4);
  EXPECT_TRUE(on_screen("123434"));

  push_text("77");
  frames(1);
  press(SDL_SCANCODE_LEFT, SDL_SCANCODE_LSHIFT);
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_END);
  press(SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_RETURN);
  frames(4);
  EXPECT_TRUE(on_screen("777"));
  EXPECT_FALSE(on_screen("^C", kIn)) << "with a selection Ctrl+C copies";

  push_key(SDL_SCANCODE_RALT);
  push_text("{");
  frames(2);
  push_text("}");
  frames(1);
  press(SDL_SCANCODE_RETURN);
  frames(4);
  EXPECT_TRUE(on_screen("> {}", kIn));
  type_line("cls");
}

TEST_F(Desktop, AStatementGoesOnOverLines) {
  type_line("function twice(x)");
  type_line("return 2 * x end");
  type_line("twice(21)");
  EXPECT_TRUE(on_screen("42"));
}

TEST_F(Desktop, ARunawayLineStopsOnCtrlC) {
  type_line("n = 0 while true do n += 1 end");
  frames(30);
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  frames(6);  // the busy terminal may miss a frame or two
  EXPECT_TRUE(on_screen("stopped", kErr));
  type_line("n > 1000");
  EXPECT_TRUE(on_screen("true"));
}

// `run` starts a program in a window of its own: it shows the program's display, moves with its
// title bar, gets the keys while it has the focus, and its close box ends it.
TEST_F(Desktop, RunShowsAProgramInAWindow) {
  constexpr uint32_t kBlue = 0x5cc0e8, kOrange = 0xf2b35a;
  vt_test::write_file(user + "/drive/p.lua", R"lua(
local colour = 13
function _update()
  local m = _read_message()
  while m do
    if m.event == "mouse" and m.mb == 1 and m.mx == 10 and m.my == 20 then colour = 11 end
    if m.event == "textinput" then colour = 12 end
    m = _read_message()
  end
end
function _draw() cls(colour) end
)lua");
  EXPECT_EQ(area_of(kBlue).count, 0);
  type_line("run /p.lua");
  frames(10);
  Area a = area_of(kBlue);
  // a real X server's pointer may stand over the window: its 16 pixels hide that many of it
  EXPECT_GE(a.count, 256 * 160 - 16);
  EXPECT_LE(a.count, 256 * 160);
  EXPECT_EQ(a.x1 - a.x0 + 1, 256);
  // the title bar names the program; the focus stays with the terminal, where the user typed
  EXPECT_TRUE(on_screen("p", kTitleText, kTitle)) << "the title bar names the program";
  EXPECT_TRUE(on_screen("Tarvolin Workstation OS"));
  keep_shot("run");

  // dragged by its title bar
  pointer(a.x0 + 20, a.y0 - 4, 1);
  pointer(a.x0 - 30, a.y0 - 16, 1);
  pointer(a.x0 - 80, a.y0 - 34, 1);
  pointer(a.x0 - 80, a.y0 - 34, 0);
  frames(2);
  const Area moved = area_of(kBlue);
  EXPECT_EQ(moved.x0, a.x0 - 100);
  EXPECT_EQ(moved.y0, a.y0 - 30);
  a = moved;

  // the focused window gets the pointer, in its own coordinates, and the typing
  click(a.x0 + 10, a.y0 + 20);
  frames(4);
  EXPECT_GE(area_of(0xe86a5c).count, 256 * 160 - 20);
  push_text("z");
  frames(6);
  EXPECT_GE(area_of(kOrange).count, 256 * 160 - 20);  // the pointer stands over it

  // the close box ends the program
  const int before = get_process_count();
  click(a.x1 - 4, a.y0 - 5);
  frames(4);
  EXPECT_EQ(area_of(kOrange).count, 0);
  EXPECT_EQ(get_process_count(), before - 1);
}

// A program that stops with an error keeps its window with the message in it; the rest of
// the desktop goes on.
TEST_F(Desktop, AProgramErrorShowsInItsWindow) {
  vt_test::write_file(user + "/drive/perr.lua", "local t = nil\nprint(t.x)\n");
  type_line("run /perr.lua");
  frames(10);
  EXPECT_TRUE(on_screen("/perr.lua:2: attempt to index a nil value (local 't')", kErr));
  EXPECT_TRUE(on_screen("perr (error)", kTitleText, kTitle));
  keep_shot("program_error");
  click(30, 200);  // back to the terminal
  type_line("1+2");
  EXPECT_TRUE(on_screen("3"));
  // a program that fails before it has a window shows its error in one titled by the program,
  // and running it again replaces that window
  vt_test::write_file(user + "/drive/pboom.lua", "error(\"boom\")\n");
  for (int run = 0; run < 3; run++) {
    click(30, 200);
    type_line("run /pboom.lua");
    frames(10);
  }
  // (the windows' titles, below the top bar)
  EXPECT_EQ(tv_screen::count_text("pboom (error)", kTitleText, kTitle, 11) +
                tv_screen::count_text("pboom (error)", 0xffffff, kTitleFocus, 11),
            1);
  EXPECT_FALSE(on_screen("process ", kTitleText, kTitle));
  keep_shot("program_error_again");
  click(30, 200);
  // a program that does not compile is reported at the prompt, with its line
  vt_test::write_file(user + "/drive/psyn.lua", "x = 1\ny ==\n");
  type_line("run /psyn.lua");
  EXPECT_TRUE(on_screen("/psyn.lua:2: syntax error near '=='", kErr));
}

// A note played at the prompt sounds, on the default instrument.
TEST_F(Desktop, ANoteAtThePromptSounds) {
  type_line("note(60)");
  frames(3);
  EXPECT_TRUE(on_screen("(the note goes on until note() with nothing in the brackets)", 0x9a9aa6));
  type_line("stat(498) > 0, stat(499) == pid()");
  EXPECT_TRUE(on_screen("true  true"));
}

// A cart (a folder with main.lua) runs like a program file, in its own folder.
TEST_F(Desktop, RunStartsACart) {
  vt_test::write_file(user + "/drive/blue.tvq",
                      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n"
                      "--[[vok]]\n\"cls(14) print(pwd())\"\n:: [eoc]\n");
  type_line("run /blue.tvq");
  frames(10);
  EXPECT_GE(area_of(0x3a6fd8).count, 256 * 150);
  EXPECT_TRUE(on_screen("/blue.tvq", 0xffffff, 0x3a6fd8)) << "the cart runs in its folder";
  keep_shot("cart");
}

// `export CART` makes stand-alone players of a cart and says where they are; the Linux player
// (the program itself) runs the cart as `run` does: callbacks, palette and display, in the
// middle of its window. A folder cart is packed whole; what is no cart is refused with a reason.
TEST_F(Desktop, ExportMakesPlayersThatRunTheCart) {
  // the players are programs of their own, run the same whatever drives the desktop's window
  if (getenv("TV_TEST_VIDEO") != nullptr) GTEST_SKIP() << "run once, with the dummy driver";
  const std::string cart = user + "/drive/mygame.tvq";  // a host folder, named as a cart file
  mkdir(cart.c_str(), 0755);
  vt_test::write_file(cart + "/main.lua", R"lua(
local n = 0
function _init() n = 1 end
function _update() n += 1 end
function _draw()
  cls(13)
  circfill(20, 20, 6, 11)
  if n == 3 then
    printh(string.format("drawn %d %d %06x ", pget(1, 1), pget(20, 20), peek4(0x5000 + 4 * 13)) .. fetch("data/note.txt"))
    if stat(315) == 1 then _signal(SIG.quit) end
  end
  -- in a window, once the boot screen has given way: a screenshot of the picture, then quit
  if stat(985) != 0 and not shot then shot = n end
  if shot and n == shot + 3 then
    _signal(SIG.mount_desktop)
    poke2(0x50, 0, 0, 480, 270, 1, 0, 0, 0)
    memset(0x60, 0, 64)
    poke(0x60, ord("player", 1, 6))
    _signal(SIG.screenshot)
  end
  if shot and n == shot + 6 then _signal(SIG.quit) end
end
)lua");
  mkdir((cart + "/data").c_str(), 0755);
  vt_test::write_file(cart + "/data/note.txt", "from a sub-folder");

  // The export writes three players and three archives, which takes seconds: a line says it
  // began, shown for a frame at least before the work holds the terminal, and its result ends it.
  push_text("export /mygame.tvq");
  frames(1);
  push_key(SDL_SCANCODE_RETURN);  // (let go two frames on, as a key is pressed)
  const std::string begun = "export: exporting to /exports/mygame (players for Linux, Windows and macOS";
  bool begun_alone = false;
  for (int f = 0; f < 3000 && !on_screen("exported mygame to /exports/mygame:"); f++) {
    if (f == 2) push_key(SDL_SCANCODE_RETURN, false);
    if (!begun_alone && on_screen(begun, kTitleText)) {
      begun_alone = true;
      keep_shot("export_begun");
    }
    frames(1);
  }
  EXPECT_TRUE(begun_alone) << "no line said the export began before it ended";
  keep_shot("export");
  EXPECT_TRUE(on_screen(begun, kTitleText));
  EXPECT_TRUE(on_screen("exported mygame to /exports/mygame:"));
  EXPECT_TRUE(on_screen("  archives mygame_linux.zip  mygame_windows.zip  mygame_mac.zip"));
  EXPECT_TRUE(on_screen("  on the host: " + user + "/drive/exports/mygame"));
  const std::string out = user + "/drive/exports/mygame";
  for (const char *f : {"/linux/mygame", "/linux/sysrom.dat", "/linux/mygame.png", "/windows/mygame.exe",
                        "/mac/mygame.app/Contents/Info.plist", "/mygame_linux.zip", "/mygame_mac.zip"})
    EXPECT_FALSE(vt_test::read_file(out + f).empty()) << f;

  // a cart file goes into the players as it is
  const std::string text_cart =
      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n\"cls(3)\"\n:: [eoc]\n";
  vt_test::write_file(user + "/drive/teal.tvq", text_cart);
  type_line("cls");
  type_line("export teal.tvq");
  for (int f = 0; f < 300 && !on_screen("exported teal to /exports/teal:"); f += 10) frames(10);
  EXPECT_NE(vt_test::read_file(user + "/drive/exports/teal/linux/sysrom.dat").find(text_cart),
            std::string::npos);
  // an archive that cannot be written is named with why, and the export says it failed
  const std::string linux_zip = user + "/drive/exports/teal/teal_linux.zip";
  ASSERT_EQ(unlink(linux_zip.c_str()), 0);
  ASSERT_EQ(mkfifo(linux_zip.c_str(), 0644), 0);
  type_line("cls");
  type_line("export teal.tvq");
  for (int f = 0; f < 300 && !on_screen("export: not written: /exports/teal/teal_linux.zip is a pipe", kErr);
       f += 10)
    frames(10);
  EXPECT_TRUE(on_screen("export: not written: /exports/teal/teal_linux.zip is a pipe", kErr));
  EXPECT_FALSE(on_screen("exported teal to /exports/teal:"));
  unlink(linux_zip.c_str());

  // refused, with the reason
  type_line("cls");
  type_line("export /nothing");
  EXPECT_TRUE(on_screen("export: nothing at /nothing", kErr));
  type_line("export /exports");
  EXPECT_TRUE(on_screen("export: /exports is not a cart (a .tvq, .tvq.rom or .tvq.png file", kErr));
  // a cart file that cannot be read whole is named as damaged, not as a cart without code
  vt_test::write_file(user + "/drive/cut.tvq",
                      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n");
  type_line("export cut.tvq");
  EXPECT_TRUE(wait_until([] { return on_screen("export: /cut.tvq is damaged", kErr); }, 30));
  keep_shot("export_refusals");
  // bytes named as a cart that do not read back as one make no players
  std::string noise(5000, 'r');
  uint32_t x = 7;
  for (char &c : noise) c = static_cast<char>(' ' + (x = x * 1103515245 + 12345) % 90);
  vt_test::write_file(user + "/drive/rand.tvq.rom", noise);
  type_line("export rand.tvq.rom");
  EXPECT_TRUE(
      on_screen("export: /rand.tvq.rom is not a .tvq.rom cart: its bytes do not read back as one", kErr));
  struct stat st;
  EXPECT_NE(stat((user + "/drive/exports/rand").c_str(), &st), 0);

  // the player, headless: the cart's callbacks run in the desktop's palette
  const std::string player_home = Desktop::player_home("tvplayer");
  mkdir((player_home + "/Desktop").c_str(), 0755);
  vt_test::RunOptions o;
  o.args = {"-x", "-home", player_home};
  o.home = player_home;
  o.env = {"SDL_AUDIODRIVER=dummy"};
  o.timeout_seconds = 600;  // a safety net only: a loaded machine runs a player slowly
  vt_test::RunResult r = vt_test::run_program(out + "/linux/mygame", o);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("drawn 13 11 5cc0e8 from a sub-folder"), std::string::npos) << r.out << r.err;

  // in a window: the cart's display in the middle of the picture, its colours as drawn
  o.args = {"-home", player_home};
  o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
  r = vt_test::run_program(out + "/linux/mygame", o);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  const std::string shot = player_home + "/Desktop/tarvolin_desktop/player.png";
  ASSERT_EQ(lodepng_decode32_file(&px, &w, &h, shot.c_str()), 0u) << shot << r.out << r.err;
  ASSERT_EQ(w * h, 480u * 270);
  const auto at = [&](int x, int y) {
    const unsigned char *p = px + 4 * (y * 480 + x);
    return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  EXPECT_EQ(at(2, 2), 0u);                        // around the cart's 256x160 display
  EXPECT_EQ(at(112 + 250, 55 + 150), 0x5cc0e8u);  // colour 13
  EXPECT_EQ(at(112 + 20, 55 + 20), 0xe86a5cu);    // the circle, colour 11
  EXPECT_EQ(at(112 + 256, 55 + 150), 0u);
  free(px);
  vt_test::remove_tree(player_home);
}

// Two carts of one name (a folder and a cart file, a cart in a folder and one at the top) export
// to one folder: the second asks before it replaces the first one's players, and only y
// replaces them (n, Enter and Escape keep them); a cart exported again replaces its own at once.
TEST_F(Desktop, ExportAsksBeforeReplacingAnotherCartsPlayers) {
  const std::string d = user + "/drive";
  mkdir((d + "/twin").c_str(), 0755);
  vt_test::write_file(d + "/twin/main.lua", "printh(\"the folder twin\")\n");
  const std::string text_cart =
      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n\"printh(2)\"\n:: "
      "[eoc]\n";
  vt_test::write_file(d + "/twin.tvq", text_cart);
  const std::string sysrom = d + "/exports/twin/linux/sysrom.dat";
  auto exported = [] {
    for (int f = 0; f < 300 && !on_screen("exported twin to /exports/twin:"); f += 10) frames(10);
    return on_screen("exported twin to /exports/twin:");
  };
  type_line("cls");
  type_line("export /twin");
  ASSERT_TRUE(exported());
  const std::string first = vt_test::read_file(sysrom);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(vt_test::read_file(d + "/exports/twin/exported_from.txt"), "/twin\n");
  const char *question = "export: /exports/twin holds the players of /twin, another cart named twin: replace";
  for (SDL_Scancode keep : {SDL_SCANCODE_N, SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}) {
    SCOPED_TRACE(SDL_GetScancodeName(keep));
    type_line("cls");
    type_line("export twin.tvq");
    ASSERT_TRUE(wait_until([&] { return on_screen(question, kIn); }, 60));
    EXPECT_TRUE(on_screen("y replace   n, enter, escape keep them", kIn));
    if (keep == SDL_SCANCODE_N) keep_shot("export_asks_to_replace");
    press(keep);
    EXPECT_TRUE(wait_until(
        [] { return on_screen("export: nothing exported: the players there stay", 0x9a9aa6); }, 60));
    EXPECT_EQ(vt_test::read_file(sysrom), first) << "the first cart's players stay";
  }
  type_line("cls");
  type_line("export twin.tvq");
  ASSERT_TRUE(wait_until([&] { return on_screen(question, kIn); }, 60));
  press(SDL_SCANCODE_Y);
  ASSERT_TRUE(exported());
  EXPECT_NE(vt_test::read_file(sysrom).find(text_cart), std::string::npos) << "replaced after y";
  EXPECT_EQ(vt_test::read_file(d + "/exports/twin/exported_from.txt"), "/twin.tvq\n");
  // the same cart again: its own players go at once
  type_line("cls");
  type_line("export twin.tvq");
  ASSERT_TRUE(exported());
  EXPECT_FALSE(on_screen(question, kIn));
  // a cart of the same name in a folder below asks too
  mkdir((d + "/sub95").c_str(), 0755);
  mkdir((d + "/sub95/twin").c_str(), 0755);
  vt_test::write_file(d + "/sub95/twin/main.lua", "printh(3)\n");
  type_line("cls");
  type_line("export sub95/twin");
  EXPECT_TRUE(wait_until(
      [] {
        return on_screen("export: /exports/twin holds the players of /twin.tvq, another cart named twin",
                         kIn);
      },
      60));
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_NE(vt_test::read_file(sysrom).find(text_cart), std::string::npos);
}

// An exported player whose cart fails (in its main chunk or any callback) prints the error and
// exits with status 1; one whose cart ends by itself exits 0.
TEST_F(Desktop, ExportedPlayerSaysItsCartFailedInItsExitStatus) {
  if (getenv("TV_TEST_VIDEO") != nullptr) GTEST_SKIP() << "run once, with the dummy driver";
  struct Case {
    const char *name, *code, *says;
    int status;
  };
  const Case cases[] = {
      {"fmain", "error(\"broken at the start\")", "broken at the start", 1},
      {"finit", "function _init() error(\"broken in init\") end function _draw() end", "broken in init", 1},
      {"fupdate", "function _update() local t = nil; t.x = 1 end", "attempt to index a nil value", 1},
      {"fdraw", "function _draw() error(\"broken in draw\") end", "broken in draw", 1},
      {"fends", "printh(\"the cart ran\")", "the cart ran", 0},
  };
  const std::string dir = player_home("tvplayerfail");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const vt_test::RunResult r = export_and_play(dir, c.name, c.code, true);
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out << r.err;
  }
  vt_test::remove_tree(dir);
}

// The player in a window (a real X server's under Xvfb) quits by itself when its cart ends,
// with status 0: a cart without callbacks ends after its main chunk (and _init).
TEST_F(Desktop, AWindowedPlayerQuitsWhenItsCartEnds) {
  struct Case {
    const char *name, *code, *says;
  };
  const Case cases[] = {
      {"wends", "printh(\"hello from ends\")", "hello from ends"},
      {"wiends", "function _init() printh(\"init ran\") end", "init ran"},
  };
  const std::string dir = player_home("tvplayerends");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const vt_test::RunResult r = export_and_play(dir, c.name, c.code, false);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out << r.err;
  }
  vt_test::remove_tree(dir);
}

// The desktop opens in a window, and F11 switches the whole screen on and off.
TEST_F(Desktop, FullscreenKey) {
  EXPECT_EQ(config.fullscreen, 0);
  press(SDL_SCANCODE_F11);
  frames(10);  // keys are not read for a moment after the window changes
  EXPECT_EQ(config.fullscreen, 1);
  press(SDL_SCANCODE_RETURN, SDL_SCANCODE_LALT);
  frames(2);
  EXPECT_EQ(config.fullscreen, 0);
  EXPECT_EQ(tvhost::sdl_window_w, 960);
}

// The desktop's keys are its own whatever other modifiers are held with them, and none of them
// reaches the window with the focus; every other key does, the unsaved-work question's keys
// included while no question is open.
TEST_F(Desktop, DesktopKeysStayOnTheDesktopAndTheRestReachTheWindow) {
  constexpr uint32_t kWhite = 0xffffff;
  vt_test::write_file(user + "/drive/keys.lua", R"lua(
local got = {}
function _update()
  local m = _read_message()
  while m do
    if m.event == "keydown" and m.scancode < 224 then got[#got + 1] = m.scancode end
    m = _read_message()
  end
end
function _draw() cls(1) print("keys:" .. table.concat(got, ","), 2, 2, 7) end
)lua");
  type_line("run /keys.lua");
  frames(10);
  const int at = find_text("keys:", kWhite, kTerminalBg);
  ASSERT_GE(at, 0);
  click(at % 480 + 40, at / 480 + 40);
  const SDL_Scancode passed[] = {SDL_SCANCODE_S,      SDL_SCANCODE_D,      SDL_SCANCODE_C,
                                 SDL_SCANCODE_ESCAPE, SDL_SCANCODE_TAB,    SDL_SCANCODE_LEFT,
                                 SDL_SCANCODE_RIGHT,  SDL_SCANCODE_RETURN, SDL_SCANCODE_F5};
  for (SDL_Scancode sc : passed) tv_screen::press(sc);
  tv_screen::press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  tv_screen::press(SDL_SCANCODE_Q, SDL_SCANCODE_LSHIFT);
  const int before = get_process_count();
  tv_screen::press(SDL_SCANCODE_F6, SDL_SCANCODE_LSHIFT);
  EXPECT_TRUE(on_screen("captured 480x270 (x2) screenshot: /desktop/host/tarvolin_", kOut, kTerminalBg));
  tv_screen::press(SDL_SCANCODE_F7, SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT);
  EXPECT_TRUE(on_screen("f7 takes the label of a running cart: run one first", kOut, kTerminalBg));
  tv_screen::press(SDL_SCANCODE_T, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);
  frames(6);
  EXPECT_EQ(get_process_count(), before + 1) << "ctrl+shift+t opens a terminal as ctrl+t does";
  click(200, 4);  // the program's button on the top bar: its window to the front again
  EXPECT_TRUE(on_screen("keys:22,7,6,41,43,80,79,40,62,6,20", kWhite, kTerminalBg));
  keep_shot("keys_passed");
}

// A host file dropped on the window lands in /ram/drop, and its path goes into the line typed.
TEST_F(Desktop, ADroppedFileIsTypedAsItsPath) {
  const std::string host_file = home + "/dropped note.txt";
  vt_test::write_file(host_file, "from the host");
  push_text("cat ");
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(host_file.c_str());
  SDL_PushEvent(&e);
  frames(4);
  press(SDL_SCANCODE_RETURN);
  frames(4);
  EXPECT_TRUE(on_screen("> cat /ram/drop/dropped_note.txt", kIn));
  EXPECT_TRUE(on_screen("from the host"));
}

// `exit` closes the terminal; Ctrl+T and the top bar's button open new ones.
TEST_F(Desktop, TerminalsCloseAndOpen) {
  const int before = get_process_count();
  type_line("exit");
  frames(4);
  EXPECT_EQ(get_process_count(), before - 1);
  EXPECT_FALSE(on_screen("Type Lua, or help for commands and keys.", 0x9a9aa6));
  press(SDL_SCANCODE_T, SDL_SCANCODE_LCTRL);
  frames(6);
  EXPECT_EQ(get_process_count(), before);
  EXPECT_TRUE(on_screen("Type Lua, or help for commands and keys.", 0x9a9aa6));
  click(60, 4);
  frames(6);
  EXPECT_EQ(get_process_count(), before + 1);
}

// Files of the host desktop folder with the extension ext.
std::vector<std::string> captures(const std::string &folder, const char *ext) {
  std::vector<std::string> found;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (strstr(e->d_name, ext) != nullptr) found.push_back(folder + "/" + e->d_name);
    closedir(d);
  }
  return found;
}

TEST_F(Desktop, GifKeyStartsAndStopsARecording) {
  const std::string folder = home + "/Desktop/tarvolin_desktop";
  press(SDL_SCANCODE_F8);
  frames(20);
  press(SDL_SCANCODE_F8);
  frames(3);
  const auto found = captures(folder, ".gif");
  ASSERT_EQ(found.size(), 1u) << folder;
  EXPECT_EQ(vt_test::read_file(found[0]).substr(0, 6), "GIF89a");
}

// F6 writes a picture, making the host's desktop folder when it is missing, and says where.
TEST_F(Desktop, ScreenshotKeyWritesAPicture) {
  const std::string folder = home + "/Desktop/tarvolin_desktop";
  vt_test::remove_tree(home + "/Desktop");
  press(SDL_SCANCODE_F6);
  frames(5);
  EXPECT_TRUE(on_screen("captured 480x270 (x2) screenshot: /desktop/host/tarvolin_"));
  keep_shot("screenshot_notice");
  const auto found = captures(folder, ".png");
  ASSERT_EQ(found.size(), 1u) << folder;
  unsigned char *pixels = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng_decode32_file(&pixels, &w, &h, found[0].c_str()), 0u);
  free(pixels);
  EXPECT_EQ(w, 960u);
  EXPECT_EQ(h, 540u);
}

// Ctrl+Q ends the program with status 0, after writing back a cart changed a moment before.
TEST_F(Desktop, CtrlQQuitsAndWritesBackTheCart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string cart = user + "/drive/c.tvq";
  EXPECT_EXIT(
      {
        vt_test::write_file(cart,
                            "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n"
                            "--[[vok]]\n\"cls(3)\"\n:: [eoc]\n");
        type_line("store(\"/c.tvq/note.txt\", \"saved at the end\")");
        push_key(SDL_SCANCODE_LCTRL);
        push_key(SDL_SCANCODE_Q);
        frames(200);
        exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(vt_test::read_file(cart).find("saved at the end"), std::string::npos) << vt_test::read_file(cart);
}

}  // namespace

namespace {

// A key held down for n frames: the host reports it down in each of them.
void hold(SDL_Scancode sc, int n) {
  for (int i = 0; i < n; i++) {
    push_key(sc);
    system_frame();
  }
}

void release(SDL_Scancode sc) {
  SDL_Event e{};
  e.type = SDL_KEYUP;
  e.key.keysym.scancode = sc;
  SDL_PushEvent(&e);
  frames(3);
}

// What a program sees is documented: every global function of a program that the real machine
// runs (headless, a program named on its command line, so after the desktop's start-up code) has
// a line in the terminal's help that begins with its call form, unless it belongs to the
// language's own library or is one of the few below.

// Globals left out of the help on purpose, each with its reason.
// (None today: a name added here says why it is not for a program's author.)
const std::map<std::string, std::string> kUndocumented = {};

// The global functions of a state that has only the language's library: the language's manual
// describes them, the machine's help does not, unless the machine registers the name itself.
std::set<std::string> language_functions() {
  using namespace tvlua;
  std::set<std::string> names;
  lua_State *S = luaL_newstate();
  luaL_openlibs(S);
  lua_pushglobaltable(S);
  lua_pushnil(S);
  while (lua_next(S, -2) != 0) {
    if (lua_type(S, -2) == LUA_TSTRING && lua_type(S, -1) == LUA_TFUNCTION) names.insert(lua_tostring(S, -2));
    lua_pop(S, 1);
  }
  lua_close(S);
  for (const char *name : api_global_order()) names.erase(name);
  return names;
}

TEST(DesktopHelp, EveryFunctionAProgramSeesHasHelp) {
  // the machine is a program of its own here, run the same whatever drives the desktop's window
  if (getenv("TV_TEST_VIDEO") != nullptr) GTEST_SKIP() << "run once, with the dummy driver";
  const std::string home = vt_test::make_temp_dir("tvhelp");
  ASSERT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt", "mount / " + home +
                                                                     "/drive\nweb_host http://127.0.0.1:9\n"
                                                                     "channel_host http://127.0.0.1:9\n"));
  mkdir((home + "/drive").c_str(), 0755);
  // its globals first, before the help's own tables join them
  ASSERT_TRUE(vt_test::write_file(home + "/drive/globals.lua", R"lua(
for name, v in pairs(_G) do
  if type(v) == "function" then printh("function " .. name) end
end
load(fetch("/system/lib/help.lua"), "@/system/lib/help.lua")()
for name, h in pairs(HELP_API) do printh("help " .. name .. " " .. h[1]) end
_signal(SIG.quit)
)lua"));
  vt_test::RunOptions o;
  o.args = {"-x", "-home", home, home + "/drive/globals.lua"};
  o.home = home;
  o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
  const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("tarvolin"), o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::set<std::string> functions;
  std::map<std::string, std::string> help;  // name: call form
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("function ", 0) == 0) functions.insert(line.substr(9));
    if (line.rfind("help ", 0) == 0) {
      const size_t blank = line.find(' ', 5);
      help[line.substr(5, blank - 5)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
  }
  ASSERT_TRUE(functions.count("rectfill") && functions.count("fb_text") && help.count("rectfill")) << r.out;

  const std::set<std::string> language = language_functions();
  std::string missing;
  for (const std::string &name : functions) {
    const auto h = help.find(name);
    if (h != help.end()) {
      EXPECT_EQ(h->second.rfind(name + "(", 0), 0u)
          << "the help on " << name << " begins without its call form";
    } else if (!language.count(name) && !kUndocumented.count(name)) {
      missing += " " + name;
    }
  }
  EXPECT_EQ(missing, "") << "no help on these (a line in data/tarvolin/system/lib/help.lua)";
  // the list names only what a program really has
  for (const auto &[name, why] : kUndocumented) EXPECT_TRUE(functions.count(name)) << name << " is gone";
  vt_test::remove_tree(home);
}

}  // namespace

namespace {

// A program started with `run` opens beside or over the terminal without taking the focus, and
// reads the buttons only while its window has the focus.
TEST_F(Desktop, AProgramSeesTheButtonsOnlyWithTheFocus) {
  constexpr uint32_t kBlue = 0x5cc0e8, kTeal = 0x2a5f6e;
  vt_test::write_file(user + "/drive/ball.lua", "function _draw() cls(btn(1) and 3 or 13) end\n");
  pointer(2, 4, 0);  // the pointer on the bar, where no window comes
  type_line("run /ball.lua");
  wait_until([&] { return area_of(kBlue).count == 256 * 160; }, 300);
  const Area a = area_of(kBlue);
  ASSERT_EQ(a.count, 256 * 160);
  keep_shot("run_beside");
  hold(SDL_SCANCODE_RIGHT, 12);
  EXPECT_EQ(area_of(kTeal).count, 0) << "the terminal has the focus, not the program";
  release(SDL_SCANCODE_RIGHT);

  click(a.x0 + 100, a.y0 + 100);
  frames(3);
  EXPECT_TRUE(on_screen("ball", 0xffffff, kTitleFocus));
  hold(SDL_SCANCODE_RIGHT, 12);
  EXPECT_GE(area_of(kTeal).count, 256 * 160 - 30);
  keep_shot("buttons_focused");
  release(SDL_SCANCODE_RIGHT);
  frames(3);
  EXPECT_GE(area_of(kBlue).count, 256 * 160 - 30);

  // back to the terminal: the program no longer sees the key
  click(20, 40);
  frames(3);
  hold(SDL_SCANCODE_RIGHT, 12);
  EXPECT_EQ(area_of(kTeal).count, 0);
  release(SDL_SCANCODE_RIGHT);
  click(a.x1 - 4, a.y0 - 5);  // its close box
  frames(3);
}

// The screen and screenshots only ever show whole frames: with two terminals and a program that
// spends its frames drawing, every frame shown has the top bar and only the program's last
// colour of each frame, never one it drew on the way.
TEST_F(Desktop, OnlyWholeFramesAreShown) {
  constexpr uint32_t kBar = 0x94a3c2;
  vt_test::write_file(user + "/drive/busy.lua", R"lua(
local n = 0
function _draw()
  n += 1
  cls(20)                                           -- purple on the way
  for i = 1, 400 do rectfill(0, 0, 255, 159, 21) end -- pink on the way
  cls(n % 2 == 0 and 3 or 4)                        -- the frame: teal or green
end
)lua");
  press(SDL_SCANCODE_T, SDL_SCANCODE_LCTRL);
  frames(6);
  type_line("run /busy.lua");
  frames(10);
  pointer(300, 200, 0);  // the pointer out of the top bar's way
  int teal_or_green = 0;
  for (int f = 0; f < 60; f++) {
    system_frame();
    // the top bar is whole and the program shows none of the colours it draws on the way
    for (int x : {2, 40, 400, 478}) EXPECT_NE(back_page[4 * 480 + x] & 0xFFFFFF, kDesktop) << "frame " << f;
    EXPECT_EQ(back_page[4 * 480 + 478] & 0xFFFFFF, kBar) << "frame " << f;
    EXPECT_EQ(area_of(0xb85c9e).count + area_of(0xe8a0c8).count, 0) << "frame " << f;
    teal_or_green += area_of(0x2a5f6e).count + area_of(0x4d8a5b).count > 0;
  }
  EXPECT_TRUE(on_screen("Tarvolin", 0x1a1c2c, kBar));
  EXPECT_GT(teal_or_green, 50);
  keep_shot("whole_frames");

  // screenshots taken meanwhile are whole too
  const std::string folder = home + "/Desktop/tarvolin_desktop";
  const auto before = captures(folder, ".png");
  for (int i = 0; i < 4; i++) {
    press(SDL_SCANCODE_F6);
    frames(7);
  }
  const auto found = captures(folder, ".png");
  ASSERT_EQ(found.size(), before.size() + 4);
  for (const std::string &file : found) {
    if (std::find(before.begin(), before.end(), file) != before.end()) continue;
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&px, &w, &h, file.c_str()), 0u);
    int bar = 0, way = 0;
    for (unsigned i = 0; i < w * h; i++) {
      const uint32_t c = px[4 * i] << 16 | px[4 * i + 1] << 8 | px[4 * i + 2];
      if (i < w * 18 && c == kBar) bar++;
      if (c == 0xb85c9e || c == 0xe8a0c8) way++;
    }
    free(px);
    EXPECT_GT(bar, static_cast<int>(w) * 6) << file;
    EXPECT_EQ(way, 0) << file;
  }
}

// Windows can be hidden and brought back from the top bar, which has a button for each.
TEST_F(Desktop, TheTopBarListsTheWindows) {
  vt_test::write_file(user + "/drive/green.lua", "function _draw() cls(4) end\n");
  pointer(2, 4, 0);  // the pointer on the bar, where no window comes
  type_line("run /green.lua");
  frames(10);
  const Area a = area_of(0x4d8a5b);
  ASSERT_EQ(a.count, 256 * 160);
  // the bar: "terminal", then "green"
  const int at = find_text("green", 0xc9d4e8, 0x2b2b33);
  ASSERT_GE(at, 0) << "a button for the program on the top bar";
  EXPECT_LT(at / 480, 9);
  keep_shot("top_bar");
  click(a.x1 - 13, a.y0 - 5);  // the minimise box
  frames(3);
  EXPECT_EQ(area_of(0x4d8a5b).count, 0);
  click(at % 480 + 2, 4);  // its button brings it back, in front
  frames(3);
  EXPECT_EQ(area_of(0x4d8a5b).count, 256 * 160);
  EXPECT_TRUE(on_screen("green", 0xffffff, kTitleFocus));
  click(a.x1 - 4, a.y0 - 5);
  frames(3);
}

// The process ids of the windows as the window manager stacks them, bottom to top.
std::vector<int64_t> stacking() {
  using namespace tvlua;
  std::vector<int64_t> ids;
  lua_State *L = get_process(3)->L;
  const int top = lua_gettop(L);
  if (tv_screen::wm_local(L, "wins"))
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, -1)); i++) {
      lua_rawgeti(L, -1, i);
      ids.push_back(tv_screen::field_int(L, "id"));
      lua_settop(L, -2);
    }
  lua_settop(L, top);
  return ids;
}

// The top bar's window buttons: unfocused, focused and hidden, as text on ground.
constexpr uint32_t kPale = 0xc9d4e8, kButton = 0x2b2b33, kBarText = 0x1a1c2c, kHidden = 0x6b7a99;
const std::pair<uint32_t, uint32_t> kButtonColours[] = {
    {kPale, kButton}, {0xffffff, kTitleFocus}, {kBarText, kHidden}};

// Where the button of the window named `name` stands on the top bar: the pixel index of its
// text, or -1. A short button shows the name's start and, where that reads as another button's,
// its end after a "~".
int bar_button(const std::string &name) {
  std::vector<std::string> forms{name};
  for (size_t n = 5; n < name.size(); n++) {
    const size_t tail = (n - 1) / 2;
    forms.push_back(name.substr(0, n - 1 - tail) + "~" + name.substr(name.size() - tail));
  }
  for (const auto &[fg, bg] : kButtonColours)
    for (const std::string &form : forms)
      for (int x = 110; x + 4 * static_cast<int>(form.size()) <= 456; x++)
        if (tv_screen::text_at(form, fg, bg, x, 2)) return 2 * 480 + x;
  return -1;
}

// Where the window named `name` stands in the list of the windows without a button on the bar
// (unfocused, shown or hidden: the focused window's button is on the bar): the pixel index of
// its text, or -1.
int listed(const std::string &name) {
  for (const auto &[fg, bg] : {kButtonColours[0], kButtonColours[2]}) {
    const int at = find_text(name, fg, bg, 9);
    if (at >= 0) return at;
  }
  return -1;
}

// Whether the window of process `id` lies whole on the desktop below the top bar, with its title
// bar and frame.
bool on_desktop(int64_t id) {
  const tv_screen::Box b = tv_screen::window_box(id);
  return b.x >= 1 && b.y >= 9 + 9 + 1 && b.x + b.w <= 479 && b.y + b.h <= 269;
}

// Twenty windows: each has a button on the bar or, past what the bar holds, a row in the list
// that its "N more" button opens; a click there (through the X server under Xvfb) brings the
// window to the front with the keys. Buttons too short for their names tell them apart.
TEST_F(Desktop, EveryWindowOfTwentyHasAButtonThatBringsIt) {
  mkdir((user + "/drive/fleet").c_str(), 0755);
  std::vector<std::pair<std::string, int64_t>> windows{{"terminal", tv_screen::process_id_named("terminal")}};
  ASSERT_GT(windows[0].second, 0);
  pointer(300, 260, 0);  // the pointer out of the bar's way
  keep_shot("bar_1_window");
  for (int i = 1; i <= 19; i++) {
    char name[16];
    snprintf(name, sizeof name, "spaceship_%02d", i);
    vt_test::write_file(user + "/drive/fleet/" + name + ".lua",
                        std::string("function _draw() cls(1) print(\"") + name + "\", 4, 4, 7) end\n");
    type_line(std::string("run /fleet/") + name + ".lua");
    int64_t id = -1;
    ASSERT_TRUE(wait_until([&] {
      return tv_screen::window_box(id = tv_screen::process_id_named(name)).x >= 0;
    })) << name;
    windows.push_back({name, id});
    if (i == 9) {
      frames(4);
      keep_shot("bar_10_windows");
    }
  }
  frames(4);
  keep_shot("bar_20_windows");
  for (const auto &[name, id] : windows) EXPECT_TRUE(on_desktop(id)) << name << " lies off the desktop";

  bool shot = false;
  for (const auto &[name, id] : windows) {
    SCOPED_TRACE(name);
    const int at = bar_button(name);
    if (at >= 0) {
      tv_screen::person_click(at % 480 + 2, 4);
    } else {
      const int more = find_text("more", kBarText, kPale);
      ASSERT_GE(more, 0) << "neither a button nor a more button";
      ASSERT_LT(more / 480, 9);
      tv_screen::person_click(more % 480, 4);
      int row = -1;
      ASSERT_TRUE(wait_until([&] { return (row = listed(name)) >= 0; }, 20)) << "not in the list";
      if (!shot) keep_shot("bar_20_windows_more"), shot = true;
      tv_screen::person_click(row % 480 + 2, row / 480 + 2);
    }
    EXPECT_TRUE(wait_until([&] { return app.focused_process == id && stacking().back() == id; }, 20))
        << "its window did not come to the front with the keys";
    pointer(300, 262, 0);  // (the pointer off the button, to read it)
    EXPECT_TRUE(wait_until([&] { return bar_button(name) >= 0 && listed(name) < 0; }, 20))
        << "the focused window's button is not on the bar, or the list stayed open";
  }
  keep_shot("bar_20_windows_last_focused");
  // a click beside the list closes it, and reaches no window
  const int more = find_text("more", kBarText, kPale);
  ASSERT_GE(more, 0);
  tv_screen::person_click(more % 480, 4);
  ASSERT_TRUE(wait_until([&] { return listed("spaceship_10") >= 0; }, 20));
  tv_screen::person_click(20, 200);
  EXPECT_TRUE(wait_until([&] { return listed("spaceship_10") < 0; }, 20));
  EXPECT_EQ(app.focused_process, windows.back().second);
  // the terminal, from its button, has the keys again
  tv_screen::person_click(bar_button("terminal") % 480 + 2, 4);
  type_line("6 * 7000");
  EXPECT_TRUE(wait_until([] { return on_screen("42000"); }, 100));
  keep_shot("bar_20_windows_typed");
}

// Two cart editors and sixteen more terminals, more windows than the top bar has room for:
// every terminal's button or row in the "N more" list reads apart from the others', named with
// its process id (which ps lists and kill takes) after "terminal", and each editor's short
// button keeps its cart's name ("game2.tvq", not "edit~.tvq").
TEST_F(Desktop, ManyTerminalsReadApartAndCartEditorsKeepTheirNames) {
  for (const char *cart : {"game1", "game2"})
    vt_test::write_file(user + "/drive/" + cart + ".tvq",
                        "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n"
                        "\"function _draw() cls(3) end\"\n:: [eoc]\n");
  const int64_t first = tv_screen::process_id_named("terminal");
  ASSERT_GT(first, 0);
  pointer(300, 260, 0);  // the pointer out of the bar's way
  for (const char *cart : {"/game1.tvq", "/game2.tvq"}) {
    type_line(std::string("edit ") + cart);
    ASSERT_TRUE(wait_until([&] {
      return on_screen("editing the cart " + std::string(cart), kOut, 0x2b2b33);
    })) << cart;
    click(bar_button("terminal") % 480 + 2, 4);  // the terminal has the keys again
  }
  for (int i = 0; i < 16; i++) click(60, 4);  // the top bar's "+terminal"
  std::vector<int64_t> terminals;
  ASSERT_TRUE(wait_until([&] {
    terminals.clear();
    for (int i = 0; i < get_process_count(); i++)
      if (std::string(get_process_by_index(i)->name) == "terminal")
        terminals.push_back(get_process_by_index(i)->id);
    return terminals.size() == 17 && stacking().size() == 19;
  })) << terminals.size()
      << " terminals";
  frames(4);
  keep_shot("bar_many_terminals");
  // a terminal's button: the start of its name, a "~" where that is cut, and its id whole
  const auto on_bar = [](int64_t id) {
    const std::string name = "terminal", tail = " " + std::to_string(id);
    for (size_t m = name.size(); m > 0; m--) {
      const std::string form = m == name.size() ? name + tail : name.substr(0, m) + "~" + tail;
      for (const auto &[fg, bg] : kButtonColours)
        if (find_text(form, fg, bg) / 480 == 2) return true;
    }
    return false;
  };
  EXPECT_GE(bar_button("game1.tvq"), 0) << "the editor's button lost its cart's name";
  EXPECT_GE(bar_button("game2.tvq"), 0) << "the editor's button lost its cart's name";
  EXPECT_LT(bar_button("edit~.tvq"), 0);
  const int more = find_text("more", kBarText, kPale);
  ASSERT_GE(more, 0) << "no more button";
  click(more % 480, 4);
  ASSERT_TRUE(wait_until([&] { return listed("terminal") >= 0; }, 20));
  keep_shot("bar_many_terminals_more");
  int rows = 0, buttons = 0;
  for (int64_t id : terminals) {
    const bool row = listed("terminal " + std::to_string(id)) >= 0, button = on_bar(id);
    EXPECT_TRUE(row != button) << "terminal " << id << (row ? " has a row and a button" : " shows nowhere");
    rows += row, buttons += button;
  }
  EXPECT_GT(rows, 1);
  EXPECT_GT(buttons, 1);
  click(20, 200);  // closes the list
  frames(2);
}

// A new window opens whole on the desktop below the bar, with its title bar and boxes, whatever
// size of display its program asks for and wherever the window in use stands; a display that
// grows later keeps it there.
TEST_F(Desktop, ANewWindowOpensInsideTheDesktop) {
  constexpr uint32_t kBlue = 0x5cc0e8;
  struct Case {
    const char *what, *code;
    bool terminal_low;  // the terminal dragged to the desktop's bottom right first
  };
  const Case kCases[] = {
      {"a game the size of the screen", "fb_init(480, 270) function _draw() cls(13) end", false},
      {"a display taller than the desktop", "fb_init(200, 300) function _draw() cls(13) end", false},
      {"a display that grows after its window opened",
       "local n = 0 function _draw() n += 1 if n == 20 then fb_init(470, 268) end cls(13) end", false},
      {"a run beside a terminal at the desktop's foot", "function _draw() cls(13) end", true},
  };
  const int64_t terminal = tv_screen::process_id_named("terminal");
  int n = 0;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.terminal_low) {
      const tv_screen::Box t = tv_screen::window_box(terminal);
      pointer(static_cast<int>(t.x) + 20, static_cast<int>(t.y) - 4, 1);
      pointer(static_cast<int>(t.x) + 120, static_cast<int>(t.y) + 100, 1);
      pointer(static_cast<int>(t.x) + 120, static_cast<int>(t.y) + 100, 0);
    }
    const std::string name = "big" + std::to_string(++n);
    vt_test::write_file(user + "/drive/" + name + ".lua", std::string(c.code) + "\n");
    type_line("run /" + name + ".lua");
    int64_t id = -1;
    ASSERT_TRUE(
        wait_until([&] { return tv_screen::window_box(id = tv_screen::process_id_named(name)).x >= 0; }));
    frames(30);
    EXPECT_TRUE(on_desktop(id));
    // what the person sees of it, brought to the front, lies on the desktop too
    const tv_screen::Box b = tv_screen::window_box(id);
    tv_screen::person_click(static_cast<int>(b.x) + 30, static_cast<int>(b.y) - 4);
    frames(4);
    const Area a = area_of(kBlue);
    EXPECT_GE(a.y0, 19);
    EXPECT_LE(a.y1, 268);
    EXPECT_GE(a.x0, 1);
    EXPECT_LE(a.x1, 478);
    EXPECT_GE(a.count, b.w * b.h - 16);
    keep_shot(std::string("inside_desktop_") + std::to_string(n));
    kill_process_by_id(id);
    frames(4);
  }
}

// A click on the button of the window that has the keys leaves it shown with the keys, and the
// next line typed reaches it; hidden by its own box, a window gives the keys to the window then
// in front, which the next line reaches.
TEST_F(Desktop, TheKeysGoToTheWindowThePersonSeesAfterTheBar) {
  const int64_t terminal = tv_screen::process_id_named("terminal");
  const int at = bar_button("terminal");
  ASSERT_GE(at, 0);
  tv_screen::person_click(at % 480 + 2, 4);
  frames(4);
  EXPECT_EQ(app.focused_process, terminal);
  EXPECT_TRUE(on_screen("terminal", 0xffffff, kTitleFocus)) << "the terminal was hidden";
  type_line("6 * 7000");
  EXPECT_TRUE(on_screen("42000"));
  keep_shot("focused_button_clicked");

  vt_test::write_file(user + "/drive/front.lua", "function _draw() cls(4) end\n");
  type_line("run /front.lua");
  const int64_t front = tv_screen::process_id_named("front");
  ASSERT_TRUE(wait_until([&] { return tv_screen::window_box(front).x >= 0; }));
  tv_screen::person_click(bar_button("front") % 480 + 2, 4);
  ASSERT_TRUE(wait_until([&] { return app.focused_process == front; }, 20));
  const tv_screen::Box b = tv_screen::window_box(front);
  tv_screen::person_click(static_cast<int>(b.x + b.w) - 13, static_cast<int>(b.y) - 5);  // its minimise box
  EXPECT_TRUE(wait_until([&] { return app.focused_process == terminal; }, 20));
  type_line("6 * 9000");
  EXPECT_TRUE(on_screen("54000"));
}

// Two carts of one name open at once, a folder and a cart file in other folders, are told
// apart on the top bar and their title bars by the shortest tail of their paths that differs;
// a cart alone keeps its bare name, and so does the one left when the other closes.
TEST_F(Desktop, TwoCartsOfOneNameAreToldApart) {
  constexpr uint32_t kPale = 0xc9d4e8, kBar = 0x2b2b33;
  for (const char *folder :
       {"/drive/proj", "/drive/proj/game", "/drive/other", "/drive/solo", "/drive/solo/hop"})
    mkdir((user + folder).c_str(), 0755);
  vt_test::write_file(user + "/drive/proj/game/main.lua", "function _draw() cls(4) end\n");
  vt_test::write_file(user + "/drive/solo/hop/main.lua", "function _draw() cls(5) end\n");
  vt_test::write_file(user + "/drive/other/game.tvq",
                      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n"
                      "\"function _draw() cls(3) end\"\n:: [eoc]\n");
  for (const char *cart : {"/proj/game", "/other/game.tvq", "/solo/hop"})
    type_line(std::string("run ") + cart);
  // on the top bar: the button's text (the terminal keeps the focus, so none is in front)
  const auto button = [&](const std::string &label) {
    const int at = find_text(label, kPale, kBar);
    return at >= 0 && at / 480 < 9 ? at % 480 : -1;
  };
  ASSERT_TRUE(wait_until([&] { return button("other/game") >= 0; }));
  frames(4);
  keep_shot("carts_of_one_name");
  EXPECT_GE(button("proj/game"), 0);
  EXPECT_GE(button("hop"), 0) << "a cart alone keeps its name";
  EXPECT_LT(button("solo/hop"), 0);
  // its button brings the other game forward, its title bar telling it apart too
  click(button("other/game") + 4, 4);
  int tx = -1, ty = 10;
  for (; ty < 260 && tx < 0; ty++)
    for (int x = 0; x < 440 && tx < 0; x++)
      if (tv_screen::text_at("other/game", 0xffffff, kTitleFocus, x, ty)) tx = x;
  ASSERT_GE(tx, 0) << "its title bar";

  // its close box: the one left is "game" again
  click(tx - 3 + 256 - 5, ty);
  ASSERT_TRUE(wait_until([&] { return button("proj/game") < 0; }));
  EXPECT_GE(button("game"), 0);
  EXPECT_LT(button("other/game"), 0);

  // the cart windows of two carts of one name, with six buttons on the bar: each is told apart
  // after its "edit ", and a button too short for the whole of it keeps the folder that tells
  mkdir((user + "/drive/solo/game").c_str(), 0755);
  vt_test::write_file(user + "/drive/solo/game/main.lua", "function _draw() cls(6) end\n");
  for (const char *cart : {"/proj/game", "/solo/game"}) {
    click(120, 4);  // the terminal's button: the editor opened has the keys
    frames(4);
    type_line(std::string("edit ") + cart);
    ASSERT_TRUE(
        wait_until([&] { return on_screen("editing the cart " + std::string(cart), kOut, 0x2b2b33); }));
  }
  frames(4);
  EXPECT_GE(button("edit proj/game"), 0);
  EXPECT_EQ(tv_screen::count_text("edit solo/game", 0xffffff, kTitleFocus), 2) << "its button and title bar";
  // a sixth window: the buttons are shorter
  click(120, 4);
  frames(4);
  type_line("run /other/game.tvq");
  ASSERT_TRUE(wait_until([&] { return button("other/game") >= 0; }));
  frames(4);
  keep_shot("cart_windows_of_one_name");
  EXPECT_GE(button("edit proj/g~"), 0);
  EXPECT_GE(button("edit solo/g~"), 0);
}

// A first game, typed into the code editor: Ctrl+S saves it as plain text, Ctrl+R runs it in
// a window; a mistake shows its line at the bottom. `edit` opens the editor to be typed in: its
// window takes the keys from the terminal (a run leaves them there, as the test of the
// buttons and the focus shows), and the game's window leaves them in the editor.
TEST_F(Desktop, TheCodeEditorSavesAndRunsAGame) {
  const int before = get_process_count();
  type_line("edit /game.lua");
  frames(10);
  ASSERT_EQ(get_process_count(), before + 1);
  // the editor's title bar and its button on the top bar have the focus, the terminal's not
  EXPECT_EQ(tv_screen::count_text("game.lua", 0xffffff, kTitleFocus, 10), 1);
  EXPECT_TRUE(on_screen("terminal", kTitleText, kTitle));
  const std::vector<std::string> game = {
      "x = 128",
      "function _update()",
      "if btn(1) then x += 2 end",
      "end",
      "function _draw()",
      "cls(2)",
      "circfill(x, 80, 8, 12)",
      "end",
  };
  std::string typed;
  for (const std::string &line : game) {
    push_text(line);
    frames(1);
    press(SDL_SCANCODE_RETURN);
    typed += line + "\n";
  }
  frames(3);
  keep_shot("editor");
  EXPECT_TRUE(on_screen("/game.lua (changed)", 0x9a9aa6, 0x44444f));
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  frames(30);
  EXPECT_EQ(vt_test::read_file(user + "/drive/game.lua"), "--[[vok_format=\"raw\"]]\n" + typed);
  // ctrl+r saves and runs: a window with the game's purple and its orange ball
  press(SDL_SCANCODE_R, SDL_SCANCODE_LCTRL);
  frames(12);
  EXPECT_GE(area_of(0x3b2d5a).count, 256 * 160 - 300);
  EXPECT_GT(area_of(0xf2b35a).count, 100);
  EXPECT_TRUE(on_screen("game", kTitleText, kTitle));
  EXPECT_TRUE(on_screen("game.lua", 0xffffff, kTitleFocus))
      << "the keys stay in the editor (its button says so)";
  keep_shot("first_game");

  // a mistake: the run stops at the editor, which shows the error and its line
  push_text("x ==");
  frames(2);
  press(SDL_SCANCODE_R, SDL_SCANCODE_LCTRL);
  frames(10);
  EXPECT_TRUE(on_screen("/game.lua:9: syntax error near '=='", 0xffffff, 0x3b2d5a));
  keep_shot("editor_error");
  // undo takes the mistake back
  press(SDL_SCANCODE_Z, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  frames(30);
  EXPECT_EQ(vt_test::read_file(user + "/drive/game.lua"), "--[[vok_format=\"raw\"]]\n" + typed);
}

// The file browser: opens a folder's files by kind, renames and deletes (after asking), and
// host files dropped on it land in its folder.
TEST_F(Desktop, TheFileBrowserOpensRenamesAndDeletes) {
  mkdir((user + "/drive/fb").c_str(), 0755);
  vt_test::write_file(user + "/drive/fb/alpha.lua", "cls(1)\n");
  vt_test::write_file(user + "/drive/fb/beta.txt", "some text");
  type_line("files /fb");
  frames(10);
  EXPECT_TRUE(on_screen("alpha.lua", 0xf2f0d8, kTitleFocus));  // selected, the list has the focus
  EXPECT_TRUE(on_screen("beta.txt", 0xf2f0d8, 0x2b2b33));
  keep_shot("files");

  // rename: the name without its extension starts selected, so typing replaces it
  press(SDL_SCANCODE_F2);
  frames(2);
  push_text("gamma");
  frames(2);
  keep_shot("files_rename");
  press(SDL_SCANCODE_RETURN);
  frames(5);
  EXPECT_EQ(vt_test::read_file(user + "/drive/fb/gamma.lua"), "cls(1)\n");
  struct stat st;
  EXPECT_NE(stat((user + "/drive/fb/alpha.lua").c_str(), &st), 0);
  // a name starting with a dot would vanish from every listing: refused with the naming rule
  press(SDL_SCANCODE_F2);
  frames(2);
  push_text(".secret");
  frames(2);
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(tv_screen::wait_until(
      [] {
        return on_screen("not a name: .secret.lua: use letters, digits, - . _ (no . first)", 0xffffff,
                         0x1e3a7a);
      },
      30));
  keep_shot("files_dot_name");
  EXPECT_EQ(vt_test::read_file(user + "/drive/fb/gamma.lua"), "cls(1)\n");
  EXPECT_NE(stat((user + "/drive/fb/.secret.lua").c_str(), &st), 0);

  // delete asks first, and only y deletes: escape, enter and n keep the file, other keys wait
  press(SDL_SCANCODE_HOME);
  for (SDL_Scancode keep : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN, SDL_SCANCODE_N}) {
    press(SDL_SCANCODE_DELETE);
    frames(2);
    EXPECT_TRUE(on_screen("Delete beta.txt?", 0xf2f0d8, 0x44444f));
    EXPECT_TRUE(on_screen("y delete   n, enter, escape keep it", 0x9a9aa6, 0x44444f));
    if (keep == SDL_SCANCODE_ESCAPE) keep_shot("files_delete");
    press(SDL_SCANCODE_D);  // no answer's key: the question stays
    press(SDL_SCANCODE_TAB);
    EXPECT_TRUE(on_screen("Delete beta.txt?", 0xf2f0d8, 0x44444f));
    press(keep);
    frames(3);
    EXPECT_FALSE(on_screen("Delete beta.txt?", 0xf2f0d8, 0x44444f));
    EXPECT_EQ(stat((user + "/drive/fb/beta.txt").c_str(), &st), 0) << "kept by " << keep;
  }
  press(SDL_SCANCODE_DELETE);
  press(SDL_SCANCODE_Y);
  frames(5);
  EXPECT_NE(stat((user + "/drive/fb/beta.txt").c_str(), &st), 0);

  // a host file dropped on the window lands in its folder
  const std::string host_file = home + "/dropped.lua";
  vt_test::write_file(host_file, "-- from the host\n");
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(host_file.c_str());
  SDL_PushEvent(&e);
  frames(6);
  EXPECT_EQ(vt_test::read_file(user + "/drive/fb/dropped.lua"), "-- from the host\n");

  // open: enter on a program opens it in the code editor
  const int before = get_process_count();
  press(SDL_SCANCODE_HOME);
  press(SDL_SCANCODE_RETURN);
  frames(10);
  EXPECT_EQ(get_process_count(), before + 1);
  EXPECT_TRUE(on_screen("dropped.lua", 0xffffff, kTitleFocus));
}

// The file browser acts on what is on the drive when it acts, not on what its list showed: a
// folder put in a file's place while the file's question is up is not deleted by its yes, the
// question is then about the folder, and the list follows changes made elsewhere; a folder
// whose file is written while asked is not deleted either.
TEST_F(Desktop, TheFileBrowserAsksAboutWhatIsThereNow) {
  constexpr uint32_t kNote = 0x1e3a7a, kRow = 0x2b2b33;
  const std::string d = user + "/drive/fq";
  mkdir(d.c_str(), 0755);
  vt_test::write_file(d + "/q.txt", "");
  vt_test::write_file(d + "/r.txt", "r");
  type_line("files /fq");
  frames(10);
  EXPECT_TRUE(on_screen("q.txt", 0xf2f0d8, kTitleFocus));
  press(SDL_SCANCODE_DELETE);
  frames(2);
  ASSERT_TRUE(on_screen("Delete q.txt?", 0xf2f0d8, 0x44444f));
  // the host puts a folder in the file's place while the question is up
  ASSERT_EQ(rename((d + "/q.txt").c_str(), (d + "/q2.txt").c_str()), 0);
  mkdir((d + "/q.txt").c_str(), 0755);
  vt_test::write_file(d + "/q.txt/data.txt", "important");
  push_key(SDL_SCANCODE_Y);
  push_text("y");
  frames(5);
  EXPECT_EQ(vt_test::read_file(d + "/q.txt/data.txt"), "important");
  EXPECT_TRUE(wait_until(
      [] { return on_screen("/fq/q.txt changed while asked: nothing deleted", 0xffffff, kNote); }, 30));
  keep_shot("files_changed_while_asked");
  // asked again, the question is about the folder, and only its own yes deletes it
  press(SDL_SCANCODE_HOME);
  press(SDL_SCANCODE_DELETE);
  frames(2);
  EXPECT_TRUE(on_screen("Delete the folder q.txt and all it holds?", 0xf2f0d8, 0x44444f));
  press(SDL_SCANCODE_ESCAPE);
  frames(3);
  EXPECT_EQ(vt_test::read_file(d + "/q.txt/data.txt"), "important");
  // a file replaced behind the list's back before the key: asked about as what it is now
  press(SDL_SCANCODE_END);
  ASSERT_EQ(unlink((d + "/r.txt").c_str()), 0);
  mkdir((d + "/r.txt").c_str(), 0755);
  press(SDL_SCANCODE_DELETE);
  frames(2);
  EXPECT_TRUE(on_screen("Delete the folder r.txt and all it holds?", 0xf2f0d8, 0x44444f));
  press(SDL_SCANCODE_N);
  frames(3);
  // what the host adds to the folder shows without a key, within a second
  vt_test::write_file(d + "/added.lua", "");
  EXPECT_TRUE(wait_until(
      [] { return on_screen("added.lua", 0xf2f0d8, kRow) || on_screen("added.lua", 0xf2f0d8, kTitleFocus); },
      90));
  struct stat st;
  EXPECT_EQ(stat((d + "/r.txt").c_str(), &st), 0);

  // a folder whose file is written while asked (its size the same): its yes deletes nothing
  mkdir((d + "/proj").c_str(), 0755);
  vt_test::write_file(d + "/proj/a.txt", "aaaa");
  ASSERT_TRUE(wait_until([] { return on_screen("proj/", 0xf2f0d8, kRow); }, 90));
  press(SDL_SCANCODE_HOME);  // (folders first, by name: proj)
  press(SDL_SCANCODE_DELETE);
  frames(2);
  ASSERT_TRUE(on_screen("Delete the folder proj and all it holds?", 0xf2f0d8, 0x44444f));
  vt_test::write_file(d + "/proj/a.txt", "bbbb");
  press(SDL_SCANCODE_Y);
  EXPECT_TRUE(wait_until(
      [] { return on_screen("/fq/proj changed while asked: nothing deleted", 0xffffff, kNote); }, 30));
  EXPECT_EQ(vt_test::read_file(d + "/proj/a.txt"), "bbbb");

  // a file replaced by another file while asked, of another size or of the same size: its yes
  // deletes nothing; asked again, the yes deletes it
  for (const char *other : {"another file, of another size than the first one", "0123456789"}) {
    SCOPED_TRACE(other);
    vt_test::write_file(d + "/zz.txt", "9876543210");
    ASSERT_TRUE(wait_until([] { return on_screen("zz.txt", 0xf2f0d8, kRow); }, 90));
    press(SDL_SCANCODE_END);
    press(SDL_SCANCODE_DELETE);
    frames(2);
    ASSERT_TRUE(on_screen("Delete zz.txt?", 0xf2f0d8, 0x44444f));
    vt_test::write_file(d + "/zz.txt", other);
    press(SDL_SCANCODE_Y);
    EXPECT_TRUE(wait_until(
        [] { return on_screen("/fq/zz.txt changed while asked: nothing deleted", 0xffffff, kNote); }, 30));
    EXPECT_EQ(vt_test::read_file(d + "/zz.txt"), other);
    press(SDL_SCANCODE_END);
    press(SDL_SCANCODE_DELETE);
    frames(2);
    ASSERT_TRUE(on_screen("Delete zz.txt?", 0xf2f0d8, 0x44444f));
    press(SDL_SCANCODE_Y);
    EXPECT_TRUE(wait_until([&] { return stat((d + "/zz.txt").c_str(), &st) != 0; }, 30));
  }
}

// In a cart that could not be read whole the file browser changes nothing: its listing says it
// is damaged and why, and a delete, a new folder and a paste are refused with the reason the
// cart's store gives, never done in memory.
TEST_F(Desktop, TheFileBrowserChangesNothingInADamagedCart) {
  constexpr uint32_t kNote = 0x1e3a7a;
  // (cut short: its end is missing)
  const std::string damaged =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n:: x.lua\nx = 1\n";
  vt_test::write_file(user + "/drive/d3.tvq", damaged);
  type_line("files /d3.tvq");
  frames(10);
  ASSERT_TRUE(wait_until([] { return on_screen("main.lua", 0xf2f0d8, kTitleFocus); }, 60));
  // (the listing says it is damaged, and why, below what could be read: files_damaged_cart)
  press(SDL_SCANCODE_DELETE);
  EXPECT_TRUE(wait_until([] { return on_screen("/d3.tvq is damaged", 0xffffff, kNote); }, 30));
  EXPECT_FALSE(on_screen("Delete main.lua?", 0xf2f0d8, 0x44444f));
  keep_shot("files_damaged_cart");
  tv_screen::press(SDL_SCANCODE_N, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);  // a new folder
  frames(4);
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(wait_until([] { return on_screen("/d3.tvq is damaged", 0xffffff, kNote); }, 30));
  frames(20);
  EXPECT_EQ(vt_test::read_file(user + "/drive/d3.tvq"), damaged);
  EXPECT_FALSE(on_screen("folder/", 0xf2f0d8, 0x2b2b33) || on_screen("folder/", 0xf2f0d8, kTitleFocus));
  EXPECT_TRUE(on_screen("main.lua", 0xf2f0d8, kTitleFocus)) << "main.lua is still there";
}

// A folder the host will not let the machine list is not shown as an empty one: the browser
// says why. (The superuser lists every folder, so the machine looks as nobody meanwhile.)
TEST_F(Desktop, TheFileBrowserSaysWhyAFolderCannotBeRead) {
  constexpr uint32_t kNote = 0x1e3a7a;  // a window's short message at its bottom
  const std::string locked = user + "/drive/locked";
  mkdir(locked.c_str(), 0755);
  vt_test::write_file(locked + "/inside.txt", "inside");
  chmod(locked.c_str(), 0);
  const bool as_root = geteuid() == 0;
  // the way down to the drive stays open to nobody (its temporary folders are the owner's alone)
  for (const std::string &way : {user.substr(0, user.rfind('/')), user, user + "/drive"})
    chmod(way.c_str(), 0755);
  if (as_root && setresuid(static_cast<uid_t>(-1), 65534, 0) != 0) {
    chmod(locked.c_str(), 0755);
    GTEST_SKIP() << "the host refused to look as another user";
  }
  type_line("files /locked");
  const bool says =
      wait_until([] { return on_screen("/locked cannot be read: permission denied", 0xffffff, kNote); }, 120);
  const bool hint = on_screen("(cannot be read)", 0x6c6c78, 0x2b2b33);
  keep_shot("files_unreadable");
  if (as_root) {
    EXPECT_EQ(setresuid(static_cast<uid_t>(-1), 0, 0), 0);
  }
  chmod(locked.c_str(), 0755);
  EXPECT_TRUE(says);
  EXPECT_TRUE(hint);
  EXPECT_FALSE(on_screen("(empty: drop host files here, or +file)", 0x6c6c78, 0x2b2b33));
}

// The file browser copies, pastes and renames whole folders and carts; a rename that cannot
// copy everything leaves both names as they were; a host name that no path can name is not
// listed, and the browser says how many it left out.
TEST_F(Desktop, TheFileBrowserCopiesAndRenamesFolders) {
  constexpr uint32_t kNote = 0x1e3a7a;  // a window's short message at its bottom
  const std::string fc = user + "/drive/fc";
  mkdir(fc.c_str(), 0755);
  mkdir((fc + "/proj").c_str(), 0755);
  mkdir((fc + "/proj/sub").c_str(), 0755);
  vt_test::write_file(fc + "/proj/a.lua", "cls(2)\n");  // no main.lua: a folder, not a cart
  vt_test::write_file(fc + "/proj/sub/x.txt", "deep");
  const std::string cart =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\n--[[vok]]\n\"cls(3)\"\n:: [eoc]\n";
  vt_test::write_file(fc + "/c.tvq", cart);
  vt_test::write_file(fc + "/with space.lua", "cls(4)\n");
  vt_test::write_file(fc + "/\xc3\xbc"
                           "n\xc3\xaf"
                           "c\xc3\xb6"
                           "d\xc3\xa9.lua",
                      "cls(5)\n");
  type_line("ls /fc");
  EXPECT_TRUE(
      on_screen("2 host entries not shown: names no path can name (a name holds only letters,", 0x9a9aa6));
  EXPECT_TRUE(on_screen("does not start with .)", 0x9a9aa6));
  EXPECT_TRUE(on_screen("proj/"));
  type_line("files /fc");
  frames(10);
  // the note says what the terminal's listing says, wrapped, so the naming rule is read whole
  EXPECT_TRUE(on_screen("2 host entries not shown: names no path can name", 0xffffff, kNote));
  EXPECT_TRUE(on_screen("does not start with .)", 0xffffff, kNote));
  EXPECT_TRUE(on_screen("c.tvq", 0xf2f0d8, kTitleFocus));  // carts and folders first: the cart
  keep_shot("files_hidden_names");

  // copy the folder, paste it beside itself: a free name, everything inside it
  press(SDL_SCANCODE_DOWN);
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  frames(5);
  EXPECT_EQ(vt_test::read_file(fc + "/proj_2/sub/x.txt"), "deep");
  EXPECT_EQ(vt_test::read_file(fc + "/proj_2/a.lua"), "cls(2)\n");

  // rename the pasted folder (it is selected): everything moves, the old name goes
  press(SDL_SCANCODE_F2);
  frames(2);
  push_text("moved");
  frames(2);
  press(SDL_SCANCODE_RETURN);
  frames(5);
  keep_shot("files_folder_renamed");
  EXPECT_EQ(vt_test::read_file(fc + "/moved/sub/x.txt"), "deep");
  struct stat st;
  EXPECT_NE(stat((fc + "/proj_2").c_str(), &st), 0);

  // a rename that cannot copy everything (a link inside) renames nothing: both names as they were
  mkdir((fc + "/linked").c_str(), 0755);
  vt_test::write_file(fc + "/linked/a.txt", "kept");
  ASSERT_EQ(symlink((fc + "/proj/a.lua").c_str(), (fc + "/linked/link.lua").c_str()), 0);
  press(SDL_SCANCODE_F5);
  ASSERT_TRUE(wait_until([] { return on_screen("linked/", 0xf2f0d8, 0x2b2b33); }, 60));
  press(SDL_SCANCODE_HOME);
  press(SDL_SCANCODE_DOWN);
  ASSERT_TRUE(on_screen("linked/", 0xf2f0d8, kTitleFocus));
  press(SDL_SCANCODE_F2);
  frames(2);
  push_text("renamed");
  frames(2);
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(
      wait_until([] { return on_screen("not renamed: 1 entry of /fc/linked", 0xffffff, kNote); }, 60));
  keep_shot("files_rename_failed");
  EXPECT_NE(stat((fc + "/renamed").c_str(), &st), 0) << "what was copied is gone again";
  EXPECT_EQ(vt_test::read_file(fc + "/linked/a.txt"), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(fc + "/linked/link.lua"));
  std::filesystem::remove_all(fc + "/linked");
  press(SDL_SCANCODE_F5);
  frames(4);

  // a cart file copies as the cart it is
  press(SDL_SCANCODE_HOME);
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  frames(5);
  EXPECT_EQ(vt_test::read_file(fc + "/c_2.tvq"), cart);

  // a folder cannot be pasted into itself
  press(SDL_SCANCODE_DOWN);  // moved
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  press(SDL_SCANCODE_RETURN);  // into it
  frames(4);
  press(SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  frames(3);
  EXPECT_TRUE(on_screen("a folder cannot go inside itself", 0xffffff, kNote));
  EXPECT_NE(stat((fc + "/moved/moved").c_str(), &st), 0);
}

// The file browser's menu opens on a right click and on its menu button, offering what the keys
// do with each item's keys beside it; a choice in it acts, and nothing covers the button or the
// status line's hint.
TEST_F(Desktop, TheFileBrowsersMenuOpensOnARightClickAndItsButton) {
  constexpr uint32_t kPanel = 0x44444f, kHint = 0x6c6c78;
  mkdir((user + "/drive/fm").c_str(), 0755);
  vt_test::write_file(user + "/drive/fm/one.lua", "cls(1)\n");
  vt_test::write_file(user + "/drive/fm/two.lua", "cls(2)\n");
  type_line("files /fm");
  frames(10);
  // the hint stands whole at the bottom right, the window's corner from it (300x200)
  const int at = find_text("right click: menu", kHint, kPanel);
  ASSERT_GE(at, 0);
  const int wx = at % 480 - (300 - 4 * 17 - 2), wy = at / 480 - (200 - 7);
  EXPECT_TRUE(on_screen("menu", 0xffffff, 0x6c6c78)) << "the button's label, with nothing over it";

  // a right click on two.lua chooses it and opens the menu there; the menu button opens it too
  const std::function<void()> right_click = [&] {
    pointer(wx + 30, wy + 12 + 8 + 3, 2);
    pointer(wx + 30, wy + 12 + 8 + 3, 0);
  };
  const std::function<void()> menu_button = [&] { click(wx + 300 - 24 + 4, wy + 4); };
  struct Way {
    const std::function<void()> &open;
    const char *item, *asks;
  } ways[] = {
      {right_click, "Delete", "Delete two.lua?"},
      {menu_button, "New file", "Name (.lua a program, .txt a text, .tvq a new cart):"},
  };
  for (const Way &way : ways) {
    SCOPED_TRACE(way.item);
    way.open();
    frames(4);
    EXPECT_TRUE(on_screen("Rename", 0xffffff, kPanel));
    EXPECT_TRUE(on_screen("f2", 0x9a9aa6, kPanel)) << "the item's key beside it";
    EXPECT_TRUE(on_screen("New folder", 0xffffff, kPanel));
    if (way.item == ways[0].item) keep_shot("files_menu");
    // escape closes it; opened again, the item chosen by the pointer acts
    press(SDL_SCANCODE_ESCAPE);
    frames(4);
    EXPECT_FALSE(on_screen("Rename", 0xffffff, kPanel));
    way.open();
    frames(4);
    const int it = find_text(way.item, 0xffffff, kPanel);
    ASSERT_GE(it, 0);
    click(it % 480 + 2, it / 480 + 2);
    frames(4);
    EXPECT_TRUE(on_screen(way.asks, 0xf2f0d8, kPanel));
    press(SDL_SCANCODE_ESCAPE);
    frames(4);
  }
}
}  // namespace

namespace {

// A program's print starts at the top of its display after cls, each frame; ps shows a runaway
// program's share of the machine, not 0.
TEST_F(Desktop, PrintStartsAtTheTopAndPsShowsARunaway) {
  vt_test::write_file(user + "/drive/hello.lua",
                      "function _draw() cls(1) print(\"hello\") print(\"again\") end\n");
  type_line("run /hello.lua");
  frames(10);
  const int at = find_text("hello", 0xffffff, 0x1a1c2c);
  ASSERT_GE(at, 0);
  const int y = at / 480;
  EXPECT_TRUE(on_screen("again", 0xffffff, 0x1a1c2c));
  EXPECT_EQ(find_text("again", 0xffffff, 0x1a1c2c) / 480, y + 7);
  // the first line sits at the top of the program's window, right under its title bar
  const int title = find_text("hello", kTitleText, kTitle);
  ASSERT_GE(title, 0);
  EXPECT_EQ(y, title / 480 + 9);

  vt_test::write_file(user + "/drive/spin.lua", "while true do end\n");
  type_line("run /spin.lua");
  frames(30);
  type_line("cls");
  type_line("ps");
  keep_shot("ps");
  type_line(
      "for _, p in ipairs(_get_process_list()) do if p.name == \"spin\" then print(\"spin uses\", p.cpu > "
      "0.1) end end");
  EXPECT_TRUE(on_screen("spin uses true"));
}

}  // namespace
