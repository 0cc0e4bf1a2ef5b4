// Host text to and from the 8-bit set: the tables of the codes above ASCII and the conversions.
#include "workstation/fs/host_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "workstation/fs/services.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {

namespace {

// A UTF-8 sequence of at most 7 bytes (one character, or one and a variation selector).
struct Utf8Seq {
  uint8_t bytes[7] = {};
  uint8_t len = 0;
};

constexpr void append_utf8(Utf8Seq &s, char32_t c) {
  auto put = [&s](unsigned v) { s.bytes[s.len++] = static_cast<uint8_t>(v); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | c >> 6);
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | c >> 12);
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18);
    put(0x80 | (c >> 12 & 0x3F));
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

constexpr Utf8Seq utf8(char32_t a, char32_t b = 0) {
  Utf8Seq s;
  append_utf8(s, a);
  if (b != 0) append_utf8(s, b);
  return s;
}

// unicode_glyph: entries 0-25 are codes 128-153, 26-41 codes 16-31, 42-43 codes 254-255, and
// 44-69 the sans-serif italic small letters, which read as "A" to "Z" (decoding only).
constexpr char32_t kVs16 = 0xFE0F;  // emoji presentation selector after some arrows
// clang-format off
constexpr char32_t kGlyphPoints[70][2] = {
    // 128-153
    {0x2588}, {0x2592}, {0x1F431}, {0x2B07, kVs16}, {0x2591}, {0x273D}, {0x25CF}, {0x2665},
    {0x2609}, {0xC6C3}, {0x2302}, {0x2B05, kVs16}, {0x1F610}, {0x266A}, {0x1F17E, kVs16}, {0x25C6},
    {0x2026}, {0x27A1, kVs16}, {0x2605}, {0x29D7}, {0x2B06, kVs16}, {0x02C7}, {0x2227}, {0x274E},
    {0x25A4}, {0x25A5},
    // 16-31
    {0x25AE}, {0x25A0}, {0x25A1}, {0x2059}, {0x2058}, {0x2016}, {0x25C0}, {0x25B6},
    {0x300C}, {0x300D}, {0x00A5}, {0x2022}, {0x3001}, {0x3002}, {0x309B}, {0x309C},
    // 254-255
    {0x25DC}, {0x25DD},
    // 44-69: U+1D622 to U+1D63B, made by make_unicode_glyph
};
// clang-format on

constexpr std::array<Utf8Seq, 70> make_unicode_glyph() {
  std::array<Utf8Seq, 70> t{};
  for (int i = 0; i < 44; i++) t[i] = utf8(kGlyphPoints[i][0], kGlyphPoints[i][1]);
  for (int i = 0; i < 26; i++) t[44 + i] = utf8(0x1D622 + i);
  return t;
}
constexpr std::array<Utf8Seq, 70> unicode_glyph = make_unicode_glyph();

constexpr int glyph_code(int entry) {
  if (entry < 26) return 128 + entry;
  if (entry < 42) return 16 + entry - 26;
  if (entry < 44) return 254 + entry - 42;
  return 'A' + entry - 44;
}

// unicode_superscript, indexed by code; 0, 9, 10 and 13 are never used (those codes are other
// characters) but keep the table whole.
constexpr char32_t kSuperscriptPoints[16] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077,
                                             0x2078, 0x2079, 0x1D43, 0x1D47, 0x1D9C, 0x1D48, 0x1D49, 0x1DA0};
constexpr std::array<Utf8Seq, 16> make_unicode_superscript() {
  std::array<Utf8Seq, 16> t{};
  for (int i = 0; i < 16; i++) t[i] = utf8(kSuperscriptPoints[i]);
  return t;
}
constexpr std::array<Utf8Seq, 16> unicode_superscript = make_unicode_superscript();

constexpr bool is_superscript_code(int c) { return c >= 1 && c <= 15 && c != 9 && c != 10 && c != 13; }

