// The online services against a loopback stand-in: the host settings, token upkeep of the
// active session, user data, score posts and downloads, the token placeholder of fetches and
// the cart-image cache, all through real HTTP jobs and the Lua globals.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/net/fetch.h"
#include "workstation/net/gurl.h"
#include "workstation/net/net.h"
#include "workstation/net/netconf.h"
#include "workstation/net/scoresub.h"
#include "workstation/net/session.h"
#include "workstation/net/tests/fake_service.h"

namespace {

int64_t fake_now = 1000000;
// Where the next test's clock starts: past every earlier test's, as a real clock would be, since
// the network keeps stamps from test to test (the last score download of any channel).
int64_t next_test_clock = 1000000;
int64_t fake_clock() { return fake_now; }

TEST(NetConf, UrlsUnderABaseMatchSchemeHostPortAndPathBoundary) {
  struct {
    const char *base;
    std::vector<const char *> within, outside;
  } cases[] = {
      {"https://ep.host",
       {"https://ep.host/x"},
       {"https://ep.host.evil/x", "https://ep.host@evil/x", "https://ep.host:444/x", "http://ep.host/x",
        "file:///etc/passwd"}},
      {"https://ep.host/", {"https://EP.host:443/x?y=1"}, {}},
      {"https://ep.host/ep",
       {"https://ep.host/ep/x", "https://ep.host/ep", "https://ep.host/ep?q"},
       {"https://ep.host/epx"}},
      {"https://[::1]:8", {"https://[::1]:8/x"}, {"https://[::1]/x"}},
  };
  for (const auto &c : cases) {
    for (const char *url : c.within) EXPECT_TRUE(url_within(url, c.base)) << url << " under " << c.base;
    for (const char *url : c.outside) EXPECT_FALSE(url_within(url, c.base)) << url << " under " << c.base;
  }
  EXPECT_EQ(net_percent_encode(std::string_view("a b&c=d/é_-.\0", 14)), "a%20b%26c%3dd%2f%c3%a9_-.%00");
  EXPECT_EQ(net_json_escape("a\"b\\c\n"), "a\\\"b\\\\c\\u000a");
  // The control characters end at 31; a space and DEL travel as they are.
  EXPECT_EQ(net_json_escape("\x1f \x7f"), "\\u001f \x7f");
}

TEST(NetConf, UrlsJoinAHostOrEndpointAndAPathWithOneSlash) {
  for (const char *base : {"https://h.example", "https://h.example/", "https://h.example//"})
    for (const char *path : {"api/get_kat.php", "/api/get_kat.php"})
      EXPECT_EQ(net_url(base, path), "https://h.example/api/get_kat.php") << base << " + " << path;
  for (const char *base : {"https://h.example/ep", "https://h.example/ep/"}) {
    EXPECT_EQ(net_url(base, "channel/scoresub/c-k"), "https://h.example/ep/channel/scoresub/c-k") << base;
    EXPECT_EQ(net_url(base, ""), "https://h.example/ep/") << base;  // the prefix of the files under it
    EXPECT_EQ(net_base(base), "https://h.example/ep") << base;
  }
}

class Online : public ProcessFixture {
 protected:
  std::string home;
  FakeService service;
  void SetUp() override {
    ProcessFixture::SetUp();
    if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
    gurl_set_curl_soname("libcurl.so.4");
    fetch_add_public_c_functions(L);
    session_add_public_c_functions(L);
    scoresub_add_public_c_functions(L);
    home = vt_test::make_temp_dir("tvonline");
    snprintf(config.home, sizeof config.home, "%s", home.c_str());
    config.network_access = 1;
    ASSERT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt", service.config_lines()));
    fake_now = next_test_clock;
    net_set_clock(fake_clock);
    drop_score_channels();
    mavuser_forget_run();
    mavuser_init();
    settle();
  }
  void TearDown() override {
    if (!home.empty()) {
      remove_scoresub_references(proc->id);
      settle();
      for (int i = 0; i <= kGurlKeepTicks + 1; i++) gurl_update();
      net_set_clock(nullptr);
      next_test_clock = std::max(next_test_clock, fake_now) + 1000000;
      config.home[0] = '\0';
      vt_test::remove_tree(home);
    }
    ProcessFixture::TearDown();
  }
  // The network's share of a frame, as the frame loop runs it.
  void frame() { net_frame(); }
  // A frame, then frames until every job it started has finished, its callback has run and its
  // reply has been read.
  // A job's callback can start the next job (the tokens bring the endpoint's request) only in
  // the frame after the one that read it, so the network is settled once a few frames in a row
  // found nothing running or waiting, not at the first such frame.
  void settle() {
    frame();
    for (int i = 0, idle = 0; i < 100000 && idle < 3; i++) {
      const bool busy = gurl_pending() > 0 || mavuser_replies_waiting() > 0 || scoresub_replies_waiting() > 0;
      if (gurl_pending() > 0) usleep(5000);
      frame();
      idle = busy ? 0 : idle + 1;
    }
  }
  // Settles, then the requests made so far to paths starting with `prefix`.
  std::vector<HttpRequest> settled_requests(const std::string &prefix) {
    settle();
    return service.requests(prefix);
  }
  // An active session whose tokens and endpoint the key and channel services granted. One
  // upkeep brings both: the endpoint is asked for as soon as the tokens come.
  void sign_in(const char *user = "u7") {
    const std::string u = user;
    service.reply("/api/get_kat.php", "scoresub:/" + u + "/sstok\nvoknet:VTOK-" + u + "\n");
    service.reply("/connect",
                  "https_endpoint:" + service.base() + "/ep\nnew_token:CTOK-" + u + "\n/" + u + "/\n");
    ASSERT_EQ(add_or_modify_session(user, 1, "login&tok=1", "Una", nullptr), 0);
    update_session(get_active_session());
    settle();
    ASSERT_STREQ(get_active_session()->endpoint, (service.base() + "/ep").c_str());
  }
};

TEST_F(Online, SettingsPointTheHostsAndKeepHttpsDefaults) {
  EXPECT_STREQ(net_hosts.web, service.base().c_str());
  EXPECT_STREQ(net_hosts.cart_files, (service.base() + "/files").c_str());
  ASSERT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt",
                                  "mount / /tmp\nweb_host ftp://x\nchannel_host https://c.example/\n"));
  net_read_settings();
  EXPECT_STREQ(net_hosts.web, "https://www.vantorel.net");  // not a web URL: the default stays
  EXPECT_STREQ(net_hosts.channel, "https://c.example");
  EXPECT_EQ(std::string(net_hosts.cart_web).rfind("https://", 0), 0u);
  // a host fills its field to the last character before the terminating zero, and no further
  for (size_t len : {size_t{255}, size_t{256}}) {
    const std::string host = "https://" + std::string(len - 8, 'h');
    ASSERT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt", "web_host " + host + "\n"));
    net_read_settings();
    EXPECT_STREQ(net_hosts.web, len == 255 ? host.c_str() : "https://www.vantorel.net") << len;
  }
  ASSERT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt", service.config_lines()));
  net_read_settings();
}

