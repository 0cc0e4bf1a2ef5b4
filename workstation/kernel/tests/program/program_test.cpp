// The real program headless: what a boot script prints, the exit status and log, and the
// fatal paths.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

TEST_F(Headless, BootScriptPrintsAndExitsBySignal) {
  offline = false;  // the program writes its default configuration; the network stays off instead
  const std::string out = run_to_exit(R"lua(
_apply_system_settings({network_access = 0})
printh("boot " .. pid())
local wm = _create_process_from_code("printh('child ' .. pid()) while true do flip() end", "c", "/c.lua")
for frame = 1, 3 do
  _run_process_slice(wm, 0.5)
  flip()
end
printh("exit requested")
)lua");
  EXPECT_EQ(out, "boot 1\nchild 2\nexit requested\n");
  const std::string l = log();
  EXPECT_NE(l.find("] booting tarvolin 0.3.0b\n"), std::string::npos) << l;
  EXPECT_NE(l.find(" -> found modified /system\n"), std::string::npos);
  EXPECT_NE(l.find("] [tarvolin_exit] ok\n"), std::string::npos);
  // every SDL subsystem is started in its turn, video too although no window is made
  size_t at = 0;
  for (const char *module : {"timer", "video", "joystick", "gamecontroller", "events", "audio"}) {
    const size_t next = l.find("] SDL_Init Module: " + std::string(module) + "\n", at);
    ASSERT_NE(next, std::string::npos) << module << "\n" << l;
    at = next;
  }
  // a fresh home gets the default configuration, which mounts its drive folder at /
  EXPECT_EQ(vt_test::read_file(home + "/h/tarvolin_config.txt"),
            "# tarvolin config\n\nmount / " + home + "/h/drive\n");
}

TEST_F(Headless, AnExclusiveProcessHoldsTheExitForSixtyFrames) {
  auto r = boot(R"lua(
_signal(SIG.exclusive)
_signal(SIG.quit)
local n = 0
while true do
  n += 1
  if n == 30 or n == 61 or n == 62 then printh("frame " .. n) end
  flip()
end
)lua");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // the exit waits 60 frames, then up to 120 shutdown frames run while the root stays exclusive
  EXPECT_EQ(r.out, "frame 30\nframe 61\nframe 62\n");
  EXPECT_NE(log().find("[tarvolin_exit] waiting for shutdown..\n"), std::string::npos);
}

// A cart on the host drive holding one text; what main.lua holds after a boot script ran.
constexpr const char *kOldCart = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nold\n:: [eoc]\n";

TEST_F(Headless, UnsavedCartChangesAreWrittenBeforeTheProgramEnds) {
  struct Case {
    const char *what, *script;
    int status;
  } cases[] = {
      // the exit goes ahead with the process still exclusive, when no write-back would happen
      {"exit while exclusive", "_signal(SIG.exclusive)\n_signal(SIG.quit)\nwhile true do flip() end\n", 0},
      // written at once: a crash right after loses nothing
      {"write back now", "_signal(SIG.write_back)\nerror('crash')\n", 1},
      {"write back and drop clean mounts", "_signal(SIG.write_back_and_drop)\nerror('crash')\n", 1},
      // an error that ends the machine still keeps what store() confirmed
      {"kernel error", "error('crash')\n", 1},
      {"window manager error",
       "_create_process_from_code('', 'two', '/two.lua')\n"
       "_run_process_slice(_create_process_from_code(\"error('crash')\", 'wm', '/wm.lua'), 1)\n",
       1},
  };
  for (const Case &c : cases) {
    mkdir((home + "/h").c_str(), 0755);
    mkdir((home + "/h/drive").c_str(), 0755);
    ASSERT_TRUE(vt_test::write_file(home + "/h/drive/c.tvq", kOldCart));
    auto r = boot(std::string("store('/c.tvq/main.lua', 'new text')\n") + c.script);
    EXPECT_EQ(r.exit_status, c.status) << c.what << r.err;
    const std::string cart = vt_test::read_file(home + "/h/drive/c.tvq");
    EXPECT_NE(cart.find("new text"), std::string::npos) << c.what << ": " << cart;
  }
}

