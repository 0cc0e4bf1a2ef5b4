#include "engine/compress.h"

#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------
// Bit cursors. Bits fill each byte from the least significant bit; values go LSB first.

struct BitWriter {
  uint8_t *buf;
  int byte;  // index of the byte that receives the next bit
  int mask;  // 1, 2, 4 ... 128

  void put_bit(int bit) {
    if (mask == 1) buf[byte] = 0;  // a fresh byte starts clean
    if (bit) buf[byte] |= (uint8_t)mask;
    mask <<= 1;
    if (mask == 256) {
      mask = 1;
      byte++;
    }
  }
  void put(int value, int bits) {
    for (int i = 0; i < bits; i++) put_bit((value >> i) & 1);
  }
  // Index of the output byte holding the next bit.
  int pos() const { return byte; }
  // Bytes written, a partly filled last byte included.
  int total() const { return byte + (mask != 1 ? 1 : 0); }
  // Rewinds to an earlier cursor, clearing the bits written since.
  void rewind(int to_byte, int to_mask) {
    if (to_mask != 1) buf[to_byte] &= (uint8_t)(to_mask - 1);
    byte = to_byte;
    mask = to_mask;
  }
};

struct BitReader {
  const uint8_t *src;
  int len;  // readable bytes
  int byte;
  int mask;

  int get_bit() {
    int bit = byte < len ? (src[byte] & mask) != 0 : 0;
    mask <<= 1;
    if (mask == 256) {
      mask = 1;
      byte++;
    }
    return bit;
  }
  int get(int bits) {
    int v = 0;
    for (int i = 0; i < bits; i++) v |= get_bit() << i;
    return v;
  }
};

struct MoveToFront {
  uint8_t list[256];

  void reset() {
    for (int i = 0; i < 256; i++) list[i] = (uint8_t)i;
  }
  int index_of(uint8_t b) const {
    for (int i = 0; i < 256; i++)
      if (list[i] == b) return i;
    return 0;
  }
  uint8_t take(int i) {
    uint8_t b = list[i];
    memmove(list + 1, list, (size_t)i);
    list[0] = b;
    return b;
  }
};

constexpr int kWindow = 32767;
constexpr int kMaxLengthGroups = 33334;
constexpr int kBuckets = 4096;

// ---------------------------------------------------------------------------------------
// Candidate lists: bucket h lists, in increasing order, every position whose three bytes hash
// to h. Stored as one counting-sorted array; reused between calls.

uint16_t hash_positions[65536];
int bucket_start[kBuckets + 1];

inline int hash3(const uint8_t *p) { return (p[0] * 7 + p[1] * 1503 + p[2] * 51717) & 0xFFF; }

// Literal threshold for a byte at move-to-front index i.
int literal_threshold(int i) {
  if (i < 16) return 42;
  int k = i < 48 ? 5 : i < 112 ? 6 : i < 240 ? 7 : 8;
  return 256 / (2 * k - 2);
}

void write_literal(BitWriter &w, int index) {
  w.put_bit(1);
  int u = 0;
  while (index >= 16 * ((1 << (u + 1)) - 1)) u++;
  for (int i = 0; i < u; i++) w.put_bit(1);
  w.put_bit(0);
  w.put(index - 16 * ((1 << u) - 1), 4 + u);
}

void write_copy(BitWriter &w, int offset, int length) {
  w.put_bit(0);
  int o = offset - 1;
  if (o < 32) {
    w.put_bit(1);
    w.put_bit(1);
    w.put(o, 5);
  } else if (o < 1024) {
    w.put_bit(1);
    w.put_bit(0);
    w.put(o, 10);
  } else {
    w.put_bit(0);
    w.put(o, 15);
  }
  int rest = length - 3;
  for (;;) {
    int g = rest < 7 ? rest : 7;
    w.put(g, 3);
    rest -= g;
    if (g < 7) break;
  }
}

void write_raw_head(BitWriter &w) {
  w.put_bit(0);
  w.put_bit(1);
  w.put_bit(0);
  w.put(0, 10);
}

// ---------------------------------------------------------------------------------------
// Legacy reader.

constexpr char kLegacyLiterals[] = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
static_assert(sizeof kLegacyLiterals == 61, "60 literal characters");

constexpr const char *kLegacyFooters[2] = {
    "if(_update60)_update=function()_update60()_update60()end",
    "if(_update60)_update=function()_update60()_update_buttons()_update60()end"};

