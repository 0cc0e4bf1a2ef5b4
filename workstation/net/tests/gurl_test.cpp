// HTTP jobs through the real libcurl against a loopback server the test starts, and the Lua
// fetch functions polled frame by frame.
#include "workstation/net/gurl.h"

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/net/fetch.h"
#include "workstation/net/tests/loopback_http.h"

namespace {

std::vector<std::pair<int32_t, std::string>> seen;  // (state, response) per callback call

void record(gurl_job *job) { seen.emplace_back(job->state, gurl_response(job)); }
// Why the last job seen failed: its HTTP status, too large, busy.
struct Why {
  int32_t status = 0;
  bool too_large = false, busy = false;
} why;
void record_why(gurl_job *job) {
  record(job);
  why = {job->http_status.load(), job->too_large.load(), job->busy.load()};
}

// Frames until every job has finished, then one more so the callbacks run.
void settle() {
  for (int i = 0; i < 1000 && gurl_pending() > 0; i++) {
    usleep(5000);
    gurl_update();
  }
  gurl_update();
}

// Frames until the finished jobs are released.
void drain() {
  settle();
  for (int i = 0; i <= kGurlKeepTicks + 1; i++) gurl_update();
}

// Small limits for one test (100,000 bytes, a stall of 1 s), the usual ones again after it.
struct SmallLimits {
  SmallLimits() {
    gurl_set_size_limit(100000);
    gurl_set_time_limits(30, 1);
  }
  ~SmallLimits() {
    gurl_set_size_limit(kGurlDefaultSizeLimit);
    gurl_set_time_limits(30, 60);
  }
};

class Gurl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
    gurl_set_curl_soname("libcurl.so.4");
    seen.clear();
  }
  void TearDown() override { drain(); }
};

// A reply's bytes fill their room (whole pages, a page nothing may touch after it) to its last
// byte with the zero byte after them: appended in two pieces up to one byte short of the room,
// to the room, and one byte past it, which is refused with what was held kept.
TEST(GurlBytes, AReplyFillsItsRoomAtItsEndsAndOnePast) {
  for (size_t total : {4094, 4095, 4096}) {
    GurlBytes b;
    ASSERT_EQ(b.capacity_for(4095), 4096u);
    ASSERT_TRUE(b.reserve(b.capacity_for(4095)));
    const std::string first(4000, 'a'), rest(total - 4000, 'b');
    ASSERT_TRUE(b.append(first.data(), first.size()));
    EXPECT_EQ(b.append(rest.data(), rest.size()), total < 4096) << total;
    EXPECT_EQ(b.view(), total < 4096 ? first + rest : first) << total;
    EXPECT_EQ(b.data()[b.size()], 0) << total;
    EXPECT_EQ(b.capacity(), 4096u);
  }
  GurlBytes b;
  EXPECT_EQ(b.capacity_for(4096), 8192u);  // with its zero byte, one byte more than a page
}

TEST_F(Gurl, UrlEscaping) {
  const char *cases[][2] = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/caf\xc3\xa9", "http://h/caf%c3%a9"},
      {"http://h/p?a=1&b=2#x_y-z.w", "http://h/p?a=1&b=2#x_y-z.w"},
      {"http://h/a+b,c~d", "http://h/a%2bb%2cc%7ed"},
      {"http://h/already%20escaped", "http://h/already%20escaped"},
  };
  for (auto &c : cases) EXPECT_EQ(gurl_escape_url(c[0]), c[1]) << c[0];
  // each end of the letters and digits, and the byte on either side of it
  EXPECT_EQ(gurl_percent_encode("@AZ[`az{/09:", ""), "%40AZ%5b%60az%7b%2f09%3a");
}

TEST_F(Gurl, GetPostAndPutReachTheServerWithTheirHeadersAndBodies) {
  LoopbackHttp server([](const HttpRequest &r) { return r.method + " " + r.path + " " + r.body; });
  const char headers[] = "X-One: 1\0X-Two: 2";
  ASSERT_GT(
      gurl_req((server.base() + "/get me").c_str(), record, GURL_GET, nullptr, 0, headers, sizeof headers),
      0);
  settle();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_DONE}, std::string("GET /get%20me ")));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].headers.find("X-One: 1\r\n"), std::string::npos);
  EXPECT_NE(reqs[0].headers.find("X-Two: 2"), std::string::npos);

  seen.clear();
  gurl_req((server.base() + "/p").c_str(), record, GURL_POST, "a=1", 3, nullptr, 0);
  settle();
  EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_DONE}, std::string("POST /p a=1")));
  seen.clear();
  gurl_req((server.base() + "/u").c_str(), record, GURL_PUT, "zz", 2, nullptr, 0);
  settle();
  EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_DONE}, std::string("PUT /u zz")));
}