// The host out of memory ends the machine, but the exit keeps what store() confirmed. The
// sanitizer's allocator refuses blocks over 40 MB here, so the buffer of a big store fails as
// it would on a host without the memory.
TEST_F(Headless, AnExitForWantOfHostMemoryKeepsTheCartChanges) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the address sanitizer's allocator limit";
#endif
  mkdir((home + "/h").c_str(), 0755);
  mkdir((home + "/h/drive").c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/h/drive/c.tvq", kOldCart));
  const char *inherited = getenv("ASAN_OPTIONS");
  auto r = boot("store('/c.tvq/main.lua', 'new text')\nstore('/big.txt', string.rep('x', 30000000), '')\n",
                vt_test::bin_path("tarvolin"), {},
                {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy",
                 std::string("ASAN_OPTIONS=") + (inherited != nullptr ? inherited : "") +
                     ":max_allocation_size_mb=40:allocator_may_return_null=1"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("** out of memory: buffer of "), std::string::npos) << r.err;
  EXPECT_NE(log().find("[tarvolin_exit] ok"), std::string::npos) << log();
  EXPECT_NE(vt_test::read_file(home + "/h/drive/c.tvq").find("new text"), std::string::npos);
}

// Every file below a folder, as paths relative to it.
std::vector<std::string> files_below(const std::string &folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), folder).string());
  return out;
}

TEST_F(Headless, PerUserFilesStayInTheHomeFolderAndTheHistoryKeepsTheEarlierText) {
  const std::string host_home = home + "/f";
  mkdir(host_home.c_str(), 0755);
  auto r = boot(R"lua(
store("/notes.txt", "the earlier words")
_apply_system_settings({retrace = 1})
store("/notes.txt", "the later words")
_signal(SIG.quit)
while true do flip() end
)lua",
                vt_test::bin_path("tarvolin"), {},
                {"HOME=" + host_home, "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(files_below(host_home), std::vector<std::string>{}) << "written outside -home";
  // switching the history on took the day's first picture of the drive, earlier text included
  bool kept = false;
  for (const std::string &f : files_below(home + "/h/retrace"))
    kept =
        kept || vt_test::read_file(home + "/h/retrace/" + f).find("the earlier words") != std::string::npos;
  EXPECT_TRUE(kept);
}

TEST_F(Headless, StatusOfBuffersFilesAndTheFileArgument) {
  mkdir((home + "/h").c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/notes.txt", "hello"));
  auto r = boot(R"lua(
printh("buffer bytes " .. tostring(stat(309) > 0) .. ", file records " .. tostring(stat(310) > 0))
printh("file argument " .. stat(316) .. ": " .. fetch(stat(316)))
_signal(SIG.quit)
while true do flip() end
)lua",
                vt_test::bin_path("tarvolin"), {home + "/notes.txt"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "buffer bytes true, file records true\nfile argument /ram/host_argv.txt: hello\n");
}

TEST_F(Headless, APictureCartGivenAsTheFileArgumentIsUnpacked) {
  // the program writes the picture cart itself, then gets it back on the command line
  auto w = boot("mkdir('/d.tvq.png')\nstore('/d.tvq.png/main.lua', 'drawn cart')\n_signal(SIG.write_back)\n" +
                std::string(kShutDown));
  ASSERT_EQ(w.exit_status, 0) << w.err;
  const std::string cart = home + "/h/drive/d.tvq.png";
  ASSERT_EQ(vt_test::read_file(cart).substr(0, 4), "\x89PNG");
  auto r = boot(R"lua(
local p = stat(316)
printh(p .. ": " .. tostring(fetch(p .. "/main.lua")))
_signal(SIG.quit)
while true do flip() end
)lua",
                vt_test::bin_path("tarvolin"), {cart});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "/ram/host_argv.tvq.png: drawn cart\n");
}

