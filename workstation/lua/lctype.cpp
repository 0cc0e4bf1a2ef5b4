// The character-class table (see lctype.h).
#include "workstation/lua/lctype.h"

#include <array>

namespace tvlua {

namespace {

// Computes the character-class masks at compile time: classes_of tests one character against ASCII
// ranges, make_table stores each mask one entry up, and luai_ctype_ copies the result into the
// array that the header's macros index.
constexpr lu_byte classes_of(int c) {
  lu_byte m = 0;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') m |= MASK(ALPHABIT);
  if (c >= '0' && c <= '9') m |= MASK(DIGITBIT);
  if (c >= 0x20 && c <= 0x7E) m |= MASK(PRINTBIT);
  if (c == ' ' || (c >= '\t' && c <= '\r')) m |= MASK(SPACEBIT);
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) m |= MASK(XDIGITBIT);
  if (c == '0' || c == '1') m |= MASK(BDIGITBIT);
  return m;
}

constexpr std::array<lu_byte, UCHAR_MAX + 2> make_table() {
  std::array<lu_byte, UCHAR_MAX + 2> t{};
  // Entry 0 keeps the zero from t{}, so end of input (-1) matches no class; 'a' (97) lands in
  // entry 98.
  for (int c = 0; c <= UCHAR_MAX; c++) t[c + 1] = classes_of(c);
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

// Four R64 blocks fill entries 0 to 255 and E(256) adds character 255, so a change of table size
// must change this list too.
const lu_byte luai_ctype_[UCHAR_MAX + 2] = {
#define E(i) kTable[i]
#define R8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192), E(256),
#undef R64
#undef R8
#undef E
};

}  // namespace tvlua
