// Lexical analyser of the workstation dialect.
#ifndef TVLUA_LLEX_H
#define TVLUA_LLEX_H

#include <climits>

#include "workstation/lua/lobject.h"
#include "workstation/lua/lzio.h"

namespace tvlua {

// Single-byte tokens are their own character code; everything else starts here.
#define FIRST_RESERVED (UCHAR_MAX + 1)

#if !defined(LUA_ENV)
#define LUA_ENV "_ENV"
#endif

// ORDER RESERVED: the order is that of luaX_tokens.
enum RESERVED {
  // reserved words
  TK_AND = FIRST_RESERVED,
  TK_BREAK,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_GOTO,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  // other terminal symbols
  TK_IDIV,
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_SHL,
  TK_SHR,
  TK_DBCOLON,
  TK_EOS,
  TK_FLT,
  TK_INT,
  TK_NAME,
  TK_STRING,
  // tokens of the dialect
  TK_NE2,       // !=
  TK_QUESTION,  // ?  (print shorthand)
  TK_EOL,       // end of a line that closes one-line constructs
  TK_ADDEQ,     // +=
  TK_SUBEQ,     // -=
  TK_MULEQ,     // *=
  TK_DIVEQ,     // /=
  TK_MODEQ,     // %=
  TK_POWEQ,     // ^=
  TK_IDIVEQ,    // \=
  TK_BANDEQ,    // &=
  TK_BOREQ,     // |=
  TK_BXOREQ,    // ^^=
  TK_SHLEQ,     // <<=
  TK_SHREQ,     // >>=
  TK_USHREQ,    // >>>=  (never produced)
  TK_ROTLEQ,    // <<>=  (never produced)
  TK_ROTREQ,    // >><=  (never produced)
  TK_CONCATEQ   // ..=
};

// number of reserved words
#define NUM_RESERVED (static_cast<int>(TK_WHILE - FIRST_RESERVED + 1))

static_assert(TK_EOS == 288 && TK_STRING == 292 && TK_NE2 == 293 && TK_EOL == 295 && TK_CONCATEQ == 311);

union SemInfo {
  lua_Number r;
  lua_Integer i;
  TString *ts;
};

struct Token {
  int token;
  SemInfo seminfo;
};

struct FuncState;
struct Dyndata;

// State of the lexer plus state of the parser when shared by all functions.
struct LexState {
  int current;      // current character (charint)
  int linenumber;   // input line counter
  int lastline;     // line of last token 'consumed'
  Token t;          // current token
  Token lookahead;  // look ahead token
  FuncState *fs;    // current function (parser)
  lua_State *L;
  ZIO *z;             // input stream
  Mbuffer *buff;      // buffer for tokens
  Table *h;           // to avoid collection/reuse strings
  Dyndata *dyd;       // dynamic structures used by the parser
  TString *source;    // current source name
  TString *envn;      // environment variable name
  int pending_eol;    // "<eol>" tokens still owed to open one-line constructs
  int paren_balance;  // parenthesis balance of a possible one-line condition
};

void luaX_init(lua_State *L);
void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source, int firstchar);
TString *luaX_newstring(LexState *ls, const char *str, size_t l);
void luaX_next(LexState *ls);
int luaX_lookahead(LexState *ls);
l_noret luaX_syntaxerror(LexState *ls, const char *s);
const char *luaX_token2str(LexState *ls, int token);

}  // namespace tvlua

#endif
