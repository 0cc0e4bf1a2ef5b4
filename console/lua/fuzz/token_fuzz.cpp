// Fuzz target: any bytes as cart code given to the editor's tokeniser: the token count that
// run control limits, and the walk the code editor colours, over the whole text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/lua/ltoken.h"

using namespace kqlua;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  static const bool ready = [] {
    init_api_function_names();
    for (const char *name : {"print", "spr", "btn", "cls", "flip"}) add_api_function_name(name);
    init_keyword_hash_table(keyword_hash_start_index, nullptr);  // the seed the console builds with
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char *>(data), size);  // the code is a C string
  static TokenScanner scanner;
  count_tokens(scanner, text.c_str());
  // Every scan moves on by at least one byte before the end.
  for (const char *p = get_first_token(scanner, text.c_str()); *p;) {
    get_token(scanner);
    get_token_color(scanner);
    get_token_ident(scanner);
    const char *next = get_next_token(scanner, p);
    if (next <= p) abort();
    p = next;
  }
  find_multiline_end(text.c_str());
  return 0;
}
