// Downloads against a loopback server that the test starts: list pages, carts, the cache that
// a failed or corrupt answer leaves as it was, the encoded search query and prefetching.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "console/browser/tests/browser_fixture.h"
#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "engine/http.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/tests/child_process.h"

namespace browser_test {
namespace {

// Runs the browser's download code against a local HTTP server under a fake clock. A typical test
// puts an answer into the served folder, starts a download, waits for the worker and then steps
// update_browse_download, after which messages, lists and cache files show the outcome. Fake time
// moves only through advance, so the time-out and the half-second hold can be tested to the
// millisecond. requests() reads the server's log to check what was asked for.
struct Hub : Browser {
  std::string served;
  pid_t server = 0;
  std::string saved_web, saved_file;
  int now = 100000;  // the fake clock, in milliseconds
  void advance(int ms) { kelm_seam_set_time(now += ms); }

  void SetUp() override {
    Browser::SetUp();
    served = dir + "/served/";
    std::filesystem::create_directories(served + "hub");
    const int port = start_http_server(served, vt_test::source_path("engine/tests/http_server.py"), server);
    ASSERT_NE(server, 0);
    ASSERT_GT(port, 0) << "server did not start";
    saved_web = browse_web_host;
    saved_file = browse_file_host;
    snprintf(browse_web_host, sizeof browse_web_host, "http://127.0.0.1:%d", port);
    snprintf(browse_file_host, sizeof browse_file_host, "http://127.0.0.1:%d/files", port);
    cconfig.timeout = 5;
    kelm_seam_set_time(now);
    browse_init();
  }
  void TearDown() override {
    // Transfers must end while the server still runs and the hosts still point at it. The base
    // TearDown comes last because it removes the folder that holds both the served files and the
    // cache. The sleep gives the job threads real time to finish.
    wait_browse_download_worker();
    while (kelm_wget_jobs_pending()) {
      kelm_sweep_wget_job_threads();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // kill with 0 or a negative pid would signal a group of processes, so only a real child is
    // signalled; waitpid then reaps it.
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    snprintf(browse_web_host, sizeof browse_web_host, "%s", saved_web.c_str());
    snprintf(browse_file_host, sizeof browse_file_host, "%s", saved_file.c_str());
    kelm_seam_clear_time();
    Browser::TearDown();
  }
  // Steps the browser's download handling until the download is finished with.
  void finish() {
    // The worker settles the result first; 600 ms then passes the half second for which an answer
    // is held, so a single update reaches DL_IDLE.
    wait_browse_download_worker();
    advance(600);
    update_browse_download();
    ASSERT_EQ(browse_dl.dl_state.load(), DL_IDLE);
  }
  std::string requests() { return read_text(served + "requests.log"); }
  // A picture cart holding the given code.
  std::string cart_png(const char *code) {
    zandev_cart *cart = kelm_create_zandev_cart();
    snprintf(cart->code, 256, "%s", code);
    const std::string path = dir + "/made.kq.png";
    EXPECT_EQ(save_zandev_cart_png(cart, path.c_str(), nullptr), 0);
    kelm_destroy_zandev_cart(cart);
    return read_text(path);
  }
};

TEST_F(Hub, ListPageIsReadAndCachedAfterHalfASecond) {
  std::vector<Cell> cells;
  for (int i = 0; i < 3; i++) cells.push_back(cart_cell(i));
  write_list_image(served + "hub/cart_lister.php", cells);
  list_index = LIST_NEW;
  download_list("new", list(2).request, 0);
  wait_browse_download_worker();
  EXPECT_EQ(browse_dl.dl_state.load(), DL_GOOD);
  advance(499);  // an instant answer still shows its animation for half a second
  update_browse_download();
  EXPECT_EQ(browse_dl.dl_state.load(), DL_GOOD);
  EXPECT_EQ(list(2).count, 1);
  finish();
  // Three carts do not fill a page of 32, so no "[load more]" row follows them, and the selection
  // lands on the first cart instead of the header.
  EXPECT_EQ(titles(2), (std::vector<std::string>{"[update]", "game 0", "game 1", "game 2"}));
  EXPECT_EQ(list(2).sel, 1);
  EXPECT_TRUE(std::filesystem::exists(home + "hub/new.pip.png"));
  EXPECT_FALSE(std::filesystem::exists(home + "hub/temp_new.pip.png.part"));
  EXPECT_NE(requests().find("/hub/cart_lister.php?max=32&start_index=0&cat=7&sub=2&version=000207l&cfil=0\n"),
            std::string::npos)
      << requests();
}

TEST_F(Hub, BadListAnswersKeepTheCachedPage) {
  write_list_image(home + "hub/new.pip.png", {cart_cell(7)});
  const std::string good = read_text(home + "hub/new.pip.png");
  struct Case {
    std::string body;
    const char *message;
  } cases[] = {
      {"not a picture at all", "could not connect to hub."},
      {"", "could not connect to hub."},
  };
  for (const Case &c : cases) {
    write(served + "hub/cart_lister.php", c.body);
    messages.clear();
    download_list("new", list(2).request, 0);
    finish();
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
    EXPECT_EQ(read_text(home + "hub/new.pip.png"), good);
  }
  // A picture of the wrong size, smaller or bigger: refused by the list reader.
  for (const int w : {64, 1025}) {
    write_list_image(served + "hub/cart_lister.php", {}, w, 64);
    messages.clear();
    download_list("new", list(2).request, 0);
    finish();
    // This message has no full stop, unlike the one for a 404 or an answer that is no picture, so
    // the text tells which stage refused it.
    EXPECT_EQ(messages, std::vector<std::string>{"could not connect to hub"}) << w;
    EXPECT_EQ(read_text(home + "hub/new.pip.png"), good);
    EXPECT_EQ(titles(2), std::vector<std::string>{"[update]"});
  }
  // Nothing served: a 404.
  std::filesystem::remove(served + "hub/cart_lister.php");
  messages.clear();
  download_list("new", list(2).request, 0);
  finish();
  EXPECT_EQ(messages, std::vector<std::string>{"could not connect to hub."});
  EXPECT_EQ(read_text(home + "hub/new.pip.png"), good);
  EXPECT_FALSE(std::filesystem::exists(home + "hub/temp_new.pip.png.part"));
}

// A failed answer says the hub could not be reached however late it comes; only a download
// still running past the time-out (5 s here) says "timeout".
TEST_F(Hub, FailureNearTheTimeOutIsAFailureAndOnlyARunningDownloadTimesOut) {
  download_list("new", list(2).request, 0);  // nothing served: a 404
  wait_browse_download_worker();
  ASSERT_EQ(browse_dl.dl_state.load(), DL_FAILED);
  advance(4800);
  update_browse_download();
  EXPECT_EQ(browse_dl.dl_state.load(), DL_IDLE);
  EXPECT_EQ(messages, std::vector<std::string>{"could not connect to hub."});

  messages.clear();
  browse_dl.dl_state = DL_RUNNING;  // a download that has not answered
  browse_dl.dl_start_time = now;
  // The limit must be passed, not just reached: at 5000 ms the download still runs, and one more
  // millisecond times it out.
  advance(5000);
  update_browse_download();
  EXPECT_EQ(browse_dl.dl_state.load(), DL_RUNNING);
  EXPECT_TRUE(messages.empty());
  advance(1);
  update_browse_download();
  EXPECT_EQ(browse_dl.dl_state.load(), DL_IDLE);
  EXPECT_EQ(messages, std::vector<std::string>{"timeout"});
}

// A cart's `load #id` holds the machine while its download runs; every way the download ends
// without a cart lets the machine go at once.
TEST_F(Hub, CancelTimeOutAndAShortIdReleaseTheRunHold) {
  // Each entry starts from the same forced state and shares its index with its message in said.
  // The last one asks for a new cart with an id too short to accept, and that ends the running
  // download as well.
  const std::function<void()> ends[] = {
      [] { cancel_download("download cancelled"); },
      [&] {
        advance(5001);
        update_browse_download();
      },
      [] { download_hub_cart("x"); },
  };
  const char *said[] = {"download cancelled", "timeout", "download failed"};
  for (int i = 0; i < 3; i++) {
    browse_dl.dl_state = DL_RUNNING;  // a download that has not answered
    browse_dl.dl_start_time = now;
    pstate.cart_swap_frames = 30;
    messages.clear();
    ends[i]();
    EXPECT_EQ(browse_dl.dl_state.load(), DL_IDLE) << said[i];
    EXPECT_EQ(pstate.cart_swap_frames, 0) << said[i];
    EXPECT_EQ(messages, std::vector<std::string>{said[i]});
  }
}

TEST_F(Hub, SearchQueryReachesTheServerEncoded) {
  write_list_image(served + "hub/cart_lister.php", {cart_cell(1)});
  char text[64], request[256];
  browse_url_encode("zap & co=1", text, sizeof text);
  snprintf(request, sizeof request, "cat=7&search=%s", text);
  download_list("search", request, 0);
  finish();
  // Unencoded, the "&" would end the search value after "zap " and start another parameter.
  // browse_url_encode itself writes %3D, but the request arrives with %3d; both mean "=", and the
  // test pins the form that the server sees.
  EXPECT_NE(requests().find("&cat=7&search=zap%20%26%20co%3d1&version="), std::string::npos) << requests();
  EXPECT_EQ(titles(7), (std::vector<std::string>{"[search]", "game 1"}));
}

TEST_F(Hub, CartDownloadBecomesWorkingCartAndCorruptOneChangesNothing) {
  const std::string good = cart_png("print('good')");
  write(served + "hub/get_cart.php", good);
  download_hub_cart("abc-1");
  finish();
  const std::string cached = home + "hub/carts/abc-1.kq.png";
  EXPECT_EQ(read_text(cached), good);
  EXPECT_TRUE(messages.empty());
  ASSERT_NE(cart_state.cart, nullptr);
  EXPECT_NE(std::string(cart_state.cart->code).find("good"), std::string::npos);
  EXPECT_NE(requests().find("/hub/get_cart.php?cat=7&play_src=2&lid=abc-1\n"), std::string::npos);

  // The same cart with one payload bit flipped: refused, and the cache keeps the good copy.
  std::string bad = cart_png("print('other')");
  KelmBitmap *pic = nullptr;
  {
    const std::string p = dir + "/bad.kq.png";
    write(p, bad);
    pic = kelm_load_png(p.c_str());
    ASSERT_NE(pic, nullptr);
    // Rows are indexed in bytes and a pixel takes four, so this flips the lowest bit in the first
    // byte of pixel 50 on row 100. Saving the picture again keeps it a valid PNG, so only a check
    // of the cart data can refuse it.
    pic->rows[100][4 * 50] ^= 1;
    kelm_save_png(p.c_str(), pic);
    kelm_destroy_bitmap(pic);
    bad = read_text(p);
  }
  write(served + "hub/get_cart.php", bad);
  // The id is cached by now, yet the cart is fetched again; otherwise the corrupt answer would
  // never be seen.
  download_hub_cart("abc-1");
  finish();
  EXPECT_EQ(messages, std::vector<std::string>{"cartridge data is corrupted"});
  EXPECT_EQ(read_text(cached), good);
  EXPECT_FALSE(std::filesystem::exists(cached + ".part"));

  messages.clear();
  download_hub_cart("../x");
  // The id is refused within the call itself, so the state is checked without waiting for a worker
  // or stepping an update.
  EXPECT_EQ(browse_dl.dl_state.load(), DL_IDLE);
  EXPECT_EQ(messages, std::vector<std::string>{"download failed"});
}

TEST_F(Hub, PrefetchFetchesUncachedCartsWithinTheThreadLimit) {
  const std::string good = cart_png("print('p')");
  std::filesystem::create_directories(served + "files");
  write(served + "files/pre-1.kq.png", good);
  write(served + "files/cached-1.kq.png", good);
  write(home + "hub/carts/cached-1.kq.png", "already here, longer than nothing");
  static const int32_t none = 0, four = 4;  // the setting points at them after the test too
  const int32_t *setting = browse_max_prefetch_threads;
  // With a limit of 0 no fetch may start, however often the queue is stepped. The log also reads
  // as "" when the file does not exist.
  browse_max_prefetch_threads = &none;
  prefetch_hub_cart("pre-1");
  prefetch_hub_cart("cached-1");  // in the cache: ignored
  prefetch_hub_cart("../bad");
  for (int i = 0; i < 5; i++) {
    advance(60);
    update_prefetch_queue();
  }
  EXPECT_EQ(requests(), "");
  browse_max_prefetch_threads = &four;
  // Each turn moves the fake clock for the queue and sleeps in real time for the transfer. With
  // 100 turns of 60 ms the wait ends after about 6 s, so a file that never comes fails the checks
  // below instead of hanging the test.
  for (int i = 0; i < 100 && !std::filesystem::exists(home + "hub/carts/pre-1.kq.png"); i++) {
    advance(60);
    update_prefetch_queue();
    kelm_sweep_wget_job_threads();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  EXPECT_EQ(read_text(home + "hub/carts/pre-1.kq.png"), good);
  // A single line in the log shows that the cached cart and the bad id were not fetched even once
  // the limit allowed it.
  EXPECT_EQ(requests(), "/files/pre-1.kq.png\n");
  browse_max_prefetch_threads = setting;
}

}  // namespace
}  // namespace browser_test
