// The real program headless ("-x") with a boot script that fetches over HTTP and talks through
// a TCP socket to a loopback server that the test starts, and keeps a user session.
#include <sys/stat.h>

#include <string>

#include "workstation/kernel/tests/program/headless_fixture.h"
#include "workstation/net/tests/loopback_http.h"

namespace {

TEST_F(Headless, BootScriptFetchesAndUsesATcpSocket) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
  LoopbackHttp server(
      [](const HttpRequest &r) { return r.method == "POST" ? "posted " + r.body : "hello there"; });
  const std::string port = server.base().substr(server.base().rfind(':') + 1);
  auto r = boot(R"lua(
local base = ")lua" +
                server.base() + R"lua("
local function await(j)
  for i = 1, 1000 do
    local v, meta, err = _fetch_remote_result(j)
    if v ~= nil or err ~= nil then return v, err end
    flip()
  end
end
printh("fetched " .. tostring(await(_fetch_remote(base .. "/greeting.txt"))))
printh("fetched " .. tostring(await(_fetch_remote(base .. "/form.txt", "post", "a=1"))))
printh("failed " .. tostring(select(2, await(_fetch_remote("http://127.0.0.1:1/none.txt")))))

local s = _create_tcp_socket()lua" +
                port + R"lua(, "127.0.0.1")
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
_signal(33)
while true do flip() end
)lua");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "fetched hello there\nfetched posted a=1\nfailed could not download\nsocket integer ready\n"
            "sent 22\nreply ends hello there\nudat u7 Una SUNPTg==\nscores table 0 nil\n");
  // The login token is in the private sessions file and nowhere in the log.
  struct stat st {};
  ASSERT_EQ(stat((home + "/h/user_sessions.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(vt_test::read_file(home + "/h/user_sessions.txt"), "u7|1|secret-login-token|Una|SUNPTg==|\n");
  EXPECT_EQ(log().find("secret-login-token"), std::string::npos);
  EXPECT_EQ(r.out.find("secret-login-token"), std::string::npos);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].path, "/sock");
}

}  // namespace