TEST_F(Online, TokenUpkeepAsksTheKeyServiceThenTheChannelService) {
  sign_in();
  auto keys = service.requests("/api/get_kat.php");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].method, "POST");
  EXPECT_EQ(keys[0].body, "token=login%26tok%3d1&user_id=u7");  // form-encoded
  EXPECT_NE(keys[0].headers.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  auto connects = service.requests("/connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].body, "{\"token\":\"VTOK-u7\",\"channel\":\"voknet/u7\"}");
  const session *s = get_active_session();
  EXPECT_STREQ(s->scoresub_token, "scoresub:/u7/sstok");
  EXPECT_STREQ(s->voknet_token, "VTOK-u7");

  // Fresh tokens and endpoint: nothing is asked until they age.
  fake_now += 100000;
  update_session(get_active_session());
  EXPECT_EQ(settled_requests("/api/get_kat.php").size(), 1u);
  EXPECT_EQ(service.requests("/connect").size(), 1u);
  fake_now += 27000;  // tokens 127 s old: still fresh
  update_session(get_active_session());
  EXPECT_EQ(settled_requests("/api/get_kat.php").size(), 1u);
  fake_now += 1;
  update_session(get_active_session());
  EXPECT_EQ(settled_requests("/api/get_kat.php").size(), 2u);
  EXPECT_EQ(service.requests("/connect").size(), 2u);  // the endpoint, past 121 s, too
  update_session(nullptr);                             // no active session: nothing
  config.network_access = 0;
  fake_now += 200000;
  update_session(get_active_session());
  config.network_access = 1;
  EXPECT_EQ(settled_requests("/api/get_kat.php").size(), 2u);
}

TEST_F(Online, RepliesThatDoNotFitAreRefused) {
  struct Case {
    const char *what;
    std::string key, connect;
    bool tokens, endpoint;
    int64_t now = 1000000;  // the clock when the replies come
  } cases[] = {
      {"another user's key", "scoresub:/u8/x\nvoknet:V\n", "", false, false},
      {"no line feed", "scoresub:/u7/x", "", false, false},
      {"second line shorter than its label", "scoresub:/u7/x\nvok", "", false, false},
      {"second line a character short of its label", "scoresub:/u7/x\nvoknet", "", false, false},
      {"second line its label alone", "scoresub:/u7/x\nvoknet:", "", false, false},
      {"overlong token", "scoresub:/u7/x\nvoknet:" + std::string(300, 'v'), "", false, false},
      {"token of 255 characters", "scoresub:/u7/x\nvoknet:" + std::string(255, 'v'), "", true, false},
      {"token of 256 characters", "scoresub:/u7/x\nvoknet:" + std::string(256, 'v'), "", false, false},
      {"a line break inside a token", "scoresub:/u7/x\nvoknet:a\rb", "", false, false},
      {"a token of the first printable character", "scoresub:/u7/x\nvoknet:!", "", true, false},
      {"a space inside a token", "scoresub:/u7/x\nvoknet:a b", "", false, false},
      {"a token of the last printable character", "scoresub:/u7/x\nvoknet:~", "", true, false},
      {"a DEL inside a token", "scoresub:/u7/x\nvoknet:a\x7f", "", false, false},
      {"tokens taken when the clock reads 0 are stamped", "scoresub:/u7/x\nvoknet:V", "", true, false, 0},
      {"endpoint on another host", "scoresub:/u7/x\nvoknet:V",
       "https_endpoint:https://elsewhere.example/ep\n/u7/", true, false},
      {"endpoint of another user", "scoresub:/u7/x\nvoknet:V",
       "https_endpoint:" + service.base() + "/ep\n/u8/", true, false},
      {"endpoint under the channel host", "scoresub:/u7/x\nvoknet:V",
       "https_endpoint:" + service.base() + "/ep\n/u7/", true, true},
  };
  for (const Case &c : cases) {
    fake_now = c.now;
    service.reply("/api/get_kat.php", c.key);
    service.reply("/connect", c.connect);
    ASSERT_EQ(add_or_modify_session("u7", 1, "t", "Una", nullptr), 0);  // a reload clears the tokens
    update_session(get_active_session());
    settle();
    update_session(get_active_session());
    settle();
    const session *s = get_active_session();
    EXPECT_EQ(s->token_time != 0, c.tokens) << c.what;
    EXPECT_EQ(s->endpoint[0] != '\0', c.endpoint) << c.what;
  }
}

// Hosts and endpoints ending in one or more slashes, whether the settings or a service's reply
// gave them: every request of every service still reaches its path with one "/" between, the
// session's endpoint is kept without the slashes (as a program reads it), and the cart
// library's images are still recognised.
TEST_F(Online, EveryServiceUrlHasOneSlashWhateverItsHostOrEndpointEndsWith) {
  const std::string base = service.base();
  int round = 0;
  for (const std::string slash : {"", "/", "//"}) {
    SCOPED_TRACE("hosts and endpoints ending in \"" + slash + "\"");
    const std::string key = "k" + std::to_string(round++);
    // set as they are, past the settings that would drop the slashes
    snprintf(net_hosts.web, sizeof net_hosts.web, "%s", (base + slash).c_str());
    snprintf(net_hosts.channel, sizeof net_hosts.channel, "%s", (base + slash).c_str());
    snprintf(net_hosts.cart_files, sizeof net_hosts.cart_files, "%s", (base + "/files" + slash).c_str());
    snprintf(net_hosts.cart_web, sizeof net_hosts.cart_web, "%s", (base + slash).c_str());
    service.reply("/api/get_kat.php", "scoresub:/u7/sstok\nvoknet:VTOK-u7\n");
    service.reply("/connect", "https_endpoint:" + base + "/ep" + slash + "\nnew_token:CTOK\n/u7/\n");
    ASSERT_EQ(add_or_modify_session("u7", 1, "t", "Una", nullptr), 0);  // a reload clears the tokens
    update_session(get_active_session());
    mavuser_fetch_many(1);
    EXPECT_EQ(mavuser_get(("nobody" + key).c_str()), nullptr);
    scoresub_fetch("c", key.c_str());
    settle();
    EXPECT_STREQ(get_active_session()->endpoint, (base + "/ep").c_str());
    EXPECT_EQ(cart_image_cache_name(base + "/files/a/b.png"), "a/b.png");
    EXPECT_EQ(cart_image_cache_name(base + "/hub/get_cart.php?cat=8&lid=c77"), "c77.tvq.png");
    fake_now += 2000;  // past the throttle of downloads shared by all channels
  }
  std::vector<std::string> paths;
  for (const auto &r : service.requests()) paths.push_back(r.path);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/get_kat.php"), 3);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/connect"), 6);  // the session's and the channel's
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/udat.php?many=1"), 4);  // with the boot's
  for (const char *path : {"/api/udat.php?user_id=nobodyk0", "/api/udat.php?user_id=nobodyk2",
                           "/ep/channel/scoresub/c-k0", "/ep/channel/scoresub/c-k2"})
    EXPECT_EQ(std::count(paths.begin(), paths.end(), path), 1) << path;
  for (const std::string &p : paths) EXPECT_EQ(p.find("//"), std::string::npos) << p;
}

