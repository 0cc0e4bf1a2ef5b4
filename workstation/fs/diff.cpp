// Binary deltas: creation with a sparse index of source positions, and bounded application.
#include "workstation/fs/diff.h"

#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "workstation/fs/services.h"
#include "workstation/fs/stage.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/crc.h"

namespace tvfs {

namespace {

constexpr int kHeader = 8;
constexpr int kBodyHeader = 12;
constexpr int kIndexTail = 31;  // the index looks 3 bytes ahead and wants a run worth a record
// Largest destination a delta may declare: the history records files below 16 MiB, and a
// hostile delta must not make the host build gigabytes before its length check fails.
constexpr uint32_t kMaxDeltaDst = 0x4000000;
constexpr int kLz4MaxRatio = 255;

// One static index for the whole program: filled anew by every creation.
int32_t lookup[kDiffLookupSize];

int hash_at(const uint8_t *p) { return ((p[3] * 64 + p[0]) * 627) % kDiffLookupSize; }

void put_len(Buffer *b, uint32_t n) {
  if (n < 255) {
    bwrite_uint8(static_cast<int>(n), b);
  } else {
    bwrite_uint8(255, b);
    bwrite_uint32(n, b);
  }
}

// A reader over the body that refuses to pass its end.
struct BodyReader {
  const uint8_t *p;
  const uint8_t *end;
  bool ok = true;

