// The real program headless ("-x") with a boot script that fetches over HTTP and talks through
// a TCP socket to a loopback server that the test starts, and keeps a user session.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "workstation/kernel/tests/program/headless_fixture.h"
#include "workstation/net/tests/fake_service.h"
#include "workstation/net/tests/loopback_http.h"

namespace {

// Lua: await(j) polls the job once a frame until it ends: its value, or nil and the failure.
constexpr const char *kAwait = R"lua(
local function await(j)
  for i = 1, 3000 do
    local v, meta, err, why = _fetch_remote_result(j)
    if v ~= nil or err ~= nil then return v, why and err .. ": " .. why or err end
    flip()
  end
end
)lua";

// The per-user configuration with the drive mounted and every online host on the stand-in.
void write_config(const std::string &home, const FakeService &service) {
  mkdir((home + "/h").c_str(), 0755);
  ASSERT_TRUE(
      vt_test::write_file(home + "/h/tarvolin_config.txt",
                          "# tarvolin config\n\nmount / " + home + "/h/drive\n" + service.config_lines()));
}

TEST_F(Headless, BootScriptFetchesAndUsesATcpSocket) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  LoopbackHttp server(
      [](const HttpRequest &r) { return r.method == "POST" ? "posted " + r.body : "hello there"; });
  const std::string port = server.base().substr(server.base().rfind(':') + 1);
  FakeService service;
  write_config(home, service);
  const std::string out =
      run_to_exit(R"lua(
local base = ")lua" +
                  server.base() + R"lua("
)lua" + std::string(kAwait) +
                  R"lua(printh("fetched " .. tostring(await(_fetch_remote(base .. "/greeting.txt"))))
printh("fetched " .. tostring(await(_fetch_remote(base .. "/form.txt", "post", "a=1"))))
printh("failed " .. tostring(select(2, await(_fetch_remote("http://127.0.0.1:1/none.txt")))))

local s = _create_tcp_socket()lua" +
                  port +
                  R"lua(, "127.0.0.1")
printh("socket " .. math.type(s) .. " " .. _sock_status(s))
local sent
for i = 1, 1000 do
  sent = _write_socket(s, "GET /sock HTTP/1.0\r\n\r\n")
  if sent then break end
  flip()
end
printh("sent " .. tostring(sent))
local got = ""
for i = 1, 1000 do
  local d, err = _read_socket(s)
  if d then got = got .. d end
  if err == "connection closed by peer" then break end
  flip()
end
printh("reply ends " .. got:sub(-11))
_close_socket(s)

_modify_user_session("u7", 1, "secret-login-token", "Una", "SUNPTg==")
local u = _fetch_udat("u7")
printh("udat " .. u.user_id .. " " .. u.username .. " " .. u.icon_b64)
local t = _scoresub("Hi", 10, "x")
printh("scores " .. type(t) .. " " .. #t .. " " .. tostring((_scoresub("bad key"))))
)lua");
  EXPECT_EQ(out,
            "fetched hello there\nfetched posted a=1\nfailed could not download: connection refused\n"
            "socket integer ready\n"
            "sent 22\nreply ends hello there\nudat u7 Una SUNPTg==\nscores table 0 nil\n");
  // The login token is in the private sessions file and nowhere in the log.
  struct stat st {};
  ASSERT_EQ(stat((home + "/h/user_sessions.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(vt_test::read_file(home + "/h/user_sessions.txt"), "u7|1|secret-login-token|Una|SUNPTg==|\n");
  EXPECT_EQ(log().find("secret-login-token"), std::string::npos);
  EXPECT_EQ(out.find("secret-login-token"), std::string::npos);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].path, "/sock");
}

// An error page and a reply without end each reach the script as a failure; the endless one
// stops at the configured size limit.
TEST_F(Headless, FailedFetchesReportFailure) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  LoopbackHttp server([](const HttpRequest &r) {
    if (r.path == "/missing.txt") return http_reply(404, "Not Found", "<html>not found</html>");
    return kEndlessReply;
  });
  mkdir((home + "/h").c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(
      home + "/h/tarvolin_config.txt",
      "# tarvolin config\n\nmount / " + home + "/h/drive\n" + kOfflineHosts + "http_size_limit 1048576\n"));
  const std::string out = run_to_exit(std::string(kAwait) + R"lua(for _, url in ipairs({")lua" +
                                      server.base() + R"lua(/missing.txt", ")lua" + server.base() +
                                      R"lua(/endless.txt"}) do
  printh(url:match("[^/]*$") .. ": " .. tostring(select(2, await(_fetch_remote(url)))))