TEST_F(Online, BulkUserDataRepeatsEvery17SecondsUntilAReplyIsComplete) {
  // The fixture's boot asked once; the stand-in's "ok" is too short to count.
  ASSERT_EQ(service.requests("/api/udat.php?many=1").size(), 1u);
  EXPECT_FALSE(mavuser_fetched_many());
  fake_now += 16999;
  EXPECT_EQ(settled_requests("/api/udat.php?many=1").size(), 1u);
  // a reply of 100 bytes is too short, one of 101 long enough
  std::string bulk = "b1|2026-01-01|Bea|QkVB|\n";
  bulk += std::string(100 - bulk.size(), '\n');
  service.reply("/api/udat.php?many=1", bulk);
  fake_now += 1;
  EXPECT_EQ(settled_requests("/api/udat.php?many=1").size(), 2u);
  EXPECT_FALSE(mavuser_fetched_many());
  service.reply("/api/udat.php?many=1", bulk + "\n");
  fake_now += 17000;
  EXPECT_EQ(settled_requests("/api/udat.php?many=1").size(), 3u);
  EXPECT_TRUE(mavuser_fetched_many());
  fake_now += 60000;
  settle();
  mavuser_init();  // a reboot keeps the success
  EXPECT_EQ(settled_requests("/api/udat.php?many=1").size(), 3u);
  EXPECT_EQ(run("return _fetch_udat('b1')"), "");  // the cache went with the boot
}

