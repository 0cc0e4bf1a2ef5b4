// Source preprocessor: rewrites the print shorthand "?" into a call of print.
#pragma once

#include <string>

namespace kqlua {

// Rewrites the zero-terminated source into out (emptied first): each "?" token becomes
// " print(" and the line gets a closing ")"; comments are dropped; each numeral is
// followed by a space; the line count is kept. The source is read with the console's
// tokeniser (ltoken.h), so it is cut exactly where the code editor colours and counts it.
void zandev_preprocess(const char* source, std::string& out);

// Copies the source into out unchanged and returns out.
std::string& zandev_preprocess_none(const char* source, std::string& out);

}  // namespace kqlua
