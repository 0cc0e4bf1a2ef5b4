// Vectors and matrices on f64 arrays (dot, magnitude, distance, cross, the general product and
// the 2-D and 3-D transform products), and linear interpolation along runs of any array.
// Products may write over an operand: the rows they still need are read from scratch copies.
#include <cmath>
#include <cstring>

#include "workstation/kernel/buffer.h"
#include "workstation/userdata/elements.h"

using namespace tvlua;
using namespace ud;

namespace {

constexpr int32_t kScratchGroup = 115;
Buffer *scratch[2];  // 0: rows of a, 1: all of b; kept for the rest of the run

// Copies count doubles into scratch area `area` and returns the copy.
const double *copy_dat(int area, const double *src, int64_t count) {
  if (scratch[area] == nullptr) scratch[area] = create_buffer_2(1024, kScratchGroup);
  ballocate(scratch[area], static_cast<uint64_t>(count) * 8);
  memcpy(scratch[area]->data, src, static_cast<size_t>(count) * 8);
  charge(count / 256);
  return reinterpret_cast<const double *>(scratch[area]->data);
}

userdata *f64_arg(lua_State *L, int idx) {
  userdata *r = to_userdata_record(L, idx);
  return r != nullptr && type_of(r) == UTYPE_F64 ? r : nullptr;
}

double *values(userdata *r) { return reinterpret_cast<double *>(userdata_elements(r)); }

// Linear interpolation along one run of element type T.
template <class T>
void lerp_spans(uint8_t *e, int64_t o, int64_t n, int64_t s, int64_t c, int64_t t) {
  for (int64_t k = 0; k < c; k++) {
    int64_t b = o + k * t;
    T start, end;
    memcpy(&start, e + b * static_cast<int64_t>(sizeof(T)), sizeof(T));
    memcpy(&end, e + (b + n * s) * static_cast<int64_t>(sizeof(T)), sizeof(T));
    double d;
    if constexpr (std::is_floating_point_v<T>)
      d = end - start;
    else  // the difference wraps in the element type: a u8 span may climb through 255
      d = static_cast<double>(static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(end)) -
                                             static_cast<uint64_t>(static_cast<int64_t>(start))));
    for (int64_t i = 1; i < n; i++) {
      T v = to_element<T>(static_cast<double>(i) * d / static_cast<double>(n) + static_cast<double>(start));
      memcpy(e + (b + i * s) * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
    }
  }
}

using LerpLoop = void (*)(uint8_t *, int64_t, int64_t, int64_t, int64_t, int64_t);
constexpr LerpLoop lerp_loops[5] = {lerp_spans<uint8_t>, lerp_spans<int16_t>, lerp_spans<int32_t>,
                                    lerp_spans<int64_t>, lerp_spans<double>};

// The destination of cross and the transform products: given (f64 only), a itself, or a
// new copy of `model`. Pushes it; nullptr (nothing pushed) when a given one is not f64.
userdata *push_destination(lua_State *L, userdata *a, userdata *model) {
  if (lua_type(L, 3) == LUA_TUSERDATA && to_userdata_record(L, 3) != nullptr) {
    userdata *d = f64_arg(L, 3);
    if (d != nullptr) lua_pushvalue(L, d == a ? 1 : 3);
    return d;
  }
  if (lua_toboolean(L, 3)) {
    lua_pushvalue(L, 1);
    return a;
  }
  return push_duplicate_userdata(L, model);
}

