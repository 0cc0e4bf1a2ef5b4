// Rearranging typed arrays without arithmetic: gathering through an i32 index array,
// reinterpreting in place, sorting rows by one column, cutting out rows and columns, and
// transposing. Every index, offset and span is checked against the element areas it touches.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "workstation/kernel/api.h"
#include "workstation/lua/lmachine.h"
#include "workstation/userdata/elements.h"

using namespace tvlua;
using namespace ud;

namespace {

// Forward, element by element: an overlapping copy sees what it has already written.
void copy_forward(uint8_t *to, const uint8_t *from, int64_t bytes) {
  for (int64_t i = 0; i < bytes; i++) to[i] = from[i];
}

// The state of one sort call, read by the comparison functions.
struct SortKey {
  int64_t offset;  // of the key element within a row, in bytes
  int sign;        // 1 ascending, -1 descending
  int64_t comparisons;
} sort_key;

template <class T>
int compare_rows(const void *x, const void *y) {
  T a, b;
  memcpy(&a, static_cast<const uint8_t *>(x) + sort_key.offset, sizeof(T));
  memcpy(&b, static_cast<const uint8_t *>(y) + sort_key.offset, sizeof(T));
  sort_key.comparisons++;
  return a > b ? sort_key.sign : a < b ? -sort_key.sign : 0;  // a NaN key equals every key
}

}  // namespace

int compare_u8(const void *a, const void *b) { return compare_rows<uint8_t>(a, b); }
int compare_i16(const void *a, const void *b) { return compare_rows<int16_t>(a, b); }
int compare_i32(const void *a, const void *b) { return compare_rows<int32_t>(a, b); }
int compare_i64(const void *a, const void *b) { return compare_rows<int64_t>(a, b); }
int compare_f64(const void *a, const void *b) { return compare_rows<double>(a, b); }

int lua54_ud_take(lua_State *L) {
  userdata *src = to_userdata_record(L, 1), *index = to_userdata_record(L, 2);
  if (src == nullptr || index == nullptr || type_of(index) != UTYPE_I32) return 0;
  userdata *dest = to_userdata_record(L, 3);
  bool in_place = dest == nullptr && lua_toboolean(L, 3);
  int64_t index_n = userdata_count(index);
  int64_t index_offset = arg32(L, 4, 0), dest_offset = arg32(L, 5, 0), span = arg32(L, 6, 1);
  int64_t index_stride = arg32(L, 7, 1), dest_stride = arg32(L, 8, span);
  int64_t count = arg32(L, 9, span == 1 ? index_n : index->width);
  if (dest != nullptr) {
    if (type_of(dest) != type_of(src)) return 0;
    lua_pushvalue(L, 3);
  } else if (in_place) {
    dest = src;
    lua_pushvalue(L, 1);
  } else {
    dest = span == 1 ? make_array(L, src->utype, index->dims, index->width, index->height)
                     : make_array(L, src->utype, 2, span, count);
    if (dest == nullptr) return 0;
  }
  // the count as an unsigned number, limited by the index entries the stride can reach
  uint32_t limited = static_cast<uint32_t>(count);
  if (index_stride < 1)
    limited = 0;
  else
    limited = std::min(limited,
                       static_cast<uint32_t>(index_n - index_offset) / static_cast<uint32_t>(index_stride));
  // only the steps whose index entry lies inside the index array do anything
  int64_t first = 0, last = 0;
  if (index_stride >= 1 && index_offset < index_n) {
    if (index_offset < 0) first = (-index_offset + index_stride - 1) / index_stride;
    last = std::min<int64_t>(limited, (index_n - index_offset + index_stride - 1) / index_stride);
  }
  int size = userdata_element_bytes(src->utype);
  int64_t src_n = userdata_count(src), dest_n = userdata_count(dest);
  const uint8_t *from = userdata_elements(src);
  uint8_t *to = userdata_elements(dest);
  const uint8_t *entries = userdata_elements(index);
  for (int64_t i = first; i < last; i++) {
    int64_t k = index_offset + i * index_stride, d = dest_offset + i * dest_stride;
    int32_t j32;
    memcpy(&j32, entries + 4 * k, 4);
    int64_t j = j32;
    if (span == 1) {
      if (j >= 0 && j < src_n && d >= 0 && d < dest_n) memcpy(to + d * size, from + j * size, size);
      continue;
    }
    int64_t n = span;
    if (j < 0) n += j, j = 0;  // cut the overhang; the other side's start stays
    if (d < 0) n += d, d = 0;
    n = std::min({n, src_n - j, dest_n - d});
    if (n >= 1) copy_forward(to + d * size, from + j * size, n * size);
  }
  int per = size == 8 ? 12 : 24;
  charge(span * static_cast<int64_t>(limited) / per + static_cast<int64_t>(limited) / 6);
  return 1;
}

namespace {

// A width or height argument: a number or numeric string truncated toward zero, else 0.
int64_t size_arg(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  if (t != LUA_TNUMBER && t != LUA_TSTRING) return 0;
  double v = lua_tonumberx(L, idx, nullptr);
  if (!(v > 0)) return 0;
  return v >= INT32_MAX ? INT32_MAX : static_cast<int64_t>(v);
}

bool is_number_arg(lua_State *L, int idx) { return lua_type(L, idx) == LUA_TNUMBER || lua_isnumber(L, idx); }

}  // namespace