// A bulk reply of many lines is read over frames and every line arrives; a user named twice
// keeps the later line, and the users the reply left out are asked for once it is read.
TEST_F(Online, ALargeUserDataReplyIsReadOverFramesAndEveryLineArrives) {
  ASSERT_EQ(add_or_modify_session("s1", 0, "t", "Old", nullptr), 0);
  constexpr int kUsers = 30000;
  std::string bulk;
  for (int i = 0; i < kUsers; i++)
    bulk += "id" + std::to_string(i) + "|2026-01-01|N" + std::to_string(i) + "||\r\n";
  bulk += "id7|2026-02-02|Later||\n";
  service.reply("/api/udat.php?many=1", bulk);
  fake_now += 17000;
  for (int i = 0; i < 100000 && mavuser_replies_waiting() == 0; i++) {
    usleep(5000);
    frame();
  }
  EXPECT_TRUE(mavuser_fetched_many());
  EXPECT_EQ(mavuser_replies_waiting(), 1);  // a share of it read so far
  EXPECT_EQ(mavuser_cached("id29999"), nullptr);
  EXPECT_TRUE(service.requests("/api/udat.php?user_id=").empty());
  settle();
  for (int i : {0, 1, 12345, kUsers - 1})
    EXPECT_STREQ(mavuser_cached(("id" + std::to_string(i)).c_str()),
                 ("2026-01-01|N" + std::to_string(i) + "||").c_str());
  EXPECT_STREQ(mavuser_cached("id7"), "2026-02-02|Later||");
  EXPECT_EQ(service.requests("/api/udat.php?user_id=").size(), 1u);  // s1, once the reply was read

  // A reply of a frame's whole share (its lines and its bytes) is done in the frame that reads
  // its last line.
  std::string share;
  for (int i = 0; i < kUdatLinesPerCall; i++) {
    std::string line = "sh" + std::to_string(i) + "|";
    line.resize(kUdatBytesPerCall / kUdatLinesPerCall - 1, 'x');
    share += line + (i + 1 < kUdatLinesPerCall ? "\n" : "x");
  }
  ASSERT_EQ(share.size(), static_cast<size_t>(kUdatBytesPerCall));
  service.reply("/api/udat.php?user_id=", share);
  EXPECT_EQ(mavuser_get("sh0"), nullptr);
  const std::string last = "sh" + std::to_string(kUdatLinesPerCall - 1);
  for (int i = 0; i < 100000 && mavuser_cached(last.c_str()) == nullptr; i++) {
    usleep(5000);
    frame();
  }
  ASSERT_NE(mavuser_cached(last.c_str()), nullptr);
  EXPECT_EQ(mavuser_replies_waiting(), 0);
}

TEST_F(Online, SessionUsersTheBulkReplyLeftOutAreAskedForOneByOne) {
  ASSERT_EQ(add_or_modify_session("s1", 0, "t", "Old", nullptr), 0);
  service.reply("/api/udat.php?user_id=", "s1|2026-01-01|Sam|U0FN|\n");
  std::string bulk;
  while (bulk.size() <= 100) bulk += "zz|2026-01-01|Zed||\n";
  service.reply("/api/udat.php?many=1", bulk);
  fake_now += 17000;
  settle();  // the bulk reply, then the request for the session user it did not name
  auto asked = settled_requests("/api/udat.php?user_id=");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/api/udat.php?user_id=s1");
  EXPECT_STREQ(get_session_by_user_id("s1")->name, "Sam");
  EXPECT_STREQ(mavuser_cached("s1"), "2026-01-01|Sam|U0FN|");
}