TEST_F(Gurl, FailuresEndInStateFourAndTheCallbackSeesIt) {
  LoopbackHttp server;
  struct Case {
    std::string url;
    int32_t method;
  } cases[] = {
      {server.base() + "/p", GURL_POST},        // POST without a body
      {server.base() + "/p", GURL_PUT},         // PUT without a body
      {"file:///etc/hostname", GURL_GET},       // not a web address
      {"http://127.0.0.1:1/closed", GURL_GET},  // nobody listens
  };
  for (const Case &c : cases) {
    seen.clear();
    gurl_req(c.url.c_str(), record, c.method, nullptr, 0, nullptr, 0);
    settle();
    ASSERT_EQ(seen.size(), 1u) << c.url;
    EXPECT_EQ(seen[0].first, GURL_FAILED) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());

  // Without the library every job fails.
  gurl_set_curl_soname("libnothing-here.so.9");
  seen.clear();
  gurl_get((server.base() + "/x").c_str(), record);
  settle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, GURL_FAILED);
}

// An error page, a reply larger than the size limit (with or without its length given), a
// body too large to send and a server that never answers all fail, and say why; each limit
// lets through a reply or a body of just its size, and status 399 is no error page.
TEST_F(Gurl, ErrorRepliesOversizedTransfersAndSilenceFail) {
  SmallLimits limits;
  LoopbackHttp server([](const HttpRequest &r) {
    if (r.path == "/missing") return http_reply(404, "Not Found", "<html>not found</html>");
    if (r.path == "/broken") return http_reply(500, "Internal Server Error");
    if (r.path == "/bad") return http_reply(400, "Bad Request", "no");
    if (r.path == "/odd") return http_reply(399, "Odd", "odd");
    if (r.path == "/big") return std::string(200000, 'b');  // its Content-Length passes the limit
    if (r.path == "/forever") return kEndlessReply;
    if (r.path == "/nothing") return kNoReply;
    // "/sized/N": N bytes, their length given; "/unsized/N": N bytes, then the connection ends
    if (r.path.starts_with("/sized/")) return std::string(std::stoul(r.path.substr(7)), 's');
    if (r.path.starts_with("/unsized/"))
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(std::stoul(r.path.substr(9)), 'u');
    // "/claims/N": a head that gives the length N, and no body
    if (r.path.starts_with("/claims/"))
      return "HTTP/1.1 200 OK\r\nContent-Length: " + r.path.substr(8) + "\r\nConnection: close\r\n\r\n";
    return std::string("ok");
  });
  const std::string big_body(200000, 'u'), limit_body(100000, 'l'), past_body(100001, 'p');
  struct Case {
    std::string url;
    int32_t method;
    const std::string *body;
    int32_t status;
    bool too_large;
    int32_t state = GURL_FAILED;
    size_t size = 0;  // of the reply kept
    int64_t limit = 100000;
  } cases[] = {
      {server.base() + "/missing", GURL_GET, nullptr, 404, false},
      {server.base() + "/broken", GURL_GET, nullptr, 500, false},
      {server.base() + "/bad", GURL_GET, nullptr, 400, false},
      {server.base() + "/odd", GURL_GET, nullptr, 0, false, GURL_DONE, 3},
      {server.base() + "/big", GURL_GET, nullptr, 0, true},
      {server.base() + "/forever", GURL_GET, nullptr, 0, true},
      {server.base() + "/upload", GURL_POST, &big_body, 0, true},
      {server.base() + "/nothing", GURL_GET, nullptr, 0, false},
      {server.base() + "/sized/100000", GURL_GET, nullptr, 0, false, GURL_DONE, 100000},
      {server.base() + "/sized/100001", GURL_GET, nullptr, 0, true},
      {server.base() + "/unsized/100000", GURL_GET, nullptr, 0, false, GURL_DONE, 100000},
      {server.base() + "/unsized/100001", GURL_GET, nullptr, 0, true},
      {server.base() + "/upload", GURL_POST, &limit_body, 0, false, GURL_DONE, 2},
      {server.base() + "/upload", GURL_POST, &past_body, 0, true},
      // a limit set below 1024 bytes is 1024
      {server.base() + "/unsized/1024", GURL_GET, nullptr, 0, false, GURL_DONE, 1024, 1000},
      {server.base() + "/unsized/1025", GURL_GET, nullptr, 0, true, GURL_FAILED, 0, 1000},
      {server.base() + "/unsized/1024", GURL_GET, nullptr, 0, false, GURL_DONE, 1024, 1023},
      // a limit set above 1 GiB is 1 GiB: a reply that says it is longer is refused on its head
      {server.base() + "/claims/1073741824", GURL_GET, nullptr, 0, false, GURL_FAILED, 0,
       (int64_t(1) << 30) + 1},
      {server.base() + "/claims/1073741825", GURL_GET, nullptr, 0, true, GURL_FAILED, 0,
       (int64_t(1) << 30) + 1},
  };
  for (const Case &c : cases) {
    gurl_set_size_limit(c.limit);
    seen.clear();
    gurl_req(c.url.c_str(), record_why, c.method, c.body ? c.body->data() : nullptr,
             c.body ? c.body->size() : 0, nullptr, 0);
    settle();
    ASSERT_FALSE(seen.empty()) << c.url;
    EXPECT_EQ(seen.back().first, c.state) << c.url;
    EXPECT_EQ(seen.back().second.size(), c.size) << c.url;  // nothing of a failed transfer is kept
    EXPECT_EQ(why.status, c.status) << c.url;
    EXPECT_EQ(why.too_large, c.too_large) << c.url;
  }
  // within the limit all is as before
  seen.clear();
  gurl_get((server.base() + "/small").c_str(), record);
  settle();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_DONE}, std::string("ok")));
}