end
)lua");
  EXPECT_EQ(out,
            "missing.txt: could not download: HTTP status 404\nendless.txt: could not download: download too "
            "large\n");
}

// A process receives no reply larger than it could keep: one that announces more is refused
// before its body comes. A finished reply that does not fit beside what the process holds now,
// or a small file that decodes to a bitmap that does not, is refused too (keeping it would end
// the process for memory; in a coroutine, held to the limit itself, the bitmap is a memory error
// as it is made), and can be read once the process has made room. The process lives on through
// all of it.
TEST_F(Headless, ADownloadAProcessCouldNotKeepIsRefusedAndTheProcessLivesOn) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  const std::string medium(4000000, 'm');
  // a small file of a large picture: 2000 x 2000 black pixels in runs of 62
  std::string picture = std::string("qoif\0\0\x07\xd0\0\0\x07\xd0\x04\0", 14);
  picture += std::string(2000 * 2000 / 62, '\xfd') + '\xc7';  // and a run of 8
  picture += std::string("\0\0\0\0\0\0\0\x01", 8);
  LoopbackHttp server([&](const HttpRequest &r) {
    if (r.path == "/huge.bin")  // only the head: the length alone refuses it
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\nConnection: close\r\n\r\nhh");
    return r.path == "/picture.qoi" ? picture : medium;
  });
  const std::string out = run_to_exit(std::string(kAwait) + "local base = '" + server.base() + "'\n" + R"lua(
printh("huge: " .. tostring(select(2, await(_fetch_remote(base .. "/huge.bin")))))
local j, p = _fetch_remote(base .. "/medium.bin"), _fetch_remote(base .. "/picture.qoi")
-- 30 MB of the process's 32 MiB (a result refused for memory stays to be read later)
local keep, unit = {}, string.rep("k", 10000)
for i = 1, 3000 do keep[i] = unit .. i end
printh("beside 30 MB: " .. tostring(select(2, await(j))) .. ", picture " .. tostring(select(2, await(p))))
-- a coroutine is held to the limit itself: the bitmap is refused as it is made, an error there
local co, r = coroutine.create(function() return pcall(_fetch_remote_result, p) end)
repeat r = table.pack(coroutine.resume(co)) until coroutine.status(co) == "dead"
printh("in a coroutine: " .. tostring(r[2]) .. " " .. tostring(r[3]))
keep = nil
local bitmap = _fetch_remote_result(p)
printh("on its own: " .. #_fetch_remote_result(j) .. ", picture " .. bitmap:width() .. "x" .. bitmap:height())
printh("alive")
)lua");
  EXPECT_EQ(out,
            "huge: could not download: download too large\nbeside 30 MB: not enough memory, picture not "
            "enough memory\n"
            "in a coroutine: false not enough memory\n"
            "on its own: 4000000, picture 2000x2000\nalive\n");
}

// One program cannot take the job table, nor the host's memory through it: past its tree's share
// of the table (a quarter: 64 of the 256 jobs) it is given the id -1 and the reason until one of
// them is read.
TEST_F(Headless, AProgramHasAtMostItsShareOfTheDownloadsInTheTable) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  LoopbackHttp server([](const HttpRequest &) { return kNoReply; });
  const std::string out = run_to_exit(R"lua(
-- ids 2 and 3 are the system's own: they stay idle
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
local id = _create_process_from_code([[
local started, refused = 0, nil
for i = 1, 80 do
  local id, err = _fetch_remote(")lua" +
                                      server.base() + R"lua(/slow" .. i)
  if id >= 0 then started = started + 1 else refused = refused or (id .. " " .. err) end
end
printh(started .. " started, then " .. tostring(refused))
]], "dl", "/apps/dl/main.lua")
for i = 1, 20 do
  if _process_state(id) ~= 0 then break end
  _run_process_slice(id, 0.2)
  flip()
end
)lua");
  EXPECT_EQ(out, "64 started, then -1 too many downloads\n");
}

// Lua: frames(n, f) calls f once a frame, at most n times, until it gives a value, and gives it.
constexpr const char *kFrames = R"lua(
local function frames(n, f)
  for i = 1, n do
    local v = f()
    if v then return v end
    flip()
  end
end
)lua";

