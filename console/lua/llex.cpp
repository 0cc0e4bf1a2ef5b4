// Lexical analyser of the console script language.
#include "console/lua/llex.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "console/lua/ldo.h"
#include "console/lua/lgc.h"
#include "console/lua/lparser.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"

namespace kqlua {

namespace {

// Turns a character stream into tokens for the parser. The parser prepares a LexState with
// luaX_setinput and then calls luaX_next, which takes a stored look-ahead token or runs llex. One
// unread character sits in current, and the helpers gather a token's text in a shared buffer that
// llex empties on entry. Names and strings pass through luaX_newstring, which anchors them in the
// function being compiled. Line ends and parentheses are also counted here for one-line
// constructs. luaX_init must run first, or reserved words would come out as plain names.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Names may use the console's own characters: bytes 128-255, 30 and 31.
inline bool is_namestart(int c) {
  return is_alpha(c) || c == '_' || (c >= 128 && c <= 255) || c == 30 || c == 31;
}
inline bool is_namechar(int c) { return is_namestart(c) || is_digit(c); }
inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

inline void next(LexState* ls) { ls->current = zgetc(ls->z); }
inline bool curr_is_newline(LexState* ls) { return ls->current == '\n' || ls->current == '\r'; }

[[noreturn]] void lexerror(LexState* ls, const char* msg, int token);

// Doubles the buffer when it is full: with 32 bytes in use, the next character makes it 64.
// Doubling needs a size above zero, which luaX_setinput provides through LUA_MINBUFFER.
void save(LexState* ls, int c) {
  Mbuffer* b = ls->buff;
  if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
    // Tested before the doubling so that the multiplication cannot wrap. Token 0 keeps lexerror
    // away from txt_token, which could call save again on the same full buffer.
    if (luaZ_sizebuffer(b) >= MAX_SIZET / 2) lexerror(ls, "lexical element too long", 0);
    size_t newsize = luaZ_sizebuffer(b) * 2;
    luaZ_resizebuffer(ls->L, b, newsize);
  }
  b->buffer[luaZ_bufflen(b)++] = cast(char, c);
}

inline void save_and_next(LexState* ls) {
  save(ls, ls->current);
  next(ls);
}

// Names, strings and numerals are quoted from the buffer as written so far. The zero byte must be
// saved first because the formatter reads up to it. Other tokens have a fixed spelling.
const char* txt_token(LexState* ls, int token) {
  switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER:
      save(ls, '\0');
      return luaO_pushfstring(ls->L, LUA_QS, luaZ_buffer(ls->buff));
    default:
      return luaX_token2str(ls, token);
  }
}

// Builds "chunk:line: message", adds the token's text unless token is 0, and throws with the
// message on top of the stack. It does not return, so callers need no break or return after it.
void lexerror(LexState* ls, const char* msg, int token) {
  char id[LUA_IDSIZE];
  luaO_chunkid(id, getstr(ls->source), LUA_IDSIZE);
  // Whole numbers are formatted here: the message formatter reads %d as a 16.16 value.
  char line[16];
  std::snprintf(line, sizeof line, "%d", ls->linenumber);
  msg = luaO_pushfstring(ls->L, "%s:%s: %s", id, line, msg);
  if (token) luaO_pushfstring(ls->L, "%s near %s", msg, txt_token(ls, token));
  luaD_throw(ls->L, LUA_ERRSYNTAX);
}

// Increments the line number, skipping "\n", "\r", "\n\r" or "\r\n".
void inclinenumber(LexState* ls) {
  int old = ls->current;
  next(ls);
  // Comparing with the first character makes "\r\n" one line end, while the second character of
  // "\n\n" stays in current and is counted by a later call.
  if (curr_is_newline(ls) && ls->current != old) next(ls);
  if (++ls->linenumber >= MAX_INT) luaX_syntaxerror(ls, "chunk has too many lines");
}

bool check_next(LexState* ls, const char* set) {
  // strchr also matches the terminator of set, so a zero byte in the source has to be ruled out
  // first.
  if (ls->current == '\0' || !std::strchr(set, ls->current)) return false;
  save_and_next(ls);
  return true;
}

