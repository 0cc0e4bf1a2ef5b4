// libFuzzer target: any bytes as the replies of the online service (user data, single and
// bulk; score-channel records) and as the files the network layer reads at start
// (user_sessions.txt, the host lines of tarvolin_config.txt).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/fuzz/fuzz_files.h"
#include "workstation/kernel/boot.h"
#include "workstation/net/netconf.h"
#include "workstation/net/scoresub.h"
#include "workstation/net/session.h"

namespace {

const std::string &home() {
  static const std::string dir = fuzz_folder("tv_replies_fuzz");
  return dir;
}

void write_home_file(const char *name, const uint8_t *data, size_t size) {
  fuzz_write_file(home() + "/" + name, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 18)) return 0;
  std::snprintf(config.home, sizeof config.home, "%s", home().c_str());
  const std::string reply(reinterpret_cast<const char *>(data), size);
  mavuser_store_reply(reply, false);
  mavuser_store_reply(reply, true);
  if (scoresub *sub = get_scoresub("fuzz", "key", nullptr)) {
    scoresub_digest_reply(sub, reply);
    scoresub_item_count(sub);
  }
  write_home_file("user_sessions.txt", data, size);
  load_sessions();
  for (int i = 0; i < num_sessions(); i++) get_session(i);
  write_home_file("tarvolin_config.txt", data, size);
  net_read_settings();
  return 0;
}
