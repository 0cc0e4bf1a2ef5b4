// The tokeniser works in place on the text: an identifier's hash is computed while it is
// copied, and a keyword lookup is one slot and one comparison, so a token costs one pass over
// its bytes (the editor rescans its visible text on every draw).
#include "console/lua/ltoken.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kqlua {

KeywordTable keyword_hash_table;
int init_keyword_hash_table_inited;
char api_function_name[API_NAME_CAPACITY][64];
int api_function_names;

namespace {

// Identifier start: letters, "_", the bytes 30 and 31 and the glyph bytes 128-255;
// continuation adds the digits.
constexpr bool alpha_class(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == 30 || c == 31 || c >= 128;
}
constexpr std::array<uint8_t, 256> class_table(bool digits) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) t[c] = alpha_class(c) || (digits && c >= '0' && c <= '9');
  return t;
}
constexpr std::array<uint8_t, 256> is_alpha_dat = class_table(false);
constexpr std::array<uint8_t, 256> is_alphanum_dat = class_table(true);

struct Builtin {
  const char *name;
  int code;
};
constexpr Builtin builtins[] = {
    {"function", TOKEN_FUNCTION}, {"end", TOKEN_END},       {"for", TOKEN_FOR},       {"if", TOKEN_IF},
    {"then", TOKEN_THEN},         {"else", TOKEN_ELSE},     {"elseif", TOKEN_ELSEIF}, {"while", TOKEN_WHILE},
    {"not", TOKEN_NOT},           {"and", TOKEN_AND},       {"or", TOKEN_OR},         {"do", TOKEN_DO},
    {"local", TOKEN_LOCAL},       {"return", TOKEN_RETURN}, {"repeat", TOKEN_REPEAT}, {"until", TOKEN_UNTIL},
    {"goto", TOKEN_GOTO},         {"break", TOKEN_BREAK},   {"true", TOKEN_VALUE},    {"false", TOKEN_VALUE},
    {"nil", TOKEN_VALUE},         {"in", TOKEN_IN},         {"foreach", TOKEN_API},   {"all", TOKEN_API},
    {"menuitem", TOKEN_API},      {"pairs", TOKEN_API},     {"ipairs", TOKEN_API},
};

// Tokens after which a "-" or "~" directly before a number belongs to the number.
constexpr int count0_neg[] = {
    '(',
    '{',
    '[',
    ',',
    '?',
    '~',
    '*',
    '/',
    '+',
    '-',
    '^',
    '%',
    '\\',
    '&',
    '|',
    TOKEN_XOR,
    TOKEN_SHL,
    TOKEN_SHR,
    TOKEN_LSHR,
    TOKEN_ROTL,
    TOKEN_ROTR,
    '<',
    '>',
    TOKEN_LE,
    TOKEN_GE,
    TOKEN_NE,
    TOKEN_EQ,
    '=',
    TOKEN_COMPOUND,
    TOKEN_NOT,
    TOKEN_AND,
    TOKEN_OR,
    TOKEN_IF,
    TOKEN_ELSEIF,
    TOKEN_WHILE,
    TOKEN_UNTIL,
    TOKEN_RETURN,
    0,
};

bool takes_sign(int t) {
  for (int i = 0; count0_neg[i]; i++)
    if (count0_neg[i] == t) return true;
  return false;
}

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Operators, longest first.
struct Operator {
  const char *text;
  int len, code;
};
constexpr Operator operators[] = {
    {">>>=", 4, TOKEN_COMPOUND}, {"<<>=", 4, TOKEN_COMPOUND}, {">><=", 4, TOKEN_COMPOUND},
    {"...", 3, TOKEN_DOTS},      {"..=", 3, TOKEN_COMPOUND},  {">>>", 3, TOKEN_LSHR},
    {"<<>", 3, TOKEN_ROTL},      {">><", 3, TOKEN_ROTR},      {"<<=", 3, TOKEN_COMPOUND},
    {">>=", 3, TOKEN_COMPOUND},  {"^^=", 3, TOKEN_COMPOUND},  {"..", 2, TOKEN_CONCAT},
    {"<<", 2, TOKEN_SHL},        {">>", 2, TOKEN_SHR},        {"^^", 2, TOKEN_XOR},
    {"<=", 2, TOKEN_LE},         {">=", 2, TOKEN_GE},         {"==", 2, TOKEN_EQ},
    {"!=", 2, TOKEN_NE},         {"~=", 2, TOKEN_NE},         {"+=", 2, TOKEN_COMPOUND},
    {"-=", 2, TOKEN_COMPOUND},   {"*=", 2, TOKEN_COMPOUND},   {"/=", 2, TOKEN_COMPOUND},
    {"\\=", 2, TOKEN_COMPOUND},  {"%=", 2, TOKEN_COMPOUND},   {"^=", 2, TOKEN_COMPOUND},
    {"&=", 2, TOKEN_COMPOUND},   {"|=", 2, TOKEN_COMPOUND},
};

