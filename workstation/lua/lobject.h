// Tagged values and the records of every collectable object.
#ifndef TVLUA_LOBJECT_H
#define TVLUA_LOBJECT_H

#include <cstdarg>
#include "workstation/lua/llimits.h"
#include "workstation/lua/lua.h"

namespace tvlua {

// extra types for collectable non-values
#define LUA_TUPVAL LUA_NUMTYPES
#define LUA_TPROTO (LUA_NUMTYPES + 1)
#define LUA_TOTALTYPES (LUA_TPROTO + 2)

// tags: bits 0-3 the type, bits 4-5 the variant, bit 6 collectable
#define makevariant(t, v) ((t) | ((v) << 4))

struct GCObject;

union Value {
  GCObject *gc;
  void *p;
  lua_CFunction f;
  lua_Integer i;
  lua_Number n;
};

// Kept as a macro so that NodeKey can repeat this layout and put its key tag and chain link
// straight after tt_, where a TValue has only padding.
#define TValuefields \
  Value value_;      \
  lu_byte tt_

struct TValue {
  TValuefields;
};

#define val_(o) ((o)->value_)
#define valraw(o) (&val_(o))
#define rawtt(o) ((o)->tt_)
// Drops the variant and the collectable bit, while withvariant drops only the latter. If
// LUA_TSTRING is 4, a long string in a TValue has tag 4 + 16 + 64 = 84: withvariant gives 20 and
// novariant gives 4.
#define novariant(t) ((t)&0x0F)
#define withvariant(t) ((t)&0x3F)
#define ttypetag(o) withvariant(rawtt(o))
#define ttype(o) (novariant(rawtt(o)))
// Compares the whole tag byte, collectable bit included, so tests for collectable variants must
// wrap the expected tag in ctb().
#define checktag(o, t) (rawtt(o) == (t))
#define checktype(o, t) (ttype(o) == (t))

#define iscollectable(o) (rawtt(o) & BIT_ISCOLLECTABLE)
#define righttt(obj) (ttypetag(obj) == gcvalue(obj)->tt)
#define checkliveness(L, obj) ((void)L)

#define settt_(o, t) ((o)->tt_ = (t))

// Copies the two fields one by one, not the whole struct: when the target is a table node, a
// struct copy could overwrite the key tag and link lying in the padding of TValue. Each pointer
// argument is evaluated once. The expansion is a bare block, so it cannot stand unbraced before an
// else.
#define setobj(L, obj1, obj2)   \
  {                             \
    TValue *io1 = (obj1);       \
    const TValue *io2 = (obj2); \
    io1->value_ = io2->value_;  \
    settt_(io1, io2->tt_);      \
    (void)L;                    \
  }
#define setobjs2s(L, o1, o2) setobj(L, s2v(o1), s2v(o2))
#define setobj2s(L, o1, o2) setobj(L, s2v(o1), o2)
#define setobjt2t setobj
#define setobj2n setobj
#define setobj2t setobj

// stack slots
union StackValue {
  TValue val;
};
typedef StackValue *StkId;
#define s2v(o) (&(o)->val)

// nil
#define LUA_VNIL makevariant(LUA_TNIL, 0)
// The three nil variants all pass ttisnil, so code that must tell an empty slot or a missing key
// from a stored nil has to compare the full tag.
#define LUA_VEMPTY makevariant(LUA_TNIL, 1)
#define LUA_VABSTKEY makevariant(LUA_TNIL, 2)
#define ttisnil(v) checktype((v), LUA_TNIL)
#define ttisstrictnil(o) checktag((o), LUA_VNIL)
// Only the tag changes; the old bits stay in value_, which must not be read under a nil tag.
#define setnilvalue(obj) settt_(obj, LUA_VNIL)
#define isabstkey(v) checktag((v), LUA_VABSTKEY)
#define isnonstrictnil(v) (ttisnil(v) && !ttisstrictnil(v))
#define isempty(v) ttisnil(v)
#define ABSTKEYCONSTANT {NULL}, LUA_VABSTKEY
#define setempty(v) settt_(v, LUA_VEMPTY)

// booleans
#define LUA_VFALSE makevariant(LUA_TBOOLEAN, 0)
#define LUA_VTRUE makevariant(LUA_TBOOLEAN, 1)
#define ttisboolean(o) checktype((o), LUA_TBOOLEAN)
#define ttisfalse(o) checktag((o), LUA_VFALSE)
#define ttistrue(o) checktag((o), LUA_VTRUE)
// Any nil variant counts as false here, but the number 0 and the empty string count as true.
#define l_isfalse(o) (ttisfalse(o) || ttisnil(o))
// A boolean lives entirely in its tag, so value_ is left untouched.
#define setbfvalue(obj) settt_(obj, LUA_VFALSE)
#define setbtvalue(obj) settt_(obj, LUA_VTRUE)

// a collectable object x of type T, stored with variant tag v
#define setgcoref_(L, obj, T, x, v) \
  {                                 \
    TValue *io = (obj);             \
    T *x_ = (x);                    \
    val_(io).gc = obj2gco(x_);      \
    settt_(io, ctb(v));             \
    (void)L;                        \
  }

// threads
#define LUA_VTHREAD makevariant(LUA_TTHREAD, 0)
#define ttisthread(o) checktag((o), ctb(LUA_VTHREAD))
#define thvalue(o) check_exp(ttisthread(o), gco2th(val_(o).gc))
#define setthvalue(L, obj, x) setgcoref_(L, obj, lua_State, x, LUA_VTHREAD)
#define setthvalue2s(L, o, t) setthvalue(L, s2v(o), t)

// collectable objects
#define CommonHeader \
  GCObject *next;    \
  lu_byte tt;        \
  lu_byte marked

// The collectable records below start with these same fields, which lets one pointer type link
// them and read their tag before the real type is known. CommonHeader must therefore stay first in
// each of them.
struct GCObject {
  CommonHeader;
};

#define BIT_ISCOLLECTABLE (1 << 6)
#define ctb(t) ((t) | BIT_ISCOLLECTABLE)
#define gcvalue(o) check_exp(iscollectable(o), val_(o).gc)
#define gcvalueraw(v) ((v).gc)
// Takes the tag from the object's own header, for callers that hold only a generic pointer. The
// header tag lacks the collectable bit, so ctb() adds it.
#define setgcovalue(L, obj, x) \
  {                            \
    TValue *io = (obj);        \
    GCObject *i_g = (x);       \
    val_(io).gc = i_g;         \
    settt_(io, ctb(i_g->tt));  \
  }

// numbers
#define LUA_VNUMINT makevariant(LUA_TNUMBER, 0)
#define LUA_VNUMFLT makevariant(LUA_TNUMBER, 1)
#define ttisnumber(o) checktype((o), LUA_TNUMBER)
#define ttisfloat(o) checktag((o), LUA_VNUMFLT)
#define ttisinteger(o) checktag((o), LUA_VNUMINT)
// An integer is converted to float, so a large one may be rounded; use ivalue where the exact
// value matters. The argument is evaluated more than once.
#define nvalue(o) check_exp(ttisnumber(o), (ttisinteger(o) ? cast_num(ivalue(o)) : fltvalue(o)))
#define fltvalue(o) check_exp(ttisfloat(o), val_(o).n)
#define ivalue(o) check_exp(ttisinteger(o), val_(o).i)
#define fltvalueraw(v) ((v).n)
#define ivalueraw(v) ((v).i)
// stores x in the value's field and sets its tag t
#define setvalue_(obj, field, x, t) \
  {                                 \
    TValue *io = (obj);             \
    val_(io).field = (x);           \
    settt_(io, t);                  \
  }
#define setfltvalue(obj, x) setvalue_(obj, n, x, LUA_VNUMFLT)
// Leaves the tag alone, so the target must already hold a float. On an integer slot the float's
// bits would be read back as an integer.
#define chgfltvalue(obj, x) \
  {                         \
    TValue *io = (obj);     \
    val_(io).n = (x);       \
  }
#define setivalue(obj, x) setvalue_(obj, i, x, LUA_VNUMINT)
#define chgivalue(obj, x) \
  {                       \
    TValue *io = (obj);   \
    val_(io).i = (x);     \
  }

// strings
#define LUA_VSHRSTR makevariant(LUA_TSTRING, 0)
#define LUA_VLNGSTR makevariant(LUA_TSTRING, 1)
#define ttisstring(o) checktype((o), LUA_TSTRING)
#define ttisshrstring(o) checktag((o), ctb(LUA_VSHRSTR))
#define ttislngstring(o) checktag((o), ctb(LUA_VLNGSTR))
#define tsvalueraw(v) (gco2ts((v).gc))
#define tsvalue(o) check_exp(ttisstring(o), gco2ts(val_(o).gc))
// Short and long strings have different variants, so the tag comes from the string itself and not
// from a constant as with setgcoref_.
#define setsvalue(L, obj, x)   \
  {                            \
    TValue *io = (obj);        \
    TString *x_ = (x);         \
    val_(io).gc = obj2gco(x_); \
    settt_(io, ctb(x_->tt));   \
    (void)L;                   \
  }
#define setsvalue2s(L, o, s) setsvalue(L, s2v(o), s)
#define setsvalue2n setsvalue

struct TString {
  CommonHeader;
  lu_byte extra;   // reserved words for short strings; "has hash" for longs
  lu_byte shrlen;  // length for short strings
  unsigned int hash;
  union {
    size_t lnglen;          // length for long strings
    // Shares storage with lnglen, which is why a short string keeps its length in shrlen and why
    // tsslen must check the variant first.
    struct TString *hnext;  // linked list for hash table
  } u;
  char contents[1];
};

#define getstr(ts) ((ts)->contents)
#define svalue(o) getstr(tsvalue(o))
#define tsslen(s) ((s)->tt == LUA_VSHRSTR ? (s)->shrlen : (s)->u.lnglen)
#define vslen(o) tsslen(tsvalue(o))

// userdata
#define LUA_VLIGHTUSERDATA makevariant(LUA_TLIGHTUSERDATA, 0)
#define LUA_VUSERDATA makevariant(LUA_TUSERDATA, 0)
#define ttislightuserdata(o) checktag((o), LUA_VLIGHTUSERDATA)
#define ttisfulluserdata(o) checktag((o), ctb(LUA_VUSERDATA))
#define pvalue(o) check_exp(ttislightuserdata(o), val_(o).p)
#define uvalue(o) check_exp(ttisfulluserdata(o), gco2u(val_(o).gc))
#define pvalueraw(v) ((v).p)
#define setpvalue(obj, x) setvalue_(obj, p, x, LUA_VLIGHTUSERDATA)
#define setuvalue(L, obj, x) setgcoref_(L, obj, Udata, x, LUA_VUSERDATA)

union UValue {
  TValue uv;
  LUAI_MAXALIGN;
};

struct Table;

struct Udata {
  CommonHeader;
  unsigned short nuvalue;
  size_t len;
  struct Table *metatable;
  GCObject *gclist;
  UValue uv[1];
};

// Layout of a userdata without user values. The fields up to metatable must match Udata, but there
// is no gclist: the data block may begin where Udata would have it, so gclist must not be touched
// when nuvalue is 0.
struct Udata0 {
  CommonHeader;
  unsigned short nuvalue;
  size_t len;
  struct Table *metatable;
  union {
    LUAI_MAXALIGN;
  } bindata;
};

// Offset from the record's start to its raw data block. With nuv 0 it begins at bindata; with nuv
// 2 it begins two UValue slots after the start of uv.
#define udatamemoffset(nuv) \
  ((nuv) == 0 ? offsetof(Udata0, bindata) : offsetof(Udata, uv) + (sizeof(UValue) * (nuv)))
#define getudatamem(u) (cast_charp(u) + udatamemoffset((u)->nuvalue))
#define sizeudata(nuv, nb) (udatamemoffset(nuv) + (nb))

// prototypes
#define LUA_VPROTO makevariant(LUA_TPROTO, 0)

struct Upvaldesc {
  TString *name;
  lu_byte instack;
  lu_byte idx;
  lu_byte kind;
};

struct LocVar {
  TString *varname;
  int startpc;
  int endpc;
};

// Entries in lineinfo are signed bytes, so a jump of 300 lines cannot be stored there as a
// difference and needs an absolute pair like this.
struct AbsLineInfo {
  int pc;
  int line;
};

struct Proto {
  CommonHeader;
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int sizeabslineinfo;
  int linedefined;
  int lastlinedefined;
  TValue *k;
  Instruction *code;
  struct Proto **p;
  Upvaldesc *upvalues;
  ls_byte *lineinfo;
  AbsLineInfo *abslineinfo;
  LocVar *locvars;
  TString *source;
  GCObject *gclist;
};

// functions
#define LUA_VUPVAL makevariant(LUA_TUPVAL, 0)
#define LUA_VLCL makevariant(LUA_TFUNCTION, 0)  // Lua closure
#define LUA_VLCF makevariant(LUA_TFUNCTION, 1)  // light C function
#define LUA_VCCL makevariant(LUA_TFUNCTION, 2)  // C closure

#define ttisfunction(o) checktype(o, LUA_TFUNCTION)
// The mask 0x1F drops bit 5 and the collectable bit, so variants 0 and 2 both match. If
// LUA_TFUNCTION is 6, tags 70 and 102 both give 6, while a light C function, tag 22, stays 22 and
// fails.
#define ttisclosure(o) ((rawtt(o) & 0x1F) == LUA_VLCL)
#define ttisLclosure(o) checktag((o), ctb(LUA_VLCL))
#define ttislcf(o) checktag((o), LUA_VLCF)
#define ttisCclosure(o) checktag((o), ctb(LUA_VCCL))
#define isLfunction(o) ttisLclosure(o)
#define clvalue(o) check_exp(ttisclosure(o), gco2cl(val_(o).gc))
#define clLvalue(o) check_exp(ttisLclosure(o), gco2lcl(val_(o).gc))
#define fvalue(o) check_exp(ttislcf(o), val_(o).f)
#define clCvalue(o) check_exp(ttisCclosure(o), gco2ccl(val_(o).gc))
#define fvalueraw(v) ((v).f)
#define setclLvalue(L, obj, x) setgcoref_(L, obj, LClosure, x, LUA_VLCL)
#define setclLvalue2s(L, o, cl) setclLvalue(L, s2v(o), cl)
#define setfvalue(obj, x) setvalue_(obj, f, x, LUA_VLCF)
#define setclCvalue(L, obj, x) setgcoref_(L, obj, CClosure, x, LUA_VCCL)

struct UpVal {
  CommonHeader;
  lu_byte tbc;  // true if it represents a to-be-closed variable
  TValue *v;    // points to stack or to its own value
  union {
    struct {  // when open
      struct UpVal *next;
      // Address of the pointer that refers to this upvalue, so it can be unlinked without walking
      // the list.
      struct UpVal **previous;
    } open;
    // Overlays the open links, so the upvalue must leave the list before a value is written here.
    // Afterwards v has to point to this field, which lets readers go through v in both states.
    TValue value;  // when closed
  } u;
};

#define ClosureHeader \
  CommonHeader;       \
  lu_byte nupvalues;  \
  GCObject *gclist

struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TValue upvalue[1];
};

