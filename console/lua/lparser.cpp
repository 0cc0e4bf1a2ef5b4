// Parser of the console script language: one pass from tokens to a function prototype.
#include "console/lua/lparser.h"

#include <climits>
#include <cstdio>

#include "console/lua/lcode.h"
#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lfunc.h"
#include "console/lua/lgc.h"
#include "console/lua/llex.h"
#include "console/lua/lmem.h"
#include "console/lua/lobject.h"
#include "console/lua/lopcodes.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"

namespace kqlua {

int zandev_last_line_number = -1;

// Maximum number of local variables per function (must be smaller than 250, due to the
// bytecode format).
#define MAXVARS 200

#define hasmultret(k) ((k) == VCALL || (k) == VVARARG)

// Nodes for block list (list of active blocks).
struct BlockCnt {
  BlockCnt* previous;  // chain
  short firstlabel;    // index of first label in this block
  short firstgoto;     // index of first pending goto in this block
  lu_byte nactvar;     // # active locals outside the block
  lu_byte upval;       // true if some variable in the block is an upvalue
  lu_byte isloop;      // true if `block' is a loop
};

namespace {

void statement(LexState* ls);
void expr(LexState* ls, expdesc* v);
BinOpr subexpr(LexState* ls, expdesc* v, int limit);

// Whole numbers in messages are formatted here (the message formatter reads %d as a
// 16.16 value).
struct IntText {
  char s[16];
  explicit IntText(int v) { std::snprintf(s, sizeof s, "%d", v); }
};

// A merged-program line as "line (tab)" pieces of text.
struct TabLine {
  IntText line;
  IntText tab;
  static int tab_of(int merged) {
    int tab = 0;
    find_tab_line(merged, &tab);
    return tab;
  }
  explicit TabLine(int merged) : line(find_tab_line(merged, nullptr)), tab(tab_of(merged)) {}
};

void anchor_token(LexState* ls) {
  // last token from outer function must be EOS
  if (ls->t.token == TK_NAME || ls->t.token == TK_STRING) {
    TString* ts = ls->t.seminfo.ts;
    luaX_newstring(ls, getstr(ts), ts->tsv.len);
  }
}

// Semantic error: the message carries no "near" part.
[[noreturn]] void semerror(LexState* ls, const char* msg) {
  ls->t.token = 0;
  luaX_syntaxerror(ls, msg);
}

[[noreturn]] void error_expected(LexState* ls, int token) {
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

[[noreturn]] void errorlimit(FuncState* fs, int limit, const char* what) {
  lua_State* L = fs->ls->L;
  int line = fs->f->linedefined;
  const char* where;
  if (line == 0) {
    where = "main function";
  } else {
    TabLine tl(line);
    where = luaO_pushfstring(L, "function at line %s (tab %s)", tl.line.s, tl.tab.s);
  }
  IntText lim(limit);
  const char* msg = luaO_pushfstring(L, "too many %s (limit is %s) in %s", what, lim.s, where);
  luaX_syntaxerror(fs->ls, msg);
}

void checklimit(FuncState* fs, int v, int l, const char* what) {
  if (v > l) errorlimit(fs, l, what);
}

bool testnext(LexState* ls, int c) {
  if (ls->t.token == c) {
    luaX_next(ls);
    return true;
  }
  return false;
}

void check(LexState* ls, int c) {
  if (ls->t.token != c) error_expected(ls, c);
}

void checknext(LexState* ls, int c) {
  check(ls, c);
  luaX_next(ls);
}

void check_condition(LexState* ls, bool c, const char* msg) {
  if (!c) luaX_syntaxerror(ls, msg);
}

void check_match(LexState* ls, int what, int who, int where) {
  if (!testnext(ls, what)) {
    if (where == ls->linenumber) {
      error_expected(ls, what);
    } else {
      TabLine tl(where);
      const char* swhat = luaX_token2str(ls, what);
      const char* swho = luaX_token2str(ls, who);
      luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected (to close %s at line %s (tab %s))", swhat,
                                            swho, tl.line.s, tl.tab.s));
    }
  }
}

TString* str_checkname(LexState* ls) {
  check(ls, TK_NAME);
  TString* ts = ls->t.seminfo.ts;
  luaX_next(ls);
  return ts;
}

void init_exp(expdesc* e, expkind k, int i) {
  e->f = e->t = NO_JUMP;
  e->k = k;
  e->u.info = i;
}

void codestring(LexState* ls, expdesc* e, TString* s) { init_exp(e, VK, luaK_stringK(ls->fs, s)); }

void checkname(LexState* ls, expdesc* e) { codestring(ls, e, str_checkname(ls)); }

int registerlocalvar(LexState* ls, TString* varname) {
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  int oldsize = f->sizelocvars;
  luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, LocVar, SHRT_MAX, "local variables");
  while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
  f->locvars[fs->nlocvars].varname = varname;
  luaC_objbarrier(ls->L, f, varname);
  return fs->nlocvars++;
}

void new_localvar(LexState* ls, TString* name) {
  FuncState* fs = ls->fs;
  Dyndata* dyd = ls->dyd;
  int reg = registerlocalvar(ls, name);
  checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
  luaM_growvector(ls->L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, Vardesc, MAX_INT,
                  "local variables");
  dyd->actvar.arr[dyd->actvar.n++].idx = cast(short, reg);
}

template <size_t N>
void new_localvarliteral(LexState* ls, const char (&name)[N]) {
  new_localvar(ls, luaX_newstring(ls, name, N - 1));
}

LocVar* getlocvar(FuncState* fs, int i) {
  int idx = fs->ls->dyd->actvar.arr[fs->firstlocal + i].idx;
  return &fs->f->locvars[idx];
}

void adjustlocalvars(LexState* ls, int nvars) {
  FuncState* fs = ls->fs;
  fs->nactvar = cast_byte(fs->nactvar + nvars);
  for (; nvars; nvars--) getlocvar(fs, fs->nactvar - nvars)->startpc = fs->pc;
}

void removevars(FuncState* fs, int tolevel) {
  fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
  while (fs->nactvar > tolevel) getlocvar(fs, --fs->nactvar)->endpc = fs->pc;
}

