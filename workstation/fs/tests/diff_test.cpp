// Binary deltas: the exact record layout of small cases, round trips on random blocks, and
// deltas that must not apply (another source, corrupt or hostile bytes).
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>
#include <string>
#include <vector>

#include "workstation/fs/diff.h"
#include "workstation/fs/services.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/crc.h"

namespace tvfs {
namespace {

using Bytes = std::vector<uint8_t>;

std::string &log_text() {
  static std::string text;
  return text;
}
void capture(const char *line) { log_text() += line; }

class Delta : public testing::Test {
 protected:
  void SetUp() override {
    static const FsServices s = {.kelm_debug = capture};
    fs_set_services(&s);
    log_text().clear();
  }
  void TearDown() override { fs_set_services(nullptr); }

  static Bytes diff(const Bytes &a, const Bytes &b) {
    Buffer *d = generate_diff(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
    Bytes out(d->data, d->data + d->length);
    destroy_buffer(d);
    return out;
  }
  // The uncompressed body of a delta.
  static Bytes body(const Bytes &delta) {
    EXPECT_EQ(std::string(delta.begin(), delta.begin() + 4), std::string("dst", 4));
    const uint32_t n = delta[4] | delta[5] << 8 | delta[6] << 16 | static_cast<uint32_t>(delta[7]) << 24;
    Bytes out(n);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char *>(delta.data() + 8),
                                        reinterpret_cast<char *>(out.data()),
                                        static_cast<int>(delta.size() - 8), static_cast<int>(n));
    EXPECT_EQ(got, static_cast<int>(n));
    return out;
  }
  // The records of a body after its 12-byte header.
  static Bytes records(const Bytes &delta) {
    Bytes b = body(delta);
    return Bytes(b.begin() + 12, b.end());
  }
  // Applies; "NULL" when refused.
  static std::string apply(const Bytes &src, const Bytes &delta) {
    Buffer *r =
        apply_diff(src.data(), static_cast<int>(src.size()), delta.data(), static_cast<int>(delta.size()));
    if (r == nullptr) return "NULL";
    std::string s(reinterpret_cast<const char *>(r->data), static_cast<size_t>(r->length));
    destroy_buffer(r);
    return s;
  }
  static std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
  static Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(Delta, Crc32OfCheckStringAndEmptyBlock) {
  EXPECT_EQ(crc32b("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32b("", 0), 0u);
}

TEST_F(Delta, EqualBlocksGiveOneMatchRecord) {
  Bytes a(100);
  for (int i = 0; i < 100; i++) a[i] = static_cast<uint8_t>(i * 7 + 3);
  const Bytes d = diff(a, a);
  const Bytes b = body(d);
  ASSERT_EQ(b.size(), 18u);
  EXPECT_EQ(b[0], 100);  // destination length
  EXPECT_EQ(records(d), (Bytes{0, 100, 0, 0, 0, 0}));
  EXPECT_EQ(apply(a, d), str(a));
}

TEST_F(Delta, SmallRecordShapes) {
  // An empty destination is the header alone and rebuilds as an empty block.
  const Bytes src = bytes("some source text that is long enough");
  const Bytes empty = diff(src, {});
  EXPECT_EQ(body(empty).size(), 12u);
  EXPECT_EQ(apply(src, empty), "");
  // Seven bytes: one literal record without a match part.
  EXPECT_EQ(records(diff(src, bytes("1234567"))), (Bytes{7, '1', '2', '3', '4', '5', '6', '7'}));
  // The writer's choices at each of its bounds. T is a run of 31 bytes found nowhere else; the
  // index holds every fourth source position with 32 bytes from it to the end, and is asked
  // only where 31 bytes of the destination are left.
  const std::string t = "0123456789abcdefghijklmnopqrstu";
  const auto literal = [](const std::string &s) {
    Bytes r;
    if (s.size() < 255) {
      r.push_back(static_cast<uint8_t>(s.size()));
    } else {
      r = {255, static_cast<uint8_t>(s.size()), static_cast<uint8_t>(s.size() >> 8), 0, 0};
    }
    r.insert(r.end(), s.begin(), s.end());
    return r;
  };
  const std::string far = std::string(32767 - 31, 'y') + t;
  const struct {
    const char *what;
    std::string src, dst;
    Bytes want;
  } cases[] = {
      {"a common run of 8 bytes is copied", "abcdefgh", "abcdefghXY", {0, 8, 0, 0, 0, 0, 2, 'X', 'Y'}},
      {"one of 7 is sent as literal", "abcdefg", "abcdefgXY", literal("abcdefgXY")},
      {"one literal byte after the last match", "abcdefgh", "abcdefghX", {0, 8, 0, 0, 0, 0, 1, 'X'}},
      {"an indexed run with 31 bytes left", t + "zzzz", "yyyy" + t, {4, 'y', 'y', 'y', 'y', 31, 0, 0, 0, 0}},
      {"with 30 bytes left: not asked", t + "zzzz", "yyyyy" + t.substr(0, 30),
       literal("yyyyy" + t.substr(0, 30))},
      {"a source of 32 bytes is indexed", t + "z", "yyyy" + t + "z", {4, 'y', 'y', 'y', 'y', 32, 0, 0, 0, 0}},
      {"a run 32 bytes before the source's end is indexed",
       "zzzz" + t + "w",
       "yyy" + t,
       {3, 'y', 'y', 'y', 31, 4, 0, 0, 0}},
      {"one 31 bytes before it is not", "zzzz" + t, "yyy" + t, literal("yyy" + t)},
      {"every fourth position up to 32767 bytes", "abc" + t + "w", far, literal(far)},
  };
  for (const auto &c : cases) {
    const Bytes d = diff(bytes(c.src), bytes(c.dst));
    EXPECT_EQ(records(d), c.want) << c.what;
    EXPECT_EQ(apply(bytes(c.src), d), c.dst) << c.what;
  }
}

TEST_F(Delta, OneChangedByteInTheMiddle) {
  Bytes a(1000, 'q');
  Bytes b = a;
  b[500] = '!';
  // The same-offset match covers the run after the change; the index of a uniform block can
  // only offer runs of the same length, never longer ones.
  EXPECT_EQ(records(diff(a, b)),
            (Bytes{0, 255, 0xF4, 1, 0, 0, 0, 0, 0, 0, 1, '!', 255, 0xF3, 1, 0, 0, 0xF5, 1, 0, 0}));
  EXPECT_EQ(apply(a, diff(a, b)), str(b));
}

TEST_F(Delta, LiteralLengthsAbove254TakeFiveBytes) {
  for (int n : {254, 255}) {
    Bytes dst(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) dst[i] = static_cast<uint8_t>(i * 131 + i / 7);
    const Bytes r = records(diff({}, dst));
    if (n == 254) {
      EXPECT_EQ(r.size(), 255u);
      EXPECT_EQ(r[0], 254);
    } else {
      EXPECT_EQ(r.size(), 260u);
      EXPECT_EQ(Bytes(r.begin(), r.begin() + 5), (Bytes{255, 255, 0, 0, 0}));
    }
  }
}

TEST_F(Delta, RoundTripsOnRandomBlocks) {
  std::mt19937 rng(33);
  for (int round = 0; round < 60; round++) {
    const int len_a = static_cast<int>(rng() % (round < 50 ? 5000 : 1000000));
    Bytes a(static_cast<size_t>(len_a));
    for (auto &c : a) c = static_cast<uint8_t>(rng() % (round % 3 == 0 ? 4 : 256));
    // b: pieces of a (moved around), random bytes and a block of its own.
    Bytes b;
    const int pieces = static_cast<int>(rng() % 12);
    for (int p = 0; p < pieces; p++) {
      if (!a.empty() && rng() % 3 != 0) {
        const size_t at = rng() % a.size();
        const size_t n = std::min<size_t>(a.size() - at, rng() % 40000);
        b.insert(b.end(), a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at + n));
      } else {
        for (int i = static_cast<int>(rng() % 600); i > 0; i--) b.push_back(static_cast<uint8_t>(rng()));
      }
    }
    const Bytes d = diff(a, b);
    ASSERT_EQ(apply(a, d), str(b)) << "round " << round;
  }
}

TEST_F(Delta, AnotherSourceIsRefusedAndLogged) {
  const Bytes a = bytes("the source block of this delta, long enough to be matched");
  Bytes other = a;
  other[3] ^= 1;
  const Bytes d = diff(a, bytes("the source block, changed"));
  EXPECT_EQ(apply(other, d), "NULL");
  EXPECT_EQ(log_text(), "** apply_delta: failed src crc (dst marker: 1)\n");
  // The body alone applies the same way; its failure says marker 0.
  const Bytes bare = body(d);
  EXPECT_EQ(apply(a, bare), "the source block, changed");
  log_text().clear();
  EXPECT_EQ(apply(other, bare), "NULL");
  EXPECT_EQ(log_text(), "** apply_delta: failed src crc (dst marker: 0)\n");
}

// Hand-made bodies against a 16-byte source: each must be refused, never read outside the source
// or the delta, never rebuild something other than what it declares.
TEST_F(Delta, MalformedBodiesAreRefused) {
  const Bytes src = bytes("0123456789abcdef");
  const uint32_t scrc = crc32b(src.data(), 16);
  const auto make = [&](const Bytes &dst, const Bytes &recs, uint32_t declared_len) {
    Bytes b;
    const auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(declared_len);
    u32(scrc);
    u32(crc32b(dst.data(), static_cast<int>(dst.size())));
    b.insert(b.end(), recs.begin(), recs.end());
    return b;
  };
  const Bytes want = bytes("0123456789");
  struct Case {
    const char *what;
    Bytes recs;
    uint32_t declared;
  };
  const Case cases[] = {
      {"literal past the body", {200, 'x'}, 10},
      {"match length cut off", {0, 255, 1}, 10},
      {"offset cut off", {0, 10, 0, 0}, 10},
      {"offset wraps 32 bits", {0, 10, 0xFA, 0xFF, 0xFF, 0xFF}, 10},
      {"match beyond the source", {0, 10, 8, 0, 0, 0}, 10},
      {"shorter than declared", {0, 9, 0, 0, 0, 0}, 10},
      {"longer than declared", {0, 10, 0, 0, 0, 0}, 9},
      {"huge declared length", {0, 10, 0, 0, 0, 0}, 0xFFFFFFFF},
  };
  for (const Case &c : cases) EXPECT_EQ(apply(src, make(want, c.recs, c.declared)), "NULL") << c.what;
  EXPECT_EQ(apply(src, make(want, {0, 10, 0, 0, 0, 0}, 10)), "0123456789");
  // A body whose destination CRC does not match what it rebuilds.
  Bytes wrong = make(bytes("0123456788"), {0, 10, 0, 0, 0, 0}, 10);
  EXPECT_EQ(apply(src, wrong), "NULL");
  // Headers that claim more than the block can hold, or hold no body.
  EXPECT_EQ(apply(src, Bytes{'d', 's', 't', 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}), "NULL");
  EXPECT_EQ(apply(src, Bytes{'d', 's', 't', 0, 12, 0, 0, 0}), "NULL");
  EXPECT_EQ(apply(src, Bytes{1, 2, 3}), "NULL");
}

}  // namespace
}  // namespace tvfs

namespace tvfs {
namespace {

// Every bound the delta reader checks, at it and one past it: a literal run against the body
// left, a match against the source's end, each against the declared length, and the declared
// length against the most a delta may rebuild (64 MiB).
TEST_F(Delta, EveryBoundAtItAndOnePast) {
  const Bytes src = bytes("0123456789abcdef");
  const auto u32 = [](uint32_t v) {
    Bytes b;
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  };
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  // a body declaring the destination, with its CRCs, then the records
  const auto body = [&](const Bytes &source, const std::string &dst, uint32_t declared, const Bytes &recs) {
    return cat({u32(declared), u32(crc32b(source.data(), static_cast<int>(source.size()))),
                u32(crc32b(reinterpret_cast<const uint8_t *>(dst.data()), static_cast<int>(dst.size()))),
                recs});
  };
  const struct {
    const char *what;
    std::string dst;
    uint32_t declared;
    Bytes recs;
    bool applies;
  } cases[] = {
      {"literal run of the body left", "abc", 3, {3, 'a', 'b', 'c'}, true},
      {"literal run one past it", "abcd", 4, {4, 'a', 'b', 'c'}, false},
      {"literal run of the declared length", "abc", 3, {3, 'a', 'b', 'c'}, true},
      {"literal run one past it", "abc", 2, {3, 'a', 'b', 'c'}, false},
      {"match to the source's end", "f", 1, cat({{0, 1}, u32(15)}), true},
      {"match one past it", "f", 1, cat({{0, 2}, u32(15)}), false},
      {"match from one past the source", "", 0, cat({{0, 0}, u32(17)}), false},
      {"match of the declared length", "0123", 4, cat({{0, 4}, u32(0)}), true},
      {"match one past it", "0123", 3, cat({{0, 4}, u32(0)}), false},
      {"a body of its header alone", "", 0, {}, true},
      {"a literal, then a match length with no offset", "abc", 3, {3, 'a', 'b', 'c', 0}, false},
      {"a match, then a last literal length of 0", "0123", 4, cat({{0, 4}, u32(0), {0}}), true},
      {"of 1, with no byte after it", "0123", 4, cat({{0, 4}, u32(0), {1}}), false},
      {"a literal run of 254, its length in one byte", std::string(254, 'a'), 254,
       cat({{254}, Bytes(254, 'a')}), true},
      {"of 255, its length in five", std::string(255, 'a'), 255, cat({{255}, u32(255), Bytes(255, 'a')}),
       true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(apply(src, body(src, c.dst, c.declared, c.recs)) != "NULL", c.applies) << c.what;
  // a body a byte short of its header is refused before its source's CRC is looked at
  log_text().clear();
  const Bytes header = body(bytes("another source"), "", 0, {});
  EXPECT_EQ(apply(src, Bytes(header.begin(), header.end() - 1)), "NULL");
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(apply(src, header), "NULL");
  EXPECT_EQ(log_text(), "** apply_delta: failed src crc (dst marker: 0)\n");
  // 64 MiB rebuilt from a source of as many bytes, and one byte more
  for (const uint32_t n : {0x4000000u, 0x4000001u}) {
    const Bytes big(n, 'z');
    const Bytes delta = body(big, std::string(n, 'z'), n, cat({{0, 255}, u32(n), u32(0)}));
    Buffer *r = apply_diff(big.data(), static_cast<int>(n), delta.data(), static_cast<int>(delta.size()));
    EXPECT_EQ(r != nullptr, n == 0x4000000u) << n;
    destroy_buffer(r);
  }
  // a match the index holds a byte longer than the one at the same place is taken from the
  // index, from the first place it holds for those bytes
  const Bytes xs(40, 'x');
  EXPECT_EQ(records(diff(xs, cat({{'y'}, xs}))), cat({{1, 'y', 40}, u32(0)}));
  // a marked header of its 8 bytes, and one a byte short of them: neither holds a body, and the
  // short one must not be read past its end for the packed length
  for (const Bytes &d : {Bytes{'d', 's', 't', 0, 12, 0, 0, 0}, Bytes{'d', 's', 't', 0, 12, 0, 0}})
    EXPECT_EQ(apply(src, d), "NULL") << d.size() << " bytes";
}

}  // namespace
}  // namespace tvfs
