// Code compression: exact vectors of the writer, round trips over a corpus of code texts,
// the legacy reader, and hostile streams decoded into exact-size buffers (run under ASan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console/carts/tests/code_text.h"
#include "engine/compress.h"

namespace {

// The text is given in a block of its own size, so that a read past it shows.
std::vector<uint8_t> compress(const std::string &text) {
  std::vector<uint8_t> in(text.begin(), text.end());
  std::vector<uint8_t> out(2 * text.size() + 64);
  int n = vqa_compress(in.data(), out.data(), (int)text.size());
  out.resize((size_t)n);
  return out;
}

std::string decompress(const std::vector<uint8_t> &stream, int capacity = 65538) {
  std::vector<uint8_t> out((size_t)capacity, 0xAA);
  decompress_mini(stream.data(), (int)stream.size(), out.data(), capacity);
  return std::string(reinterpret_cast<char *>(out.data()));
}

// An independent reader of the item structure, for checking what the writer chose.
struct Item {
  char kind;  // 'l' literal, 'c' copy, 'r' raw block
  int a = 0;  // literal index, copy offset, raw byte count
  int b = 0;  // copy length
  int width = 0;
};

std::vector<Item> items_of(const std::vector<uint8_t> &s) {
  std::vector<Item> items;
  size_t byte = 8;
  int mask = 1;
  int total = (s[6] << 8) | s[7];
  int raw = (s[4] << 8) | s[5];
  auto bit = [&]() {
    int v = byte < s.size() && (s[byte] & mask) ? 1 : 0;
    mask <<= 1;
    if (mask == 256) mask = 1, byte++;
    return v;
  };
  auto bits = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; i++) v |= bit() << i;
    return v;
  };
  int produced = 0;
  while ((int)byte < total && produced < raw) {
    if (bit()) {
      int u = 0;
      while (bit()) u++;
      items.push_back({'l', bits(4 + u) + 16 * ((1 << u) - 1)});
      produced++;
      continue;
    }
    int width = bit() ? (bit() ? 5 : 10) : 15;
    int field = bits(width);
    if (width == 10 && field == 0) {
      int n = 0;
      while (bits(8)) n++;
      items.push_back({'r', n});
      produced += n;
      continue;
    }
    int len = 3, g;
    do len += (g = bits(3));
    while (g == 7);
    items.push_back({'c', field + 1, len, width});
    produced += len;
  }
  return items;
}

// The last n items of a stream, written "l" (a literal), "c<offset>,<length>" or "r<bytes>".
std::string last_items(const std::vector<uint8_t> &s, size_t n) {
  std::vector<Item> items = items_of(s);
  std::string out;
  for (size_t i = items.size() > n ? items.size() - n : 0; i < items.size(); i++) {
    const Item &it = items[i];
    if (!out.empty()) out += ' ';
    out += it.kind == 'l'   ? std::string("l")
           : it.kind == 'r' ? "r" + std::to_string(it.a)
                            : "c" + std::to_string(it.a) + "," + std::to_string(it.b);
  }
  return out;
}

// n bytes of the alphabet in which no three bytes in a row come twice: text with no copy in it.
std::string unrepeated(int n, const std::string &alphabet) {
  std::string s;
  std::vector<bool> seen(1 << 24);
  unsigned x = 12345;
  while ((int)s.size() < n) {
    x = x * 1103515245u + 12345u;
    char c = alphabet[(x >> 16) % alphabet.size()];
    if (s.size() >= 2) {
      unsigned key = (uint8_t)s[s.size() - 2] << 16 | (uint8_t)s[s.size() - 1] << 8 | (uint8_t)c;
      if (seen[key]) continue;
      seen[key] = true;
    }
    s += c;
  }
  return s;
}

