// The socket table and its Lua globals. Entries are kept compact (removal moves later entries
// down), so a table position is never an identity: everything is found by socket id.
#include "workstation/net/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "workstation/kernel/api.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

using namespace tvlua;

namespace {

enum : int32_t { KIND_UDP = 1, KIND_TCP = 2 };
enum : int32_t { ST_READY = 0, ST_LISTENING = 1, ST_CLOSED = 2, ST_PEER_CLOSED = 3, ST_DROPPED = 4 };

constexpr size_t kMaxAddress = 512;
constexpr size_t kMaxQueue = 65535;
constexpr size_t kRecvSize = 65536;

struct SocketEntry {
  int32_t id, kind, state;  // kind: KIND_*, state: ST_*
  int64_t owner;
  int64_t tree;  // the owner's program tree
  int32_t fd;
  int32_t parent_fd;    // UDP child: the listener's descriptor it answers through
  int32_t peer_handle;  // UDP child: the handle of its PeerBuffer
  int32_t port;
  char address[1024];
  sockaddr_storage peer;
  socklen_t peer_len;
};

struct PeerBuffer {
  char address[1024];  // numeric IPv6 text of the sender
  sockaddr_storage addr;
  socklen_t addr_len = 0;
  int32_t port = 0;
  int32_t handle = 0;          // 0 until a child is accepted for it
  int32_t listener = 0;        // id of the listener that received it; only that listener accepts it
  int64_t owner = 0;           // the listener's owner
  int64_t tree = 0;            // and its program tree
  std::vector<uint8_t> queue;  // datagrams: u32 little-endian length, then the bytes
};

SocketEntry sockdat[kMaxSockets];
int sockets = 0;
int32_t next_socket_id = 1;
PeerBuffer sockbuf[kMaxSockbufs];  // a plain array, as sockdat: the sanitized builds check its indices
int sockbufs = 0;
int32_t next_sockbuf_handle = 1;
uint8_t recv_buffer[kRecvSize];

void log_socket(int fd, int id, const char *what) { klog("[socket] fd:%d (%d) %s\n", fd, id, what); }

int fail(lua_State *L, const char *msg) {
  klog("socket error: %s\n", msg);
  lua_pushnil(L);
  lua_pushstring(L, msg);
  return 2;
}

bool network_on() { return config.network_access != 0; }

// Failures of these calls are harmless (TCP_NODELAY on a datagram socket, V6ONLY on IPv4).
void apply_options(int fd) {
  int on = 1, off = 0;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// Only the owner sees its sockets; the machine's own calls (no current process) see all.
int find_socket(int32_t id) {
  for (int i = 0; i < sockets; i++)
    if (sockdat[i].id == id && (cproc == nullptr || sockdat[i].owner == cproc->id)) return i;
  return -1;
}

bool has_descriptor(const SocketEntry &s) { return s.fd >= 0 || s.parent_fd >= 0; }

void remove_sockbuf(int i) {
  for (int j = i; j < sockbufs - 1; j++) sockbuf[j] = std::move(sockbuf[j + 1]);
  sockbuf[--sockbufs] = PeerBuffer{};
}

void release_sockbufs(int32_t handle, int32_t listener) {
  for (int i = 0; i < sockbufs;) {
    if ((handle != 0 && sockbuf[i].handle == handle) ||
        (listener != 0 && sockbuf[i].listener == listener && sockbuf[i].handle == 0))
      remove_sockbuf(i);
    else
      i++;
  }
}

int find_sockbuf_by_handle(int32_t handle) {
  for (int i = 0; i < sockbufs; i++)
    if (sockbuf[i].handle == handle) return i;
  return -1;
}

// Closes what the entry holds; a UDP listener also frees the peers nobody accepted.
void release(SocketEntry &s) {
  if (s.peer_handle != 0) {
    release_sockbufs(s.peer_handle, 0);
    log_socket(s.fd, s.id, "closing udp child");
    s.peer_handle = 0;
    s.parent_fd = -1;
    s.state = ST_CLOSED;
    s.fd = -1;
  } else if (s.fd >= 0) {
    log_socket(s.fd, s.id, "closing");
    if (s.kind == KIND_UDP && s.state == ST_LISTENING) release_sockbufs(0, s.id);
    close(s.fd);
    s.state = ST_CLOSED;
    s.fd = -1;
  }
}

void detach_children(const SocketEntry &listener) {
  if (listener.kind != KIND_UDP || listener.state != ST_LISTENING || listener.fd < 0) return;
  for (int i = 0; i < sockets; i++)
    if (sockdat[i].peer_handle != 0 && sockdat[i].parent_fd == listener.fd) sockdat[i].parent_fd = -1;
}

void remove_socket(int i) {
  memmove(&sockdat[i], &sockdat[i + 1], sizeof(SocketEntry) * static_cast<size_t>(sockets - i - 1));
  sockets--;
}

SocketEntry &append_socket(int32_t kind, int32_t state, int fd, int32_t port, const char *address) {
  SocketEntry &s = sockdat[sockets++];
  memset(&s, 0, sizeof s);
  s.id = next_socket_id++;
  s.owner = cproc != nullptr ? cproc->id : 0;
  s.tree = cproc != nullptr ? cproc->tree : 0;
  s.kind = kind;
  s.state = state;
  s.fd = fd;
  s.parent_fd = -1;
  s.port = port;
  snprintf(s.address, sizeof s.address, "%s", address);
  return s;
}

// The socket table is full for the current process: every entry is taken, or its program
// tree holds its share of them (share_allows).
bool sockets_full() {
  int held = 0;
  if (cproc != nullptr)
    for (int i = 0; i < sockets; i++) held += sockdat[i].tree == cproc->tree;
  return !share_allows(cproc, kMaxSockets, sockets, held);
}

void ipv6_text(const sockaddr_storage &sa, char *out, size_t size, int32_t *port) {
  out[0] = '\0';
  *port = 0;
  if (sa.ss_family == AF_INET6) {
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(sa);
    inet_ntop(AF_INET6, &a.sin6_addr, out, static_cast<socklen_t>(size));
    *port = ntohs(a.sin6_port);
  } else if (sa.ss_family == AF_INET) {
    const auto &a = reinterpret_cast<const sockaddr_in &>(sa);
    char v4[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, v4, sizeof v4);
    snprintf(out, size, "::ffff:%s", v4);
    *port = ntohs(a.sin_port);
  }
}

int create_listener(lua_State *L, int32_t kind, int32_t port) {
  const bool tcp = kind == KIND_TCP;
  const int idx = sockets;
  SocketEntry &s = append_socket(kind, ST_LISTENING, -1, port, "*");
  const int fd = tcp ? socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) {
    remove_socket(idx);
    return fail(L, tcp ? "could not create tcp listener" : "could not create udp listener");
  }
  apply_options(fd);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  any.sin6_port = htons(static_cast<uint16_t>(port));
  const char *err = nullptr;
  if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
    err = tcp ? "could not bind to port" : "could not bind udp listener";
  else if (tcp && listen(fd, 64) != 0)
    err = "could not listen()";
  if (err != nullptr) {
    close(fd);
    remove_socket(idx);
    return fail(L, err);
  }
  s.fd = fd;
  if (!tcp) {
    memcpy(&s.peer, &any, sizeof any);
    s.peer_len = sizeof any;
  }
  log_socket(fd, s.id, tcp ? "created tcp listener" : "created udp listener");
  lua_pushinteger(L, s.id);
  return 1;
}

int create_socket(lua_State *L, int32_t kind) {
  const bool tcp = kind == KIND_TCP;
  const double pn = lua_type(L, 1) == LUA_TNUMBER ? std::floor(lua_tonumber(L, 1)) : 0;
  const char *address = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  // Ports outside the 16-bit range would wrap. Only a TCP address has a length limit: a UDP
  // one is resolved whole, and the entry keeps it cut to its field.
  if (!(pn >= 1 && pn <= 65535) || address == nullptr || (tcp && strlen(address) > kMaxAddress))
    return fail(L, "bad port or address");
  const int32_t port = static_cast<int32_t>(pn);
  if (!network_on()) return fail(L, "tarvolin network is disabled");
  if (sockets_full()) return fail(L, "too many sockets");
  if (cproc != nullptr && cproc->sandboxed && address[0] == '*')
    return fail(L, "can not create listener while sandboxed");
  if (strcmp(address, "*") == 0) return create_listener(L, kind, port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
  char port_text[16];
  snprintf(port_text, sizeof port_text, "%d", port);
  addrinfo *res = nullptr;
  const int rc = getaddrinfo(address, port_text, &hints, &res);
  if (rc != 0) {
    char msg[64];
    const char *text = gai_strerror(rc);
    if (text == nullptr) snprintf(msg, sizeof msg, "errno %d", rc);
    return fail(L, text != nullptr ? text : msg);
  }
  int fd = -1;
  const addrinfo *chosen = nullptr;
  for (const addrinfo *ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    apply_options(fd);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS || errno == EAGAIN) {
      chosen = ai;
    } else {
      close(fd);
      fd = -1;
    }
  }
  if (chosen == nullptr) {
    freeaddrinfo(res);
    return 0;
  }
  SocketEntry &s = append_socket(kind, ST_READY, fd, port, address);
  if (!tcp && chosen->ai_addrlen <= sizeof s.peer) {
    memcpy(&s.peer, chosen->ai_addr, chosen->ai_addrlen);
    s.peer_len = chosen->ai_addrlen;
  }
  freeaddrinfo(res);
  log_socket(fd, s.id, tcp ? "created tcp socket" : "created udp socket");
  lua_pushinteger(L, s.id);
  return 1;
}

int l_create_tcp_socket(lua_State *L) { return create_socket(L, KIND_TCP); }
int l_create_udp_socket(lua_State *L) { return create_socket(L, KIND_UDP); }

// The socket id argument, truncated; 0 (no socket) for NaN and for numbers outside the ids'
// range, which no cast may wrap into a real id.
int32_t id_arg(lua_State *L) {
  const int64_t id = lua_type(L, 1) == LUA_TNUMBER ? tvq_truncp(L, 1) : 0;
  return id > 0 && id <= INT32_MAX ? static_cast<int32_t>(id) : 0;
}

int accept_tcp(lua_State *L, const SocketEntry &listener) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  const int fd = accept(listener.fd, reinterpret_cast<sockaddr *>(&sa), &len);
  if (fd < 0) return 0;
  // An entry still naming this descriptor lost it without being told (the host reused the
  // number): it is dropped, so the new connection is not leaked or confused with it.
  for (int i = 0; i < sockets; i++) {
    if (sockdat[i].fd == fd && sockdat[i].peer_handle == 0) {
      log_socket(fd, sockdat[i].id, "disconnecting..");
      sockdat[i].fd = -1;
      sockdat[i].state = ST_DROPPED;
    }
  }
  char text[INET6_ADDRSTRLEN + 8];
  int32_t peer_port = 0;
  ipv6_text(sa, text, sizeof text, &peer_port);
  apply_options(fd);
  SocketEntry &s = append_socket(KIND_TCP, ST_READY, fd, listener.port, text);
  log_socket(fd, s.id, "accepted tcp socket");
  lua_pushnumber(L, static_cast<lua_Number>(s.id));
  lua_pushstring(L, text);
  lua_pushinteger(L, peer_port);
  return 3;
}

