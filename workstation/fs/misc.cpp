// Text codecs and digests: base64, host text, MD5, QOI.
#include "workstation/fs/misc.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "workstation/fs/services.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {

// ---- base64 ----------------------------------------------------------------------------------

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
static_assert(sizeof kBase64Alphabet == 65);

void build_decode_mapping() {
  if (last_base64_mode == 1) return;
  for (int &m : decode_mapping) m = -1;
  for (int v = 0; v < 64; v++) decode_mapping[static_cast<uint8_t>(kBase64Alphabet[v])] = v;
  last_base64_mode = 1;
}

}  // namespace

int decode_mapping[256];
int last_base64_mode = 0;

char base64_encode_value(int v) { return v >= 0 && v <= 63 ? kBase64Alphabet[v] : '='; }

int base64_decode_value(int ch) {
  build_decode_mapping();
  return ch >= 0 && ch <= 255 ? decode_mapping[ch] : -1;
}

void base64_init_encodestate(Base64EncodeState *state) {
  state->step = 0;
  state->pending = 0;
}

size_t base64_encode_block(const uint8_t *data, size_t len, char *out, Base64EncodeState *state) {
  char *o = out;
  int step = state->step;
  uint8_t pending = state->pending;
  for (size_t i = 0; i < len; i++) {
    uint8_t byte = data[i];
    switch (step) {
      case 0:
        *o++ = kBase64Alphabet[byte >> 2];
        pending = static_cast<uint8_t>((byte & 0x03) << 4);
        step = 1;
        break;
      case 1:
        *o++ = kBase64Alphabet[pending | byte >> 4];
        pending = static_cast<uint8_t>((byte & 0x0F) << 2);
        step = 2;
        break;
      default:
        *o++ = kBase64Alphabet[pending | byte >> 6];
        *o++ = kBase64Alphabet[byte & 0x3F];
        pending = 0;
        step = 0;
        break;
    }
  }
  state->step = step;
  state->pending = pending;
  return static_cast<size_t>(o - out);
}

size_t base64_encode_blockend(char *out, Base64EncodeState *state) {
  if (state->step == 0) return 0;
  out[0] = kBase64Alphabet[state->pending];
  out[1] = '=';
  if (state->step == 2) return 2;
  out[2] = '=';
  return 3;
}

void base64_init_decodestate(Base64DecodeState *state) {
  state->step = 0;
  state->byte = 0;
}

size_t base64_decode_block(const char *text, size_t len, uint8_t *out, Base64DecodeState *state) {
  build_decode_mapping();
  size_t n = 0;
  int step = state->step;
  uint8_t byte = state->byte;
  for (size_t i = 0; i < len; i++) {
    int v = decode_mapping[static_cast<uint8_t>(text[i])];
    if (v < 0) continue;
    switch (step) {
      case 0:
        byte = static_cast<uint8_t>(v << 2);
        step = 1;
        break;
      case 1:
        out[n++] = static_cast<uint8_t>(byte | v >> 4);
        byte = static_cast<uint8_t>((v & 0x0F) << 4);
        step = 2;
        break;
      case 2:
        out[n++] = static_cast<uint8_t>(byte | v >> 2);
        byte = static_cast<uint8_t>((v & 0x03) << 6);
        step = 3;
        break;
      default:
        out[n++] = static_cast<uint8_t>(byte | v);
        byte = 0;
        step = 0;
        break;
    }
  }
  if (step != 0) out[n] = byte;
  state->step = step;
  state->byte = byte;
  return n;
}

// ---- host text ---------------------------------------------------------------------------------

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

// ---- MD5 ---------------------------------------------------------------------------------------

namespace {

// Sine-derived constants, one per step: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotations: four per round, repeated across the round's sixteen steps.
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void md5_block(uint32_t h[4], const uint8_t *block) {
  uint32_t m[16];
  for (int i = 0; i < 16; i++) {
    const uint8_t *q = block + 4 * i;
    m[i] = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t sum = f + a + kMd5K[i] + m[g];
    int s = kMd5Shift[round][i % 4];
    a = d;
    d = c;
    c = b;
    b = b + (sum << s | sum >> (32 - s));
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

}  // namespace

void md5(const void *data, size_t len, char *out) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t whole = len / 64;
  for (size_t i = 0; i < whole; i++) md5_block(h, p + 64 * i);
  // The tail: the remaining bytes, 0x80, zeros, and the length in bits as a 64-bit
  // little-endian number (the full width, so long inputs digest as everywhere else).
  uint8_t tail[128] = {};
  size_t rem = len % 64;
  if (rem != 0) std::memcpy(tail, p + 64 * whole, rem);
  tail[rem] = 0x80;
  size_t tail_len = rem < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t off = 0; off < tail_len; off += 64) md5_block(h, tail + off);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    uint8_t byte = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    out[2 * i] = kHex[byte >> 4];
    out[2 * i + 1] = kHex[byte & 15];
  }
  out[32] = 0;
}

