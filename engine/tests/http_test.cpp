// Downloads against a loopback HTTP server that the test starts, through libcurl and
// through a `wget` command on PATH (the real one and a fake that records its arguments).
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/config.h"
#include "engine/curl_loader.h"
#include "engine/http.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/tests/child_process.h"
#include "tests/support/run_program.h"

extern char **environ;

namespace {

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Files left beside the target (temporary downloads).
int files_in(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

class Http : public testing::Test {
 protected:
  void SetUp() override {
    root = vt_test::make_temp_dir("kelm_http_root");
    out = vt_test::make_temp_dir("kelm_http_out");
    vt_test::write_file(root + "/cart.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'q'));
    vt_test::write_file(root + "/some path", "spaced");
    port = start_http_server(root, vt_test::source_path("engine/tests/http_server.py"), server);
    ASSERT_NE(server, 0);
    ASSERT_GT(port, 0) << "server did not start";
    base = "http://127.0.0.1:" + std::to_string(port);
    kelm_config_default();
    cconfig.timeout = 2;
    old_path = getenv("PATH") ? getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    kelm_set_curl_soname(kKelmCurlSoname);  // the library the program loads
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    vt_test::remove_tree(root);
    vt_test::remove_tree(out);
  }
  // A free port with nothing listening.
  int dead_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }
  // Puts the fake wget first on PATH: it records its arguments, then runs the real one.
  void fake_wget() {
    const std::string bin = out + "/bin";
    mkdir(bin.c_str(), 0755);
    vt_test::write_file(bin + "/wget", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                           root + "/wget_args.txt\"\nexec /usr/bin/wget \"$@\"\n");
    chmod((bin + "/wget").c_str(), 0755);
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  }
  void check_transfers(const char *how) {
    SCOPED_TRACE(how);
    const std::string target = out + "/cart.png";
    vt_test::write_file(target, "old");
    EXPECT_EQ(kelm_wget((base + "/Cart.PNG").c_str(), target.c_str()), KELM_WGET_OK);
    EXPECT_EQ(vt_test::read_file(target), vt_test::read_file(root + "/cart.png"));
    // 404: a failure, and the old file stays as it was, with nothing left beside it.
    EXPECT_EQ(kelm_wget((base + "/missing.png").c_str(), target.c_str()), KELM_WGET_FAILED);
    EXPECT_EQ(vt_test::read_file(target), vt_test::read_file(root + "/cart.png"));
    // Nobody listening.
    const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port()) + "/x";
    EXPECT_EQ(kelm_wget(dead.c_str(), (out + "/dead").c_str()), KELM_WGET_FAILED);
    EXPECT_FALSE(exists(out + "/dead"));
    // A server that does not answer within the time-out.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kelm_wget((base + "/slow").c_str(), (out + "/slow").c_str()), KELM_WGET_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    EXPECT_FALSE(exists(out + "/slow"));
    // Lower-cased and escaped on the way.
    EXPECT_EQ(kelm_wget((base + "/Some Path").c_str(), (out + "/spaced").c_str()), KELM_WGET_OK);
    EXPECT_EQ(vt_test::read_file(out + "/spaced"), "spaced");
    EXPECT_NE(vt_test::read_file(root + "/requests.log").find("/some%20path\n"), std::string::npos);
    // Only the two delivered files (and the fake wget's folder): no temporary leftovers.
    EXPECT_EQ(files_in(out), 2 + (exists(out + "/bin") ? 1 : 0));
  }
  pid_t server = 0;
  int port = 0;
  std::string root, out, base, old_path;
};

// The loader opens the one soname it is given: a name that is not there gives no library, and
// each later call tries again, so the library named next is loaded with every function.
TEST(CurlLoader, LoadsTheNamedLibraryAndTriesAgainAfterAFailure) {
  kelm_set_curl_soname("libnothing-here.so.9");
  EXPECT_EQ(kelm_load_curl(), nullptr);
  EXPECT_EQ(kelm_curl_loaded(), nullptr);
  kelm_set_curl_soname(kKelmCurlSoname);
  EXPECT_EQ(kelm_curl_loaded(), nullptr);
  const KelmCurl *curl = kelm_load_curl();
  ASSERT_NE(curl, nullptr);
  EXPECT_EQ(kelm_curl_loaded(), curl);
  EXPECT_TRUE(curl->easy_init && curl->easy_setopt && curl->easy_perform && curl->easy_cleanup &&
              curl->easy_strerror && curl->easy_getinfo && curl->slist_append && curl->slist_free_all);
  CURL *h = curl->easy_init();
  ASSERT_NE(h, nullptr);
  curl->easy_cleanup(h);
  kelm_set_curl_soname(nullptr);
  EXPECT_EQ(kelm_curl_loaded(), nullptr);
  EXPECT_EQ(kelm_load_curl(), nullptr);
  kelm_set_curl_soname(kKelmCurlSoname);
}

TEST_F(Http, UrlRewriting) {
  char buf[800];
  kelm_wget_rewrite_url("https://Example.COM/A b?x=\xe9&y=%", buf, sizeof buf);
  EXPECT_STREQ(buf, "https://example.com/a%20b?x=%e9&y=%25");
  kelm_wget_rewrite_url("ftp://Host/A b", buf, sizeof buf);
  EXPECT_STREQ(buf, "ftp://Host/A b");
}

// The rewriting at its bounds, into a room of exactly the size given: the letters lowered and the
// characters kept at each end of their ranges and one past (those escaped), and a room that ends
// at a plain character, at an escape, with the zero alone, and of nothing.
TEST_F(Http, UrlRewritingAtItsBounds) {
  struct Case {
    const char *url;
    int size;
    const char *want;  // null: nothing written
  } cases[] = {
      {"http://AZ", 64, "http://az"},
      {"http://@[", 64, "http://%40%5b"},
      {"http://az09", 64, "http://az09"},
      {"http://`{", 64, "http://%60%7b"},
      {"http://ab", 10, "http://ab"},
      {"http://ab", 9, "http://a"},
      {"http://a b", 12, "http://a%20"},
      {"http://a b", 11, "http://a"},
      {"http://a", 1, ""},
      {"http://a", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.url) + " in " + std::to_string(c.size));
    std::vector<char> room(static_cast<size_t>(c.size > 0 ? c.size : 1), 'X');
    kelm_wget_rewrite_url(c.url, room.data(), c.size);
    if (c.want) {
      EXPECT_EQ(std::string(room.data(), strnlen(room.data(), room.size())), c.want);
    } else {
      EXPECT_EQ(room[0], 'X');
    }
  }
}

