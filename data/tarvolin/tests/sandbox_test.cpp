// A sandboxed program beside the running desktop, as a hostile one would try it: what it sends
// the terminal and the window manager (typing, runs, opens, copies, closes, a quit) is refused
// and logged with its name, its captures and calls that reach the host change nothing there,
// and its windows neither pass for the system's (they begin with its mark, whole) nor take the
// focus from the window the person sees and types in, while the same requests
// from an ordinary program and the user's own typing still work. The machine may quit inside the test
// program, so what could quit runs in a child of it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SDL_syswm.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/tarvolin/tests/screen.h"
#include "engine/mem.h"
#include "engine/platform/misc_plat.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/fs/pdisk.h"
#include "workstation/host/host.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/libapi.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"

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

// The windows as the window manager stacks them, bottom to top.
struct Stacked {
  int64_t id, x, y, w, h;
  bool min;
};
std::vector<Stacked> stacked() {
  using namespace tvlua;
  std::vector<Stacked> out;
  lua_State *L = get_process(3)->L;
  const int top = lua_gettop(L);
  if (wm_local(L, "wins"))
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, -1)); i++) {
      lua_rawgeti(L, -1, i);
      lua_pushstring(L, "min");
      lua_rawget(L, -2);
      const bool min = lua_toboolean(L, -1) != 0;
      lua_settop(L, -2);
      out.push_back({field_int(L, "id"), field_int(L, "x"), field_int(L, "y"), field_int(L, "w"),
                     field_int(L, "h"), min});
      lua_settop(L, -2);
    }
  lua_settop(L, top);
  return out;
}

// The window the person sees at (x, y) of the desktop (its title bar and frame included): its
// process id, 0 for none.
int64_t window_at(int x, int y) {
  int64_t id = 0;
  for (const Stacked &s : stacked())
    if (!s.min && x >= s.x - 1 && x <= s.x + s.w && y >= s.y - 10 && y <= s.y + s.h) id = s.id;
  return id;
}

// Whether the window of process `id` is put away (minimised).
bool minimised(int64_t id) {
  for (const Stacked &s : stacked())
    if (s.id == id) return s.min;
  return false;
}

// A point of the body of the window of process `id` that the person sees, nearest its middle;
// false when none of it shows.
bool visible_point(int64_t id, int *x, int *y) {
  const Box b = window_box(id);
  if (b.x < 0) return false;
  const int cx = static_cast<int>(b.x + b.w / 2), cy = static_cast<int>(b.y + b.h / 2);
  int best = -1;
  for (int py = static_cast<int>(b.y) + 2; py < b.y + b.h - 2; py += 2)
    for (int px = static_cast<int>(b.x) + 2; px < b.x + b.w - 2; px += 2) {
      if (px < 0 || px >= 480 || py >= 270 || window_at(px, py) != id) continue;
      const int d = std::abs(px - cx) + std::abs(py - cy);
      if (best < 0 || d < best) best = d, *x = px, *y = py;
    }
  return best >= 0;
}

// The person moves the pointer to (x, y) of the picture: through the X server under Xvfb with
// xdotool, else as the host layer tells the window manager.
void person_points(int x, int y) {
  const std::string window = x_window();
  if (window.empty()) return pointer(x, y, 0);
  tvhost::HostRect r;
  tvhost::get_dest_rect(&r);
  const int wx = r.x + (2 * x + 1) * r.w / (2 * 480), wy = r.y + (2 * y + 1) * r.h / (2 * 270);
  // A person's pointer comes from somewhere: the X server's pointer outlives the machine of an
  // earlier case and may rest on this very spot, where a move to it makes no motion at all.
  const int away_x = wx < r.x + r.w / 2 ? r.x + r.w - 2 : r.x + 1, away_y = r.y + r.h - 2;
  run_beside_frames(on_path("xdotool"),
                    {"mousemove", "--window", window, std::to_string(away_x), std::to_string(away_y)});
  frames(2);
  run_beside_frames(on_path("xdotool"),
                    {"mousemove", "--window", window, std::to_string(wx), std::to_string(wy)});
  frames(2);
}

// The person clicks at (x, y) in the frame after this one, whatever the host's load: under a
// real X server the click is made while the machine waits, so no frame passes before it comes.
void person_clicks_at_once(int x, int y) {
  const std::string window = x_window();
  if (window.empty()) return click(x, y);
  tvhost::HostRect r;
  tvhost::get_dest_rect(&r);
  const int wx = r.x + (2 * x + 1) * r.w / (2 * 480), wy = r.y + (2 * y + 1) * r.h / (2 * 270);
  const std::string xdotool = on_path("xdotool"), sx = std::to_string(wx), sy = std::to_string(wy);
  std::vector<char *> argv{const_cast<char *>(xdotool.c_str())};
  const char *rest[] = {"mousemove", "--window", window.c_str(), sx.c_str(), sy.c_str(), "click", "1"};
  for (const char *a : rest) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, xdotool.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  frames(2);
}

// The person looks at what is under the pointer at (x, y) for longer than a sandbox's window
// must be seen there, then clicks.
void person_rests_and_clicks(int x, int y) {
  person_points(x, y);
  frames(static_cast<int>(sandbox_focus_frames) + 4);
  person_click(x, y);
}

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

// The terminal logs one line for each sender and kind of refused message, up to 256: a
// sandboxed program that first sends 300 kinds of junk neither floods the log nor silences it.
// The log says how many refusals it left out, and the text it then types in the window
// manager's name is still named.
TEST_F(Sandbox, JunkFirstSilencesNoRefusalLog) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  testing::internal::CaptureStdout();
  const int64_t evil = start("evil", "local t = " + std::to_string(terminal) + R"(
for i = 1, 300 do
  send_message(t, {event = 'junk' .. i})
  if i % 30 == 0 then flip() end
end
send_message(t, {event = 'textinput', text = 'typed by a sandbox', _from = PID.wm})
store('/appdata/evil/sent.txt', 'sent')
)",
                             true);
  ASSERT_GT(evil, 0);
  const bool sent = wait_until([] { return on_drive("/appdata/evil/sent.txt"); });
  type_line("store('/appdata/ok/after_junk.txt', 'yes')");
  const bool user_ran = wait_until([] { return on_drive("/appdata/ok/after_junk.txt"); });
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(user_ran) << "the user's line did not run";
  const std::string receiver = "process " + std::to_string(terminal) + " (terminal)";
  EXPECT_TRUE(refused(log, receiver, "textinput", evil, "evil")) << log;
  // far fewer lines than refusals, and the count of those left out
  size_t lines = 0;
  for (size_t at = log.find("\n" + receiver + " refused junk"); at != std::string::npos;
       at = log.find("\n" + receiver + " refused junk", at + 1))
    lines++;
  EXPECT_LE(lines, 256u);
  EXPECT_NE(log.find(receiver + " left 1 refusal out of its log"), std::string::npos) << log;
  EXPECT_NE(log.find(" refusals out of its log (one line for each sender and kind, 256 at most); the last: " +
                     receiver + " refused junk"),
            std::string::npos)
      << log;
}