int accept_udp(lua_State *L, const SocketEntry &listener) {
  int b = -1;
  // Only the listener that received a peer answers it: another one would reply from the wrong
  // port, or to another process's peer.
  for (int i = 0; i < sockbufs && b < 0; i++)
    if (sockbuf[i].handle == 0 && sockbuf[i].listener == listener.id) b = i;
  if (b < 0) return 0;
  PeerBuffer &pb = sockbuf[b];
  pb.handle = next_sockbuf_handle++;
  SocketEntry &s = append_socket(KIND_UDP, ST_READY, -1, pb.port, pb.address);
  s.parent_fd = listener.fd;
  s.peer_handle = pb.handle;
  memcpy(&s.peer, &pb.addr, sizeof s.peer);
  s.peer_len = pb.addr_len;
  log_socket(listener.fd, s.id, "accepted udp socket");
  lua_pushnumber(L, static_cast<lua_Number>(s.id));
  lua_pushstring(L, pb.address);
  lua_pushinteger(L, pb.port);
  return 3;
}

int l_accept_socket(lua_State *L) {
  const int i = find_socket(id_arg(L));
  // Accepting works with the network off: the host already took the connection or datagram,
  // and reading and writing, the only ways to reach the peer, stay refused.
  if (i < 0) return 0;
  if (sockets_full()) return fail(L, "too many sockets");
  const SocketEntry listener = sockdat[i];  // a copy: appending must not move what we read
  if (listener.state != ST_LISTENING) return fail(L, "socket is not listening");
  return listener.kind == KIND_TCP ? accept_tcp(L, listener) : accept_udp(L, listener);
}