int legacy_decompress(const uint8_t *src, int src_len, uint8_t *dest, int capacity) {
  memset(dest, 0, (size_t)capacity);
  int declared = src_len >= 6 ? (src[4] << 8) | src[5] : 0;
  if (capacity - 1 < declared) return 1;  // the text is handed on zero-terminated: room for the zero too
  int out = 0, in = 8;
  while (out < declared && in < src_len) {
    int code = src[in++];
    if (code == 0) {
      if (in >= src_len) break;
      dest[out++] = src[in++];
    } else if (code < 60) {
      dest[out++] = (uint8_t)kLegacyLiterals[code];
    } else {
      if (in >= src_len) break;
      int n = src[in++];
      int offset = (code - 60) * 16 + (n & 15);
      int length = (n >> 4) + 2;
      if (offset <= 0 || offset > out) break;  // valid streams never reach before the start
      for (int i = 0; i < length && out < declared; i++, out++) dest[out] = dest[out - offset];
    }
  }
  // An old footer that ends the text is dropped (only its first occurrence counts).
  for (const char *footer : kLegacyFooters) {
    int flen = (int)strlen(footer);
    const char *hit = strstr(reinterpret_cast<char *>(dest), footer);
    if (hit && hit - reinterpret_cast<char *>(dest) + flen == out) {
      out -= flen;
      memset(dest + out, 0, (size_t)flen);
    }
  }
  return out;
}

}  // namespace

int is_compressed_format_header(const uint8_t *b) {
  if (b[0] == ':' && b[1] == 'c' && b[2] == ':' && b[3] == 0) return CODE_FORM_LEGACY;
  if (b[0] == 0 && b[1] == 'v' && b[2] == 'q' && b[3] == 'a') return CODE_FORM_VQA;
  return CODE_FORM_PLAIN;
}

void vqa_build_hash_lookup(const uint8_t *text, int length) {
  memset(bucket_start, 0, sizeof bucket_start);
  int last = length - 3;
  for (int i = 0; i <= last; i++) bucket_start[hash3(text + i) + 1]++;
  for (int h = 0; h < kBuckets; h++) bucket_start[h + 1] += bucket_start[h];
  static int fill[kBuckets];
  memcpy(fill, bucket_start, sizeof fill);
  for (int i = 0; i <= last; i++) hash_positions[fill[hash3(text + i)]++] = (uint16_t)i;
}

int vqa_find_repeatable_block(const uint8_t *text, int pos, int length, int *offset, int *score) {
  int r = length - pos;
  if (r <= 2) return 0;
  int h = hash3(text + pos);
  int b = bucket_start[h], e = bucket_start[h + 1];
  if (b == e) return 0;
  if (hash_positions[b] >= pos) {
    *offset = 0;
    *score = -1;
    return 0;
  }
  int best_len = 0, best_off = 0, best_score = -1;
  // Positions are in increasing order: start at the first one inside the window.
  int lo = b, hi = e;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (hash_positions[mid] < pos - kWindow)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int k = lo; k < e; k++) {
    int c = hash_positions[k];
    if (c >= pos) break;
    int d = pos - c;
    int g = d < 32 ? 1 : d < 1024 ? 2 : 3;
    int cost = 5 * g + (g < 2 ? g : 2) + 4;
    // Shortest match that would beat the best score so far: a candidate whose byte at
    // that length differs cannot win, so its full length need not be measured.
    int need = ((best_score + 1) * cost + 255) / 256;
    if (need > r) continue;
    if (need > 0 && text[pos + need - 1] != text[c + need - 1]) continue;
    int l = 0;
    while (l < r && text[pos + l] == text[c + l]) l++;
    int s = l * 256 / cost;
    if (s > best_score) {
      best_score = s;
      best_len = l;
      best_off = d;
    }
  }
  *offset = best_off;
  *score = best_score;
  return best_len;
}

