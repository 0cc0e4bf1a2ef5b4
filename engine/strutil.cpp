// Small string functions.
#include "engine/strutil.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Text helpers that share ASCII-only rules, independent of the locale. Some work in place or in
// the caller's buffer, while trimming and escaping build a std::string. The 6-bit conversions both
// read this one alphabet, where a character's position is its value.
constexpr char kInt6Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
static_assert(sizeof kInt6Alphabet == 65);

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes unsigned char, since a signed char would make bytes from 0x80 up negative and so blank by
// the wrong test.
bool is_blank(unsigned char c) { return c <= 0x20 || c >= 0x80; }

}  // namespace

char *kelm_strcpy(char *dest, const char *src) {
  if (dest != src) std::strcpy(dest, src);
  return dest;
}

char *kelm_strncpy(char *dest, const char *src, int n) {
  // strncpy writes no terminator when src has n or more characters, and fills the rest with zeros
  // when it is shorter.
  if (dest != src && n > 0) std::strncpy(dest, src, static_cast<size_t>(n));
  return dest;
}

void kelm_lowercase(char *text) {
  if (!text) return;
  for (; *text; text++) *text = fold(*text);
}

// Folds while it compares, in place: lower-case copies of both texts would give the same
// answer at the cost of two allocations per call.
char *kelm_strcasestr(const char *haystack, const char *needle) {
  if (!haystack || !needle) return nullptr;
  size_t n = std::strlen(needle);
  for (const char *h = haystack;; h++) {
    size_t i = 0;
    while (i < n && h[i] && fold(h[i]) == fold(needle[i])) i++;
    // An empty needle matches at the start, even in an empty haystack.
    if (i == n) return const_cast<char *>(h);
    if (!*h) return nullptr;
  }
}

char *kelm_trim(const char *text) {
  static thread_local std::string result;
  result.clear();
  if (text) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *e = b + std::strlen(text);
    while (b < e && is_blank(*b)) b++;
    while (e > b && is_blank(e[-1])) e--;
    result.assign(reinterpret_cast<const char *>(b), static_cast<size_t>(e - b));
  }
  return result.data();
}

int kelm_int6_to_ascii(int v) { return (v >= 0 && v < 64) ? kInt6Alphabet[v] : 0; }

int kelm_ascii_to_int6(int code) {
  // Zero must be refused here: strchr would find the terminator and give 64.
  if (code <= 0 || code > 127) return 0;
  const char *p = std::strchr(kInt6Alphabet, code);
  return p ? static_cast<int>(p - kInt6Alphabet) : 0;
}

std::string kelm_xml_escaped(const char *text, size_t max_length) {
  static constexpr const char *entity[][2] = {
      {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&#39;"}};
  std::string out;
  for (const char *t = text; *t; t++) {
    std::string_view piece(t, 1);
    for (const auto &e : entity)
      if (*t == e[0][0]) piece = e[1];
    // Stops at the first piece that does not fit, so the result stays a prefix: "a<b" with a limit
    // of 4 gives "a", as 1 + 4 exceeds 4.
    if (out.size() + piece.size() > max_length) break;
    out += piece;
  }
  return out;
}
