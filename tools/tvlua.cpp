// tvlua: runs one script in a state of the workstation's dialect, slice after slice, as one
// process: with its RAM behind the peek operators and the RAM globals, and with the typed
// arrays.
//   tvlua [--budget N] [--slices] [--list] [--pre FILE] FILE [ARGS...]
// --pre runs a helper file first in the same state (a test folder's shared functions).
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "workstation/kernel/api.h"
#include "workstation/kernel/mem.h"
#include "workstation/gfx/install.h"
#include "workstation/gfx/print.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/llisting.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"
#include "workstation/userdata/userdata.h"

using namespace tvlua;

namespace {

struct Setup {
  int argc;
  char **argv;
  int script;  // index of FILE in argv
};

// Library opening and registration, run protected so that an error never aborts.
int setup(lua_State *L) {
  Setup *s = static_cast<Setup *>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  lua_pushcfunction(L, luaB_load);
  lua_setglobal(L, "load");
  api_add_c_functions(L);
  typed_array_services.add_userdata_metatable_functions(L);
  lua_createtable(L, s->argc - s->script, s->script + 1);
  for (int i = 0; i < s->argc; i++) {
    lua_pushstring(L, s->argv[i]);
    lua_rawseti(L, -2, i - s->script);
  }
  lua_setglobal(L, "arg");
  return 0;
}

int traceback(lua_State *L) {
  const char *msg = lua_tostring(L, 1);
  if (msg == nullptr) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      msg = lua_tostring(L, -1);
    } else {
      msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
  }
  luaL_traceback(L, L, msg, 1);
  return 1;
}

// Message and traceback of the failed thread, built protected; written to stderr.
void report(lua_State *L) {
  if (!lua_checkstack(L, 4)) {
    fprintf(stderr, "tvlua: error (no stack to report it)\n");
    return;
  }
  lua_pushcfunction(L, traceback);
  lua_rotate(L, -2, 1);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
    fprintf(stderr, "tvlua: error while reporting an error\n");
    return;
  }
  fprintf(stderr, "%s\n", lua_tostring(L, -1));
  fflush(stderr);
  lua_pop(L, 1);
}

bool read_file(const char *name, std::string &out) {
  FILE *f = fopen(name, "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// The one process whose RAM the script sees, current for the whole run.
struct OneProcess {
  Process *p = static_cast<Process *>(calloc(1, sizeof(Process)));
  OneProcess() {
    if (p == nullptr) abort();
    p->id = 1;
    ram_init(p);
    cproc = p;
  }
  ~OneProcess() {
    release_print(p);
    cproc = nullptr;
    ram_free(p);
    free(p);
  }
};

// Runs the helper file `name` to its end in one go, without a cycle budget; false (reported)
// when it fails.
bool run_prelude(lua_State *L, const char *name) {
  std::string code;
  if (!read_file(name, code)) {
    fprintf(stderr, "tvlua: cannot read %s: %s\n", name, strerror(errno));
    return false;
  }
  cpu_cycles = 0;
  cpu_cycles_max = INT32_MAX;
  std::string chunkname = std::string("@") + name;
  int status = luaL_loadbufferx(L, code.data(), code.size(), chunkname.c_str(), nullptr);
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
  if (status != LUA_OK) {
    report(L);
    return false;
  }
  return true;
}

int usage() {
  fprintf(stderr, "usage: tvlua [--budget N] [--slices] [--list] [--pre FILE] FILE [ARGS...]\n");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  long long budget = -1;
  bool show_slices = false, list = false;
  const char *pre = nullptr;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
    if (strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
      char *end;
      errno = 0;
      budget = strtoll(argv[++i], &end, 10);
      if (*end != '\0' || errno != 0 || budget < 0 || budget > INT32_MAX) return usage();
    } else if (strcmp(argv[i], "--slices") == 0) {
      show_slices = true;
    } else if (strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (strcmp(argv[i], "--pre") == 0 && i + 1 < argc) {
      pre = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  const char *file = argv[i];
  std::string code;
  if (!read_file(file, code)) {
    fprintf(stderr, "tvlua: cannot read %s: %s\n", file, strerror(errno));
    return 1;
  }
  gfx_install();
  userdata_install();
  mem_install_interpreter_services();
  OneProcess process;
  lua_State *L = luaL_newstate();
  if (L == nullptr) {
    fprintf(stderr, "tvlua: cannot create state: not enough memory\n");
    return 1;
  }
  Setup s{argc, argv, i};
  lua_pushcfunction(L, setup);
  lua_pushlightuserdata(L, &s);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    fprintf(stderr, "tvlua: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return 1;
  }
  if (pre != nullptr && !run_prelude(L, pre)) {
    lua_close(L);
    return 1;
  }
  std::string chunkname = std::string("@") + file;
  int status = luaL_loadbufferx(L, code.data(), code.size(), chunkname.c_str(), nullptr);
  if (status != LUA_OK) {
    report(L);
    lua_close(L);
    return 1;
  }
  if (list) {
    std::string out;
    luaP_listfunction(L, -1, out);
    fwrite(out.data(), 1, out.size(), stdout);
    lua_close(L);
    return 0;
  }
  // the script's arguments are also the main chunk's varargs, passed with the first resume
  int nargs = argc - i - 1;
  if (!lua_checkstack(L, nargs)) {
    fprintf(stderr, "tvlua: too many arguments\n");
    lua_close(L);
    return 1;
  }
  for (int a = i + 1; a < argc; a++) lua_pushstring(L, argv[a]);
  long long slices = 0;
  int rc = 0;
  for (;;) {
    int nres = 0;
    cpu_cycles = 0;
    cpu_cycles_max = budget < 0 ? INT32_MAX : static_cast<int32_t>(budget);
    cpu_superyielding = 0;
    status = lua_resume(L, L, nargs, &nres);
    nargs = 0;
    slices++;
    if (status == LUA_YIELD) {
      lua_pop(L, nres);  // values of a yield of the main thread go nowhere
      continue;
    }
    if (status != LUA_OK) {
      report(L);
      rc = 1;
    }
    break;
  }
  fflush(stdout);
  if (show_slices) fprintf(stderr, "slices: %lld\n", slices);
  lua_close(L);
  return rc;
}
