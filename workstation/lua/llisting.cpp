// Test-only listing of compiled functions (see llisting.h).
#include "workstation/lua/llisting.h"

#include <cstdio>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

namespace {

// ORDER OP
constexpr const char *kOpNames[NUM_OPCODES] = {
    "MOVE",     "LOADI",    "LOADF",    "LOADK",    "LOADKX",   "LOADFALSE",  "LFALSESKIP", "LOADTRUE",
    "LOADNIL",  "GETUPVAL", "SETUPVAL", "GETTABUP", "GETTABLE", "GETI",       "GETFIELD",   "SETTABUP",
    "SETTABLE", "SETI",     "SETFIELD", "NEWTABLE", "SELF",     "ADDI",       "ADDK",       "SUBK",
    "MULK",     "MODK",     "POWK",     "DIVK",     "IDIVK",    "BANDK",      "BORK",       "BXORK",
    "SHRI",     "SHLI",     "ADD",      "SUB",      "MUL",      "MOD",        "POW",        "DIV",
    "IDIV",     "BAND",     "BOR",      "BXOR",     "SHL",      "SHR",        "MMBIN",      "MMBINI",
    "MMBINK",   "UNM",      "BNOT",     "NOT",      "PEEK",     "PEEK2",      "PEEK4",      "PEEK8",
    "LEN",      "CONCAT",   "CLOSE",    "TBC",      "JMP",      "EQ",         "LT",         "LE",
    "EQK",      "EQI",      "LTI",      "LEI",      "GTI",      "GEI",        "TEST",       "TESTSET",
    "CALL",     "TAILCALL", "RETURN",   "RETURN0",  "RETURN1",  "FORLOOP",    "FORPREP",    "TFORPREP",
    "TFORCALL", "TFORLOOP", "SETLIST",  "CLOSURE",  "VARARG",   "VARARGPREP", "EXTRAARG",
};

// The attribute makes the compiler check the variadic arguments, which start at parameter 3,
// against the format string in parameter 2.
void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats into a fixed buffer first, so one call adds at most 255 characters. vsnprintf returns
// the length the full text would have had, not what it stored: for a 300-character result n is
// 300, and the clamp appends 255. A negative result appends nothing.
void appendf(std::string &out, const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

}  // namespace

// luaP_list passes the decoded opcode field unchecked, so the range test is what keeps the table
// lookup within bounds.
const char *luaP_opname(int op) { return (op >= 0 && op < NUM_OPCODES) ? kOpNames[op] : "?"; }

void luaP_list(const Proto *f, std::string &out) {
  // A function without a source name gets the two-character "=?", which is why the length passed
  // below is then 2.
  const char *src = f->source ? getstr(f->source) : "=?";
  char id[64];
  luaO_chunkid(id, src, f->source ? tsslen(f->source) : 2);
  appendf(out, "function <%s:%d,%d> (%d instructions)\n", id, f->linedefined, f->lastlinedefined,
          f->sizecode);
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    int op = GET_OPCODE(i);
    // The listing counts instructions from 1, while the code array and the line lookup take the
    // zero-based pc.
    appendf(out, "%d [%d] %s", pc + 1, luaG_getfuncline(f, pc), luaP_opname(op));
    switch (getOpMode(op)) {
      case iABC:
        appendf(out, " %d %d %d%s", GETARG_A(i), GETARG_B(i), GETARG_C(i), GETARG_k(i) ? " k" : "");
        break;
      case iABx:
        appendf(out, " %d %d", GETARG_A(i), GETARG_Bx(i));
        break;
      case iAsBx:
        appendf(out, " %d %d", GETARG_A(i), GETARG_sBx(i));
        break;
      case iAx:
        appendf(out, " %d", GETARG_Ax(i));
        break;
      case isJ:
        // The jump offset is printed as decoded, not resolved to a target instruction.
        appendf(out, " %d", GETARG_sJ(i));
        break;
    }
    out += '\n';
  }
  // Nested functions follow their parent's complete listing, depth first and in index order.
  for (int n = 0; n < f->sizep; n++) luaP_list(f->p[n], out);
}

int luaP_listfunction(lua_State *L, int idx, std::string &out) {
  // C functions also satisfy lua_isfunction, so the second test is needed before the pointer may
  // be treated as an LClosure.
  if (!lua_isfunction(L, idx) || lua_iscfunction(L, idx)) return 0;
  const LClosure *cl = static_cast<const LClosure *>(lua_topointer(L, idx));
  luaP_list(cl->p, out);
  return 1;
}

}  // namespace tvlua
