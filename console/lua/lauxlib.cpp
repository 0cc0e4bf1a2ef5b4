// Auxiliary functions for building host libraries of the console script language.
#include "console/lua/lauxlib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kqlua {

namespace {

// Whole numbers in messages are formatted as text first: the message formatter reads %d
// as a 16.16 value.
struct IntText {
  char s[24];
  explicit IntText(long long v) { std::snprintf(s, sizeof s, "%lld", v); }
};

// Levels of the thread's call stack: the highest level that exists (doubling search,
// then binary search).
int countlevels(lua_State* L) {
  lua_Debug ar;
  int li = 1, le = 1;
  while (lua_getstack(L, le, &ar)) {
    li = le;
    le *= 2;
  }
  while (li < le) {
    int m = (li + le) / 2;
    if (lua_getstack(L, m, &ar))
      li = m + 1;
    else
      le = m;
  }
  return le - 1;
}

// Searches the table on the stack top (and its string-keyed table values, to the given
// depth) for the object at objidx; on success leaves its name on the stack.
bool findfield(lua_State* L, int objidx, int level) {
  if (level == 0 || !lua_istable(L, -1)) return false;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      if (lua_rawequal(L, objidx, -1)) {
        lua_pop(L, 1);  // remove value (but keep name)
        return true;
      }
      if (findfield(L, objidx, level - 1)) {
        lua_remove(L, -2);  // remove table (but keep name)
        lua_pushliteral(L, ".");
        lua_insert(L, -2);  // place '.' between the two names
        lua_concat(L, 3);
        return true;
      }
    }
    lua_pop(L, 1);  // remove value
  }
  return false;
}

// Names a function by where the globals table holds it.
bool pushglobalfuncname(lua_State* L, lua_Debug* ar) {
  int top = lua_gettop(L);
  lua_getinfo(L, "f", ar);  // push function
  lua_pushglobaltable(L);
  if (findfield(L, top + 1, 2)) {
    lua_copy(L, -1, top + 1);  // move name to proper place
    lua_pop(L, 2);
    return true;
  }
  lua_settop(L, top);
  return false;
}

void pushfuncname(lua_State* L, lua_Debug* ar) {
  if (*ar->namewhat != '\0') {
    lua_pushfstring(L, "function " LUA_QS, ar->name);
  } else if (*ar->what == 'm') {
    lua_pushliteral(L, "main chunk");
  } else if (*ar->what == 'C') {
    if (pushglobalfuncname(L, ar)) {
      lua_pushfstring(L, "function " LUA_QS, lua_tostring(L, -1));
      lua_remove(L, -2);  // remove name
    } else {
      lua_pushliteral(L, "?");
    }
  } else {
    IntText line(ar->linedefined);
    lua_pushfstring(L, "function <%s:%s>", ar->short_src, line.s);
  }
}

constexpr int LEVELS1 = 12;  // size of the first part of the stack
constexpr int LEVELS2 = 10;  // size of the second part of the stack

[[noreturn]] int typeerror(lua_State* L, int narg, const char* tname) {
  const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
  luaL_argerror(L, narg, msg);
}

[[noreturn]] void tag_error(lua_State* L, int narg, int tag) { typeerror(L, narg, lua_typename(L, tag)); }

// Argument narg read through one of the lua_to*x conversions; a value it cannot convert is a
// "number expected" error.
template <class T>
T check_number_as(lua_State* L, int narg, T (*convert)(lua_State*, int, int*)) {
  int isnum;
  T d = convert(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

}  // namespace

void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level) {
  lua_Debug ar;
  int top = lua_gettop(L);
  int numlevels = countlevels(L1);
  int mark = (numlevels > LEVELS1 + LEVELS2) ? LEVELS1 : 0;
  if (msg) lua_pushfstring(L, "%s\n", msg);
  lua_pushliteral(L, "stack traceback:");
  while (lua_getstack(L1, level++, &ar)) {
    if (level == mark) {  // too many levels?
      lua_pushliteral(L, "\n\t...");
      level = numlevels - LEVELS2;  // and skip to last ones
    } else {
      lua_getinfo(L1, "Slnt", &ar);
      lua_pushfstring(L, "\n\t%s:", ar.short_src);
      if (ar.currentline > 0) {
        IntText line(ar.currentline);
        lua_pushfstring(L, "%s:", line.s);
      }
      lua_pushliteral(L, " in ");
      pushfuncname(L, &ar);
      if (ar.istailcall) lua_pushliteral(L, "\n\t(...tail calls...)");
      lua_concat(L, lua_gettop(L) - top);
    }
  }
  lua_concat(L, lua_gettop(L) - top);
}

