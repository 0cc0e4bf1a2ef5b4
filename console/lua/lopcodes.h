// Opcodes and the instruction format of the console script language.
//
// Instructions are 32-bit unsigned numbers: opcode in bits 0-5, A in 6-13, C in 14-22,
// B in 23-31; Bx (unsigned) and sBx (signed, excess-K) take bits 14-31; Ax bits 6-31.
// The opcode numbers are part of the binary-chunk format.
#pragma once

#include "console/lua/llimits.h"

namespace kqlua {

enum OpMode { iABC, iABx, iAsBx, iAx };

#define SIZE_C 9
#define SIZE_B 9
#define SIZE_Bx (SIZE_C + SIZE_B)
#define SIZE_A 8
#define SIZE_Ax (SIZE_C + SIZE_B + SIZE_A)

#define SIZE_OP 6

#define POS_OP 0
#define POS_A (POS_OP + SIZE_OP)
#define POS_C (POS_A + SIZE_A)
#define POS_B (POS_C + SIZE_C)
#define POS_Bx POS_C
#define POS_Ax POS_A

#define MAXARG_Bx ((1 << SIZE_Bx) - 1)
#define MAXARG_sBx (MAXARG_Bx >> 1)  // sBx is signed
#define MAXARG_Ax ((1 << SIZE_Ax) - 1)
#define MAXARG_A ((1 << SIZE_A) - 1)
#define MAXARG_B ((1 << SIZE_B) - 1)
#define MAXARG_C ((1 << SIZE_C) - 1)

// A mask with n 1 bits at position p, and its complement.
#define MASK1(n, p) ((~((~(Instruction)0) << (n))) << (p))
#define MASK0(n, p) (~MASK1(n, p))

#define GET_OPCODE(i) (cast(OpCode, ((i) >> POS_OP) & MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) \
  ((i) = (((i)&MASK0(SIZE_OP, POS_OP)) | ((cast(Instruction, o) << POS_OP) & MASK1(SIZE_OP, POS_OP))))

#define getarg(i, pos, size) (cast(int, ((i) >> (pos)) & MASK1(size, 0)))
#define setarg(i, v, pos, size) \
  ((i) = (((i)&MASK0(size, pos)) | ((cast(Instruction, v) << pos) & MASK1(size, pos))))

#define GETARG_A(i) getarg(i, POS_A, SIZE_A)
#define SETARG_A(i, v) setarg(i, v, POS_A, SIZE_A)
#define GETARG_B(i) getarg(i, POS_B, SIZE_B)
#define SETARG_B(i, v) setarg(i, v, POS_B, SIZE_B)
#define GETARG_C(i) getarg(i, POS_C, SIZE_C)
#define SETARG_C(i, v) setarg(i, v, POS_C, SIZE_C)
#define GETARG_Bx(i) getarg(i, POS_Bx, SIZE_Bx)
#define SETARG_Bx(i, v) setarg(i, v, POS_Bx, SIZE_Bx)
#define GETARG_Ax(i) getarg(i, POS_Ax, SIZE_Ax)
#define SETARG_Ax(i, v) setarg(i, v, POS_Ax, SIZE_Ax)
#define GETARG_sBx(i) (GETARG_Bx(i) - MAXARG_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), cast(unsigned int, (b) + MAXARG_sBx))

#define CREATE_ABC(o, a, b, c)                                                                            \
  ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) | (cast(Instruction, b) << POS_B) | \
   (cast(Instruction, c) << POS_C))
#define CREATE_ABx(o, a, bc) \
  ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_A) | (cast(Instruction, bc) << POS_Bx))
#define CREATE_Ax(o, a) ((cast(Instruction, o) << POS_OP) | (cast(Instruction, a) << POS_Ax))

// RK operands: values with this bit set name a constant.
#define BITRK (1 << (SIZE_B - 1))
#define ISK(x) ((x)&BITRK)
#define INDEXK(r) (cast(int, r) & ~BITRK)
#define MAXINDEXRK (BITRK - 1)
#define RKASK(x) ((x) | BITRK)

// Invalid register that fits in 8 bits.
#define NO_REG MAXARG_A