// R rows of a x b into R rows of out. Every result sums its products in the order of k,
// starting from 0.0 (so the sign of a zero sum and every rounding are those of the plain
// row-by-column sum), while b is read along its rows: blocks of 4 results per row stay in
// registers for the whole sum, and each piece of b read serves all R rows.
template <int R>
UD_WIDE_COPIES void product_rows(const double *a, int64_t aw, const double *b, int64_t bw, double *out) {
  // pairs of doubles, multiplied and added as two separate rounded steps like the scalars
  typedef double Pair __attribute__((vector_size(16)));
  int64_t j0 = 0;
  for (; j0 + 4 <= bw; j0 += 4) {
    Pair lo[R], hi[R];
    for (int r = 0; r < R; r++) lo[r] = hi[r] = Pair{0.0, 0.0};
    for (int64_t k = 0; k < aw; k++) {
      const double *br = b + k * bw + j0;
      const Pair blo = {br[0], br[1]}, bhi = {br[2], br[3]};
      for (int r = 0; r < R; r++) {
        const double x = a[r * aw + k];
        const Pair xx = {x, x};
        lo[r] += xx * blo;
        hi[r] += xx * bhi;
      }
    }
    for (int r = 0; r < R; r++) {
      double *o = out + r * bw + j0;
      o[0] = lo[r][0];
      o[1] = lo[r][1];
      o[2] = hi[r][0];
      o[3] = hi[r][1];
    }
  }
  if (j0 == bw) return;
  for (int r = 0; r < R; r++) {  // the last columns, fewer than a block
    double *o = out + r * bw;
    for (int64_t j = j0; j < bw; j++) o[j] = 0.0;
    for (int64_t k = 0; k < aw; k++) {
      const double x = a[r * aw + k];
      const double *br = b + k * bw;
      for (int64_t j = j0; j < bw; j++) o[j] += x * br[j];
    }
  }
}

// Sum of the products of the first n elements.
double dot_product(userdata *a, userdata *b, int64_t n) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; i++) sum += values(a)[i] * values(b)[i];
  return sum;
}

}  // namespace

int lua54_ud_lerp(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  int64_t o = arg32(L, 2, 0), n = arg32(L, 3, r->width - 1), s = arg32(L, 4, 1), c = arg32(L, 5, r->height),
          t = arg32(L, 6, r->width);
  if (n <= 0 || c <= 0 || s <= 0 || t <= 0 || o < 0 || o + t * (c - 1) + n * s >= userdata_count(r)) return 0;
  if (n > 1) lerp_loops[type_index(r->utype)](userdata_elements(r), o, n, s, c, t);
  lua_pushvalue(L, 1);
  return 1;
}

int lua54_ud_dot(lua_State *L) {
  userdata *a = f64_arg(L, 1), *b = f64_arg(L, 2);
  if (a == nullptr || b == nullptr) return 0;
  int64_t n = std::min(a->width, b->width);
  double sum = dot_product(a, b, n);
  charge(n / 8 + 1);
  lua_pushnumber(L, sum);
  return 1;
}

int lua54_ud_magnitude(lua_State *L) {
  userdata *a = f64_arg(L, 1);
  if (a == nullptr) return 0;
  double sum = dot_product(a, a, a->width);
  charge(a->width / 8 + 2);
  lua_pushnumber(L, std::sqrt(sum));
  return 1;
}

int lua54_ud_distance(lua_State *L) {
  userdata *a = f64_arg(L, 1), *b = f64_arg(L, 2);
  if (a == nullptr || b == nullptr) return 0;
  int64_t n = std::min(a->width, b->width);
  double sum = 0.0;
  for (int64_t i = 0; i < n; i++) {
    float d = static_cast<float>(values(a)[i] - values(b)[i]);  // single precision, as the squares are
    sum += d * d;
  }
  charge(n / 8 + 2);
  lua_pushnumber(L, std::sqrt(sum));
  return 1;
}

int lua54_ud_cross(lua_State *L) {
  userdata *a = f64_arg(L, 1), *b = f64_arg(L, 2);
  if (a == nullptr || b == nullptr) return 0;
  userdata *d = push_destination(L, a, b);
  if (d == nullptr) return 0;
  if (a->width < 3 || b->width < 3 || d->width < 3) {
    lua_pop(L, 1);
    return 0;
  }
  const double *x = values(a), *y = values(b);
  double a0 = x[0], a1 = x[1], a2 = x[2], b0 = y[0], b1 = y[1], b2 = y[2];
  double *out = values(d);
  out[0] = a1 * b2 - a2 * b1;
  out[1] = a2 * b0 - a0 * b2;
  out[2] = a0 * b1 - a1 * b0;
  charge(2);
  return 1;
}

