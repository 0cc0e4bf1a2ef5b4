// Stand-ins for the online services on loopback: one HTTP server that answers as the web host
// (user data, key service), the channel service (connect, channel endpoints) and the cart
// library's file host, configured through the per-user "tarvolin_config.txt" like the real
// hosts, and a clock the tests move.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/run_program.h"
#include "workstation/kernel/host.h"
#include "workstation/net/scoresub.h"
#include "workstation/net/tests/loopback_http.h"

// One score record as the channel service writes it: length, time, "user;score|content", line
// feed.
inline std::string score_record(const std::string &user, const std::string &score, uint64_t time,
                                const std::string &content = "") {
  const std::string tail = user + ";" + score + "|" + content + "\n";
  char head[32];
  snprintf(head, sizeof head, "%08zx %016llx ", 26 + tail.size(), static_cast<unsigned long long>(time));
  return head + tail;
}

// No score channel left from an earlier test, not even one kept for a process it could not
// record: fresh channels push every old one out, and go themselves once released.
inline void drop_score_channels() {
  for (int i = 0; i < kMaxScoresubs; i++) get_scoresub("drop", std::to_string(i).c_str(), nullptr);
  remove_scoresub_references(0);
}

// Answers by path prefix (the longest that matches); "ok" when none does.
class FakeService {
 public:
  FakeService()
      : server_([this](const HttpRequest &r) {
          std::lock_guard<std::mutex> g(lock_);
          std::string best, reply = "ok";
          for (const auto &[prefix, text] : replies_)
            if (r.path.rfind(prefix, 0) == 0 && prefix.size() >= best.size()) {
              best = prefix;
              reply = text;
            }
          return reply;
        }) {}
  void reply(const std::string &path_prefix, const std::string &text) {
    std::lock_guard<std::mutex> g(lock_);
    replies_[path_prefix] = text;
  }
  std::string base() const { return server_.base(); }
  std::vector<HttpRequest> requests() { return server_.requests(); }
  // The requests whose path begins with the prefix.
  std::vector<HttpRequest> requests(const std::string &prefix) {
    std::vector<HttpRequest> out;
    for (auto &r : server_.requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  // The configuration lines that point every host here.
  std::string config_lines() const {
    return "web_host " + base() + "\nchannel_host " + base() + "\ncart_file_host " + base() +
           "/files\ncart_web_host " + base() + "\n";
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  LoopbackHttp server_;
};

// The machine's log while it lives, in `text`; the log the host had before comes back after.
class NetLog {
 public:
  NetLog() : saved_(host_services) {
    text.clear();
    HostServices s = host_services;
    s.log = [](const char *line) { text += line; };
    host_set_services(&s);
  }
  ~NetLog() { host_set_services(&saved_); }
  NetLog(const NetLog &) = delete;
  NetLog &operator=(const NetLog &) = delete;
  static inline std::string text;

 private:
  HostServices saved_;
};
