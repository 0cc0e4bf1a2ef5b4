// The workstation's base64: published vectors in its alphabet, the system's base64 tool as an
// oracle, streams split anywhere, and the decoder's output contract.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base64.h"
#include "workstation/fs/tests/base64_text.h"
#include "workstation/fs/tests/oracle.h"

namespace {

// The workstation writes and reads the web alphabet.
constexpr Base64Alphabet kWeb = Base64Alphabet::web;

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 167 + seed * 31 + (i >> 3) * 11) & 0xFF);
  return s;
}

// RFC 4648's vectors hold neither "+" nor "/", so they read the same in this alphabet; the
// last rows reach values 62 ("_") and 63 ("-").
TEST(Base64, PublishedVectorsInThisAlphabet) {
  const PublishedVector cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {"a", "YQ=="},
      {bytes_of({0xFB, 0xFF}), "_-8="},
      {bytes_of({0xFF, 0xFF, 0xFF}), "----"},
      {bytes_of({0xFB, 0xEF, 0xBE}), "____"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(b64(c.input), c.output) << c.output;
    EXPECT_EQ(unb64(c.output), c.input) << c.output;
  }
}

// The system's base64 tool, with "+" and "/" read as "_" and "-", over every group ending and
// every byte value.
TEST(Base64, AgreesWithTheSystemToolInTheStandardAlphabet) {
  for (size_t len : {1, 2, 3, 4, 5, 6, 7, 47, 48, 49, 256, 1000, 4099}) {
    std::string data = pattern(len, static_cast<unsigned>(len));
    if (len == 256)
      for (size_t i = 0; i < 256; i++) data[i] = static_cast<char>(i);
    std::string expected = oracle_output("/usr/bin/base64", {"-w0"}, data);
    for (char &c : expected) c = c == '+' ? '_' : c == '/' ? '-' : c;
    EXPECT_EQ(b64(data), expected) << len;
    EXPECT_EQ(unb64(expected), data) << len;
  }
}

TEST(Base64, ValuesAndTheReverseTable) {
  for (int v = 0; v < 64; v++) EXPECT_EQ(base64_decode_value(base64_encode_value(v, kWeb), kWeb), v);
  EXPECT_EQ(base64_encode_value(62, kWeb), '_');
  EXPECT_EQ(base64_encode_value(63, kWeb), '-');
  EXPECT_EQ(base64_encode_value(64, kWeb), '=');
  EXPECT_EQ(base64_encode_value(255, kWeb), '=');
  EXPECT_EQ(base64_encode_value(-1, kWeb), '=');
  int in_alphabet = 0;
  for (int ch = 0; ch < 256; ch++)
    if (base64_decode_value(ch, kWeb) >= 0) in_alphabet++;
  EXPECT_EQ(in_alphabet, 64);
  for (int ch : {int('+'), int('/'), int('='), int(' '), int('\n'), 0, 0x80, 0xFF, -1, 256})
    EXPECT_EQ(base64_decode_value(ch, kWeb), -1) << ch;
}

TEST(Base64, DecodingSkipsEverythingOutsideTheAlphabet) {
  EXPECT_EQ(unb64("YW Jj\n"), "abc");
  EXPECT_EQ(unb64("Zm9v\r\nYm\tFy"), "foobar");
  // Standard-alphabet text loses its "+" and "/": "+/+/YWJj" reads as "YWJj".
  EXPECT_EQ(unb64("+/+/YWJj"), "abc");
  // "=" does not end the text: the next characters continue the same stream.
  EXPECT_EQ(unb64("YQ==YQ=="), unb64("YQYQ"));
  EXPECT_EQ(unb64("===\n \x01\xFF"), "");
}

