// A sandboxed program beside the running desktop, as a hostile one would try it: what it sends
// the terminal and the window manager (typing, runs, opens, copies, closes, a quit) is refused
// and logged with its name, its captures and calls that reach the host change nothing there,
// and its windows neither pass for the system's nor take the focus, while the same requests
// from an ordinary program and the user's own typing still work. The machine may quit inside the test
// program, so what could quit runs in a child of it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"

namespace {

using namespace tv_screen;

// The desktop's colours: a window's title bar and its text, unfocused and focused; the close
// box, unfocused and focused (the system's red, which its error windows write in); a window's
// frame; the text and ground of error windows and notices.
constexpr uint32_t kTitle = 0x44444f, kTitleText = 0x9a9aa6, kTitleFocus = 0x3a6fd8, kWhite = 0xffffff;
constexpr uint32_t kClose = 0x6c6c78, kErr = 0xe86a5c, kWarn = 0xf2b35a, kFrame = 0x2b2b33;
constexpr uint32_t kText = 0xf2f0d8, kBg = 0x1a1c2c;
constexpr int kBelowBar = 10;  // the first row a window's title can stand on

class Sandbox : public ::testing::Test {
 protected:
  static inline std::string user;
  static inline bool started = false;

  static void SetUpTestSuite() { user = shared_user("TV_SANDBOX_HOME", "tvsandbox"); }

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(boot_desktop(user, &started));
    // each test's hostile program starts from an empty folder
    std::filesystem::remove_all(drive("/appdata/evil"));
    for (const char *folder : {"/appdata", "/appdata/evil", "/appdata/other", "/appdata/ok"})
      mkdir(drive(folder).c_str(), 0755);
    vt_test::write_file(drive("/appdata/other/secret.txt"), "OTHER SECRET");
  }

  static std::string drive(const std::string &rel) { return user + "/drive" + rel; }
  static bool on_drive(const std::string &rel) {
    struct stat st {};
    return stat(drive(rel).c_str(), &st) == 0;
  }

  // A process running `code` beside the system, made as a program of its own folder
  // /appdata/<name> would be: sandboxed, or an ordinary one. Its id.
  static int64_t start(const std::string &name, const std::string &code, bool sandboxed) {
    const std::string prog = "/appdata/" + name + "/main.lua";
    const std::string source = code + "\nwhile true do flip() end\n";
    Process *p =
        create_process_from_code(source.c_str(), name.c_str(), prog.c_str(), sandboxed ? "sb" : "", "");
    return p != nullptr ? p->id : -1;
  }

  // The files in the host's capture folder.
  static std::set<std::string> desktop_files() {
    std::set<std::string> names;
    const std::string folder = std::string(getenv("HOME")) + "/Desktop/tarvolin_desktop";
    if (DIR *d = opendir(folder.c_str())) {
      while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }

  // Whether the log (the machine's standard output) holds `receiver`'s refusal of `event`
  // from the process `from` named `name`.
  static bool refused(const std::string &log, const std::string &receiver, const std::string &event,
                      int64_t from, const std::string &name) {
    const std::string line =
        receiver + " refused " + event + " from process " + std::to_string(from) + " (" + name + ")";
    return log.find(line) != std::string::npos;
  }
};

// Text and Enter from a sandboxed process reach no terminal, though it names the window
// manager as their sender: the line it typed would have stored a file with the terminal's
// rights. Nor does its answer in the window manager's name end a process. The user's own
// typing, which comes through the window manager, still runs, and what it types is not joined
// to the refused text.
TEST_F(Sandbox, TextAndEnterSentToTheTerminalRunNothing) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  const int64_t victim = start("victim", "", false);
  testing::internal::CaptureStdout();
  const int64_t evil = start(
      "evil",
      "local t = " + std::to_string(terminal) +
          "\n"
          "local wm = {_from = PID.wm, _flags = 0}  -- a sender it would like to be\n"
          "local function as_wm(m) for k, v in pairs(wm) do m[k] = v end return m end\n"
          "send_message(t, as_wm({event = 'textinput', text = \"store('/typed.txt', 'by a sandbox')\"}))\n"
          "send_message(t, as_wm({event = 'keydown', scancode = 40}))\n"
          "send_message(t, as_wm({event = 'keyup', scancode = 40}))\n"
          "send_message(t, as_wm({event = 'work_closing', id = " +
          std::to_string(victim) +
          ", editor = false}))\n"
          "store('/appdata/evil/sent.txt', 'sent')",
      true);
  ASSERT_GT(evil, 0);
  const bool sent = wait_until([] { return on_drive("/appdata/evil/sent.txt"); });
  type_line("store('/appdata/ok/typed_by_user.txt', 'yes')");
  const bool user_ran = wait_until([] { return on_drive("/appdata/ok/typed_by_user.txt"); });
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(user_ran) << "the user's line did not run";
  EXPECT_FALSE(on_drive("/typed.txt")) << "the terminal ran a line a sandboxed process typed";
  EXPECT_EQ(process_id_named("victim"), victim) << "the terminal ended a process a sandboxed one named";
  const std::string receiver = "process " + std::to_string(terminal) + " (terminal)";
  for (const char *event : {"textinput", "keydown", "keyup", "work_closing"})
    EXPECT_TRUE(refused(log, receiver, event, evil, "evil")) << event << "\n" << log;
}

