// The socket globals driven from Lua through the real interpreter, against peers that the test
// opens itself on loopback.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/net/sockets.h"
#include "workstation/net/tests/fake_service.h"

// A name that resolves to two addresses, both this host's loopback; every other name resolves
// as the host resolves it.
constexpr char kTwoAddresses[] = "two-addresses.test";

extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **res) noexcept {
  using Resolve = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
  static const auto host = reinterpret_cast<Resolve>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || strcmp(node, kTwoAddresses) != 0) return host(node, service, hints, res);
  int rc = host("127.0.0.1", service, hints, res);
  addrinfo *second = nullptr;
  if (rc == 0 && (rc = host("127.0.0.1", service, hints, &second)) != 0) freeaddrinfo(*res);
  if (rc != 0) return rc;
  addrinfo *last = *res;
  while (last->ai_next != nullptr) last = last->ai_next;
  last->ai_next = second;
  return 0;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds fd to a loopback port the kernel chooses; returns that port, 0 when the bind fails.
int bind_loopback(int fd) {
  sockaddr_in a = loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 0;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

// A port that was free a moment ago (the kernel hands out a fresh one each time).
int free_port(int type) {
  const int fd = socket(AF_INET, type, 0);
  const int port = bind_loopback(fd);
  close(fd);
  return port;
}

std::string recv_some(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return "<timeout>";
  char buf[256];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class Sockets : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    socket_add_public_c_functions(L);
    config.network_access = 1;
  }
  void TearDown() override {
    delete_sockets_by_process(0);
    ProcessFixture::TearDown();
  }
  // A socket `name` that reads as closed stays listed, with one other, until the next sweep
  // removes it.
  void expect_closed_then_swept(const char *name) {
    EXPECT_EQ(run(std::string("return _sock_status(") + name + ")"), "");
    EXPECT_EQ(count_sockets(1), 2);
    update_all_sockets();
    EXPECT_EQ(count_sockets(1), 1);
  }
  // Repeats a read until something other than "no data yet" comes back.
  std::string read_until(const std::string &id) {
    for (int i = 0; i < 500; i++) {
      std::string r = run("return _read_socket(" + id + ")");
      if (r != "nil\terrno 11" && !r.empty()) return r;
      usleep(10000);
      update_all_sockets();
    }
    return "<timeout>";
  }
};

TEST_F(Sockets, TcpListenerAcceptsReadsWritesAndSeesThePeerClose) {
  const int port = free_port(SOCK_STREAM);
  ASSERT_EQ(
      run("l = _create_tcp_socket(" + std::to_string(port) + ", '*') return math.type(l), _sock_status(l)"),
      "integer\tlistening");
  EXPECT_EQ(run("return _accept_socket(l)"), "");  // nobody waiting yet
  EXPECT_EQ(run("return _read_socket(l)"), "nil\thost socket is closed or not ready");

  const int peer = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  std::string r;
  for (int i = 0; i < 500 && r.empty(); i++, usleep(10000))
    r = run("c, addr, pport = _accept_socket(l) return c");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(run("return math.type(c), addr, math.type(pport), _sock_status(c)"),
            "float\t::ffff:127.0.0.1\tinteger\tready");

  EXPECT_EQ(run("return _read_socket(c)"), "nil\terrno 11");  // nothing pending, still usable
  EXPECT_EQ(run("return _sock_status(c)"), "ready");
  EXPECT_EQ(run("return _write_socket(c, 'hello')"), "5");
  EXPECT_EQ(recv_some(peer), "hello");
  ASSERT_EQ(send(peer, "back", 4, 0), 4);
  EXPECT_EQ(read_until("c"), "back");

  close(peer);
  EXPECT_EQ(read_until("c"), "nil\tconnection closed by peer");
  EXPECT_EQ(run("return _read_socket(c)"), "nil\thost socket is closed or not ready");
  EXPECT_EQ(run("return _write_socket(c, 'x')"), "nil\tsocket is closed or not ready");
  expect_closed_then_swept("c");
  EXPECT_EQ(run("return _read_socket(c)"), "");
}