std::atomic<int> successes{0}, failures{0};
std::string last_path;
void on_success(const char *) { successes.fetch_add(1); }
void on_failure(const char *) { failures.fetch_add(1); }

TEST_F(Http, RefusedRequests) {
  const std::string long_url = base + "/" + std::string(257 - base.size() - 1, 'a');
  ASSERT_EQ(long_url.size(), 257u);
  EXPECT_EQ(kelm_wget(long_url.c_str(), (out + "/x").c_str()), KELM_WGET_BAD_REQUEST);
  // the longest URL taken, 256 bytes, from here and from a worker
  const std::string name(256 - base.size() - 1, 'a');
  vt_test::write_file(root + "/" + name, "longest");
  EXPECT_EQ(kelm_wget((base + "/" + name).c_str(), (out + "/longest").c_str()), KELM_WGET_OK);
  EXPECT_EQ(vt_test::read_file(out + "/longest"), "longest");
  successes = failures = 0;
  ASSERT_EQ(kelm_wget_with_callbacks((base + "/" + name).c_str(), (out + "/worker").c_str(), on_success,
                                     on_failure),
            0);
  for (int i = 0; i < 2000 && kelm_wget_jobs_pending(); i++) {
    kelm_sweep_wget_job_threads();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(successes.load(), 1);
  EXPECT_EQ(vt_test::read_file(out + "/worker"), "longest");
  EXPECT_EQ(kelm_wget(("file://" + root + "/cart.png").c_str(), (out + "/x").c_str()), KELM_WGET_BAD_REQUEST);
  EXPECT_EQ(kelm_wget((base + "/cart.png").c_str(), (out + "/no/such/folder/x").c_str()),
            KELM_WGET_BAD_REQUEST);
  EXPECT_FALSE(exists(out + "/x"));
}

TEST_F(Http, ThroughLibcurl) {
  check_transfers("libcurl");
  // Once loaded, libcurl stays in use even when `use_wget` is set later.
  cconfig.use_wget = 1;
  setenv("PATH", out.c_str(), 1);  // no wget anywhere
  EXPECT_EQ(kelm_wget((base + "/cart.png").c_str(), (out + "/again.png").c_str()), KELM_WGET_OK);
}

// The library's transfer gives up a second past the program's own time-out, and never when the
// program has none: at 1, a file the server sends after 20 seconds is a failure; at 0, one it
// sends after 3 seconds arrives.
TEST_F(Http, LibraryTimeOutFollowsTheProgramsOwn) {
  vt_test::write_file(root + "/slow", "slow");
  vt_test::write_file(root + "/late", "late");
  cconfig.timeout = 1;
  EXPECT_EQ(kelm_wget((base + "/slow").c_str(), (out + "/slow").c_str()), KELM_WGET_FAILED);
  cconfig.timeout = 0;
  EXPECT_EQ(kelm_wget((base + "/late").c_str(), (out + "/late").c_str()), KELM_WGET_OK);
  EXPECT_EQ(vt_test::read_file(out + "/late"), "late");
}

// What the library is asked for, read back from a stand-in loaded in its place: a second past the
// program's own time-out, for connecting and for the whole transfer, and no limit at all when the
// program has none (0, 1 and 7 seconds).
TEST_F(Http, LibraryIsGivenASecondPastTheProgramsTimeOut) {
  const std::string lib = vt_test::bin_path("libkelm_curl_standin.so");
  void *standin = dlopen(lib.c_str(), RTLD_NOW);
  ASSERT_NE(standin, nullptr) << dlerror();
  const auto option = reinterpret_cast<long (*)(int)>(dlsym(standin, "curl_standin_option"));
  ASSERT_NE(option, nullptr);
  kelm_set_curl_soname(lib.c_str());
  for (const int timeout : {0, 1, 7}) {
    SCOPED_TRACE(timeout);
    cconfig.timeout = timeout;
    EXPECT_EQ(kelm_wget("http://example.com/cart.png", (out + "/cart.png").c_str()), KELM_WGET_OK);
    EXPECT_EQ(vt_test::read_file(out + "/cart.png"), "stand-in body");
    const long want = timeout > 0 ? timeout + 1 : -1;
    EXPECT_EQ(option(CURLOPT_TIMEOUT), want);
    EXPECT_EQ(option(CURLOPT_CONNECTTIMEOUT), want);
    EXPECT_EQ(option(CURLOPT_FAILONERROR), 1);
  }
  kelm_set_curl_soname(kKelmCurlSoname);
  dlclose(standin);
}

TEST_F(Http, ThroughTheWgetCommand) {
  kelm_set_curl_soname(nullptr);
  cconfig.use_wget = 1;
  fake_wget();
  check_transfers("wget");
  // One argument vector per run, the URL and the path as single arguments.
  const std::string args = vt_test::read_file(root + "/wget_args.txt");
  EXPECT_NE(args.find(base + "/cart.png\n-q\n-O\n" + out + "/cart.png~tmp-"), std::string::npos) << args;
  EXPECT_NE(args.find(base + "/some%20path\n-q\n-O\n"), std::string::npos) << args;
}

// The command is given a second past the program's own time-out, and 31 seconds when the
// program has none: the time-out at 0, 1 and 2.
TEST_F(Http, WgetTimeOutFollowsTheProgramsOwn) {
  kelm_set_curl_soname(nullptr);
  cconfig.use_wget = 1;
  fake_wget();
  for (int timeout : {0, 1, 2}) {
    cconfig.timeout = timeout;
    EXPECT_EQ(kelm_wget((base + "/cart.png").c_str(), (out + "/cart.png").c_str()), KELM_WGET_OK);
  }
  const std::string args = vt_test::read_file(root + "/wget_args.txt");
  size_t at = 0;
  for (const char *want : {"--timeout=31\n", "--timeout=2\n", "--timeout=3\n"}) {
    at = args.find(want, at);
    EXPECT_NE(at, std::string::npos) << want << args;
  }
}

TEST_F(Http, MissingWgetIsAFailure) {
  kelm_set_curl_soname(nullptr);
  cconfig.use_wget = 1;
  setenv("PATH", out.c_str(), 1);  // no wget anywhere
  EXPECT_EQ(kelm_wget((base + "/cart.png").c_str(), (out + "/x").c_str()), KELM_WGET_FAILED);
  EXPECT_FALSE(exists(out + "/x"));
}

TEST_F(Http, WorkerJobsCallBackAndAreSwept) {
  successes = failures = 0;
  const int threads_before = kelm_num_threads();
  ASSERT_EQ(kelm_wget_with_callbacks((base + "/cart.png").c_str(), (out + "/a.png").c_str(), on_success,
                                     on_failure),
            0);
  ASSERT_EQ(
      kelm_wget_with_callbacks((base + "/nothing").c_str(), (out + "/b.png").c_str(), on_success, on_failure),
      0);
  const std::string long_url = base + "/" + std::string(300, 'a');
  ASSERT_EQ(kelm_wget_with_callbacks(long_url.c_str(), (out + "/c.png").c_str(), on_success, on_failure), 0);
  for (int i = 0; i < 2000 && successes + failures < 3; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(successes.load(), 1);
  EXPECT_EQ(failures.load(), 2);
  EXPECT_EQ(vt_test::read_file(out + "/a.png"), vt_test::read_file(root + "/cart.png"));
  EXPECT_FALSE(exists(out + "/b.png"));
  for (int i = 0; i < 400 && kelm_wget_jobs_pending(); i++) {
    kelm_sweep_wget_job_threads();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(kelm_wget_jobs_pending(), 0);
  EXPECT_EQ(kelm_num_threads(), threads_before);
}

// The table of worker jobs full and one past: 256 jobs are taken while none is swept (each
// fails at once: no HTTP URL), the 257th is refused at once with its failure called back; swept,
// the table takes jobs again.
TEST_F(Http, WorkerJobsFillTheTableAndOnePast) {
  successes = failures = 0;
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(kelm_wget_with_callbacks("ftp://none", (out + "/x").c_str(), on_success, on_failure), 0) << i;
  }
  for (int i = 0; i < 2000 && failures.load() < 256; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(kelm_wget_with_callbacks("ftp://none", (out + "/x").c_str(), on_success, on_failure), 1);
  EXPECT_EQ(failures.load(), 257);
  kelm_sweep_wget_job_threads();
  EXPECT_EQ(kelm_wget_jobs_pending(), 0);
  EXPECT_EQ(kelm_wget_with_callbacks("ftp://none", (out + "/x").c_str(), on_success, on_failure), 0);
  for (int i = 0; i < 2000 && kelm_wget_jobs_pending(); i++) {
    kelm_sweep_wget_job_threads();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(failures.load(), 258);
  EXPECT_EQ(successes.load(), 0);
}

// A job takes the one free slot of the table however far the rotation has to go for it: 255
// jobs wait on a server that never answers, the 256th fails at once and is swept, and the next
// job finds its slot, the last the rotation looks at.
TEST_F(Http, WorkerJobFindsTheLastFreeSlot) {
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(silent, 512), 0);  // connections wait in the backlog, never answered
  socklen_t len = sizeof a;
  getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len);
  const std::string waits = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
  cconfig.timeout = 0;
  successes = failures = 0;
  for (int i = 0; i < 255; i++) {
    ASSERT_EQ(kelm_wget_with_callbacks(waits.c_str(), (out + "/w").c_str(), on_success, on_failure), 0) << i;
  }
  ASSERT_EQ(kelm_wget_with_callbacks("ftp://none", (out + "/x").c_str(), on_success, on_failure), 0);
  for (int i = 0; i < 2000 && failures.load() < 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kelm_sweep_wget_job_threads();
  EXPECT_EQ(kelm_wget_with_callbacks("ftp://none", (out + "/x").c_str(), on_success, on_failure), 0);
  close(silent);  // the waiting transfers fail
  for (int i = 0; i < 4000 && kelm_wget_jobs_pending(); i++) {
    kelm_sweep_wget_job_threads();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(kelm_wget_jobs_pending(), 0);
  EXPECT_EQ(failures.load(), 257);
}

TEST_F(Http, NewerBlockingRequestSupersedesAnOlderOne) {
  // The older request receives its file slowly (/drip) and is overtaken.
  int older = -1;
  std::thread t([&] { older = kelm_wget((base + "/drip").c_str(), (out + "/big.bin").c_str()); });
  // Wait until the older transfer is under way (its temporary file exists).
  for (int i = 0; i < 2000 && files_in(out) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(kelm_wget((base + "/cart.png").c_str(), (out + "/cart.png").c_str()), KELM_WGET_OK);
  t.join();
  EXPECT_EQ(older, KELM_WGET_SUPERSEDED);
  EXPECT_FALSE(exists(out + "/big.bin"));
  EXPECT_EQ(vt_test::read_file(out + "/cart.png"), vt_test::read_file(root + "/cart.png"));
}

}  // namespace