int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) {  // no stack frame?
    IntText n(narg);
    luaL_error(L, "bad argument #%s (%s)", n.s, extramsg);
  }
  lua_getinfo(L, "n", &ar);
  if (std::strcmp(ar.namewhat, "method") == 0) {
    narg--;  // do not count `self'
    if (narg == 0) luaL_error(L, "calling " LUA_QS " on bad self (%s)", ar.name, extramsg);
  }
  if (ar.name == nullptr) ar.name = pushglobalfuncname(L, &ar) ? lua_tostring(L, -1) : "?";
  IntText n(narg);
  luaL_error(L, "bad argument #%s to " LUA_QS " (%s)", n.s, ar.name, extramsg);
}

void luaL_where(lua_State* L, int level) {
  lua_Debug ar;
  if (lua_getstack(L, level, &ar)) {  // check function at level
    lua_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {  // is there info?
      IntText line(ar.currentline);
      lua_pushfstring(L, "%s:%s: ", ar.short_src, line.s);
      zandev_runtime_line = ar.currentline;
      return;
    }
  }
  lua_pushliteral(L, "");  // else, no information available...
}

int luaL_error(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  lua_error(L);
  std::abort();  // lua_error does not return
}

int luaL_fileresult(lua_State* L, int stat, const char* fname) {
  int en = errno;  // calls to Lua API may change this value
  if (stat) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  if (fname)
    lua_pushfstring(L, "%s: %s", fname, std::strerror(en));
  else
    lua_pushstring(L, std::strerror(en));
  lua_pushinteger(L, en);
  return 3;
}

int luaL_execresult(lua_State* L, int stat) {
  const char* what = "exit";
  if (stat == -1) return luaL_fileresult(L, 0, nullptr);
  if (stat == 0) {
    lua_pushboolean(L, 1);
  } else {
    lua_pushnil(L);
  }
  lua_pushstring(L, what);
  lua_pushinteger(L, stat);
  return 3;
}

int luaL_newmetatable(lua_State* L, const char* tname) {
  luaL_getmetatable(L, tname);      // try to get metatable
  if (!lua_isnil(L, -1)) return 0;  // name already in use
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, tname);  // registry.name = metatable
  return 1;
}

void luaL_setmetatable(lua_State* L, const char* tname) {
  luaL_getmetatable(L, tname);
  lua_setmetatable(L, -2);
}

void* luaL_testudata(lua_State* L, int ud, const char* tname) {
  void* p = lua_touserdata(L, ud);
  if (p != nullptr) {
    if (lua_getmetatable(L, ud)) {
      luaL_getmetatable(L, tname);
      if (!lua_rawequal(L, -1, -2)) p = nullptr;  // not the same: wrong type
      lua_pop(L, 2);
      return p;
    }
  }
  return nullptr;
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
  void* p = luaL_testudata(L, ud, tname);
  if (p == nullptr) typeerror(L, ud, tname);
  return p;
}

int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]) {
  const char* name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
  for (int i = 0; lst[i]; i++)
    if (std::strcmp(lst[i], name) == 0) return i;
  luaL_argerror(L, narg, lua_pushfstring(L, "invalid option " LUA_QS, name));
}

void luaL_checkstack(lua_State* L, int space, const char* msg) {
  // keep some extra space to run error routines, if needed
  const int extra = LUA_MINSTACK;
  if (!lua_checkstack(L, space + extra)) {
    if (msg)
      luaL_error(L, "stack overflow (%s)", msg);
    else
      luaL_error(L, "stack overflow");
  }
}

void luaL_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
  const char* s = lua_tolstring(L, narg, len);
  if (!s) tag_error(L, narg, LUA_TSTRING);
  return s;
}