TEST_F(Sockets, TcpClientConnectsToALoopbackServer) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  const int bound = bind_loopback(server);
  ASSERT_NE(bound, 0);
  ASSERT_EQ(listen(server, 4), 0);
  const std::string port = std::to_string(bound);

  ASSERT_EQ(run("s = _create_tcp_socket(" + port + ".7, '127.0.0.1') return math.type(s)"), "integer");
  const int conn = accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  EXPECT_EQ(run("return _read_socket(s)"), "nil\terrno 11");
  ASSERT_EQ(send(conn, "ping", 4, 0), 4);
  EXPECT_EQ(read_until("s"), "ping");
  EXPECT_EQ(run("return _write_socket(s, 'pong')"), "4");
  EXPECT_EQ(recv_some(conn), "pong");
  ASSERT_EQ(send(conn, "1", 1, 0), 1);  // a single byte is read as any other
  EXPECT_EQ(read_until("s"), "1");

  // Closing frees the place at once.
  EXPECT_EQ(count_sockets(0), 1);
  EXPECT_EQ(run("_close_socket(s) return _sock_status(s)"), "");
  EXPECT_EQ(count_sockets(0), 0);
  close(conn);
  close(server);
}

// An entry whose descriptor the host closed without telling it is dropped when a listener
// accepts a connection on that number: it reads as closed, its loss is logged once, and the
// listener and the new connection serve on. The entry is the table's last, once as made and
// once moved up by a close before it.
TEST_F(Sockets, AnEntryWhoseDescriptorTheHostReusedIsDropped) {
  const int lport = free_port(SOCK_STREAM);
  ASSERT_EQ(run("l = _create_tcp_socket(" + std::to_string(lport) + ", '*') return _sock_status(l)"),
            "listening");
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  const std::string sport = std::to_string(bind_loopback(server));
  ASSERT_EQ(listen(server, 4), 0);
  for (const std::string before : {"", "x = _create_udp_socket(9, '127.0.0.1') "}) {
    run(before);
    const int fd = dup(0);  // the lowest descriptor free: the client's
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(run("s = _create_tcp_socket(" + sport + ", '127.0.0.1') return math.type(s)"), "integer")
        << before;
    const int conn = accept(server, nullptr, nullptr);
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    int held = -1;  // the descriptor x gave back, held so that the connection takes fd
    if (!before.empty()) {
      run("_close_socket(x)");
      held = dup(0);
    }
    close(fd);  // behind the entry's back
    sockaddr_in a = loopback(lport);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const NetLog log;
    std::string r;
    for (int i = 0; i < 500 && r.empty(); i++, usleep(10000)) r = run("c = _accept_socket(l) return c");
    ASSERT_FALSE(r.empty()) << before;
    const std::string line =
        "[socket] fd:" + std::to_string(fd) + " (" + run("return s") + ") disconnecting..";
    size_t lines = 0;
    for (size_t at = NetLog::text.find(line); at != std::string::npos; at = NetLog::text.find(line, at + 1))
      lines++;
    EXPECT_EQ(lines, 1u) << before << NetLog::text;
    EXPECT_EQ(run("return _sock_status(s)"), "") << before;
    EXPECT_EQ(run("return _read_socket(s)"), "nil\thost socket is closed or not ready") << before;
    EXPECT_EQ(run("return _sock_status(l)"), "listening") << before;
    ASSERT_EQ(send(peer, "new", 3, 0), 3);
    EXPECT_EQ(read_until("c"), "new") << before;
    run("_close_socket(s) _close_socket(c)");
    close(peer);
    close(conn);
    if (held >= 0) close(held);
  }
  close(server);
}

