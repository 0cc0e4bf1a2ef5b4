// The real program, headless, against a loopback cart library that the test starts: a cart
// that loads another by its library id, the settings that config.txt keeps across runs, and a
// cart run from a folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "console/carts/working_cart.h"
#include "engine/tests/child_process.h"
#include "tests/support/run_program.h"

namespace {

const char *const kHeader = "zandev cartridge // https://www.zandev.net\nversion 43\n__lua__\n";

struct Library : ::testing::Test {
  std::string dir, served, home;
  pid_t server = 0;
  int port = 0;

  void SetUp() override {
    dir = vt_test::make_temp_dir("kq_library");
    served = dir + "/served/";
    home = dir + "/home";
    std::filesystem::create_directories(served + "hub");
    std::filesystem::create_directories(home);
    port = start_http_server(served, vt_test::source_path("engine/tests/http_server.py"), server);
    ASSERT_GT(port, 0) << "server did not start";
  }
  void TearDown() override {
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    vt_test::remove_tree(dir);
  }
  std::string host(const std::string &path = "") { return "http://127.0.0.1:" + std::to_string(port) + path; }
  void use_host(const std::string &web) {
    ASSERT_TRUE(vt_test::write_file(
        home + "/config.txt", "browse_web_host " + web + "\nbrowse_file_host " + host("/files") + "\n"));
  }
  void write_cart(const std::string &path, const std::string &code) {
    ASSERT_TRUE(vt_test::write_file(path, kHeader + code));
  }
  vt_test::RunResult zandev(std::vector<std::string> args) {
    vt_test::RunOptions o;
    o.args = {"-home", home};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.home = dir;
    o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
    o.timeout_seconds = 60;
    return vt_test::run_program(vt_test::bin_path("zandev"), o);
  }
  // The library's copy of a cart: a picture cart made by the program from a text cart.
  void serve_cart(const std::string &code) {
    const std::string text = dir + "/served_cart.kq";
    write_cart(text, code);
    // A picture of the last cart served there would be kept in a backup before it is replaced.
    std::filesystem::remove(dir + "/served_cart.kq.png");
    const vt_test::RunResult r = zandev({text, "-export", dir + "/served_cart.kq.png"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    std::filesystem::copy_file(dir + "/served_cart.kq.png", served + "hub/get_cart.php",
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::string requests() { return vt_test::read_file(served + "requests.log"); }
};

// A cart loads another by id: the library's answer decides what happens, the loaded cart runs
// and reads how it came (stat 107: 6 downloaded, 5 from the cache), a failure gives load's
// false and the reason, and every run ends with status 0.
TEST_F(Library, LoadByIdRunsTheLibraryCartOrSaysWhyNot) {
  serve_cart("printh('game one runs, result '..stat(107))\n");
  write_cart(dir + "/caller.kq",
             "local ok, why = load('#game-1')\nprinth('load: '..tostr(ok)..' '..tostr(why))\n");
  struct Case {
    const char *name;
    const char *answer;  // the cart-info file the library serves; null: none (404)
    std::string web;     // the library's web host ("" the loopback one)
    std::vector<std::string> options;
    const char *out;
  };
  const Case cases[] = {
      {"downloaded", "lid:game-1\ncatsub:1\ntitle:Game One\n", "", {}, "game one runs, result 6\n"},
      {"cached", "lid:game-1\ncatsub:1\ntitle:Game One\n", "", {}, "game one runs, result 5\n"},
      {"not found", "lid:\ncatsub:0\n", "", {}, "load: false could not find cart\n"},
      {"no such file", nullptr, "", {}, "load: false could not connect to hub\n"},
      {"timeout", "lid:game-1\n", "/slow", {"-timeout", "2"}, "load: false could not connect to hub\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(served + "hub/cart_lister.php");
    if (c.answer) {
      ASSERT_TRUE(vt_test::write_file(served + "hub/cart_lister.php", c.answer));
    }
    use_host(host(c.web));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-x", dir + "/caller.kq"});
    const auto start = std::chrono::steady_clock::now();
    const vt_test::RunResult r = zandev(args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "RUNNING: " + dir + "/caller.kq\n" + c.out) << r.err;
    // A download still blocked at the end does not hold the exit up for its whole time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
  // The configured library was asked, for the cart's info and then for the cart once.
  const std::string log = requests();
  EXPECT_NE(log.find("/hub/cart_lister.php?nfo=1&version=000207l&lid=game-1\n"), std::string::npos) << log;
  size_t carts = 0;
  for (size_t at = 0;
       (at = log.find("/hub/get_cart.php?cat=7&play_src=2&lid=game-1\n", at)) != std::string::npos; at++)
    carts++;
  EXPECT_EQ(carts, 1u) << log;
  EXPECT_TRUE(std::filesystem::exists(home + "/hub/carts/game-1.kq.png"));
}

// A library cart's cstore() with no name keeps its bytes in a file of its own, which its next
// run puts back: each run of a cart reads what its last run stored, and two carts never read or
// write each other's. Nothing the saves bring back counts as unsaved work: no backup is kept.
TEST_F(Library, ALibraryCartsSavesComeBackAndStayItsOwn) {
  use_host(host());
  // Each cart counts its runs in one byte of its sprite flags.
  const auto counter = [](const char *who) {
    return std::string("local n=peek(0x3000)\nprinth('") + who +
           " run '..n)\npoke(0x3000, n+1)\ncstore(0x3000, 0x3000, 1)\n";
  };
  std::map<std::string, std::string> code = {{"game-1", counter("one")}, {"game-2", counter("two")}};
  const std::pair<const char *, const char *> runs[] = {
      {"game-1", "one run 0"}, {"game-1", "one run 1"}, {"game-2", "two run 0"},
      {"game-1", "one run 2"}, {"game-2", "two run 1"},
  };
  std::set<std::string> served_once;
  for (const auto &[lid, said] : runs) {
    SCOPED_TRACE(std::string(lid) + ": " + said);
    // The library serves each cart the first time it is asked for; later runs use the cache.
    if (!served_once.count(lid)) {
      serve_cart(code[lid]);
      served_once.insert(lid);
    }
    ASSERT_TRUE(vt_test::write_file(served + "hub/cart_lister.php",
                                    std::string("lid:") + lid + "\ncatsub:1\ntitle:" + lid + "\n"));
    write_cart(dir + "/caller.kq", std::string("load('#") + lid + "')\n");
    const vt_test::RunResult r = zandev({"-x", dir + "/caller.kq"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "RUNNING: " + dir + "/caller.kq\n" + said + "\n") << r.err;
  }
  // One file for each cart, in the cstore folder.
  size_t patches = 0;
  for (const auto &e : std::filesystem::directory_iterator(home + "/cstore"))
    patches += e.path().filename().string().rfind("__", 0) == 0;
  EXPECT_EQ(patches, 2u);
  const std::string backups = home + "/" + kBackupFolder;
  EXPECT_FALSE(std::filesystem::exists(backups) && !std::filesystem::is_empty(backups));
}

// Command-line runs of a cart the console wrote itself keep nothing and fail nothing: an export
// over its own file (named as given, or as a path) makes no backup, and a cart that stores into
// its own file ends 0 even where no backup could be written (HOME names no folder), since
// nothing is left unsaved.
TEST_F(Library, CommandLineRunsOfTheConsolesOwnCartKeepNothing) {
  write_cart(dir + "/made.kq",
             "poke(0x3000, peek(0x3000)+1) cstore(0x3000, 0x3000, 1) printh(peek(0x3000))\n");
  vt_test::RunOptions o;
  o.home = dir;
  o.cwd = dir;
  o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
  auto run = [&](std::vector<std::string> args) {
    o.args = {"-home", home};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return vt_test::run_program(vt_test::bin_path("zandev"), o);
  };
  // The console's own picture and text of the cart.
  ASSERT_EQ(run({"made.kq", "-export", "own.kq.png"}).exit_status, 0);
  ASSERT_EQ(run({"made.kq", "-export", "own.kq"}).exit_status, 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"own.kq.png", "-export", "own.kq.png"},
        {"own.kq", "-export", "own.kq"},
        {dir + "/own.kq", "-export", "own.kq"},
        {"./own.kq.png", "-export", dir + "/own.kq.png"}}) {
    const vt_test::RunResult r = run(args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("kept as"), std::string::npos) << args[0] << "\n" << r.out;
  }
  const std::string backups = home + "/" + kBackupFolder;
  EXPECT_FALSE(std::filesystem::exists(backups) && !std::filesystem::is_empty(backups));

  o.args = {"-x", "own.kq"};
  o.home = dir + "/no/such/folder";
  for (const char *said : {"1\n", "2\n"}) {
    const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string("RUNNING: own.kq\n") + said) << r.err;
    EXPECT_EQ(r.err.find("could not be kept"), std::string::npos) << r.err;
  }
}

// A headless run says each thing once on standard error, beside the cart's own output: what
// loading a damaged cart found, when the cart loads and the first time another file is stored
// into (not at each cstore()), and each backup kept. Standard output holds what the cart prints.
// An export says what its load found on standard output.
TEST_F(Library, HeadlessRunsSayEachNoteOnce) {
  const std::string header = kHeader;
  const std::string damaged = std::string(header).insert(header.find("__lua__"), "stray\n");
  ASSERT_TRUE(vt_test::write_file(dir + "/other.kq", damaged + "-- data\n"));
  ASSERT_TRUE(vt_test::write_file(
      dir + "/self.kq",
      damaged + "poke(0, 3) for i=1,3 do cstore(0, 0, 1) cstore(0, 0, 1, 'other.kq') end\n"));
  const auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  vt_test::RunResult r = zandev({"-x", dir + "/self.kq"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "RUNNING: " + dir + "/self.kq\n") << r.err;
  const std::string kept = std::string(" kept as\n") + kBackupLoadPrefix;
  EXPECT_EQ(count(r.err, "1 line ignored, first at line 3\n"), 2u) << r.err;
  EXPECT_EQ(count(r.err, "original self.kq" + kept), 1u) << r.err;
  EXPECT_EQ(count(r.err, "original other.kq" + kept), 1u) << r.err;

  ASSERT_TRUE(vt_test::write_file(dir + "/self.kq", damaged + "-- data\n"));
  r = zandev({dir + "/self.kq", "-export", dir + "/self.kq"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "1 line ignored, first at line 3\n"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "original self.kq" + kept), 1u) << r.out;
}

// The program ends the orderly way while a library download hangs: the worker is let go after
// a bounded wait instead of aborting the exit.
TEST_F(Library, QuitWhileADownloadHangsExitsCleanly) {
  use_host(host("/slow"));
  write_cart(dir + "/caller.kq", "printh('loading')\nload('#game-1')\nprinth('not reached')\n");
  ChildProcess child =
      start_child({vt_test::bin_path("zandev"), "-home", home, "-timeout", "60", "-x", dir + "/caller.kq"},
                  {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
  ASSERT_NE(child.pid, 0);
  ASSERT_TRUE(wait_for_line(child.out, "loading"));
  // The library has the request (it answers /slow only after 20 s).
  for (int i = 0; i < 3000 && requests().find("/slow") == std::string::npos; i++) usleep(10 * 1000);
  ASSERT_NE(requests().find("/slow"), std::string::npos) << "the request never came";
  const auto start = std::chrono::steady_clock::now();
  const int status = end_child_with_signal(child, SIGTERM);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// config.txt keeps the library hosts, and settings given on the command line last one run.
TEST_F(Library, SettingsFileKeepsHostsAndForgetsOneRunOptions) {
  use_host(host());
  write_cart(dir + "/quiet.kq", "printh('ran')\n");
  vt_test::RunResult r = zandev({"-x", dir + "/quiet.kq", "-volume", "0", "-gif_len", "5", "-joystick", "3"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string config = vt_test::read_file(home + "/config.txt");
  for (const std::string &line :
       {"browse_web_host " + host() + "\n", "browse_file_host " + host("/files") + "\n",
        std::string("\nvolume 256\n"), std::string("\nsound_volume 256"), std::string("\ngif_len 16\n"),
        std::string("\njoystick_index 0\n")})
    EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
}

// Settings out of their range, in config.txt or on the command line, are brought into it
// before anything uses them.
TEST_F(Library, SettingsOutOfRangeAreClamped) {
  ASSERT_TRUE(vt_test::write_file(
      home + "/config.txt", "merge_joysticks 2147483647\ngif_len 2147483647\nperiodic_backups 2147483647\n"));
  write_cart(dir + "/buttons.kq", "for i=1,3 do flip() printh(btn()) end\n");
  vt_test::RunResult r = zandev({"-joystick", "-2147483648", "-x", dir + "/buttons.kq"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "RUNNING: " + dir + "/buttons.kq\n0\n0\n0\n") << r.err;
  const std::string config = vt_test::read_file(home + "/config.txt");
  for (const char *line : {"\nmerge_joysticks 8\n", "\ngif_len 120\n", "\nperiodic_backups 10000\n"})
    EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
}

// A cart run by path from a folder outside the root reloads and stores into the carts beside
// it; a symbolic link out of its folder is refused with 0, and the cart is told why.
TEST_F(Library, CartOutsideTheRootReachesItsSiblings) {
  const std::string game = dir + "/game", outside = dir + "/elsewhere";
  std::filesystem::create_directories(game);
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, game + "/link");
  // level.kq was written by another program (its first line carries another web address)
  ASSERT_TRUE(
      vt_test::write_file(game + "/level.kq", "zandev cartridge // x\nversion 43\n__lua__\n-- a level\n"));
  write_cart(game + "/main.kq",
             "printh(reload(0, 0, 4, 'level.kq'))\n"
             "poke(0x10, 1, 2, 3, 4)\n"
             "printh(cstore(0x10, 0x10, 4, 'level.kq'))\n"
             "printh(reload(0x40, 0x10, 4, 'level.kq')..' '..peek(0x43))\n"
             "printh(cstore(0, 0, 16, 'link/victim.kq'))\n");
  const vt_test::RunResult r = zandev({"-x", game + "/main.kq"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // level.kq was not written by the console: another address is no damage, so reading it says
  // nothing, but a write gives it this console's address, so its original is kept before the
  // first cstore and named once, on standard error: standard output holds what the cart prints
  const std::string kept = "original level.kq kept as\n";
  EXPECT_EQ(r.err.rfind(kept, 0), 0u) << r.err;
  const std::string name = r.err.substr(kept.size(), r.err.find('\n', kept.size()) - kept.size());
  EXPECT_EQ(name.rfind(kBackupLoadPrefix, 0), 0u) << name;
  EXPECT_EQ(r.out, "RUNNING: " + game + "/main.kq\n4\n4\n4 4\ncstore: outside the carts folder\n0\n");
  EXPECT_FALSE(std::filesystem::exists(outside + "/victim.kq"));
}

// A capture with no desktop folder in the home folder makes it rather than failing.
TEST_F(Library, ScreenshotMakesAMissingDesktopFolder) {
  ASSERT_FALSE(std::filesystem::exists(dir + "/Desktop"));
  write_cart(dir + "/shot.kq", "cls(8) flip() extcmd('screen') printh('shot')\n");
  const vt_test::RunResult r = zandev({"-x", dir + "/shot.kq"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/Desktop/shot_0.png")) << r.out;
}

// extcmd("screen", scale): a scale of 0 or less takes the screenshot_scale setting, a larger one
// than 32 is 32; the picture is the 128x128 screen that many times over.
TEST_F(Library, ScreenshotScaleIsTheSettingWhenTheCartGivesNone) {
  const struct {
    int setting, scale, side;
  } cases[] = {{2, 0, 256}, {2, -1, 256}, {5, 0, 640}, {2, 1, 128}, {2, 3, 384}, {1, 33, 4096}};
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.setting) + ", " + std::to_string(k.scale));
    std::filesystem::remove_all(dir + "/Desktop");
    write_cart(dir + "/shot.kq", "cls(8) flip() extcmd('screen', " + std::to_string(k.scale) + ")\n");
    const vt_test::RunResult r =
        zandev({"-screenshot_scale", std::to_string(k.setting), "-x", dir + "/shot.kq"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string png = vt_test::read_file(dir + "/Desktop/shot_0.png");
    ASSERT_GE(png.size(), 24u) << r.out << r.err;
    const auto be32 = [&](size_t at) {
      return (int)((uint8_t)png[at] << 24 | (uint8_t)png[at + 1] << 16 | (uint8_t)png[at + 2] << 8 |
                   (uint8_t)png[at + 3]);
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), k.side);
    EXPECT_EQ(be32(20), k.side);
  }
}

}  // namespace
