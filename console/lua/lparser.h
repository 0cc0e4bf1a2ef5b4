// Parser of the console script language.
#pragma once

#include "console/lua/llimits.h"
#include "console/lua/lobject.h"
#include "console/lua/lzio.h"

namespace kqlua {

// Kinds of variables and expressions.
enum expkind {
  VVOID,  // no value
  VNIL,
  VTRUE,
  VFALSE,
  VK,          // info = index of constant in `k'
  VKNUM,       // nval = raw 16.16 value
  VNONRELOC,   // info = result register
  VLOCAL,      // info = local register
  VUPVAL,      // info = index of upvalue in 'upvalues'
  VINDEXED,    // t = table register/upvalue; idx = index R/K
  VJMP,        // info = instruction pc
  VRELOCABLE,  // info = instruction pc
  VCALL,       // info = instruction pc
  VVARARG      // info = instruction pc
};

#define vkisvar(k) (VLOCAL <= (k) && (k) <= VINDEXED)
#define vkisinreg(k) ((k) == VNONRELOC || (k) == VLOCAL)

struct expdesc {
  expkind k;
  union {
    struct {       // for indexed variables (VINDEXED)
      short idx;   // index (R/K)
      lu_byte t;   // table (register or upvalue)
      lu_byte vt;  // whether 't' is register (VLOCAL) or upvalue (VUPVAL)
    } ind;
    int info;         // for generic use
    lua_Number nval;  // for VKNUM
  } u;
  int t;  // patch list of `exit when true'
  int f;  // patch list of `exit when false'
};

// Description of an active local variable.
struct Vardesc {
  short idx;  // variable index in stack
};

// Description of pending goto statements and label statements.
struct Labeldesc {
  TString* name;    // label identifier
  int pc;           // position in code
  int line;         // line where it appeared
  lu_byte nactvar;  // local level where it appears in current block
};

struct Labellist {
  Labeldesc* arr;  // array
  int n;           // number of entries in use
  int size;        // array size
};

// Dynamic structures used by the parser.
struct Dyndata {
  struct {
    Vardesc* arr;
    int n;
    int size;
  } actvar;
  Labellist gt;     // list of pending gotos
  Labellist label;  // list of active labels
};

struct BlockCnt;  // defined in lparser.cpp
struct LexState;

// State needed to generate code for a given function.
struct FuncState {
  Proto* f;         // current function header
  Table* h;         // table to find (and reuse) elements in `k'
  FuncState* prev;  // enclosing function
  LexState* ls;     // lexical state
  BlockCnt* bl;     // chain of current blocks
  int pc;           // next position to code (equivalent to `ncode')
  int lasttarget;   // 'label' of last 'jump label'
  int jpc;          // list of pending jumps to `pc'
  int nk;           // number of elements in `k'
  int np;           // number of elements in `p'
  int firstlocal;   // index of first local var (in Dyndata array)
  short nlocvars;   // number of elements in 'f->locvars'
  lu_byte nactvar;  // number of active local variables
  lu_byte nups;     // number of upvalues
  lu_byte freereg;  // first free register
};

// Line of the statement being compiled, read by the runtime after a failed compile.
extern int zandev_last_line_number;

Closure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar);

}  // namespace kqlua
