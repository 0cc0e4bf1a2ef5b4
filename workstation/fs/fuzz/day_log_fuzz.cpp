// libFuzzer target: any bytes as a day log of the file history, read by the path table at
// start and by the queries (changes on a day, names in a folder then, contents then, days a
// path changed).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "engine/config.h"
#include "engine/fuzz/fuzz_files.h"
#include "workstation/fs/retrace.h"
#include "workstation/fs/retrace_internal.h"
#include "workstation/fs/services.h"
#include "workstation/kernel/buffer.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"

using namespace tvfs;

namespace {

// Everything that does not depend on the input is made once for the whole run: the folder,
// the services, the home setting and the Lua state the listings are pushed on.
struct Setup {
  std::string home = fuzz_folder("tv_day_log_fuzz");
  FsServices services = {.kelm_debug = [](const char *) {},
                         .retrace_setting = [] { return 1; },
                         .utc_seconds = [] { return int64_t{1714564800}; }};  // 2024-05-01 12:00
  tvlua::lua_State *L = tvlua::luaL_newstate();
  Setup() {
    std::filesystem::create_directories(home + "/retrace/2024-05");
    fs_set_services(&services);
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  }
};

}  // namespace

// Sixteen of the longest lines (many more short ones) reach every kind of record and their
// interplay; a longer log only repeats them.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_default_max_len(argc, argv, 16 * kLineMax);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 18)) return 0;
  static Setup setup;
  const std::string log = fuzz_write_file(setup.home + "/retrace/2024-05/01.log", data, size);
  restart_retrace_tbl();
  load_log(log.c_str());
  retrace_tbl_get("/d/f.lua");
  if (tvlua::lua_State *L = setup.L) {
    retrace_list_by_day(L, "/d/f.lua @ 2024-05-01");
    retrace_list_by_day(L, "/d @ 2024-05-01");
    retrace_list_by_folder_moment(L, "/d @ 2024-05-01 23:00:00");
    retrace_list_by_loc(L, "/d/f.lua");
    // The lists go with the run that made them, so that no run's memory is left for the leak
    // check of a later one to find.
    tvlua::lua_settop(L, 0);
    tvlua::lua_gc(L, LUA_GCCOLLECT, 0);
  }
  if (Buffer *b = retrace_fetch("/d/f.lua @ 2024-05-01 23:00:00")) destroy_buffer(b);
  retrace_get_attr("/d/f.lua @ 2024-05-01 23:00:00");
  invalidate_bloom_by_month(2024, 5);
  return 0;
}