// After a failed receive or send: hard errors drop the socket; every error is reported.
int socket_error(lua_State *L, SocketEntry &s) {
  const int e = errno;
  if (!has_descriptor(s)) return 0;
  if (e == EBADF || e == EPIPE || e == ECONNRESET || e == ETIMEDOUT || e == EHOSTUNREACH) {
    log_socket(s.fd >= 0 ? s.fd : s.parent_fd, s.id, "disconnecting..");
    release(s);
    s.state = ST_DROPPED;
  }
  char msg[32];
  snprintf(msg, sizeof msg, "errno %d", e);
  return fail(L, msg);
}

int read_child(lua_State *L, const SocketEntry &s) {
  const int b = find_sockbuf_by_handle(s.peer_handle);
  if (b < 0) return 0;
  std::vector<uint8_t> &q = sockbuf[b].queue;
  if (q.size() < 4) return 0;
  const uint32_t n = static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
                     static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24;
  if (n > q.size() - 4) {
    q.clear();
    return 0;
  }
  lua_pushlstring(L, reinterpret_cast<const char *>(q.data() + 4), n);
  q.erase(q.begin(), q.begin() + 4 + n);
  return 1;
}

int l_read_socket(lua_State *L) {
  const int i = find_socket(id_arg(L));
  if (i < 0) return 0;
  SocketEntry &s = sockdat[i];
  if (s.state != ST_READY) return fail(L, "host socket is closed or not ready");
  if ((s.kind != KIND_UDP && s.kind != KIND_TCP) || !network_on()) return 0;
  if (s.kind == KIND_UDP && s.peer_handle != 0) return read_child(L, s);
  if (s.fd < 0) return 0;
  const ssize_t n = recv(s.fd, recv_buffer, kRecvSize, 0);
  if (n > 0) {
    lua_pushlstring(L, reinterpret_cast<const char *>(recv_buffer), static_cast<size_t>(n));
    return 1;
  }
  if (n == 0) {
    if (s.kind == KIND_UDP) return 0;
    release(s);
    s.state = ST_PEER_CLOSED;
    return fail(L, "connection closed by peer");
  }
  return socket_error(L, s);
}