TEST_F(Headless, EveryProcessHasEveryGlobalOfTheSystemApi) {
  const std::string names = R"lua(
names = {
  "deli", "add", "del", "count", "time", "t", "stat", "date", "_kstat", "cls", "fillp", "pset",
  "pget", "fset", "fget", "mset", "mget", "camera", "clip", "rectfill", "rect", "ovalfill",
  "circfill", "oval", "circ", "rrect", "rrectfill", "line", "tline3d", "sspr", "spr", "_draw_map",
  "blit", "_print_kqscii", "_printh", "printh", "_count_p", "cursor", "color", "pal", "palt",
  "note", "sfx", "music", "vok", "_vok", "_vok_raw", "unvok", "create_delta", "apply_delta",
  "fetch", "store", "_fetch_local", "_store_local", "_cache_store", "_cache_fetch",
  "_fetch_retrace", "_fetch_retrace_metadata", "_list_retrace_by_day", "_list_retrace_by_loc",
  "_list_retrace_folder_moment", "_retrace_get_attr", "_fetch_remote", "_fetch_remote_result",
  "_fetch_metadata_from_file", "_store_metadata_str_to_file", "_ls", "_mkdir", "_fstat",
  "_fullpath", "ls", "mkdir", "fstat", "fullpath", "_fid", "cp", "_fcopy", "_fdelete", "pid",
  "_send_message_raw", "send_message", "_read_message", "chr", "ord", "tokenoid", "rnd", "srand",
  "abs", "sgn", "max", "min", "mid", "sqrt", "cos", "sin", "atan2", "flr", "ceil", "userdata",
  "vec", "get", "set", "_flip", "flip", "split", "_ext", "_path", "_hloc",
  "_get_userland_clipboard_text", "_set_userland_clipboard_text", "_yielded_to_escape_slice",
  "_create_process_from_code", "_run_process_slice", "_kill_process",
  "_close_process_host_resources", "_halt", "_mount", "mount", "_set_draw_target", "_pwd", "_cd",
  "pwd", "cd", "_normalise_userland_path", "norm", "_is_well_formed_hub_path", "load",
  "_blit_process_video", "_process_state", "_get_process_display_size", "_get_process_list",
  "_apply_system_settings", "_signal", "_warp_mouse", "_set_spr", "_map_ram", "_unmap_ram",
  "_update_buttons", "_set_input_focus", "_set_host_window_icon", "_set_host_window_title", "_fetch_udat",
  "fetch_udat", "_modify_user_session", "_scoresub", "_md5", "_crc", "_strindex", "btn", "btnp",
  "peek", "poke", "peek2", "poke2", "peek4", "poke4", "peek8", "poke8", "_ppeek", "_ppeek4",
  "memcpy", "memset", "_req_host_clipboard_text", "_get_host_clipboard_text",
  "_set_host_clipboard_text", "_open_host_path", "_create_tcp_socket", "_create_udp_socket",
  "_close_socket", "_read_socket", "_sock_status", "_accept_socket", "_write_socket",
}
function missing()
  local out = {}
  for _, n in ipairs(names) do
    if type(_G[n]) ~= "function" then out[#out + 1] = n end
  end
  return #names .. " globals, missing: " .. table.concat(out, " ")
end
)lua";
  // the root loads the check with load(); a child gets it as its own code
  const std::string out = run_to_exit("NAMES = [==[" + names + "]==]\nload(NAMES)()\n" + R"lua(
printh("root " .. missing())
local c = _create_process_from_code(NAMES .. "\nprinth('child ' .. missing())", "c", "/c.lua")
_run_process_slice(c, 0.5)
)lua");
  EXPECT_EQ(out, "root 173 globals, missing: \nchild 173 globals, missing: \n");
}

TEST_F(Headless, RebootRunsTheBootSequenceAgain) {
  // the host clipboard is the one thing a boot script can leave for the next boot
  auto r = boot(R"lua(
if _get_host_clipboard_text() == "rebooted" then
  printh("second boot " .. pid())
  _signal(SIG.quit)
else
  printh("first boot " .. pid())
  _set_host_clipboard_text("rebooted")
  flip()
  _signal(SIG.reboot)
end
while true do flip() end
)lua");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "first boot 1\nsecond boot 1\n");
  EXPECT_NE(log().find("--- rebooting ---\n"), std::string::npos);
}

TEST_F(Headless, FatalPathsExitWithStatusOne) {
  struct Case {
    const char *name, *boot, *out;
  } cases[] = {
      {"syntax error", "printh('x'", "error in /system/boot.lua\n"},
      {"kernel error", "printh('up') flip() error('boom')", "up\n** RUNTIME ERROR IN KERNEL **\n:1: boom\n"},
  };
  for (const Case &c : cases) {
    auto r = boot(c.boot);
    EXPECT_EQ(r.exit_status, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << c.name;
  }
}

TEST_F(Headless, WindowManagerErrorIsFatal) {
  auto r = boot(R"lua(
local s = _create_process_from_code("while true do flip() end", "services", "/s.lua")
local wm = _create_process_from_code("flip() error('wm broke')", "wm", "/wm.lua")
while true do
  _run_process_slice(s, 0.3)
  _run_process_slice(wm, 0.3)
  flip()
end
)lua");
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.out.find("** RUNTIME ERROR IN WINDOW MANAGER **"), std::string::npos) << r.out;
}