int searchupvalue(FuncState* fs, TString* name) {
  Upvaldesc* up = fs->f->upvalues;
  for (int i = 0; i < fs->nups; i++)
    if (luaS_eqstr(up[i].name, name)) return i;
  return -1;
}

int newupvalue(FuncState* fs, TString* name, expdesc* v) {
  Proto* f = fs->f;
  int oldsize = f->sizeupvalues;
  checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
  luaM_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, Upvaldesc, MAXUPVAL, "upvalues");
  while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = nullptr;
  f->upvalues[fs->nups].instack = (v->k == VLOCAL);
  f->upvalues[fs->nups].idx = cast_byte(v->u.info);
  f->upvalues[fs->nups].name = name;
  luaC_objbarrier(fs->ls->L, f, name);
  return fs->nups++;
}

int searchvar(FuncState* fs, TString* n) {
  for (int i = cast_int(fs->nactvar) - 1; i >= 0; i--)
    if (luaS_eqstr(n, getlocvar(fs, i)->varname)) return i;
  return -1;
}

// Marks the block where a variable at the given level was defined (to emit close
// instructions later).
void markupval(FuncState* fs, int level) {
  BlockCnt* bl = fs->bl;
  while (bl->nactvar > level) bl = bl->previous;
  bl->upval = 1;
}

// Finds a variable with the given name; a global yields VVOID.
int singlevaraux(FuncState* fs, TString* n, expdesc* var, int base) {
  if (fs == nullptr) return VVOID;
  int v = searchvar(fs, n);
  if (v >= 0) {
    init_exp(var, VLOCAL, v);
    if (!base) markupval(fs, v);  // local will be used as an upval
    return VLOCAL;
  }
  int idx = searchupvalue(fs, n);
  if (idx < 0) {
    if (singlevaraux(fs->prev, n, var, 0) == VVOID) return VVOID;
    idx = newupvalue(fs, n, var);
  }
  init_exp(var, VUPVAL, idx);
  return VUPVAL;
}

void singlevar_named(LexState* ls, TString* varname, expdesc* var) {
  FuncState* fs = ls->fs;
  if (singlevaraux(fs, varname, var, 1) == VVOID) {  // global name?
    expdesc key;
    singlevaraux(fs, ls->envn, var, 1);  // get environment variable
    codestring(ls, &key, varname);
    luaK_indexed(fs, var, &key);  // env[varname]
  }
}

void singlevar(LexState* ls, expdesc* var) { singlevar_named(ls, str_checkname(ls), var); }

void adjust_assign(LexState* ls, int nvars, int nexps, expdesc* e) {
  FuncState* fs = ls->fs;
  int extra = nvars - nexps;
  if (hasmultret(e->k)) {
    extra++;  // includes call itself
    if (extra < 0) extra = 0;
    luaK_setreturns(fs, e, extra);
    if (extra > 1) luaK_reserveregs(fs, extra - 1);
  } else {
    if (e->k != VVOID) luaK_exp2nextreg(fs, e);
    if (extra > 0) {
      int reg = fs->freereg;
      luaK_reserveregs(fs, extra);
      luaK_nil(fs, reg, extra);
    }
  }
}

void enterlevel(LexState* ls) {
  lua_State* L = ls->L;
  ++L->nCcalls;
  checklimit(ls->fs, L->nCcalls, LUAI_MAXCCALLS, "C levels");
}

inline void leavelevel(LexState* ls) { ls->L->nCcalls--; }

void closegoto(LexState* ls, int g, Labeldesc* label) {
  FuncState* fs = ls->fs;
  Labellist* gl = &ls->dyd->gt;
  Labeldesc* gt = &gl->arr[g];
  if (gt->nactvar < label->nactvar) {
    TString* vname = getlocvar(fs, gt->nactvar)->varname;
    TabLine tl(gt->line);
    const char* msg =
        luaO_pushfstring(ls->L, "<goto %s> at line %s (tab %s) jumps into the scope of local " LUA_QS,
                         getstr(gt->name), tl.line.s, tl.tab.s, getstr(vname));
    semerror(ls, msg);
  }
  luaK_patchlist(fs, gt->pc, label->pc);
  for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];  // remove goto
  gl->n--;
}

// Tries to close a goto with the labels of the current block.
bool findlabel(LexState* ls, int g) {
  BlockCnt* bl = ls->fs->bl;
  Dyndata* dyd = ls->dyd;
  Labeldesc* gt = &dyd->gt.arr[g];
  for (int i = bl->firstlabel; i < dyd->label.n; i++) {
    Labeldesc* lb = &dyd->label.arr[i];
    if (luaS_eqstr(lb->name, gt->name)) {
      if (gt->nactvar > lb->nactvar && (bl->upval || dyd->label.n > bl->firstlabel))
        luaK_patchclose(ls->fs, gt->pc, lb->nactvar);
      closegoto(ls, g, lb);
      return true;
    }
  }
  return false;
}

int newlabelentry(LexState* ls, Labellist* l, TString* name, int line, int pc) {
  int n = l->n;
  luaM_growvector(ls->L, l->arr, n, l->size, Labeldesc, SHRT_MAX, "labels/gotos");
  l->arr[n].name = name;
  l->arr[n].line = line;
  l->arr[n].nactvar = ls->fs->nactvar;
  l->arr[n].pc = pc;
  l->n++;
  return n;
}

// Solves the pending gotos of the current block that match a new label.
void findgotos(LexState* ls, Labeldesc* lb) {
  Labellist* gl = &ls->dyd->gt;
  int i = ls->fs->bl->firstgoto;
  while (i < gl->n) {
    if (luaS_eqstr(gl->arr[i].name, lb->name))
      closegoto(ls, i, lb);
    else
      i++;
  }
}

// Moves the pending gotos of a closing block to the outer level, closing upvalues.
void movegotosout(FuncState* fs, BlockCnt* bl) {
  int i = bl->firstgoto;
  Labellist* gl = &fs->ls->dyd->gt;
  while (i < gl->n) {
    Labeldesc* gt = &gl->arr[i];
    if (gt->nactvar > bl->nactvar) {
      if (bl->upval) luaK_patchclose(fs, gt->pc, bl->nactvar);
      gt->nactvar = bl->nactvar;
    }
    if (!findlabel(fs->ls, i)) i++;
  }
}

