// vqu blocks (see vqu.h).
#include "workstation/fs/vqu.h"

#include <cassert>
#include <algorithm>
#include <climits>
#include <cstring>

#include "workstation/fs/stage.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/userdata/userdata.h"

using namespace tvlua;

namespace tvfs {

namespace {

constexpr uint8_t kMagic[4] = {'v', 'q', 'u', 0};

// The indexed-runs state, reset at the start of every block by the writer and the reader alike:
// the remembered values V[0..M-2] and the recency list Q (a permutation of 0..M-2, most recent
// first).
int val_tbl[256];
int slot_tbl[256];

void reset_tables(int m) {
  for (int i = 0; i < m - 1; i++) val_tbl[i] = slot_tbl[i] = i;
}

// Moves index i to the front of the recency list; the entries before it shift back by one.
void move_to_front(int i) {
  int k = 0;
  while (slot_tbl[k] != i) {
    k++;
    assert(k < static_cast<int>(std::size(slot_tbl)));  // i is always in the list
  }
  for (; k > 0; k--) slot_tbl[k] = slot_tbl[k - 1];
  slot_tbl[0] = i;
}

// The value an escape replaces: the least recently used index.
int least_recent(int m) { return slot_tbl[m - 2]; }

// The rest of a run past its count field: bytes of 255 while 255 or more remain, then one byte
// below 255 (possibly 0).
void put_extension(ByteStage &s, int64_t rest) {
  for (; rest >= 255; rest -= 255) s.put(255);
  s.put(static_cast<int>(rest));
}

// Adds extension bytes to e: every byte up to and including the first one below 255.
bool read_extension(const uint8_t *&p, const uint8_t *end, int64_t &e) {
  for (;;) {
    if (p >= end) return false;
    uint8_t b = *p++;
    e += b;
    if (b < 255) return true;
  }
}

// End of the run of values equal to element i (of n, each `size` bytes).
int64_t run_end(const uint8_t *e, int64_t i, int64_t n, int size) {
  int64_t j = i + 1;
  if (size == 1) {
    while (j < n && e[j] == e[i]) j++;
  } else {
    while (j < n && memcmp(e + j * size, e + i * size, static_cast<size_t>(size)) == 0) j++;
  }
  return j;
}

void write_indexed_runs(ByteStage &s, const uint8_t *e, int64_t n, int a) {
  const int m = 1 << a, escape = m - 1, rmax = (1 << (8 - a)) - 1;
  s.put(a);
  reset_tables(m);
  for (int64_t i = 0; i < n;) {
    int64_t j = run_end(e, i, n, 1), extra = j - i - 1;
    int x = e[i], field = static_cast<int>(std::min<int64_t>(extra, rmax)) << a;
    int found = -1;
    for (int k = 0; k < m - 1 && found < 0; k++)
      if (val_tbl[k] == x) found = k;
    if (found >= 0) {
      s.put(found | field);
      move_to_front(found);
    } else {
      s.put(escape | field);
      s.put(x);
      val_tbl[least_recent(m)] = x;
    }
    if (extra >= rmax) put_extension(s, extra - rmax);
    i = j;
  }
}

void write_runs(ByteStage &s, const uint8_t *e, int64_t n, int size) {
  s.put(0);
  for (int64_t i = 0; i < n;) {
    int64_t j = run_end(e, i, n, size), extra = j - i - 1;
    s.put(static_cast<int>(std::min<int64_t>(extra, 255)));
    for (int b = 0; b < size; b++) s.put(e[i * size + b]);  // i16 values low byte first
    if (extra >= 255) put_extension(s, extra - 255);
    i = j;
  }
}

bool read_indexed_runs(uint8_t *e, int64_t n, const uint8_t *&p, const uint8_t *end) {
  if (p >= end) return false;
  const int a = *p++;
  if (a < 1 || a > 6) return false;
  const int m = 1 << a, escape = m - 1, rmax = (1 << (8 - a)) - 1;
  reset_tables(m);
  for (int64_t i = 0; i < n;) {
    if (p >= end) return false;
    int code = *p++, index = code & escape, v;
    if (index == escape) {
      if (p >= end) return false;
      v = *p++;
      val_tbl[least_recent(m)] = v;
    } else {
      v = val_tbl[index];
      move_to_front(index);
    }
    int64_t extra = code >> a;
    if (extra == rmax && !read_extension(p, end, extra)) return false;
    int64_t k = std::min(extra + 1, n - i);  // a run past the end of the array is cut there
    memset(e + i, v, static_cast<size_t>(k));
    i += k;
  }
  return true;
}

bool read_runs(userdata *r, const uint8_t *&p, const uint8_t *end) {
  if (p >= end) return false;
  p++;  // a zero byte, never looked at
  const int type = r->utype & 31;
  if (type != UTYPE_U8 && type != UTYPE_I16) return true;
  const int size = type == UTYPE_U8 ? 1 : 2;
  const int64_t n = userdata_count(r);
  uint8_t *e = userdata_elements(r);
  for (int64_t i = 0; i < n;) {
    if (end - p < 1 + size) return false;
    int64_t extra = *p++;
    uint8_t value[2] = {p[0], size == 2 ? p[1] : uint8_t{0}};
    p += size;
    if (extra == 255 && !read_extension(p, end, extra)) return false;
    int64_t k = std::min(extra + 1, n - i);
    if (size == 1) {
      memset(e + i, value[0], static_cast<size_t>(k));
    } else {
      int16_t v = static_cast<int16_t>(value[0] | value[1] << 8);
      for (int64_t j = 0; j < k; j++) memcpy(e + 2 * (i + j), &v, 2);
    }
    i += k;
  }
  return true;
}

}  // namespace

int write_binary_vqu(const userdata *array, Buffer *out, int index_bits, int encoding) {
  const int32_t start = out->cursor;
  const int dims = array->dims == 2 ? 2 : 1;
  const bool wide = array->width >= 256 || array->height >= 256;
  encoding &= 0xF0;
  ByteStage s(out);
  for (uint8_t b : kMagic) s.put(b);
  s.put((dims - 1) << 6 | (array->utype & 31));
  s.put((wide ? VQU_WIDE_SIZES : 0) | encoding);
  for (int i = 0; i < dims; i++) {
    uint32_t v = static_cast<uint32_t>(i == 0 ? array->width : array->height);
    if (!wide) {
      s.put(static_cast<int>(v));
    } else {
      for (int b = 0; b < 32; b += 8) s.put(static_cast<int>(v >> b & 0xFF));
    }
  }
  const uint8_t *e = userdata_elements(const_cast<userdata *>(array));
  const int64_t n = userdata_count(array);
  const int type = array->utype & 31;
  switch (encoding) {
    case VQU_RAW:
      s.flush();
      bwrite(e, 1, static_cast<int>(n), out);
      break;
    case VQU_INDEXED_RUNS:
      write_indexed_runs(s, e, n, std::clamp(index_bits, 1, 7));
      break;
    case VQU_RUNS:
      if (type == UTYPE_U8 || type == UTYPE_I16) write_runs(s, e, n, type == UTYPE_U8 ? 1 : 2);
      break;
    default:
      break;
  }
  s.flush();
  return out->cursor - start;
}

const uint8_t *get_binary_vqu(lua_State *L, const uint8_t *p, const uint8_t *end) {
  if (end - p < 6 || memcmp(p, kMagic, 4) != 0) return nullptr;
  int dims, code, encoding;
  int64_t width, height = 1;
  const uint8_t *q;
  if (p[5] < 0x10) {  // legacy header: byte 5 is the second byte of a 32-bit width
    if (end - p < 17) return nullptr;
    width = read_u32le(p + 4);
    height = read_u32le(p + 8);
    code = p[16];
    dims = 2;
    encoding = VQU_INDEXED_RUNS;
    q = p + 17;
  } else {
    dims = (p[4] >> 6) + 1;
    code = p[4] & 0x3F;
    encoding = p[5] & 0xF0;
    if (dims != 1 && dims != 2) return nullptr;
    const int size_bytes = p[5] & VQU_WIDE_SIZES ? 4 : 1;
    q = p + 6;
    if (end - q < dims * size_bytes) return nullptr;
    width = size_bytes == 4 ? read_u32le(q) : q[0];
    q += size_bytes;
    if (dims == 2) {
      height = size_bytes == 4 ? read_u32le(q) : q[0];
      q += size_bytes;
    }
  }
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  const int64_t count = width * height, left = end - q;
  if (encoding == VQU_RAW ? count > left : !input_can_fill(count, left)) return nullptr;
  userdata *r = create_userdata(L, get_utype_string(code), dims, static_cast<int>(width),
                                static_cast<int>(height), nullptr);
  if (r == nullptr) return nullptr;
  bool ok = true;
  switch (encoding) {
    case VQU_RAW:  // one byte per element: a wider type gets only the start of its storage
      memcpy(userdata_elements(r), q, static_cast<size_t>(count));
      q += count;
      break;
    case VQU_INDEXED_RUNS:
      ok = read_indexed_runs(userdata_elements(r), count, q, end);
      break;
    case VQU_RUNS:
      ok = read_runs(r, q, end);
      break;
    default:  // no payload: the array stays all zero
      break;
  }
  if (!ok) {
    lua_pop(L, 1);
    return nullptr;
  }
  return q;
}

}  // namespace tvfs