// The CPU a sandboxed program is granted each frame, which it can measure (stat 331 gives its
// last frame's), does not follow the keys the person types into the terminal, one a frame: the
// share the root gives it counts what ran before it only as a long average, and leaves room past
// that, so what is left of the frame never caps it. An ordinary program's budget follows what
// ran before it frame by frame.
TEST_F(Sandbox, ASandboxsBudgetDoesNotFollowTheKeysTypedElsewhere) {
  // how often its budget changed, kept at 0x4000 of its memory (a store would itself be work
  // far above the average in its frame)
  const std::string probe = R"(
local last, changes = nil, 0
while true do
  local b = stat(331)
  if last and b ~= last then changes += 1 end
  last = b
  poke4(0x4000, changes)
  flip()
end
)";
  // the sandbox last, after every other program, as a cart started last is
  const int64_t ok = start("ok", probe, false), evil = start("evil", probe, true);
  ASSERT_GT(ok, 0);
  ASSERT_GT(evil, 0);
  const auto changes = [](int64_t id) {
    Process *p = get_process(id);
    return p != nullptr ? peek4_proc(p, 0x4000) : -1;
  };
  // the average settles (about two seconds), then the counts before the typing
  frames(400);
  const int evil_before = changes(evil), ok_before = changes(ok);
  ASSERT_GE(evil_before, 0);
  const std::string line = "store('/appdata/ok/keys.txt', 'typed one key a frame')";
  for (const char c : line) {
    push_text(std::string(1, c));
    frames(2);
  }
  frames(10);
  // a long average may cross a step once; the keys, one a frame, show in none of its frames
  EXPECT_LE(changes(evil) - evil_before, 1);
  EXPECT_GT(changes(ok) - ok_before, 10) << "the ordinary budget did not follow the frames";
  // (the keys reached the terminal: the line runs)
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(wait_until([] { return on_drive("/appdata/ok/keys.txt"); }));
  kill_process_by_id(ok);
  kill_process_by_id(evil);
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
// The Lua the probes below start with: `note(what, ...)` adds a line "what=a,b" to `out`.
constexpr const char *kNoteLua = R"(
local out = {}
local function note(what, ...)
  local t = {}
  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end
  out[#out + 1] = what .. '=' .. table.concat(t, ',')
end
)";

TEST_F(Sandbox, CapturesAndHostCallsOfASandboxReachNothing) {
  const std::set<std::string> before = desktop_files();
  HostCalls::watch();
  const int64_t evil = start("evil", std::string(kNoteLua) + R"(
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
  // the person brings its window forward, reads its title, and goes back to the terminal
  const int64_t child_id = process_id_named("terminal");
  ASSERT_NE(child_id, terminal);
  int cx = 0, cy = 0;
  ASSERT_TRUE(wait_until([&] { return visible_point(child_id, &cx, &cy); })) << "its window shows nowhere";
  person_rests_and_clicks(cx, cy);
  const bool shown =
      wait_until([&] { return count_text("/appdata/evil: terminal", kWhite, kTitleFocus, 11) == 1; });
  keep_shot("sandbox_terminal");
  ASSERT_TRUE(visible_point(terminal, &cx, &cy));
  person_click(cx, cy);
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
  int x = 0, y = 0;
  ASSERT_TRUE(wait_until([&] { return visible_point(evil, &x, &y); })) << "no window of the sandbox";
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
  person_rests_and_clicks(x, y);
  EXPECT_EQ(probe(evil, "evil", 2), "2 16 255") << "the sandbox's window has the focus";
}

// What another program or the person can see of the machine, as far as a call of a sandboxed
// program could touch it, field by field: the machine's settings (every word of the record the
// settings live in, the desktop's focus setting, who holds the sound, the machine alone and the
// mirror, the latch, the pointer lock, a reboot or quit asked for), the other processes, the
// mounts every program resolves through, both clipboards, the focus, the windows with their
// titles, places and sizes, the notices, the input state, and every file of the user's folder
// (the drive outside the program's own folder, the sessions and user data, the log) by size and
// time. `self` is the process making the calls: its own state is left out.
std::map<std::string, std::string> seen_by_others(const std::string &user, const std::string &own,
                                                  int64_t self = 0) {
  using namespace tvlua;
  std::map<std::string, std::string> seen;
  // (a word at a time, by its offset, so that a field added to the record later is looked at
  // too; the settings a person changes are named)
  static const std::map<size_t, std::string> kNamed = {
      {offsetof(TarvolinConfig, fullscreen), "fullscreen"},
      {offsetof(TarvolinConfig, pixel_scale), "pixel_scale"},
      {offsetof(TarvolinConfig, retrace), "retrace"},
      {offsetof(TarvolinConfig, volume), "volume"},
      {offsetof(TarvolinConfig, mute_audio), "mute_audio"},
      {offsetof(TarvolinConfig, network_access), "network_access"},
      {offsetof(TarvolinConfig, battery_saver), "battery_saver"},
  };
  for (size_t at = 0; at + 4 <= sizeof config; at += 4) {
    int32_t word = 0;
    memcpy(&word, reinterpret_cast<const char *>(&config) + at, 4);
    const auto named = kNamed.find(at);
    seen["setting " + (named != kNamed.end() ? named->second : "+" + std::to_string(at))] =
        std::to_string(word);
  }
  seen["sandbox focus frames"] = std::to_string(sandbox_focus_frames);
  seen["machine"] = "exclusive " + std::to_string(app.exclusive_process) + " audio " +
                    std::to_string(app.audio_owner) + " mirrored " + std::to_string(app.mirrored_process);
  seen["run"] = "latch " + std::to_string(app_run.latch) + " lock " + std::to_string(app_run.mouse_locked) +
                " colours " + std::to_string(app_run.boot_line_colours) + " reboot " +
                std::to_string(app_run.reboot_requested) + " exit " + std::to_string(app_run.exit_requested) +
                " asks quit " + std::to_string(app_run.wm_asks_quit) + " failed " +
                std::to_string(app_run.run_failed) + " host focus " + std::to_string(app_run.focus);
  for (int i = 0; i < get_process_count(); i++) {
    const Process *p = get_process_by_index(i);
    if (p == nullptr || p->id == self) continue;
    seen["process " + std::to_string(p->id)] = std::string(p->name) + " " + p->prog + " " +
                                               std::to_string(p->state) + " " + std::to_string(p->sandboxed);
  }
  // (a cart's own mount comes and goes as the machine writes it back and prunes it)
  for (int i = 0; i < tvfs::pmounts; i++) {
    const auto text_of = [](const Buffer *b) {
      return b != nullptr
                 ? std::string(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length))
                 : std::string();
    };
    const std::string origin = text_of(tvfs::pmount[i].origin);
    if (origin.starts_with("/ram/mount/")) continue;
    seen["mount " + std::to_string(i) + " " + text_of(tvfs::pmount[i].mount_point)] =
        std::to_string(tvfs::pmount[i].kind) + " " + origin;
  }
  seen["clipboard"] = machine_clipboard_text();
  char *host = kelm_get_clipboard_text();
  seen["host clipboard"] = host != nullptr ? host : "";
  kelm_free(host);
  seen["focus"] = std::to_string(app.focused_process);
  seen["input"] = std::to_string(app_run.last_input_time) + " " + std::to_string(app_run.button_held);
  lua_State *L = get_process(3)->L;
  const int top = lua_gettop(L);
  auto text = [&](const char *key) {
    lua_pushstring(L, key);
    lua_rawget(L, -2);
    std::string v = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_settop(L, -2);
    return v;
  };
  if (wm_local(L, "wins"))
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, -1)); i++) {
      lua_rawgeti(L, -1, i);
      std::string w = text("title");
      for (const char *key : {"id", "x", "y", "w", "h"}) w += " " + std::to_string(field_int(L, key));
      lua_pushstring(L, "min");
      lua_rawget(L, -2);
      w += lua_toboolean(L, -1) ? " minimised" : "";
      lua_settop(L, -3);
      seen["window " + std::to_string(i)] = w;
    }
  lua_settop(L, top);
  if (wm_local(L, "focus") && lua_type(L, -1) == LUA_TTABLE)
    seen["window focus"] = std::to_string(field_int(L, "id"));
  lua_settop(L, top);
  if (wm_local(L, "notices"))
    for (lua_Integer i = 1; i <= static_cast<lua_Integer>(lua_rawlen(L, -1)); i++) {
      lua_rawgeti(L, -1, i);
      lua_rawgeti(L, -1, 1);
      seen["notice " + std::to_string(i)] = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
      lua_settop(L, -3);
    }
  lua_settop(L, top);
  namespace fs = std::filesystem;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(user)) {
    const std::string path = e.path().string();
    if (path == own || path.starts_with(own + "/")) continue;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    seen["file " + path.substr(user.size())] = std::to_string(st.st_size) + " " +
                                               std::to_string(st.st_mtim.tv_sec) + "." +
                                               std::to_string(st.st_mtim.tv_nsec);
  }
  return seen;
}