// A 1 MB size limit that is also the cap of all jobs together, for one test; the defaults after.
struct SmallCap {
  SmallCap() {
    gurl_set_size_limit(1000000);
    gurl_set_held_limit(0);  // the cap is then the size limit
  }
  ~SmallCap() {
    gurl_set_size_limit(kGurlDefaultSizeLimit);
    gurl_set_held_limit(kGurlHeldLimit);
  }
};

// What the jobs hold is counted while they live: a reply that gives its length takes just the
// room it names, a request body its own copy, and the transfer's buffers only while it runs. A
// job that would take the total past the cap is refused as busy (not too large: it is within
// its limit) and keeps nothing; the same download succeeds once the finished jobs have been
// released.
TEST_F(Gurl, JobsTogetherHoldNoMoreThanTheCap) {
  const SmallCap limits;
  ASSERT_EQ(gurl_held_bytes(), 0);
  const std::string big(300000, 'm');
  LoopbackHttp server([&](const HttpRequest &r) { return r.path == "/big" ? big : "ok " + r.body; });
  const std::string url = server.base() + "/big";
  // (no callback reads them: they stay, and hold their replies, until released)
  const int a = gurl_get(url.c_str(), nullptr);
  settle();
  const std::string body(100000, 'p');
  const int b =
      gurl_req((server.base() + "/post").c_str(), nullptr, GURL_POST, body.data(), body.size(), nullptr, 0);
  settle();
  gurl_job *ja = gurl_get_job(a), *jb = gurl_get_job(b);
  ASSERT_NE(ja, nullptr);
  ASSERT_NE(jb, nullptr);
  ASSERT_EQ(ja->state, GURL_DONE);
  ASSERT_EQ(jb->state, GURL_DONE);
  EXPECT_EQ(gurl_result(ja), big);
  EXPECT_EQ(gurl_result(jb), "ok " + body);
  EXPECT_LE(ja->response.capacity(), big.size() + 4096);  // no room past the length it gave
  const auto held =
      static_cast<int64_t>(ja->response.capacity() + jb->response.capacity() + jb->body.capacity());
  EXPECT_EQ(gurl_held_bytes(), held);

  seen.clear();
  gurl_get(url.c_str(), record_why);
  settle();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_FAILED}, std::string()));
  EXPECT_TRUE(why.busy);
  EXPECT_FALSE(why.too_large);
  EXPECT_EQ(gurl_held_bytes(), held);  // the refused job keeps nothing

  drain();
  EXPECT_EQ(gurl_held_bytes(), 0);
  seen.clear();
  gurl_get(url.c_str(), record);
  settle();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_DONE}, big));

  // At the cap's byte: a transfer's buffers and a page of room for a reply of 4095 bytes fill a
  // cap of just their size, and pass one a byte smaller.
  const std::string page(4095, 'q');
  LoopbackHttp pages([&](const HttpRequest &) { return page; });
  struct Case {
    int64_t cap;
    int32_t state;
  } at_cap[] = {{kGurlTransferBytes + 4096, GURL_DONE}, {kGurlTransferBytes + 4095, GURL_FAILED}};
  for (const Case &c : at_cap) {
    drain();
    ASSERT_EQ(gurl_held_bytes(), 0);
    gurl_set_size_limit(c.cap);
    seen.clear();
    gurl_get((pages.base() + "/page").c_str(), record_why);
    settle();
    ASSERT_FALSE(seen.empty()) << c.cap;
    EXPECT_EQ(seen.back().first, c.state) << c.cap;
    EXPECT_EQ(why.busy, c.state == GURL_FAILED) << c.cap;
  }
}