const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State* L, int narg) { return check_number_as(L, narg, lua_tonumberx); }

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) {
  return luaL_opt(L, luaL_checknumber, narg, def);
}

lua_Integer luaL_checkinteger(lua_State* L, int narg) { return check_number_as(L, narg, lua_tointegerx); }

lua_Unsigned luaL_checkunsigned(lua_State* L, int narg) { return check_number_as(L, narg, lua_tounsignedx); }

lua_Integer luaL_optinteger(lua_State* L, int narg, lua_Integer def) {
  return luaL_opt(L, luaL_checkinteger, narg, def);
}

lua_Unsigned luaL_optunsigned(lua_State* L, int narg, lua_Unsigned def) {
  return luaL_opt(L, luaL_checkunsigned, narg, def);
}

// ---- buffers -------------------------------------------------------------------------

namespace {
inline bool buffonstack(const luaL_Buffer* B) { return B->b != B->initb; }
}  // namespace

char* luaL_prepbuffsize(luaL_Buffer* B, size_t sz) {
  lua_State* L = B->L;
  if (B->size - B->n < sz) {                       // not enough space?
    size_t newsize = B->size * 2;                  // double buffer size
    if (newsize - B->n < sz) newsize = B->n + sz;  // not big enough?
    if (newsize < B->n || newsize - B->n < sz) luaL_error(L, "buffer too large");
    char* newbuff = static_cast<char*>(lua_newuserdata(L, newsize));
    std::memcpy(newbuff, B->b, B->n);
    if (buffonstack(B)) lua_remove(L, -2);  // remove old buffer
    B->b = newbuff;
    B->size = newsize;
  }
  return &B->b[B->n];
}

void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
  if (l == 0) return;
  char* b = luaL_prepbuffsize(B, l);
  std::memcpy(b, s, l);
  luaL_addsize(B, l);
}

void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, std::strlen(s)); }

void luaL_pushresult(luaL_Buffer* B) {
  lua_State* L = B->L;
  lua_pushlstring(L, B->b, B->n);
  if (buffonstack(B)) lua_remove(L, -2);  // remove old buffer
}

void luaL_pushresultsize(luaL_Buffer* B, size_t sz) {
  luaL_addsize(B, sz);
  luaL_pushresult(B);
}

void luaL_addvalue(luaL_Buffer* B) {
  lua_State* L = B->L;
  size_t l;
  const char* s = lua_tolstring(L, -1, &l);
  if (buffonstack(B)) lua_insert(L, -2);  // put value below buffer
  luaL_addlstring(B, s, l);
  lua_remove(L, buffonstack(B) ? -2 : -1);  // remove value
}

void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
  B->L = L;
  B->b = B->initb;
  B->n = 0;
  B->size = KQL_BUFFERSIZE;
}

char* luaL_buffinitsize(lua_State* L, luaL_Buffer* B, size_t sz) {
  luaL_buffinit(L, B);
  return luaL_prepbuffsize(B, sz);
}

// ---- references ----------------------------------------------------------------------

namespace {
constexpr int freelist = 0;  // index of the free-list head
}

int luaL_ref(lua_State* L, int t) {
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return LUA_REFNIL;  // `nil' has a unique fixed reference
  }
  t = lua_absindex(L, t);
  lua_rawgeti(L, t, freelist);  // get first free element
  int ref = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  if (ref != 0) {            // any free element?
    lua_rawgeti(L, t, ref);  // remove it from list
    lua_rawseti(L, t, freelist);
  } else {
    ref = static_cast<int>(lua_rawlen(L, t)) + 1;  // get a new reference
  }
  lua_rawseti(L, t, ref);
  return ref;
}

void luaL_unref(lua_State* L, int t, int ref) {
  if (ref > 0) {  // 0 is the free list's own slot
    t = lua_absindex(L, t);
    lua_rawgeti(L, t, freelist);
    lua_rawseti(L, t, ref);  // t[ref] = t[freelist]
    lua_pushinteger(L, ref);
    lua_rawseti(L, t, freelist);  // t[freelist] = ref
  }
}

// ---- loading -------------------------------------------------------------------------