// A stream encoded or decoded in two calls, split at every position, gives what one call
// gives; this is how the object-text writer and reader feed it.
TEST(Base64, StreamsContinueAcrossCalls) {
  std::string data = pattern(111, 7);
  std::string whole = b64(data);
  {
    std::string out(200, '?');
    Base64EncodeState st;
    base64_init_encodestate(&st, kWeb);
    size_t n = base64_encode_block(u8(data), 54, out.data(), &st);
    n += base64_encode_block(u8(data) + 54, 57, out.data() + n, &st);
    n += base64_encode_blockend(out.data() + n, &st);
    EXPECT_EQ(out.substr(0, n), whole);
  }
  std::string small = pattern(20, 3);
  std::string small_text = b64(small);
  for (size_t cut = 0; cut <= small.size(); cut++) {
    std::string out(40, '?');
    Base64EncodeState st;
    base64_init_encodestate(&st, kWeb);
    size_t n = base64_encode_block(u8(small), cut, out.data(), &st);
    n += base64_encode_block(u8(small) + cut, small.size() - cut, out.data() + n, &st);
    n += base64_encode_blockend(out.data() + n, &st);
    EXPECT_EQ(out.substr(0, n), small_text) << cut;
  }
  for (size_t cut = 0; cut <= small_text.size(); cut++) {
    std::vector<uint8_t> out(40, 0xAA);
    Base64DecodeState st;
    base64_init_decodestate(&st, kWeb);
    size_t n = base64_decode_block(small_text.data(), cut, out.data(), &st);
    n += base64_decode_block(small_text.data() + cut, small_text.size() - cut, out.data() + n, &st);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), small) << cut;
  }
}

TEST(Base64, BlockEndClosesAnOpenGroupOnly) {
  struct Case {
    std::string bytes, text;
    size_t end_chars;
  };
  for (const Case &c : {Case{"abc", "YWJj", 0}, Case{"abcd", "YWJjZA==", 3}, Case{"abcde", "YWJjZGU=", 2}}) {
    std::string out(16, '?');
    Base64EncodeState st;
    base64_init_encodestate(&st, kWeb);
    size_t m = base64_encode_block(u8(c.bytes), c.bytes.size(), out.data(), &st);
    size_t n = base64_encode_blockend(out.data() + m, &st);
    EXPECT_EQ(n, c.end_chars) << c.bytes;
    EXPECT_EQ(out.substr(0, m + n), c.text) << c.bytes;
    EXPECT_EQ(out[m + n], '?');  // no terminating zero
  }
}

// While a group is open the byte being assembled sits just after the complete ones, and the
// state holds it too; nothing is written beyond it.
TEST(Base64, DecoderStoresTheOpenByteAfterTheCompleteOnes) {
  struct Case {
    const char *text;
    size_t complete;
    int step;
    int open_byte;  // -1: no group open, nothing stored
  };
  const Case cases[] = {
      {"Y", 0, 1, 0x60},      // 011000.. -> 0x60
      {"YW", 1, 2, 0x60},     // 'a', then 0110.... from "W"
      {"YWJ", 2, 3, 0x40},    // "ab", then 01...... from "J"
      {"YWJj", 3, 0, -1},     // complete
      {"YWJjZ", 3, 1, 0x64},  // "abc", then 011001.. from "Z"
      {" \n=Y", 0, 1, 0x60},  // skipped bytes count for nothing
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out(8, 0xAA);
    Base64DecodeState st;
    base64_init_decodestate(&st, kWeb);
    size_t n = base64_decode_block(c.text, std::strlen(c.text), out.data(), &st);
    EXPECT_EQ(n, c.complete) << c.text;
    EXPECT_EQ(st.step, c.step) << c.text;
    if (c.open_byte >= 0) {
      EXPECT_EQ(out[n], c.open_byte) << c.text;
      EXPECT_EQ(st.byte, c.open_byte) << c.text;
      EXPECT_EQ(out[n + 1], 0xAA) << c.text;
    } else {
      EXPECT_EQ(out[n], 0xAA) << c.text;
    }
  }
}

}  // namespace