// d bytes, then the first 8 x k of them again with every eighth a new byte: k copies d back.
std::string echo(int d, int k) {
  std::string s = unrepeated(d, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::string again = s.substr(0, (size_t)(8 * k));
  for (int i = 0; i < k; i++) again[(size_t)(8 * i + 3)] = (char)(0x80 + i);
  return s + again;
}

// "XYZW" at the end: "XYZ" d bytes back, "YZW" `back` bytes back from its second byte, then a
// run of dots. Whether the first match is worth a copy depends on what each offset costs.
std::string weigh(int d, int back, int dots) {
  std::string f = unrepeated(d, "abcdefghijklmnop");
  std::string t = "XYZ" + f.substr(0, (size_t)(d - back - 2)) + "YZW" + f.substr((size_t)(d - back - 2), 40);
  t.resize((size_t)d);
  return t + "XYZW" + std::string((size_t)dots, '.');
}

// "KQ#XYZ!$" twice, the second d bytes after the first, over a run of the alphabet.
std::string span(int d) {
  std::string t = "KQ#XYZ!$";
  while ((int)t.size() < d) t += (char)('a' + t.size() % 26);
  return t + "KQ#XYZ!$";
}

// "abc", a run of `kinds` other letters, "abc" again past 1024 bytes back: a 3-byte copy that
// scores 36, against a literal 'a' at list index kinds + 2.
std::string far_abc(int kinds) {
  std::string t = "abc", other = std::string("defghijklmnopqrstuvwxyz").substr(0, (size_t)kinds);
  while (t.size() < 1030) t += other;
  return t + "abc";
}

TEST(VqaCompress, ExactVectorsFromTheFormat) {
  struct Case {
    std::string text;
    int size;
    std::string tail = "";  // the stream's last items, where they show the choice
  };
  const std::string A = "ABCDEFGHIJKLMNOPQ";
  const std::string bar = unrepeated(1100, "abcdefghijklmnop");
  std::string fox = "the quick brown fox jumps over the lazy dog.";
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {"ab", 2},
      {"hello hello hello world", 23},
      {std::string(100, 'x'), 16},
      {"abcdefghabcdefghabcdefghabcdefgh", 21},
      {fox + " " + fox, 61},
      // where a match of 3 bytes waits for a longer one just after it, and where one of more waits
      {lua_like_text(1, 200), 140},
      {lua_like_text(1, 1000), 465},
      // the last segment written raw, and one closed with a byte of the text left
      {std::string(100, 'x') + "Sphinx of black quartz, judge my vow.", 61},
      {std::string(100, 'x') + "How vexingly quick daft zebras jump", 59},
      // a byte that starts at the back of the list, at index 255
      {std::string(40, '\xff') + "x", 15},
      // a literal at list index 15 has the threshold 42, at 16 the threshold 32
      {far_abc(13), 86, "l l l"},
      {far_abc(14), 88, "c1039,3"},
      // copies 32 and 33 back (a 5-bit and a 10-bit offset), 1024 and 1025 (10 and 15 bits)
      {echo(32, 4), 57},
      {echo(33, 4), 61},
      {echo(1024, 16), 1097},
      {echo(1025, 16), 1106},
      // a 3-byte match weighed against one just after it: 31 and 32 back, 1023 and 1024 back
      {weigh(31, 20, 40), 47, "c31,3 l l c1,39"},
      {weigh(32, 20, 40), 47, "l c20,3 l c1,39"},
      {weigh(1023, 40, 10), 794, "c1023,3 l l c1,9"},
      {weigh(1024, 40, 10), 795, "l c40,3 l c1,9"},
      // a match at the far end of the window, and one byte further
      {span(32767), 1805, "c32767,8"},
      {span(32768), 1812, "l l l l l l l l"},
      // 17 bytes 1170 back (scoring 207) against 13 bytes 53 back (208), and 12 (192)
      {A + bar + A.substr(0, 13) + bar.substr(0, 40) + A, 877, "c53,13 c1170,4"},
      {A + bar + A.substr(0, 12) + bar.substr(0, 40) + A, 875, "c1169,17"},
      // 5 bytes matched (60) against 6 at the next byte (73, one more than 60 x 6 / 5); 5 and 5
      {"VWXYZa"
       "WXYZ!@b" +
           bar + "VWXYZ!@c",
       858, "c1108,6 l"},
      {"VWXYZa"
       "WXYZ!b" +
           bar + "VWXYZ!c",
       857, "c1112,5 l l"},
      // "Qau" hashes to the last candidate list
      {"Qau was here. " + bar.substr(0, 200) + " Qau was here.", 199, "c215,13"},
      // code where the choice turns on: the last three bytes of the text listed, a match of the
      // last three bytes, a candidate needing every byte left, the look two bytes ahead, a match
      // just after worth exactly 6 / 5 of the one in hand, a raw block as long as the items it
      // would replace, a copy 32 back
      {lua_like_text(176, 70), 67},
      {lua_like_text(75, 40), 35},
      {lua_like_text(34, 175), 140},
      {lua_like_text(22, 90), 88},
      {lua_like_text(128, 145), 128},
      {lua_like_text(57, 60), 56},
      {lua_like_text(13, 80), 79},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> s = compress(c.text);
    SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " bytes)");
    EXPECT_EQ((int)s.size(), c.size);
    EXPECT_EQ(decompress(s), c.text);
    if (!c.tail.empty()) {
      EXPECT_EQ(last_items(s, (size_t)std::count(c.tail.begin(), c.tail.end(), ' ') + 1), c.tail);
    }
  }
}