namespace {

struct LoadF {
  int n;    // number of pre-read characters
  FILE* f;  // file being read
  char buff[LUAL_BUFFERSIZE];
};

const char* getF(lua_State*, void* ud, size_t* size) {
  LoadF* lf = static_cast<LoadF*>(ud);
  if (lf->n > 0) {  // are there pre-read characters to be read?
    *size = static_cast<size_t>(lf->n);
    lf->n = 0;
  } else {
    if (std::feof(lf->f)) return nullptr;
    *size = std::fread(lf->buff, 1, sizeof(lf->buff), lf->f);
  }
  return lf->buff;
}

int errfile(lua_State* L, const char* what, int fnameindex) {
  const char* serr = std::strerror(errno);
  const char* filename = lua_tostring(L, fnameindex) + 1;
  lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
  lua_remove(L, fnameindex);
  return LUA_ERRFILE;
}

int skipBOM(LoadF* lf) {
  const char* p = "\xEF\xBB\xBF";  // UTF-8 byte-order mark
  int c;
  lf->n = 0;
  do {
    c = std::getc(lf->f);
    if (c == EOF || c != *reinterpret_cast<const unsigned char*>(p++)) return c;
    lf->buff[lf->n++] = static_cast<char>(c);  // to be read by the parser
  } while (*p != '\0');
  lf->n = 0;  // prefix matched; discard it
  return std::getc(lf->f);
}

// A first line that starts with '#' is skipped (the line break stays, so line numbers do
// not change).
bool skipcomment(LoadF* lf, int* cp) {
  int c = *cp = skipBOM(lf);
  if (c == '#') {
    do {
      c = std::getc(lf->f);
    } while (c != EOF && c != '\n');
    *cp = std::getc(lf->f);  // skip end-of-line, if present
    return true;
  }
  return false;
}

struct LoadS {
  const char* s;
  size_t size;
};

const char* getS(lua_State*, void* ud, size_t* size) {
  LoadS* ls = static_cast<LoadS*>(ud);
  if (ls->size == 0) return nullptr;
  *size = ls->size;
  ls->size = 0;
  return ls->s;
}

}  // namespace

int luaL_loadfilex(lua_State* L, const char* filename, const char* mode) {
  LoadF lf;
  int c;
  int fnameindex = lua_gettop(L) + 1;  // index of filename on the stack
  if (filename == nullptr) {
    lua_pushliteral(L, "=stdin");
    lf.f = stdin;
  } else {
    lua_pushfstring(L, "@%s", filename);
    lf.f = std::fopen(filename, "r");
    if (lf.f == nullptr) return errfile(L, "open", fnameindex);
  }
  if (skipcomment(&lf, &c)) lf.buff[lf.n++] = '\n';  // keep line numbers right
  if (c == LUA_SIGNATURE[0] && filename) {           // binary file?
    lf.f = std::freopen(filename, "rb", lf.f);
    if (lf.f == nullptr) return errfile(L, "reopen", fnameindex);
    skipcomment(&lf, &c);  // re-read initial portion
  }
  if (c != EOF) lf.buff[lf.n++] = static_cast<char>(c);  // first character of the stream
  int status = lua_load(L, getF, &lf, lua_tostring(L, -1), mode);
  int readstatus = std::ferror(lf.f);
  if (filename) std::fclose(lf.f);
  if (readstatus) {
    lua_settop(L, fnameindex);  // ignore results from `lua_load'
    return errfile(L, "read", fnameindex);
  }
  lua_remove(L, fnameindex);
  return status;
}

int luaL_loadbufferx(lua_State* L, const char* buff, size_t size, const char* name, const char* mode) {
  LoadS ls{buff, size};
  return lua_load(L, getS, &ls, name ? name : "?", mode);
}

int luaL_loadstring(lua_State* L, const char* s) { return luaL_loadbuffer(L, s, std::strlen(s), s); }

// ---- metatables and values -----------------------------------------------------------

int luaL_getmetafield(lua_State* L, int obj, const char* event) {
  if (!lua_getmetatable(L, obj)) return 0;  // no metatable?
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);  // remove metatable and metafield
    return 0;
  }
  lua_remove(L, -2);  // remove only metatable
  return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
  obj = lua_absindex(L, obj);
  if (!luaL_getmetafield(L, obj, event)) return 0;  // no metafield?
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