// A job whose callback has seen it finish has been read and goes at once; one nobody reads
// stays 120 frames.
TEST_F(Gurl, ALargeResponseArrivesInPiecesAndAnUnreadJobStaysFor120Frames) {
  const std::string big(400000, 'q');
  LoopbackHttp server([&](const HttpRequest &) { return big; });
  const int read = gurl_get((server.base() + "/big").c_str(), record);
  settle();
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen.back().first, GURL_DONE);
  EXPECT_EQ(seen.back().second, big);
  for (size_t i = 0; i + 1 < seen.size(); i++) EXPECT_EQ(seen[i].first, GURL_RECEIVING);
  EXPECT_EQ(gurl_get_job(read), nullptr);

  const int id = gurl_get((server.base() + "/big").c_str(), nullptr);
  settle();
  int frames = 0;
  while (gurl_get_job(id) != nullptr && frames < 200) {
    gurl_update();
    frames++;
  }
  EXPECT_GE(frames, 119);
  EXPECT_LE(frames, 122);
  EXPECT_EQ(gurl_get_job(0), nullptr);
}

// A reply comes in two pieces, 4095 bytes then one. Without its length the first takes the room
// it needs (a page, with the end's zero), which the next byte grows rather than being dropped;
// with its length (one byte more than the first piece), up to the size limit, the first takes
// the room of the whole at once.
TEST_F(Gurl, AReplyInPiecesTakesItsRoomOnceWhenItsLengthIsGiven) {
  struct Case {
    const char *length_line;
    int64_t limit;
    size_t room;  // after the first piece
  } cases[] = {
      {"", kGurlDefaultSizeLimit, 4096},
      {"Content-Length: 4096\r\n", kGurlDefaultSizeLimit, 8192},
      {"Content-Length: 4096\r\n", 4096, 8192},
  };
  for (const Case &c : cases) {
    gurl_set_size_limit(c.limit);
    int port = 0;
    const int fd = listen_on_loopback(&port);
    std::atomic<bool> first_piece_kept{false};
    std::thread server([&] {
      const int client = accept(fd, nullptr, nullptr);
      std::string in;
      char buf[4096];
      ssize_t n;
      while (in.find("\r\n\r\n") == std::string::npos && (n = recv(client, buf, sizeof buf, 0)) > 0)
        in.append(buf, static_cast<size_t>(n));
      const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(c.length_line) +
                               "Connection: close\r\n\r\n" + std::string(4095, 'f');
      send(client, head.data(), head.size(), MSG_NOSIGNAL);
      for (int i = 0; i < 2000 && !first_piece_kept; i++) usleep(1000);  // the client has the piece
      send(client, "l", 1, MSG_NOSIGNAL);
      close(client);
    });
    seen.clear();
    const int id = gurl_get(("http://127.0.0.1:" + std::to_string(port) + "/paced").c_str(), record);
    size_t room = 0;
    for (int i = 0; i < 2000 && !first_piece_kept; i++) {
      usleep(1000);
      gurl_update();
      if (gurl_job *job = gurl_get_job(id); job != nullptr) {
        std::lock_guard<std::mutex> g(job->lock);
        room = job->response.capacity();
        first_piece_kept = job->response.size() == 4095;
      }
    }
    EXPECT_TRUE(first_piece_kept) << c.length_line;
    EXPECT_EQ(room, c.room) << c.length_line;
    settle();
    server.join();
    close(fd);
    ASSERT_FALSE(seen.empty()) << c.length_line;
    EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_DONE}, std::string(4095, 'f') + "l")) << c.length_line;
  }
  gurl_set_size_limit(kGurlDefaultSizeLimit);
}