// A long bracket opening at p ("[", up to 60 "=", "["): the position after its matching
// closing bracket, or null when p holds no opening or it is never closed.
const char *long_bracket_end(const char *p) {
  if (*p != '[') return nullptr;
  int n = 0;
  const char *q = p + 1;
  while (*q == '=') q++, n++;
  if (*q != '[' || n > 60) return nullptr;
  for (const char *s = q + 1; *s; s++) {
    if (*s != ']') continue;
    int k = 0;
    const char *t = s + 1;
    while (*t == '=' && k < n) t++, k++;
    if (k == n && *t == ']') return t + 1;
  }
  return nullptr;
}

const char *to_line_end(const char *p) {
  while (*p && *p != '\n') p++;
  return p;
}

void set_ident(TokenScanner &s, const char *start, const char *end) {
  size_t n = (size_t)(end - start);
  if (n > sizeof s.ident - 1) n = sizeof s.ident - 1;  // longer texts keep their first 64 KB
  memcpy(s.ident, start, n);
  s.ident[n] = 0;
}

const char *scan_number(const char *p) {
  if (*p == '-' || *p == '~') p++;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    while (is_digit(*p) || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F') || *p == '.') p++;
  } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    p += 2;
    while (*p == '0' || *p == '1' || *p == '.') p++;
  } else {
    while (is_digit(*p) || *p == '.') p++;
  }
  return p;
}

// Scans the token at p into s; returns the position after it.
const char *scan(TokenScanner &s, const char *p) {
  int prev = s.tok;
  if (s.tok != TOKEN_NEWLINE && s.tok != TOKEN_COMMENT) s.last_tok = s.tok;
  s.ident[0] = 0;
  s.tok = 0;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\b') p++;
  const unsigned char c = (unsigned char)*p;
  if (!c) {
    s.tok = TOKEN_EOF;
    return p;
  }
  if (c == '-' && p[1] == '-') {
    s.tok = TOKEN_COMMENT;
    const char *end = long_bracket_end(p + 2);
    return end ? end : to_line_end(p);
  }
  if ((c == '-' || c == '~') && (is_digit(p[1]) || (p[1] == '.' && is_digit(p[2]))) &&
      takes_sign(s.last_tok)) {
    s.tok = TOKEN_NUMBER;
    return scan_number(p);
  }
  if (is_alpha_dat[c]) {
    const char *start = p;
    int h = keyword_hash_table.seed;
    while (is_alphanum_dat[(unsigned char)*p]) {
      h = ((h * (int)(signed char)*p) & 0x1FFF) ^ 0x1C62;
      p++;
    }
    set_ident(s, start, p);
    s.tok = TOKEN_IDENT;
    if (prev != '.' && prev != ':') {
      const KeywordSlot &slot = keyword_hash_table.slot[h];
      size_t n = (size_t)(p - start);
      if (slot.code && n < sizeof slot.name && !strncmp(slot.name, start, n) && slot.name[n] == 0)
        s.tok = slot.code;
    }
    return p;
  }
  if (is_digit(c) || (c == '.' && is_digit(p[1]))) {
    s.tok = TOKEN_NUMBER;
    return scan_number(p);
  }
  if (c == '[' && (p[1] == '[' || p[1] == '=')) {
    s.tok = TOKEN_STRING;
    const char *end = long_bracket_end(p);
    if (!end) end = p + strlen(p);
    return end;  // a long string keeps no text: `ident` stays empty
  }
  if (c == '"' || c == '\'') {
    s.tok = TOKEN_STRING;
    const char *start = p++;
    while (*p && *p != (char)c) {
      if (*p == '\\' && p[1]) {
        p += 2;
        continue;
      }
      if (*p == '\n') break;  // unterminated: ends before the line break
      p++;
    }
    if (*p == (char)c) p++;
    set_ident(s, start, p);
    return p;
  }
  if (c == '\n') {
    s.tok = TOKEN_NEWLINE;
    return p + 1;
  }
  if (c == ':' && p[1] == ':') {
    s.tok = TOKEN_LABEL;
    return p + 2;
  }
  if (c == '/' && p[1] == '/') {
    s.tok = TOKEN_COMMENT;
    return to_line_end(p);
  }
  for (const Operator &op : operators) {
    if (op.text[0] == (char)c && p[1] == op.text[1] && !strncmp(p, op.text, (size_t)op.len)) {
      s.tok = op.code;
      return p + op.len;
    }
  }
  if (!strncmp(p, "#include ", 9)) {
    s.tok = TOKEN_INCLUDE;
    return to_line_end(p);
  }
  s.tok = c;
  return p + 1;
}

}  // namespace