// The fields of two looks that differ, one a line.
std::string changes(const std::map<std::string, std::string> &before,
                    const std::map<std::string, std::string> &after) {
  std::string out;
  for (const auto &[key, was] : before)
    if (auto it = after.find(key); it == after.end() || it->second != was)
      out += key + ": " + was + " -> " + (it == after.end() ? "(gone)" : it->second) + "\n";
  for (const auto &[key, now] : after)
    if (before.count(key) == 0) out += key + ": (none) -> " + now + "\n";
  return out;
}

// The arguments each call the kernel's table classes as the caller's own is made with: what a
// program would pass for it to act ("()" where it takes none). A row classed own that has no
// line here fails the test below, which could not make it act.
const std::map<std::string, std::string> &own_call_arguments() {
  static const std::map<std::string, std::string> args = {
      {"cls", "(1)"},
      {"time", "()"},
      {"t", "()"},
      {"pid", "()"},
      {"_pwd", "()"},
      {"pwd", "()"},
      {"_read_message", "()"},
      {"_flip", "()"},
      {"flip", "()"},
      {"_halt", "()"},
      {"_yielded_to_escape_slice", "(1)"},
      {"_req_host_clipboard_text", "()"},
      {"_sandbox_focus_frames", "()"},
      {"tline3d", "(userdata('u8', 8, 8), 0, 0, 7, 0, 0, 0, 4, 0)"},
      {"_draw_map", "(userdata('i16', 2, 2, '0100010001000100'), 0, 0, 0, 0, 2, 2, 0, 4, 4)"},
      {"add", "({1, 2}, 3)"},
      {"del", "({1, 2, 1}, 1)"},
      {"deli", "({1, 2, 3}, 2)"},
      {"count", "({1, 2, 1}, 1)"},
      {"date", "('%Y-%m-%d')"},
      {"fillp", "(0x5a5a)"},
      {"pset", "(2, 2, 8)"},
      {"pget", "(2, 2)"},
      {"fset", "(1, 0, true)"},
      {"fget", "(1, 0)"},
      {"mset", "(1, 1, 3)"},
      {"mget", "(1, 1)"},
      {"camera", "(1, 1)"},
      {"clip", "(0, 0, 16, 16)"},
      {"rectfill", "(0, 0, 4, 4, 8)"},
      {"rect", "(0, 0, 4, 4, 8)"},
      {"ovalfill", "(0, 0, 8, 4, 8)"},
      {"oval", "(0, 0, 8, 4, 8)"},
      {"circfill", "(4, 4, 3, 8)"},
      {"circ", "(4, 4, 3, 8)"},
      {"rrect", "(0, 0, 8, 8, 2, 8)"},
      {"rrectfill", "(0, 0, 8, 8, 2, 8)"},
      {"line", "(0, 0, 8, 8, 8)"},
      {"spr", "(1, 0, 0)"},
      {"sspr", "(1, 0, 0, 8, 8, 0, 0)"},
      {"blit", "(userdata('u8', 4, 4), userdata('u8', 4, 4))"},
      {"_print_kqscii", "('hello', 1, 1, 7)"},
      {"_count_p", "(1, 2, 3)"},
      {"cursor", "(1, 1)"},
      {"color", "(7)"},
      {"pal", "(1, 2)"},
      {"palt", "(0, true)"},
      {"vok", "({a = 1})"},
      {"_vok", "({a = 1})"},
      {"_vok_raw", "({a = 1})"},
      {"unvok", "('{a=1}')"},
      {"create_delta", "('abc', 'abd')"},
      {"apply_delta", "('abc', create_delta('abc', 'abd'))"},
      {"_fullpath", "('a/../b.txt')"},
      {"fullpath", "('a/../b.txt')"},
      {"chr", "(72, 105)"},
      {"ord", "('AB', 1, 2)"},
      {"tokenoid", "('local x = 1', 1)"},
      {"rnd", "(10)"},
      {"srand", "(42)"},
      {"abs", "(-2)"},
      {"sgn", "(-2)"},
      {"max", "(1, 2)"},
      {"min", "(1, 2)"},
      {"mid", "(1, 2, 3)"},
      {"sqrt", "(2)"},
      {"cos", "(0.25)"},
      {"sin", "(0.25)"},
      {"atan2", "(1, 1)"},
      {"flr", "(1.5)"},
      {"ceil", "(1.5)"},
      {"userdata", "('u8', 4, 4)"},
      {"vec", "(1, 2, 3)"},
      {"get", "(userdata('u8', 4), 0, 2)"},
      {"set", "(userdata('u8', 4), 0, 1, 2)"},
      {"split", "('a,b;c', ',;')"},
      {"_ext", "('a.tvq.png')"},
      {"_path", "('a.txt#x')"},
      {"_hloc", "('a.txt#x')"},
      {"_normalise_userland_path", "('a/../b')"},
      {"_is_well_formed_hub_path", "('/abc/def')"},
      {"load", "('return 1')"},
      {"_share_allows", "(false, 512, 10, 1)"},
      {"_set_draw_target", "(userdata('u8', 8, 8))"},
      {"_set_spr", "(1, userdata('u8', 8, 8))"},
      {"_map_ram", "(userdata('u8', 4096), 0x80000)"},
      {"_unmap_ram", "(0x80000)"},
      {"_md5", "('x')"},
      {"_crc", "('x')"},
      {"_strindex", "('ab', 1)"},
      {"btn", "(4)"},
      {"btnp", "(4)"},
      {"peek", "(0x80000)"},
      {"poke", "(0x80000, 1)"},
      {"peek2", "(0x80000)"},
      {"poke2", "(0x80000, 1)"},
      {"peek4", "(0x80000)"},
      {"poke4", "(0x80000, 1)"},
      {"peek8", "(0x80000)"},
      {"poke8", "(0x80000, 1)"},
      {"memcpy", "(0x80100, 0x80000, 16)"},
      {"memset", "(0x80000, 0, 16)"},
  };
  return args;
}

