// SHA-1 against published vectors and against the system's sha1sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sha1.h"
#include "tests/support/run_program.h"

namespace {

// Hashes a whole string in one call and hands back the digest as text; the 41 chars hold 40 hex
// digits and the closing zero. The block-fill and sha1sum tests also use it, as the one-shot
// result to set beside a stepwise digest or an outside tool's.
std::string sha1(const std::string &s) {
  char out[41];
  EXPECT_EQ(kelm_sha1(s.data(), static_cast<uint32_t>(s.size()), out), 1);
  return out;
}

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Input fills the 64-byte block: a byte, then pieces that end the block one short of full,
// full and one past, give the digest of the whole text, and the fields after the block hold.
TEST(Sha1, InputFillsTheBlockAtItsEndsAndOnePast) {
  // With the single byte fed first, the totals are 63, 64 and 65, so block_index must end at 63, 0
  // and 1.
  for (const uint32_t piece : {62u, 63u, 64u}) {
    SCOPED_TRACE(piece);
    std::string text(1 + piece, 'x');
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + i % 26);
    SHA1Context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, reinterpret_cast<const uint8_t *>(text.data()), 1);
    SHA1Input(&ctx, reinterpret_cast<const uint8_t *>(text.data()), 0);  // nothing, and no fault
    SHA1Input(&ctx, reinterpret_cast<const uint8_t *>(text.data()) + 1, piece);
    EXPECT_EQ(ctx.block_index, static_cast<int32_t>((1 + piece) % 64));
    EXPECT_EQ(ctx.computed, 0);
    EXPECT_EQ(ctx.corrupted, 0);
    ASSERT_EQ(SHA1Result(&ctx), 1);
    char hex[41];
    // Each of the five words is padded to eight digits, since a dropped leading zero would shorten
    // the text and fail the comparison.
    std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", ctx.digest[0], ctx.digest[1], ctx.digest[2],
                  ctx.digest[3], ctx.digest[4]);
    EXPECT_EQ(std::string(hex), sha1(text));
  }
}

TEST(Sha1, MatchesSha1sumAcrossPaddingBoundaries) {
  std::string dir = vt_test::make_temp_dir("kelm_sha1");
  // Padding needs nine bytes, a marker and an eight-byte length: 55 is the longest input that
  // still fits one block and 56 spills into a second. 119 and 120 are the same edge one block
  // later.
  for (int len : {1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 70000}) {
    std::string data(static_cast<size_t>(len), 0);
    for (int i = 0; i < len; i++) data[static_cast<size_t>(i)] = static_cast<char>(i * 31 + len);
    std::string path = dir + "/f" + std::to_string(len);
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // sha1sum opens it.
    std::ofstream(path, std::ios::binary) << data;
    vt_test::RunOptions opt;
    opt.args = {path};
    auto r = vt_test::run_program("/usr/bin/sha1sum", opt);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // sha1sum prints the 40 digits first and the file name after them, hence the cut.
    EXPECT_EQ(sha1(data), r.out.substr(0, 40)) << len;
  }
  vt_test::remove_tree(dir);
}

TEST(Sha1, ContextInStepsAndCorruption) {
  SHA1Context ctx;
  SHA1Reset(&ctx);
  const std::string text = "The quick brown fox jumps over the lazy dog";
  // One byte per call makes the context carry a partly filled block across all 43 calls.
  for (char c : text) SHA1Input(&ctx, reinterpret_cast<const uint8_t *>(&c), 1);
  ASSERT_EQ(SHA1Result(&ctx), 1);
  char out[41];
  std::snprintf(out, sizeof out, "%08x%08x%08x%08x%08x", ctx.digest[0], ctx.digest[1], ctx.digest[2],
                ctx.digest[3], ctx.digest[4]);
  EXPECT_STREQ(out, "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
  // Input after the result corrupts the context.
  SHA1Input(&ctx, reinterpret_cast<const uint8_t *>("x"), 1);
  EXPECT_EQ(SHA1Result(&ctx), 0);
}

}  // namespace
