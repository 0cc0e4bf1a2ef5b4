// Source preprocessor and the editor tokeniser it reads with.
#include "console/lua/lpre.h"

#include <cstring>

namespace kqlua {

namespace {

constexpr int TOK_END = -1000;
constexpr int TOK_NEWLINE = -999;
constexpr int TOK_NAME = -998;
constexpr int TOK_NUMBER = -997;
constexpr int TOK_STRING = -996;
constexpr int TOK_COMMENT = -995;
constexpr int TOK_OPERATOR = -970;  // multi-character operators
constexpr int TOK_SIGNOP = -969;    // multi-character operators after which a sign binds
constexpr int TOK_DBCOLON = -960;
constexpr int TOK_INCLUDE = -962;
constexpr int TOK_SIGNWORD = -950;  // not and or if elseif while until return

int tok = 0;
int last_tok = 0;

bool is_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128 || c == 30 || c == 31;
}
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Tokens after which a "-" or "~" directly before a number is the number's sign.
bool takes_sign(int t) {
  if (t == TOK_SIGNOP || t == TOK_SIGNWORD) return true;
  return t > 0 && std::strchr("({[,?~*/+-^%\\&|<>=", t) != nullptr;
}

// When p opens a long bracket ("[", up to 60 "=", "["), the position just after the
// matching closing bracket, else null.
const char* long_bracket_end(const char* p) {
  if (*p != '[') return nullptr;
  int level = 0;
  const char* q = p + 1;
  while (*q == '=') {
    ++level;
    ++q;
  }
  if (*q != '[' || level > 60) return nullptr;
  char close[64];
  close[0] = ']';
  std::memset(close + 1, '=', level);
  close[level + 1] = ']';
  close[level + 2] = '\0';
  const char* e = std::strstr(q + 1, close);
  return e ? e + level + 2 : nullptr;
}

const char* scan(const char* p) {
  if (tok != TOK_NEWLINE && tok != TOK_COMMENT) last_tok = tok;
  int prev = tok;
  tok = 0;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\b') ++p;
  const char* start = p;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c == 0) {
    tok = TOK_END;
    return p;
  }
  if (c == '-' && p[1] == '-') {
    tok = TOK_COMMENT;
    if (const char* e = long_bracket_end(p + 2)) return e;
    while (*p && *p != '\n') ++p;
    return p;
  }
  if (c == '/' && p[1] == '/') {
    tok = TOK_COMMENT;
    while (*p && *p != '\n') ++p;
    return p;
  }
  bool signed_number =
      (c == '-' || c == '~') && (is_digit(p[1]) || (p[1] == '.' && is_digit(p[2]))) && takes_sign(last_tok);
  if (signed_number || is_digit(c) || (c == '.' && is_digit(p[1]))) {
    tok = TOK_NUMBER;
    if (signed_number) ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      p += 2;
      while (is_digit(*p) || std::strchr("abcdefABCDEF.", *p && *p != 0 ? *p : 1)) ++p;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
      p += 2;
      while (*p == '0' || *p == '1' || *p == '.') ++p;
    } else {
      while (is_digit(*p) || *p == '.') ++p;
    }
    return p;
  }
  if (is_ident_start(c)) {
    while (is_ident_char(static_cast<unsigned char>(*p))) ++p;
    tok = TOK_NAME;
    if (prev != '.' && prev != ':') {
      static const char* const sign_words[] = {"not",    "and",   "or",    "if",
                                               "elseif", "while", "until", "return"};
      for (const char* w : sign_words)
        if (std::strlen(w) == static_cast<size_t>(p - start) && std::strncmp(w, start, p - start) == 0)
          tok = TOK_SIGNWORD;
    }
    return p;
  }
  if (c == '[' && (p[1] == '[' || p[1] == '=')) {
    tok = TOK_STRING;
    if (const char* e = long_bracket_end(p)) return e;
    return p + std::strlen(p);
  }
  if (c == '"' || c == '\'') {
    tok = TOK_STRING;
    ++p;
    while (*p && *p != static_cast<char>(c) && *p != '\n') {
      if (*p == '\\' && p[1]) ++p;
      ++p;
    }
    if (*p == static_cast<char>(c)) ++p;
    return p;
  }
  if (c == '\n') {
    tok = TOK_NEWLINE;
    return p + 1;
  }
  if (c == ':' && p[1] == ':') {
    tok = TOK_DBCOLON;
    return p + 2;
  }
  if (std::strncmp(p, "#include ", 9) == 0) {
    tok = TOK_INCLUDE;
    while (*p && *p != '\n') ++p;
    return p;
  }
  static const char* const ops[] = {
      "...", "..=", ">>>=", "<<>=", ">><=", ">>>", "<<>", ">><", "<<=", ">>=", "^^=", "..", "<<", ">>", "^^",
      "<=",  ">=",  "==",   "!=",   "~=",   "+=",  "-=",  "*=",  "/=",  "\\=", "%=",  "^=", "&=", "|="};
  for (const char* op : ops) {
    size_t n = std::strlen(op);
    if (std::strncmp(p, op, n) == 0) {
      bool sign = std::strcmp(op, "...") != 0 && std::strcmp(op, "..") != 0;
      tok = sign ? TOK_SIGNOP : TOK_OPERATOR;
      return p + n;
    }
  }
  tok = c;
  return p + 1;
}

const char* scan_advancing(const char* p) {
  const char* e = scan(p);
  if (e == p && *p != '\0') ++e;  // a caller's loop always advances
  return e;
}

}  // namespace

const char* get_first_token(const char* text) {
  tok = 0;
  last_tok = 0;
  return scan_advancing(text);
}

const char* get_next_token(const char* position) { return scan_advancing(position); }

int get_token() { return tok; }

void zandev_preprocess(const char* source, std::string& out) {
  // Lines are collected in a growable string: a long line cannot overflow anything.
  std::string line;
  out.clear();
  const char* pos = source;
  bool first = true;
  for (int nline = 0; nline < 65536 && *pos != '\0'; ++nline) {
    line.clear();
    int breaks = 0;
    bool call_open = false;
    for (int ntok = 0; ntok < 16384; ++ntok) {
      const char* start = pos;
      pos = first ? get_first_token(pos) : get_next_token(pos);
      first = false;
      int t = get_token();
      if (t == '?') {
        line += " print(";
        call_open = true;
      } else if (t == TOK_NEWLINE || t == TOK_END || t == TOK_COMMENT) {
        for (const char* q = start; q < pos; ++q)
          if (*q == '\n') ++breaks;
      } else {
        line.append(start, pos);
        if (t == TOK_NUMBER) line += ' ';
      }
      if (t == TOK_NEWLINE || t == TOK_END || *pos == '\0') break;
    }
    out += line;
    if (call_open) out += ')';
    out.append(static_cast<size_t>(breaks), '\n');
  }
}

std::string& zandev_preprocess_none(const char* source, std::string& out) {
  out.assign(source);
  return out;
}

}  // namespace kqlua
