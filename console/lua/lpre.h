// Source preprocessor: rewrites the print shorthand "?" into a call of print.
#pragma once

#include <string>

namespace kqlua {

// Rewrites the zero-terminated source into out (emptied first): each "?" token becomes
// " print(" and the line gets a closing ")"; comments are dropped; each numeral is
// followed by a space; the line count is kept.
void zandev_preprocess(const char* source, std::string& out);

// Copies the source into out unchanged and returns out.
std::string& zandev_preprocess_none(const char* source, std::string& out);

// The editor tokeniser the preprocessor reads the source with (the console's code editor
// counts and colours code with the same rules). Token codes: -1000 end of text, -999 line
// break, -998 name, -997 numeral, -996 string, -995 comment, other negative codes for
// multi-character operators; anything else is the character itself (63 for "?").
const char* get_first_token(const char* text);
const char* get_next_token(const char* position);
int get_token();

}  // namespace kqlua
