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
// keeps the default. A trailing slash is dropped. The line "http_size_limit BYTES" sets the
// size limit of every HTTP request and reply (64 MiB unless set; kept within 1 KiB .. 1 GiB); a
// process's own downloads are further kept within what a process can hold.
void net_read_settings();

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

// Every byte other than A-Z a-z 0-9 - . _ as %xx (query values and form fields).
std::string net_percent_encode(std::string_view s);
// A JSON string's content: quotes, backslashes and control bytes escaped.
std::string net_json_escape(std::string_view s);