enum OpCode {
  OP_MOVE,      // A B      R(A) := R(B)
  OP_LOADK,     // A Bx     R(A) := Kst(Bx)
  OP_LOADKX,    // A        R(A) := Kst(extra arg)
  OP_LOADBOOL,  // A B C    R(A) := (Bool)B; if (C) pc++
  OP_LOADNIL,   // A B      R(A), R(A+1), ..., R(A+B) := nil
  OP_GETUPVAL,  // A B      R(A) := UpValue[B]
  OP_GETTABUP,  // A B C    R(A) := UpValue[B][RK(C)]
  OP_GETTABLE,  // A B C    R(A) := R(B)[RK(C)]
  OP_SETTABUP,  // A B C    UpValue[A][RK(B)] := RK(C)
  OP_SETUPVAL,  // A B      UpValue[B] := R(A)
  OP_SETTABLE,  // A B C    R(A)[RK(B)] := RK(C)
  OP_NEWTABLE,  // A B C    R(A) := {} (size = B,C)
  OP_SELF,      // A B C    R(A+1) := R(B); R(A) := R(B)[RK(C)]
  OP_ADD,       // A B C    R(A) := RK(B) + RK(C)
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_POW,
  OP_KQBAND,  // A B C    R(A) := RK(B) & RK(C)
  OP_KQBOR,
  OP_KQBXOR,
  OP_KQSHL,
  OP_KQSHR,
  OP_KQLSHR,
  OP_KQROTL,
  OP_KQROTR,
  OP_KQBNOT,  // A B C    R(A) := ~R(B)      (C names the constant 0)
  OP_IDIV,    // A B C    R(A) := floor(RK(B) / RK(C))
  OP_PEEK,    // A B C    R(A) := peek(R(B))  (C names the constant 0)
  OP_PEEK2,
  OP_PEEK4,
  OP_UNM,     // A B      R(A) := -R(B)
  OP_NOT,     // A B      R(A) := not R(B)
  OP_LEN,     // A B      R(A) := length of R(B)
  OP_CONCAT,  // A B C    R(A) := R(B).. ... ..R(C)
  OP_JMP,     // A sBx    pc+=sBx; if (A) close all upvalues >= R(A - 1)
  OP_EQ,      // A B C    if ((RK(B) == RK(C)) ~= A) then pc++
  OP_LT,
  OP_LE,
  OP_TEST,      // A C      if not (R(A) <=> C) then pc++
  OP_TESTSET,   // A B C    if (R(B) <=> C) then R(A) := R(B) else pc++
  OP_CALL,      // A B C    R(A), ... ,R(A+C-2) := R(A)(R(A+1), ... ,R(A+B-1))
  OP_TAILCALL,  // A B C    return R(A)(R(A+1), ... ,R(A+B-1))
  OP_RETURN,    // A B      return R(A), ... ,R(A+B-2)
  OP_FORLOOP,   // A sBx    R(A)+=R(A+2); if R(A) <?= R(A+1) then { pc+=sBx; R(A+3)=R(A) }
  OP_FORPREP,   // A sBx    R(A)-=R(A+2); pc+=sBx
  OP_TFORCALL,  // A C      R(A+3), ... ,R(A+2+C) := R(A)(R(A+1), R(A+2))
  OP_TFORLOOP,  // A sBx    if R(A+1) ~= nil then { R(A)=R(A+1); pc += sBx }
  OP_SETLIST,   // A B C    R(A)[(C-1)*FPF+i] := R(A+i), 1 <= i <= B
  OP_CLOSURE,   // A Bx     R(A) := closure(KPROTO[Bx])
  OP_VARARG,    // A B      R(A), R(A+1), ..., R(A+B-2) = vararg
  OP_EXTRAARG   // Ax       extra (larger) argument for previous opcode
};

#define NUM_OPCODES (cast(int, OP_EXTRAARG) + 1)

// The arithmetic operators, OP_ADD to OP_UNM: their metamethods follow TM_ADD in the same order.
#define isarithop(op) ((op) >= OP_ADD && (op) <= OP_UNM)

// Argument modes of B and C.
enum OpArgMask {
  OpArgN,  // argument is not used
  OpArgU,  // argument is used
  OpArgR,  // argument is a register or a jump offset
  OpArgK   // argument is a constant or register/constant
};

// Bits 0-1 op mode; 2-3 C arg mode; 4-5 B arg mode; 6 instruction sets register A;
// 7 operator is a test (next instruction must be a jump).
extern const lu_byte luaP_opmodes[NUM_OPCODES];

#define getOpMode(m) (cast(enum OpMode, luaP_opmodes[m] & 3))
#define getBMode(m) (cast(enum OpArgMask, (luaP_opmodes[m] >> 4) & 3))
#define getCMode(m) (cast(enum OpArgMask, (luaP_opmodes[m] >> 2) & 3))
#define testAMode(m) (luaP_opmodes[m] & (1 << 6))
#define testTMode(m) (luaP_opmodes[m] & (1 << 7))

extern const char* const luaP_opnames[NUM_OPCODES + 1];  // opcode names, then null

// Cycles an instruction charges to the budget before it runs: 1 for the cheap moves,
// constants, additions and bitwise/peek operators, 2 for everything else.
extern const lu_byte luaP_opcosts[NUM_OPCODES];
inline int luaP_opcost(int op) { return luaP_opcosts[op]; }

// Number of list items to accumulate before a SETLIST instruction.
#define LFIELDS_PER_FLUSH 50

}  // namespace kqlua
