// Lexical analyser of the console script language.
#pragma once

#include "console/lua/lobject.h"
#include "console/lua/lzio.h"

namespace kqlua {

#define FIRST_RESERVED 257

#ifndef LUA_ENV
#define LUA_ENV "_ENV"
#endif

// Numbered tokens. A single-character token is its byte value; these start at 257.
// WARNING: the order must match luaX_tokens.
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
  // symbols
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_NE2,
  TK_DBCOLON,
  TK_EOS,
  TK_NUMBER,
  TK_NAME,
  TK_STRING,
  TK_PRINT,
  TK_EOL,
  TK_BXOR,
  TK_SHL,
  TK_SHR,
  TK_LSHR,
  TK_ROTL,
  TK_ROTR,
  // compound assignment operators
  TK_ADDEQ,
  TK_SUBEQ,
  TK_MULEQ,
  TK_DIVEQ,
  TK_MODEQ,
  TK_POWEQ,
  TK_IDIVEQ,
  TK_BANDEQ,
  TK_BOREQ,
  TK_BXOREQ,
  TK_SHLEQ,
  TK_SHREQ,
  TK_LSHREQ,
  TK_ROTLEQ,
  TK_ROTREQ,
  TK_CONCATEQ
};

#define NUM_RESERVED (cast(int, TK_WHILE - FIRST_RESERVED + 1))
#define NUM_TOKENS (cast(int, TK_CONCATEQ - FIRST_RESERVED + 1))

extern const char* const luaX_tokens[NUM_TOKENS];

union SemInfo {
  lua_Number r;
  TString* ts;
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
  FuncState* fs;    // current function (parser)
  lua_State* L;
  ZIO* z;             // input stream
  Mbuffer* buff;      // buffer for tokens
  Dyndata* dyd;       // dynamic structures used by the parser
  TString* source;    // current source name
  TString* envn;      // environment variable name
  char decpoint;      // locale decimal point
  int pending_eol;    // one-line constructs waiting for the end of a line
  int paren_balance;  // parenthesis tracker of one-line conditions
};

void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar);
TString* luaX_newstring(LexState* ls, const char* str, size_t l);
void luaX_next(LexState* ls);
int luaX_lookahead(LexState* ls);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
const char* luaX_token2str(LexState* ls, int token);
int luaX_trackbraces(LexState* ls);

}  // namespace kqlua