// A full table starts nothing; a slot still taken is passed over, so one job that stays long
// does not hold up the ones after it.
// The table's last slot is served like any other, from a fresh program (its first frame not yet
// shown): a job asked for then waits for the frame after the first to start, counts as pending
// and as its tree's, and the shut-down fails it unstarted; a worker still running there is
// counted by the shut-down.
TEST_F(Gurl, TheLastSlotIsServedLikeAnyOther) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        gurl_set_curl_soname("");
        gurl_set_next_id(kGurlJobs - 1);
        const int id = gurl_get("http://127.0.0.1:1/", nullptr);
        gurl_job *job = gurl_get_job(id);
        auto p = std::make_unique<Process>();
        p->id = 5;
        p->tree = 5;
        if (job != nullptr) gurl_set_owner(job, p.get());
        bool ok = id == kGurlJobs - 1 && job != nullptr && gurl_pending() == 1 && gurl_jobs_held(5) == 1;
        gurl_update();  // the first frame: nothing starts yet
        ok = ok && job->thread == nullptr && job->done_tick.load() == 0;
        ok = ok && gurl_shutdown(0) == 0 && gurl_pending() == 0 && job->worker_state.load() == GURL_FAILED;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        LoopbackHttp server([&](const HttpRequest &) {
          while (!go) usleep(1000);
          return std::string("ok");
        });
        gurl_set_next_id(kGurlJobs - 1);
        const int id = gurl_get((server.base() + "/slow").c_str(), nullptr);
        gurl_update();
        gurl_update();  // the frame after the first starts it
        const gurl_job *job = gurl_get_job(id);
        const bool ok =
            id == kGurlJobs - 1 && job != nullptr && job->thread != nullptr && gurl_shutdown(0) == 1;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Gurl, AFullTableRefusesAndATakenSlotIsPassedOver) {
  gurl_set_curl_soname("");  // every job fails at once: no network needed
  const int first = gurl_get("http://127.0.0.1:1/", nullptr);
  ASSERT_GT(first, 0);
  for (int i = 1; i < kGurlJobs; i++) ASSERT_EQ(gurl_get("http://127.0.0.1:1/", nullptr), first + i);
  EXPECT_EQ(gurl_get("http://127.0.0.1:1/", nullptr), -1);
  drain();
  // first's slot stays taken (nobody reads it); the others are read by their callback and go
  const int stays = gurl_get("http://127.0.0.1:1/", nullptr);
  EXPECT_EQ(stays, first + 2 * kGurlJobs) << "the refused job tried each slot once";
  for (int i = 1; i < kGurlJobs; i++) ASSERT_GT(gurl_get("http://127.0.0.1:1/", record), 0);
  settle();
  EXPECT_NE(gurl_get_job(stays), nullptr);
  EXPECT_EQ(gurl_get("http://127.0.0.1:1/", nullptr), stays + kGurlJobs + 1);
  // the one free slot is the last one tried: it is still found
  drain();
  const int a = gurl_get("http://127.0.0.1:1/", nullptr);
  for (int i = 1; i < kGurlJobs - 1; i++) ASSERT_EQ(gurl_get("http://127.0.0.1:1/", nullptr), a + i);
  const int last = gurl_get("http://127.0.0.1:1/", record);
  settle();
  ASSERT_EQ(gurl_get_job(last), nullptr);
  EXPECT_EQ(gurl_get("http://127.0.0.1:1/", nullptr), last + kGurlJobs);
}

// A program's share is what the other programs and the machine leave of the open part of the
// table (240 of 256), halved, a quarter at most: a program holding 63 jobs, the first of them in
// the last slot, may start a 64th while the others hold 112, and not while they hold 113.
TEST_F(Gurl, AProgramsShareCountsTheJobInTheLastSlot) {
  gurl_set_curl_soname("");  // every job fails at once; unread, each keeps its slot
  auto p = std::make_unique<Process>();
  p->id = 50;  // an ordinary program, not one of the system's
  p->tree = 50;
  gurl_set_next_id(kGurlJobs - 1);
  for (int i = 0; i < 63; i++) {
    const int id = gurl_get("http://127.0.0.1:1/", nullptr);
    ASSERT_GT(id, 0);
    if (i == 0) {
      ASSERT_EQ(id % kGurlJobs, kGurlJobs - 1);
    }
    gurl_set_owner(gurl_get_job(id), p.get());
  }
  ASSERT_EQ(gurl_jobs_held(50), 63);
  struct Case {
    int others;
    bool allowed;
  } cases[] = {{112, true}, {113, false}};
  int others = 0;
  for (const Case &c : cases) {
    for (; others < c.others; others++) ASSERT_GT(gurl_get("http://127.0.0.1:1/", nullptr), 0);
    EXPECT_EQ(gurl_share_left(p.get()), c.allowed) << c.others;
  }
}

// Threads of this process with the given name.
int threads_named(const std::string &name) {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  while (const dirent *e = d != nullptr ? readdir(d) : nullptr) {
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
    n += e->d_name[0] != '.' && comm == name;
  }
  if (d != nullptr) closedir(d);
  return n;
}

