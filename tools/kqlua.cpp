// kqlua: runs a console-dialect script the way the console runs a cart, one budget slice
// at a time.
//   kqlua [--budget N] [--slices] [--list] [--openlibs] FILE
// The state gets the console's registrations of the dialect's library functions, plus three
// driver-only globals: printh(v) prints v's text, print(...) as the base library's, and
// yield(...) yields the script's coroutine. --openlibs (for tests of the carried library
// functions) first opens the base, coroutine and table libraries, which the console never
// opens.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/lua/lapi.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/ldebug.h"
#include "console/lua/llisting.h"
#include "console/lua/lobject.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/lua/lua.h"

using namespace kqlua;

namespace {

// printh(v): v's text and a newline on standard output.
int l_printh(lua_State* L) {
  char buf[KQ_NUMBUF];
  if (lua_gettop(L) < 1) {
    fputs("nil\n", stdout);
    return 0;
  }
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      zandev_fixed_to_string(buf, lua_tonumber(L, 1));
      fputs(buf, stdout);
      break;
    case LUA_TSTRING: {
      size_t len;
      const char* s = lua_tolstring(L, 1, &len);
      fwrite(s, 1, len, stdout);
      break;
    }
    case LUA_TNIL:
      fputs("nil", stdout);
      break;
    case LUA_TBOOLEAN:
      fputs(lua_toboolean(L, 1) ? "true" : "false", stdout);
      break;
    default:
      printf("%s: %p", lua_typename(L, lua_type(L, 1)), lua_topointer(L, 1));
      break;
  }
  fputc('\n', stdout);
  return 0;
}

struct FileText {
  std::string text;
  bool done = false;
};

const char* read_text(lua_State*, void* ud, size_t* size) {
  FileText* f = static_cast<FileText*>(ud);
  if (f->done) {
    *size = 0;
    return nullptr;
  }
  f->done = true;
  *size = f->text.size();
  return f->text.data();
}

void usage() {
  fprintf(stderr, "usage: kqlua [--budget N] [--slices] [--list] [--openlibs] FILE\n");
  exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long budget = -1;
  bool show_slices = false, list = false, openlibs = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
      char* end;
      budget = strtol(argv[++i], &end, 10);
      if (*end != '\0' || budget < 0 || budget > INT_MAX) usage();
    } else if (strcmp(argv[i], "--slices") == 0)
      show_slices = true;
    else if (strcmp(argv[i], "--list") == 0)
      list = true;
    else if (strcmp(argv[i], "--openlibs") == 0)
      openlibs = true;
    else if (argv[i][0] == '-' && argv[i][1] != '\0')
      usage();
    else if (file == nullptr)
      file = argv[i];
    else
      usage();
  }
  if (file == nullptr) usage();

  FileText src;
  {
    FILE* f = fopen(file, "rb");
    if (f == nullptr) {
      fprintf(stderr, "kqlua: cannot open %s\n", file);
      return 1;
    }
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) src.text.append(buf, n);
    fclose(f);
  }

  static KqAllocStats stats;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  if (L == nullptr) {
    fprintf(stderr, "kqlua: cannot create state\n");
    return 1;
  }
  if (openlibs) kq_open_stock_libs(L);
  kq_register_console_library(L);
  kq_register_console_system(L);
  // Driver-only: the console prints and yields through its runtime's API.
  lua_pushcfunction(L, luaB_print);
  lua_setglobal(L, "print");
  lua_pushcfunction(L, luaB_yield);
  lua_setglobal(L, "yield");
  lua_pushcfunction(L, l_printh);
  lua_setglobal(L, "printh");

  const char* base = strrchr(file, '/');
  std::string chunkname = std::string("@") + (base ? base + 1 : file);
  int status = lua_load(L, read_text, &src, chunkname.c_str(), "t");
  if (status != LUA_OK) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    lua_close(L);
    return 1;
  }
  if (list) {
    std::string out;
    luaP_list(L, getproto(L->top - 1), out);
    fwrite(out.data(), 1, out.size(), stdout);
    lua_close(L);
    return 0;
  }

  lua_State* co = lua_newthread(L);
  lua_pushvalue(L, -2);
  lua_xmove(L, co, 1);
  lua_reset_cpu_cycles();
  long slices = 0;
  int rc = 0;
  for (;;) {
    lua_set_cpu_cycles_slice_max(budget >= 0 ? (int)budget : INT_MAX);
    lua_cpu_prepare_for_slice();
    lua_cpu_prepare_for_resume();
    status = lua_resume(co, L, 0);
    slices++;
    if (status == LUA_YIELD) {
      *lua_yielded_to_escape_slice(co) = 0;
      lua_settop(co, 0);  // values of an explicit yield are dropped
      continue;
    }
    if (status != LUA_OK) {
      const char* msg = lua_tostring(co, -1);
      int tab = 0;
      int line = find_tab_line(zandev_runtime_line, &tab);
      fprintf(stderr, "runtime error line %d tab %d\n", line, tab);
      luaL_traceback(L, co, msg ? msg : "(error object is not a string)", 0);
      fprintf(stderr, "%s\n", lua_tostring(L, -1));
      rc = 1;
    }
    break;
  }
  fflush(stdout);
  if (show_slices) fprintf(stderr, "slices: %ld\n", slices);
  lua_close(L);
  return rc;
}