void enterblock(FuncState* fs, BlockCnt* bl, lu_byte isloop) {
  bl->isloop = isloop;
  bl->nactvar = fs->nactvar;
  bl->firstlabel = cast(short, fs->ls->dyd->label.n);
  bl->firstgoto = cast(short, fs->ls->dyd->gt.n);
  bl->upval = 0;
  bl->previous = fs->bl;
  fs->bl = bl;
}

// Creates the label "break" at the end of a loop, closing its pending breaks.
void breaklabel(LexState* ls) {
  TString* n = luaS_new(ls->L, "break");
  int l = newlabelentry(ls, &ls->dyd->label, n, 0, ls->fs->pc);
  findgotos(ls, &ls->dyd->label.arr[l]);
}

[[noreturn]] void undefgoto(LexState* ls, Labeldesc* gt) {
  const char* msg;
  if (isreserved(gt->name)) {
    IntText line(find_tab_line(gt->line, nullptr));
    msg = luaO_pushfstring(ls->L, "<%s> at line %s not inside a loop", getstr(gt->name), line.s);
  } else {
    TabLine tl(gt->line);
    msg = luaO_pushfstring(ls->L, "no visible label " LUA_QS " for <goto> at line %s (tab %s)",
                           getstr(gt->name), tl.line.s, tl.tab.s);
  }
  semerror(ls, msg);
}

void leaveblock(FuncState* fs) {
  BlockCnt* bl = fs->bl;
  LexState* ls = fs->ls;
  if (bl->previous && bl->upval) {
    // a 'jump to here' that closes upvalues
    int j = luaK_jump(fs);
    luaK_patchclose(fs, j, bl->nactvar);
    luaK_patchtohere(fs, j);
  }
  if (bl->isloop) breaklabel(ls);  // close pending breaks
  fs->bl = bl->previous;
  removevars(fs, bl->nactvar);
  fs->freereg = fs->nactvar;          // free registers
  ls->dyd->label.n = bl->firstlabel;  // remove local labels
  if (bl->previous)
    movegotosout(fs, bl);
  else if (bl->firstgoto < ls->dyd->gt.n)
    undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

Proto* addprototype(LexState* ls) {
  lua_State* L = ls->L;
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  if (fs->np >= f->sizep) {
    int oldsize = f->sizep;
    luaM_growvector(L, f->p, fs->np, f->sizep, Proto*, MAXARG_Bx, "functions");
    while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
  }
  Proto* clp = luaF_newproto(L);
  f->p[fs->np++] = clp;
  luaC_objbarrier(L, f, clp);
  return clp;
}

void codeclosure(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs->prev;
  init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, fs->np - 1));
  luaK_exp2nextreg(fs, v);  // fix it at the last register
}

void open_func(LexState* ls, FuncState* fs, BlockCnt* bl) {
  lua_State* L = ls->L;
  Proto* f = fs->f;
  *fs = FuncState{};  // no code, constants, locals or blocks yet
  fs->f = f;
  fs->prev = ls->fs;
  fs->ls = ls;
  ls->fs = fs;
  fs->jpc = NO_JUMP;
  fs->firstlocal = ls->dyd->actvar.n;
  f->source = ls->source;
  f->maxstacksize = 2;  // registers 0/1 are always valid
  fs->h = luaH_new(L);
  // anchor the constant cache so it is not collected
  sethvalue2s(L, L->top, fs->h);
  incr_top(L);
  enterblock(fs, bl, 0);
}

void close_func(LexState* ls) {
  lua_State* L = ls->L;
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  luaK_ret(fs, 0, 0);  // final return
  leaveblock(fs);
  luaM_reallocvector(L, f->code, f->sizecode, fs->pc, Instruction);
  f->sizecode = fs->pc;
  luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc, int);
  f->sizelineinfo = fs->pc;
  luaM_reallocvector(L, f->k, f->sizek, fs->nk, TValue);
  f->sizek = fs->nk;
  luaM_reallocvector(L, f->p, f->sizep, fs->np, Proto*);
  f->sizep = fs->np;
  luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars, LocVar);
  f->sizelocvars = fs->nlocvars;
  luaM_reallocvector(L, f->upvalues, f->sizeupvalues, fs->nups, Upvaldesc);
  f->sizeupvalues = fs->nups;
  ls->fs = fs->prev;
  // last token read was anchored in defunct function; must re-anchor it
  anchor_token(ls);
  L->top--;  // pop the constant cache
  luaC_checkGC(L);
}

// Tokens that end a statement list; "<eol>" ends the body of a one-line construct.
bool block_follow(LexState* ls, bool withuntil) {
  switch (ls->t.token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_EOS:
    case TK_EOL:
      return true;
    case TK_UNTIL:
      return withuntil;
    default:
      return false;
  }
}

void statlist(LexState* ls) {
  while (!block_follow(ls, true)) {
    if (ls->t.token == TK_RETURN) {
      statement(ls);
      return;  // 'return' must be last statement
    }
    statement(ls);
  }
}

void fieldsel(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs;
  expdesc key;
  luaK_exp2anyregup(fs, v);
  luaX_next(ls);  // skip the dot or colon
  checkname(ls, &key);
  luaK_indexed(fs, v, &key);
}

void yindex(LexState* ls, expdesc* v) {
  luaX_next(ls);  // skip the '['
  expr(ls, v);
  luaK_exp2val(ls->fs, v);
  checknext(ls, ']');
}

struct ConsControl {
  expdesc v;    // last list item read
  expdesc* t;   // table descriptor
  int nh;       // total number of `record' elements
  int na;       // total number of array elements
  int tostore;  // number of array elements pending to be stored
};

void recfield(LexState* ls, ConsControl* cc) {
  FuncState* fs = ls->fs;
  int reg = ls->fs->freereg;
  expdesc key, val;
  if (ls->t.token == TK_NAME) {
    checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
    checkname(ls, &key);
  } else {
    yindex(ls, &key);
  }
  cc->nh++;
  checknext(ls, '=');
  int rkkey = luaK_exp2RK(fs, &key);
  expr(ls, &val);
  luaK_codeABC(fs, OP_SETTABLE, cc->t->u.info, rkkey, luaK_exp2RK(fs, &val));
  fs->freereg = cast_byte(reg);  // free registers
}