int l_write_socket(lua_State *L) {
  size_t len = 0;
  const char *data = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
  if (data == nullptr || len == 0) return fail(L, "no data to send");
  const int i = find_socket(id_arg(L));
  if (i < 0) return 0;
  SocketEntry &s = sockdat[i];
  if (s.state != ST_READY) return fail(L, "socket is closed or not ready");
  if ((s.kind != KIND_UDP && s.kind != KIND_TCP) || !network_on()) return 0;
  if (!has_descriptor(s)) return fail(L, "socket is not valid");
  ssize_t n;
  if (s.kind == KIND_TCP)
    n = send(s.fd, data, len, MSG_NOSIGNAL);
  else
    n = sendto(s.fd >= 0 ? s.fd : s.parent_fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&s.peer),
               s.peer_len);
  if (n < 0) return socket_error(L, s);
  lua_pushinteger(L, n);
  return 1;
}

int l_sock_status(lua_State *L) {
  const int i = find_socket(id_arg(L));
  if (i < 0 || !has_descriptor(sockdat[i])) return 0;
  const int32_t st = sockdat[i].state;
  lua_pushstring(L, st == ST_READY ? "ready" : st == ST_LISTENING ? "listening" : "unknown");
  return 1;
}

void close_at(int i) {
  detach_children(sockdat[i]);
  release(sockdat[i]);
  remove_socket(i);
}

int l_close_socket(lua_State *L) {
  const int i = find_socket(id_arg(L));
  if (i >= 0) close_at(i);
  return 0;
}