void buffreplace(LexState* ls, char from, char to) {
  size_t n = luaZ_bufflen(ls->buff);
  char* p = luaZ_buffer(ls->buff);
  while (n--)
    if (p[n] == from) p[n] = to;
}

// Callers save a zero byte before this, and the length passed on leaves that byte out.
int buff2d(Mbuffer* b, lua_Number* r) { return luaO_str2d(luaZ_buffer(b), luaZ_bufflen(b) - 1, r); }

// The numeral failed with the current decimal point: fetch the locale's one and retry.
void trydecpoint(LexState* ls, SemInfo* seminfo) {
  // The caller has already turned every '.' in the buffer into this character, so this is the one
  // to replace, not '.'.
  char old = ls->decpoint;
  const lconv* cv = std::localeconv();
  ls->decpoint = (cv && cv->decimal_point && cv->decimal_point[0]) ? cv->decimal_point[0] : '.';
  buffreplace(ls, old, ls->decpoint);
  if (!buff2d(ls->buff, &seminfo->r)) {
    // Puts '.' back so that the error message does not show the locale's character.
    buffreplace(ls, ls->decpoint, '.');
    lexerror(ls, "malformed number", TK_NUMBER);
  }
}

// A numeral: decimal digits, or "0x" hexadecimal, or "0b" binary, each with an optional
// fraction; there is no exponent.
void read_numeral(LexState* ls, SemInfo* seminfo) {
  int radix = 10;
  int first = ls->current;
  save_and_next(ls);
  if (first == '0') {
    if (check_next(ls, "xX")) radix = 16;
    // In "0xb1" the 'b' is consumed here, but it is the first hexadecimal digit: it is already in
    // the buffer and radix stays 16.
    if (check_next(ls, "bB") && radix != 16) radix = 2;
  }
  for (;;) {
    int c = ls->current;
    // Every '.' is taken, so "1..2" reaches the conversion as a single numeral. A character
    // outside the radix ends the numeral: "10a" gives the number 10 and then the name a.
    bool take = c == '.' || (radix == 16 ? is_xdigit(c) : radix == 2 ? (c == '0' || c == '1') : is_digit(c));
    if (!take) break;
    save_and_next(ls);
  }
  save(ls, '\0');
  buffreplace(ls, '.', ls->decpoint);
  if (!buff2d(ls->buff, &seminfo->r)) trydecpoint(ls, seminfo);
}

// Skips a sequence "[=*" or "]=*", returning its number of "="; -1 when the bracket is
// not followed by "=" signs and a second bracket.
int skip_sep(LexState* ls) {
  int count = 0;
  int s = ls->current;
  save_and_next(ls);
  while (ls->current == '=') {
    save_and_next(ls);
    count++;
  }
  // "[[" gives 0, "[==[" gives 2, a single "[" gives -1 and "[=x" gives -2. The second bracket is
  // left in current, so the caller can consume it or begin a new match with it.
  return (ls->current == s) ? count : (-count) - 1;
}

// Reads up to the closing bracket with sep "=" signs. A null seminfo means a comment: the text is
// dropped and no string is made. On entry the buffer holds the opening bracket and its "=" signs.
void read_long_string(LexState* ls, SemInfo* seminfo, int sep) {
  save_and_next(ls);                           // skip 2nd '['
  if (curr_is_newline(ls)) inclinenumber(ls);  // a first newline is skipped
  for (;;) {
    switch (ls->current) {
      case EOZ:
        lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case ']':
        // A failed match is kept as ordinary text. With sep 1, "]]=]" fails at the first ']' with
        // 0, then closes from the second one, which was still unread.
        if (skip_sep(ls) == sep) {
          save_and_next(ls);  // skip 2nd ']'
          goto endloop;
        }
        break;
      case '\n':
      case '\r':
        // Whichever form the line end has in the source, the string receives a single '\n'.
        save(ls, '\n');
        inclinenumber(ls);
        if (!seminfo) luaZ_resetbuffer(ls->buff);  // avoid wasting space
        break;
      default:
        if (seminfo)
          save_and_next(ls);
        else
          next(ls);
    }
  }
endloop:
  // Cuts off both delimiters. For "[==[ab]==]" the buffer has 10 characters and sep is 2, so the
  // text starts at 4 and is 10 - 8 = 2 long.
  if (seminfo)
    seminfo->ts =
        luaX_newstring(ls, luaZ_buffer(ls->buff) + (2 + sep), luaZ_bufflen(ls->buff) - 2 * (2 + sep));
}

