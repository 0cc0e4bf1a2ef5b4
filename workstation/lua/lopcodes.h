// Opcodes of the workstation dialect's virtual machine.
//
// Instructions are unsigned 32-bit words:
//
//   iABC:   C(8)      |  B(8)  |k|  A(8)  | Op(7)
//   iABx:        Bx(17)         |  A(8)  | Op(7)
//   iAsBx:      sBx(17)         |  A(8)  | Op(7)
//   iAx:              Ax(25)             | Op(7)
//   isJ:              sJ(25)             | Op(7)
//
// The four peek opcodes sit right after OP_NOT, so every later opcode is numbered four
// higher than in the stock 5.4 instruction set (87 opcodes in all).
#pragma once

#include "workstation/lua/llimits.h"

namespace tvlua {

enum OpMode { iABC, iABx, iAsBx, iAx, isJ };

#define SIZE_C 8
#define SIZE_B 8
#define SIZE_Bx (SIZE_C + SIZE_B + 1)
#define SIZE_A 8
#define SIZE_Ax (SIZE_Bx + SIZE_A)
#define SIZE_sJ (SIZE_Bx + SIZE_A)

#define SIZE_OP 7

#define POS_OP 0

#define POS_A (POS_OP + SIZE_OP)
#define POS_k (POS_A + SIZE_A)
#define POS_B (POS_k + 1)
#define POS_C (POS_B + SIZE_B)

#define POS_Bx POS_k
#define POS_Ax POS_A
#define POS_sJ POS_A

#define MAXARG_Bx ((1 << SIZE_Bx) - 1)
#define OFFSET_sBx (MAXARG_Bx >> 1)  // 'sBx' is signed
#define MAXARG_Ax ((1 << SIZE_Ax) - 1)
#define MAXARG_sJ ((1 << SIZE_sJ) - 1)
#define OFFSET_sJ (MAXARG_sJ >> 1)
#define MAXARG_A ((1 << SIZE_A) - 1)
#define MAXARG_B ((1 << SIZE_B) - 1)
#define MAXARG_C ((1 << SIZE_C) - 1)
#define OFFSET_sC (MAXARG_C >> 1)

#define int2sC(i) ((i) + OFFSET_sC)
#define sC2int(i) ((i)-OFFSET_sC)

// Mask with 'n' 1 bits at position 'p' (and its complement).
#define MASK1(n, p) ((~((~(Instruction)0) << (n))) << (p))
#define MASK0(n, p) (~MASK1(n, p))

#define GET_OPCODE(i) (static_cast<OpCode>(((i) >> POS_OP) & MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) \
  ((i) = (((i)&MASK0(SIZE_OP, POS_OP)) | ((static_cast<Instruction>(o) << POS_OP) & MASK1(SIZE_OP, POS_OP))))

#define checkopm(i, m) (getOpMode(GET_OPCODE(i)) == m)

#define getarg(i, pos, size) (static_cast<int>(((i) >> (pos)) & MASK1(size, 0)))
#define setarg(i, v, pos, size) \
  ((i) = (((i)&MASK0(size, pos)) | ((static_cast<Instruction>(v) << pos) & MASK1(size, pos))))

#define GETARG_A(i) getarg(i, POS_A, SIZE_A)
#define SETARG_A(i, v) setarg(i, v, POS_A, SIZE_A)

#define GETARG_B(i) getarg(i, POS_B, SIZE_B)
#define GETARG_sB(i) sC2int(GETARG_B(i))
#define SETARG_B(i, v) setarg(i, v, POS_B, SIZE_B)

#define GETARG_C(i) getarg(i, POS_C, SIZE_C)
#define GETARG_sC(i) sC2int(GETARG_C(i))
#define SETARG_C(i, v) setarg(i, v, POS_C, SIZE_C)

#define TESTARG_k(i) (static_cast<int>(((i) & (1u << POS_k))))
#define GETARG_k(i) getarg(i, POS_k, 1)
#define SETARG_k(i, v) setarg(i, v, POS_k, 1)

#define GETARG_Bx(i) getarg(i, POS_Bx, SIZE_Bx)
#define SETARG_Bx(i, v) setarg(i, v, POS_Bx, SIZE_Bx)

#define GETARG_Ax(i) getarg(i, POS_Ax, SIZE_Ax)
#define SETARG_Ax(i, v) setarg(i, v, POS_Ax, SIZE_Ax)

#define GETARG_sBx(i) (getarg(i, POS_Bx, SIZE_Bx) - OFFSET_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), static_cast<unsigned int>((b) + OFFSET_sBx))

#define GETARG_sJ(i) (getarg(i, POS_sJ, SIZE_sJ) - OFFSET_sJ)
#define SETARG_sJ(i, j) setarg(i, static_cast<unsigned int>((j) + OFFSET_sJ), POS_sJ, SIZE_sJ)

#define CREATE_ABCk(o, a, b, c, k)                                                    \
  ((static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_A) | \
   (static_cast<Instruction>(b) << POS_B) | (static_cast<Instruction>(c) << POS_C) |  \
   (static_cast<Instruction>(k) << POS_k))

#define CREATE_ABx(o, a, bc)                                                          \
  ((static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_A) | \
   (static_cast<Instruction>(bc) << POS_Bx))

#define CREATE_Ax(o, a) ((static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(a) << POS_Ax))

#define CREATE_sJ(o, j, k)                                                             \
  ((static_cast<Instruction>(o) << POS_OP) | (static_cast<Instruction>(j) << POS_sJ) | \
   (static_cast<Instruction>(k) << POS_k))

#define MAXINDEXRK MAXARG_B  // maximum index of a constant usable as an RK operand

#define NO_REG MAXARG_A  // "no register" marker: fits in 8 bits

// R[x] register, K[x] constant, RK(x) register or constant (k flag), sJ jump offset.
enum OpCode {
  OP_MOVE,        // A B      R[A] := R[B]
  OP_LOADI,       // A sBx    R[A] := sBx
  OP_LOADF,       // A sBx    R[A] := (lua_Number)sBx
  OP_LOADK,       // A Bx     R[A] := K[Bx]
  OP_LOADKX,      // A        R[A] := K[extra arg]
  OP_LOADFALSE,   // A        R[A] := false
  OP_LFALSESKIP,  // A        R[A] := false; pc++
  OP_LOADTRUE,    // A        R[A] := true
  OP_LOADNIL,     // A B      R[A], ..., R[A+B] := nil
  OP_GETUPVAL,    // A B      R[A] := UpValue[B]
  OP_SETUPVAL,    // A B      UpValue[B] := R[A]
  OP_GETTABUP,    // A B C    R[A] := UpValue[B][K[C]:string]
  OP_GETTABLE,    // A B C    R[A] := R[B][R[C]]
  OP_GETI,        // A B C    R[A] := R[B][C]
  OP_GETFIELD,    // A B C    R[A] := R[B][K[C]:string]
  OP_SETTABUP,    // A B C    UpValue[A][K[B]:string] := RK(C)
  OP_SETTABLE,    // A B C    R[A][R[B]] := RK(C)
  OP_SETI,        // A B C    R[A][B] := RK(C)
  OP_SETFIELD,    // A B C    R[A][K[B]:string] := RK(C)
  OP_NEWTABLE,    // A B C k  R[A] := {}
  OP_SELF,        // A B C    R[A+1] := R[B]; R[A] := R[B][RK(C):string]
  OP_ADDI,        // A B sC   R[A] := R[B] + sC
  OP_ADDK,        // A B C    R[A] := R[B] + K[C]:number
  OP_SUBK,
  OP_MULK,
  OP_MODK,
  OP_POWK,
  OP_DIVK,
  OP_IDIVK,
  OP_BANDK,  // A B C    R[A] := R[B] & K[C]:integer
  OP_BORK,
  OP_BXORK,
  OP_SHRI,  // A B sC   R[A] := R[B] >> sC
  OP_SHLI,  // A B sC   R[A] := sC << R[B]
  OP_ADD,   // A B C    R[A] := R[B] + R[C]
  OP_SUB,
  OP_MUL,
  OP_MOD,
  OP_POW,
  OP_DIV,
  OP_IDIV,
  OP_BAND,
  OP_BOR,
  OP_BXOR,
  OP_SHL,
  OP_SHR,
  OP_MMBIN,   // A B C    call C metamethod over R[A] and R[B]
  OP_MMBINI,  // A sB C k call C metamethod over R[A] and sB
  OP_MMBINK,  // A B C k  call C metamethod over R[A] and K[B]
  OP_UNM,     // A B      R[A] := -R[B]
  OP_BNOT,    // A B      R[A] := ~R[B]
  OP_NOT,     // A B      R[A] := not R[B]
  OP_PEEK,    // A B      R[A] := byte at address R[B]
  OP_PEEK2,   // A B      R[A] := 16-bit value at address R[B]
  OP_PEEK4,   // A B      R[A] := 32-bit value at address R[B]
  OP_PEEK8,   // A B      R[A] := 64-bit value at address R[B]
  OP_LEN,     // A B      R[A] := #R[B] (length operator)
  OP_CONCAT,  // A B      R[A] := R[A].. ... ..R[A + B - 1]
  OP_CLOSE,   // A        close all upvalues >= R[A]
  OP_TBC,     // A        mark variable A "to be closed"
  OP_JMP,     // sJ       pc += sJ
  OP_EQ,      // A B k    if ((R[A] == R[B]) ~= k) then pc++
  OP_LT,
  OP_LE,
  OP_EQK,  // A B k    if ((R[A] == K[B]) ~= k) then pc++
  OP_EQI,  // A sB k   if ((R[A] == sB) ~= k) then pc++
  OP_LTI,
  OP_LEI,
  OP_GTI,
  OP_GEI,
  OP_TEST,        // A k      if (not R[A] == k) then pc++
  OP_TESTSET,     // A B k    if (not R[B] == k) then pc++ else R[A] := R[B]
  OP_CALL,        // A B C    R[A], ... ,R[A+C-2] := R[A](R[A+1], ... ,R[A+B-1])
  OP_TAILCALL,    // A B C k  return R[A](R[A+1], ... ,R[A+B-1])
  OP_RETURN,      // A B C k  return R[A], ... ,R[A+B-2]
  OP_RETURN0,     //          return
  OP_RETURN1,     // A        return R[A]
  OP_FORLOOP,     // A Bx     update counters; if loop continues then pc-=Bx;
  OP_FORPREP,     // A Bx     <check values and prepare counters>; if not to run then pc+=Bx+1;
  OP_TFORPREP,    // A Bx     create upvalue for R[A + 3]; pc+=Bx
  OP_TFORCALL,    // A C      R[A+4], ... ,R[A+3+C] := R[A](R[A+1], R[A+2]);
  OP_TFORLOOP,    // A Bx     if R[A+2] ~= nil then { R[A]=R[A+2]; pc -= Bx }
  OP_SETLIST,     // A B C k  R[A][C+i] := R[A+i], 1 <= i <= B
  OP_CLOSURE,     // A Bx     R[A] := closure(KPROTO[Bx])
  OP_VARARG,      // A C      R[A], R[A+1], ..., R[A+C-2] = vararg
  OP_VARARGPREP,  // A        (adjust vararg parameters)
  OP_EXTRAARG     // Ax       extra (larger) argument for previous opcode
};

#define NUM_OPCODES (static_cast<int>(OP_EXTRAARG) + 1)

static_assert(OP_PEEK == 52 && OP_PEEK8 == 55 && OP_LEN == 56 && OP_JMP == 60 && OP_CALL == 72);
static_assert(NUM_OPCODES == 87);

// Mode byte of each opcode:
//   bits 0-2: format (OpMode)
//   bit 3: instruction sets register A
//   bit 4: operator is a test (next instruction must be a jump)
//   bit 5: instruction uses 'L->top' set by previous instruction (when B == 0)
//   bit 6: instruction sets 'L->top' for next instruction (when C == 0)
//   bit 7: instruction is an MM instruction (call a metamethod)
extern const lu_byte luaP_opmodes[NUM_OPCODES];

#define getOpMode(m) (static_cast<enum OpMode>(luaP_opmodes[m] & 7))
#define testAMode(m) (luaP_opmodes[m] & (1 << 3))
#define testTMode(m) (luaP_opmodes[m] & (1 << 4))
#define testITMode(m) (luaP_opmodes[m] & (1 << 5))
#define testOTMode(m) (luaP_opmodes[m] & (1 << 6))
#define testMMMode(m) (luaP_opmodes[m] & (1 << 7))

// "out top" (set top for next instruction)
#define isOT(i) ((testOTMode(GET_OPCODE(i)) && GETARG_C(i) == 0) || GET_OPCODE(i) == OP_TAILCALL)

// "in top" (uses top from previous instruction)
#define isIT(i) (testITMode(GET_OPCODE(i)) && GETARG_B(i) == 0)

#define opmode(mm, ot, it, t, a, m) (((mm) << 7) | ((ot) << 6) | ((it) << 5) | ((t) << 4) | ((a) << 3) | (m))

// Number of list items to accumulate before a SETLIST instruction.
#define LFIELDS_PER_FLUSH 50

}  // namespace tvlua
