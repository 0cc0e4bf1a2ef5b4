// Test-only listing of compiled functions.
#include "console/lua/llisting.h"

#include <cstdio>

#include "console/lua/lopcodes.h"
#include "console/lua/lstate.h"

namespace kqlua {

namespace {

// Writes a compiled function as text by appending small formatted pieces to one string that the
// caller owns. luaP_list prints a header and then each instruction, choosing the operands by the
// opcode's mode, and passes constants and constant operands to the helpers. It then calls itself
// for the nested functions, so each one follows its parent in the same string.
void append(std::string& out, const char* fmt, auto... args) {
  char buf[256];
  // A piece longer than 255 characters is cut here, so text of unknown length must be added to out
  // directly.
  std::snprintf(buf, sizeof buf, fmt, args...);
  out += buf;
}

// Prints an operand that is either a constant or a register. The index after K matches the
// numbering of the constant list.
void rk(std::string& out, int x) {
  if (ISK(x))
    append(out, " K%d", INDEXK(x));
  else
    append(out, " %d", x);
}

void constant(std::string& out, const TValue* o) {
  switch (ttypenv(o)) {
    case LUA_TNIL:
      out += "nil";
      break;
    case LUA_TBOOLEAN:
      out += bvalue(o) ? "true" : "false";
      break;
    case LUA_TNUMBER: {
      char num[KQ_NUMBUF];
      zandev_fixed_to_string(num, nvalue(o));
      // The value appears twice, readable and as bits: 1.5 ends in (0x00018000).
      append(out, "%s (0x%08x)", num, static_cast<unsigned>(nvalue(o)));
      break;
    }
    case LUA_TSTRING: {
      const TString* ts = rawtsvalue(o);
      out += '"';
      // Uses the stored length, so zero bytes inside the string are kept. Nothing is escaped.
      out.append(getstr(ts), ts->tsv.len);
      out += '"';
      break;
    }
    default:
      out += "?";
      break;
  }
}

}  // namespace

void luaP_list(lua_State* L, const Proto* f, std::string& out) {
  append(
      out,
      "function <%d,%d> (%d instructions) %d params, %d slots, %d upvalues, %d constants, %d functions%s\n",
      f->linedefined, f->lastlinedefined, f->sizecode, f->numparams, f->maxstacksize, f->sizeupvalues,
      f->sizek, f->sizep, f->is_vararg ? ", vararg" : "");
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    OpCode op = GET_OPCODE(i);
    // Without line information the line is shown as 0.
    int line = (f->lineinfo && pc < f->sizelineinfo) ? f->lineinfo[pc] : 0;
    append(out, "%d [%d] %s", pc + 1, line, op < NUM_OPCODES ? luaP_opnames[op] : "?");
    switch (getOpMode(op)) {
      case iABC:
        append(out, " %d", GETARG_A(i));
        if (getBMode(op) == OpArgK)
          rk(out, GETARG_B(i));
        else if (getBMode(op) != OpArgN)
          append(out, " %d", GETARG_B(i));
        if (getCMode(op) == OpArgK)
          rk(out, GETARG_C(i));
        else if (getCMode(op) != OpArgN)
          append(out, " %d", GETARG_C(i));
        else if (op == OP_KQBNOT || op == OP_PEEK || op == OP_PEEK2 || op == OP_PEEK4)
          rk(out, GETARG_C(i));
        else if (op == OP_UNM || op == OP_LEN)
          append(out, " %d", GETARG_C(i));  // C must be 0
        break;
      case iABx:
        append(out, " %d", GETARG_A(i));
        // Only for this opcode is Bx printed as a constant index.
        if (op == OP_LOADK)
          append(out, " K%d", GETARG_Bx(i));
        else
          append(out, " %d", GETARG_Bx(i));
        break;
      case iAsBx:
        append(out, " %d %d", GETARG_A(i), GETARG_sBx(i));
        break;
      case iAx:
        append(out, " %d", GETARG_Ax(i));
        break;
    }
    out += '\n';
  }
  for (int k = 0; k < f->sizek; k++) {
    append(out, "K%d = ", k);
    constant(out, &f->k[k]);
    out += '\n';
  }
  // Children come depth first, after all of the parent's constants.
  for (int n = 0; n < f->sizep; n++) luaP_list(L, f->p[n], out);
}

}  // namespace kqlua
