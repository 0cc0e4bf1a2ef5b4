// Type definitions for the objects of the console script language.
#pragma once

#include <cstdarg>

#include "console/lua/lfix.h"
#include "console/lua/llimits.h"
#include "console/lua/lua.h"

namespace kqlua {

// Extra tags for non-values.
#define LUA_TPROTO LUA_NUMTAGS
#define LUA_TUPVAL (LUA_NUMTAGS + 1)
#define LUA_TDEADKEY (LUA_NUMTAGS + 2)
#define LUA_TOTALTAGS (LUA_TUPVAL + 2)

// Variant bits 4-5 of a tag.
#define VARBITS (3 << 4)

// Function variants.
#define LUA_TLCL (LUA_TFUNCTION | (0 << 4))   // Lua closure
#define LUA_TLCF (LUA_TFUNCTION | (1 << 4))   // light C function
#define LUA_TCCL (LUA_TFUNCTION | (2 << 4))   // C closure
#define LUA_TFAST (LUA_TFUNCTION | (3 << 4))  // fast-call host function (0x36)

// String variants.
#define LUA_TSHRSTR (LUA_TSTRING | (0 << 4))
#define LUA_TLNGSTR (LUA_TSTRING | (1 << 4))

#define BIT_ISCOLLECTABLE (1 << 6)
#define ctb(t) ((t) | BIT_ISCOLLECTABLE)

union GCObject;

#define CommonHeader \
  GCObject* next;    \
  lu_byte tt;        \
  lu_byte marked

struct GCheader {
  CommonHeader;
};

union Value {
  GCObject* gc;
  void* p;
  int b;
  lua_CFunction f;
  lua_Number n;
};

#define TValuefields \
  Value value_;      \
  int tt_

struct TValue {
  TValuefields;
};
typedef TValue* StkId;

#define NILCONSTANT {NULL}, LUA_TNIL

#define val_(o) ((o)->value_)
#define num_(o) (val_(o).n)

#define rttype(o) ((o)->tt_)
#define novariant(x) ((x)&0x0F)
#define ttype(o) (rttype(o) & 0x3F)
#define ttypenv(o) (novariant(rttype(o)))

#define checktag(o, t) (rttype(o) == (t))
#define checktype(o, t) (ttypenv(o) == (t))
#define ttisnumber(o) checktag((o), LUA_TNUMBER)
#define ttisnil(o) checktag((o), LUA_TNIL)
#define ttisboolean(o) checktag((o), LUA_TBOOLEAN)
#define ttislightuserdata(o) checktag((o), LUA_TLIGHTUSERDATA)
#define ttisstring(o) checktype((o), LUA_TSTRING)
#define ttisshrstring(o) checktag((o), ctb(LUA_TSHRSTR))
#define ttislngstring(o) checktag((o), ctb(LUA_TLNGSTR))
#define ttistable(o) checktag((o), ctb(LUA_TTABLE))
#define ttisfunction(o) checktype(o, LUA_TFUNCTION)
#define ttisclosure(o) ((rttype(o) & 0x1F) == LUA_TFUNCTION)
#define ttisCclosure(o) checktag((o), ctb(LUA_TCCL))
#define ttisLclosure(o) checktag((o), ctb(LUA_TLCL))
#define ttislcf(o) checktag((o), LUA_TLCF)
#define ttisfast(o) checktag((o), LUA_TFAST)
#define ttisuserdata(o) checktag((o), ctb(LUA_TUSERDATA))
#define ttisthread(o) checktag((o), ctb(LUA_TTHREAD))
#define ttisdeadkey(o) checktag((o), LUA_TDEADKEY)

#define ttisequal(o1, o2) (rttype(o1) == rttype(o2))

#define nvalue(o) check_exp(ttisnumber(o), num_(o))
#define gcvalue(o) check_exp(iscollectable(o), val_(o).gc)
#define pvalue(o) check_exp(ttislightuserdata(o), val_(o).p)
#define rawtsvalue(o) check_exp(ttisstring(o), &val_(o).gc->ts)
#define tsvalue(o) (&rawtsvalue(o)->tsv)
#define rawuvalue(o) check_exp(ttisuserdata(o), &val_(o).gc->u)
#define uvalue(o) (&rawuvalue(o)->uv)
#define clvalue(o) check_exp(ttisclosure(o), &val_(o).gc->cl)
#define clLvalue(o) check_exp(ttisLclosure(o), &val_(o).gc->cl.l)
#define clCvalue(o) check_exp(ttisCclosure(o), &val_(o).gc->cl.c)
#define fvalue(o) (val_(o).f)
#define hvalue(o) check_exp(ttistable(o), &val_(o).gc->h)
#define bvalue(o) check_exp(ttisboolean(o), val_(o).b)
#define thvalue(o) check_exp(ttisthread(o), &val_(o).gc->th)
#define deadvalue(o) check_exp(ttisdeadkey(o), cast(void*, val_(o).gc))

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

#define iscollectable(o) (rttype(o) & BIT_ISCOLLECTABLE)

#define righttt(obj) (ttype(obj) == gcvalue(obj)->gch.tt)

#define checkliveness(g, obj) ((void)0)

#define settt_(o, t) ((o)->tt_ = (t))

#define setnvalue(obj, x)     \
  {                           \
    TValue* io_ = (obj);      \
    num_(io_) = (x);          \
    settt_(io_, LUA_TNUMBER); \
  }

#define setnilvalue(obj) settt_(obj, LUA_TNIL)

// stores x in the value's field and sets its tag t
#define setvalue_(obj, field, x, t) \
  {                                 \
    TValue* io_ = (obj);            \
    val_(io_).field = (x);          \
    settt_(io_, t);                 \
  }
#define setfvalue(obj, x) setvalue_(obj, f, x, LUA_TLCF)
#define setfastvalue(obj, x) setvalue_(obj, f, x, LUA_TFAST)
#define setpvalue(obj, x) setvalue_(obj, p, x, LUA_TLIGHTUSERDATA)
#define setbvalue(obj, x) setvalue_(obj, b, x, LUA_TBOOLEAN)

#define setgcovalue(L, obj, x)      \
  {                                 \
    TValue* io_ = (obj);            \
    GCObject* i_g = (x);            \
    val_(io_).gc = i_g;             \
    settt_(io_, ctb(gch(i_g)->tt)); \
  }

#define setsvalue(L, obj, x)            \
  {                                     \
    TValue* io_ = (obj);                \
    TString* x_ = (x);                  \
    val_(io_).gc = cast(GCObject*, x_); \
    settt_(io_, ctb(x_->tsv.tt));       \
    checkliveness(G(L), io_);           \
  }

// a collectable object x stored with type tag t
#define setgcotvalue_(obj, x, t)         \
  {                                      \
    TValue* io_ = (obj);                 \
    val_(io_).gc = cast(GCObject*, (x)); \
    settt_(io_, ctb(t));                 \
  }

#define setuvalue(L, obj, x) setgcotvalue_(obj, x, LUA_TUSERDATA)
#define setthvalue(L, obj, x) setgcotvalue_(obj, x, LUA_TTHREAD)
#define setclLvalue(L, obj, x) setgcotvalue_(obj, x, LUA_TLCL)
#define setclCvalue(L, obj, x) setgcotvalue_(obj, x, LUA_TCCL)
#define sethvalue(L, obj, x) setgcotvalue_(obj, x, LUA_TTABLE)

#define setdeadvalue(obj) settt_(obj, LUA_TDEADKEY)

#define setobj(L, obj1, obj2)   \
  {                             \
    const TValue* io2 = (obj2); \
    TValue* io1 = (obj1);       \
    io1->value_ = io2->value_;  \
    io1->tt_ = io2->tt_;        \
  }

#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define sethvalue2s sethvalue
#define setptvalue2s setptvalue
#define setobjt2t setobj
#define setobj2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue

#define luai_numeq(a, b) ((a) == (b))
#define luai_numlt(L, a, b) ((a) < (b))
#define luai_numle(L, a, b) ((a) <= (b))

typedef TValue* StkId;

// Strings. Short strings (at most LUAI_MAXSHORTLEN bytes) are interned.
union TString {
  L_Umaxalign dummy;
  struct {
    CommonHeader;
    lu_byte extra;  // reserved word index (short) or "has hash" (long)
    unsigned int hash;
    size_t len;
  } tsv;
};

#define getstr(ts) cast(const char*, (ts) + 1)
#define svalue(o) getstr(rawtsvalue(o))

// Full userdata.
union Udata {
  L_Umaxalign dummy;
  struct {
    CommonHeader;
    struct Table* metatable;
    struct Table* env;
    size_t len;
  } uv;
};

// Description of an upvalue of a function prototype.
struct Upvaldesc {
  TString* name;
  lu_byte instack;  // whether it is in the stack of the enclosing function
  lu_byte idx;      // index of the upvalue (in the stack or in the outer closure)
};

// Description of a local variable of a function prototype.
struct LocVar {
  TString* varname;
  int startpc;
  int endpc;
};

union Closure;

// Function prototypes.
struct Proto {
  CommonHeader;
  TValue* k;
  Instruction* code;
  struct Proto** p;
  int* lineinfo;
  LocVar* locvars;
  Upvaldesc* upvalues;
  union Closure* cache;
  TString* source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int linedefined;
  int lastlinedefined;
  GCObject* gclist;
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
};

// Upvalues.
struct UpVal {
  CommonHeader;
  TValue* v;  // points to the stack or to its own value
  union {
    TValue value;  // the value (when closed)
    struct {       // double linked list (when open)
      struct UpVal* prev;
      struct UpVal* next;
    } l;
  } u;
};

#define ClosureHeader \
  CommonHeader;       \
  lu_byte nupvalues;  \
  GCObject* gclist

struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TValue upvalue[1];
};

