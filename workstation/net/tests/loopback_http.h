// A small HTTP server on 127.0.0.1 that the tests start themselves: it records every request
// (method, path, headers, body) and answers with what the route table says.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The HTTP jobs load the host's libcurl at run time; without it their tests are skipped.
inline bool have_libcurl() {
  void *h = dlopen("libcurl.so.4", RTLD_LAZY);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

// A listening TCP socket on 127.0.0.1 at a port the system picks; the port goes to `port`.
inline int listen_on_loopback(int *port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(fd, 64);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Handler answers that the server turns into behaviour rather than a reply: a 200 reply that
// never ends (bytes until the client hangs up, no length given), and no reply at all (the
// connection stays open, silent, until the client gives up).
inline const std::string kEndlessReply = "\x01endless";
inline const std::string kNoReply = "\x01silent";

struct HttpRequest {
  std::string method, path, headers, body;
};

class LoopbackHttp {
 public:
  using Handler = std::function<std::string(const HttpRequest &)>;
  // Answers each request with status 200 and the handler's body ("ok" by default), or with the
  // handler's text as the whole reply when it begins "HTTP/1.".
  explicit LoopbackHttp(Handler h = [](const HttpRequest &) { return std::string("ok"); })
      : handler(std::move(h)) {
    fd_ = listen_on_loopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpRequest> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  Handler handler;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<HttpRequest> requests_;

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      size_t head_end = std::string::npos;
      size_t want = 0;
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
          const size_t cl = in.find("Content-Length: ");
          want = cl != std::string::npos && cl < head_end ? std::stoul(in.substr(cl + 16)) : 0;
        }
        if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
      }
      HttpRequest r;
      const size_t sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos && head_end != std::string::npos) {
        r.method = in.substr(0, sp1);
        r.path = in.substr(sp1 + 1, sp2 - sp1 - 1);
        r.headers = in.substr(0, head_end);
        r.body = in.substr(head_end + 4);
      }
      const std::string body = handler(r);
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(r);
      }
      if (body == kEndlessReply || body == kNoReply) {
        linger(c, body == kEndlessReply);
        continue;
      }
      // a handler that answers "HTTP/1.x ..." writes the whole reply itself (status, headers)
      const std::string out = body.starts_with("HTTP/1.")
                                  ? body
                                  : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body;
      send(c, out.data(), out.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  // The endless reply, or silence, until the client hangs up (or the server stops).
  void linger(int c, bool endless) {
    if (endless) {
      const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", chunk(65536, 'e');
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      while (!stop_ && send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
      }
    } else {
      char buf[256];
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 20) > 0 && recv(c, buf, sizeof buf, 0) <= 0) break;
      }
    }
    close(c);
  }
};

// A reply with the status line and no body, e.g. http_reply(404, "Not Found").
inline std::string http_reply(int status, const char *reason, const std::string &body = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