void closelistfield(FuncState* fs, ConsControl* cc) {
  if (cc->v.k == VVOID) return;  // there is no list item
  luaK_exp2nextreg(fs, &cc->v);
  cc->v.k = VVOID;
  if (cc->tostore == LFIELDS_PER_FLUSH) {
    luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);  // flush
    cc->tostore = 0;
  }
}

void lastlistfield(FuncState* fs, ConsControl* cc) {
  if (cc->tostore == 0) return;
  if (hasmultret(cc->v.k)) {
    luaK_setmultret(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
    cc->na--;  // do not count last expression (unknown number of elements)
  } else {
    if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
  }
}

void listfield(LexState* ls, ConsControl* cc) {
  expr(ls, &cc->v);
  checklimit(ls->fs, cc->na, MAX_INT, "items in a constructor");
  cc->na++;
  cc->tostore++;
}

void field(LexState* ls, ConsControl* cc) {
  switch (ls->t.token) {
    case TK_NAME:
      if (luaX_lookahead(ls) != '=')
        listfield(ls, cc);
      else
        recfield(ls, cc);
      break;
    case '[':
      recfield(ls, cc);
      break;
    default:
      listfield(ls, cc);
      break;
  }
}

void constructor(LexState* ls, expdesc* t) {
  FuncState* fs = ls->fs;
  int line = ls->linenumber;
  int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
  ConsControl cc;
  cc.na = cc.nh = cc.tostore = 0;
  cc.t = t;
  init_exp(t, VRELOCABLE, pc);
  init_exp(&cc.v, VVOID, 0);
  luaK_exp2nextreg(ls->fs, t);  // fix it at stack top
  checknext(ls, '{');
  do {
    if (ls->t.token == '}') break;
    closelistfield(fs, &cc);
    field(ls, &cc);
  } while (testnext(ls, ',') || testnext(ls, ';'));
  check_match(ls, '}', '{', line);
  lastlistfield(fs, &cc);
  SETARG_B(fs->f->code[pc], luaO_int2fb(cc.na));  // initial array size
  SETARG_C(fs->f->code[pc], luaO_int2fb(cc.nh));  // initial table size
}

void parlist(LexState* ls) {
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  int nparams = 0;
  f->is_vararg = 0;
  if (ls->t.token != ')') {
    do {
      switch (ls->t.token) {
        case TK_NAME:
          new_localvar(ls, str_checkname(ls));
          nparams++;
          break;
        case TK_DOTS:
          luaX_next(ls);
          f->is_vararg = 1;
          break;
        default:
          luaX_syntaxerror(ls, "<name> or " LUA_QL("...") " expected");
      }
    } while (!f->is_vararg && testnext(ls, ','));
  }
  adjustlocalvars(ls, nparams);
  f->numparams = cast_byte(fs->nactvar);
  luaK_reserveregs(fs, fs->nactvar);  // reserve registers for parameters
}

void body(LexState* ls, expdesc* e, bool ismethod, int line) {
  FuncState new_fs;
  BlockCnt bl;
  new_fs.f = addprototype(ls);
  new_fs.f->linedefined = line;
  open_func(ls, &new_fs, &bl);
  if (ismethod) {
    new_localvarliteral(ls, "self");
    adjustlocalvars(ls, 1);
  }
  checknext(ls, '(');
  parlist(ls);
  checknext(ls, ')');
  statlist(ls);
  new_fs.f->lastlinedefined = ls->linenumber;
  check_match(ls, TK_END, TK_FUNCTION, line);
  codeclosure(ls, e);
  close_func(ls);
}

int explist(LexState* ls, expdesc* v) {
  int n = 1;
  expr(ls, v);
  while (testnext(ls, ',')) {
    luaK_exp2nextreg(ls->fs, v);
    expr(ls, v);
    n++;
  }
  return n;
}

void funcargs(LexState* ls, expdesc* f, int line) {
  FuncState* fs = ls->fs;
  expdesc args;
  switch (ls->t.token) {
    case '(': {
      luaX_next(ls);
      if (ls->t.token == ')') {
        args.k = VVOID;
      } else {
        explist(ls, &args);
        luaK_setmultret(fs, &args);
      }
      check_match(ls, ')', '(', line);
      break;
    }
    case '{':
      constructor(ls, &args);
      break;
    case TK_STRING:
      codestring(ls, &args, ls->t.seminfo.ts);
      luaX_next(ls);
      break;
    default:
      luaX_syntaxerror(ls, "function arguments expected");
  }
  int base = f->u.info;  // base register for call
  int nparams;
  if (hasmultret(args.k)) {
    nparams = LUA_MULTRET;
  } else {
    if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
    nparams = fs->freereg - (base + 1);
  }
  init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
  luaK_fixline(fs, line);
  fs->freereg = cast_byte(base + 1);  // the call leaves one result
}

// The print shorthand "?": a call of print with the rest of the line as arguments. The
// result is left in the register of the function (v is VNONRELOC there).
void shortprint(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs;
  int line = ls->linenumber;
  luaX_next(ls);  // skip "?"
  singlevar_named(ls, luaX_newstring(ls, "print", 5), v);
  luaK_exp2nextreg(fs, v);
  int base = v->u.info;
  int nparams = 0;
  if (ls->t.token != TK_EOL && ls->t.token != TK_EOS) {
    expdesc args;
    explist(ls, &args);
    if (hasmultret(args.k)) {
      luaK_setmultret(fs, &args);
      nparams = LUA_MULTRET;
    } else {
      luaK_exp2nextreg(fs, &args);
      nparams = fs->freereg - (base + 1);
    }
  }
  if (ls->t.token == TK_EOS)
    luaX_next(ls);
  else
    check_match(ls, TK_EOL, '?', line);
  luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2);
  luaK_fixline(fs, line);
  fs->freereg = cast_byte(base + 1);
  init_exp(v, VNONRELOC, base);
}

void primaryexp(LexState* ls, expdesc* v) {
  switch (ls->t.token) {
    case '(': {
      int line = ls->linenumber;
      luaX_next(ls);
      expr(ls, v);
      check_match(ls, ')', '(', line);
      luaK_dischargevars(ls->fs, v);
      return;
    }
    case TK_NAME:
      singlevar(ls, v);
      return;
    default:
      luaX_syntaxerror(ls, "unexpected symbol");
  }
}