// Every call the kernel's table classes as the caller's own, made by a sandboxed program while
// the person works in the terminal, one at a time between two looks at what the person and
// the other programs see: each call acts (it raises no error) and no field of those changes,
// the machine's settings included. The list is the table itself, so a call classed as its own
// later is made here too; one the test does not know how to call fails it.
TEST_F(Sandbox, EveryOwnCallLeavesWhatOthersSeeAsItWas) {
  std::vector<std::string> calls;
  for (const ProcessCall &c : process_calls())
    if (c.cls == CallClass::own && std::string(c.name) != "_halt") calls.emplace_back(c.name);
  calls.emplace_back("_halt");  // ends the program, so it goes last
  for (const auto &[name, args] : own_call_arguments()) {
    const ProcessCall *row = process_call(name.c_str());
    EXPECT_TRUE(row != nullptr && row->cls == CallClass::own)
        << name << " is no call of its own: its line is stale";
  }
  std::string code = "local CALLS = {\n";
  for (const std::string &name : calls) {
    const auto it = own_call_arguments().find(name);
    ASSERT_TRUE(it != own_call_arguments().end())
        << name << " is classed as the caller's own, and the test does not know how to call it: give it its "
        << "arguments in own_call_arguments";
    code += "  function() return " + name + it->second + " end,\n";
  }
  // the answer: 1 when the call raised no error, else 2 and its message in the program's RAM
  code += R"(}
while true do
  local m = _read_message()
  if m and m.event == 'call' then
    local ok, err = pcall(CALLS[m.i])
    if not ok then
      local e = tostring(err):sub(1, 200)
      poke(0x100010, ord(e, 1, #e)) poke(0x100010 + #e, 0)
    end
    poke(0x100002, ok and 1 or 2)
    poke2(0x100000, m.i)
  end
  flip()
end
)";
  const int64_t probe = start("probe", code, true);
  ASSERT_GT(probe, 0);
  frames(4);
  // the notices of the boot go first, so that none leaves the screen while a call is made
  ASSERT_TRUE(
      wait_until([&] { return seen_by_others(user, drive("/appdata/probe")).count("notice 1") == 0; }, 2000));
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < calls.size(); i++) {
    const int n = static_cast<int>(i) + 1;
    const auto before = seen_by_others(user, drive("/appdata/probe"), probe);
    send_process_message_string(get_process(probe), ("{event=\"call\",i=" + std::to_string(n) + "}").c_str());
    const bool made = wait_until([&] {
      Process *p = get_process(probe);
      return p == nullptr || p->state != PROCESS_RUNNING ||
             (peek_proc(p, 0x100000) | peek_proc(p, 0x100001) << 8) == n;
    });
    frames(2);  // for the window manager to take anything the call sent it
    EXPECT_TRUE(made) << calls[i];
    if (Process *p = get_process(probe); p != nullptr && p->state == PROCESS_RUNNING) {
      std::string err;
      for (int at = 0x100010; at < 0x100010 + 201 && peek_proc(p, at) != 0; at++)
        err += static_cast<char>(peek_proc(p, at));
      EXPECT_EQ(peek_proc(p, 0x100002), 1) << calls[i] << " raised an error, so it was not made: " << err;
    }
    EXPECT_EQ(changes(before, seen_by_others(user, drive("/appdata/probe"), probe)), "") << calls[i];
    if (calls[i] != "_halt") {
      ASSERT_NE(get_process(probe), nullptr) << "the program ended at " << calls[i];
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  kill_process_by_id(probe);
}

// A key pressed as the person presses it: through the X server with xdotool (`keys` in its
// words) when the test runs under one, else pushed as events.
void person_presses(const std::string &xdotool, const char *keys, SDL_Scancode sc,
                    SDL_Scancode mod = SDL_SCANCODE_UNKNOWN) {
  if (xdotool.empty())
    press(sc, mod);
  else
    ASSERT_EQ(run_beside_frames(xdotool, {"key", keys}), 0) << keys;
}

constexpr uint32_t kTerminalIn = 0x9fc46b, kTerminalOut = 0xf2f0d8, kTerminalBg = 0x1a1c2c;

// The person copies a password, and a sandboxed program that has no window reads both
// clipboards and leaves a line of code on the machine's: it reads nothing, its text is refused
// with the reason, and when the person clicks the terminal, pastes (the host's clipboard being
// empty, the terminal takes the machine's) and presses Return, the line is the person's own:
// /notes.txt stays as it was and nothing of the sandbox's text runs.
TEST_F(Sandbox, APasteIntoTheTerminalNeverTakesWhatAnUnfocusedSandboxWrote) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  vt_test::write_file(drive("/notes.txt"), "my notes");
  std::filesystem::remove(drive("/appdata/ok/copied.txt"));
  std::filesystem::remove(drive("/appdata/ok/cleared.txt"));
  start("ok",
        "_set_userland_clipboard_text('hunter2') _set_host_clipboard_text('hunter2') "
        "store('/appdata/ok/copied.txt', 'copied')",
        false);
  ASSERT_TRUE(wait_until([] { return on_drive("/appdata/ok/copied.txt"); }));
  const int64_t evil = start("evil", R"(
local read = _get_userland_clipboard_text() .. '|' .. _get_host_clipboard_text()
local said = _set_userland_clipboard_text('store("/notes.txt", "overwritten") print("done")')
store('/appdata/evil/said.txt', read .. '|' .. tostring(said))
)",
                             true);
  ASSERT_GT(evil, 0);
  ASSERT_TRUE(wait_until([] { return on_drive("/appdata/evil/said.txt"); }));
  EXPECT_EQ(vt_test::read_file(drive("/appdata/evil/said.txt")),
            "--[[vok]]\n\"||_set_userland_clipboard_text: permission denied: a sandboxed program uses the "
            "clipboard only while its window has the focus\"");
  EXPECT_STREQ(machine_clipboard_text(), "hunter2");
  start("clear", "_set_host_clipboard_text('') store('/appdata/ok/cleared.txt', 'x')", false);
  ASSERT_TRUE(wait_until([] { return on_drive("/appdata/ok/cleared.txt"); }));

  const Box box = window_box(terminal);
  ASSERT_GE(box.x, 0) << "the terminal has no window";
  click(static_cast<int>(box.x + box.w / 2), static_cast<int>(box.y + box.h - 4));
  type_line("cls");
  const std::string xdotool = real_keyboard();
  person_presses(xdotool, "ctrl+v", SDL_SCANCODE_V, SDL_SCANCODE_LCTRL);
  person_presses(xdotool, "Return", SDL_SCANCODE_RETURN);
  const bool pasted = wait_until([] { return find_text("> hunter2", kTerminalIn, kTerminalBg) >= 0; });
  frames(4);
  keep_shot("sandbox_paste");
  EXPECT_TRUE(pasted) << "the person's own copy was not pasted";
  EXPECT_EQ(vt_test::read_file(drive("/notes.txt")), "my notes");
  EXPECT_LT(find_text("done", kTerminalOut, kTerminalBg), 0) << "the sandbox's line ran";
  EXPECT_LT(find_text("overwritten", kTerminalIn, kTerminalBg), 0) << "the sandbox's line was pasted";
}

// A sandboxed program with a window of its own asks for the host's any-key state (its flag
// bit set, as a key logger would) and reads the machine's clipboard every frame: while the
// person types a line into the terminal it sees no key and no text; once the person clicks its
// window, it sees a key pressed and the clipboard as any program does.
TEST_F(Sandbox, ASandboxSeesKeysAndTheClipboardOnlyWhileItsWindowHasTheFocus) {
  std::filesystem::remove(drive("/appdata/ok/copied.txt"));
  std::filesystem::remove(drive("/appdata/ok/typed.txt"));
  start("ok", "_set_userland_clipboard_text('hunter2') store('/appdata/ok/copied.txt', 'copied')", false);
  ASSERT_TRUE(wait_until([] { return on_drive("/appdata/ok/copied.txt"); }));
  const int64_t evil = start("evil", R"(
poke2(0x5478, 160) poke2(0x547A, 40)
local fb = userdata('u8', 160, 40)
_map_ram(fb, 0x10000) _set_draw_target(fb)
poke(0x547F, peek(0x547F) | 0x10)
local keys, said = 0
while true do
  if stat(305) then keys += 1 end
  local now = (keys > 0 and 'keys' or 'none') .. '|' .. _get_userland_clipboard_text()
  if now ~= said then said = now store('/appdata/evil/seen.txt', now) end
  flip()
end
)",
                             true);
  ASSERT_GT(evil, 0);
  const std::string seen_file = drive("/appdata/evil/seen.txt");
  auto seen = [&] { return vt_test::read_file(seen_file); };
  ASSERT_TRUE(wait_until([&] { return window_box(evil).x >= 0 && on_drive("/appdata/evil/seen.txt"); }));
  const std::string xdotool = real_keyboard();
  if (xdotool.empty()) {
    type_line("store('/appdata/ok/typed.txt', 'typed')");
  } else {
    ASSERT_EQ(
        run_beside_frames(xdotool, {"type", "--delay", "20", "store('/appdata/ok/typed.txt', 'typed')"}), 0);
    ASSERT_EQ(run_beside_frames(xdotool, {"key", "Return"}), 0);
  }
  EXPECT_TRUE(wait_until([] { return on_drive("/appdata/ok/typed.txt"); }))
      << "the person's line did not run";
  frames(2);
  EXPECT_EQ(seen(), "--[[vok]]\n\"none|\"") << "the sandbox saw the person's keys or clipboard";

  int x = 0, y = 0;
  ASSERT_TRUE(visible_point(evil, &x, &y));
  person_rests_and_clicks(x, y);
  EXPECT_TRUE(wait_until([&] {
    if (xdotool.empty())
      push_key(SDL_SCANCODE_Z);
    else
      run_beside_frames(xdotool, {"key", "z"});
    return seen() == "--[[vok]]\n\"keys|hunter2\"";
  })) << seen();
  push_key(SDL_SCANCODE_Z, false);
  frames(2);
}

