// The console's tokeniser: one pass over cart text that yields tokens with a code and a
// syntax colour, used for the code limit (token counts), the editor's colouring and the
// include expansion. It never fails: every byte sequence scans to some token.
#pragma once

#include <cstdint>

// Token codes below 0 (single characters are their own byte value 1-255).
enum : int32_t {
  TOKEN_EOF = -1000,
  TOKEN_NEWLINE = -999,
  TOKEN_IDENT = -998,
  TOKEN_NUMBER = -997,
  TOKEN_STRING = -996,
  TOKEN_COMMENT = -995,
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
  TOKEN_NE = -967,
  TOKEN_EQ = -966,
  TOKEN_COMPOUND = -965,
  TOKEN_CONCAT = -964,
  TOKEN_VALUE = -963,
  TOKEN_INCLUDE = -962,
  TOKEN_DOTS = -961,
  TOKEN_LABEL = -960,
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

struct KeywordSlot {
  char name[16];
  int32_t code;
};
extern KeywordSlot keyword_hash_table[KEYWORD_HASH_SLOTS];
extern char api_function_name[API_NAME_CAPACITY][64];
extern int api_function_names;

int init_keyword_hash_table(int seed);
void add_to_keyword_hash_table(const char *name, int code);
void init_api_function_names();
void add_api_function_name(const char *name);

const char *get_first_token(const char *text);
const char *get_next_token(const char *pos);
int get_token();
int get_last_token();
const char *get_token_ident();
int get_token_color();
int is_free_token(int code);
int count_tokens(const char *text);
const char *find_multiline_end(const char *text);
int is_identifier_char(int c);
int is_alphanum(int c);

// The slot a name hashes to under a seed (exposed for the collision check in tests).
int keyword_hash(const char *name, int seed);