// The program alone in a folder with no tarvolin.dat beside it (and an empty drive): it says
// which data file it lacks, or what is wrong with a player's data file.
TEST_F(Headless, MissingOrDamagedDataFile) {
  const std::string copy = home + "/tarvolin";
  ASSERT_TRUE(vt_test::write_file(copy, vt_test::read_file(vt_test::bin_path("tarvolin"))));
  chmod(copy.c_str(), 0755);
  const std::string sysrom = home + "/sysrom.dat";
  const struct {
    const char *what;
    std::string bytes;  // of sysrom.dat; none: no file
    std::string out;
  } cases[] = {
      {"none", "",
       "no data file: neither " + home + "/tarvolin.dat nor a player's " + sysrom + " is there\n"},
      {"text cut short",
       std::string("\0\0\0\x09"
                   "abc",
                   7),
       sysrom + " is damaged (its text record is cut short): export the player again\n"},
      {"runtime cut short",
       std::string("\0\0\0\3"
                   "abc\0\0\1\0"
                   "x",
                   12),
       sysrom + " is damaged (its runtime record is cut short): export the player again\n"},
      {"no option record",
       std::string("\0\0\0\3"
                   "abc\0\0\0\1"
                   "x\0\0\0\1"
                   "c",
                   17),
       sysrom + " is damaged (it does not end with its option record): export the player again\n"},
  };
  for (const auto &c : cases) {
    std::filesystem::remove(sysrom);
    if (!c.bytes.empty()) {
      ASSERT_TRUE(vt_test::write_file(sysrom, c.bytes));
    }
    auto r = boot("", copy);
    EXPECT_EQ(r.exit_status, 1) << c.what << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

// A cart whose file cannot be written when the machine ends: the exit names it on standard
// error with the copy kept in the per-user folder's "unsaved", and its status is not 0.
TEST_F(Headless, ACartThatCannotBeWrittenBackIsKeptAtTheExit) {
  const struct {
    const char *what, *script;
    bool needs_permissions;  // a read-only folder binds only a user without root's rights
    const char *said;        // what the exit says of it, up to the copy's place
  } cases[] = {
      {"read-only folder", "", true, "** could not write back /ro/c.tvq: its changes are kept in "},
      // the cart's folder goes from under the mounted cart (through a second mount of it): the
      // cart is not made again
      {"folder gone", "mount('/alias', '/ro')\n_fdelete('/alias/c.tvq')\n_fdelete('/ro')\n", false,
       "** /ro/c.tvq was not written back (its file is gone from the drive (moved or deleted)): its changes "
       "are kept in "},
  };
  for (const auto &c : cases) {
    if (c.needs_permissions && geteuid() == 0) continue;
    const std::string ro = home + "/h/drive/ro";
    std::filesystem::create_directories(ro);
    ASSERT_TRUE(vt_test::write_file(ro + "/c.tvq", kOldCart));
    if (c.needs_permissions) chmod(ro.c_str(), 0555);
    auto r = boot(std::string("store('/ro/c.tvq/main.lua', 'new text')\n") + c.script + kShutDown);
    chmod(ro.c_str(), 0755);
    EXPECT_EQ(r.exit_status, 1) << c.what << r.err;
    const std::string kept = home + "/h/unsaved/c.tvq";
    EXPECT_NE(r.err.find(c.said + kept + "\n"), std::string::npos) << c.what << r.err;
    EXPECT_NE(vt_test::read_file(kept).find("new text"), std::string::npos) << c.what;
    std::filesystem::remove_all(home + "/h/unsaved");
    std::filesystem::remove_all(ro);
  }
}

// A mount point ends at the first space or control character, DEL included.
TEST_F(Headless, MountPointsEndAtASpaceOrAControlCharacter) {
  mkdir((home + "/h").c_str(), 0755);
  ASSERT_TRUE(
      vt_test::write_file(home + "/h/tarvolin_config.txt", "mount / " + home +
                                                               "/h/drive\nmount /d\x7fx /nowhere\n"
                                                               "mount /e\tf /no\nmount /g\x1fh /no\n" +
                                                               kOfflineHosts + kOwnCount));
  run_to_exit("");
  const std::string l = log();
  EXPECT_NE(l.find("mount: [/d] [\x7fx /nowhere]\n"), std::string::npos) << l;
  EXPECT_NE(l.find("mount: [/e] [\tf /no]\n"), std::string::npos) << l;
  EXPECT_NE(l.find("mount: [/g] [\x1fh /no]\n"), std::string::npos) << l;
}

// A mount point is held in 256 bytes: one of 254 or 255 characters is mounted whole, and one of
// 256 is refused (no mount, nothing logged for it) while the lines around it are read; a mount
// point that ends the file is read to its last character.
TEST_F(Headless, AMountPointFillsItsBufferAtItsEndsAndOnePast) {
  std::string lines;
  for (size_t len : {254u, 255u, 256u})
    lines += "mount /" + std::string(len - 1, 'a' + (len - 254)) + " /nowhere\n";
  configure(lines + "mount /last");  // and one that ends the file, with no host path after it
  run_to_exit("");
  const std::string l = log();
  for (size_t len : {254u, 255u, 256u}) {
    const std::string said = "mount: [/" + std::string(len - 1, 'a' + (len - 254)) + "] [/nowhere]\n";
    EXPECT_EQ(l.find(said) != std::string::npos, len <= 255) << len << "\n" << l;
  }
  EXPECT_NE(l.find("mount: [/last] []\n"), std::string::npos) << l;
}

// A configuration written by hand with a limit and no mount line mounts no drive at /: the
// machine says so on standard error, with the line that mounts the drive, and leaves the file
// as the person wrote it. The machine (its own system cartridge) runs until it is told to quit.
TEST_F(Headless, AConfigurationThatMountsNoDriveSaysSoAndHowToMountIt) {
  const std::string user = home + "/h", config = user + "/tarvolin_config.txt";
  mkdir(user.c_str(), 0755);
  const std::string lines = std::string("machine_memory_limit 500000000\n") + kOfflineHosts;
  ASSERT_TRUE(vt_test::write_file(config, lines));
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  const std::string program = vt_test::bin_path("tarvolin");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("HOME", home.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    execl(program.c_str(), "tarvolin", "-x", "-home", user.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(err_pipe[1]);
  // what it says before anything else runs
  const std::string how = "** to mount the drive, add this line to that file: mount / " + user + "/drive\n";
  std::string err;
  char block[4096];
  for (ssize_t n; err.find(how) == std::string::npos && (n = read(err_pipe[0], block, sizeof block)) > 0;)
    err.append(block, static_cast<size_t>(n));
  close(err_pipe[0]);
  kill(child, SIGTERM);  // the orderly way out
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_NE(err.find("** no folder is mounted at /: no line of " + config + " mounts one, so the files in " +
                     user + "/drive are not here\n" + how),
            std::string::npos)
      << err;
  EXPECT_EQ(vt_test::read_file(config), lines);

  // with the drive mounted, nothing is said, and the notice a program reads is empty
  configure("");
  const auto r = boot("printh('notice [' .. stat(STAT.drive_notice) .. ']')\n" + std::string(kShutDown));
  EXPECT_EQ(r.out, "notice []\n");
  EXPECT_EQ(r.err.find("no folder is mounted"), std::string::npos) << r.err;
}

TEST_F(Headless, UnwritableConfigurationFolder) {
  vt_test::RunOptions o;
  o.args = {"-x", "-home", home + "/missing/deeper"};  // "-home" creates one folder, not two
  o.env = {"SDL_AUDIODRIVER=dummy"};
  auto r = vt_test::run_program(vt_test::bin_path("tarvolin"), o);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.out, "ERROR: could not write to " + home + "/missing/deeper/tarvolin_config.txt\n");
}

}  // namespace

namespace {

TEST_F(Headless, Md5DigestsComeFromTheFileLayer) {
  EXPECT_EQ(run_to_exit(R"lua(
printh(_md5(""))
printh(_md5("abc"))
printh(_md5("a\0b"))
printh(select("#", _md5(42)) .. " " .. select("#", _md5()))
)lua"),
            "d41d8cd98f00b204e9800998ecf8427e\n900150983cd24fb0d6963f7d28e17f72\n"
            "70350f6027bce3713f6b76473084309b\n0 0\n");
}

}  // namespace