// Replaces the buffer with the backslash and the n characters in c, so the message quotes just the
// faulty escape and not the whole string. EOZ is not a character and stops the copy.
[[noreturn]] void escerror(LexState* ls, const int* c, int n, const char* msg) {
  luaZ_resetbuffer(ls->buff);
  save(ls, '\\');
  for (int i = 0; i < n && c[i] != EOZ; i++) save(ls, c[i]);
  lexerror(ls, msg, TK_STRING);
}

// Exactly two digits are required: "\x41" gives 4 * 16 + 1 = 65. The second digit is left in
// current, so the caller still has to step over it.
int readhexaesc(LexState* ls) {
  int c[3];
  int r = 0;
  c[0] = 'x';
  for (int i = 1; i < 3; i++) {
    c[i] = ls->current = zgetc(ls->z);
    if (!is_xdigit(c[i])) escerror(ls, c, i + 1, "hexadecimal digit expected");
    r = (r << 4) + luaO_hexavalue(c[i]);
  }
  return r;
}

// Takes one to three digits, so "\1234" is character 123 followed by the text "4". Unlike
// readhexaesc, it leaves current after the last digit.
int readdecesc(LexState* ls) {
  int c[3];
  int r = 0;
  int i;
  for (i = 0; i < 3 && is_digit(ls->current); i++) {
    c[i] = ls->current;
    r = 10 * r + c[i] - '0';
    next(ls);
  }
  // Three digits can reach 999, but a character holds at most 255, so "\256" is rejected.
  if (r > UCHAR_MAX) escerror(ls, c, i, "decimal escape too large");
  return r;
}

// Collects the string with its delimiters and with escapes already converted, then stores the part
// between them. del is the quote that opened it, so the other kind of quote is plain text.
void read_string(LexState* ls, int del, SemInfo* seminfo) {
  save_and_next(ls);  // keep delimiter (for error messages)
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ:
        lexerror(ls, "unfinished string", TK_EOS);
      case '\n':
      case '\r':
        lexerror(ls, "unfinished string", TK_STRING);
      case '\\': {
        int c;
        next(ls);  // do not save the '\'
        switch (ls->current) {
          case 'a':
            c = '\a';
            goto read_save;
          case 'b':
            c = '\b';
            goto read_save;
          case 'f':
            c = '\f';
            goto read_save;
          case 'n':
            c = '\n';
            goto read_save;
          case 'r':
            c = '\r';
            goto read_save;
          case 't':
            c = '\t';
            goto read_save;
          case 'v':
            c = '\v';
            goto read_save;
          // the console's print-control codes
          case '*':
            c = 1;
            goto read_save;
          case '#':
            c = 2;
            goto read_save;
          case '-':
            c = 3;
            goto read_save;
          case '|':
            c = 4;
            goto read_save;
          case '+':
            c = 5;
            goto read_save;
          case '^':
            c = 6;
            goto read_save;
          case 'x':
            c = readhexaesc(ls);
            goto read_save;
          case '\n':
          case '\r':
            // This already moves past the line end, so the jump must skip the next call at
            // read_save or a character would be lost.
            inclinenumber(ls);
            c = '\n';
            goto only_save;
          case '\\':
          case '\"':
          case '\'':
            c = ls->current;
            goto read_save;
          case EOZ:
            goto no_save;  // will raise an error next loop
          case 'z': {      // zap following span of spaces
            next(ls);
            while (is_space(ls->current) || curr_is_newline(ls)) {
              if (curr_is_newline(ls))
                inclinenumber(ls);
              else
                next(ls);
            }
            goto no_save;
          }
          default: {
            // The character is passed as an array of one. EOZ cannot arrive here because it has
            // its own case.
            if (!is_digit(ls->current)) escerror(ls, &ls->current, 1, "invalid escape sequence");
            c = readdecesc(ls);
            goto only_save;
          }
        }
      // Escapes come here while current is still on their last character. Those that have read
      // past it enter at only_save, and those that add no character go to no_save.
      read_save:
        next(ls);
      only_save:
        save(ls, c);
      no_save:
        break;
      }
      default:
        save_and_next(ls);
    }
  }
  save_and_next(ls);  // skip delimiter
  // Leaves out the two quotes: for "ab" the buffer holds 4 characters and the string takes 2,
  // starting at 1.
  seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