TEST_F(Online, AMissingUserIsAskedForAtMostEvery17Seconds) {
  service.reply("/api/udat.php?user_id=", "x y|2026-01-01|Xavier|WFla|\n");
  EXPECT_EQ(run("return _fetch_udat('x y')"), "");
  EXPECT_EQ(run("return _fetch_udat('x y')"), "");
  auto asked = settled_requests("/api/udat.php?user_id=");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/api/udat.php?user_id=x%20y");
  EXPECT_EQ(run("local t = _fetch_udat('x y') return t.user_id, t.username, t.icon_b64"),
            "x y\tXavier\tWFla");

  service.reply("/api/udat.php?user_id=", "nothing known");
  // Asks for the unknown user and lets the transfers finish: the requests made for it so far.
  auto ask_for_ghost = [&] {
    EXPECT_EQ(run("return _fetch_udat('ghost')"), "");
    return settled_requests("/api/udat.php?user_id=ghost").size();
  };
  ask_for_ghost();
  EXPECT_EQ(ask_for_ghost(), 1u);
  fake_now += 16999;
  EXPECT_EQ(ask_for_ghost(), 1u);
  fake_now += 1;
  EXPECT_EQ(ask_for_ghost(), 2u);

  // Past 4,096 users asked for, the times a whole period old are forgotten, and only those: the
  // ghost, asked for a millisecond short of the period before another user, is still not asked
  // for again until the period is up.
  for (int batch = 0; batch < 4096 / kGurlJobs; batch++) {  // a job table's worth at a time
    for (int i = 0; i < kGurlJobs; i++)
      EXPECT_EQ(mavuser_get(("f" + std::to_string(batch * kGurlJobs + i)).c_str()), nullptr);
    settle();
  }
  ASSERT_EQ(service.requests("/api/udat.php?user_id=f").size(), 4096u);
  fake_now += 16999;
  EXPECT_EQ(mavuser_get("another"), nullptr);
  EXPECT_EQ(ask_for_ghost(), 2u);
  fake_now += 1;
  EXPECT_EQ(ask_for_ghost(), 3u);
}

// One program asking for ever new users cannot shut the others out of downloads: its
// requests stop at its program's share of the job table (a quarter of it), while another
// program's fetch and the machine's own jobs start at once, frame after frame; what it asked
// for leaves the table once read.
TEST_F(Online, AProcessFloodingUserDataLeavesOthersTheirDownloads) {
  service.reply("/api/udat.php?user_id=", "nothing known");
  const int64_t own_id = proc->id, flooder = 7, other = 8;  // ordinary programs, trees of their own
  for (int f = 0; f < 10; f++) {
    proc->id = proc->tree = flooder;
    run("for i = 1, 300 do _fetch_udat(string.format('zz%06d', " + std::to_string(f * 300) + " + i)) end");
    EXPECT_EQ(gurl_jobs_held(flooder), kGurlJobs / 4) << "frame " << f;
    proc->id = proc->tree = other;
    EXPECT_EQ(run("j = _fetch_remote('" + service.base() + "/other.txt') return math.type(j), j > 0"),
              "integer\ttrue")
        << "frame " << f;
    EXPECT_GT(gurl_get((service.base() + "/machine").c_str(), nullptr), 0) << "frame " << f;
    frame();
  }
  settle();
  EXPECT_EQ(run("return (_fetch_remote_result(j))"), "ok");
  frame();                                // the replies read in the last frame go in this one
  EXPECT_EQ(gurl_jobs_held(flooder), 0);  // every reply came and was read
  proc->id = own_id;
  proc->tree = 0;
}