TEST_F(Sockets, UdpListenerQueuesEachPeerAndChildrenAnswerThroughIt) {
  const int port = free_port(SOCK_DGRAM);
  ASSERT_EQ(run("u = _create_udp_socket(" + std::to_string(port) + ", '*') return _sock_status(u)"),
            "listening");
  ASSERT_EQ(
      run("u2 = _create_udp_socket(" + std::to_string(free_port(SOCK_DGRAM)) + ", '*') return u2 ~= nil"),
      "true");
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(port);
  ASSERT_EQ(sendto(peer, "one", 3, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 3);
  ASSERT_EQ(sendto(peer, "two!", 4, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 4);
  usleep(20000);
  update_all_sockets();
  EXPECT_EQ(count_sockbufs(1), 1);

  // Another listener cannot take this listener's peer.
  EXPECT_EQ(run("return _accept_socket(u2)"), "");
  ASSERT_EQ(run("ch, addr = _accept_socket(u) return math.type(ch), addr"), "float\t::ffff:127.0.0.1");
  EXPECT_EQ(run("return _accept_socket(u)"), "");  // one peer, one child
  EXPECT_EQ(run("return _read_socket(ch)"), "one");
  EXPECT_EQ(run("return _read_socket(ch)"), "two!");
  EXPECT_EQ(run("return _read_socket(ch)"), "");
  // an empty datagram is a record of its length alone, read as an empty string
  ASSERT_EQ(sendto(peer, "", 0, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  usleep(20000);
  update_all_sockets();
  EXPECT_EQ(run("local d = _read_socket(ch) return type(d), #d"), "string\t0");
  EXPECT_EQ(run("return _read_socket(ch)"), "");
  EXPECT_EQ(run("return _write_socket(ch, 'reply')"), "5");
  EXPECT_EQ(recv_some(peer), "reply");

  // The queue's length (with the 4-byte length before each datagram) plus the new datagram's
  // size may reach 65,535 bytes; a datagram that would take it one byte further is lost.
  std::string big(65000, 'b');
  for (size_t n : {size_t{65000}, size_t{532}, size_t{531}, size_t{1}})
    ASSERT_EQ(sendto(peer, big.data(), n, 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
              static_cast<ssize_t>(n));
  usleep(20000);
  update_all_sockets();
  EXPECT_EQ(run("return #_read_socket(ch), #_read_socket(ch)"), "65000\t531");
  EXPECT_EQ(run("return _read_socket(ch)"), "");

  // A listener keeps at most 64 peers waiting: the 65th sender (the first peer is still one) is
  // not taken.
  int senders[64];
  for (int &fd : senders) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(sendto(fd, "hi", 2, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 2);
  }
  usleep(20000);
  update_all_sockets();
  EXPECT_EQ(count_sockbufs(1), 64);
  for (int fd : senders) close(fd);

  // Closing the listener detaches the child; the sweep removes it and its queue.
  EXPECT_EQ(run("_close_socket(u)"), "");
  expect_closed_then_swept("ch");
  EXPECT_EQ(count_sockbufs(0), 0);
  close(peer);
}

// Descriptor 0 is a socket like any other when the host hands it out (a program started with its
// standard input closed): a listener of each kind, a client and an accepted connection on it all
// serve, fail, are logged and give it back when closed.
TEST_F(Sockets, DescriptorZeroServesLikeAnyOther) {
  const int input = dup(0);
  ASSERT_GE(input, 0);
  auto accept_from = [&](const char *listener) {
    std::string r;
    for (int i = 0; i < 500 && r.empty(); i++, usleep(10000))
      r = run(std::string("c = _accept_socket(") + listener + ") return c");
    return !r.empty();
  };
  auto connect_to = [](int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? fd : -1;
  };
  auto zero_is_free = [] { return fcntl(0, F_GETFD) == -1 && errno == EBADF; };
  auto logged_loss = [&](const char *id) {
    return NetLog::text.find("[socket] fd:0 (" + run(std::string("return math.tointeger(") + id + ")") +
                             ") disconnecting..") != std::string::npos;
  };

  // a TCP listener on descriptor 0
  int port = free_port(SOCK_STREAM);
  close(0);
  ASSERT_EQ(run("l = _create_tcp_socket(" + std::to_string(port) + ", '*') return _sock_status(l)"),
            "listening");
  int peer = connect_to(port);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(accept_from("l"));
  ASSERT_EQ(send(peer, "one", 3, 0), 3);
  EXPECT_EQ(read_until("c"), "one");
  close(peer);
  run("_close_socket(c) _close_socket(l)");
  EXPECT_TRUE(zero_is_free());

  // a connection accepted on descriptor 0
  ASSERT_EQ(dup2(input, 0), 0);  // holds 0 while the listener and the peer are made
  port = free_port(SOCK_STREAM);
  ASSERT_EQ(run("l = _create_tcp_socket(" + std::to_string(port) + ", '*') return _sock_status(l)"),
            "listening");
  peer = connect_to(port);
  ASSERT_GE(peer, 0);
  close(0);
  ASSERT_TRUE(accept_from("l"));
  ASSERT_EQ(send(peer, "two", 3, 0), 3);
  EXPECT_EQ(read_until("c"), "two");
  {
    // the peer resets the connection: the read fails, the loss is logged and 0 is closed
    const NetLog log;
    const linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(peer);
    EXPECT_EQ(read_until("c"), "nil\terrno 104");
    EXPECT_TRUE(logged_loss("c"));
    EXPECT_TRUE(zero_is_free());
  }
  run("_close_socket(c) _close_socket(l)");

  // a client on descriptor 0
  ASSERT_EQ(dup2(input, 0), 0);
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  port = bind_loopback(server);
  ASSERT_NE(port, 0);
  ASSERT_EQ(listen(server, 4), 0);
  close(0);
  ASSERT_EQ(run("s = _create_tcp_socket(" + std::to_string(port) + ", '127.0.0.1') return math.type(s)"),
            "integer");
  const int conn = accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  ASSERT_EQ(send(conn, "ping", 4, 0), 4);
  EXPECT_EQ(read_until("s"), "ping");
  EXPECT_EQ(run("return _write_socket(s, 'pong')"), "4");
  EXPECT_EQ(recv_some(conn), "pong");
  run("_close_socket(s)");
  close(conn);
  close(server);

  // a UDP client on descriptor 0, of a name with two addresses: the first, which answers, is
  // the one taken
  ASSERT_EQ(dup2(input, 0), 0);
  const int dgram_server = socket(AF_INET, SOCK_DGRAM, 0);
  port = bind_loopback(dgram_server);
  ASSERT_NE(port, 0);
  close(0);
  ASSERT_EQ(run("d = _create_udp_socket(" + std::to_string(port) + ", '" + kTwoAddresses +
                "') return _write_socket(d, 'udp')"),
            "3");
  EXPECT_EQ(recv_some(dgram_server), "udp");
  run("_close_socket(d)");
  EXPECT_TRUE(zero_is_free());
  close(dgram_server);

  // a UDP listener on descriptor 0: what a peer sends reaches its child, and the child answers
  // through it
  ASSERT_EQ(dup2(input, 0), 0);
  port = free_port(SOCK_DGRAM);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0), other = socket(AF_INET, SOCK_DGRAM, 0);
  close(0);
  ASSERT_EQ(run("u = _create_udp_socket(" + std::to_string(port) + ", '*') return _sock_status(u)"),
            "listening");
  sockaddr_in a = loopback(port);
  ASSERT_EQ(sendto(sender, "dg", 2, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 2);
  ASSERT_EQ(sendto(other, "od", 2, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 2);
  usleep(20000);
  update_all_sockets();
  ASSERT_TRUE(accept_from("u"));
  EXPECT_EQ(run("c2 = _accept_socket(u) return _read_socket(c), _read_socket(c2)"), "dg\tod");
  EXPECT_EQ(run("return _sock_status(c), _write_socket(c, 'ok')"), "ready\t2");
  EXPECT_EQ(recv_some(sender), "ok");
  {
    // the host loses descriptor 0 under the listener: a child's reply fails, and the loss of
    // that child is logged
    const NetLog log;
    close(0);
    EXPECT_EQ(run("return _write_socket(c2, 'no')"), "nil\terrno 9");
    EXPECT_TRUE(logged_loss("c2"));
    EXPECT_EQ(run("return _sock_status(c2)"), "");
  }
  // closing the listener detaches the child it still had
  run("_close_socket(u)");
  EXPECT_EQ(run("return _sock_status(c)"), "");
  run("_close_socket(c) _close_socket(c2)");
  close(sender);
  close(other);

  ASSERT_EQ(dup2(input, 0), 0);
  close(input);
}

// When the host has no descriptor left, a new listener of each kind fails with its message, a
// client gives nothing, and none leaves an entry behind.
TEST_F(Sockets, NoDescriptorLeftFailsEachKind) {
  const std::string tcp = std::to_string(free_port(SOCK_STREAM)), udp = std::to_string(free_port(SOCK_DGRAM));
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  const int lowest = dup(0);  // the next descriptor the host would give
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit none = was;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const std::string got[] = {
      run("return _create_tcp_socket(" + tcp + ", '*')"),
      run("return _create_udp_socket(" + udp + ", '*')"),
      run("return _create_tcp_socket(9, '127.0.0.1')"),
  };
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(got[0], "nil\tcould not create tcp listener");
  EXPECT_EQ(got[1], "nil\tcould not create udp listener");
  EXPECT_EQ(got[2], "");  // a client that reaches no address gives nothing
  EXPECT_EQ(count_sockets(1), 0);
}

// The peer table holds 512 senders (eight listeners of 64): a new sender then finds no place
// and is not taken, the known ones are served, and a listener closed frees its own. A ninth
// listener, with no peers, looks through the whole full table and past none of it.
TEST_F(Sockets, ThePeerTableHolds512) {
  int ports[9];
  for (int l = 0; l < 9; l++) {
    ports[l] = free_port(SOCK_DGRAM);
    ASSERT_EQ(run("u" + std::to_string(l) + " = _create_udp_socket(" + std::to_string(ports[l]) +
                  ", '*') return _sock_status(u" + std::to_string(l) + ")"),
              "listening");
  }
  std::vector<int> senders;
  auto send_from = [&](int fd, int l) {
    sockaddr_in a = loopback(ports[l]);
    return sendto(fd, "hi", 2, 0, reinterpret_cast<sockaddr *>(&a), sizeof a) == 2;
  };
  for (int l = 0; l < 8; l++)
    for (int k = 0; k < 64; k++) {
      senders.push_back(socket(AF_INET, SOCK_DGRAM, 0));
      ASSERT_TRUE(send_from(senders.back(), l));
    }
  usleep(50000);
  update_all_sockets();
  ASSERT_EQ(count_sockbufs(1), 512);
  const int late = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_TRUE(send_from(late, 0));
  ASSERT_TRUE(send_from(late, 8));
  ASSERT_TRUE(send_from(senders[0], 0));
  usleep(50000);
  update_all_sockets();
  EXPECT_EQ(count_sockbufs(1), 512);
  EXPECT_EQ(run("return _accept_socket(u8)"), "");
  EXPECT_EQ(run("_close_socket(u8) return 1"), "1");
  EXPECT_EQ(count_sockbufs(1), 512);
  ASSERT_EQ(run("ch = _accept_socket(u0) return math.type(ch)"), "float");
  EXPECT_EQ(run("return _read_socket(ch), _read_socket(ch)"), "hi\thi");
  EXPECT_EQ(run("_close_socket(u7) return 1"), "1");
  EXPECT_EQ(count_sockbufs(1), 448);
  // the peers of a listener closed in the middle of the table go; those after them move up
  // whole, the last one too
  EXPECT_EQ(run("_close_socket(u3) return 1"), "1");
  EXPECT_EQ(count_sockbufs(1), 384);
  EXPECT_EQ(run("local n = 0 for k = 1, 64 do local c = _accept_socket(u6) "
                "if c and _read_socket(c) == 'hi' then n = n + 1 end end return n, _accept_socket(u6)"),
            "64");
  close(late);
  for (int fd : senders) close(fd);
}

// A UDP listener takes 1024 datagrams a frame; the rest wait in the host's buffer for the next
// frame. (The host must let the listener's buffer hold more than a frame's share.)
TEST_F(Sockets, AListenerTakes1024DatagramsAFrame) {
  const int port = free_port(SOCK_DGRAM);
  const int fd = dup(0);  // the lowest descriptor free: the listener's
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(run("u = _create_udp_socket(" + std::to_string(port) + ", '*') return _sock_status(u)"),
            "listening");
  const int room = 8 << 20;
  int got = 0;
  socklen_t len = sizeof got;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0 || got < room)
    GTEST_SKIP() << "the host keeps no more than " << got << " bytes for a socket";
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(port);
  for (int i = 0; i < 1100; i++)
    ASSERT_EQ(sendto(sender, "d", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 1);
  usleep(50000);
  const std::string count = "local n = 0 while _read_socket(ch) do n = n + 1 end return n";
  update_all_sockets();
  ASSERT_EQ(run("ch = _accept_socket(u) return math.type(ch)"), "float");
  EXPECT_EQ(run(count), "1024");
  update_all_sockets();
  EXPECT_EQ(run(count), "76");
  close(sender);
}

// An ordinary program's listeners hold at most a quarter of the peer table together: its 128th
// peer is taken, its 129th is not.
TEST_F(Sockets, AnOrdinaryProgramsListenersHoldAQuarterOfThePeers) {
  Process *p = nullptr;
  for (const char *name : {"[root]", "services", "wm", "p"})
    p = create_process_from_code("", name, "/apps/p.lua", "", "");
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(process_is_system(p));
  proc->id = p->id;  // the fixture's process makes the listeners as p
  proc->tree = p->tree;
  int ports[3];
  for (int l = 0; l < 3; l++) {
    ports[l] = free_port(SOCK_DGRAM);
    ASSERT_EQ(run("u" + std::to_string(l) + " = _create_udp_socket(" + std::to_string(ports[l]) +
                  ", '*') return _sock_status(u" + std::to_string(l) + ")"),
              "listening");
  }
  std::vector<int> senders;
  for (int l : {0, 1, 2})
    for (int k = 0; k < (l < 2 ? 64 : 1); k++) {
      senders.push_back(socket(AF_INET, SOCK_DGRAM, 0));
      sockaddr_in a = loopback(ports[l]);
      ASSERT_EQ(sendto(senders.back(), "hi", 2, 0, reinterpret_cast<sockaddr *>(&a), sizeof a), 2);
    }
  usleep(50000);
  update_all_sockets();
  EXPECT_EQ(count_sockbufs(p->id), 128);
  EXPECT_EQ(run("return _accept_socket(u2)"), "");
  for (int fd : senders) close(fd);
  delete_sockets_by_process(0);
  proc->id = 1;
  proc->tree = 0;
  processes_init();
}

TEST_F(Sockets, UdpClientSendsAndReceives) {
  const int server = socket(AF_INET, SOCK_DGRAM, 0);
  const int port = bind_loopback(server);
  ASSERT_NE(port, 0);
  ASSERT_EQ(run("s = _create_udp_socket(" + std::to_string(port) + ", '127.0.0.1') return s ~= nil"), "true");
  EXPECT_EQ(run("return _write_socket(s, 'dgram')"), "5");
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  char buf[64];
  pollfd p{server, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen), 5);
  ASSERT_EQ(sendto(server, "back", 4, 0, reinterpret_cast<sockaddr *>(&from), flen), 4);
  EXPECT_EQ(read_until("s"), "back");
  close(server);
}

TEST_F(Sockets, RefusalsAndTheirMessages) {
  const std::string p = std::to_string(free_port(SOCK_STREAM));
  const std::string long_address = "'" + std::string(513, 'a') + "'";
  struct Case {
    std::string code, result;
  } cases[] = {
      {"return _create_tcp_socket(0, '*')", "nil\tbad port or address"},
      {"return _create_tcp_socket(80)", "nil\tbad port or address"},
      {"return _create_udp_socket(70000, '*')", "nil\tbad port or address"},
      // the ports' ends and one past them
      {"return math.type(_create_udp_socket(1, '127.0.0.1'))", "integer"},
      {"return math.type(_create_udp_socket(65535, '127.0.0.1'))", "integer"},
      {"return _create_udp_socket(65536, '127.0.0.1')", "nil\tbad port or address"},
      {"return _create_tcp_socket(80, " + long_address + ")", "nil\tbad port or address"},
      {"return _write_socket(1)", "nil\tno data to send"},
      {"return _write_socket(1, '')", "nil\tno data to send"},
      {"return _write_socket(999, 'x')", ""},
      {"return _read_socket(999)", ""},
      {"return _accept_socket(999)", ""},
      {"return _sock_status(999)", ""},
      // ids that no cast may turn into a socket's: NaN, huge, negative, past 32 bits
      {"return _read_socket(math.huge - math.huge)", ""},
      {"return _read_socket(1e300)", ""},
      {"return _write_socket(-1e300, 'x')", ""},
      {"return _sock_status((1 << 32) + 1)", ""},
      {"return _accept_socket(-math.huge)", ""},
      {"return _close_socket(math.huge - math.huge)", ""},
      {"local a, m = _create_tcp_socket(80, 'no-such-host.invalid') return a, type(m)", "nil\tstring"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(c.code), c.result) << c.code;

  ASSERT_EQ(run("l = _create_tcp_socket(" + p + ", '*') return l ~= nil"), "true");
  EXPECT_EQ(run("return _create_tcp_socket(" + p + ", '*')"), "nil\tcould not bind to port");
  ASSERT_EQ(run("s = _create_udp_socket(9, '127.0.0.1') return _accept_socket(s)"),
            "nil\tsocket is not listening");

  proc->sandboxed = 1;
  EXPECT_EQ(run("return _create_udp_socket(8000, '*')"), "nil\tcan not create listener while sandboxed");
  EXPECT_EQ(run("return _create_udp_socket(8000, '*x')"), "nil\tcan not create listener while sandboxed");
  // a TCP address of 512 characters is looked at, one of 513 is not; a UDP one has no limit
  EXPECT_EQ(run("return _create_tcp_socket(8000, '*' .. string.rep('a', 511))"),
            "nil\tcan not create listener while sandboxed");
  EXPECT_EQ(run("return _create_tcp_socket(8000, '*' .. string.rep('a', 512))"), "nil\tbad port or address");
  EXPECT_EQ(run("return _create_udp_socket(8000, '*' .. string.rep('a', 600))"),
            "nil\tcan not create listener while sandboxed");
  proc->sandboxed = 0;

  // With the network off a waiting connection is still accepted, but nothing passes through it.
  const int peer = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(std::stoi(p));
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(send(peer, "in", 2, 0), 2);
  config.network_access = 0;
  EXPECT_EQ(run("return _create_tcp_socket(80, '127.0.0.1')"), "nil\ttarvolin network is disabled");
  EXPECT_EQ(run("return _write_socket(s, 'x')"), "");
  EXPECT_EQ(run("return _read_socket(s)"), "");
  std::string r;
  for (int i = 0; i < 500 && r.empty(); i++, usleep(10000)) r = run("c = _accept_socket(l) return c");
  EXPECT_EQ(run("return math.type(c), _sock_status(c), select('#', _read_socket(c)), "
                "select('#', _write_socket(c, 'out'))"),
            "float\tready\t0\t0");
  close(peer);
}

TEST_F(Sockets, TheTableHolds512AndOnlyTheOwnerSeesASocket) {
  // a UDP listener first: closing it while the table is full looks through every entry for its
  // children
  ASSERT_EQ(run("ids = {_create_udp_socket(" + std::to_string(free_port(SOCK_DGRAM)) +
                ", '*')} for i = 2, 512 do ids[i] = _create_udp_socket(9, '127.0.0.1') end return #ids"),
            "512");
  EXPECT_EQ(run("return _create_udp_socket(9, '127.0.0.1')"), "nil\ttoo many sockets");
  update_all_sockets();  // a sweep of the full table reads its 512 entries and no more
  EXPECT_EQ(count_sockets(1), 512);
  // the entries after a closed one move up whole, the last one too
  EXPECT_EQ(run("_close_socket(ids[1]) return _sock_status(ids[2]), _sock_status(ids[512])"), "ready\tready");
  EXPECT_EQ(run("return math.type(_create_udp_socket(9, '127.0.0.1'))"), "integer");
  delete_sockets_by_process(1);
  EXPECT_EQ(count_sockets(0), 0);

  ASSERT_EQ(run("mine = _create_udp_socket(9, '127.0.0.1') return _sock_status(mine)"), "ready");
  proc->id = 2;  // another process: the id means nothing to it
  EXPECT_EQ(run("_close_socket(mine) return _sock_status(mine)"), "");
  EXPECT_EQ(run("return _write_socket(mine, 'x')"), "");
  EXPECT_EQ(count_sockets(1), 1);
  delete_sockets_by_process(2);
  EXPECT_EQ(count_sockets(1), 1);
  // its own socket, after the other's, goes with it, and only that one
  ASSERT_EQ(run("theirs = _create_udp_socket(9, '127.0.0.1') return _sock_status(theirs)"), "ready");
  delete_sockets_by_process(2);
  EXPECT_EQ(count_sockets(2), 0);
  proc->id = 1;
  EXPECT_EQ(count_sockets(1), 1);
  EXPECT_EQ(run("return _sock_status(mine)"), "ready");
  delete_sockets_by_process(1);

  // An ordinary program's tree holds a quarter of the table: its 128th socket is made, its
  // 129th is not.
  proc->id = 50;
  proc->tree = 50;
  EXPECT_EQ(run("for i = 1, 127 do assert(_create_udp_socket(9, '127.0.0.1')) end "
                "return math.type(_create_udp_socket(9, '127.0.0.1')), _create_udp_socket(9, '127.0.0.1')"),
            "integer\tnil\ttoo many sockets");
  EXPECT_EQ(count_sockets(50), 128);
  proc->id = 1;
  proc->tree = 0;
}

}  // namespace