// ---- QOI ---------------------------------------------------------------------------------------

namespace {

constexpr uint8_t kQoiOpIndex = 0x00;  // 00xxxxxx: index position
constexpr uint8_t kQoiOpDiff = 0x40;   // 01rrggbb: small difference from the previous pixel
constexpr uint8_t kQoiOpLuma = 0x80;   // 10gggggg rrrrbbbb: green difference, red and blue relative
constexpr uint8_t kQoiOpRun = 0xC0;    // 11xxxxxx: the previous pixel 1 to 62 times
constexpr uint8_t kQoiOpRgb = 0xFE;
constexpr uint8_t kQoiOpRgba = 0xFF;
constexpr uint8_t kQoiMask2 = 0xC0;
constexpr uint32_t kQoiMagic = 0x716f6966;  // "qoif"
constexpr size_t kQoiHeaderSize = 14;
constexpr uint8_t kQoiPadding[8] = {0, 0, 0, 0, 0, 0, 0, 1};

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba &) const = default;
};

int qoi_hash(Rgba p) { return (p.r * 3 + p.g * 5 + p.b * 7 + p.a * 11) % 64; }

void qoi_put32(uint8_t *bytes, size_t &p, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes[p++] = static_cast<uint8_t>(v >> shift);
}

uint32_t qoi_get32(const uint8_t *bytes, size_t &p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = v << 8 | bytes[p++];
  return v;
}

bool qoi_description_ok(const QoiDescription &d) {
  return d.width != 0 && d.height != 0 && (d.channels == 3 || d.channels == 4) && d.colorspace <= 1 &&
         d.height < kQoiPixelsMax / d.width;
}

}  // namespace