struct LClosure {
  ClosureHeader;
  struct Proto* p;
  UpVal* upvals[1];
};

union Closure {
  CClosure c;
  LClosure l;
};

#define isLfunction(o) ttisLclosure(o)
#define getproto(o) (clLvalue(o)->p)

// Tables.
union TKey {
  struct {
    TValuefields;
    struct Node* next;  // collision chain
  } nk;
  TValue tvk;
};

struct Node {
  TValue i_val;
  TKey i_key;
};

struct Table {
  CommonHeader;
  lu_byte flags;      // 1 << p means tag method p is known to be absent
  lu_byte lsizenode;  // log2 of the size of the node vector
  struct Table* metatable;
  TValue* array;
  Node* node;
  Node* lastfree;
  GCObject* gclist;
  int sizearray;
};

// `module' operation for hashing (size is always a power of 2)
#define lmod(s, size) (check_exp((size & (size - 1)) == 0, (cast(int, (s) & ((size)-1)))))

#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

#define luaO_nilobject (&luaO_nilobject_)

extern const TValue luaO_nilobject_;

int luaO_int2fb(unsigned int x);
int luaO_fb2int(int x);
int luaO_ceillog2(unsigned int x);
int luaO_hexavalue(int c);
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, size_t len);

// luaO_arith and luaO_str2d live in the fixed-point module (lfix.h).

}  // namespace kqlua