void suffixedexp(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs;
  int line = ls->linenumber;
  primaryexp(ls, v);
  for (;;) {
    switch (ls->t.token) {
      case '.':
        fieldsel(ls, v);
        break;
      case '[': {
        expdesc key;
        luaK_exp2anyregup(fs, v);
        yindex(ls, &key);
        luaK_indexed(fs, v, &key);
        break;
      }
      case ':': {
        expdesc key;
        luaX_next(ls);
        checkname(ls, &key);
        luaK_self(fs, v, &key);
        funcargs(ls, v, line);
        break;
      }
      case '(':
      case TK_STRING:
      case '{':
        luaK_exp2nextreg(fs, v);
        funcargs(ls, v, line);
        break;
      default:
        return;
    }
  }
}

void simpleexp(LexState* ls, expdesc* v) {
  switch (ls->t.token) {
    case TK_NUMBER:
      init_exp(v, VKNUM, 0);
      v->u.nval = ls->t.seminfo.r;
      break;
    case TK_STRING:
      codestring(ls, v, ls->t.seminfo.ts);
      break;
    case TK_NIL:
      init_exp(v, VNIL, 0);
      break;
    case TK_TRUE:
      init_exp(v, VTRUE, 0);
      break;
    case TK_FALSE:
      init_exp(v, VFALSE, 0);
      break;
    case TK_DOTS: {
      FuncState* fs = ls->fs;
      check_condition(ls, fs->f->is_vararg, "cannot use " LUA_QL("...") " outside a vararg function");
      init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
      break;
    }
    case '{':
      constructor(ls, v);
      return;
    case TK_FUNCTION:
      luaX_next(ls);
      body(ls, v, false, ls->linenumber);
      return;
    case TK_PRINT:
      shortprint(ls, v);
      return;
    default:
      suffixedexp(ls, v);
      return;
  }
  luaX_next(ls);
}

UnOpr getunopr(int op) {
  switch (op) {
    case TK_NOT:
      return OPR_NOT;
    case '-':
      return OPR_MINUS;
    case '#':
      return OPR_LEN;
    case '~':
      return OPR_BNOT;
    case '@':
      return OPR_PEEK;
    case '%':
      return OPR_PEEK2;
    case '$':
      return OPR_PEEK4;
    default:
      return OPR_NOUNOPR;
  }
}

BinOpr getbinopr(int op) {
  switch (op) {
    case '+':
      return OPR_ADD;
    case '-':
      return OPR_SUB;
    case '*':
      return OPR_MUL;
    case '/':
      return OPR_DIV;
    case '%':
      return OPR_MOD;
    case '\\':
      return OPR_IDIV;
    case '^':
      return OPR_POW;
    case '&':
      return OPR_BAND;
    case '|':
      return OPR_BOR;
    case '~':
    case TK_BXOR:
      return OPR_BXOR;
    case TK_SHL:
      return OPR_SHL;
    case TK_SHR:
      return OPR_SHR;
    case TK_LSHR:
      return OPR_LSHR;
    case TK_ROTL:
      return OPR_ROTL;
    case TK_ROTR:
      return OPR_ROTR;
    case TK_CONCAT:
      return OPR_CONCAT;
    case TK_NE:
    case TK_NE2:
      return OPR_NE;
    case TK_EQ:
      return OPR_EQ;
    case '<':
      return OPR_LT;
    case TK_LE:
      return OPR_LE;
    case '>':
      return OPR_GT;
    case TK_GE:
      return OPR_GE;
    case TK_AND:
      return OPR_AND;
    case TK_OR:
      return OPR_OR;
    default:
      return OPR_NOBINOPR;
  }
}

// The operator of a compound-assignment token.
BinOpr getcompoundopr(int token) {
  static constexpr BinOpr ops[] = {OPR_ADD,  OPR_SUB,  OPR_MUL,  OPR_DIV,   OPR_MOD, OPR_POW,
                                   OPR_IDIV, OPR_BAND, OPR_BOR,  OPR_BXOR,  OPR_SHL, OPR_SHR,
                                   OPR_LSHR, OPR_ROTL, OPR_ROTR, OPR_CONCAT};
  static_assert(sizeof ops / sizeof ops[0] == TK_CONCATEQ - TK_ADDEQ + 1);
  if (token < TK_ADDEQ || token > TK_CONCATEQ) return OPR_NOBINOPR;
  return ops[token - TK_ADDEQ];
}

struct Priority {
  lu_byte left;   // left priority for each binary operator
  lu_byte right;  // right priority
};

// Indexed by BinOpr; the unused codes (unary-only) never match.
constexpr Priority priority[] = {
    {16, 16}, {16, 16},                            // + -
    {17, 17}, {17, 17}, {17, 17},                  // * / %
    {20, 19},                                      // ^ (right associative)
    {8, 8},   {6, 6},   {7, 7},                    // & | ^^
    {9, 9},   {9, 9},   {9, 9},   {9, 9}, {9, 9},  // << >> >>> <<> >><
    {0, 0},                                        // (BNOT)
    {17, 17},                                      // backslash
    {0, 0},   {0, 0},   {0, 0},                    // (PEEK PEEK2 PEEK4)
    {15, 14},                                      // .. (right associative)
    {3, 3},   {3, 3},   {3, 3},                    // == < <=
    {3, 3},   {3, 3},   {3, 3},                    // ~= > >=
    {2, 2},   {1, 1},                              // and or
};
static_assert(sizeof priority / sizeof priority[0] == OPR_NOBINOPR);

constexpr int UNARY_PRIORITY = 18;

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, where binop is any binary
// operator with a priority higher than limit.
BinOpr subexpr(LexState* ls, expdesc* v, int limit) {
  enterlevel(ls);
  UnOpr uop = getunopr(ls->t.token);
  if (uop != OPR_NOUNOPR) {
    int line = ls->linenumber;
    luaX_next(ls);
    subexpr(ls, v, UNARY_PRIORITY);
    luaK_prefix(ls->fs, uop, v, line);
  } else {
    simpleexp(ls, v);
  }
  BinOpr op = getbinopr(ls->t.token);
  while (op != OPR_NOBINOPR && priority[op].left > limit) {
    expdesc v2;
    int line = ls->linenumber;
    luaX_next(ls);
    luaK_infix(ls->fs, op, v);
    BinOpr nextop = subexpr(ls, &v2, priority[op].right);
    luaK_posfix(ls->fs, op, v, &v2, line);
    op = nextop;
  }
  leavelevel(ls);
  return op;  // first untreated operator
}