// The stand-in answering as the online services do for the signed-in user u7 (its tokens end in
// "-secret"): the bulk user data, in which b1 is Bea, the session's keys, and the session's
// endpoint, `endpoint` under the stand-in.
void serve_user_u7(FakeService &service, const std::string &endpoint) {
  std::string bulk = "b1|2026-01-01|Bea|QkVB|\n";
  while (bulk.size() <= 100) bulk += "zz|2026-01-01|Zed||\n";
  service.reply("/api/udat.php?many=1", bulk);
  service.reply("/api/get_kat.php", "scoresub:/u7/SSTOK-secret\nvoknet:VTOK-secret\n");
  service.reply("/connect",
                "https_endpoint:" + service.base() + endpoint + "\nnew_token:CTOK-secret\n/u7/\n");
}

// The boot script as a cart would use the online services: user data from the bulk download,
// a score posted and read back through its channel, the session's endpoint read once it has
// come, and a fetch under it that carries the session's token; the tokens stay out of the log
// and the output.
TEST_F(Headless, BootScriptReadsUserDataAndPostsAndReadsScores) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  FakeService service;
  // an endpoint with a trailing slash: a program joining a path to it still makes one "/"
  serve_user_u7(service, "/ep/");
  service.reply("/ep/channel/scoresub/", score_record("u7", "42.5", 5, "0a00000000xy"));
  service.reply("/ep/me.txt", "for u7 only");
  write_config(home, service);
  auto r = boot(std::string(kFrames) + R"lua(
_modify_user_session("u7", 1, "secret-login-token", "Una", "SUNPTg==")
local b = frames(900, function() return _fetch_udat("b1") end)
printh("udat " .. b.user_id .. " " .. b.username .. " " .. b.icon_b64)
_scoresub("hi", 42.5, "xy")
local t = frames(900, function() local t = _scoresub("hi") if #t > 0 then return t end end)
printh("score " .. t[1].user_id .. " " .. t[1].score .. " " .. t[1].extra)
local ep = frames(900, function() return _kstat(805) end)
printh("endpoint " .. ep)
local j = _fetch_remote(ep .. "/me.txt", "get", nil, {"Authorization: $voknet_access_token"})
printh("fetched " .. frames(900, function() return (_fetch_remote_result(j)) end))
)lua" + std::string(kShutDown));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "udat b1 Bea QkVB\nscore u7 42.5 xy\nendpoint " + service.base() + "/ep\nfetched for u7 only\n");
  auto keys = service.requests("/api/get_kat.php");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0].body, "token=secret-login-token&user_id=u7");
  auto posts = service.requests("/ep/channel/scoresub/");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].body.rfind("{\"score\":42.5,\"content_hex\":\"3061", 0), 0u) << posts[0].body;
  EXPECT_NE(posts[0].headers.find("Authorization: CTOK-secret"), std::string::npos);
  for (const auto &req : service.requests()) EXPECT_EQ(req.path.find("//"), std::string::npos) << req.path;
  auto fetched = service.requests("/ep/me.txt");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(fetched[0].headers.find("Authorization: VTOK-secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((home + "/h/user_sessions.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char *secret : {"secret-login-token", "SSTOK", "VTOK", "CTOK"}) {
    EXPECT_EQ(log().find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

// A sandboxed program beside two signed-in accounts: it sees a user's name and icon only as the
// service publishes them (not the other account's name and data given here), and none of its
// requests carries the person's token: the placeholder is dropped from its fetch under the
// session's endpoint, which it is not told, and it posts and reads no scores, which go as the
// person's account. The person's own fetch still carries the token.
TEST_F(Headless, NoRequestOfASandboxCarriesThePersonsTokenAndItSeesOnlyPublicUserData) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  FakeService service;
  serve_user_u7(service, "/ep");
  service.reply("/ep/", "for u7 only");
  write_config(home, service);
  auto r = boot(std::string(kFrames) + kRunToEnd + R"lua(
_modify_user_session("u2", 0, "bob-login-token", "bob", "bob-private-data")
_modify_user_session("u7", 1, "secret-login-token", "Una", "SUNPTg==")
frames(900, function() return _fetch_udat("b1") end)
local ep = frames(900, function() return _kstat(805) end)
local j = _fetch_remote(ep .. "/person.txt", "get", nil, {"Authorization: $voknet_access_token"})
printh("person " .. frames(900, function() return (_fetch_remote_result(j)) end))
local id = _create_process_from_code([[)lua" +
                kFrames + R"lua(for _, u in ipairs({"u2", "u7", "b1"}) do
  local t = fetch_udat(u)
  printh("udat " .. u .. " " .. (t and t.username .. " " .. t.icon_b64 or "none"))
end
printh("stat " .. tostring(stat(64)) .. " " .. tostring(stat(65)) .. " " .. #stat(70))
printh("kstat " .. tostring(_kstat(805)) .. " " .. tostring(_kstat(800)))
local j = _fetch_remote("]] .. ep .. [[/sandbox.txt", "get", nil, {"Authorization: $voknet_access_token"})
printh("sandbox " .. frames(900, function() return (_fetch_remote_result(j)) end))
printh(_scoresub("hi", 99, "x"))
printh(_scoresub("hi"))
]], "sb", "/apps/sb/main.lua", "sb")
run_to_end(id)
)lua" + std::string(kShutDown));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string refused =
      "_scoresub: permission denied: a sandboxed program posts and reads no scores, "
      "whose requests go as the person's account\n";
  EXPECT_EQ(r.out,
            "person for u7 only\nudat u2 none\nudat u7 none\nudat b1 Bea QkVB\nstat u7 nil 1\n"
            "kstat nil nil\nsandbox for u7 only\n" +
                refused + refused);
  auto person = service.requests("/ep/person.txt");
  ASSERT_EQ(person.size(), 1u);
  EXPECT_NE(person[0].headers.find("Authorization: VTOK-secret"), std::string::npos);
  auto sandbox = service.requests("/ep/sandbox.txt");
  ASSERT_EQ(sandbox.size(), 1u);
  EXPECT_EQ(sandbox[0].headers.find("Authorization"), std::string::npos) << sandbox[0].headers;
  // the tokens went only to the key service and the person's own requests; no score channel
  // was asked for
  for (const auto &req : service.requests()) {
    if (req.path == "/api/get_kat.php" || req.path == "/connect" || req.path == "/ep/person.txt") continue;
    for (const char *secret : {"secret-login-token", "bob-login-token", "SSTOK", "VTOK", "CTOK"})
      EXPECT_EQ((req.headers + req.body).find(secret), std::string::npos) << req.path << " " << secret;
  }
  for (const auto &req : service.requests("/connect"))
    EXPECT_EQ(req.body.find("scoresub/"), std::string::npos) << req.body;
}

// A server that takes every connection and then keeps it busy without ever answering: an
// endless HTTP body for plain requests, and for TLS the start of a handshake record that never
// completes, one byte at a time, so the workers are inside the transfer when the program ends.
class NeverAnswers {
 public:
  NeverAnswers() : http_(false), tls_(true) {}
  std::string http() const { return "http://127.0.0.1:" + std::to_string(http_.port); }
  std::string https() const { return "https://127.0.0.1:" + std::to_string(tls_.port); }
  int connections() const { return http_.accepted.load() + tls_.accepted.load(); }

 private:
  struct Trickle {
    int fd = -1, port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread acceptor;
    std::vector<std::thread> feeders;  // touched by the acceptor only, until it is joined
    explicit Trickle(bool tls) {
      fd = listen_on_loopback(&port);
      acceptor = std::thread([this, tls] {
        while (!stop) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 20) <= 0) continue;
          const int c = accept(fd, nullptr, nullptr);
          if (c < 0) continue;
          accepted++;
          feeders.emplace_back([this, c, tls] { feed(c, tls); });
        }
      });
    }
    void feed(int c, bool tls) {
      const std::string head = tls ? std::string("\x16\x03\x03\x40\x00", 5)
                                   : "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      while (!stop && send(c, "x", 1, MSG_NOSIGNAL) == 1) usleep(1000);
      close(c);
    }
    ~Trickle() {
      stop = true;
      acceptor.join();
      for (auto &t : feeders) t.join();
      close(fd);
    }
  };
  Trickle http_, tls_;
};

// The exit while transfers are running (and the bulk user-data request is out) ends promptly
// and cleanly: the workers are stopped before the program is torn down, the audio thread mixes
// nothing more, and nothing is reported on the way out. Run several times, since a worker
// racing the tear-down shows only now and then.
TEST_F(Headless, ExitingDuringTransfersEndsTheWorkersFirst) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  NeverAnswers server;
  for (int run = 0; run < 4; run++) {
    auto r = boot(R"lua(
local jobs = {}
for i = 1, 3 do
  jobs[#jobs + 1] = _fetch_remote(")lua" +
                  server.http() + R"lua(/endless.txt")
  jobs[#jobs + 1] = _fetch_remote(")lua" +
                  server.https() + R"lua(/handshake.txt")
end
for i = 1, 20 do flip() end
printh(tostring((_fetch_remote_result(jobs[1]))))
)lua" + kShutDown);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "nil\n");
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    const std::string l = log();
    EXPECT_NE(l.find("] [tarvolin_exit] ok\n"), std::string::npos) << l;
    EXPECT_EQ(l.find("still running"), std::string::npos) << l;
  }
  EXPECT_GE(server.connections(), 6);
}

}  // namespace
