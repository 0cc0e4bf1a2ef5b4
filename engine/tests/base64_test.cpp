// The base64 coder both programs use: published vectors in both alphabets, the system's base64
// tool as an oracle, streams split anywhere, what the decoder skips, and its output contract.
#include "engine/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

constexpr Base64Alphabet kStandard = Base64Alphabet::standard, kWeb = Base64Alphabet::web;

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// The bytes encoded in calls of `step` bytes each, then the end of the stream.
std::string encode(const std::string &bytes, size_t step, Base64Alphabet alphabet) {
  Base64EncodeState state;
  base64_init_encodestate(&state, alphabet);
  std::string out;
  std::vector<char> text((step + 2) / 3 * 4 + 4);
  for (size_t i = 0; i < bytes.size(); i += step) {
    const std::string part = bytes.substr(i, step);
    out.append(text.data(), base64_encode_block(u8(part), part.size(), text.data(), &state));
  }
  out.append(text.data(), base64_encode_blockend(text.data(), &state));
  return out;
}

// The text decoded in calls of `step` characters each, each into a buffer exactly as large as
// the header asks, so ASan sees any write past it.
std::string decode(const std::string &text, size_t step, Base64Alphabet alphabet) {
  Base64DecodeState state;
  base64_init_decodestate(&state, alphabet);
  std::string out;
  for (size_t i = 0; i < text.size(); i += step) {
    const std::string part = text.substr(i, step);
    std::vector<uint8_t> bytes((3 * part.size() + 3) / 4 + 1);
    const size_t n = base64_decode_block(part.data(), part.size(), bytes.data(), &state);
    out.append(reinterpret_cast<const char *>(bytes.data()), n);
  }
  return out;
}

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

// RFC 4648's vectors hold neither of the two digits the alphabets differ in, so they read the
// same in both; the last rows reach values 62 and 63.
TEST(Base64, PublishedVectorsWholeAndInChunks) {
  const struct {
    std::string bytes, standard, web;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"ab", "YWI=", "YWI="},
      {bytes_of({0xFB, 0xFF}), "+/8=", "_-8="},
      {bytes_of({0xFF, 0xFF, 0xFF}), "////", "----"},
      {bytes_of({0xFB, 0xEF, 0xBE}), "++++", "____"},
  };
  for (const auto &c : cases)
    for (size_t step : {1, 2, 5, 64}) {
      EXPECT_EQ(encode(c.bytes, step, kStandard), c.standard) << c.standard << " step " << step;
      EXPECT_EQ(decode(c.standard, step, kStandard), c.bytes) << c.standard << " step " << step;
      EXPECT_EQ(encode(c.bytes, step, kWeb), c.web) << c.web << " step " << step;
      EXPECT_EQ(decode(c.web, step, kWeb), c.bytes) << c.web << " step " << step;
    }
}

// The system's tool over every group ending and every byte value; its "+" and "/" are the web
// alphabet's "_" and "-".
TEST(Base64, AgreesWithTheSystemTool) {
  for (size_t len : {1, 2, 3, 4, 5, 47, 48, 49, 256, 4099}) {
    std::string data = pattern(len, static_cast<unsigned>(len));
    if (len == 256)
      for (size_t i = 0; i < 256; i++) data[i] = static_cast<char>(i);
    vt_test::RunOptions opt;
    opt.args = {"-w0"};
    opt.stdin_text = data;
    const vt_test::RunResult tool = vt_test::run_program("/usr/bin/base64", opt);
    ASSERT_EQ(tool.exit_status, 0) << tool.err;
    std::string web = tool.out;
    for (char &c : web) c = c == '+' ? '_' : c == '/' ? '-' : c;
    EXPECT_EQ(encode(data, len, kStandard), tool.out) << len;
    EXPECT_EQ(decode(tool.out, 1000, kStandard), data) << len;
    EXPECT_EQ(encode(data, 7, kWeb), web) << len;
    EXPECT_EQ(decode(web, 3, kWeb), data) << len;
  }
}

TEST(Base64, ValuesOfEachAlphabet) {
  for (Base64Alphabet a : {kStandard, kWeb}) {
    int in_alphabet = 0;
    for (int ch = 0; ch < 256; ch++)
      if (base64_decode_value(ch, a) >= 0) in_alphabet++;
    EXPECT_EQ(in_alphabet, 64);
    for (int v = 0; v < 64; v++) EXPECT_EQ(base64_decode_value(base64_encode_value(v, a), a), v);
    for (int v : {64, 255, -1}) EXPECT_EQ(base64_encode_value(v, a), '=') << v;
    for (int ch : {int('='), int(' '), int('\n'), 0, 0x80, 0xFF, -1, 256})
      EXPECT_EQ(base64_decode_value(ch, a), -1);
  }
  // Each alphabet's own last two digits only.
  EXPECT_EQ(base64_decode_value('-', kStandard), -1);
  EXPECT_EQ(base64_decode_value('_', kStandard), -1);
  EXPECT_EQ(base64_decode_value('+', kWeb), -1);
  EXPECT_EQ(base64_decode_value('/', kWeb), -1);
}

TEST(Base64, DecodingSkipsEverythingOutsideTheAlphabet) {
  EXPECT_EQ(decode("Zm9v\nYm\r\nFy", 3, kStandard), "foobar");
  EXPECT_EQ(decode("Zm \x80\xff"
                   "9v=\t=",
                   2, kStandard),
            "foo");
  EXPECT_EQ(decode("YW Jj\n", 100, kWeb), "abc");
  // Standard-alphabet text loses its "+" and "/" in the web alphabet.
  EXPECT_EQ(decode("+/+/YWJj", 100, kWeb), "abc");
  // "=" does not end the text: the next characters continue the same stream.
  EXPECT_EQ(decode("YQ==YQ==", 100, kWeb), decode("YQYQ", 100, kWeb));
  EXPECT_EQ(decode("===\n \x01\xFF", 100, kWeb), "");
}

// A stream encoded or decoded in two calls, split at every position, gives what one call gives.
TEST(Base64, StreamsContinueAcrossCalls) {
  const std::string small = pattern(20, 3);
  const std::string text = encode(small, small.size(), kWeb);
  for (size_t cut = 0; cut <= small.size(); cut++) {
    std::string out(40, '?');
    Base64EncodeState st;
    base64_init_encodestate(&st, kWeb);
    size_t n = base64_encode_block(u8(small), cut, out.data(), &st);
    n += base64_encode_block(u8(small) + cut, small.size() - cut, out.data() + n, &st);
    n += base64_encode_blockend(out.data() + n, &st);
    EXPECT_EQ(out.substr(0, n), text) << cut;
  }
  for (size_t cut = 0; cut <= text.size(); cut++) {
    std::vector<uint8_t> out(40, 0xAA);
    Base64DecodeState st;
    base64_init_decodestate(&st, kWeb);
    size_t n = base64_decode_block(text.data(), cut, out.data(), &st);
    n += base64_decode_block(text.data() + cut, text.size() - cut, out.data() + n, &st);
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