void expr(LexState* ls, expdesc* v) { subexpr(ls, v, 0); }

void block(LexState* ls) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 0);
  statlist(ls);
  leaveblock(fs);
}

// Structure to chain all variables in the left-hand side of an assignment.
struct LHS_assign {
  LHS_assign* prev;
  expdesc v;  // variable (global, local, upvalue, or indexed)
};

// When a later target of a multiple assignment is the table or index of an earlier
// indexed target, the earlier one must use a copy taken before the assignment.
void check_conflict(LexState* ls, LHS_assign* lh, expdesc* v) {
  FuncState* fs = ls->fs;
  int extra = fs->freereg;  // eventual position to save local variable
  bool conflict = false;
  for (; lh; lh = lh->prev) {
    if (lh->v.k == VINDEXED) {
      if (lh->v.u.ind.vt == v->k && lh->v.u.ind.t == v->u.info) {
        conflict = true;
        lh->v.u.ind.vt = VLOCAL;
        lh->v.u.ind.t = cast_byte(extra);
      }
      if (v->k == VLOCAL && lh->v.u.ind.idx == v->u.info) {
        conflict = true;
        lh->v.u.ind.idx = cast(short, extra);
      }
    }
  }
  if (conflict) {
    OpCode op = (v->k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
    luaK_codeABC(fs, op, extra, v->u.info, 0);
    luaK_reserveregs(fs, 1);
  }
}

void assignment(LexState* ls, LHS_assign* lh, int nvars) {
  expdesc e;
  check_condition(ls, vkisvar(lh->v.k), "syntax error");
  if (testnext(ls, ',')) {
    LHS_assign nv;
    nv.prev = lh;
    suffixedexp(ls, &nv.v);
    if (nv.v.k != VINDEXED) check_conflict(ls, lh, &nv.v);
    checklimit(ls->fs, nvars + ls->L->nCcalls, LUAI_MAXCCALLS, "C levels");
    assignment(ls, &nv, nvars + 1);
  } else {
    checknext(ls, '=');
    int nexps = explist(ls, &e);
    if (nexps != nvars) {
      adjust_assign(ls, nvars, nexps, &e);
      if (nexps > nvars) ls->fs->freereg = cast_byte(ls->fs->freereg - (nexps - nvars));
    } else {
      luaK_setoneret(ls->fs, &e);
      luaK_storevar(ls->fs, &lh->v, &e);
      return;
    }
  }
  init_exp(&e, VNONRELOC, ls->fs->freereg - 1);  // default assignment
  luaK_storevar(ls->fs, &lh->v, &e);
}

// A compound assignment "target op= expression": the target is read once and its
// registers are reused for the store. The registers the target occupies become hidden
// locals so that reading it does not free them.
void compoundassignment(LexState* ls, expdesc* var) {
  FuncState* fs = ls->fs;
  // A call or parenthesised expression is not a place to store into.
  check_condition(ls, vkisvar(var->k), "syntax error");
  int nextra = fs->freereg - fs->nactvar;
  for (int i = 0; i < nextra; i++) new_localvarliteral(ls, "(for compound)");
  adjustlocalvars(ls, nextra);
  BinOpr op = getcompoundopr(ls->t.token);
  int line = ls->linenumber;
  luaX_next(ls);
  enterlevel(ls);
  expdesc e1 = *var;
  expdesc e2;
  luaK_infix(fs, op, &e1);
  subexpr(ls, &e2, 0);
  luaK_posfix(fs, op, &e1, &e2, line);
  leavelevel(ls);
  luaK_storevar(fs, var, &e1);
}

int cond(LexState* ls) {
  expdesc v;
  expr(ls, &v);
  if (v.k == VNIL) v.k = VFALSE;  // `falses' are all equal here
  luaK_goiftrue(ls->fs, &v);
  return v.f;
}

void gotostat(LexState* ls, int pc) {
  int line = ls->linenumber;
  TString* label;
  if (testnext(ls, TK_GOTO)) {
    label = str_checkname(ls);
  } else {
    luaX_next(ls);  // skip break
    label = luaS_new(ls->L, "break");
  }
  int g = newlabelentry(ls, &ls->dyd->gt, label, line, pc);
  findlabel(ls, g);  // close it if label already defined
}

void checkrepeated(FuncState* fs, Labellist* ll, TString* label) {
  for (int i = fs->bl->firstlabel; i < ll->n; i++) {
    if (luaS_eqstr(label, ll->arr[i].name)) {
      TabLine tl(ll->arr[i].line);
      const char* msg = luaO_pushfstring(fs->ls->L, "label " LUA_QS " already defined on line %s (tab %s)",
                                         getstr(label), tl.line.s, tl.tab.s);
      semerror(fs->ls, msg);
    }
  }
}

void skipnoopstat(LexState* ls) {
  while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) statement(ls);
}

void labelstat(LexState* ls, TString* label, int line) {
  FuncState* fs = ls->fs;
  Labellist* ll = &ls->dyd->label;
  checkrepeated(fs, ll, label);
  checknext(ls, TK_DBCOLON);
  int l = newlabelentry(ls, ll, label, line, fs->pc);
  skipnoopstat(ls);
  if (block_follow(ls, false)) ll->arr[l].nactvar = fs->bl->nactvar;  // locals out of scope
  findgotos(ls, &ll->arr[l]);
}

// The end of a one-line construct: the line end (or the end of input) closes it; a
// keyword that closes an enclosing construct ends it without being consumed.
void close_oneline(LexState* ls, int who, int line) {
  switch (ls->t.token) {
    case TK_EOL:
    case TK_EOS:
      luaX_next(ls);
      return;
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_UNTIL:
      ls->pending_eol--;
      return;
    default:
      check_match(ls, TK_EOL, who, line);
  }
}