// Steps over the current character when it is c.
inline bool check_next1(LexState* ls, int c) {
  if (ls->current != c) return false;
  next(ls);
  return true;
}

// The operator after its first character: eq_token when "=" follows, else plain.
int op_after(LexState* ls, int plain, int eq_token) {
  next(ls);
  return check_next1(ls, '=') ? eq_token : plain;
}

// An operator character that may be doubled: c, "c=" gives eq, "cc" twice and "cc=" twice_eq.
int doubled_op(LexState* ls, int c, int eq, int twice, int twice_eq) {
  next(ls);
  if (check_next1(ls, '=')) return eq;
  if (!check_next1(ls, c)) return c;
  return check_next1(ls, '=') ? twice_eq : twice;
}

// Returns the next token and fills seminfo for names, strings and numbers. Blanks and comments go
// round the loop again. On return, current is the first character after the token.
int llex(LexState* ls, SemInfo* seminfo) {
  luaZ_resetbuffer(ls->buff);
  for (;;) {
    switch (ls->current) {
      case '\n':
      case '\r':
        inclinenumber(ls);
        // A line end is a token only while a construct waits for one; otherwise it is a blank.
        // Line ends inside long strings and long comments are consumed elsewhere and never get
        // here.
        if (ls->pending_eol > 0) {
          ls->pending_eol--;
          return TK_EOL;
        }
        break;
      case ' ':
      case '\f':
      case '\t':
      case '\v':
        next(ls);
        break;
      case '-': {
        next(ls);
        if (check_next1(ls, '=')) return TK_SUBEQ;
        if (ls->current != '-') return '-';
        // a comment
        next(ls);
        if (ls->current == '[') {
          int sep = skip_sep(ls);
          luaZ_resetbuffer(ls->buff);  // 'skip_sep' may dirty the buffer
          // A comment such as "--[=x" has a negative sep and is treated as a one-line comment.
          if (sep >= 0) {
            read_long_string(ls, nullptr, sep);
            luaZ_resetbuffer(ls->buff);
            break;
          }
        }
        while (!curr_is_newline(ls) && ls->current != EOZ) next(ls);
        break;
      }
      case '/': {
        next(ls);
        if (check_next1(ls, '=')) return TK_DIVEQ;
        // The comment stops before its line end, which then goes through the newline case, so the
        // line is counted and can still yield TK_EOL.
        if (ls->current != '/') return '/';
        while (!curr_is_newline(ls) && ls->current != EOZ) next(ls);
        break;
      }
      case '[': {
        int sep = skip_sep(ls);
        if (sep >= 0) {
          read_long_string(ls, seminfo, sep);
          return TK_STRING;
        } else if (sep == -1) {
          return '[';
        } else {
          lexerror(ls, "invalid long string delimiter", TK_STRING);
        }
      }
      case '+':
        return op_after(ls, '+', TK_ADDEQ);
      case '*':
        return op_after(ls, '*', TK_MULEQ);
      case '%':
        return op_after(ls, '%', TK_MODEQ);
      case '&':
        return op_after(ls, '&', TK_BANDEQ);
      case '\\':
        return op_after(ls, '\\', TK_IDIVEQ);
      case '|':
        return op_after(ls, '|', TK_BOREQ);
      case '!':
        return op_after(ls, '!', TK_NE2);
      case '~':
        return op_after(ls, '~', TK_NE);
      case '=':
        return op_after(ls, '=', TK_EQ);
      case '^':
        return doubled_op(ls, '^', TK_POWEQ, TK_BXOR, TK_BXOREQ);
      case '<': {
        // "<<=" is already complete when this returns. TK_SHL means that the third character is
        // still unread and may be '>'.
        int token = doubled_op(ls, '<', TK_LE, TK_SHL, TK_SHLEQ);
        if (token == TK_SHL && ls->current == '>') return op_after(ls, TK_ROTL, TK_ROTLEQ);  // "<<>"
        return token;
      }
      case '>': {
        int token = doubled_op(ls, '>', TK_GE, TK_SHR, TK_SHREQ);
        if (token != TK_SHR) return token;
        if (ls->current == '>') return op_after(ls, TK_LSHR, TK_LSHREQ);  // ">>>"
        if (ls->current == '<') return op_after(ls, TK_ROTR, TK_ROTREQ);  // ">><"
        return TK_SHR;
      }
      case ':': {
        next(ls);
        if (ls->current != ':') return ':';
        next(ls);
        return TK_DBCOLON;
      }
      case '?': {
        next(ls);
        // Makes the next line end come out as TK_EOL, which ends the print construct.
        ls->pending_eol++;
        return TK_PRINT;
      }
      case '(': {
        next(ls);
        // A positive value is the depth inside the tracked parenthesis. It goes 1, 2, 1, 0 for
        // "(a(b))", so 0 marks the closing one. From a negative value both kinds of parenthesis
        // count down, so 0 is not reached.
        if (ls->paren_balance > 0)
          ls->paren_balance++;
        else
          ls->paren_balance--;
        return '(';
      }
      case ')': {
        next(ls);
        ls->paren_balance--;
        return ')';
      }
      case '"':
      case '\'':
        read_string(ls, ls->current, seminfo);
        return TK_STRING;
      case '.': {
        save_and_next(ls);
        if (check_next(ls, ".")) {
          if (check_next(ls, ".")) return TK_DOTS;
          if (check_next1(ls, '=')) return TK_CONCATEQ;
          return TK_CONCAT;
        }
        // Nothing but digits and points follow a leading '.', since the "0x" and "0b" prefixes are
        // handled in read_numeral.
        if (!is_digit(ls->current)) return '.';
        // a numeral that starts with '.': the '.' is already in the buffer
        for (;;) {
          int c = ls->current;
          if (!(is_digit(c) || c == '.')) break;
          save_and_next(ls);
        }
        save(ls, '\0');
        buffreplace(ls, '.', ls->decpoint);
        if (!buff2d(ls->buff, &seminfo->r)) trydecpoint(ls, seminfo);
        return TK_NUMBER;
      }
      case '0' ... '9':
        read_numeral(ls, seminfo);
        return TK_NUMBER;
      case EOZ:
        return TK_EOS;
      default: {
        if (is_namestart(ls->current)) {
          do {
            save_and_next(ls);
          } while (is_namechar(ls->current));
          TString* ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
          seminfo->ts = ts;
          // extra is the word's position plus one, as set by luaX_init: "and" has 1 and gives 257,
          // the value of TK_AND.
          if (isreserved(ts)) return ts->tsv.extra - 1 + FIRST_RESERVED;
          return TK_NAME;
        }
        int c = ls->current;  // single-char tokens (+ - / ...)
        next(ls);
        return c;
      }
    }
  }
}

}  // namespace