int lua54_ud_mutate(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  uint8_t code = str_to_utype(
      lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr);
  int old = type_of(r);
  if (code != old && (code == UTYPE_F64 || old == UTYPE_F64)) {
    lua_pushstring(L, "can not mutate between integer and float data types");
    return 1;
  }
  int old_bytes = userdata_element_bytes(r->utype), new_bytes = userdata_element_bytes(code);
  bool w_number = is_number_arg(L, 3), h_number = is_number_arg(L, 4);
  int64_t w = size_arg(L, 3), h = size_arg(L, 4);
  if (w <= 0) w = static_cast<int64_t>(r->width) * old_bytes / new_bytes;
  if (w_number && !h_number) h = 1;
  if (h <= 0) h = r->height;
  // A row narrower than one new element would leave a width of 0: refuse it like a larger size.
  // w * h * new bytes > old bytes, without overflow (w and h are below 2^31)
  if (w < 1 || w * h > userdata_byte_size(r) / new_bytes) {
    lua_pushstring(L, "new size is larger than old size");
    return 1;
  }
  int dims = w_number ? (h_number ? 2 : 1) : r->dims;
  if (dims == 1 && h != 1) dims = 2;  // a 1-D array is one row high: keep the header valid
  r->utype = static_cast<uint8_t>((r->utype & ~31) | code);
  r->width = static_cast<int32_t>(w);
  r->height = static_cast<int32_t>(h);
  r->dims = static_cast<int8_t>(dims);
  return 0;
}

int lua54_ud_sort(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  int64_t row_len = r->height <= 1 ? 1 : r->width, rows = userdata_count(r) / row_len;
  int64_t column = arg32(L, 2, 0);
  if (column < 0 || column >= row_len) return 0;
  int size = userdata_element_bytes(r->utype);
  sort_key = {column * size, lua_gettop(L) >= 3 && lua_toboolean(L, 3) ? -1 : 1, 0};
  using Compare = int (*)(const void *, const void *);
  Compare cmp;
  switch (type_of(r)) {
    case UTYPE_I16:
      cmp = compare_i16;
      break;
    case UTYPE_I32:
      cmp = compare_i32;
      break;
    case UTYPE_I64:
      cmp = compare_i64;
      break;
    case UTYPE_F64:
      cmp = compare_f64;
      break;
    default:
      cmp = compare_u8;
      break;
  }
  int64_t row_bytes = row_len * size;
  qsort(userdata_elements(r), static_cast<size_t>(rows), static_cast<size_t>(row_bytes), cmp);
  int64_t comparisons = sort_key.comparisons;
  charge((row_bytes / 128 + 1) * (3 * comparisons / 4));
  lua_pushinteger(L, comparisons);
  return 1;
}

int lua54_ud_row(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  int64_t y = arg32(L, 2, -1);
  if (y < 0 || y >= r->height) return 0;
  userdata *out = make_array(L, r->utype, 2, r->width, 1);
  if (out == nullptr) return 0;
  int64_t bytes = static_cast<int64_t>(r->width) * userdata_element_bytes(r->utype);
  memcpy(userdata_elements(out), userdata_elements(r) + y * bytes, static_cast<size_t>(bytes));
  charge(r->width / 4);
  return 1;
}

int lua54_ud_column(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  int64_t x = arg32(L, 2, -1);
  if (x < 0 || x >= r->width) return 0;
  userdata *out = make_array(L, r->utype, 2, 1, r->height);
  if (out == nullptr) return 0;
  int size = userdata_element_bytes(r->utype);
  for (int64_t y = 0; y < r->height; y++)
    memcpy(userdata_elements(out) + y * size, userdata_elements(r) + (y * r->width + x) * size, size);
  charge(r->height / 2);
  return 1;
}

int lua54_ud_transpose(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  userdata *dest = to_userdata_record(L, 2);
  if (dest != nullptr) {
    if (dest != r && type_of(dest) != type_of(r)) return 0;
    lua_pushvalue(L, 2);
  } else if (lua_toboolean(L, 2)) {
    dest = r;
    lua_pushvalue(L, 1);
  } else {
    dest = make_array(L, r->utype, 2, r->height, r->width);
    if (dest == nullptr) return 0;
  }
  int size = userdata_element_bytes(r->utype);
  int64_t w = r->width, h = r->height;
  uint8_t *e = userdata_elements(r), *d = userdata_elements(dest);
  if (dest == r) {
    uint8_t tmp[8];
    int64_t k = std::min(w, h);
    for (int64_t i = 0; i < k; i++)
      for (int64_t j = i + 1; j < k; j++) {
        memcpy(tmp, e + (i * w + j) * size, size);
        memcpy(e + (i * w + j) * size, e + (j * w + i) * size, size);
        memcpy(e + (j * w + i) * size, tmp, size);
      }
    return 1;
  }
  int64_t rows = std::min<int64_t>(dest->height, w), cols = std::min<int64_t>(dest->width, h);
  for (int64_t row = 0; row < rows; row++)
    for (int64_t c = 0; c < cols; c++)
      memcpy(d + (row * dest->width + c) * size, e + (c * w + row) * size, size);
  return 1;
}