int keyword_hash(const char *name, int seed) {
  int h = seed;
  for (const char *p = name; *p; p++) h = ((h * (int)(signed char)*p) & 0x1FFF) ^ 0x1C62;
  return h;
}

bool add_to_keyword_hash_table(const char *name, int code, TokenLogFn log) {
  if (strlen(name) > 15) return true;
  KeywordSlot &slot = keyword_hash_table.slot[keyword_hash(name, keyword_hash_table.seed)];
  if (slot.code != 0 || slot.name[0]) {
    // A clash means the name set no longer fits the seed: a build fault, not user input. The
    // library reports it; the program that built the table decides how it ends.
    char line[64];
    snprintf(line, sizeof line, "keyword hash collision: %s %s\n", slot.name, name);
    fputs(line, stdout);
    fflush(stdout);
    if (log) log(line);
    return false;
  }
  snprintf(slot.name, sizeof slot.name, "%s", name);
  slot.code = code;
  return true;
}

int init_keyword_hash_table(int seed, TokenLogFn log) {
  if (init_keyword_hash_table_inited) return init_keyword_hash_table_inited;
  memset(keyword_hash_table.slot, 0, sizeof keyword_hash_table.slot);
  keyword_hash_table.seed = seed;
  bool fits = true;
  for (const Builtin &b : builtins) fits = add_to_keyword_hash_table(b.name, b.code, log) && fits;
  for (int i = 0; i < api_function_names; i++)
    fits = add_to_keyword_hash_table(api_function_name[i], TOKEN_API, log) && fits;
  if (!fits) return 0;
  init_keyword_hash_table_inited = 1;
  return init_keyword_hash_table_inited;
}

// The API names are recorded anew (a machine's reset): the table built from the old list, or
// before any list, is built again at the next scan, so a name is never coloured by a table made
// before it was registered.
void init_api_function_names() {
  api_function_names = 0;
  init_keyword_hash_table_inited = 0;
}

void add_api_function_name(const char *name) {
  if (api_function_names >= API_NAME_CAPACITY) return;
  snprintf(api_function_name[api_function_names++], 64, "%s", name);
}

const char *get_first_token(TokenScanner &s, const char *text) {
  init_keyword_hash_table(keyword_hash_start_index, nullptr);
  s.tok = s.last_tok = 0;
  return get_next_token(s, text);
}

const char *get_next_token(TokenScanner &s, const char *position) {
  if (!position) return position;
  const char *end = scan(s, position);
  if (end == position && *position) end = position + 1;
  return end;
}

int get_token(const TokenScanner &s) { return s.tok; }
int get_last_token(const TokenScanner &s) { return s.last_tok; }
const char *get_token_ident(const TokenScanner &s) { return s.ident; }

int get_token_color(const TokenScanner &s) {
  int t = s.tok;
  if (t == TOKEN_NUMBER || t == TOKEN_STRING || t == TOKEN_VALUE) return 12;
  if (t == TOKEN_COMMENT) return 13;
  if ((t >= TOKEN_FUNCTION && t <= TOKEN_BREAK) || (t >= TOKEN_NOT && t <= TOKEN_OR)) return 14;
  if (t == TOKEN_API) return 11;
  if (t == TOKEN_INCLUDE) return 9;
  if (t == TOKEN_IDENT || t == TOKEN_NEWLINE || t == TOKEN_EOF) return 6;
  return 7;
}

int is_free_token(int code) {
  switch (code) {
    case TOKEN_EOF:
    case TOKEN_NEWLINE:
    case TOKEN_COMMENT:
    case TOKEN_LOCAL:
    case TOKEN_END:
    case TOKEN_INCLUDE:
    case TOKEN_LABEL:
    case ')':
    case ']':
    case '}':
    case ',':
    case '.':
    case ':':
    case ';':
      return 1;
    default:
      return 0;
  }
}

int count_tokens(TokenScanner &s, const char *text) {
  init_keyword_hash_table(keyword_hash_start_index, nullptr);
  s.tok = s.last_tok = 0;
  if (!text) return 0;
  int count = 0;
  const char *p = text;
  while (*p) {
    p = get_next_token(s, p);
    if (!is_free_token(s.tok)) count++;
  }
  return count;
}

const char *find_multiline_end(const char *text) { return text ? long_bracket_end(text) : nullptr; }

int is_identifier_char(int c) { return c >= 0 && c < 256 ? is_alpha_dat[c] : 0; }
int is_alphanum(int c) { return is_alphanum_dat[c & 0xFF]; }

}  // namespace kqlua