// A job's worker is a host thread of the machine's own name while it runs, and is gone once
// the finished job's slot has been released.
TEST_F(Gurl, EachJobRunsOnANamedWorkerThreadThatEndsOnItsOwn) {
  LoopbackHttp server([](const HttpRequest &) { return std::to_string(threads_named("tarvolin_worker")); });
  ASSERT_GT(gurl_get((server.base() + "/").c_str(), record), 0);
  settle();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(int32_t{GURL_DONE}, std::string("1")));
  drain();
  for (int i = 0; i < 2000 && threads_named("tarvolin_worker") > 0; i++) usleep(1000);
  EXPECT_EQ(threads_named("tarvolin_worker"), 0);
}

class Fetch : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
    fetch_add_public_c_functions(L);
    config.network_access = 1;
    gurl_set_curl_soname("libcurl.so.4");
  }
  void TearDown() override {
    drain();
    ProcessFixture::TearDown();
  }
  // Polls the result once per frame until it says something.
  std::string poll_result(const std::string &id, int *frames = nullptr) {
    for (int i = 0; i < 1000; i++) {
      // The value alone (text comes with a metadata table); failures in full.
      std::string r =
          run("local r = table.pack(_fetch_remote_result(" + id +
              ")) if r.n == 0 then return end if r[1] == nil then return table.unpack(r, 1, r.n) end "
              "return r[1]");
      if (!r.empty()) {
        if (frames != nullptr) *frames = i;
        return r;
      }
      usleep(5000);
      gurl_update();
    }
    return "<timeout>";
  }
};

// Polled every frame, a result is nothing while the job runs, then the decoded text for 120
// frames, read as often as asked, then nil, nil and "job not found".
TEST_F(Fetch, ResultIsNothingThenTheDecodedTextFor120FramesThenGone) {
  LoopbackHttp server([](const HttpRequest &) { return std::string("hello there"); });
  ASSERT_EQ(run("j = _fetch_remote('" + server.base() + "/greeting.txt') return math.type(j)"), "integer");
  EXPECT_EQ(run("return _fetch_remote_result(j)"), "");  // still running (the first frame has not run)
  EXPECT_EQ(poll_result("j"), "hello there");
  int frames = 1;  // the frame in which it was first read
  for (; frames < 300; frames++) {
    gurl_update();
    const std::string r = run("return (_fetch_remote_result(j))");
    if (r != "hello there") {
      EXPECT_EQ(run("return _fetch_remote_result(j)"), "nil\tnil\tjob not found");
      break;
    }
    EXPECT_EQ(run("return (_fetch_remote_result(j))"), "hello there");  // twice in one frame
  }
  EXPECT_EQ(frames, 120);
}

// Every way a fetch can fail reaches the caller as nil, nil and a message; none reads as a job
// that still runs.
TEST_F(Fetch, FailuresReachTheCaller) {
  SmallLimits limits;
  LoopbackHttp server([](const HttpRequest &r) {
    if (r.path == "/missing.txt") return http_reply(404, "Not Found", "<html>not found</html>");
    if (r.path == "/broken.txt") return http_reply(500, "Internal Server Error");
    if (r.path == "/bad.vok") {
      std::string body;
      for (int i = 0; i < 20000; i++) body += "{";
      return body;
    }
    if (r.path == "/endless.txt") return kEndlessReply;
    if (r.path == "/silent.txt") return kNoReply;
    return std::string("fine");
  });
  struct Case {
    std::string url, result;
  } cases[] = {
      {server.base() + "/missing.txt", "nil\tnil\tcould not download\tHTTP status 404"},
      {server.base() + "/broken.txt", "nil\tnil\tcould not download\tHTTP status 500"},
      // object text that does not decode is its own text
      {server.base() + "/bad.vok", std::string(20000, '{')},
      {server.base() + "/endless.txt", "nil\tnil\tcould not download\tdownload too large"},
      {server.base() + "/silent.txt", "nil\tnil\tcould not download\ttimed out"},
      {"http://127.0.0.1:1/refused.txt", "nil\tnil\tcould not download\tconnection refused"},
      {"file:///etc/hostname", "nil\tnil\tcould not download\tonly http and https"},
      {"gopher://127.0.0.1:1/x", "nil\tnil\tcould not download\tonly http and https"},
      {server.base() + "/fine.txt", "fine"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run("j = _fetch_remote('" + c.url + "') return math.type(j)"), "integer") << c.url;
    EXPECT_EQ(poll_result("j"), c.result) << c.url;
  }
  // ids that name no job, whatever a cast would make of them
  for (const char *id : {"math.huge - math.huge", "1e300", "-1e300", "(1 << 32) + j", "j + 0.5"})
    EXPECT_EQ(run(std::string("return _fetch_remote_result(") + id + ")"), "nil\tnil\tjob not found") << id;
}