// The kana of codes 154-203 and 204-253: every one is E3 followed by two bytes, kept here.
constexpr char8_t kHiragana[] =
    u8"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんっゃゅょ";
constexpr char8_t kKatakana[] =
    u8"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲンッャュョ";
static_assert(sizeof kHiragana == 151 && sizeof kKatakana == 151);

using KanaTable = std::array<std::array<uint8_t, 2>, 50>;
constexpr KanaTable make_kana(const char8_t *s) {
  KanaTable t{};
  for (int i = 0; i < 50; i++)
    t[i] = {static_cast<uint8_t>(s[3 * i + 1]), static_cast<uint8_t>(s[3 * i + 2])};
  return t;
}
constexpr KanaTable unicode_hiragana = make_kana(kHiragana);
constexpr KanaTable unicode_katakana = make_kana(kKatakana);

constexpr bool kana_tables_agree() {
  for (int i = 0; i < 50; i++) {
    if (kHiragana[3 * i] != 0xE3 || kKatakana[3 * i] != 0xE3) return false;
    unsigned h = (unicode_hiragana[i][0] & 0x3F) << 6 | (unicode_hiragana[i][1] & 0x3F);
    unsigned k = (unicode_katakana[i][0] & 0x3F) << 6 | (unicode_katakana[i][1] & 0x3F);
    if (k != h + 0x60) return false;  // each katakana is its hiragana plus 0x60
  }
  return true;
}
static_assert(kana_tables_agree());

constexpr Utf8Seq kWhiteCircle = utf8(0x25CB);  // code 127

// True when the len bytes of seq lie at t[pos] within the first end bytes.
bool matches_at(const uint8_t *t, size_t end, size_t pos, const uint8_t *seq, size_t len) {
  return len <= end - pos && std::memcmp(t + pos, seq, len) == 0;
}

// One byte of 0x80 or above at t[pos]: writes its code and moves pos onto the last byte of
// what it consumed (the caller's step then moves past it).
void decode_high_byte(const uint8_t *t, size_t end, size_t &pos, std::string &out) {
  uint8_t b = t[pos];
  for (int e = 0; e < 70; e++) {
    const Utf8Seq &g = unicode_glyph[e];
    if (matches_at(t, end, pos, g.bytes, g.len)) {
      out += static_cast<char>(glyph_code(e));
      pos += g.len - 1;
      return;
    }
  }
  if (b == 0xE3) {
    // Hiragana and katakana are tried in turn for each i, the second from wherever the first
    // left the position; in well-formed text one kana makes one code.
    bool wrote = false;
    for (int i = 0; i < 50; i++) {
      if (matches_at(t, end, pos + 1, unicode_hiragana[i].data(), 2)) {
        out += static_cast<char>(154 + i);
        pos += 2;
        wrote = true;
      }
      if (matches_at(t, end, pos + 1, unicode_katakana[i].data(), 2)) {
        out += static_cast<char>(204 + i);
        pos += 2;
        wrote = true;
      }
    }
    if (wrote) return;
  }
  if (matches_at(t, end, pos, kWhiteCircle.bytes, kWhiteCircle.len)) {
    out += static_cast<char>(127);
    pos += kWhiteCircle.len - 1;
    return;
  }
  for (int c = 1; c < 16; c++) {
    const Utf8Seq &s = unicode_superscript[c];
    if (is_superscript_code(c) && matches_at(t, end, pos, s.bytes, s.len)) {
      out += static_cast<char>(c);
      pos += s.len - 1;
      return;
    }
  }
  out += static_cast<char>(b);  // unlisted: its bytes pass through one by one
}

}  // namespace

