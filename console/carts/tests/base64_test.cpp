/*
 * Checks the streaming base64 encoder and decoder through two helpers that cut the input into
 * pieces of a given step and carry one state across the calls, so a result must not depend on
 * where the cuts fall. The tests compare known vectors, the digits in which the alphabets differ,
 * and text with characters that are not digits.
 */
#include "engine/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string &bytes, int step, Base64Alphabet alphabet = Base64Alphabet::standard) {
  Base64EncodeState state;
  base64_init_encodestate(&state, alphabet);
  std::string out;
  char text[64];
  // The step must be above zero for the loop to advance, and small enough that one piece's output
  // fits the 64-byte buffer.
  for (size_t i = 0; i < bytes.size(); i += (size_t)step) {
    const std::string part = bytes.substr(i, (size_t)step);
    out.append(text, base64_encode_block(reinterpret_cast<const uint8_t *>(part.data()), (int)part.size(),
                                         text, &state));
  }
  out.append(text, base64_encode_blockend(text, &state));
  return out;
}

std::string decode(const std::string &text, int step, Base64Alphabet alphabet = Base64Alphabet::standard) {
  Base64DecodeState state;
  base64_init_decodestate(&state, alphabet);
  std::string out;
  uint8_t bytes[64];
  for (size_t i = 0; i < text.size(); i += (size_t)step) {
    const std::string part = text.substr(i, (size_t)step);
    out.append(reinterpret_cast<char *>(bytes),
               base64_decode_block(part.data(), (int)part.size(), bytes, &state));
  }
  return out;
}

}  // namespace

TEST(Base64, PublishedVectorsWholeAndInChunks) {
  const struct {
    const char *bytes, *text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"abc", "YWJj"},
               {"ab", "YWI="}};
  // None of these texts uses digit 62 or 63, so both alphabets must give the same text, padding
  // included.
  for (Base64Alphabet a : {Base64Alphabet::standard, Base64Alphabet::web}) {
    const int mode = static_cast<int>(a);
    for (const auto &c : cases)
      for (int step : {1, 2, 5}) {
        EXPECT_EQ(encode(c.bytes, step, a), c.text) << c.bytes << " mode " << mode << " step " << step;
        EXPECT_EQ(decode(c.text, step, a), c.bytes) << c.text << " mode " << mode << " step " << step;
      }
  }
}

TEST(Base64, TheTwoAlphabetsDifferInTheirLastDigits) {
  // The bits regroup as 111110 111111 111110 111111.
  const std::string bytes("\xfb\xff\xbf", 3);  // digits 62, 63, 62, 63
  EXPECT_EQ(encode(bytes, 3), "+/+/");
  EXPECT_EQ(decode("+/+/", 4), bytes);
  {
    const Base64Alphabet web = Base64Alphabet::web;
    // Here '_' is 62 and '-' is 63, the reverse of the common URL-safe alphabet, so the two are
    // not interchangeable.
    EXPECT_EQ(encode(bytes, 3, web), "_-_-");
    EXPECT_EQ(base64_decode_value('_', web), 62);
    EXPECT_EQ(base64_decode_value('-', web), 63);
    EXPECT_EQ(base64_decode_value('+', web), -1);
    EXPECT_EQ(decode("_-_-", 4, web), bytes);
  }
  // The standard alphabet's decoder does not take the web digits.
  EXPECT_EQ(base64_decode_value('-', Base64Alphabet::standard), -1);
  EXPECT_EQ(base64_decode_value('/', Base64Alphabet::standard), 63);
  EXPECT_EQ(base64_encode_value(64, Base64Alphabet::standard), '=');
}

TEST(Base64, DecodingSkipsLineBreaksPaddingAndHighBytes) {
  // Steps of three put a line break inside a piece and leave groups of four digits split between
  // calls.
  EXPECT_EQ(decode("Zm9v\nYm\r\nFy", 3), "foobar");
  // The literal is split after \xff because the 9 would otherwise be read as part of the hex
  // escape.
  EXPECT_EQ(decode("Zm \x80\xff"
                   "9v=\t=",
                   2),
            "foo");
}