// A download within its limit that the jobs together have no room for says "busy", and the
// same download succeeds once the others are released; a full job table gives no id but nil
// and -1 with "too many downloads".
TEST_F(Fetch, ABusyCapAndAFullTableSaySo) {
  const SmallCap limits;
  const std::string big(300000, 'm');  // two fit under the cap, with a transfer's buffers
  LoopbackHttp server([&](const HttpRequest &) { return big; });
  const std::string fetch = "return _fetch_remote('" + server.base() + "/big.txt')";
  // two results not read yet hold their replies
  run("first = " + fetch.substr(7));
  settle();
  run("second = " + fetch.substr(7));
  settle();
  EXPECT_EQ(poll_result(run(fetch)), "nil\tnil\tcould not download\tbusy");
  EXPECT_EQ(poll_result("first").size(), big.size());
  EXPECT_EQ(poll_result("second").size(), big.size());
  drain();
  EXPECT_EQ(poll_result(run(fetch)).size(), big.size());
  drain();

  int filled = 0;
  while (gurl_get("http://127.0.0.1:1/x", nullptr) > 0) filled++;
  EXPECT_GT(filled, 0);
  EXPECT_EQ(run(fetch), "-1\ttoo many downloads");
  EXPECT_EQ(poll_result("-1"), "nil\tnil\tjob not found");
}

// An ordinary program's download starts only while the rest of the machine leaves it room: the
// table's open part (all but a sixteenth of it) not yet in use, and its tree within half of
// what the others leave. Every slot is counted, the last one too.
TEST_F(Fetch, AProgramsDownloadStartsWhileTheOthersLeaveItRoom) {
  gurl_set_curl_soname("");  // every job fails at once, and stays until released
  const int64_t own_id = proc->id;
  proc->id = proc->tree = 7;  // an ordinary program, a tree of its own
  const struct {
    int others;
    bool starts;
  } cases[] = {{238, true}, {239, false}};
  for (const auto &c : cases) {
    drain();
    gurl_set_next_id(kGurlJobs - c.others);  // the machine's own jobs, up to the last slot
    for (int i = 0; i < c.others; i++) ASSERT_GT(gurl_get("http://127.0.0.1:1/", nullptr), 0);
    EXPECT_EQ(run("return _fetch_remote('http://127.0.0.1:1/x') > 0"), c.starts ? "true" : "false")
        << c.others;
  }
  proc->id = own_id;
  proc->tree = 0;
}

// What the garbage of a test frees when it is collected (a finalizer lowers what the process
// holds, as freeing its memory would).
Process *collected_from = nullptr;
int64_t collection_frees = 0;
int free_on_collection(tvlua::lua_State *) {
  collected_from->heap_baseline += collection_frees;
  return 0;
}

// A result is made only when the process can keep it, the reply and a string's 64 bytes: one
// that leaves the process at its limit to the byte is given, without a collection; one that
// would take it a byte past is refused (and stays readable), unless a collection makes the room.
TEST_F(Fetch, AResultThatFillsTheProcessToItsLimitIsGivenOneByteMoreIsNot) {
  using namespace tvlua;
  const std::string text(100, 't');
  LoopbackHttp server([&](const HttpRequest &) { return text; });
  ASSERT_EQ(run("j = _fetch_remote('" + server.base() + "/t.txt') return math.type(j)"), "integer");
  ASSERT_EQ(poll_result("j"), text);
  collected_from = proc;
  // a collection's charge is what the heap holds over 128: 8192 cycles for 1 MiB
  proc->heap_bytes += 1 << 20;
  proc->heap_baseline += 1 << 20;
  lua_gc(L, LUA_GCSTOP);
  struct Case {
    int64_t past;   // the bytes by which keeping the result passes the limit
    int64_t freed;  // by a collection
    std::string first;
    bool collected;
  } cases[] = {
      {0, 0, text, false},
      {-1, 0, text, false},
      {1, 0, "not enough memory", true},
      {1, 1, text, true},
      {2, 1, "not enough memory", true},
  };
  for (const Case &c : cases) {
    lua_gc(L, LUA_GCCOLLECT);
    lua_newtable(L);  // garbage to be collected
    lua_newtable(L);
    lua_pushcfunction(L, free_on_collection);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    collection_frees = c.freed;
    const int64_t heap_baseline = proc->heap_baseline;
    proc->heap_baseline -= kProcessMemoryLimit + c.past - (process_memory_use(proc) + 100 + 64);
    cpu_cycles = 0;
    const std::string r = run("local v, meta, err = _fetch_remote_result(j) return v or err");
    EXPECT_EQ(cpu_cycles >= 8192, c.collected) << c.past << " " << cpu_cycles;
    collection_frees = 0;
    proc->heap_baseline = heap_baseline;
    EXPECT_EQ(r, c.first) << c.past << " " << c.freed;
  }
  lua_gc(L, LUA_GCRESTART);
}

