// Every size, count and offset that the QOI reader, the vqu block reader and the delta reader
// check, tried exactly at its bound and one past it: a table of cases per reader, each input
// copied into a heap block of exactly its own size, so that a check moved by one shows either
// as a changed answer or as a read past the block under the address sanitizer.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "workstation/fs/diff.h"
#include "workstation/fs/qoi.h"
#include "workstation/fs/tests/vok_fixture.h"
#include "workstation/fs/vok.h"
#include "workstation/fs/vqu.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/crc.h"

namespace {

using namespace tvfs;

// The bytes in a heap block of exactly their size.
struct Exact {
  explicit Exact(const std::string &s) : size(s.size()), data(new uint8_t[s.size() + (s.empty() ? 1 : 0)]) {
    std::memcpy(data.get(), s.data(), s.size());
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

void put32be(std::string &s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s += static_cast<char>(v >> (8 * i));
}
void put32le(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
}

const std::string kQoiEnd("\0\0\0\0\0\0\0\1", 8);

std::string qoi_header(uint32_t w, uint32_t h, int channels = 4, int colorspace = 0) {
  std::string s = "qoif";
  put32be(s, w);
  put32be(s, h);
  s += static_cast<char>(channels);
  s += static_cast<char>(colorspace);
  return s;
}

// QOI: the 22 bytes of header and end marker, the pixel limit, the header's fields, and the
// last chunk: one that starts on the byte before the end marker is read, the marker never is.
TEST(ReaderBounds, Qoi) {
  struct Case {
    const char *what;
    std::string bytes;
    bool decodes;
    uint32_t last_pixel = 0;  // RGBA of the last pixel (when decoded and given)
  };
  const uint32_t side = 4096;
  const Case cases[] = {
      {"header and end marker, 22 bytes", qoi_header(1, 1) + kQoiEnd, true, 0x000000FF},
      {"21 bytes", qoi_header(1, 1) + kQoiEnd.substr(1), false},
      {"4096 x 4096 pixels", qoi_header(side, side) + kQoiEnd, true},
      {"4096 x 4097 pixels", qoi_header(side, side + 1) + kQoiEnd, false},
      {"24929 x 673 pixels, one past 4096 x 4096", qoi_header(24929, 673) + kQoiEnd, false},
      {"width 1", qoi_header(1, 2) + kQoiEnd, true},
      {"width 0", qoi_header(0, 2) + kQoiEnd, false},
      {"3 channels", qoi_header(1, 1, 3) + kQoiEnd, true},
      {"5 channels", qoi_header(1, 1, 5) + kQoiEnd, false},
      {"colour space 1", qoi_header(1, 1, 4, 1) + kQoiEnd, true},
      {"colour space 2", qoi_header(1, 1, 4, 2) + kQoiEnd, false},
      // An RGBA chunk whose last byte is the last before the marker: the second pixel takes it.
      {"chunk ends at the marker", qoi_header(2, 1) + "\xfe\x10\x20\x30" + "\xff\x10\x20\x30\x40" + kQoiEnd,
       true, 0x10203040},
      // A one-byte difference chunk starting right before the marker is read...
      {"last chunk byte before the marker", qoi_header(2, 1) + "\xfe\x10\x20\x30" + "\x7f" + kQoiEnd, true,
       0x112131FF},
      // ...and the marker's zero bytes are never taken as chunks (an index chunk would reset the
      // pixel to the all-zero entry): the pixel repeats.
      {"no chunk left", qoi_header(2, 1) + "\xfe\x10\x20\x30" + kQoiEnd, true, 0x102030FF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Exact in(c.bytes);
    QoiDescription d{};
    uint8_t *px = qoi_decode(in.data.get(), in.size, &d, 4);
    EXPECT_EQ(px != nullptr, c.decodes);
    if (px != nullptr && c.last_pixel != 0) {
      const uint8_t *p = px + (size_t{d.width} * d.height - 1) * 4;
      EXPECT_EQ(uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3], c.last_pixel);
    }
    std::free(px);
  }
}

class VquBounds : public VokFixture {
 protected:
  // The bytes read, or -1 when refused (the stack checked either way).
  int read(const std::string &block) {
    Exact in(block);
    const int base = tvlua::lua_gettop(L);
    const uint8_t *end = get_binary_vqu(L, in.data.get(), in.data.get() + in.size);
    EXPECT_EQ(tvlua::lua_gettop(L), base + (end != nullptr ? 1 : 0));
    tvlua::lua_settop(L, base);
    return end == nullptr ? -1 : static_cast<int>(end - in.data.get());
  }
};

std::string vqu(std::initializer_list<int> v) {
  std::string s("vqu\0", 4);
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// vqu blocks: the header and its sizes, the raw payload, what a block's remaining bytes may
// declare, the index-bits byte, runs and their extension bytes.
TEST_F(VquBounds, EachCheckAtAndPastItsBound) {
  std::string wide_65536 = vqu({0x43, 0x48});  // 2-D u8, wide sizes, unknown encoding (no payload)
  put32le(wide_65536, 256);
  put32le(wide_65536, 256);
  std::string wide_65537 = vqu({0x03, 0x48});  // 1-D
  put32le(wide_65537, 65537);
  std::string wide_with_byte = vqu({0x03, 0x48});
  put32le(wide_with_byte, 65536 + 256);
  wide_with_byte += '\0';
  std::string wide_past_byte = vqu({0x03, 0x48});
  put32le(wide_past_byte, 65536 + 257);
  wide_past_byte += '\0';
  const std::string legacy =
      std::string("vqu\0", 4) + std::string("\x01\0\0\0\x01\0\0\0\xee\xee\xee\xee\x03", 13);
  struct Case {
    const char *what;
    std::string block;
    int read;  // bytes read, -1 refused
  } cases[] = {
      {"5 bytes: no flags byte", vqu({0x03}), -1},
      {"header with its one size byte", vqu({0x03, 0x40, 1}), 7},
      {"header without its size byte", vqu({0x03, 0x40}), -1},
      {"2-D header with both size bytes", vqu({0x43, 0x40, 1, 1}), 8},
      {"2-D header with one size byte", vqu({0x43, 0x40, 1}), -1},
      {"wide sizes, all 4 bytes", vqu({0x03, 0x48, 1, 0, 0, 0}), 10},
      {"wide sizes, 3 bytes", vqu({0x03, 0x48, 1, 0, 0}), -1},
      // The legacy header is 17 bytes; these hold no payload, so both are refused, but the
      // shorter must be refused before its 17th byte is read.
      {"legacy header, 17 bytes", legacy, -1},
      {"legacy header, 16 bytes", legacy.substr(0, 16), -1},
      {"raw: as many bytes as elements", vqu({0x03, 0x10, 3, 1, 2, 3}), 10},
      {"raw: one byte short", vqu({0x03, 0x10, 3, 1, 2}), -1},
      {"no payload: 65,536 elements", wide_65536, 14},
      {"no payload: 65,537 elements", wide_65537, -1},
      {"one byte left: 65,792 elements", wide_with_byte, 10},
      {"one byte left: 65,793 elements", wide_past_byte, -1},
      {"index bits 1", vqu({0x03, 0x20, 1, 1, 0x01, 7}), 10},
      {"index bits 0", vqu({0x03, 0x20, 1, 0, 0x01, 7}), -1},
      {"index bits 6", vqu({0x03, 0x20, 1, 6, 0x3F, 7}), 10},
      {"index bits 7", vqu({0x03, 0x20, 1, 7, 0x7F, 7}), -1},
      {"indexed: escape with its value", vqu({0x03, 0x20, 1, 4, 0x0F, 9}), 10},
      {"indexed: escape without its value", vqu({0x03, 0x20, 1, 4, 0x0F}), -1},
      {"indexed: run extension present", vqu({0x03, 0x20, 16, 4, 0xFF, 9, 0}), 11},
      {"indexed: run extension missing", vqu({0x03, 0x20, 16, 4, 0xFF, 9}), -1},
      {"i16 runs: a record of 3 bytes", vqu({0x0C, 0x80, 2, 0, 1, 5, 0}), 11},
      {"i16 runs: a record of 2 bytes", vqu({0x0C, 0x80, 2, 0, 1, 5}), -1},
      {"runs: extension present", vqu({0x03, 0x80, 255, 0, 255, 4, 0}), 11},
      {"runs: extension missing", vqu({0x03, 0x80, 255, 0, 255, 4}), -1},
      {"runs: the zero byte present", vqu({0x0D, 0x80, 2, 0}), 8},
      {"runs: the zero byte missing", vqu({0x0D, 0x80, 2}), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(read(c.block), c.read) << c.what;
}

// The typed array's text form in object text: the elements its sizes declare against the text
// left from where it starts (the same allowance as a block's): 23 characters allow 65,536 + 256
// x 23 = 71,424 elements.
TEST_F(VquBounds, TextFormAtAndPastItsBound) {
  struct Case {
    const char *text;
    bool reads;
  } cases[] = {
      {"userdata(\"u8\",71424,\"\")", true},
      {"userdata(\"u8\",71425,\"\")", false},
      // two dimensions in 25 characters allow 71,936 elements: 256 x 281 exactly, and more
      {"userdata(\"u8\",256,281,\"\")", true},
      {"userdata(\"u8\",257,280,\"\")", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Exact in(c.text);
    const int base = tvlua::lua_gettop(L);
    const int n = destringify_object(L, reinterpret_cast<const char *>(in.data.get()), in.size);
    EXPECT_EQ(n == 1 && to_userdata_record(L, -1) != nullptr, c.reads);
    tvlua::lua_settop(L, base);
  }
}

// A delta body (without the compressed wrapper): destination length, the CRCs, then records.
std::string body(const std::string &src, const std::string &dst, const std::string &records) {
  std::string s;
  put32le(s, static_cast<uint32_t>(dst.size()));
  put32le(s, crc32b(src.data(), static_cast<int>(src.size())));
  put32le(s, crc32b(dst.data(), static_cast<int>(dst.size())));
  return s + records;
}

// The same body behind the "dst" header, its declared body length given.
std::string marked(const std::string &b, uint32_t declared) {
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(b.size()))), '\0');
  packed.resize(static_cast<size_t>(LZ4_compress_default(b.data(), packed.data(), static_cast<int>(b.size()),
                                                         static_cast<int>(packed.size()))));
  std::string s("dst\0", 4);
  put32le(s, declared);
  return s + packed;
}

std::string u32le(uint32_t v) {
  std::string s;
  put32le(s, v);
  return s;
}

// Deltas: the body's header, literal runs against the bytes left, copies against the source's
// end and the destination's length, and the compressed wrapper's declared body length.
TEST(ReaderBounds, Delta) {
  const std::string src = "0123456789";
  // A copy of the source's last 4 bytes: offset 6, length 4 ends exactly at its end.
  const std::string copy_end = body(src, "ab6789",
                                    std::string("\x02"
                                                "ab\x04",
                                                4) +
                                        u32le(6));
  const std::string copy_past = body(src, "ab6789",
                                     std::string("\x02"
                                                 "ab\x04",
                                                 4) +
                                         u32le(7));
  const std::string copy_longer = body(src, "ab67890",
                                       std::string("\x02"
                                                   "ab\x05",
                                                   4) +
                                           u32le(6));
  const std::string header_only = body(src, "", "");
  const std::string empty_body = body(src, "", "");
  const std::string packed_header = marked(empty_body, 12);
  const uint32_t cap = static_cast<uint32_t>(packed_header.size() - 8) * 255 + 64;
  struct Case {
    const char *what;
    std::string delta;
    const char *result;  // the rebuilt bytes, or nullptr when refused
  } cases[] = {
      {"body of its 12 header bytes", header_only, ""},
      {"body of 11 bytes", header_only.substr(0, 11), nullptr},
      {"literal run of all the bytes left",
       body(src, "abc",
            "\x03"
            "abc"),
       "abc"},
      {"literal run one past the bytes left",
       body(src, "abc",
            "\x04"
            "abc"),
       nullptr},
      {"literal run of the destination's length",
       body(src, "ab",
            "\x02"
            "ab"),
       "ab"},
      {"literal run one past the destination's length",
       body(src, "ab",
            "\x03"
            "abc"),
       nullptr},
      {"copy ending at the source's end", copy_end, "ab6789"},
      {"copy one past the source's end", copy_past, nullptr},
      {"copy one past the source's end by length", copy_longer, nullptr},
      {"copy without its offset",
       body(src, "ab",
            std::string("\x02"
                        "ab\x04\x06\0\0",
                        7)),
       nullptr},
      {"long literal length with its 4 bytes", body(src, "ab", "\xff" + u32le(2) + "ab"), "ab"},
      {"long literal length with 3 bytes", body(src, "", std::string("\xff\x02\0\0", 4)), nullptr},
      {"wrapped body declared at 12 bytes", packed_header, ""},
      {"wrapped body declared at 11 bytes", marked(empty_body, 11), nullptr},
      {"wrapped body declared at the most its block can hold", marked(empty_body, cap), ""},
      {"wrapped body declared one past it", marked(empty_body, cap + 1), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Exact in(c.delta);
    Buffer *out = apply_diff(reinterpret_cast<const uint8_t *>(src.data()), static_cast<int>(src.size()),
                             in.data.get(), static_cast<int>(in.size));
    EXPECT_EQ(out != nullptr, c.result != nullptr);
    if (out != nullptr && c.result != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(out->data), static_cast<size_t>(out->length)),
                c.result);
    }
    destroy_buffer(out);
  }
}

}  // namespace
