// MD5 against RFC 1321's test suite and against the system's md5sum across the padding
// boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "workstation/fs/md5.h"
#include "workstation/fs/tests/oracle.h"

namespace {

// Digests are taken through one helper, which also checks that md5 writes 32 characters and a
// terminator and nothing after them, then compared with fixed vectors and with a system tool.
std::string digest(const std::string &s) {
  char out[40];
  std::memset(out, '?', sizeof out);
  tvfs::md5(s.data(), s.size(), out);
  EXPECT_EQ(out[32], 0);
  EXPECT_EQ(out[33], '?');  // 33 bytes written, no more
  return out;
}

TEST(Md5, PublishedTestSuite) {
  const PublishedVector cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) EXPECT_EQ(digest(c.input), c.output) << '"' << c.input << '"';
  // 1000000 is 15625 blocks of 64 bytes, so the padding fills a block of its own.
  EXPECT_EQ(digest(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, MatchesMd5sumAcrossPaddingBoundaries) {
  // Padding needs at least nine bytes: 55 + 9 fills one block exactly, 56 spills into a second,
  // and 119 and 120 do the same one block later.
  for (int len : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 70000}) {
    std::string data(static_cast<size_t>(len), 0);
    for (int i = 0; i < len; i++) data[static_cast<size_t>(i)] = static_cast<char>(i * 37 + len);
    // The tool prints the file name after the digest, so only the first 32 characters count.
    EXPECT_EQ(digest(data), oracle_output("/usr/bin/md5sum", {}, data).substr(0, 32)) << len;
  }
}

}  // namespace