TEST(VqaCompress, ItemsChosenForTheVectors) {
  // hello: six literals, one 5-bit copy (6, 12), five literals; the stream is kept at 23.
  std::vector<uint8_t> s = compress("hello hello hello world");
  ASSERT_EQ(is_compressed_format_header(s.data()), 2);
  EXPECT_EQ((s[4] << 8) | s[5], 23);
  EXPECT_EQ((s[6] << 8) | s[7], 23);
  std::vector<Item> it = items_of(s);
  ASSERT_EQ(it.size(), 12u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(it[i].kind, 'l');
  EXPECT_EQ(it[3].a, 0);  // the second 'l' is at the front of the list
  EXPECT_EQ(it[6].kind, 'c');
  EXPECT_EQ(it[6].a, 6);
  EXPECT_EQ(it[6].b, 12);
  EXPECT_EQ(it[6].width, 5);

  // 100 x: one literal and one copy (1, 99).
  it = items_of(compress(std::string(100, 'x')));
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[1].kind, 'c');
  EXPECT_EQ(it[1].a, 1);
  EXPECT_EQ(it[1].b, 99);

  it = items_of(compress("abcdefghabcdefghabcdefghabcdefgh"));
  ASSERT_EQ(it.size(), 9u);
  EXPECT_EQ(it[8].a, 8);
  EXPECT_EQ(it[8].b, 24);

  // Fox: a raw block of the first 26 bytes, then literals and copies, the last (45, 40).
  std::string fox = "the quick brown fox jumps over the lazy dog.";
  it = items_of(compress(fox + " " + fox));
  ASSERT_FALSE(it.empty());
  EXPECT_EQ(it[0].kind, 'r');
  EXPECT_EQ(it[0].a, 26);
  EXPECT_EQ(it.back().kind, 'c');
  EXPECT_EQ(it.back().a, 45);
  EXPECT_EQ(it.back().b, 40);
  EXPECT_EQ(it.back().width, 10);
}

// The candidate lists are kept between calls: a text's stream does not depend on the text
// compressed before it. Here "xyz" ends the text, 46 bytes after its first; the text before held
// "xyz" where this one holds "xy!", 3 bytes back, in the same place of the same list.
TEST(VqaCompress, StreamDoesNotDependOnTheTextBefore) {
  const std::string run = "abcdefghijabcdefghijabcdefghijabcdefghij";
  const std::string text = "xyz" + run + "xy!xyz", before = "xyz" + run + "xyzxyz";
  std::vector<uint8_t> first = compress(text);
  compress(before);
  std::vector<uint8_t> again = compress(text);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again.size(), 32u);
  EXPECT_EQ(last_items(again, 1), "c46,3");
  EXPECT_EQ(decompress(again), text);
}

TEST(VqaCompress, TextThatDoesNotShrinkComesBackUnchanged) {
  // The second's stream would be one byte longer than the text.
  for (const std::string &text : {std::string("q7$Z"), lua_like_text(9, 100)}) {
    std::vector<uint8_t> s = compress(text);
    EXPECT_EQ(std::string(s.begin(), s.end()), text);
    EXPECT_EQ(decompress(s), text);
  }
}

// Text that does not shrink is kept as it stands, cut to the longest code text: texts of
// 65,534, 65,535 and 65,536 bytes that do not shrink, each given a destination of exactly
// 2 x 65,535 + 64 bytes at most, come back whole, whole and cut to 65,535.
TEST(VqaCompress, KeptTextFillsItsDestinationAtItsEndsAndOnePast) {
  std::mt19937 rng(139);
  std::string noise(KQ_CODE_MAX + 1, ' ');
  for (char &c : noise) c = static_cast<char>(1 + rng() % 255);  // no zero: it would end the text
  for (const int length : {KQ_CODE_MAX - 1, KQ_CODE_MAX, KQ_CODE_MAX + 1}) {
    SCOPED_TRACE(length);
    const int kept = std::min(length, KQ_CODE_MAX);
    std::vector<uint8_t> in(noise.begin(), noise.begin() + length);
    std::vector<uint8_t> out(static_cast<size_t>(2 * kept + 64));
    ASSERT_EQ(vqa_compress(in.data(), out.data(), length), kept);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), static_cast<size_t>(kept)), 0);
  }
}