int vqa_compress(const uint8_t *text, uint8_t *dest, int length) {
  if (length <= 0) return 0;
  if (length > KQ_CODE_MAX) length = KQ_CODE_MAX;
  vqa_build_hash_lookup(text, length);

  BitWriter w{dest, 0, 1};
  MoveToFront mtf;
  mtf.reset();
  const uint8_t head[8] = {0, 'v', 'q', 'a', (uint8_t)(length >> 8), (uint8_t)length, 0, 0};
  for (uint8_t b : head) w.put(b, 8);

  // Checkpoint: where the current segment began, in output and input, and the list then.
  int ck_byte = w.byte, ck_mask = w.mask, ck_in = 0;
  bool prev_raw = false;
  MoveToFront ck_mtf = mtf;

  int p = 0;
  while (p < length) {
    int index = mtf.index_of(text[p]);
    int threshold = literal_threshold(index);
    int offset = 0, score = 0;
    int len = vqa_find_repeatable_block(text, p, length, &offset, &score);
    if (len >= 3 && score > threshold && score < 128) {
      for (int m = p + 1; m <= p + 2; m++) {
        int o2 = 0, s2 = 0;
        vqa_find_repeatable_block(text, m, length, &o2, &s2);
        if (score * 6 / 5 < s2) {
          score = 0;
          break;
        }
      }
    }
    if (len >= 3 && score > threshold) {
      write_copy(w, offset, len);
      p += len;
    } else {
      write_literal(w, index);
      mtf.take(index);
      p++;
    }

    if (w.pos() - ck_byte > 31 || p >= length) {
      int n = p - ck_in;
      int raw_cost = prev_raw ? n : n + 3;
      // A raw block ends at a zero byte, so a segment holding one stays coded.
      bool can_raw = memchr(text + ck_in, 0, (size_t)n) == nullptr;
      if (can_raw && raw_cost < w.pos() - ck_byte) {
        w.rewind(ck_byte, ck_mask);
        if (prev_raw) {
          w.byte -= 1;  // back over the earlier block's closing zero byte
        } else {
          write_raw_head(w);
        }
        for (int i = ck_in; i < p; i++) w.put(text[i], 8);
        w.put(0, 8);
        mtf = ck_mtf;
        prev_raw = true;
      } else {
        ck_mtf = mtf;
        prev_raw = false;
      }
      ck_byte = w.byte;
      ck_mask = w.mask;
      ck_in = p;
    }
  }

  int total = w.total();
  if (total > length) {
    memcpy(dest, text, (size_t)length);
    return length;
  }
  dest[6] = (uint8_t)(total >> 8);
  dest[7] = (uint8_t)total;
  return total;
}

int compress_mini(const uint8_t *text, uint8_t *dest, int length) { return vqa_compress(text, dest, length); }

int vqa_decompress(const uint8_t *src, int src_len, uint8_t *dest, int capacity) {
  if (capacity <= 0) return 0;
  if (src_len < 8) {
    dest[0] = 0;
    return 0;
  }
  int raw = (src[4] << 8) | src[5];
  int total = (src[6] << 8) | src[7];
  int end = total < src_len ? total : src_len;
  int limit = raw < capacity - 1 ? raw : capacity - 1;  // room for the terminating zero

  BitReader rd{src, src_len, 8, 1};
  MoveToFront mtf;
  mtf.reset();
  int out = 0;
  dest[0] = 0;
  while (rd.byte < end && out < limit) {
    if (rd.get_bit()) {
      int u = 0;
      while (u < 5 && rd.get_bit()) u++;
      if (u >= 5) break;
      int index = rd.get(4 + u) + 16 * ((1 << u) - 1);
      if (index >= 256) break;
      dest[out++] = mtf.take(index);
      dest[out] = 0;
      continue;
    }
    int width = rd.get_bit() ? (rd.get_bit() ? 5 : 10) : 15;
    int field = rd.get(width);
    if (width == 10 && field == 0) {
      while (out < limit) {
        if (rd.byte >= src_len) break;
        int b = rd.get(8);
        if (!b) break;
        dest[out++] = (uint8_t)b;
      }
      dest[out] = 0;
      continue;
    }
    int offset = field + 1;
    int length = 3;
    for (int groups = 0; groups < kMaxLengthGroups; groups++) {
      int g = rd.get(3);
      length += g;
      if (g < 7) break;
    }
    if (offset > out) break;  // reaches before the start: no valid stream does this
    for (int i = 0; i < length && out < limit; i++, out++) dest[out] = dest[out - offset];
    dest[out] = 0;
  }
  return 0;
}

int decompress_mini(const uint8_t *src, int src_len, uint8_t *dest, int capacity) {
  if (capacity <= 0) return 0;
  int kind = src_len >= 4 ? is_compressed_format_header(src) : CODE_FORM_PLAIN;
  if (kind == CODE_FORM_LEGACY) return legacy_decompress(src, src_len, dest, capacity);
  if (kind == CODE_FORM_VQA) {
    memset(dest, 0, (size_t)capacity);
    return vqa_decompress(src, src_len, dest, capacity);
  }
  int n = 0;
  while (n < src_len && n < capacity - 1 && src[n]) {
    dest[n] = src[n];
    n++;
  }
  memset(dest + n, 0, (size_t)(capacity - n));
  return 0;
}