// Indexed by token - FIRST_RESERVED. The first 22 entries are the reserved words, so TK_CONCAT,
// 279, finds ".." at index 22.
const char* const luaX_tokens[NUM_TOKENS] = {
    "and",   "break",    "do",     "else",     "elseif", "end",   "false",  "for",    "function", "goto",
    "if",    "in",       "local",  "nil",      "not",    "or",    "repeat", "return", "then",     "true",
    "until", "while",    "..",     "...",      "==",     ">=",    "<=",     "~=",     "!=",       "::",
    "<eof>", "<number>", "<name>", "<string>", "?",      "<eol>", "^^",     "<<",     ">>",       ">>>",
    "<<>",   ">><",      "+=",     "-=",       "*=",     "/=",    "%=",     "^=",     "\\=",      "&=",
    "|=",    "^^=",      "<<=",    ">>=",      ">>>=",   "<<>=",  ">><=",   "..="};

void luaX_init(lua_State* L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString* ts = luaS_new(L, luaX_tokens[i]);
    luaS_fix(ts);  // reserved words are never collected
    // Counting from 1 leaves 0 for strings that are not reserved words.
    ts->tsv.extra = cast_byte(i + 1);
  }
}

// Single characters, operators and reserved words are quoted. Names of token classes such as
// <eof>, and the compound assignments, are returned bare from the table.
const char* luaX_token2str(LexState* ls, int token) {
  if (token < FIRST_RESERVED) return luaO_pushfstring(ls->L, "'%c'", token);
  const char* s = luaX_tokens[token - FIRST_RESERVED];
  if (token < TK_EOS || (token >= TK_BXOR && token <= TK_ROTR)) return luaO_pushfstring(ls->L, LUA_QS, s);
  return s;
}