size_t decode_host_text(std::span<const uint8_t> text, std::string &out) {
  const uint8_t *t = text.data();
  size_t len = text.size();
  auto starts = [t, len](std::initializer_list<uint8_t> mark) {
    return len >= mark.size() && std::memcmp(t, mark.begin(), mark.size()) == 0;
  };
  // The mark picks the start (the low-order byte of the first unit) and the step per unit.
  size_t pos = 0, step = 1;
  if (starts({0xEF, 0xBB, 0xBF})) {
    pos = 3;  // UTF-8 with a mark
  } else if (starts({0x00, 0x00, 0xFE, 0xFF})) {
    pos = 7;  // UTF-32 big-endian
    step = 4;
  } else if (starts({0xFF, 0xFE, 0x00, 0x00})) {
    pos = 4;  // UTF-32 little-endian
    step = 4;
  } else if (starts({0xFF, 0xFE})) {
    pos = 2;  // UTF-16 little-endian
    step = 2;
  } else if (starts({0xFE, 0xFF}) && !starts({0xFE, 0xFF, 0x00, 0x00})) {
    pos = 3;  // UTF-16 big-endian
    step = 2;
  }
  // A lead byte after an ASCII byte at the very end is a character cut in two: drop it. Only
  // byte-wise text can be cut that way; in the wide forms such a last byte is the low half of
  // a whole character and stays.
  if (step == 1 && len >= 2 && t[len - 1] >= 0x80 && t[len - 2] < 0x80) {
    fs_log("[decode_host_text] cropping last character of text: %d\n", t[len - 1]);
    len--;
  }
  for (; pos < len; pos += step) {
    uint8_t b = t[pos];
    if (b == '\r') continue;
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      decode_high_byte(t, len, pos, out);
    }
  }
  return len;
}

void encode_host_text(const char *text, std::string &out) {
  auto put = [&out](const uint8_t *bytes, size_t n) { out.append(reinterpret_cast<const char *>(bytes), n); };
  for (const char *p = text; *p != 0; p++) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 126)) {
      out += static_cast<char>(c);
    } else if (c < 16) {
      put(unicode_superscript[c].bytes, unicode_superscript[c].len);
    } else if (c < 32) {
      put(unicode_glyph[26 + c - 16].bytes, unicode_glyph[26 + c - 16].len);
    } else if (c == 127) {
      put(kWhiteCircle.bytes, kWhiteCircle.len);
    } else if (c < 154) {
      put(unicode_glyph[c - 128].bytes, unicode_glyph[c - 128].len);
    } else if (c < 254) {
      out += '\xE3';
      put(c < 204 ? unicode_hiragana[c - 154].data() : unicode_katakana[c - 204].data(), 2);
    } else {
      put(unicode_glyph[42 + c - 254].bytes, unicode_glyph[42 + c - 254].len);
    }
  }
}

namespace {

constexpr int kHostTextGroup = 105;  // allocation group of converted text

// A new Buffer starting with the given capacity and holding the bytes, or NULL when they
// cannot fit one.
Buffer *buffer_of(const std::string &bytes, size_t capacity) {
  if (bytes.size() >= INT32_MAX) return nullptr;
  Buffer *b = create_buffer_2(static_cast<int>(std::min<size_t>(capacity, INT32_MAX - 1)), kHostTextGroup);
  if (!bytes.empty() && bwrite(bytes.data(), 1, static_cast<int>(bytes.size()), b) == 0) {
    destroy_buffer(b);
    return nullptr;
  }
  return b;
}

}  // namespace

Buffer *decode_host_text(Buffer *text) {
  if (text == nullptr) return nullptr;
  size_t len = text->length > 0 ? static_cast<size_t>(text->length) : 0;
  std::string out;
  text->length = static_cast<int32_t>(decode_host_text({text->data, len}, out));
  return buffer_of(out, len);
}

Buffer *encode_host_text(const char *text) {
  if (text == nullptr) return nullptr;
  std::string out;
  encode_host_text(text, out);
  return buffer_of(out, std::strlen(text) * 3 / 2);
}

}  // namespace tvfs