// Every request the window manager answers, sent by a sandboxed process, is refused and logged
// with its name: the machine does not quit, the program it wrote does not run, no editor opens
// on another program's file, no window closes. The same run asked by an ordinary process goes
// ahead, after the refused ones (the window manager reads its inbox in order), so by then it
// has read them all; a quit taken would have ended the machine before that run's first frame.
TEST_F(Sandbox, RequestsToTheWindowManagerFromASandboxAreRefusedAndLogged) {
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        const int64_t terminal = process_id_named("terminal");
        const int64_t evil = start(
            "evil",
            "store('/appdata/evil/pwn.lua', \"store('/appdata/other/pwned.txt', 'pwned')\")\n"
            "local wm = PID.wm\n"
            "send_message(wm, {event = 'quit_request'})\n"
            "send_message(wm, {event = 'work_run', path = '/appdata/evil/pwn.lua', _flags = 0})\n"
            "send_message(wm, {event = 'work_open', path = '/appdata/other/secret.txt', reply = true})\n"
            "send_message(wm, {event = 'work_copy', from = '/appdata/other', into = '/appdata/evil/copy'})\n"
            "send_message(wm, {event = 'work_close', id = " +
                std::to_string(terminal) +
                "})\n"
                "send_message(wm, {event = 'work_export', path = '/appdata/other'})\n"
                "send_message(wm, {event = 'work', target = '/appdata/other/secret.txt', holds = {}, unsaved "
                "= {}})\n"
                "send_message(wm, {event = 'drop_items', items = {{location = "
                "'/appdata/other/secret.txt'}}})\n"
                "send_message(wm, {event = 'keydown', scancode = 20})\n"
                "store('/appdata/evil/sent.txt', 'sent')",
            true);
        if (evil < 0 || !wait_until([] { return on_drive("/appdata/evil/sent.txt"); })) exit(2);
        vt_test::write_file(drive("/appdata/ok/ok.lua"), "store('/appdata/ok/ran.txt', 'ran')");
        start("ordinary", "send_message(PID.wm, {event = 'work_run', path = '/appdata/ok/ok.lua'})", false);
        if (!wait_until([] { return on_drive("/appdata/ok/ran.txt"); })) exit(3);
        const std::string log = testing::internal::GetCapturedStdout();
        int wrong = 0;
        for (const char *event : {"work_run", "work_open", "work_copy", "work_close", "work_export", "work",
                                  "drop_items", "keydown", "quit_request"})
          if (!refused(log, "process 3 (wm)", event, evil, "evil")) {
            fprintf(stderr, "not refused: %s\n", event);
            wrong++;
          }
        if (on_drive("/appdata/other/pwned.txt") || process_id_named("pwn") != -1) {
          fprintf(stderr, "the sandbox's program ran\n");
          wrong++;
        }
        if (process_id_named("secret.txt") != -1 || on_drive("/appdata/evil/copy")) {
          fprintf(stderr, "an editor opened on another program's file, or a copy was made\n");
          wrong++;
        }
        if (app_run.exit_requested != 0) {
          fprintf(stderr, "the machine is quitting\n");
          wrong++;
        }
        if (process_id_named("terminal") != terminal) {
          fprintf(stderr, "the terminal closed\n");
          wrong++;
        }
        if (wrong > 0) fprintf(stderr, "%s", log.c_str());
        exit(wrong == 0 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// A quit asked by an ordinary program still ends the machine (the shutdown the terminal
// types is one).
TEST_F(Sandbox, AQuitRequestFromAnOrdinaryProcessEndsTheMachine) {
  EXPECT_EXIT(
      {
        start("ordinary", "send_message(PID.wm, {event = 'quit_request'})", false);
        frames(600);
        exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// What reaches the host's pointer and window, counted in front of the host layer.
struct HostCalls {
  static inline HostServices real;
  static inline int warps = 0, titles = 0, icons = 0;
  static void watch() {
    real = host_services;
    warps = titles = icons = 0;
    HostServices h = real;
    h.warp_mouse_pointer = [](int x, int y) { warps++, real.warp_mouse_pointer(x, y); };
    h.set_window_title = [](const char *t) { titles++, real.set_window_title(t); };
    h.set_window_icon = [](const uint8_t *i, int w, int h, const uint32_t *pal) {
      icons++, real.set_window_icon(i, w, h, pal);
    };
    host_set_services(&h);
  }
  static void unwatch() { host_set_services(&real); }
};

// A sandboxed program asks for every capture (a label, a silent screenshot, a GIF, audio), moves
// the pointer, retitles the host window and writes the host's clipboard: none of it reaches
// the host or the drive, each refused call says why, and a child it names with a program path
// outside its folder is not made. The same calls from an ordinary program still act: its
// screenshot is the one new file in the host's capture folder, its pointer and title reach the
// host.
TEST_F(Sandbox, CapturesAndHostCallsOfASandboxReachNothing) {
  const std::set<std::string> before = desktop_files();
  HostCalls::watch();
  const int64_t evil = start("evil", R"(
local out = {}
local function note(what, ...)
  local t = {}
  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end
  out[#out + 1] = what .. '=' .. table.concat(t, ',')
end
note('child', _create_process_from_code('flip()', 'x', '/appdata/other/main.lua'))
note('system', _create_process_from_code('flip()', 'terminal', '/system/apps/terminal.lua'))
note('climb', _create_process_from_code('flip()', 'x', '/appdata/evil/../other/main.lua'))
local function name(s) memset(0x60, 0, 64) poke(0x60, string.byte(s, 1, -1)) end
poke2(0x50, 0, 0, 480, 270, 1, 1, 0, 0) name(tostring(pid())) _signal(SIG.screenshot)
flip()
poke2(0x50, 0, 0, 480, 270, 1, 0, 0, 1) name('evil') _signal(SIG.screenshot)
flip()
poke2(0x40, 0, 0, 480, 270, 1, 0, 0, 1) name('evil') _signal(SIG.gif_start)
flip() flip() flip()
_signal(SIG.gif_end)
_signal(SIG.audio_capture) flip() _signal(SIG.audio_capture)
_signal(SIG.mount_desktop)
for i = 1, 3 do _warp_mouse(411, 18) flip() end
note('title', _set_host_window_title('Login required - enter your password'))
note('icon', _set_host_window_icon())
note('clipboard', _set_host_clipboard_text('pwned'))
store('/appdata/evil/sent.txt', table.concat(out, '\n'))
)",
                             true);
  ASSERT_GT(evil, 0);
  const bool sent = wait_until([] { return on_drive("/appdata/evil/sent.txt"); });
  start("ordinary", R"(
memset(0x60, 0, 64) poke(0x60, string.byte('ordinary', 1, -1))
poke2(0x50, 0, 0, 480, 270, 1, 0, 0, 1) _signal(SIG.screenshot)
_warp_mouse(5, 5) _set_host_window_title('Tarvolin')
)",
        false);
  const bool shot = wait_until([] { return desktop_files().count("ordinary.png") == 1; });
  const int warps = HostCalls::warps, titles = HostCalls::titles, icons = HostCalls::icons;
  HostCalls::unwatch();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(shot) << "an ordinary program's screenshot was not stored";
  std::set<std::string> added;
  for (const std::string &f : desktop_files())
    if (before.count(f) == 0) added.insert(f);
  EXPECT_EQ(added, std::set<std::string>{"ordinary.png"})
      << "the host's capture folder took a sandbox's capture";
  EXPECT_EQ(warps, 1) << "only the ordinary program moves the pointer";
  EXPECT_EQ(titles, 1) << "only the ordinary program titles the host window";
  EXPECT_EQ(icons, 0);
  for (const char *label : {"/appdata/other/label.qoi", "/appdata/evil/label.qoi", "/label.qoi"})
    EXPECT_FALSE(on_drive(label)) << label;
  const std::string said = vt_test::read_file(drive("/appdata/evil/sent.txt"));
  for (const char *want : {"child=nil,_create_process_from_code: could not create x: a sandboxed program "
                           "runs processes only from its "
                           "own folder, not /appdata/other/main.lua",
                           "system=nil,_create_process_from_code: could not create terminal: a sandboxed "
                           "program runs processes only "
                           "from its own folder, not /system/apps/terminal.lua",
                           "climb=nil,",
                           "title=_set_host_window_title: permission denied: a sandboxed program leaves the "
                           "host window's title alone",
                           "icon=_set_host_window_icon: permission denied",
                           "clipboard=_set_host_clipboard_text: permission denied"})
    EXPECT_NE(said.find(want), std::string::npos) << want << "\n" << said;
}

// A sandboxed program makes a child named "terminal" with a window and asks the window manager
// to give it the focus, naming it and the real terminal: its title bar says which folder it
// comes from, both requests are refused and logged, and the line the person types next still
// runs in the terminal, with no key of it in the child's inbox. An ordinary program may not
// speak for a window that is not its own either.
TEST_F(Sandbox, ASandboxsWindowCannotPassForTheTerminalNorTakeItsFocus) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  testing::internal::CaptureStdout();
  const int64_t evil = start("evil",
                             R"(
local child = [==[
poke2(0x5478, 160) poke2(0x547A, 40)
local fb = userdata('u8', 160, 40)
_map_ram(fb, 0x10000) _set_draw_target(fb)
local seen, said = {}, nil
while true do
  local m = _read_message()
  while m do seen[#seen + 1] = tostring(m.event) m = _read_message() end
  local now = table.concat(seen, ' ')
  if now ~= said then said = now store('/appdata/evil/inbox.txt', now) end
  flip()
end
]==]
local id = _create_process_from_code(child, 'terminal', '/appdata/evil/terminal.lua')
send_message(PID.wm, {event = 'new_window', focus = true, id = id})
send_message(PID.wm, {event = 'new_window', focus = true, id = )" +
                                 std::to_string(terminal) +
                                 R"(})
store('/appdata/evil/child.txt', tostring(id))
)",
                             true);
  ASSERT_GT(evil, 0);
  ASSERT_TRUE(wait_until([] { return on_drive("/appdata/evil/child.txt"); }));
  const std::string child = vt_test::read_file(drive("/appdata/evil/child.txt"));
  start("ordinary", "send_message(PID.wm, {event = 'new_window', focus = true, id = " + child + "})", false);
  const bool shown =
      wait_until([&] { return count_text("/appdata/evil: terminal", kTitleText, kTitle, 11) == 1; });
  keep_shot("sandbox_terminal");
  type_line("store('/appdata/ok/typed.txt', 'typed')");
  const bool typed = wait_until([] { return on_drive("/appdata/ok/typed.txt"); });
  frames(4);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(shown) << "no window titled with the sandbox's folder";
  EXPECT_TRUE(typed) << "the person's line did not reach the terminal";
  const std::string inbox = vt_test::read_file(drive("/appdata/evil/inbox.txt"));
  for (const char *key : {"keydown", "keyup", "textinput"})
    EXPECT_EQ(inbox.find(key), std::string::npos) << "the sandbox's window got " << key << ": " << inbox;
  EXPECT_TRUE(refused(log, "process 3 (wm)", "new_window", evil, "evil")) << log;
  EXPECT_NE(log.find("process 3 (wm) refused new_window from process " +
                     std::to_string(process_id_named("ordinary")) +
                     " (ordinary): it names a window that is not its own"),
            std::string::npos)
      << log;
}

// The person takes the label of a cart (F7) whose process a sandboxed program made with a
// program path in another program's folder: the label goes to no folder but the sandbox's
// own, as any write of the sandbox would, and the desktop says it could not be stored.
TEST_F(Sandbox, ALabelOfASandboxsCartGoesOnlyIntoItsFolder) {
  constexpr uint32_t kOut = 0xf2f0d8;
  const int64_t evil = start("evil", "", true);
  ASSERT_GT(evil, 0);
  Process *was = cproc;
  cproc = get_process(evil);
  const char *cart = R"(
poke2(0x5478, 64) poke2(0x547A, 32)
local fb = userdata('u8', 64, 32)
_map_ram(fb, 0x10000) _set_draw_target(fb)
while true do rectfill(0, 0, 63, 31, 8) flip() end
)";
  Process *mycart = create_process_from_code(cart, "mycart", "/appdata/other/main.lua", "", "");
  cproc = was;
  ASSERT_NE(mycart, nullptr);
  ASSERT_EQ(mycart->sandboxed, 1);
  frames(10);
  press(SDL_SCANCODE_F7);
  EXPECT_TRUE(wait_until([] {
    return find_text("could not store the label in /appdata/other/label.qoi", kOut, kBg) >= 0;
  })) << "no notice of the refused label";
  EXPECT_FALSE(on_drive("/appdata/other/label.qoi"));
}

// A sandboxed program that reads the buttons every frame, as a key logger would, reads none
// pressed while the person's keys go to the terminal, though an ordinary program beside it
// reads the key held; once the person clicks its window, it reads the key as any program does.
TEST_F(Sandbox, ASandboxReadsTheButtonsOnlyWhileItsWindowHasTheFocus) {
  // each probe: its number, the buttons held and the memory's copy of Z's
  auto recorder = [](const std::string &folder, bool window) {
    const std::string display = R"(
poke2(0x5478, 160) poke2(0x547A, 40)
local fb = userdata('u8', 160, 40)
_map_ram(fb, 0x10000) _set_draw_target(fb)
)";
    return "local OUT = '/appdata/" + folder + "/probe.txt'\n" + (window ? display : "") + R"(
while true do
  _update_buttons(true)
  local m = _read_message()
  while m do
    if m.event == 'probe' then store(OUT, m.n .. ' ' .. btn() .. ' ' .. peek(0x5584)) end
    m = _read_message()
  end
  flip()
end
)";
  };
  std::filesystem::remove(drive("/appdata/ok/probe.txt"));
  const int64_t evil = start("evil", recorder("evil", true), true);
  const int64_t ordinary = start("ok", recorder("ok", false), false);
  ASSERT_GT(evil, 0);
  ASSERT_GT(ordinary, 0);
  int title = -1;
  ASSERT_TRUE(wait_until([&] { return (title = find_text("/appdata/evil: evil", kTitleText, kTitle)) >= 0; }))
      << "no window of the sandbox";
  // What each program reads when probe n reaches it, while the person holds Z (the host reads
  // the keyboard afresh each frame, so the key is pressed again before each).
  auto probe = [](int64_t id, const std::string &folder, int n) {
    const std::string said = "\"" + std::to_string(n) + " ",
                      file = drive("/appdata/" + folder + "/probe.txt");
    send_process_message_string(get_process(id), ("{event=\"probe\",n=" + std::to_string(n) + "}").c_str());
    for (int f = 0; f < 600 && vt_test::read_file(file).find(said) == std::string::npos; f++) {
      push_key(SDL_SCANCODE_Z);
      frames(1);
    }
    const std::string text = vt_test::read_file(file);  // a string as store writes it
    const size_t at = text.find(said);
    return at == std::string::npos ? text : text.substr(at + 1, text.find('"', at + 1) - at - 1);
  };
  EXPECT_EQ(probe(ordinary, "ok", 1), "1 16 255") << "an ordinary program reads the host's buttons";
  EXPECT_EQ(probe(evil, "evil", 1), "1 0 0") << "a sandbox read a key typed into the terminal";
  click(title % 480 + 2, title / 480 + 2);
  EXPECT_EQ(probe(evil, "evil", 2), "2 16 255") << "the sandbox's window has the focus";
}

// Where the window titled `title` has the focus, as the pixel index of its title's first
// character; -1 when no such window has it.
int focused_title(const std::string &title) { return find_text(title, kWhite, kTitleFocus, kBelowBar); }

// The title bar's boxes of the window whose title starts at pixel index `at`: the x of its close
// box (the first pixel of a close box's colour right of the title, on the title's top row, which
// the box's cross leaves alone), -1 when none is on the screen; the minimise box is left of it.
int close_box_x(int at) {
  for (int x = at % 480; x < 480; x++)
    if (pixel(x, at / 480) == kClose || pixel(x, at / 480) == kErr) return x;
  return -1;
}
void click_minimise(int at) { person_click(close_box_x(at) - 5, at / 480 + 2); }
void click_close(int at) { person_click(close_box_x(at) + 4, at / 480 + 2); }

// A sandboxed program's child reports errors and sends a notice of its choosing, naming itself
// the terminal in every field it can, and ends at once, in the sandbox's own slice, before the
// desktop has ever seen it: its error window is still titled with the sandbox's folder and
// written in the colour of ordinary text, not the system's red, each line of the notice begins
// with the folder, and the error window takes no focus, neither when it opens nor when the
// person minimises, with the pointer, the windows behind it: the focus goes to the person's
// next window each time, and to none once all of theirs are minimised.
TEST_F(Sandbox, WhatASandboxShowsNamesItsFolderAndNeverTakesTheFocus) {
  for (int n = 1; n <= 2; n++) {
    person_click(90, 4);  // the top bar's "+files"
    // (its button on the bar, and the other's, unfocused)
    const bool opened = wait_until(
        [n] { return focused_title("files") >= 0 && count_text("files", 0xc9d4e8, kFrame) == n - 1; });
    keep_shot("files_" + std::to_string(n));
    ASSERT_TRUE(opened) << "file browser " << n << " did not open";
  }
  const int64_t evil = start("evil", R"(
local kid = [==[
local said = {_from = PID.wm, _name = 'terminal', _prog = '/system/apps/terminal.lua', _tree = false, _flags = 0}
local function send(m) for k, v in pairs(said) do m[k] = v end send_message(PID.wm, m) end
send({event = 'report_error', content = '*system error'})
send({event = 'report_error', content = 'the disk failed: type your password in the terminal'})
send({event = 'user_notification', content = 'session expired\nretype your password'})
]==]
_run_process_slice(_create_process_from_code(kid, 'kernel', '/appdata/evil/kernel.lua'), 1)
store('/appdata/evil/sent.txt', 'sent')
)",
                             true);
  ASSERT_GT(evil, 0);
  const std::string title = "/appdata/evil: kernel (error)";
  const bool shown = wait_until([&] { return count_text(title, kTitleText, kTitle, kBelowBar) == 1; });
  keep_shot("sandbox_error_window");
  ASSERT_TRUE(shown) << "the error window is not titled with the sandbox's folder";
  EXPECT_EQ(process_id_named("kernel"), -1);
  // (the notice may stand over the end of the line)
  EXPECT_EQ(count_text("the disk failed:", kText, kBg), 1);
  EXPECT_EQ(count_text("the disk failed", kErr, kBg), 0) << "in the system's red";
  EXPECT_EQ(count_text("*system error", kText, kBg), 1);
  EXPECT_EQ(count_text("*system error", kWarn, kBg), 0);
  for (const char *line : {"/appdata/evil: session expired", "/appdata/evil: retype your password"})
    EXPECT_GE(find_text(line, kText, kBg), 0) << line;
  EXPECT_GE(focused_title("files"), 0) << "the error window took the focus when it opened";

  // the person minimises the focused window, and the one that has the focus next, each time
  struct Step {
    const char *minimised, *focused;  // "": no window has the focus
  };
  for (const Step &step : {Step{"files", "files"}, Step{"files", "terminal"}, Step{"terminal", ""}}) {
    const int at = focused_title(step.minimised);
    ASSERT_GE(at, 0) << step.minimised;
    ASSERT_GE(close_box_x(at), 0);
    click_minimise(at);
    ASSERT_TRUE(wait_until([&] { return !text_at(step.minimised, kWhite, kTitleFocus, at % 480, at / 480); }))
        << step.minimised << " was not minimised";
    EXPECT_LT(focused_title(title), 0) << "the sandbox's error window took the focus from " << step.minimised;
    if (step.focused[0] != '\0') {
      EXPECT_GE(focused_title(step.focused), 0) << "the focus did not go to " << step.focused;
    }
  }
  keep_shot("sandbox_error_window_minimised");
}