  uint32_t u32() {
    if (end - p < 4) {
      ok = false;
      return 0;
    }
    const uint32_t v = read_u32le(p);
    p += 4;
    return v;
  }
  uint32_t len() {
    if (p >= end) {
      ok = false;
      return 0;
    }
    const uint8_t b = *p++;
    return b < 255 ? b : u32();
  }
};

}  // namespace

int find_match_len(const uint8_t *a, const uint8_t *a_end, const uint8_t *b, const uint8_t *b_end) {
  const int64_t n = std::min(a_end - a, b_end - b);
  int k = 0;
  while (k < n && a[k] == b[k]) k++;
  return k;
}

int get_hashpos_len(const uint8_t *src, const uint8_t *d, const uint8_t *src_end, const uint8_t *dst_end,
                    int *src_pos) {
  if (dst_end - d < kIndexTail) return 0;
  const int32_t at = lookup[hash_at(d)];
  if (at < 0) return 0;
  *src_pos = at;
  return find_match_len(src + at, src_end, d, dst_end);
}

Buffer *generate_diff(const uint8_t *src, int src_len, const uint8_t *dst, int dst_len) {
  src_len = std::max(src_len, 0);
  dst_len = std::max(dst_len, 0);
  std::fill(std::begin(lookup), std::end(lookup), -1);
  Buffer *body = create_buffer_2(kBodyHeader + dst_len / 4 + 64, kDeltaGroup);
  bwrite_uint32(static_cast<uint32_t>(dst_len), body);
  bwrite_uint32(crc32b(src, src_len), body);
  bwrite_uint32(crc32b(dst, dst_len), body);

  const int step = dst_len <= 32767 ? 4 : dst_len / 8192;
  if (src_len >= 32) {
    for (int p = 0; p < src_len - 31; p += step) {
      int32_t &e = lookup[hash_at(src + p)];
      if (e < 0) e = p;
    }
  }

  const uint8_t *src_end = src + src_len, *dst_end = dst + dst_len;
  int pos = 0, lit = 0;
  while (pos < dst_len) {
    int best = pos < src_len ? find_match_len(src + pos, src_end, dst + pos, dst_end) : 0;
    int from = pos;
    int indexed = 0;
    const int k = get_hashpos_len(src, dst + pos, src_end, dst_end, &indexed);
    if (k > best) {
      best = k;
      from = indexed;
    }
    if (best < kDiffMinMatch) {
      pos++;
      continue;
    }
    put_len(body, static_cast<uint32_t>(pos - lit));
    bwrite(dst + lit, 1, pos - lit, body);
    put_len(body, static_cast<uint32_t>(best));
    bwrite_uint32(static_cast<uint32_t>(from), body);
    pos += best;
    lit = pos;
  }
  if (lit < dst_len) {  // trailing literal bytes: the last record has no match part
    put_len(body, static_cast<uint32_t>(dst_len - lit));
    bwrite(dst + lit, 1, dst_len - lit, body);
  }

  const int bound = LZ4_compressBound(body->length);
  Buffer *out = create_buffer_2(kHeader + bound, kDeltaGroup);
  const int c = LZ4_compress_fast(reinterpret_cast<const char *>(body->data),
                                  reinterpret_cast<char *>(out->data + kHeader), body->length, bound, 1);
  bwrite("dst", 1, 4, out);  // with its terminating 0
  bwrite_uint32(static_cast<uint32_t>(body->length), out);
  out->cursor = out->length = kHeader + std::max(c, 0);
  destroy_buffer(body);
  return out;
}

Buffer *apply_diff(const uint8_t *src, int src_len, const uint8_t *delta, int delta_len) {
  if (delta == nullptr || delta_len <= 0) return nullptr;
  src_len = src == nullptr ? 0 : std::max(src_len, 0);
  const bool marked = delta_len >= kHeader && memcmp(delta, "dst", 4) == 0;
  std::unique_ptr<uint8_t[]> scratch;
  const uint8_t *body = delta;
  int body_len = delta_len;
  if (marked) {
    const uint32_t b = read_u32le(delta + 4);
    const int packed = delta_len - kHeader;
    if (b < kBodyHeader ||
        b > std::min<uint64_t>(kMaxDeltaDst, static_cast<uint64_t>(packed) * kLz4MaxRatio + 64))
      return nullptr;
    scratch = std::make_unique<uint8_t[]>(b);
    body_len = LZ4_decompress_safe(reinterpret_cast<const char *>(delta + kHeader),
                                   reinterpret_cast<char *>(scratch.get()), packed, static_cast<int>(b));
    if (body_len < kBodyHeader) return nullptr;
    body = scratch.get();
  }
  if (body_len < kBodyHeader) return nullptr;
  BodyReader r{body, body + body_len};
  const uint32_t dst_len = r.u32();
  const uint32_t src_crc = r.u32();
  const uint32_t dst_crc = r.u32();
  if (crc32b(src, src_len) != src_crc) {
    fs_log("** apply_delta: failed src crc (dst marker: %d)\n", marked ? 1 : 0);
    return nullptr;
  }
  if (dst_len > kMaxDeltaDst) return nullptr;
  // The declared length is only a hint until the delta proves it: room for at most 1 MiB is
  // made at first, and the buffer grows as the bytes really arrive.
  Buffer *out = create_buffer_2(static_cast<int>(std::min<uint32_t>(dst_len, 1 << 20)), kDeltaGroup);
  bool ok = true;
  while (ok && r.p < r.end) {
    const uint32_t lit = r.len();
    if (!r.ok || lit > static_cast<uint64_t>(r.end - r.p) ||
        static_cast<uint64_t>(out->length) + lit > dst_len) {
      ok = false;
      break;
    }
    bwrite(r.p, 1, static_cast<int>(lit), out);
    r.p += lit;
    if (r.p >= r.end) break;
    const uint32_t m = r.len();
    const uint32_t at = r.u32();
    // 64-bit sums: a wrapping check would let a hostile offset read outside the source.
    ok = r.ok && static_cast<uint64_t>(at) + m <= static_cast<uint64_t>(src_len) &&
         static_cast<uint64_t>(out->length) + m <= dst_len;
    if (ok) bwrite(src + at, 1, static_cast<int>(m), out);
  }
  // A match outside the source, or a result whose length or CRC differs from what the body
  // declares, means a damaged delta: no result rather than a silently wrong file.
  if (!ok || static_cast<uint32_t>(out->length) != dst_len || crc32b(out->data, out->length) != dst_crc) {
    destroy_buffer(out);
    return nullptr;
  }
  return out;
}

}  // namespace tvfs
