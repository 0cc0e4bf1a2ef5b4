// Character classes of the lexer and the numeral readers, independent of the C locale.
// Bytes 128-255 belong to no class: they are neither letters nor digits.
#ifndef TVLUA_LCTYPE_H
#define TVLUA_LCTYPE_H

#include "workstation/lua/llimits.h"

namespace tvlua {

#define ALPHABIT 0
#define DIGITBIT 1
#define PRINTBIT 2
#define SPACEBIT 3
#define XDIGITBIT 4
#define BDIGITBIT 5  // binary digit: '0' and '1'

#define MASK(B) (1 << (B))

// Index is the character plus one, so that end of input (-1) indexes entry 0.
extern const lu_byte luai_ctype_[UCHAR_MAX + 2];

#define testprop(c, p) (luai_ctype_[(c) + 1] & (p))

#define lislalpha(c) testprop(c, MASK(ALPHABIT))
#define lislalnum(c) testprop(c, (MASK(ALPHABIT) | MASK(DIGITBIT)))
#define lisdigit(c) testprop(c, MASK(DIGITBIT))
#define lisspace(c) testprop(c, MASK(SPACEBIT))
#define lisprint(c) testprop(c, MASK(PRINTBIT))
#define lisxdigit(c) testprop(c, MASK(XDIGITBIT))
#define lisbdigit(c) testprop(c, MASK(BDIGITBIT))

// Only valid for letters; ('A' ^ 'a') is the case bit in ASCII.
#define ltolower(c) ((c) | ('A' ^ 'a'))

}  // namespace tvlua

#endif