struct LClosure {
  ClosureHeader;
  struct Proto *p;
  // Lua closures hold pointers to UpVal records, so several closures can share one variable; a
  // CClosure holds its values inline.
  UpVal *upvals[1];
};

union Closure {
  CClosure c;
  LClosure l;
};

#define getproto(o) (clLvalue(o)->p)

// tables
#define LUA_VTABLE makevariant(LUA_TTABLE, 0)
#define ttistable(o) checktag((o), ctb(LUA_VTABLE))
#define hvalue(o) check_exp(ttistable(o), gco2t(val_(o).gc))
#define sethvalue(L, obj, x) setgcoref_(L, obj, Table, x, LUA_VTABLE)
#define sethvalue2s(L, o, h) sethvalue(L, s2v(o), h)

// Both members start with the same value fields, so i_val reads or writes the node's value in
// place without touching the key.
union Node {
  struct NodeKey {
    TValuefields;    // fields for value
    lu_byte key_tt;  // key type
    int next;        // for chaining
    Value key_val;   // key value
  } u;
  TValue i_val;  // direct access to node's value as a proper TValue
};

#define setnodekey(L, node, obj) \
  {                              \
    Node *n_ = (node);           \
    const TValue *io_ = (obj);   \
    n_->u.key_val = io_->value_; \
    n_->u.key_tt = io_->tt_;     \
    (void)L;                     \
  }
