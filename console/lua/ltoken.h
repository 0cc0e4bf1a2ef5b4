// The console's tokeniser: a small, fast scanner over cart source text, separate from the
// compiler's lexer. It counts tokens for the code limit, gives the code editor its syntax
// colours, lets the include expansion walk a text token by token, and lets the source
// preprocessor see the source the way the editor colours and counts it. It never fails:
// every byte sequence scans to some token.
//
// A scan keeps its state in a TokenScanner record that its caller owns, so two scans never
// disturb each other. The keyword table is shared: it is built once, on first use, from the
// built-in words and the API names that the runtime's registration recorded before it, and
// stays unchanged afterwards. Main thread only.
#pragma once

#include <cstdint>

namespace kqlua {

// Token codes below 0; a character that forms no longer token is its own byte value (1-255).
enum TokenCode : int32_t {
  TOKEN_EOF = -1000,
  TOKEN_NEWLINE = -999,
  TOKEN_IDENT = -998,  // a name that is no keyword or API name, and any name after "." or ":"
  TOKEN_NUMBER = -997,
  TOKEN_STRING = -996,   // quoted or long bracket
  TOKEN_COMMENT = -995,  // "--" line or long bracket, "//" line
  TOKEN_FUNCTION = -993,
  TOKEN_END = -992,
  TOKEN_FOR = -991,
  TOKEN_IF = -990,
  TOKEN_THEN = -989,
  TOKEN_ELSE = -988,
  TOKEN_ELSEIF = -987,
  TOKEN_WHILE = -986,
  TOKEN_DO = -985,
  TOKEN_IN = -984,
  TOKEN_LOCAL = -983,
  TOKEN_RETURN = -982,
  TOKEN_REPEAT = -981,
  TOKEN_UNTIL = -980,
  TOKEN_GOTO = -979,
  TOKEN_BREAK = -978,
  TOKEN_API = -977,
  TOKEN_NOT = -974,
  TOKEN_AND = -973,
  TOKEN_OR = -972,
  TOKEN_LE = -970,
  TOKEN_GE = -969,
  TOKEN_NE = -967,  // "!=" and "~="
  TOKEN_EQ = -966,
  TOKEN_COMPOUND = -965,  // the sixteen compound assignments
  TOKEN_CONCAT = -964,
  TOKEN_VALUE = -963,    // true, false, nil
  TOKEN_INCLUDE = -962,  // "#include " and the rest of its line
  TOKEN_DOTS = -961,
  TOKEN_LABEL = -960,  // "::"
  TOKEN_SHL = -958,
  TOKEN_SHR = -957,
  TOKEN_LSHR = -956,
  TOKEN_ROTL = -955,
  TOKEN_ROTR = -954,
  TOKEN_XOR = -953,
};

constexpr int KEYWORD_HASH_SLOTS = 8192;
constexpr int keyword_hash_start_index = 1661;
constexpr int API_NAME_CAPACITY = 256;
constexpr int TOKEN_IDENT_CAPACITY = 65536;

// One name of at most 15 characters and its code; empty when both are zero.
struct KeywordSlot {
  char name[16];
  int32_t code;
};

// One name per slot, no probing: the built-in words and the registered API names are chosen
// to hash apart under the seed.
struct KeywordTable {
  KeywordSlot slot[KEYWORD_HASH_SLOTS];
  int seed;  // the seed the table was built with
};
extern KeywordTable keyword_hash_table;
extern int
    init_keyword_hash_table_inited;  // set once the table is built; cleared when the API names start over

// The API names the registration recorded, in registration order.
extern char api_function_name[API_NAME_CAPACITY][64];
extern int api_function_names;

// The state of one scan.
struct TokenScanner {
  int32_t tok = 0;       // code of the token scanned last
  int32_t last_tok = 0;  // last code that was no newline or comment: decides whether a sign starts a number
  // Text of the last identifier or quoted string (with its quotes), cut to its first 64 KB.
  char ident[TOKEN_IDENT_CAPACITY] = {};
};

// Where a keyword-table collision is logged; null: standard output only.
using TokenLogFn = void (*)(const char *line);

// Builds the keyword table with the seed unless it is built; returns the built flag. A name
// that meets an occupied slot is a build fault: "keyword hash collision: <held> <new>" goes to
// standard output and to log, and the table is left unbuilt (0): the caller ends the program.
int init_keyword_hash_table(int seed, TokenLogFn log);
// Enters one name (ignored when longer than 15 characters); false on a collision, reported as
// above.
bool add_to_keyword_hash_table(const char *name, int code, TokenLogFn log);
// The registration's list of API names: emptied, then filled in order (at most 256 names).
void init_api_function_names();
void add_api_function_name(const char *name);
// The slot a name hashes to under a seed.
int keyword_hash(const char *name, int seed);

// A scan: get_first_token builds the table if needed, clears the scanner's codes and scans the
// first token of the text; get_next_token scans the token at the position. Both return the
// position after the token, at least one byte further on unless it holds the NUL byte.
const char *get_first_token(TokenScanner &s, const char *text);
const char *get_next_token(TokenScanner &s, const char *position);
int get_token(const TokenScanner &s);
int get_last_token(const TokenScanner &s);
const char *get_token_ident(const TokenScanner &s);
// Syntax colour of the last token: numbers, strings, true/false/nil 12; comments 13;
// keywords 14; API names 11; include lines 9; names, newlines and the end 6; the rest 7.
int get_token_color(const TokenScanner &s);

// 1 for the codes the code limit leaves out: end, newline, comment, "local", "end", include
// line, "::" and the characters ) ] } , . : ;
int is_free_token(int code);
// Tokens of the NUL-terminated text that count toward the code limit; a scan of its own
// through s, which is left at the text's last token.
int count_tokens(TokenScanner &s, const char *text);
// When text opens a long bracket ("[", up to 60 "=", "["), the position just after its
// matching closing bracket; else, or when none follows, null.
const char *find_multiline_end(const char *text);
// Identifier-start class of a character (0 above 255); identifier-continuation class of its
// low 8 bits.
int is_identifier_char(int c);
int is_alphanum(int c);

}  // namespace kqlua