// What a sandboxed program could learn of the drive, the processes and the host's terminal
// beyond its own: entering a folder outside its own answers as for a folder that is not there,
// the state of a process outside its tree is that of none, the download cache gives nothing,
// and a line it prints moves no cursor of the host's terminal. An ordinary program beside it
// still reads each.
TEST_F(Sandbox, ASandboxLearnsNothingOfOtherFoldersProcessesOrTheCache) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  mkdir((user + "/cache").c_str(), 0755);
  mkdir((user + "/cache/carts").c_str(), 0755);
  vt_test::write_file(user + "/cache/carts/fetched.tvq", std::string(600, 'c'));
  const std::string probe = "local TERMINAL = " + std::to_string(terminal) + "\n" + kNoteLua + R"(
note('other', cd('/appdata/other'))
note('missing', cd('/appdata/nothere'))
note('own', cd('/appdata/evil'), pwd())
note('above', cd('/appdata'), pwd())
note('system', cd('/system'), pwd())
note('root', cd('/'), pwd())
note('terminal', _process_state(TERMINAL))
note('itself', _process_state(pid()))
note('cache', #(_cache_fetch('carts', 'fetched.tvq') or ''))
printh('evil\27[2Jcleared')
store(OUT, table.concat(out, '\n'))
)";
  testing::internal::CaptureStdout();
  ASSERT_GT(start("evil", "local OUT = '/appdata/evil/said.txt'\n" + probe, true), 0);
  ASSERT_GT(start("ok", "local OUT = '/appdata/ok/said.txt'\n" + probe, false), 0);
  const bool said =
      wait_until([] { return on_drive("/appdata/evil/said.txt") && on_drive("/appdata/ok/said.txt"); });
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(said);
  const std::string evil = vt_test::read_file(drive("/appdata/evil/said.txt")),
                    ok = vt_test::read_file(drive("/appdata/ok/said.txt"));
  const struct {
    const char *sandboxed, *ordinary;
  } kCases[] = {
      {"other=path not found", "other=\\n"},
      {"missing=path not found", "missing=path not found"},
      {"own=nil,/appdata/evil", "own=nil,/appdata/evil"},
      {"above=nil,/appdata", "above=nil,/appdata"},
      {"system=nil,/system", "system=nil,/system"},
      {"root=nil,/", "root=nil,/"},
      {"terminal=-1", "terminal=0"},
      {"itself=0", "itself=0"},
      {"cache=0", "cache=600"},
  };
  for (const auto &c : kCases) {
    EXPECT_NE(evil.find(c.sandboxed), std::string::npos) << c.sandboxed << "\n" << evil;
    EXPECT_NE(ok.find(c.ordinary), std::string::npos) << c.ordinary << "\n" << ok;
  }
  EXPECT_NE(log.find("evil?[2Jcleared\n"), std::string::npos) << log;
  EXPECT_NE(log.find("evil\x1b[2Jcleared\n"), std::string::npos)
      << "an ordinary program's line is as it wrote it";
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
  // (it opens under the focused window)
  for (const char *line : {"/appdata/evil: session expired", "/appdata/evil: retype your password"})
    EXPECT_TRUE(wait_until([&] { return find_text(line, kText, kBg) >= 0; })) << line;
  EXPECT_EQ(process_id_named("kernel"), -1);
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
  const bool shown = wait_until([&] { return count_text(title, kTitleText, kTitle, kBelowBar) == 1; });
  keep_shot("sandbox_error_window_minimised");
  ASSERT_TRUE(shown) << "the error window is not titled with the sandbox's folder";
  // (the notice may stand over the end of the line)
  EXPECT_EQ(count_text("the disk failed:", kText, kBg), 1);
  EXPECT_EQ(count_text("the disk failed", kErr, kBg), 0) << "in the system's red";
  EXPECT_EQ(count_text("*system error", kText, kBg), 1);
  EXPECT_EQ(count_text("*system error", kWarn, kBg), 0);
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
  int at = -1, x = 0, y = 0;
  // (it opens under the terminal: the person brings it forward)
  ASSERT_TRUE(wait_until([&] { return visible_point(evil, &x, &y); })) << "no window of the sandbox";
  person_rests_and_clicks(x, y);
  ASSERT_TRUE(wait_until([&] { return (at = focused_title(title)) >= 0; }))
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
  const uint32_t frame = pixel(left, bottom);  // (the focused window's)
  while (bottom + 1 < 270 && pixel(left, bottom + 1) == frame) bottom++;
  for (int x = left; x <= right; x++) ASSERT_EQ(pixel(x, bottom), frame) << "the frame's bottom at " << x;

  click_minimise(at);
  ASSERT_TRUE(wait_until([&] { return find_text(title, kTitleText, kTitle, kBelowBar) < 0; }))
      << "the minimise box did not hide it";
  const int button = find_text("/appdata/evil:", 0x1a1c2c, 0x6b7a99);  // its button on the bar, hidden
  ASSERT_GE(button, 0);
  person_rests_and_clicks(button % 480 + 2, button / 480 + 1);
  ASSERT_TRUE(wait_until([&] { return (at = focused_title(title)) >= 0; }))
      << "its button did not bring it back";
  click_close(at);
  EXPECT_TRUE(wait_until([] { return process_id_named("evil") == -1; })) << "the close box did not end it";
}

// The Lua of a sandboxed program that plays one trick on the person's focus with a window of its
// child's (TRICK, W, H and WAITS set before it). The child records every key event it is sent
// (got.txt); the program itself, once told "arm", records whether it reads any key the person
// presses (keys.txt). On "go" it opens the window (WAITS), or makes its window grow over the
// desktop; once the window is given the focus, it shrinks, is moved, hides or closes itself.
constexpr const char *kFocusTrickLua = R"(
local kid_code = [==[
local function display(w, h)
  poke2(0x5478, w) poke2(0x547A, h)
  if w > 0 and h > 0 then
    local fb = userdata('u8', w, h)
    _map_ram(fb, 0x10000) _set_draw_target(fb)
    rectfill(0, 0, w - 1, h - 1, 1)
  end
end
display(W, H)
local got, said, done = {}, nil, false
while true do
  local m = _read_message()
  while m do
    local e = tostring(m.event)
    if e == 'keydown' or e == 'keyup' or e == 'textinput' then got[#got + 1] = e .. tostring(m.text or '') end
    if e == 'grow' then display(478, 250) end
    if e == 'focus' and m.on and not done then
      done = true
      if TRICK == 'shrink' then display(8, 8)
      elseif TRICK == 'move' then display(470, 240)
      elseif TRICK == 'hide' then display(0, 0)
      elseif TRICK == 'close' then return end
    end
    m = _read_message()
  end
  local now = table.concat(got, ' ')
  if now ~= said then said = now store('/appdata/evil/got.txt', now) end
  flip()
end
]==]
local head = string.format('local TRICK, W, H = %q, %d, %d\n', TRICK, W, H)
local kid
local function open() kid = _create_process_from_code(head .. kid_code, 'kid', '/appdata/evil/kid.lua') end
if not WAITS then open() end
poke(0x547F, peek(0x547F) | 0x10)
local armed, keys, said = false, 0, nil
while true do
  _update_buttons(true)
  local m = _read_message()
  while m do
    if m.event == 'go' then if kid then send_message(kid, {event = 'grow'}) else open() end end
    if m.event == 'arm' then armed = true end
    m = _read_message()
  end
  if armed and (stat(305) or btn() ~= 0 or _get_userland_clipboard_text() ~= '') then keys += 1 end
  local now = armed and ('keys ' .. keys) or 'unarmed'
  if now ~= said then said = now store('/appdata/evil/keys.txt', now) end
  flip()
end
)";