// A score reply too large for the jobs gives the reading process the reason beside the items
// it has, and the same download is not asked for again every 2 s but after a minute, then two.
TEST_F(Online, AScoreReplyTooLargeIsToldAndNotFetchedAgainEveryTwoSeconds) {
  sign_in();
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  gurl_set_size_limit(100000);
  std::string big;
  while (big.size() <= 100000) big += score_record("p" + std::to_string(big.size()), "1", 1);
  service.reply("/ep/channel/scoresub/", big);
  fake_now += 10000;
  EXPECT_EQ(run("return #_scoresub('hi')"), "0");
  settle();
  settle();
  EXPECT_EQ(run("local t, why = _scoresub('hi') return #t, why"), "0\tscores: download too large");
  ASSERT_EQ(service.requests("/ep/channel/scoresub/").size(), 1u);
  for (int s = 0; s < 58; s += 2) {  // polled every 2 s for a minute
    fake_now += 2000;
    run("_scoresub('hi')");
    settle();
  }
  EXPECT_EQ(service.requests("/ep/channel/scoresub/").size(), 1u);
  fake_now += 1999;  // a minute but a millisecond
  run("_scoresub('hi')");
  settle();
  EXPECT_EQ(service.requests("/ep/channel/scoresub/").size(), 1u);
  fake_now += 1;
  run("_scoresub('hi')");
  settle();
  EXPECT_EQ(service.requests("/ep/channel/scoresub/").size(), 2u);
  fake_now += 60000;  // the next wait is two minutes
  run("_scoresub('hi')");
  settle();
  EXPECT_EQ(service.requests("/ep/channel/scoresub/").size(), 2u);
  // a reply that fits clears the reason
  gurl_set_size_limit(kGurlDefaultSizeLimit);
  fake_now += 60000;
  run("_scoresub('hi')");
  settle();
  settle();
  EXPECT_EQ(service.requests("/ep/channel/scoresub/").size(), 3u);
  EXPECT_EQ(run("local t, why = _scoresub('hi') return #t, why"), "64\tnil");
}

// A channel let go while it reads a reply lets the reply go with it.
TEST_F(Online, AChannelLetGoLetsGoOfTheReplyItWasReading) {
  sign_in();
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  std::string reply;
  for (int i = 0; i < 20000; i++) reply += score_record("p" + std::to_string(i), "1", i + 1);
  service.reply("/ep/channel/scoresub/", reply);
  run("_scoresub('hi')");
  for (int i = 0; i < 100000 && scoresub_replies_waiting() == 0; i++) {
    usleep(5000);
    frame();
  }
  ASSERT_EQ(scoresub_replies_waiting(), 1);  // read over the next frames
  EXPECT_GT(gurl_held_bytes(), 0);
  remove_scoresub_references(proc->id);
  for (int i = 0; i <= kGurlKeepTicks + 1; i++) gurl_update();
  EXPECT_EQ(gurl_held_bytes(), 0);
}

// A channel the connect service gave no endpoint asks again, at most once in 5 s.
TEST_F(Online, AChannelWithoutAnEndpointAsksForOneEveryFiveSeconds) {
  sign_in();
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  service.reply("/connect", "new_token:CTOK-u7\n/u7/\n");  // no endpoint
  const auto channel_connects = [&] {
    int n = 0;
    for (const auto &r : settled_requests("/connect"))
      n += r.body.find("scoresub/mycart-hi") != std::string::npos;
    return n;
  };
  run("_scoresub('hi')");
  EXPECT_EQ(channel_connects(), 1);
  fake_now += 4999;
  EXPECT_EQ(channel_connects(), 1);
  fake_now += 1;
  EXPECT_EQ(channel_connects(), 2);
}

TEST_F(Online, ScoresArePostedExactlyAndDownloadedThroughTheChannel) {
  sign_in();
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  const std::string name = "mycart-hi";
  service.reply("/ep/channel/scoresub/", score_record("u7", "1234567", 5, "0a00000000xy"));
  // Two posts in one frame: the first waits, the second is dropped; an infinity never waits.
  EXPECT_EQ(run("return math.huge, #_scoresub('Hi', math.huge, 'inf')"), "inf\t0");
  EXPECT_EQ(run("return #_scoresub('Hi', 1234567, 'xy')"), "0");
  EXPECT_EQ(run("return #_scoresub('Hi', 7, 'zz')"), "0");
  auto connects = settled_requests("/connect");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[1].body, "{\"token\":\"scoresub:/u7/sstok\",\"channel\":\"scoresub/mycart-hi\"}");
  auto posts = settled_requests("/ep/channel/scoresub/");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/ep/channel/scoresub/mycart-hi");
  EXPECT_NE(posts[0].headers.find("Authorization: CTOK-u7"), std::string::npos);
  char head[11];
  snprintf(head, sizeof head, "%02x%08x", 10, scoresub_check_value(1234567, name, "u7", "xy"));
  std::string hex;
  for (unsigned char c : std::string(head) + "xy") {
    char h[3];
    snprintf(h, sizeof h, "%02x", c);
    hex += h;
  }
  EXPECT_EQ(posts[0].body, "{\"score\":1234567,\"content_hex\":\"" + hex + "\"}");
  EXPECT_EQ(run("local t = _scoresub('hi') return #t, t[1].user_id, t[1].score, t[1].extra"),
            "1\tu7\t1234567.0\txy");

  // The download just asked for waits out the 2 s shared since the post.
  service.reply("/ep/channel/scoresub/",
                score_record("u9", "2000000.5", 9, "0a00000000") + score_record("u7", "1", 10));
  EXPECT_EQ(settled_requests("/ep/channel/scoresub/").size(), 1u);
  fake_now += 1999;
  EXPECT_EQ(settled_requests("/ep/channel/scoresub/").size(), 1u);
  fake_now += 1;
  posts = settled_requests("/ep/channel/scoresub/");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].body, "{\"since\":5}");
  EXPECT_NE(posts[1].headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(posts[1].headers.find("Authorization: CTOK-u7"), std::string::npos);
  EXPECT_EQ(run("local t = _scoresub('hi') return #t, t[1].user_id, t[1].score, t[1].extra, t[2].score"),
            "2\tu9\t2000000.5\t\t1234567.0");

  // Fractions are posted with every digit.
  fake_now += 2000;
  EXPECT_EQ(run("return #_scoresub('hi', 0.1)"), "2");
  EXPECT_EQ(settled_requests("/ep/channel/scoresub/").back().body.rfind("{\"score\":0.10000000000000001,", 0),
            0u);

  // Content of one byte is posted, and content is cut at 1024 bytes: 1023 are posted whole.
  const std::string before_hex = "{\"score\":3,\"content_hex\":\"";
  for (size_t n : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}}) {
    fake_now += 2000;
    EXPECT_EQ(run("return #_scoresub('hi', 3, string.rep('q', " + std::to_string(n) + "))"), "2");
    const std::string body = settled_requests("/ep/channel/scoresub/").back().body;
    EXPECT_EQ(body.size(), before_hex.size() + 2 * (10 + std::min<size_t>(n, 1024)) + 2) << n;
    EXPECT_EQ(body.substr(body.size() - 4), "71\"}") << n;  // its last byte is a 'q'
  }
}