namespace {

// matmul2d (dims 2) and matmul3d (dims 3): points one row at a time, or transforms in blocks
// of dims + 1 rows.
int transform_product(lua_State *L, int dims) {
  userdata *a = f64_arg(L, 1), *b = f64_arg(L, 2);
  if (a == nullptr || b == nullptr) return 0;
  if (lua_type(L, 3) == LUA_TUSERDATA && to_userdata_record(L, 3) != nullptr) {
    // a destination must hold every result: as many rows as a and the result columns
    userdata *given = f64_arg(L, 3);
    if (given == nullptr || given->height < a->height || given->width < dims) return 0;
  }
  int64_t h = a->height, mode = arg32(L, 4, h), block = dims + 1;
  if (dims == 3 && (mode <= 0 || h % mode != 0)) return 0;
  if (b->width < dims || b->height != block || a->width < dims || (mode != 1 && mode != block)) return 0;
  userdata *d = push_destination(L, a, a);
  if (d == nullptr) return 0;
  const double *bv = d == b ? copy_dat(1, values(b), userdata_count(b)) : values(b);
  int64_t bw = b->width, aw = a->width, dw = d->width;
  auto B = [&](int64_t u, int64_t v) { return bv[u * bw + v]; };
  double *out = values(d);
  if (mode == 1) {
    for (int64_t i = 0; i < h; i++) {
      const double *row = d == a ? copy_dat(0, values(a) + i * aw, aw) : values(a) + i * aw;
      double x = row[0], y = row[1], z = dims == 3 ? row[2] : 0.0;
      for (int v = 0; v < dims; v++)
        out[i * dw + v] = dims == 2 ? (x * B(0, v) + y * B(1, v)) + B(2, v)
                                    : ((x * B(0, v) + y * B(1, v)) + z * B(2, v)) + B(3, v);
    }
    charge(dims == 2 ? h / 2 + 1 : h);
    return 1;
  }
  for (int64_t g = 0; g + block <= h; g += block) {
    const double *rows = d == a ? copy_dat(0, values(a) + g * aw, block * aw) : values(a) + g * aw;
    for (int64_t j = 0; j < block; j++)
      for (int v = 0; v < dims; v++) {
        double sum = 0.0;
        for (int u = 0; u < dims; u++) sum += rows[j * aw + u] * B(u, v);
        if (j == dims) sum += B(dims, v);
        out[(g + j) * dw + v] = sum;
      }
    if (dims == 3) charge(4);
  }
  if (dims == 2) charge(h * 12 / 8 + 1);
  return 1;
}

}  // namespace

int lua54_ud_matmul2d(lua_State *L) { return transform_product(L, 2); }
int lua54_ud_matmul3d(lua_State *L) { return transform_product(L, 3); }

int lua54_ud_matmul(lua_State *L) {
  userdata *a = f64_arg(L, 1), *b = f64_arg(L, 2);
  if (a == nullptr || b == nullptr) return 0;
  int64_t ah = a->height, aw = a->width, bw = b->width;
  int64_t p = arg32(L, 4, ah);
  if (p <= 0 || ah % p != 0 || aw != b->height) return 0;
  userdata *d;
  if (lua_type(L, 3) == LUA_TUSERDATA && to_userdata_record(L, 3) != nullptr) {
    d = f64_arg(L, 3);
    if (d == nullptr || d->width != bw || d->height != ah) return 0;
    lua_pushvalue(L, 3);
  } else if (lua_toboolean(L, 3)) {
    if (a->width != bw) return 0;  // a itself is the destination: it must be b's width wide
    d = a;
    lua_pushvalue(L, 3);
  } else {
    d = make_array(L, UTYPE_F64, 2, bw, ah);
    if (d == nullptr) return 0;
  }
  const double *bv = d == b ? copy_dat(1, values(b), userdata_count(b)) : values(b);
  double *out = values(d);
  for (int64_t g = 0; g < ah; g += p) {
    const double *rows = d == a ? copy_dat(0, values(a) + g * aw, p * aw) : values(a) + g * aw;
    int64_t r = 0;
    for (; r + 4 <= p; r += 4) product_rows<4>(rows + r * aw, aw, bv, bw, out + (g + r) * bw);
    for (; r < p; r++) product_rows<1>(rows + r * aw, aw, bv, bw, out + (g + r) * bw);
  }
  charge(static_cast<uint32_t>(static_cast<uint64_t>(bw) * aw * ah) / 8);
  return 1;
}