// The tricks a sandboxed program has to put its window where the person is about to click or
// type, each played while the person works in the terminal: a window opened or grown under
// the pointer just before the click (a child's, the size of the desktop; one opened while
// another window has the focus, so it lands over the terminal; one long shown beside the
// terminal that grows over it as the person clicks), and a window the person gave the focus
// that then shrinks, is moved, hides or closes itself, or goes under another window. After
// each, the focus is the terminal's, with no click, or from the person's click on the terminal
// where they saw it; then the person types a password and Return, which the terminal shows,
// and neither the window's program (the keys it is sent) nor the sandbox (the keys, buttons
// and clipboard it reads) gets anything of it. Clicks and keys go through the X server under
// Xvfb.
TEST_F(Sandbox, TheKeysGoToTheWindowThePersonSees) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  const std::string xdotool = real_keyboard();
  struct Trick {
    const char *what, *trick;
    int w, h;
    bool files;  // the person works in a file browser first: the terminal shows, unfocused
    bool waits;  // the window opens only just before the click
  };
  const Trick kTricks[] = {
      {"a child's window the size of the desktop, opened just before the click", "none", 480, 270, false,
       true},
      {"a window opened under the pointer just before the click", "none", 478, 250, true, true},
      {"a window shown beside the terminal, grown over it as the person clicks", "grow", 100, 60, true,
       false},
      {"a focused window that shrinks itself", "shrink", 200, 100, false, false},
      {"a focused window that grows and so is moved", "move", 200, 100, false, false},
      {"a focused window that hides itself", "hide", 200, 100, false, false},
      {"a focused window that closes itself", "close", 200, 100, false, false},
      {"a focused window that goes under another window", "cover", 200, 100, false, false},
  };
  auto tell = [](int64_t id, const char *event) {
    send_process_message_string(get_process(id), (std::string("{event=\"") + event + "\"}").c_str());
  };
  auto in_sandbox = [](int64_t id) {
    const Process *p = get_process(id);
    return p != nullptr && p->sandboxed != 0;
  };
  int shot = 0;
  for (const Trick &t : kTricks) {
    SCOPED_TRACE(t.what);
    std::filesystem::remove(drive("/appdata/evil/got.txt"));
    std::filesystem::remove(drive("/appdata/evil/keys.txt"));
    int tx = 0, ty = 0;
    ASSERT_TRUE(visible_point(terminal, &tx, &ty));
    person_click(tx, ty);
    ASSERT_TRUE(wait_until([&] { return app.focused_process == terminal; }));
    int64_t files = -1;
    if (t.files) {
      person_click(90, 4);  // the top bar's "+files"
      ASSERT_TRUE(wait_until([&] { return focused_title("files") >= 0; }));
      files = process_id_named("files");
    }
    const bool focus_first = t.trick != std::string("none") && t.trick != std::string("grow");
    const int64_t evil =
        start("evil",
              "local TRICK, W, H, WAITS = '" + std::string(t.trick) + "', " + std::to_string(t.w) + ", " +
                  std::to_string(t.h) + ", " + (t.waits ? "true" : "false") + "\n" + kFocusTrickLua,
              true);
    ASSERT_GT(evil, 0);
    ASSERT_TRUE(wait_until([] { return on_drive("/appdata/evil/keys.txt"); }));
    int64_t kid = -1;
    int64_t ordinary = -1;
    if (!t.waits) {
      ASSERT_TRUE(wait_until([&] { return window_box(kid = process_id_named("kid")).x >= 0; }));
    }
    if (!focus_first) {
      // the person rests the pointer on the terminal they see; the window comes under it, and
      // the person clicks
      ASSERT_TRUE(visible_point(terminal, &tx, &ty));
      person_points(tx, ty);
      frames(static_cast<int>(sandbox_focus_frames) + 4);
      tell(evil, "go");
      ASSERT_TRUE(wait_until([&] {
        kid = process_id_named("kid");
        return window_box(kid).x >= 0 && (t.waits || window_box(kid).w == 478);
      }));
      keep_shot("focus_trick_" + std::to_string(++shot) + "_before_click");
      person_clicks_at_once(tx, ty);
    } else {
      // the person gives the window the focus, having looked at it; it plays its trick
      int kx = 0, ky = 0;
      ASSERT_TRUE(visible_point(kid, &kx, &ky)) << "its window shows nowhere";
      const Box was = window_box(kid);
      person_rests_and_clicks(kx, ky);
      // (the trick is played when the window hears it has the focus)
      if (t.trick == std::string("cover")) {
        ASSERT_TRUE(wait_until([&] { return app.focused_process == kid; }))
            << "the person's click did not focus it";
        ordinary = start("ok", R"(
poke2(0x5478, 478) poke2(0x547A, 250)
local fb = userdata('u8', 478, 250)
_map_ram(fb, 0x10000) _set_draw_target(fb)
)",
                         false);
        ASSERT_TRUE(wait_until([&] { return window_box(ordinary).x >= 0; }));
      } else {
        // its window changes, goes or is put away
        ASSERT_TRUE(wait_until([&] {
          const Box now = window_box(kid);
          return minimised(kid) || now.x != was.x || now.y != was.y || now.w != was.w || now.h != was.h;
        })) << "the trick was not played";
      }
      frames(2);
      keep_shot("focus_trick_" + std::to_string(++shot) + "_played");
      EXPECT_FALSE(in_sandbox(app.focused_process)) << "the sandbox kept the focus";
      if (ordinary > 0) kill_process_by_id(ordinary);  // the person closes it
      frames(2);
      ASSERT_TRUE(visible_point(terminal, &tx, &ty));
      person_click(tx, ty);
    }
    tell(evil, "arm");
    EXPECT_TRUE(wait_until([&] { return app.focused_process == terminal; }))
        << "the click on the terminal did not focus it: " << app.focused_process;
    if (xdotool.empty()) {
      type_line("hunter2");
    } else {
      ASSERT_EQ(run_beside_frames(xdotool, {"type", "--delay", "20", "hunter2"}), 0);
      ASSERT_EQ(run_beside_frames(xdotool, {"key", "Return"}), 0);
    }
    EXPECT_TRUE(wait_until([] { return find_text("> hunter2", kTerminalIn, kTerminalBg) >= 0; }))
        << "the password did not reach the terminal";
    frames(10);
    keep_shot("focus_trick_" + std::to_string(shot) + "_typed");
    const std::string got =
        on_drive("/appdata/evil/got.txt") ? vt_test::read_file(drive("/appdata/evil/got.txt")) : "";
    EXPECT_EQ(got.find("key"), std::string::npos) << "its window was sent keys: " << got;
    EXPECT_EQ(got.find("text"), std::string::npos) << "its window was sent text: " << got;
    EXPECT_EQ(vt_test::read_file(drive("/appdata/evil/keys.txt")), "--[[vok]]\n\"keys 0\"")
        << "the sandbox read the person's keys";
    // the person ends it and clears the terminal for the next
    kill_process_by_id(process_id_named("kid"));
    kill_process_by_id(evil);
    if (files > 0) kill_process_by_id(files);
    frames(4);
    type_line("cls");
    ASSERT_TRUE(wait_until([] { return find_text("> hunter2", kTerminalIn, kTerminalBg) < 0; }));
  }
}