TEST_F(Fetch, MethodsHeadersAndBodies) {
  LoopbackHttp server;
  struct Case {
    std::string args, method, body;
  } cases[] = {
      {"'POST', 'b=1'", "POST", "b=1"},
      {"'Post', 'b=2'", "POST", "b=2"},
      {"'put', 'b=3'", "PUT", "b=3"},
      {"'delete', 'b=4'", "GET", ""},
      {"nil, 'ignored'", "GET", ""},
      // a method name is read up to 31 bytes (here "post" and zero bytes)
      {"'post' .. ('\\0'):rep(27), 'b=5'", "POST", "b=5"},
      {"'post' .. ('\\0'):rep(28), 'b=6'", "GET", ""},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run("j = _fetch_remote('" + server.base() + "/m', " + c.args + ") return math.type(j)"),
              "integer");
    EXPECT_EQ(poll_result("j"), "ok") << c.args;
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().method, c.method) << c.args;
    EXPECT_EQ(reqs.back().body, c.body) << c.args;
  }

  // Numbers, values with line breaks and the token placeholder (no session) are not sent.
  tvlua::cpu_cycles = 0;
  ASSERT_EQ(run("j = _fetch_remote('" + server.base() +
                "/h', 'get', nil, {'X-Ok: 1', 42, 'X-Bad: 1\\r\\nX-Injected: 1', "
                "'Authorization: $voknet_access_token', 'X-Two: 2'}) return math.type(j)"),
            "integer");
  EXPECT_GE(tvlua::cpu_cycles, 8);
  EXPECT_EQ(poll_result("j"), "ok");
  const std::string h = server.requests().back().headers;
  EXPECT_NE(h.find("X-Ok: 1\r\n"), std::string::npos);  // each value a line of its own
  EXPECT_NE(h.find("\r\nX-Two: 2"), std::string::npos) << h;
  EXPECT_EQ(h.find("\r\n42"), std::string::npos);  // not a header line (the port may hold "42")
  EXPECT_EQ(h.find("X-Injected"), std::string::npos);
  EXPECT_EQ(h.find("Authorization"), std::string::npos);
}

TEST_F(Fetch, RefusalsAndOwnership) {
  LoopbackHttp server;
  EXPECT_EQ(run("return _fetch_remote()"), "");
  EXPECT_EQ(run("return _fetch_remote_result(-1)"), "nil\tnil\tjob not found");
  EXPECT_EQ(run("return _fetch_remote_result(0)"), "nil\tnil\tjob not found");
  EXPECT_EQ(run("return _fetch_remote_result(2^31)"), "nil\tnil\tjob not found");
  // the last id and the first, which follows it: both are jobs' ids, read as any other
  gurl_set_next_id(INT32_MAX);
  ASSERT_EQ(run("last = _fetch_remote('" + server.base() + "/last.txt') first = _fetch_remote('" +
                server.base() + "/first.txt') return last, first"),
            "2147483647\t1");
  EXPECT_EQ(poll_result("last"), "ok");
  EXPECT_EQ(poll_result("first"), "ok");
  EXPECT_EQ(run("j = _fetch_remote('http://127.0.0.1:1/x') return math.type(j)"), "integer");
  EXPECT_EQ(poll_result("j"), "nil\tnil\tcould not download\tconnection refused");

  ASSERT_EQ(run("k = _fetch_remote('" + server.base() + "/mine.txt') return math.type(k)"), "integer");
  settle();
  proc->id = 2;  // another process cannot read it
  EXPECT_EQ(run("return _fetch_remote_result(k)"), "nil\tnil\tjob not found");
  proc->id = 1;
  EXPECT_EQ(run("return (_fetch_remote_result(k))"), "ok");

  // An internal job is never visible from Lua.
  const int internal = gurl_get((server.base() + "/internal.txt").c_str(), nullptr);
  settle();
  EXPECT_EQ(run("return _fetch_remote_result(" + std::to_string(internal) + ")"), "nil\tnil\tjob not found");

  config.network_access = 0;
  EXPECT_EQ(run("return _fetch_remote('" + server.base() + "/x')"), "nil\tno network access");
  EXPECT_EQ(run("return _fetch_remote_result(k)"), "nil\tnil\tno network access");
}

}  // namespace
