// A sandboxed program beside the running desktop, as a hostile one would try it: what it sends
// the terminal and the window manager (typing, runs, opens, copies, closes, a quit) is refused
// and logged with its name, while the same requests from an ordinary program and the user's
// own typing still work. The machine may quit inside the test program, so what could quit runs
// in a child of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/process.h"

namespace {

using namespace tv_screen;

class Sandbox : public ::testing::Test {
 protected:
  static inline std::string user;
  static inline bool started = false;

  static void SetUpTestSuite() { user = shared_user("TV_SANDBOX_HOME", "tvsandbox"); }

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(boot_desktop(user, &started));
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

}  // namespace