// Whether a condition just read opens a one-line body: it was written in parentheses
// that closed before the current token, on the line of the keyword.
bool oneline_condition(LexState* ls, int line) {
  return ls->t.token != TK_DO && ls->t.token != TK_EOS && ls->paren_balance == 0 && ls->linenumber == line;
}

void whilestat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  luaX_next(ls);  // skip WHILE
  luaX_trackbraces(ls);
  int whileinit = luaK_getlabel(fs);
  int condexit = cond(ls);
  enterblock(fs, &bl, 1);
  if (oneline_condition(ls, line)) {
    ls->pending_eol++;
    block(ls);
    luaK_jumpto(fs, whileinit);
    close_oneline(ls, TK_WHILE, line);
  } else {
    checknext(ls, TK_DO);
    block(ls);
    luaK_jumpto(fs, whileinit);
    check_match(ls, TK_END, TK_WHILE, line);
  }
  leaveblock(fs);
  luaK_patchtohere(fs, condexit);  // false conditions finish the loop
}

void repeatstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  int repeat_init = luaK_getlabel(fs);
  BlockCnt bl1, bl2;
  enterblock(fs, &bl1, 1);  // loop block
  enterblock(fs, &bl2, 0);  // scope block
  luaX_next(ls);            // skip REPEAT
  statlist(ls);
  check_match(ls, TK_UNTIL, TK_REPEAT, line);
  int condexit = cond(ls);  // read condition (inside scope block)
  if (bl2.upval) luaK_patchclose(fs, condexit, bl2.nactvar);
  leaveblock(fs);                             // finish scope
  luaK_patchlist(fs, condexit, repeat_init);  // close the loop
  leaveblock(fs);                             // finish loop
}

int exp1(LexState* ls) {
  expdesc e;
  expr(ls, &e);
  luaK_exp2nextreg(ls->fs, &e);
  return e.u.info;
}

void forbody(LexState* ls, int base, int line, int nvars, bool isnum) {
  BlockCnt bl;
  FuncState* fs = ls->fs;
  adjustlocalvars(ls, 3);  // control variables
  checknext(ls, TK_DO);
  int prep = isnum ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
  enterblock(fs, &bl, 0);  // scope for declared variables
  adjustlocalvars(ls, nvars);
  luaK_reserveregs(fs, nvars);
  block(ls);
  leaveblock(fs);
  luaK_patchtohere(fs, prep);
  int endfor;
  if (isnum) {
    endfor = luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP);
  } else {
    luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
    luaK_fixline(fs, line);
    endfor = luaK_codeAsBx(fs, OP_TFORLOOP, base + 2, NO_JUMP);
  }
  luaK_patchlist(fs, endfor, prep + 1);
  luaK_fixline(fs, line);
}

void fornum(LexState* ls, TString* varname, int line) {
  FuncState* fs = ls->fs;
  int base = fs->freereg;
  new_localvarliteral(ls, "(for index)");
  new_localvarliteral(ls, "(for limit)");
  new_localvarliteral(ls, "(for step)");
  new_localvar(ls, varname);
  checknext(ls, '=');
  exp1(ls);  // initial value
  checknext(ls, ',');
  exp1(ls);  // limit
  if (testnext(ls, ',')) {
    exp1(ls);  // optional step
  } else {
    luaK_codek(fs, fs->freereg, luaK_numberK(fs, KQ_ONE));  // default step 1
    luaK_reserveregs(fs, 1);
  }
  forbody(ls, base, line, 1, true);
}

void forlist(LexState* ls, TString* indexname) {
  FuncState* fs = ls->fs;
  expdesc e;
  int nvars = 4;  // gen, state, control, plus at least one declared var
  int base = fs->freereg;
  new_localvarliteral(ls, "(for generator)");
  new_localvarliteral(ls, "(for state)");
  new_localvarliteral(ls, "(for control)");
  new_localvar(ls, indexname);
  while (testnext(ls, ',')) {
    new_localvar(ls, str_checkname(ls));
    nvars++;
  }
  checknext(ls, TK_IN);
  int line = ls->linenumber;
  adjust_assign(ls, 3, explist(ls, &e), &e);
  luaK_checkstack(fs, 3);  // extra space to call generator
  forbody(ls, base, line, nvars - 3, false);
}

void forstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 1);  // scope for loop and control variables
  luaX_next(ls);           // skip `for'
  TString* varname = str_checkname(ls);
  switch (ls->t.token) {
    case '=':
      fornum(ls, varname, line);
      break;
    case ',':
    case TK_IN:
      forlist(ls, varname);
      break;
    default:
      luaX_syntaxerror(ls, LUA_QL("=") " or " LUA_QL("in") " expected");
  }
  check_match(ls, TK_END, TK_FOR, line);
  leaveblock(fs);  // loop scope (`break' jumps to this point)
}

// test_then_block -> [IF | ELSEIF] cond (THEN | DO) block, or the one-line form
// IF (cond) block. Returns whether the one-line form was taken.
bool test_then_block(LexState* ls, int* escapelist, int line) {
  BlockCnt bl;
  FuncState* fs = ls->fs;
  expdesc v;
  int jf;  // instruction to skip 'then' code (if condition is false)
  bool is_if = ls->t.token == TK_IF;
  luaX_next(ls);  // skip IF or ELSEIF
  luaX_trackbraces(ls);
  expr(ls, &v);  // read condition
  bool oneline = false;
  if (is_if && ls->t.token != TK_THEN && oneline_condition(ls, line)) {
    oneline = true;
    ls->pending_eol++;
  } else if (!testnext(ls, TK_DO)) {
    checknext(ls, TK_THEN);
  }
  if (ls->t.token == TK_GOTO || ls->t.token == TK_BREAK) {
    luaK_goiffalse(ls->fs, &v);  // will jump to label if condition is true
    enterblock(fs, &bl, 0);      // must enter block before 'goto'
    gotostat(ls, v.t);
    skipnoopstat(ls);
    if (block_follow(ls, false)) {  // 'goto' is the entire block?
      leaveblock(fs);
      return oneline;
    }
    jf = luaK_jump(fs);  // must skip over 'then' part if condition is false
  } else {
    luaK_goiftrue(ls->fs, &v);  // skip over block if condition is false
    enterblock(fs, &bl, 0);
    jf = v.f;
  }
  statlist(ls);  // `then' part
  leaveblock(fs);
  if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF)
    luaK_concat(fs, escapelist, luaK_jump(fs));  // must jump over it
  luaK_patchtohere(fs, jf);
  return oneline;
}

