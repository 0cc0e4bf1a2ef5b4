#include "console/carts/glyph.h"

#include <cstdint>
#include <cstring>

#include "engine/mem.h"

namespace {

// UTF-8 encoding of up to two code points into a 7-byte, zero-padded entry.
struct Utf8Entry {
  unsigned char b[7] = {};
};

constexpr int utf8_encode(char32_t cp, unsigned char *out) {
  if (cp < 0x80) {
    out[0] = (unsigned char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (unsigned char)(0xC0 | (cp >> 6));
    out[1] = (unsigned char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (unsigned char)(0xE0 | (cp >> 12));
    out[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (unsigned char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (unsigned char)(0xF0 | (cp >> 18));
  out[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (unsigned char)(0x80 | (cp & 0x3F));
  return 4;
}

constexpr Utf8Entry make_entry(char32_t a, char32_t b = 0) {
  Utf8Entry e;
  int n = utf8_encode(a, e.b);
  if (b) utf8_encode(b, e.b + n);
  return e;
}

constexpr char32_t VS16 = 0xFE0F;  // variation selector: emoji presentation

// The glyph table in its stored (and matching) order: codes 128-153, 16-31, 254-255, 65-90.
struct GlyphTable {
  Utf8Entry entry[70];
  unsigned char code[70];
};

constexpr GlyphTable make_glyph_table() {
  constexpr char32_t hi[26][2] = {
      {0x2588, 0},  {0x2592, 0}, {0x1F431, 0},    {0x2B07, VS16}, {0x2591, 0}, {0x273D, 0},
      {0x25CF, 0},  {0x2665, 0}, {0x2609, 0},     {0xC6C3, 0},    {0x2302, 0}, {0x2B05, VS16},
      {0x1F610, 0}, {0x266A, 0}, {0x1F17E, VS16}, {0x25C6, 0},    {0x2026, 0}, {0x27A1, VS16},
      {0x2605, 0},  {0x29D7, 0}, {0x2B06, VS16},  {0x02C7, 0},    {0x2227, 0}, {0x274E, 0},
      {0x25A4, 0},  {0x25A5, 0}};
  constexpr char32_t low[16] = {0x25AE, 0x25A0, 0x25A1, 0x2059, 0x2058, 0x2016, 0x25C0, 0x25B6,
                                0x300C, 0x300D, 0x00A5, 0x2022, 0x3001, 0x3002, 0x309B, 0x309C};
  GlyphTable t{};
  for (int j = 0; j < 70; j++) {
    if (j <= 25) {
      t.code[j] = (unsigned char)(128 + j);
      t.entry[j] = make_entry(hi[j][0], hi[j][1]);
    } else if (j <= 41) {
      t.code[j] = (unsigned char)(j - 10);
      t.entry[j] = make_entry(low[j - 26]);
    } else if (j <= 43) {
      t.code[j] = (unsigned char)(j + 212);
      t.entry[j] = make_entry(j == 42 ? 0x25DC : 0x25DD);
    } else {
      t.code[j] = (unsigned char)(j + 21);
      t.entry[j] = make_entry(0x1D622 + (char32_t)(j - 44));
    }
  }
  return t;
}

constexpr GlyphTable kGlyphs = make_glyph_table();

// Superscripts by kqscii code 0-15. 0, 9, 10 and 13 are listed but never converted.
constexpr char32_t kSuperscriptCp[16] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077,
                                         0x2078, 0x2079, 0x1D43, 0x1D47, 0x1D9C, 0x1D48, 0x1D49, 0x1DA0};

constexpr bool superscript_converts(int code) {
  return code >= 1 && code <= 15 && code != 9 && code != 10 && code != 13;
}

// Hiragana code points for kqscii 154-203; katakana (204-253) are these + 0x60.
constexpr char32_t kHiragana[50] = {0x3042, 0x3044, 0x3046, 0x3048, 0x304A,  // a i u e o
                                    0x304B, 0x304D, 0x304F, 0x3051, 0x3053,  // ka ..
                                    0x3055, 0x3057, 0x3059, 0x305B, 0x305D,  // sa ..
                                    0x305F, 0x3061, 0x3064, 0x3066, 0x3068,  // ta ..
                                    0x306A, 0x306B, 0x306C, 0x306D, 0x306E,  // na ..
                                    0x306F, 0x3072, 0x3075, 0x3078, 0x307B,  // ha ..
                                    0x307E, 0x307F, 0x3080, 0x3081, 0x3082,  // ma ..
                                    0x3084, 0x3086, 0x3088,                  // ya yu yo
                                    0x3089, 0x308A, 0x308B, 0x308C, 0x308D,  // ra ..
                                    0x308F, 0x3092, 0x3093,                  // wa wo n
                                    0x3063, 0x3083, 0x3085, 0x3087};         // small tsu ya yu yo

struct KanaTable {
  unsigned char hira[50][2];
  unsigned char kata[50][2];
};

constexpr KanaTable make_kana_table() {
  KanaTable t{};
  for (int i = 0; i < 50; i++) {
    unsigned char b[4] = {};
    utf8_encode(kHiragana[i], b);
    t.hira[i][0] = b[1];
    t.hira[i][1] = b[2];
    utf8_encode(kHiragana[i] + 0x60, b);
    t.kata[i][0] = b[1];
    t.kata[i][1] = b[2];
  }
  return t;
}

constexpr KanaTable kKana = make_kana_table();

// Glyph-table index of each code that the table holds, -1 otherwise.
struct GlyphIndex {
  signed char idx[256];
};

constexpr GlyphIndex make_glyph_index() {
  GlyphIndex g{};
  for (int i = 0; i < 256; i++) g.idx[i] = -1;
  for (int j = 0; j < 70; j++) g.idx[kGlyphs.code[j]] = (signed char)j;
  return g;
}

constexpr GlyphIndex kGlyphIndex = make_glyph_index();

int copy_entry(const Utf8Entry &e, unsigned char *out) {
  int n = 0;
  while (n < 7 && e.b[n]) {
    out[n] = e.b[n];
    n++;
  }
  return n;
}

// Length of a glyph-table entry that matches at s (all its non-zero bytes), else 0.
int match_entry(const Utf8Entry &e, const unsigned char *s) {
  int n = 0;
  while (n < 7 && e.b[n]) {
    if (s[n] != e.b[n]) return 0;  // a NUL in s mismatches and stops the scan
    n++;
  }
  return n;
}

int encode_one(unsigned char c, unsigned char *out, int keep_capitals) {
  if (c >= 1 && c <= 15 && superscript_converts(c)) return utf8_encode(kSuperscriptCp[c], out);
  if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126)) {
    if (!keep_capitals && c >= 'A' && c <= 'Z') return copy_entry(kGlyphs.entry[kGlyphIndex.idx[c]], out);
    out[0] = c;
    return 1;
  }
  if (c == 127) return utf8_encode(0x25CB, out);
  if (c >= 154 && c <= 253) {
    const unsigned char *k = c < 204 ? kKana.hira[c - 154] : kKana.kata[c - 204];
    out[0] = 0xE3;
    out[1] = k[0];
    out[2] = k[1];
    return 3;
  }
  if (kGlyphIndex.idx[c] >= 0) return copy_entry(kGlyphs.entry[kGlyphIndex.idx[c]], out);
  return 0;  // code 0 only: never reached, it ends the text
}

// The bytes an escape can start with: most bytes of 0x80 or more start none, and are passed
// over at once instead of being tried against every escape.
struct EscapeLeads {
  bool lead[256];
};

constexpr EscapeLeads make_escape_leads() {
  EscapeLeads t{};
  for (const Utf8Entry &e : kGlyphs.entry) t.lead[e.b[0]] = true;
  t.lead[0xE3] = true;  // kana
  t.lead[0xE2] = true;  // the circle of code 127
  for (int c = 1; c <= 15; c++)
    if (superscript_converts(c)) t.lead[make_entry(kSuperscriptCp[c]).b[0]] = true;
  return t;
}

constexpr EscapeLeads kEscapeLeads = make_escape_leads();

// Try the escapes that start with a byte of 0x80 or more. Returns bytes consumed, 0 for none.
int decode_escape(const unsigned char *s, unsigned char *code) {
  if (!kEscapeLeads.lead[s[0]]) return 0;
  for (int j = 0; j < 70; j++) {
    int n = match_entry(kGlyphs.entry[j], s);
    if (n) {
      *code = kGlyphs.code[j];
      return n;
    }
  }
  if (s[0] == 0xE3 && s[1] && s[2]) {
    for (int i = 0; i < 50; i++) {
      if (s[1] == kKana.hira[i][0] && s[2] == kKana.hira[i][1]) {
        *code = (unsigned char)(154 + i);
        return 3;
      }
      if (s[1] == kKana.kata[i][0] && s[2] == kKana.kata[i][1]) {
        *code = (unsigned char)(204 + i);
        return 3;
      }
    }
  }
  if (s[0] == 0xE2 && s[1] == 0x97 && s[2] == 0x8B) {
    *code = 127;
    return 3;
  }
  for (int c = 1; c <= 15; c++) {
    if (!superscript_converts(c)) continue;
    int n = match_entry(make_entry(kSuperscriptCp[c]), s);
    if (n) {
      *code = (unsigned char)c;
      return n;
    }
  }
  return 0;
}

}  // namespace

char *convert_glyphs_to_escaped_ex(const char *text, char *out, int keep_capitals) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  if (!out) {
    out = static_cast<char *>(kelm_malloc(7 * strlen(text) + 1));
    if (!out) return nullptr;
  }
  unsigned char *o = reinterpret_cast<unsigned char *>(out);
  for (; *s; s++) o += encode_one(*s, o, keep_capitals);
  *o = 0;
  return out;
}

char *convert_glyphs_to_escaped(const char *text, char *out) {
  return convert_glyphs_to_escaped_ex(text, out, 1);
}

char *convert_escaped_to_glyphs_ex(const char *text, char *out, int keep_capitals) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  if (!out) {
    out = static_cast<char *>(kelm_malloc(strlen(text) + 1));
    if (!out) return nullptr;
  }
  unsigned char *o = reinterpret_cast<unsigned char *>(out);
  while (*s) {
    unsigned char code = 0;
    int n = *s >= 0x80 ? decode_escape(s, &code) : 0;
    if (n) {
      *o++ = code;
      s += n;
      continue;
    }
    unsigned char c = *s++;
    if (c == 13) continue;
    if (!keep_capitals && c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    *o++ = c;
  }
  *o = 0;
  return out;
}

char *convert_escaped_to_glyphs(const char *text, char *out) {
  return convert_escaped_to_glyphs_ex(text, out, 1);
}
