// What the network services share: the online hosts (settings with https defaults, read from
// the per-user "tarvolin_config.txt"), the program clock they time requests with, and the
// escaping of text that goes into queries, form bodies and JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct NetHosts {
  char web[256];         // user data and the key service ("/api/...")
  char channel[256];     // the real-time channel service ("/connect" and the endpoints it names)
  char cart_files[256];  // the cart library's file host (cart images)
  char cart_web[256];    // the cart library's web host (its download endpoint)
};
extern NetHosts net_hosts;

// The defaults, then the lines "web_host URL", "channel_host URL", "cart_file_host URL" and
// "cart_web_host URL" of the configuration file; a value that is not an http or https URL
// keeps the default. Trailing slashes are dropped (net_base). The line "http_size_limit BYTES" sets the
// size limit of every HTTP request and reply (64 MiB unless set; kept within 1 KiB .. 1 GiB); a
// process's own downloads are further kept within what a process can hold.
void net_read_settings();

// A base URL (a configured host, or an endpoint a service named) as it is kept: without
// trailing slashes, so that what is joined to it, here or by a program, has one "/" between.
std::string_view net_base(std::string_view url);
// The URL of `path` under `base`: the two joined by exactly one "/", whatever slashes the
// base ends with or the path starts with. Every URL of the online services is built so.
std::string net_url(std::string_view base, std::string_view path);

// Program-clock milliseconds; tests may replace the clock (nullptr restores it). net_stamp is
// the time to store: at least 1, as 0 means "none".
int64_t net_now();
int64_t net_stamp();
void net_set_clock(int64_t (*clock)());

// True when `url` lies under `base`: the same scheme, host and port, and a path that is the
// base's path or continues it after a "/". A URL with user information never matches, so
// "https://h.example@evil/" or "https://h.example.evil/" is not under "https://h.example".
bool url_within(std::string_view url, std::string_view base);

// A token or endpoint taken from a reply: 1 to 255 printable bytes without spaces (it goes
// into a header, a URL or a 256-byte field); anything else refuses the reply.
bool net_reply_value(std::string_view v);

// True when a reply names the user as a path segment ("/<user id>/").
bool reply_names_user(std::string_view reply, const char *user_id);

// The header line of every JSON body the services are sent.
inline constexpr char kNetJsonHeader[] = "Content-Type: application/json";

// Asks the channel service for a channel ("voknet/<user>" or "scoresub/<channel>") with a
// token: a POST of {"token":..,"channel":..} to "/connect" on the channel host.
struct gurl_job;
void net_post_connect(const char *token, const std::string &channel, void (*reply)(gurl_job *));
// The most a key or connect reply may hold: a few lines of tokens and an endpoint, 255
// characters each. A larger one is refused as it comes, before the main thread looks at it.
constexpr int64_t kNetTokenReplyLimit = 64 << 10;
// Whether a service's job is done (state 3); a reply refused for its size is told in the log
// under `what`.
bool net_reply_done(const gurl_job *job, const char *what);

// Every byte other than A-Z a-z 0-9 - . _ as %xx (query values and form fields).
std::string net_percent_encode(std::string_view s);
// A JSON string's content: quotes, backslashes and control bytes escaped.
std::string net_json_escape(std::string_view s);

// A service's reply read over several frames, so that no frame waits for a large one: the
// finished job is kept (its reply counted in what the jobs hold) until the reader is done or
// goes, and the reader's place in it travels along. Main thread only.
class KeptReply {
 public:
  explicit KeptReply(gurl_job *job);  // none: a reader of bytes the caller holds
  ~KeptReply();
  KeptReply(KeptReply &&other) noexcept;
  KeptReply &operator=(KeptReply &&other) = delete;
  KeptReply(const KeptReply &) = delete;
  // The reply's bytes; empty once its job is gone.
  std::string_view bytes() const;
  size_t at = 0;        // where reading goes on
  int64_t steps = 0;    // records or lines read so far (the reply is cut at its reader's bound)
  int64_t dropped = 0;  // of those, how many the reader could not keep
  // Malformed records or lines skipped, by the reader's code for what was wrong (0 .. 7): told
  // once per reply with their count, however many a peer sends.
  int64_t malformed[8] = {};

 private:
  int32_t id_ = 0;
};

// What one service call may spend on replies: so many records (or lines) and so many bytes.
// A frame's share stays a few milliseconds however large the replies waiting.
struct ReplyBudget {
  int64_t steps;
  int64_t bytes;
  bool left() const { return steps > 0 && bytes > 0; }
  void spend(int64_t n_bytes) {
    steps--;
    bytes -= n_bytes;
  }
};