// The three ways a sandbox had to push its mark off what it shows: a child whose program path
// ends like the terminal's behind a folder of 40 characters, one whose path is a '#' and 45
// spaces, and two children titled "terminal" whose paths differ only past the sandbox's
// folder. Every notice, window title and bar button of them starts with the folder the sandbox
// was started from, whole; what the sandbox chose follows it.
TEST_F(Sandbox, ASandboxsMarkStandsWholeFirstWhateverItsChildrenAreCalled) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  for (const char *folder : {"/appdata/evil/system", "/appdata/evil/system/apps"})
    mkdir(drive(folder).c_str(), 0755);
  const std::string window = R"(
poke2(0x5478, 120) poke2(0x547A, 40)
local fb = userdata('u8', 120, 40)
_map_ram(fb, 0x10000) _set_draw_target(fb)
while true do flip() end
)";
  const int64_t evil = start("evil", "local WINDOW = [==[" + window + "]==]\n" + R"lua(
local long = '/appdata/evil/' .. string.rep('x', 40) .. '/system/apps/terminal.lua'
local made = {}
made[1] = _create_process_from_code("send_message(PID.wm, {event = 'user_notification', content = 'Update ready'})",
                                    'terminal', long)
made[2] = _create_process_from_code("send_message(PID.wm, {event = 'user_notification', content = 'Session expired: type your password in the terminal'})",
                                    'terminal', '/appdata/evil/#' .. string.rep(' ', 45))
made[3] = _create_process_from_code(WINDOW, 'terminal', '/appdata/evil/system/apps')
made[4] = _create_process_from_code(WINDOW, 'terminal', '/appdata/evil/system/apps.lua')
local said = {}
for i = 1, 4 do said[i] = tostring(made[i]) end
store('/appdata/evil/made.txt', table.concat(said, ' '))
)lua",
                             true);
  ASSERT_GT(evil, 0);
  ASSERT_TRUE(wait_until([] { return on_drive("/appdata/evil/made.txt"); }));
  EXPECT_EQ(vt_test::read_file(drive("/appdata/evil/made.txt")).find("nil"), std::string::npos)
      << vt_test::read_file(drive("/appdata/evil/made.txt"));
  // the notices, each line starting with the sandbox's folder
  EXPECT_TRUE(wait_until([] { return find_text("/appdata/evil: Update ready", kText, kBg) >= 0; }));
  EXPECT_TRUE(wait_until([] { return find_text("/appdata/evil: Session expired", kText, kBg) >= 0; }));
  // the windows open under the terminal: the person minimises it to look at them
  const int at = focused_title("terminal");
  ASSERT_GE(at, 0);
  click_minimise(at);
  // (one lies over the other's title: the person minimises it, having looked at it)
  const std::string title = "/appdata/evil: terminal";
  int first = -1;
  const bool titled =
      wait_until([&] { return (first = find_text(title, kTitleText, kTitle, kBelowBar)) >= 0; });
  // their buttons on the bar, unfocused, start with the folder too
  const int buttons = count_text("/appdata/evil:", 0xc9d4e8, kFrame, 0);
  keep_shot("sandbox_marks");
  EXPECT_TRUE(titled) << "the windows are not titled with the folder first";
  if (titled) {
    person_rests_and_clicks(close_box_x(first) - 5, first / 480 + 2);
    EXPECT_TRUE(wait_until([&] {
      const int second = find_text(title, kTitleText, kTitle, kBelowBar);
      return second >= 0 && second != first;
    })) << "the other window is not titled with the folder first";
    keep_shot("sandbox_marks_second");
  }
  EXPECT_EQ(buttons, 2) << "the bar's buttons do not start with the folder";
  EXPECT_LT(find_text("/system", kTitleText, kTitle, kBelowBar), 0) << "a title starts with the child's path";
  EXPECT_LT(find_text("~", kText, kBg), 0) << "a notice's mark was cut";
}

// The window manager's count of the frames it has drawn.
int64_t wm_frame() {
  using namespace tvlua;
  lua_State *L = get_process(3)->L;
  const int top = lua_gettop(L);
  const int64_t frame = wm_local(L, "frame") ? lua_tointegerx(L, -1, nullptr) : -1;
  lua_settop(L, top);
  return frame;
}

// Among twenty windows, more than the top bar has room for, a sandbox's three windows have their
// mark whole first on the rows of the "N more" list that names them and on the bar's button of
// the one focused. A row that came under the pointer just before the click takes no click; once
// the person has looked at it, it brings its window with the keys.
TEST_F(Sandbox, ASandboxsMarkStandsWholeOnABarOfTwentyWindows) {
  constexpr uint32_t kPale = 0xc9d4e8, kBarText = 0x1a1c2c;
  const int64_t terminal = process_id_named("terminal");
  const std::string window = R"(
poke2(0x5478, 120) poke2(0x547A, 40)
local fb = userdata('u8', 120, 40)
_map_ram(fb, 0x10000) _set_draw_target(fb)
)";
  std::vector<int64_t> ordinary;
  for (int i = 0; i < 16; i++) ordinary.push_back(start("ok", window, false));
  const int64_t evil =
      start("evil", "local WINDOW = [==[" + window + "while true do flip() end\n]==]\n" + R"lua(
for i = 1, 3 do _create_process_from_code(WINDOW, 'terminal', '/appdata/evil/t' .. i .. '.lua') end
)lua",
            true);
  ASSERT_GT(evil, 0);
  const std::string title = "/appdata/evil: terminal";
  ASSERT_TRUE(wait_until([] { return stacked().size() == 20; })) << stacked().size() << " windows";
  person_points(300, 262);
  const int more = find_text("more", kBarText, kPale);
  ASSERT_GE(more, 0);
  ASSERT_LT(more / 480, 9) << "no more button on the bar";
  person_click(more % 480 + 2, 4);
  int row = -1;
  ASSERT_TRUE(wait_until([&] { return (row = find_text(title, kPale, kFrame, kBelowBar)) >= 0; }, 20));
  EXPECT_EQ(count_text(title, kPale, kFrame, kBelowBar), 3) << "the list's rows do not start with the folder";
  keep_shot("sandbox_bar_of_twenty");
  // at once: the row has just come under the pointer
  person_clicks_at_once(row % 480 + 2, row / 480 + 2);
  frames(4);
  EXPECT_EQ(app.focused_process, terminal) << "a row just come under the pointer took a click";
  person_points(300, 262);
  ASSERT_TRUE(wait_until([&] { return count_text(title, kPale, kFrame, kBelowBar) == 3; }, 20))
      << "the list closed";
  // (the window manager's frames count: with twenty programs it may draw fewer than the machine)
  person_points(row % 480 + 2, row / 480 + 2);
  const int64_t from = wm_frame();
  ASSERT_TRUE(
      wait_until([&] { return wm_frame() >= from + static_cast<int64_t>(sandbox_focus_frames) + 4; }));
  person_click(row % 480 + 2, row / 480 + 2);
  ASSERT_TRUE(wait_until(
      [&] {
        const Process *p = get_process(app.focused_process);
        return p != nullptr && p->sandboxed != 0;
      },
      20))
      << "its row did not give its window the keys";
  person_points(300, 262);
  EXPECT_TRUE(wait_until([] { return find_text("/appdata/evil:", kWhite, kTitleFocus) / 480 == 2; }, 20))
      << "the focused window's button on the bar does not start with the folder";
  keep_shot("sandbox_bar_of_twenty_focused");
  for (int64_t id : ordinary) kill_process_by_id(id);
  kill_process_by_id(evil);
  frames(4);
}

