// Hex digits of the shell's text codes ("[sfx]", "[gfx]", "[cart]"): two lower-case digits per
// byte when written; read back in either case, a missing or foreign digit reading as 0.
#pragma once

#include <string>

namespace kq_hex {

// Appends the low 8 bits of v as two digits.
inline void hex2(std::string &s, int v) {
  static constexpr char digits[] = "0123456789abcdef";
  s += digits[(v >> 4) & 15];
  s += digits[v & 15];
}

// Reads hex digits from a text, giving 0 for missing ones at its end.
struct HexReader {
  const char *p;
  int digit() {
    if (!*p) return 0;
    const char c = *p++;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  }
  int byte() {
    int hi = digit();
    return hi << 4 | digit();
  }
};

}  // namespace kq_hex
