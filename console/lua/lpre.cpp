// Source preprocessor.
#include "console/lua/lpre.h"

#include <memory>

#include "console/lua/ltoken.h"

namespace kqlua {

void zandev_preprocess(const char* source, std::string& out) {
  // A scanner of its own, so a preprocess never disturbs a scan in progress elsewhere; lines
  // are collected in a growable string, so a long line cannot overflow anything.
  auto scanner = std::make_unique<TokenScanner>();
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
      pos = first ? get_first_token(*scanner, pos) : get_next_token(*scanner, pos);
      first = false;
      int t = get_token(*scanner);
      if (t == '?') {
        line += " print(";
        call_open = true;
      } else if (t == TOKEN_NEWLINE || t == TOKEN_EOF || t == TOKEN_COMMENT) {
        for (const char* q = start; q < pos; ++q)
          if (*q == '\n') ++breaks;
      } else {
        line.append(start, pos);
        if (t == TOKEN_NUMBER) line += ' ';
      }
      if (t == TOKEN_NEWLINE || t == TOKEN_EOF || *pos == '\0') break;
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