uint8_t *qoi_encode(const uint8_t *pixels, const QoiDescription *desc, size_t *out_len) {
  if (pixels == nullptr || desc == nullptr || out_len == nullptr || !qoi_description_ok(*desc))
    return nullptr;
  const size_t channels = desc->channels;
  const size_t px_len = size_t{desc->width} * desc->height * channels;
  // The largest possible image: every pixel a full chunk (one byte more than its channels).
  const size_t capacity =
      size_t{desc->width} * desc->height * (channels + 1) + kQoiHeaderSize + sizeof kQoiPadding;
  uint8_t *bytes = static_cast<uint8_t *>(std::malloc(capacity));
  if (bytes == nullptr) return nullptr;
  size_t p = 0;
  qoi_put32(bytes, p, kQoiMagic);
  qoi_put32(bytes, p, desc->width);
  qoi_put32(bytes, p, desc->height);
  bytes[p++] = desc->channels;
  bytes[p++] = desc->colorspace;

  Rgba index[64] = {};
  Rgba prev{0, 0, 0, 255};
  Rgba px = prev;
  int run = 0;
  const size_t px_end = px_len - channels;
  for (size_t pos = 0; pos < px_len; pos += channels) {
    px.r = pixels[pos];
    px.g = pixels[pos + 1];
    px.b = pixels[pos + 2];
    if (channels == 4) px.a = pixels[pos + 3];
    if (px == prev) {
      run++;
      if (run == 62 || pos == px_end) {
        bytes[p++] = static_cast<uint8_t>(kQoiOpRun | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      bytes[p++] = static_cast<uint8_t>(kQoiOpRun | (run - 1));
      run = 0;
    }
    int slot = qoi_hash(px);
    if (index[slot] == px) {
      bytes[p++] = static_cast<uint8_t>(kQoiOpIndex | slot);
    } else {
      index[slot] = px;
      if (px.a == prev.a) {
        int8_t vr = static_cast<int8_t>(px.r - prev.r);
        int8_t vg = static_cast<int8_t>(px.g - prev.g);
        int8_t vb = static_cast<int8_t>(px.b - prev.b);
        int vg_r = vr - vg, vg_b = vb - vg;
        if (vr >= -2 && vr <= 1 && vg >= -2 && vg <= 1 && vb >= -2 && vb <= 1) {
          bytes[p++] = static_cast<uint8_t>(kQoiOpDiff | (vr + 2) << 4 | (vg + 2) << 2 | (vb + 2));
        } else if (vg_r >= -8 && vg_r <= 7 && vg >= -32 && vg <= 31 && vg_b >= -8 && vg_b <= 7) {
          bytes[p++] = static_cast<uint8_t>(kQoiOpLuma | (vg + 32));
          bytes[p++] = static_cast<uint8_t>((vg_r + 8) << 4 | (vg_b + 8));
        } else {
          bytes[p++] = kQoiOpRgb;
          bytes[p++] = px.r;
          bytes[p++] = px.g;
          bytes[p++] = px.b;
        }
      } else {
        bytes[p++] = kQoiOpRgba;
        bytes[p++] = px.r;
        bytes[p++] = px.g;
        bytes[p++] = px.b;
        bytes[p++] = px.a;
      }
    }
    prev = px;
  }
  for (uint8_t b : kQoiPadding) bytes[p++] = b;
  *out_len = p;
  return bytes;
}

uint8_t *qoi_decode(const uint8_t *data, size_t size, QoiDescription *desc, int channels) {
  if (data == nullptr || desc == nullptr || (channels != 0 && channels != 3 && channels != 4) ||
      size < kQoiHeaderSize + sizeof kQoiPadding) {
    return nullptr;
  }
  size_t p = 0;
  uint32_t magic = qoi_get32(data, p);
  QoiDescription d;
  d.width = qoi_get32(data, p);
  d.height = qoi_get32(data, p);
  d.channels = data[p++];
  d.colorspace = data[p++];
  if (magic != kQoiMagic || !qoi_description_ok(d) || uint64_t{d.width} * d.height > kQoiDecodeMaxPixels) {
    return nullptr;
  }
  if (channels == 0) channels = d.channels;
  const size_t px_len = size_t{d.width} * d.height * static_cast<size_t>(channels);
  uint8_t *pixels = static_cast<uint8_t *>(std::malloc(px_len));
  if (pixels == nullptr) return nullptr;

  Rgba index[64] = {};
  Rgba px{0, 0, 0, 255};
  int run = 0;
  // A chunk starts before chunks_len and is at most 5 bytes long, so it ends before the
  // last 3 bytes of the data: no chunk reads past the end, however the stream is cut.
  const size_t chunks_len = size - sizeof kQoiPadding;
  for (size_t pos = 0; pos < px_len; pos += static_cast<size_t>(channels)) {
    if (run > 0) {
      run--;
    } else if (p < chunks_len) {
      uint8_t b1 = data[p++];
      if (b1 == kQoiOpRgb) {
        px.r = data[p++];
        px.g = data[p++];
        px.b = data[p++];
      } else if (b1 == kQoiOpRgba) {
        px.r = data[p++];
        px.g = data[p++];
        px.b = data[p++];
        px.a = data[p++];
      } else if ((b1 & kQoiMask2) == kQoiOpIndex) {
        px = index[b1];
      } else if ((b1 & kQoiMask2) == kQoiOpDiff) {
        px.r = static_cast<uint8_t>(px.r + ((b1 >> 4) & 3) - 2);
        px.g = static_cast<uint8_t>(px.g + ((b1 >> 2) & 3) - 2);
        px.b = static_cast<uint8_t>(px.b + (b1 & 3) - 2);
      } else if ((b1 & kQoiMask2) == kQoiOpLuma) {
        uint8_t b2 = data[p++];
        int vg = (b1 & 0x3F) - 32;
        px.r = static_cast<uint8_t>(px.r + vg - 8 + ((b2 >> 4) & 0x0F));
        px.g = static_cast<uint8_t>(px.g + vg);
        px.b = static_cast<uint8_t>(px.b + vg - 8 + (b2 & 0x0F));
      } else {
        run = b1 & 0x3F;
      }
      index[qoi_hash(px)] = px;
    }
    pixels[pos] = px.r;
    pixels[pos + 1] = px.g;
    pixels[pos + 2] = px.b;
    if (channels == 4) pixels[pos + 3] = px.a;
  }
  *desc = d;
  return pixels;
}

}  // namespace tvfs