void luaX_syntaxerror(LexState* ls, const char* msg) { lexerror(ls, msg, ls->t.token); }

// Anchors a new string in the constant cache of the function being compiled, so it is
// not collected before the function is done; a string already there is returned as stored.
TString* luaX_newstring(LexState* ls, const char* str, size_t l) {
  // fs must be set before a name or string is read, because the cache is fs->h and luaX_setinput
  // leaves fs null.
  lua_State* L = ls->L;
  TString* ts = luaS_newlstr(L, str, l);
  setsvalue2s(L, L->top++, ts);  // temporarily anchor it in the stack
  TValue* o = luaH_set(L, ls->fs->h, L->top - 1);
  if (ttisnil(o)) {
    setbvalue(o, 1);  // t[string] = true; no barrier needed for a boolean
    // Runs while the string is still on the stack; the stack slot is given up only at the end.
    luaC_checkGC(L);
  } else {
    // the key of the node whose value is o (the value is the node's first field)
    Node* n = reinterpret_cast<Node*>(o);
    ts = rawtsvalue(gkey(n));
  }
  L->top--;
  return ts;
}

// Resets the state for a new source. ls->buff must already point to a buffer, and firstchar must
// already have been taken from z, since reading goes on with the character after it.
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar) {
  ls->decpoint = '.';
  ls->L = L;
  ls->current = firstchar;
  ls->lookahead.token = TK_EOS;  // no look-ahead token
  ls->z = z;
  ls->fs = nullptr;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->pending_eol = 0;
  ls->paren_balance = -1;
  ls->source = source;
  ls->envn = luaS_new(L, LUA_ENV);
  luaS_fix(ls->envn);  // never collect this name
  luaZ_resizebuffer(ls->L, ls->buff, LUA_MINBUFFER);
}

void luaX_next(LexState* ls) {
  // Saved before reading, because fetching the next token may move linenumber on.
  ls->lastline = ls->linenumber;
  if (ls->lookahead.token != TK_EOS) {
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  } else if (ls->pending_eol > 1 && curr_is_newline(ls)) {
    // one line end closes every pending construct: all but the last without reading it
    ls->pending_eol--;
    ls->t.token = TK_EOL;
  } else {
    ls->t.token = llex(ls, &ls->t.seminfo);
  }
}

// Call it at most once between two calls of luaX_next, since a second call would overwrite the
// stored token. At the end of input it stores TK_EOS, which reads as empty, and llex simply
// returns TK_EOS again.
int luaX_lookahead(LexState* ls) {
  if (ls->pending_eol > 1 && curr_is_newline(ls)) {
    ls->pending_eol--;
    ls->lookahead.token = TK_EOL;
  } else {
    ls->lookahead.token = llex(ls, &ls->lookahead.seminfo);
  }
  return ls->lookahead.token;
}

// Starts tracking at the current token. If that is '(', it counts as depth 1 because llex has
// already passed it; otherwise tracking is off.
int luaX_trackbraces(LexState* ls) {
  ls->paren_balance = (ls->t.token == '(') ? 1 : -1;
  return ls->paren_balance;
}

}  // namespace kqlua