// A literal is an index into the move-to-front list of 256 bytes: 254 and 255 (the list's
// last) are read and moved to its front, and a stream naming 256 ends there. The coder's
// own move of 255 comes back the same way.
TEST(VqaDecompress, ALiteralMovesTheListAtItsEndsAndOnePast) {
  // Header, then two literals: the index given (a unary width of 4, then 8 bits past 240) and
  // index 2, which after the move is the byte 1.
  auto stream = [](int index) {
    std::vector<int> bits = {1, 1, 1, 1, 1, 0};
    for (int i = 0; i < 8; i++) bits.push_back(((index - 240) >> i) & 1);
    for (int b : {1, 0, 0, 1, 0, 0}) bits.push_back(b);  // unary width 0, then 4 bits of 2
    std::vector<uint8_t> s = {0, 'v', 'q', 'a', 0, 2, 0, 0};
    s.resize(8 + (bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); i++) s[8 + i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
    s[7] = static_cast<uint8_t>(s.size());
    return s;
  };
  EXPECT_EQ(decompress(stream(254)), "\xfe\x01");
  EXPECT_EQ(decompress(stream(255)), "\xff\x01");
  EXPECT_EQ(decompress(stream(256)), "");
  for (const char last : {'\xfe', '\xff'}) {
    const std::string text = std::string(1, last) + std::string(40, 'a') + last + "\x01";
    EXPECT_EQ(decompress(compress(text)), text);
  }
}

TEST(VqaCompress, CorpusRoundTrips) {
  std::vector<std::string> corpus;
  for (unsigned seed = 1; seed <= 6; seed++) corpus.push_back(lua_like_text(seed, 1000 * seed * seed));
  corpus.push_back(lua_like_text(99, KQ_CODE_MAX));
  // This project's own sources make a realistic body of code text.
  if (const char *root = getenv("VT_SOURCE_DIR")) {
    std::string all;
    for (const char *dir : {"console/carts", "engine"}) {
      std::error_code ec;
      for (auto &e : std::filesystem::directory_iterator(std::string(root) + "/" + dir, ec)) {
        if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::string t((std::istreambuf_iterator<char>(f)), {});
        if (t.size() > (size_t)KQ_CODE_MAX) t.resize(KQ_CODE_MAX);
        if (!t.empty() && t.find('\0') == std::string::npos) corpus.push_back(t);
        all += t;
        if (all.size() >= (size_t)KQ_CODE_MAX) {
          all.resize(KQ_CODE_MAX);
          corpus.push_back(all);
          all.clear();
        }
      }
    }
  }
  std::mt19937 rng(7);
  std::string noise(3000, ' ');
  for (char &c : noise) c = (char)(1 + rng() % 255);
  corpus.push_back(noise);

  for (const std::string &text : corpus) {
    std::vector<uint8_t> s = compress(text);
    ASSERT_LE(s.size(), text.size());
    ASSERT_EQ(decompress(s), text) << "length " << text.size();
    // The writer is deterministic.
    ASSERT_EQ(compress(text), s);
  }
  // A byte past the longest text is left out.
  const std::string longer = lua_like_text(99, KQ_CODE_MAX + 1);
  EXPECT_EQ(decompress(compress(longer)), longer.substr(0, KQ_CODE_MAX));
}

TEST(VqaDecompress, HeaderTotalEndsTheStream) {
  std::vector<uint8_t> s = compress("hello hello hello world");
  // Claim a shorter stream: the items after that byte are never read.
  std::vector<uint8_t> cut = s;
  cut[7] = 9;
  std::string t = decompress(cut);
  EXPECT_LT(t.size(), 23u);
  EXPECT_EQ(t, std::string("hello hello hello world").substr(0, t.size()));
}

TEST(VqaDecompress, CapacityBoundsTheText) {
  std::vector<uint8_t> s = compress(std::string(100, 'x'));
  std::vector<uint8_t> out(11, 0xAA);
  EXPECT_EQ(decompress_mini(s.data(), (int)s.size(), out.data(), (int)out.size()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data())), std::string(10, 'x'));
}