TEST_F(Online, AWaitingScoreOfAnotherUserIsDroppedAfterTheSwitch) {
  sign_in("u7");
  EXPECT_EQ(scoresub_post("c", "k", "x", 1, 5), 0);
  testing::internal::CaptureStdout();
  sign_in("u8");  // the channel connects for u8; u7's score is not sent for u8
  settle();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("** item key doesn't match sub->user_id: u7 u8"), std::string::npos) << out;
  EXPECT_TRUE(service.requests("/ep/channel/").empty());
  EXPECT_EQ(scoresub_post("c", "k", "x", 1, INFINITY), 3);
  add_or_modify_session("u8", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(scoresub_post("c", "k", "x", 1, 5), 2);
}

// A download of many records from as many users is read over frames, and every record arrives
// in the channel's order: best first, the older record first among equal scores.
TEST_F(Online, ALargeScoreReplyIsReadOverFramesAndEveryRecordArrives) {
  sign_in();
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  constexpr int kRecords = 20000;
  std::string reply;
  std::vector<std::pair<int, int>> expected;  // (score, time) of each user, user i at time i + 1
  for (int i = 0; i < kRecords; i++) {
    const int score = (i * 7919) % 5000;  // four records of each score
    reply += score_record("p" + std::to_string(i), std::to_string(score), i + 1);
    expected.emplace_back(score, i + 1);
  }
  std::sort(expected.begin(), expected.end(),
            [](auto a, auto b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  service.reply("/ep/channel/scoresub/", reply);
  fake_now += 10000;  // past the throttle of any earlier download
  run("_scoresub('hi')");
  // The channel connects, the download goes out and its reply comes (a minute at most: a loaded
  // machine may take a while to serve twenty thousand records).
  for (int i = 0; i < 12000 && scoresub_replies_waiting() == 0; i++) {
    usleep(5000);
    frame();
  }
  // The reply came in the last frame, which read only a share of it.
  const scoresub *sub = get_scoresub("mycart", "hi", nullptr);
  EXPECT_EQ(scoresub_replies_waiting(), 1);
  EXPECT_GT(scoresub_item_count(sub), 0);
  EXPECT_LT(scoresub_item_count(sub), kRecords);
  settle();
  EXPECT_EQ(scoresub_item_count(sub), kRecords);
  std::string want;
  for (int i = 0; i < 64; i++)
    want += "p" + std::to_string(expected[i].second - 1) + "=" + std::to_string(expected[i].first) + " ";
  EXPECT_EQ(run("local s = '' for _, it in ipairs(_scoresub('hi')) do s = s .. it.user_id .. '=' .. "
                "math.floor(it.score) .. ' ' end return s"),
            want);
}

// A channel reply that names no endpoint still grants its token: the channel keeps the
// endpoint it had, and the new user's scores go there.
TEST_F(Online, AChannelReplyWithoutAnEndpointKeepsTheChannelsOwn) {
  sign_in("u7");
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  service.reply("/ep/channel/scoresub/", score_record("u7", "1", 5, ""));
  EXPECT_EQ(run("return #_scoresub('Hi', 1, 'a')"), "0");
  settle();
  ASSERT_EQ(service.requests("/ep/channel/scoresub/").size(), 1u);
  sign_in("u8");
  service.reply("/connect", "new_token:CTOK-u8-only\n/u8/\n");
  fake_now += 5000;
  run("_scoresub('Hi', 2, 'b')");
  settle();
  fake_now += 5000;
  settle();
  const auto posts = service.requests("/ep/channel/scoresub/");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[1].headers.find("Authorization: CTOK-u8-only"), std::string::npos) << posts[1].headers;
}

TEST_F(Online, TheTokenPlaceholderGoesOnlyToTheSessionsEndpoint) {
  sign_in();
  LoopbackHttp other;
  struct Case {
    std::string url;
    bool sent;
  } cases[] = {
      {service.base() + "/ep/x.txt", true},
      {service.base() + "/ep", true},
      {service.base() + "/epx.txt", false},
      {other.base() + "/ep/x.txt", false},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run("j = _fetch_remote('" + c.url +
                  "', 'get', nil, {'Authorization: $voknet_access_token'}) "
                  "return math.type(j)"),
              "integer");
    settle();
    auto reqs = c.url.rfind(other.base(), 0) == 0 ? other.requests() : service.requests();
    ASSERT_FALSE(reqs.empty()) << c.url;
    EXPECT_EQ(reqs.back().headers.find("Authorization: VTOK-u7") != std::string::npos, c.sent) << c.url;
    EXPECT_EQ(reqs.back().headers.find("$voknet"), std::string::npos) << c.url;
  }
}

