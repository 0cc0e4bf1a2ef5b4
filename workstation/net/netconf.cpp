// The hosts, the clock and the escaping shared by sessions, score channels and fetches.
#include "workstation/net/netconf.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/path.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/services.h"
#include "workstation/net/gurl.h"

namespace {

constexpr NetHosts kDefaultHosts = {
    "https://www.vantorel.net",
    "https://voknet.vantorel.net",
    "https://files.vantorel.net",
    "https://carts.vantorel.net",
};

// Null means the host's own clock, os_get_time.
int64_t (*net_clock)() = nullptr;

bool web_url(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// The parts url_within compares. Scheme and host are lower-cased, since case does not matter
// there; the path keeps its case.
struct Origin {
  std::string scheme, host, port, path;
};

// Scheme, host and port (the scheme's own when absent) and the path with its query; false for
// what is not an http or https URL, or carries user information.
bool parse_origin(std::string_view url, Origin &o) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  o.scheme.assign(url.substr(0, colon));
  for (char &c : o.scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (o.scheme != "http" && o.scheme != "https") return false;
  std::string_view rest = url.substr(colon + 3);
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  // The last colon starts a port only when no ']' follows it, so the colons inside a bracketed
  // IPv6 host are left alone: "[::1]" has no port, "[::1]:8080" has 8080.
  const size_t port_at = authority.rfind(':');
  const bool has_port =
      port_at != std::string_view::npos && authority.find(']', port_at) == std::string_view::npos;
  o.host.assign(authority.substr(0, has_port ? port_at : authority.size()));
  for (char &c : o.host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  o.port = has_port ? std::string(authority.substr(port_at + 1)) : "";
  if (o.port.empty()) o.port = o.scheme == "https" ? "443" : "80";
  o.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  return !o.host.empty();
}

}  // namespace

NetHosts net_hosts = kDefaultHosts;

// Everything is reset first, so a missing file, or a setting no longer in it, gives the default
// and not the value of an earlier call.
void net_read_settings() {
  net_hosts = kDefaultHosts;
  gurl_set_size_limit(kGurlDefaultSizeLimit);
  char path[1024];
  host_appdata_path("tarvolin_config.txt", path);
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return;
  // Each key ends with its space, so strncmp matches the whole word and line + n is where the
  // value begins.
  static constexpr struct {
    const char *key;
    char (NetHosts::*field)[256];
  } keys[] = {{"web_host ", &NetHosts::web},
              {"channel_host ", &NetHosts::channel},
              {"cart_file_host ", &NetHosts::cart_files},
              {"cart_web_host ", &NetHosts::cart_web}};
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    // strtoll keeps an overlong number at its range's end
    if (strncmp(line, "http_size_limit ", 16) == 0) gurl_set_size_limit(strtoll(line + 16, nullptr, 10));
    for (const auto &k : keys) {
      const size_t n = strlen(k.key);
      if (strncmp(line, k.key, n) != 0) continue;
      // The view points into line, which the next fgets overwrites; it is copied into net_hosts
      // before that.
      const std::string_view v = net_base(line + n);
      // A value must leave room for the NUL in its 256-byte field, so at most 255 bytes pass. A
      // refused value leaves the field as it was, and of several good lines the last one counts.
      if (web_url(v) && v.size() < sizeof net_hosts.web && v.find_first_of(" \t") == std::string_view::npos)
        snprintf(net_hosts.*k.field, sizeof net_hosts.web, "%.*s", static_cast<int>(v.size()), v.data());
    }
  }
  fclose(f);
}

std::string_view net_base(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

std::string net_url(std::string_view base, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return kelm_join_in_tree(net_base(base), path);
}

int64_t net_now() { return net_clock != nullptr ? net_clock() : os_get_time(); }
int64_t net_stamp() {
  const int64_t now = net_now();
  return now > 0 ? now : 1;
}
void net_set_clock(int64_t (*clock)()) { net_clock = clock; }

bool url_within(std::string_view url, std::string_view base) {
  Origin u, b;
  if (!parse_origin(url, u) || !parse_origin(base, b)) return false;
  if (u.scheme != b.scheme || u.host != b.host || u.port != b.port) return false;
  std::string_view bp = b.path;
  while (!bp.empty() && bp.back() == '/') bp.remove_suffix(1);
  // A base without a path covers its whole origin.
  if (bp.empty()) return true;
  if (!std::string_view(u.path).starts_with(bp)) return false;
  // The prefix must end at a boundary: under "/api", the paths "/api", "/api/x" and "/api?x"
  // match, but "/apix" does not.
  return u.path.size() == bp.size() || strchr("/?#", u.path[bp.size()]) != nullptr;
}

// The slashes on both sides keep user "12" from being found in "/123/".
bool reply_names_user(std::string_view reply, const char *user_id) {
  const std::string segment = kelm_folder_prefix(kelm_join_in_tree("", user_id));
  return reply.find(segment) != std::string_view::npos;
}

bool net_reply_value(std::string_view v) {
  if (v.empty() || v.size() > 255) return false;
  for (unsigned char c : v)
    if (c < 33 || c > 126) return false;
  return true;
}

void net_post_connect(const char *token, const std::string &channel, void (*reply)(gurl_job *)) {
  // connect_reply in scoresub.cpp finds its channel by searching this body for "scoresub/" and
  // reading up to the next quote, so the channel must stay in the body with its slash unescaped.
  const std::string body =
      "{\"token\":\"" + net_json_escape(token) + "\",\"channel\":\"" + net_json_escape(channel) + "\"}";
  // The sizeof counts the header's closing NUL, which the job's header format needs to end each
  // line.
  gurl_req(net_url(net_hosts.channel, "connect").c_str(), reply, GURL_POST, body.data(), body.size(),
           kNetJsonHeader, sizeof kNetJsonHeader, kNetTokenReplyLimit);
}

// False covers a job still running as well as a failed one; a caller that must tell them apart
// checks job->state, as records_reply does.
bool net_reply_done(const gurl_job *job, const char *what) {
  if (job->state == GURL_FAILED && job->too_large.load()) klog("%s: a reply too large was refused\n", what);
  return job->state == GURL_DONE;
}

std::string net_percent_encode(std::string_view s) { return gurl_percent_encode(s, "-._"); }

std::string net_json_escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Holds the job's id and not its pointer, because the job can be released while this reader still
// exists. Id 0 means no job, and then nothing is kept or let go.
KeptReply::KeptReply(gurl_job *job) : id_(job != nullptr ? job->id : 0) {
  if (job != nullptr) gurl_keep(job);
}

KeptReply::~KeptReply() {
  if (id_ != 0) gurl_let_go(id_);
}

KeptReply::KeptReply(KeptReply &&other) noexcept
    : at(other.at), steps(other.steps), dropped(other.dropped), id_(other.id_) {
  std::copy(std::begin(other.malformed), std::end(other.malformed), malformed);
  // Only one reader may own the job: without this, the destructor of the moved-from object would
  // let it go while the new one still reads.
  other.id_ = 0;
}

// The job is looked up anew on each call, so a reader must not hold the view across frames; once
// the job is gone, digest_records sees an empty reply and ends.
std::string_view KeptReply::bytes() const {
  const gurl_job *job = id_ != 0 ? gurl_get_job(id_) : nullptr;
  return job != nullptr ? gurl_result(job) : std::string_view();
}
