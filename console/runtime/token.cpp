// The editor tokeniser's record and the calls on it; the scanner itself is console/lua's.
#include "console/runtime/token.h"

#include "engine/kelm.h"

kqlua::TokenScanner editor_tokens;

// A keyword clash is a build fault the console cannot run with: the scanner has said which
// names clash, and the console ends through its fatal error.
int init_keyword_hash_table(int seed) {
  const int built = kqlua::init_keyword_hash_table(seed, kelm_debug);
  if (!built) kelm_fatal_error("the keyword table could not be built");
  return built;
}

void add_to_keyword_hash_table(const char *name, int code) {
  if (!kqlua::add_to_keyword_hash_table(name, code, kelm_debug))
    kelm_fatal_error("the keyword table could not be built");
}

const char *get_first_token(const char *text) {
  init_keyword_hash_table(keyword_hash_start_index);
  return kqlua::get_first_token(editor_tokens, text);
}

const char *get_next_token(const char *pos) { return kqlua::get_next_token(editor_tokens, pos); }
int get_token() { return kqlua::get_token(editor_tokens); }
int get_last_token() { return kqlua::get_last_token(editor_tokens); }
const char *get_token_ident() { return kqlua::get_token_ident(editor_tokens); }
int get_token_color() { return kqlua::get_token_color(editor_tokens); }

int count_tokens(const char *text) {
  init_keyword_hash_table(keyword_hash_start_index);
  return kqlua::count_tokens(editor_tokens, text);
}