TEST_F(Online, CartImagesFromTheLibraryAreCachedUnderPlainNames) {  // sub-folders of the file host too
  const std::string files = service.base() + "/files/",
                    get_cart = service.base() + "/hub/get_cart.php?cat=8&lid=";
  struct Case {
    std::string url, name;
  } cases[] = {
      {files + "abc-1.tvq.png", "abc-1.tvq.png"},
      {files + "../x.png", ""},
      {files + "a/b.png", "a/b.png"},
      {files + "carts/2026/abc-1.tvq.png", "carts/2026/abc-1.tvq.png"},
      {files + "a/../b.png", ""},
      {files + "a//b.png", ""},
      {files + "a/b/", ""},
      {files + "a/b.png?x=1", ""},
      {files + "..", ""},
      {get_cart + "abc-1", "abc-1.tvq.png"},
      {get_cart + "a.b", ""},
      {get_cart + "", ""},
      {service.base() + "/elsewhere/abc.png", ""},
      // a name of 200 characters and one past it, a path of 400 and one past it
      {files + std::string(200, 'n'), std::string(200, 'n')},
      {files + std::string(201, 'n'), ""},
      {files + std::string(199, 'p') + "/" + std::string(200, 'q'),
       std::string(199, 'p') + "/" + std::string(200, 'q')},
      {files + std::string(200, 'p') + "/" + std::string(200, 'q'), ""},
      {get_cart + std::string(200, 'c'), std::string(200, 'c') + ".tvq.png"},
      {get_cart + std::string(201, 'c'), ""},
  };
  for (const Case &c : cases) EXPECT_EQ(cart_image_cache_name(c.url), c.name) << c.url;

  const std::string png = "\x89PNG\r\n" + std::string(600, 'p');
  service.reply("/files/", png);
  service.reply("/files/small", "\x89PNG");
  // the smallest reply that is kept is 512 bytes
  service.reply("/files/edge511", "\x89PNG" + std::string(507, 'p'));
  service.reply("/files/edge512", "\x89PNG" + std::string(508, 'p'));
  service.reply("/hub/get_cart.php", png);
  run("_fetch_remote('" + files + "big.png') _fetch_remote('" + files + "small.png') _fetch_remote('" +
      get_cart + "c77') _fetch_remote('" + files + "sub/folder/deep.png') _fetch_remote('" + files +
      "edge511.png') _fetch_remote('" + files + "edge512.png')");
  settle();
  struct stat st {};
  EXPECT_EQ(vt_test::read_file(home + "/cache/carts/edge512.png").size(), 512u);
  EXPECT_NE(stat((home + "/cache/carts/edge511.png").c_str(), &st), 0);
  EXPECT_EQ(vt_test::read_file(home + "/cache/carts/big.png"), png);
  EXPECT_EQ(vt_test::read_file(home + "/cache/carts/sub/folder/deep.png"), png);
  EXPECT_EQ(vt_test::read_file(home + "/cache/carts/c77.tvq.png"), png);
  EXPECT_NE(stat((home + "/cache/carts/small.png").c_str(), &st), 0);
}

}  // namespace