void ifstat(LexState* ls, int line) {
  int escapelist = NO_JUMP;  // exit list for finished parts
  bool oneline = test_then_block(ls, &escapelist, line);
  while (ls->t.token == TK_ELSEIF) test_then_block(ls, &escapelist, line);
  if (testnext(ls, TK_ELSE)) block(ls);
  if (oneline)
    close_oneline(ls, TK_IF, line);
  else
    check_match(ls, TK_END, TK_IF, line);
  luaK_patchtohere(ls->fs, escapelist);  // patch escape list to 'if' end
}

void localfunc(LexState* ls) {
  expdesc b;
  FuncState* fs = ls->fs;
  new_localvar(ls, str_checkname(ls));
  adjustlocalvars(ls, 1);  // enter its scope
  body(ls, &b, false, ls->linenumber);
  // debug information will only see the variable after this point
  getlocvar(fs, b.u.info)->startpc = fs->pc;
}

void localstat(LexState* ls) {
  int nvars = 0;
  int nexps;
  expdesc e;
  do {
    new_localvar(ls, str_checkname(ls));
    nvars++;
  } while (testnext(ls, ','));
  if (testnext(ls, '=')) {
    nexps = explist(ls, &e);
  } else {
    e.k = VVOID;
    nexps = 0;
  }
  adjust_assign(ls, nvars, nexps, &e);
  adjustlocalvars(ls, nvars);
}

bool funcname(LexState* ls, expdesc* v) {
  bool ismethod = false;
  singlevar(ls, v);
  while (ls->t.token == '.') fieldsel(ls, v);
  if (ls->t.token == ':') {
    ismethod = true;
    fieldsel(ls, v);
  }
  return ismethod;
}

void funcstat(LexState* ls, int line) {
  expdesc v, b;
  luaX_next(ls);  // skip FUNCTION
  bool ismethod = funcname(ls, &v);
  body(ls, &b, ismethod, line);
  luaK_storevar(ls->fs, &v, &b);
  luaK_fixline(ls->fs, line);  // definition `happens' in the first line
}

void exprstat(LexState* ls) {
  FuncState* fs = ls->fs;
  LHS_assign v;
  suffixedexp(ls, &v.v);
  if (ls->t.token == '=' || ls->t.token == ',') {
    v.prev = nullptr;
    assignment(ls, &v, 1);
  } else if (getcompoundopr(ls->t.token) != OPR_NOBINOPR) {
    compoundassignment(ls, &v.v);
  } else {
    check_condition(ls, v.v.k == VCALL, "syntax error");
    SETARG_C(getcode(fs, &v.v), 1);  // call statement uses no results
  }
}

void retstat(LexState* ls) {
  FuncState* fs = ls->fs;
  expdesc e;
  int first, nret;  // registers with returned values
  if (block_follow(ls, true) || ls->t.token == ';') {
    first = nret = 0;  // return no values
  } else {
    nret = explist(ls, &e);
    if (hasmultret(e.k)) {
      luaK_setmultret(fs, &e);
      if (e.k == VCALL && nret == 1) SET_OPCODE(getcode(fs, &e), OP_TAILCALL);  // tail call
      first = fs->nactvar;
      nret = LUA_MULTRET;  // return all values
    } else if (nret == 1) {
      first = luaK_exp2anyreg(fs, &e);
    } else {
      luaK_exp2nextreg(fs, &e);  // values must go to the `stack'
      first = fs->nactvar;       // return all `active' values
    }
  }
  luaK_ret(fs, first, nret);
  testnext(ls, ';');  // skip optional semicolon
}

void statement(LexState* ls) {
  int line = ls->linenumber;  // may be needed for error messages
  zandev_last_line_number = line;
  enterlevel(ls);
  switch (ls->t.token) {
    case ';':
      luaX_next(ls);
      break;
    case TK_IF:
      ifstat(ls, line);
      break;
    case TK_WHILE:
      whilestat(ls, line);
      break;
    case TK_DO:
      luaX_next(ls);
      block(ls);
      check_match(ls, TK_END, TK_DO, line);
      break;
    case TK_FOR:
      forstat(ls, line);
      break;
    case TK_REPEAT:
      repeatstat(ls, line);
      break;
    case TK_FUNCTION:
      funcstat(ls, line);
      break;
    case TK_LOCAL:
      luaX_next(ls);
      if (testnext(ls, TK_FUNCTION))
        localfunc(ls);
      else
        localstat(ls);
      break;
    case TK_DBCOLON:
      luaX_next(ls);
      labelstat(ls, str_checkname(ls), line);
      break;
    case TK_RETURN:
      luaX_next(ls);
      retstat(ls);
      break;
    case TK_BREAK:
    case TK_GOTO:
      gotostat(ls, luaK_jump(ls->fs));
      break;
    case TK_PRINT: {
      expdesc v;
      shortprint(ls, &v);
      break;
    }
    default:
      exprstat(ls);
      break;
  }
  ls->fs->freereg = ls->fs->nactvar;  // free registers
  leavelevel(ls);
}

// The main function: a vararg function with one upvalue, _ENV, in the enclosing stack.
void mainfunc(LexState* ls, FuncState* fs) {
  BlockCnt bl;
  expdesc v;
  open_func(ls, fs, &bl);
  fs->f->is_vararg = 1;
  init_exp(&v, VLOCAL, 0);
  newupvalue(fs, ls->envn, &v);
  luaX_next(ls);  // read first token
  statlist(ls);
  check(ls, TK_EOS);
  close_func(ls);
}

}  // namespace

Closure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar) {
  LexState lexstate;
  FuncState funcstate;
  Closure* cl = luaF_newLclosure(L, 1);  // create main closure
  setclLvalue(L, L->top, cl);            // anchor it
  incr_top(L);
  funcstate.f = cl->l.p = luaF_newproto(L);
  funcstate.f->source = luaS_new(L, name);
  lexstate.buff = buff;
  lexstate.dyd = dyd;
  dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
  luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
  mainfunc(&lexstate, &funcstate);
  return cl;  // it's on the stack too
}

}  // namespace kqlua