#define getnodekey(L, obj, node) \
  {                              \
    TValue *io_ = (obj);         \
    const Node *n_ = (node);     \
    io_->value_ = n_->u.key_val; \
    io_->tt_ = n_->u.key_tt;     \
    (void)L;                     \
  }

// Shares the flags byte with the absent-tagmethod bits. When set, alimit is not the real array
// size, so assigning 0 to the whole byte would also declare alimit real.
#define BITRAS (1 << 7)
#define isrealasize(t) (!((t)->flags & BITRAS))
#define setrealasize(t) ((t)->flags &= cast_byte(~BITRAS))
#define setnorealasize(t) ((t)->flags |= BITRAS)

struct Table {
  CommonHeader;
  lu_byte flags;        // 1<<p means tagmethod(p) is not present
  lu_byte lsizenode;    // log2 of size of 'node' array
  unsigned int alimit;  // "limit" of 'array' array
  TValue *array;
  Node *node;
  Node *lastfree;
  struct Table *metatable;
  GCObject *gclist;
};

#define keytt(node) ((node)->u.key_tt)
#define keyval(node) ((node)->u.key_val)
#define keyisnil(node) (keytt(node) == LUA_TNIL)
#define keyisinteger(node) (keytt(node) == LUA_VNUMINT)
#define keyival(node) (keyval(node).i)
#define keyisshrstr(node) (keytt(node) == ctb(LUA_VSHRSTR))
#define keystrval(node) (gco2ts(keyval(node).gc))
#define setnilkey(node) (keytt(node) = LUA_TNIL)
#define keyiscollectable(n) (keytt(n) & BIT_ISCOLLECTABLE)
#define gckey(n) (keyval(n).gc)
#define gckeyN(n) (keyiscollectable(n) ? gckey(n) : NULL)
// Replaces only the tag and keeps the old pointer in key_val. The new tag has no collectable bit,
// so gckeyN yields NULL for such a key.
#define setdeadkey(node) (keytt(node) = LUA_TDEADKEY)
#define keyisdead(node) (keytt(node) == LUA_TDEADKEY)
#define LUA_TDEADKEY (LUA_NUMTYPES + 2)

// Needs a power-of-two size, because the mask replaces a division: lmod(13, 8) is 13 & 7 = 5. Node
// arrays meet this since their size is stored as a log2.
#define lmod(s, size) (check_exp((size & (size - 1)) == 0, (cast_int((s) & ((size)-1)))))
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

#define UTF8BUFFSZ 8

int luaO_utf8esc(char *buff, unsigned long x);
int luaO_ceillog2(unsigned int x);
int luaO_rawarith(lua_State *L, int op, const TValue *p1, const TValue *p2, TValue *res);
// The bitwise operators, which work on integers only.
constexpr bool luaO_intonlyop(int op) { return (op >= LUA_OPBAND && op <= LUA_OPSHR) || op == LUA_OPBNOT; }
void luaO_arith(lua_State *L, int op, const TValue *p1, const TValue *p2, StkId res);
size_t luaO_str2num(const char *s, TValue *o);
int luaO_hexavalue(int c);
void luaO_tostring(lua_State *L, TValue *obj);
int luaO_tostringbuff(const TValue *obj, char *buff);  // returns length; buff >= MAXNUMBER2STR
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
void luaO_chunkid(char *out, const char *source, size_t srclen);

#define MAXNUMBER2STR 44

}  // namespace tvlua

#endif
