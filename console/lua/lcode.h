// Code generator of the console script language.
#pragma once

#include "console/lua/llex.h"
#include "console/lua/lobject.h"
#include "console/lua/lopcodes.h"
#include "console/lua/lparser.h"

namespace kqlua {

// Marks the end of a patch list: an invalid target that is also its own offset.
#define NO_JUMP (-1)

// Binary and unary operators share one numbering, so an arithmetic operator's opcode is
// its code + OP_ADD.
enum BinOpr {
  OPR_ADD = 0,
  OPR_SUB = 1,
  OPR_MUL = 2,
  OPR_DIV = 3,
  OPR_MOD = 4,
  OPR_POW = 5,
  OPR_BAND = 6,
  OPR_BOR = 7,
  OPR_BXOR = 8,
  OPR_SHL = 9,
  OPR_SHR = 10,
  OPR_LSHR = 11,
  OPR_ROTL = 12,
  OPR_ROTR = 13,
  // Code 14 is left out above because OPR_BNOT holds it, and 16 to 18 below belong to the peek
  // operators. Closing a gap would shift the sum with OP_ADD: this entry maps to OP_ADD + 15.
  OPR_IDIV = 15,
  OPR_CONCAT = 19,
  OPR_EQ = 20,
  OPR_LT = 21,
  OPR_LE = 22,
  // Each of the last three comparisons sits 3 above its counterpart: EQ 20 and NE 23, LT 21 and GT
  // 24, LE 22 and GE 25.
  OPR_NE = 23,
  OPR_GT = 24,
  OPR_GE = 25,
  OPR_AND = 26,
  OPR_OR = 27,
  OPR_NOBINOPR = 28
};

// Codes 0 to 2 also occur in BinOpr, so a bare number does not identify an operator without its
// enum type.
enum UnOpr {
  OPR_MINUS = 0,
  OPR_NOT = 1,
  OPR_LEN = 2,
  OPR_BNOT = 14,
  OPR_PEEK = 16,
  OPR_PEEK2 = 17,
  OPR_PEEK4 = 18,
  OPR_NOUNOPR = 28
};

// Expands to an lvalue, so an emitted instruction can be changed in place; e->u.info must hold an
// instruction index, not a register or constant index.
#define getcode(fs, e) ((fs)->f->code[(e)->u.info])

// The bias lets a signed offset fit the unsigned Bx field: -1 is stored as MAXARG_sBx - 1.
#define luaK_codeAsBx(fs, o, A, sBx) luaK_codeABx(fs, o, A, (sBx) + MAXARG_sBx)

#define luaK_setmultret(fs, e) luaK_setreturns(fs, e, LUA_MULTRET)

// The jump is emitted first, as an argument, and its index then serves as the list to patch.
#define luaK_jumpto(fs, t) luaK_patchlist(fs, luaK_jump(fs), t)

int luaK_code(FuncState* fs, Instruction i);
int luaK_codeABx(FuncState* fs, OpCode o, int A, unsigned int Bx);
int luaK_codeABC(FuncState* fs, OpCode o, int A, int B, int C);
int luaK_codek(FuncState* fs, int reg, int k);
void luaK_fixline(FuncState* fs, int line);
void luaK_nil(FuncState* fs, int from, int n);
void luaK_reserveregs(FuncState* fs, int n);
void luaK_checkstack(FuncState* fs, int n);
int luaK_stringK(FuncState* fs, TString* s);
int luaK_numberK(FuncState* fs, lua_Number r);
void luaK_dischargevars(FuncState* fs, expdesc* e);
int luaK_exp2anyreg(FuncState* fs, expdesc* e);
void luaK_exp2anyregup(FuncState* fs, expdesc* e);
void luaK_exp2nextreg(FuncState* fs, expdesc* e);
void luaK_exp2val(FuncState* fs, expdesc* e);
// The result is an RK operand, so test it with ISK before using it as a register.
int luaK_exp2RK(FuncState* fs, expdesc* e);
void luaK_self(FuncState* fs, expdesc* e, expdesc* key);
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k);
void luaK_goiftrue(FuncState* fs, expdesc* e);
void luaK_goiffalse(FuncState* fs, expdesc* e);
void luaK_storevar(FuncState* fs, expdesc* var, expdesc* e);
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults);
void luaK_setoneret(FuncState* fs, expdesc* e);
int luaK_jump(FuncState* fs);
void luaK_ret(FuncState* fs, int first, int nret);
void luaK_patchlist(FuncState* fs, int list, int target);
void luaK_patchtohere(FuncState* fs, int list);
void luaK_patchclose(FuncState* fs, int list, int level);
void luaK_concat(FuncState* fs, int* l1, int l2);
int luaK_getlabel(FuncState* fs);
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* v, int line);
// Call this after reading the first operand and before the second, then luaK_posfix once both are
// read.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v);
void luaK_posfix(FuncState* fs, BinOpr op, expdesc* v1, expdesc* v2, int line);
void luaK_setlist(FuncState* fs, int base, int nelems, int tostore);

}  // namespace kqlua