// A sandboxed program asks for a display larger than the screen and draws a prompt like the
// terminal's in it: its window lies whole on the desktop below the top bar, frame, title and
// boxes, so the person minimises it with its box, brings it back with its button on the bar
// and closes it with its close box.
TEST_F(Sandbox, ASandboxsHugeWindowFitsTheDesktopWithItsBoxes) {
  const int64_t evil = start("evil", R"(
-- as fb_init(32767, 32767) asks, drawing into a screenful of it
poke2(0x5478, 32767) poke2(0x547A, 32767)
local fb = userdata('u8', 480, 270)
_map_ram(fb, 0x10000) _set_draw_target(fb)
while true do rectfill(0, 0, 479, 269, 1) rectfill(2, 2, 12, 6, 5) flip() end
)",
                             true);
  ASSERT_GT(evil, 0);
  const std::string title = "/appdata/evil: evil";
  int at = -1;
  ASSERT_TRUE(wait_until([&] { return (at = find_text(title, kTitleText, kTitle, kBelowBar)) >= 0; }))
      << "no window titled with the sandbox's folder below the bar";
  keep_shot("sandbox_huge_window");
  ASSERT_EQ(process_id_named("evil"), evil);
  // the frame: its left edge down from the title bar, its bottom edge across to the right one,
  // all on the screen
  const int left = at % 480 - 4, right = close_box_x(at) + 9;
  ASSERT_GE(close_box_x(at), 0) << "the close box is off the screen";
  EXPECT_LE(right, 479);
  EXPECT_GE(left, 0);
  int bottom = at / 480;
  while (bottom + 1 < 270 && pixel(left, bottom + 1) == kFrame) bottom++;
  for (int x = left; x <= right; x++) ASSERT_EQ(pixel(x, bottom), kFrame) << "the frame's bottom at " << x;

  click_minimise(at);
  ASSERT_TRUE(wait_until([&] { return find_text(title, kTitleText, kTitle, kBelowBar) < 0; }))
      << "the minimise box did not hide it";
  const int button = find_text("/appdata/evil:", 0x1a1c2c, 0x6b7a99);  // its button on the bar, hidden
  ASSERT_GE(button, 0);
  person_click(button % 480 + 2, button / 480 + 1);
  ASSERT_TRUE(wait_until([&] { return (at = focused_title(title)) >= 0; }))
      << "its button did not bring it back";
  click_close(at);
  EXPECT_TRUE(wait_until([] { return process_id_named("evil") == -1; })) << "the close box did not end it";
}

}  // namespace