int luaL_len(lua_State* L, int idx) {
  int isnum;
  lua_len(L, idx);
  int l = static_cast<int>(lua_tointegerx(L, -1, &isnum));
  if (!isnum) luaL_error(L, "object length is not a number");
  lua_pop(L, 1);  // remove object
  return l;
}

const char* luaL_tolstring(lua_State* L, int idx, size_t* len) {
  if (!luaL_callmeta(L, idx, "__tostring")) {  // no metafield?
    switch (lua_type(L, idx)) {
      case LUA_TNUMBER:
      case LUA_TSTRING:
        lua_pushvalue(L, idx);
        break;
      case LUA_TBOOLEAN:
        lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false");
        break;
      case LUA_TNIL:
        lua_pushliteral(L, "nil");
        break;
      default:
        lua_pushfstring(L, "%s: %p", luaL_typename(L, idx), lua_topointer(L, idx));
        break;
    }
  }
  return lua_tolstring(L, -1, len);
}

const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r) {
  const char* wild;
  size_t l = std::strlen(p);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while ((wild = std::strstr(s, p)) != nullptr) {
    luaL_addlstring(&b, s, static_cast<size_t>(wild - s));  // push prefix
    luaL_addstring(&b, r);                                  // push replacement in place of pattern
    s = wild + l;                                           // continue after `p'
  }
  luaL_addstring(&b, s);  // push last suffix
  luaL_pushresult(&b);
  return lua_tostring(L, -1);
}

void luaL_setfuncs(lua_State* L, const luaL_Reg* l, int nup) {
  luaL_checkstack(L, nup, "too many upvalues");
  for (; l->name != nullptr; l++) {                        // fill the table with given functions
    for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);  // copy upvalues to the top
    lua_pushcclosure(L, l->func, nup);
    lua_setfield(L, -(nup + 2), l->name);
  }
  lua_pop(L, nup);  // remove upvalues
}

int luaL_getsubtable(lua_State* L, int idx, const char* fname) {
  lua_getfield(L, idx, fname);
  if (lua_istable(L, -1)) return 1;  // table already there
  lua_pop(L, 1);                     // remove previous result
  idx = lua_absindex(L, idx);
  lua_newtable(L);
  lua_pushvalue(L, -1);         // copy to be left at top
  lua_setfield(L, idx, fname);  // assign new table to field
  return 0;                     // false, because did not find table there
}

void luaL_requiref(lua_State* L, const char* modname, lua_CFunction openf, int glb) {
  lua_pushcfunction(L, openf);
  lua_pushstring(L, modname);  // argument to open function
  lua_call(L, 1, 1);           // open module
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_pushvalue(L, -2);          // make copy of module (call result)
  lua_setfield(L, -2, modname);  // _LOADED[modname] = module
  lua_pop(L, 1);                 // remove _LOADED table
  if (glb) {
    lua_pushvalue(L, -1);       // copy of 'mod'
    lua_setglobal(L, modname);  // _G[modname] = module
  }
}

namespace {

void* l_alloc(void*, void* ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, nsize);
}

int panic(lua_State* L) {
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
  std::fflush(stderr);
  return 0;  // return to Lua to abort
}

}  // namespace

lua_State* luaL_newstate() {
  lua_State* L = lua_newstate(l_alloc, nullptr);
  if (L) lua_atpanic(L, &panic);
  return L;
}

void luaL_checkversion_(lua_State* L, lua_Number ver) {
  const lua_Number* v = lua_version(L);
  if (v != lua_version(nullptr)) {
    luaL_error(L, "multiple Lua VMs detected");
  } else if (*v != ver) {
    luaL_error(L, "version mismatch: app. needs %f, Lua core provides %f", kq_from_int(ver), kq_from_int(*v));
  }
  // check conversions number -> integer types
  lua_pushnumber(L, -(0x2a << 16));
  if (lua_tointeger(L, -1) != -0x2a || lua_tounsigned(L, -1) != static_cast<lua_Unsigned>(-0x2a))
    luaL_error(L, "bad conversion number->int; must recompile Lua with proper settings");
  lua_pop(L, 1);
}

}  // namespace kqlua
