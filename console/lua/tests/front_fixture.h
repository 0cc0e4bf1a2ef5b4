// A console Lua state for front-end tests: compile text, list the code, lex tokens.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "console/lua/lcode.h"
#include "console/lua/llex.h"
#include "console/lua/llisting.h"
#include "console/lua/lobject.h"
#include "console/lua/lparser.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"
#include "console/lua/lua.h"
#include "console/lua/lzio.h"
#include "console/lua/tests/string_source.h"

namespace kqlua::test {

struct Front {
  KqAllocStats stats;
  lua_State* L = nullptr;

  Front() { L = lua_newstate(zandev_lua_alloc, &stats); }
  ~Front() { lua_close(L); }

  // Loads text (or a binary chunk); on success leaves the function on the stack and
  // returns "", else returns the error message.
  std::string load(const std::string& text, const char* name = "=t", const char* mode = "bt") {
    StringSource src{text.data(), text.size()};
    lua_settop(L, 0);
    int status = lua_load(L, read_string, &src, name, mode);
    if (status != LUA_OK) {
      std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
      lua_settop(L, 0);
      return msg;
    }
    return "";
  }

  const Proto* proto() { return clLvalue(L->top - 1)->p; }

  // The listing of the compiled text, or "error: <message>".
  std::string list(const std::string& text) {
    std::string err = load(text);
    if (!err.empty()) return "error: " + err;
    std::string out;
    luaP_list(L, proto(), out);
    lua_settop(L, 0);
    return out;
  }
};

// Runs the lexer over text and describes each token: numbered tokens by their spelling
// in luaX_tokens (with the value for names, strings and numerals), characters by 'c'.
struct LexRun {
  const char* text;
  std::string* out;
  Mbuffer buff;  // freed by the caller, also when lexing fails
};

inline int lex_all(lua_State* L) {
  auto* run = static_cast<LexRun*>(lua_touserdata(L, 1));
  StringSource src{run->text, std::strlen(run->text)};
  ZIO z;
  luaZ_init(L, &z, read_string, &src);
  LexState ls;
  FuncState fs;
  fs.h = luaH_new(L);
  sethvalue(L, L->top, fs.h);
  L->top++;
  ls.buff = &run->buff;
  luaX_setinput(L, &ls, &z, luaS_new(L, "=lex"), zgetc(&z));
  ls.fs = &fs;
  for (;;) {
    luaX_next(&ls);
    int t = ls.t.token;
    char item[96];
    if (t == TK_NAME || t == TK_STRING) {
      const TString* ts = ls.t.seminfo.ts;
      std::string v(getstr(ts), ts->tsv.len);
      std::snprintf(item, sizeof item, "%s(", luaX_tokens[t - FIRST_RESERVED]);
      *run->out += item;
      for (unsigned char c : v) {
        if (c < 32 || c >= 127) {
          std::snprintf(item, sizeof item, "\\%d", c);
          *run->out += item;
        } else {
          *run->out += static_cast<char>(c);
        }
      }
      *run->out += ") ";
    } else if (t == TK_NUMBER) {
      std::snprintf(item, sizeof item, "<number>(0x%x) ", static_cast<unsigned>(ls.t.seminfo.r));
      *run->out += item;
    } else if (t >= FIRST_RESERVED) {
      *run->out += luaX_tokens[t - FIRST_RESERVED];
      *run->out += ' ';
    } else {
      std::snprintf(item, sizeof item, "'%c' ", t);
      *run->out += item;
    }
    if (t == TK_EOS) break;
  }
  return 0;
}

// Token descriptions of text separated by blanks, or "error: <message>".
inline std::string lex(lua_State* L, const char* text) {
  std::string out;
  LexRun run{text, &out, {}};
  luaZ_initbuffer(L, &run.buff);
  lua_pushcfunction(L, lex_all);
  lua_pushlightuserdata(L, &run);
  int status = lua_pcall(L, 1, 0, 0);
  luaZ_freebuffer(L, &run.buff);
  if (status != LUA_OK) {
    std::string msg = "error: " + std::string(lua_tostring(L, -1));
    lua_settop(L, 0);
    return msg;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace kqlua::test