int count_listener_peers(int32_t listener) {
  int n = 0;
  for (int i = 0; i < sockbufs; i++) n += sockbuf[i].listener == listener;
  return n;
}

// Whether the listener's program tree may have another peer (share_allows).
bool peer_share_left(const SocketEntry &l) {
  int held = 0;
  for (int i = 0; i < sockbufs; i++) held += sockbuf[i].tree == l.tree;
  return share_allows(get_process(l.owner), kMaxSockbufs, sockbufs, held);
}

// Datagrams one listener takes in a frame: peers sending faster than that cannot keep the main
// thread receiving; the rest waits in the host's buffer (which drops what overflows it, as UDP
// may) for the next frame.
constexpr int kDatagramsPerFrame = 1024;

// Receives the pending datagrams of a UDP listener, up to a frame's share, into the queue of
// its sender.
void drain_listener(const SocketEntry &l) {
  for (int taken = 0; taken < kDatagramsPerFrame; taken++) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const ssize_t n = recvfrom(l.fd, recv_buffer, kMaxQueue, 0, reinterpret_cast<sockaddr *>(&sa), &len);
    if (n < 0) return;
    char text[INET6_ADDRSTRLEN + 8];
    int32_t port = 0;
    ipv6_text(sa, text, sizeof text, &port);
    int b = -1;
    for (int i = 0; i < sockbufs && b < 0; i++)
      if (sockbuf[i].listener == l.id && sockbuf[i].port == port && strcmp(sockbuf[i].address, text) == 0)
        b = i;
    if (b < 0) {
      // Senders are cheap to forge: one listener may not take every peer place from the others.
      if (count_listener_peers(l.id) >= kMaxPeersPerListener || !peer_share_left(l)) continue;
      b = sockbufs++;
      PeerBuffer &pb = sockbuf[b];
      pb = PeerBuffer{};
      snprintf(pb.address, sizeof pb.address, "%s", text);
      memcpy(&pb.addr, &sa, sizeof sa);
      pb.addr_len = len;
      pb.port = port;
      pb.listener = l.id;
      pb.owner = l.owner;
      pb.tree = l.tree;
      pb.queue.reserve(512);
    }
    std::vector<uint8_t> &q = sockbuf[b].queue;
    if (q.size() + static_cast<size_t>(n) > kMaxQueue) continue;  // the 4-byte lengths are not counted
    const uint32_t u = static_cast<uint32_t>(n);
    const uint8_t head[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                             static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    q.insert(q.end(), head, head + 4);
    q.insert(q.end(), recv_buffer, recv_buffer + n);
  }
}

}  // namespace

void sockets_init() { signal(SIGPIPE, SIG_IGN); }

void sockets_exit() {}

void socket_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"_create_tcp_socket", l_create_tcp_socket},
      {"_create_udp_socket", l_create_udp_socket},
      {"_close_socket", l_close_socket},
      {"_read_socket", l_read_socket},
      {"_sock_status", l_sock_status},
      {"_accept_socket", l_accept_socket},
      {"_write_socket", l_write_socket},
  };
  api_set_globals(L, globals);
}

void delete_sockets_by_process(int64_t pid) {
  for (int i = 0; i < sockets;) {
    if (pid == 0 || sockdat[i].owner == pid)
      close_at(i);
    else
      i++;
  }
}

void update_all_sockets() {
  for (int i = 0; i < sockets; i++) {
    const SocketEntry &s = sockdat[i];
    if (s.kind == KIND_UDP && s.state == ST_LISTENING && s.fd >= 0) drain_listener(s);
  }
  for (int i = 0; i < sockets;) {
    SocketEntry &s = sockdat[i];
    if ((s.kind == KIND_UDP || s.kind == KIND_TCP) && !has_descriptor(s)) {
      release(s);
      remove_socket(i);
    } else {
      i++;
    }
  }
}

int count_sockets(int64_t pid) {
  int n = 0;
  for (int i = 0; i < sockets; i++) n += pid == 0 || sockdat[i].owner == pid;
  return n;
}

int count_sockbufs(int64_t pid) {
  int n = 0;
  for (int i = 0; i < sockbufs; i++) n += pid == 0 || sockbuf[i].owner == pid;
  return n;
}
