// The runtime's editor tokeniser: the console's tokeniser (console/lua/ltoken.h) with the one
// scanner record that the code editor's colouring, run control's token limit and the `info`
// count share. Main thread only; callers never interleave two scans on it. The keyword table
// is built here after the registration recorded the API names, and a collision also goes to
// the log.
#pragma once

#include "console/lua/ltoken.h"

using enum kqlua::TokenCode;
using kqlua::API_NAME_CAPACITY;
using kqlua::KEYWORD_HASH_SLOTS;
using kqlua::keyword_hash_start_index;
using kqlua::KeywordSlot;

using kqlua::api_function_name;
using kqlua::api_function_names;
using kqlua::keyword_hash_table;

using kqlua::add_api_function_name;
using kqlua::find_multiline_end;
using kqlua::init_api_function_names;
using kqlua::is_alphanum;
using kqlua::is_free_token;
using kqlua::is_identifier_char;
using kqlua::keyword_hash;

// The scanner record behind the functions below.
extern kqlua::TokenScanner editor_tokens;

int init_keyword_hash_table(int seed);
void add_to_keyword_hash_table(const char *name, int code);

const char *get_first_token(const char *text);
const char *get_next_token(const char *pos);
int get_token();
int get_last_token();
const char *get_token_ident();
int get_token_color();
int count_tokens(const char *text);