TEST(DecompressMini, PlainTextIsCopied) {
  const char *text = "print('hi')";
  std::vector<uint8_t> src(text, text + strlen(text));
  EXPECT_EQ(decompress(src), text);
  std::vector<uint8_t> out(5, 0xAA);
  decompress_mini(src.data(), (int)src.size(), out.data(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data())), "prin");
}

std::vector<uint8_t> legacy_stream(const std::vector<uint8_t> &codes, int declared) {
  std::vector<uint8_t> s = {':', 'c', ':', 0, (uint8_t)(declared >> 8), (uint8_t)declared, 0, 0};
  s.insert(s.end(), codes.begin(), codes.end());
  return s;
}

// Legacy codes for plain text: literal-table characters, else 0 + byte.
std::vector<uint8_t> legacy_codes(const std::string &text) {
  const std::string table = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
  std::vector<uint8_t> codes;
  for (char c : text) {
    size_t i = table.find(c);
    if (i != std::string::npos && i > 0) {
      codes.push_back((uint8_t)i);
    } else {
      codes.push_back(0);
      codes.push_back((uint8_t)c);
    }
  }
  return codes;
}

TEST(LegacyDecompress, LiteralsCopiesAndTheFooter) {
  // "abcabcabc": three literals then a copy of offset 3, length 6: code 60, n = (4<<4)|3.
  std::vector<uint8_t> codes = legacy_codes("abc");
  codes.push_back(60);
  codes.push_back((4 << 4) | 3);
  std::vector<uint8_t> s = legacy_stream(codes, 9);
  std::vector<uint8_t> out(65538, 0xAA);
  EXPECT_EQ(decompress_mini(s.data(), (int)s.size(), out.data(), (int)out.size()), 9);
  EXPECT_STREQ(reinterpret_cast<char *>(out.data()), "abcabcabc");

  // Capital letters travel as 0 + byte.
  s = legacy_stream(legacy_codes("X=1"), 3);
  EXPECT_EQ(decompress_mini(s.data(), (int)s.size(), out.data(), (int)out.size()), 3);
  EXPECT_STREQ(reinterpret_cast<char *>(out.data()), "X=1");

  // Too small a destination: 1 and an empty text.
  std::vector<uint8_t> small(5, 0xAA);
  EXPECT_EQ(decompress_mini(s.data(), (int)s.size(), small.data(), 3), 1);
  EXPECT_EQ(small[0], 0);

  const std::string footer = "if(_update60)_update=function()_update60()_update60()end";
  std::string body = "x=1\n" + footer;
  s = legacy_stream(legacy_codes(body), (int)body.size());
  EXPECT_EQ(decompress_mini(s.data(), (int)s.size(), out.data(), (int)out.size()), 4);
  EXPECT_STREQ(reinterpret_cast<char *>(out.data()), "x=1\n");

  // Twice: the first occurrence does not end the text, so both stay.
  body = footer + "\n" + footer;
  s = legacy_stream(legacy_codes(body), (int)body.size());
  EXPECT_EQ(decompress_mini(s.data(), (int)s.size(), out.data(), (int)out.size()), (int)body.size());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data())), body);
}

// Hostile streams: truncated and mutated streams of both formats, decoded into buffers of
// exactly the stated capacity. ASan reports any access outside them.
TEST(Decompressors, CorruptedStreamsStayInBounds) {
  std::string text = lua_like_text(3, 4000);
  std::vector<uint8_t> good = compress(text);
  std::vector<uint8_t> legacy = legacy_stream(legacy_codes(text.substr(0, 300)), 300);
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; round++) {
    std::vector<uint8_t> s = (round & 1) ? good : legacy;
    switch (rng() % 4) {
      case 0:
        s.resize(rng() % (s.size() + 1));
        break;
      case 1:
        for (int k = 0; k < 8; k++) s[rng() % s.size()] ^= (uint8_t)(1 << (rng() % 8));
        break;
      case 2:
        s[4 + rng() % 4] = (uint8_t)rng();
        break;
      default:
        for (uint8_t &b : s) b = (uint8_t)rng();
        if (s.size() >= 4) {
          s[0] = 0, s[1] = 'v', s[2] = 'q', s[3] = 'a';
        }
    }
    int capacity = 1 + (int)(rng() % 5000);
    std::vector<uint8_t> out((size_t)capacity);
    decompress_mini(s.data(), (int)s.size(), out.data(), capacity);
    ASSERT_LT(strnlen(reinterpret_cast<char *>(out.data()), (size_t)capacity), (size_t)capacity);
  }
}

}  // namespace