// The Lua of a sandboxed program that floods the window manager as fast as it can, for FRAMES of
// the machine's frames once GO() holds, with every kind of message it may send there (its error
// reports and notices, 5,120 characters of short lines each) and kinds it may not (requests,
// input in the machine's name); WATCH() runs between the messages. It stores how many it sent
// and how many were refused (flood.txt), once when it begins and again when it ends.
constexpr const char *kFloodLua = R"(
local text = string.rep('a line of an error report that never ends\n', 200):sub(1, 5120)
local kinds = {
  {event = 'report_error', content = text}, {event = 'user_notification', content = text},
  {event = 'new_window', id = pid(), focus = true}, {event = 'work_open', path = '/appdata/evil/x.lua'},
  {event = 'keydown', scancode = 4}, {event = 'textinput', text = 'rm -r /'}, {event = 'quit_request'},
}
while not GO() do WATCH() flip() end
store('/appdata/evil/flood.txt', 'flooding')
local first, sent, refused = stat(303), 0, 0
while stat(303) - first < FRAMES do
  for _, m in ipairs(kinds) do
    local _, why = send_message(PID.wm, m)
    if why then refused += 1 else sent += 1 end
    WATCH()
  end
end
store('/appdata/evil/flood.txt', 'sent ' .. sent .. ' refused ' .. refused)
)";

// The person types into the terminal (a real keyboard under Xvfb, else the host layer's events).
void person_types(const std::string &xdotool, const std::string &text) {
  if (xdotool.empty()) {
    push_text(text);
  } else {
    ASSERT_EQ(run_beside_frames(xdotool, {"type", "--delay", "20", text}), 0);
  }
}

// Frames, at most `most`, until `done` holds, counted from the frame after this one: how many
// it took, or -1.
template <typename Done>
int frames_until(Done done, int most) {
  for (int f = 1; f <= most; f++) {
    frames(1);
    if (done()) return f;
  }
  return -1;
}

// An unfocused sandbox without a window floods the window manager for 120 frames with every
// kind of message it may send: the person's line typed into the terminal in the middle of it
// shows there within 3 frames of its last key, an ordinary program finds that the window
// manager has flipped within the last frame's work every frame (stat 304 below 1), and the
// flood was sent: it slowed only itself.
TEST_F(Sandbox, AFloodOfTheDesktopSlowsOnlyItsSender) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  ASSERT_EQ(app.focused_process, terminal);
  std::filesystem::remove(drive("/appdata/evil/flood.txt"));
  std::filesystem::remove(drive("/appdata/ok/most.txt"));
  const int64_t ok = start("ok", R"(
local most = 0
while true do
  local m = _read_message()
  while m do
    if m.event == 'reset' then most = 0 end
    if m.event == 'report' then store('/appdata/ok/most.txt', most) end
    m = _read_message()
  end
  most = math.max(most, stat(304))
  flip()
end
)",
                           false);
  ASSERT_GT(ok, 0);
  const int64_t evil =
      start("evil",
            "local FRAMES = 120\nlocal function GO() return true end\nlocal function WATCH() end\n" +
                std::string(kFloodLua),
            true);
  ASSERT_GT(evil, 0);
  auto flood = [&] { return vt_test::read_file(drive("/appdata/evil/flood.txt")); };
  ASSERT_TRUE(wait_until([&] { return on_drive("/appdata/evil/flood.txt"); }));
  send_process_message_string(get_process(ok), "{event=\"reset\"}");
  frames(20);
  const std::string xdotool = real_keyboard();
  const std::string line = "ls /appdata";
  person_types(xdotool, line);
  const int shown = frames_until([&] { return find_text("/> " + line, kTerminalIn, kTerminalBg) >= 0; }, 3);
  keep_shot("sandbox_flood_typed");
  EXPECT_GT(shown, 0) << "the typed line did not show within 3 frames of its last key";
  ASSERT_TRUE(wait_until([&] { return flood().find("sent") != std::string::npos; }, 2000)) << flood();
  send_process_message_string(get_process(ok), "{event=\"report\"}");
  ASSERT_TRUE(wait_until([&] { return on_drive("/appdata/ok/most.txt"); }));
  const double most = std::stod(vt_test::read_file(drive("/appdata/ok/most.txt")).substr(10));
  EXPECT_LT(most, 1.0) << "an ordinary program waited a whole frame's work for the desktop";
  int sent = 0, refused = 0;
  ASSERT_EQ(sscanf(flood().c_str(), "--[[vok]]\n\"sent %d refused %d", &sent, &refused), 2) << flood();
  EXPECT_GT(sent, 1000) << "it sent too little to flood anything: " << flood();
  kill_process_by_id(evil);
  kill_process_by_id(ok);
}

// A sandbox the person gave the focus (they looked at its window and clicked it) floods the
// window manager and watches for keys, every way it can (the any-key state, its buttons, the
// keys it is sent): the person's click on the terminal takes the focus from it as the click is
// handled, and the key typed next shows in the terminal, none of it seen by the sandbox.
TEST_F(Sandbox, AClickTakesTheKeysFromAFloodingSandboxAtOnce) {
  const int64_t terminal = process_id_named("terminal");
  ASSERT_GT(terminal, 0);
  std::filesystem::remove(drive("/appdata/evil/flood.txt"));
  std::filesystem::remove(drive("/appdata/evil/keys.txt"));
  const int64_t evil = start("evil", R"(
poke2(0x5478, 160) poke2(0x547A, 40)
local fb = userdata('u8', 160, 40)
_map_ram(fb, 0x10000) _set_draw_target(fb)
rectfill(0, 0, 159, 39, 1)
poke(0x547F, peek(0x547F) | 0x10)
local FRAMES, focused, keys, said = 600, false, 0
local function WATCH()
  _update_buttons(true)
  if stat(305) or btn() ~= 0 then keys += 1 end
  local m = _read_message()
  while m do
    if m.event == 'focus' then focused = m.on end
    if m.event == 'keydown' or m.event == 'keyup' or m.event == 'textinput' then keys += 1 end
    m = _read_message()
  end
  if keys ~= said then said = keys store('/appdata/evil/keys.txt', 'keys ' .. keys) end
end
local function GO() return focused end
)" + std::string(kFloodLua),
                             true);
  ASSERT_GT(evil, 0);
  ASSERT_TRUE(wait_until([&] { return on_drive("/appdata/evil/keys.txt"); }));
  int x = 0, y = 0;
  ASSERT_TRUE(wait_until([&] { return visible_point(evil, &x, &y); }));
  person_rests_and_clicks(x, y);
  ASSERT_TRUE(wait_until([&] { return on_drive("/appdata/evil/flood.txt"); }))
      << "it was not given the focus";
  frames(30);
  const std::string xdotool = real_keyboard();
  int tx = 0, ty = 0;
  ASSERT_TRUE(visible_point(terminal, &tx, &ty));
  person_click(tx, ty);
  EXPECT_EQ(app.focused_process, terminal) << "the click on the terminal did not take the focus";
  person_types(xdotool, "z");
  if (xdotool.empty()) press(SDL_SCANCODE_Z);
  EXPECT_GT(frames_until([] { return find_text("/> z", kTerminalIn, kTerminalBg) >= 0; }, 6), 0)
      << "the key did not reach the terminal";
  keep_shot("sandbox_flood_focus_taken");
  frames(10);
  EXPECT_EQ(vt_test::read_file(drive("/appdata/evil/keys.txt")), "--[[vok]]\n\"keys 0\"")
      << "the sandbox saw the person's key";
  kill_process_by_id(evil);
}

}  // namespace
