/*
 * Integer helpers work in 16.16 fixed point with 65,536 angle units to the turn, while the vector
 * and matrix functions use floats and radians. Two tables built at compile time answer the integer
 * angle questions: fcos and ftan read them, and fsin and ftan2 go through those two. Integer
 * angles grow towards negative y, so ftan2(fcos(a), fsin(a)) gives back roughly a. The random
 * functions share one pair of state words, so each draw depends on those before it. Matrices
 * multiply a column vector by the rows r0-r2, r3-r5 and r6-r8, then add tx, ty, tz.
 */
#include "engine/kmath.h"

#include <cmath>
#include <cstdlib>

namespace {

// The tables are constant data worked out by the compiler, so they exist before any code of
// any start-up phase can ask for an angle. The series below are exact to well under 1e-12
// after scaling, far inside the rounding to whole numbers (a test checks every entry against
// the C library).
constexpr double kPi = 3.14159265358979323846;

// cos x for 0 <= x <= pi/2 by its Taylor series.
constexpr double series_cos(double x) {
  double term = 1, sum = 1;
  for (int n = 1; n < 30; n++) {
    // Each term comes from the one before, so no power or factorial is computed on its own.
    term *= -x * x / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

// Stands in for std::sqrt, which is not guaranteed to work in a constant expression. The start is
// at or above the root for v > 0, and the steps close in from there.
constexpr double newton_sqrt(double v) {
  double r = v > 1 ? v : 1;
  for (int i = 0; i < 64; i++) r = 0.5 * (r + v / r);
  return r;
}

// atan x for 0 <= x <= 1: one halving of the angle (x / (1 + sqrt(1 + x^2)) <= 0.415), then
// the power series.
constexpr double series_atan(double x) {
  const double h = x / (1 + newton_sqrt(1 + x * x));
  double power = h, sum = h;
  for (int n = 1; n < 60; n++) {
    power *= -h * h;
    sum += power / (2 * n + 1);
  }
  return 2 * sum;
}

constexpr int32_t round_nearest(double v) { return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// cos covers a quarter turn in steps of 4 angle units, scaled by 65536. atan covers ratios 0 to 1
// in steps of 1/2048, as angle units. Both ends are stored, hence the odd sizes.
struct Tables {
  int32_t cos[4097];
  int32_t atan[2049];
  constexpr Tables() : cos{}, atan{} {
    for (int i = 0; i <= 4096; i++) cos[i] = round_nearest(series_cos(2 * kPi * i / 16384) * 65536);
    for (int i = 0; i <= 2048; i++) atan[i] = round_nearest(series_atan(i / 2048.0) / (2 * kPi) * 65536);
  }
};
constexpr Tables tables;
static_assert(tables.cos[0] == 65536 && tables.cos[4] == 65536 && tables.cos[4093] == 75 &&
              tables.cos[4095] == 25 && tables.cos[4096] == 0);
// Unrounded, entries 6 and 7 are about 30.56 and 35.65, so truncating instead of rounding would
// stop the build here.
static_assert(tables.atan[6] == 31 && tables.atan[7] == 36 && tables.atan[2048] == 8192);

uint32_t m_high = 0xDEADBEEFu, m_low = 0x01234567u;
// Equal to the starting state, so a restore before any save returns to the start of the sequence.
uint32_t m_high_backup = 0xDEADBEEFu, m_low_backup = 0x01234567u;

}  // namespace

const int32_t (&cos_val)[4097] = tables.cos;
const int32_t (&atan_val)[2049] = tables.atan;

// The product needs 64 bits before the shift. The shift rounds down, and a result too large for 32
// bits wraps.
int32_t kelm_fmul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 16));
}

// Rounds towards zero and saturates at plus or minus 0x7FFFFFFF, so INT32_MIN is never returned; 0
// / 0 gives the positive limit.
int32_t kelm_fdiv(int32_t a, int32_t b) {
  if (b == 0) return a >= 0 ? 0x7FFFFFFF : -0x7FFFFFFF;
  int64_t q = (static_cast<int64_t>(a) * 65536) / b;
  if (q > 0x7FFFFFFF) q = 0x7FFFFFFF;
  if (q < -0x7FFFFFFF) q = -0x7FFFFFFF;
  return static_cast<int32_t>(q);
}

int32_t fcos(int32_t a) {
  // Adding 2 rounds to the nearest table step, in 64 bits so that angles near INT32_MAX do not
  // overflow; the mask wraps whole turns. For a = 40000, i is 10000, mirrored to 6384, and the
  // result is -cos_val[1808].
  int i = static_cast<int>(((static_cast<int64_t>(a) + 2) >> 2) & 16383);
  if (i > 8191) i = 16384 - i;
  return i <= 4095 ? cos_val[i] : -cos_val[8192 - i];
}

// A cosine a quarter turn ahead is the negated sine: fsin(16384) is -65536. The unsigned addition
// wraps harmlessly, since 2^32 is a whole number of turns.
int32_t fsin(int32_t a) { return fcos(static_cast<int32_t>(static_cast<uint32_t>(a) + 16384u)); }

// Returns the arctangent of a 16.16 ratio, from -16384 to 16384. Above 1 it uses atan(v) = quarter
// turn - atan(1/v): for 131072 (2.0), r is 32768, entry 1024 is 4836, and the result is 11548.
int32_t ftan(int32_t v) {
  const int32_t s = v >= 0 ? 1 : -1;
  // |INT32_MIN| does not fit; it is treated as the largest ratio.
  const uint32_t m = v >= 0 ? static_cast<uint32_t>(v) : 0u - static_cast<uint32_t>(v);
  if (m <= 65536) return s * atan_val[m >> 5];
  const uint64_t r = (uint64_t{1} << 32) / m;  // below 65536 here
  return s * (16384 - atan_val[r >> 5]);
}

int32_t ftan2(int32_t dx, int32_t dy) {
  int64_t angle;
  if (dx == 0) {
    // No ratio exists for a vertical direction; the zero vector also lands here and gives 16384.
    angle = dy <= 0 ? 16384 : 49152;
  } else {
    const int64_t num = dy == INT32_MIN ? int64_t{0x7FFFFFFF} * 65536 : -static_cast<int64_t>(dy) * 65536;
    const int64_t q = num / dx;
    if (q < -0x7FFFFFFF)
      angle = -16384;
    else if (q > 0x7FFFFFFF)
      angle = 16384;
    else
      angle = ftan(static_cast<int32_t>(q));
    // The ratio is the same for opposite directions, so a negative dx adds half a turn: (-1, 0)
    // gives 32768. The final mask brings negative angles into range, so (1, 1) goes from -8192 to
    // 57344.
    if (dx < 0) angle += 32768;
  }
  return static_cast<int32_t>(angle & 0xFFFF);
}

// Longer side plus half the shorter, an estimate without a square root: (3, 4) gives 5, (100, 100)
// gives 150 where the true length is about 141.
int32_t fdist(int32_t dx, int32_t dy) {
  const int64_t ax = std::llabs(dx), ay = std::llabs(dy);
  const int64_t d = ax > ay ? ax + (ay >> 1) : ay + (ax >> 1);
  return static_cast<int32_t>(d > INT32_MAX ? INT32_MAX : d);
}

// ---------------------------------------------------------------------------------------------

uint32_t kelm_rand() {
  m_high = ((m_high << 16) | (m_high >> 16)) + m_low;
  m_low += m_high;
  return m_high;
}

uint32_t kelm_random(uint32_t n) {
  // Returns before drawing, so n = 0 avoids a division by zero and leaves the sequence where it
  // was.
  if (n == 0) return 0;
  return kelm_rand() % n;
}

void kelm_srand(uint32_t seed) {
  if (seed) {
    m_low = seed;
    m_high = seed ^ 0xBEAD29BAu;
  } else {
    // The pair that seed 0xDEADBEEF would give. Two zero words would make kelm_rand return 0
    // forever.
    m_low = 0xDEADBEEFu;
    m_high = 0x60009755u;
  }
}

// There is one backup slot: a second save replaces the first, so saves do not nest.
void kelm_random_save() {
  m_high_backup = m_high;
  m_low_backup = m_low;
}

void kelm_random_restore() {
  m_high = m_high_backup;
  m_low = m_low_backup;
}

void kelm_random_get_seeds(uint32_t* high, uint32_t* low) {
  if (high) *high = m_high;
  if (low) *low = m_low;
}

void kelm_random_set_seeds(uint32_t high, uint32_t low) {
  m_high = high;
  m_low = low;
}

// Wrapping 32-bit arithmetic with arithmetic right shifts, done on unsigned words.
int32_t kelm_mangle_int32(int32_t a) {
  auto sar8 = [](uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 8); };
  uint32_t u = static_cast<uint32_t>(a);
  u = (u ^ 0x59Cu) * (u ^ 0x158u);
  u = u + sar8(u);
  u = (u ^ 0x59Cu) * (u ^ 0x52Du);
  u = u + sar8(u);
  return static_cast<int32_t>(u + sar8(u));
}

// ---------------------------------------------------------------------------------------------

void kelm_normalize(KelmVector* v) {
  const float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  // A zero length would divide by zero; the vector becomes the unit y axis instead.
  if (len != 0) {
    const float k = 1.0f / len;
    v->x *= k;
    v->y *= k;
    v->z *= k;
  } else {
    *v = {0, 1, 0};
  }
}

// out must be neither a nor b, because its fields are written while the inputs are still being
// read.
void kelm_cross_product(const KelmVector* a, const KelmVector* b, KelmVector* out) {
  out->x = a->y * b->z - a->z * b->y;
  out->y = a->z * b->x - a->x * b->z;
  out->z = a->x * b->y - a->y * b->x;
}

void kelm_apply_matrix(const KelmMatrix* m, const KelmVector* p, KelmVector* out) {
  out->x = m->r0 * p->x + m->r1 * p->y + m->r2 * p->z + m->tx;
  out->y = m->r3 * p->x + m->r4 * p->y + m->r5 * p->z + m->ty;
  out->z = m->r6 * p->x + m->r7 * p->y + m->r8 * p->z + m->tz;
}

// Multiplies by the transpose and divides by the squared length of the first column. This undoes a
// rotation with one scale for all axes, and that column must not be zero. With scale 2 and no
// rotation or shift, e is 0.25 and x = 6 returns to 3.
void kelm_apply_matrix_inverse(const KelmMatrix* m, const KelmVector* p, KelmVector* out) {
  const float dx = p->x - m->tx, dy = p->y - m->ty, dz = p->z - m->tz;
  const float e = 1.0f / (m->r0 * m->r0 + m->r3 * m->r3 + m->r6 * m->r6);
  out->x = e * (m->r0 * dx + m->r3 * dy + m->r6 * dz);
  out->y = e * (m->r1 * dx + m->r4 * dy + m->r7 * dz);
  out->z = e * (m->r2 * dx + m->r5 * dy + m->r8 * dz);
}

// The result applies a first, then b, so a's translation is itself sent through b. Everything is
// computed in locals before the write, which lets out be a or b.
void kelm_matrix_mul(const KelmMatrix* a, const KelmMatrix* b, KelmMatrix* out) {
  const float A[9] = {a->r0, a->r1, a->r2, a->r3, a->r4, a->r5, a->r6, a->r7, a->r8};
  const float B[9] = {b->r0, b->r1, b->r2, b->r3, b->r4, b->r5, b->r6, b->r7, b->r8};
  float C[9];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      C[r * 3 + c] = B[r * 3] * A[c] + B[r * 3 + 1] * A[3 + c] + B[r * 3 + 2] * A[6 + c];
  const KelmVector t{a->tx, a->ty, a->tz};
  KelmVector bt;
  kelm_apply_matrix(b, &t, &bt);
  *out = {C[0], C[1], C[2], C[3], C[4], C[5], C[6], C[7], C[8], bt.x, bt.y, bt.z};
}

// Writes the diagonal alone; the other fields must already be zero.
void kelm_get_identity_matrix(KelmMatrix* m) {
  m->r0 = 1.0f;
  m->r4 = 1.0f;
  m->r8 = 1.0f;
}

// A point is scaled first, then rotated about z, y and x in that order, then moved.
void kelm_get_transformation_matrix(KelmMatrix* m, const KelmVector* scale, const KelmVector* angles,
                                    const KelmVector* position) {
  const float sx = std::sin(angles->x), cx = std::cos(angles->x);
  const float sy = std::sin(angles->y), cy = std::cos(angles->y);
  const float sz = std::sin(angles->z), cz = std::cos(angles->z);
  m->r0 = cy * cz * scale->x;
  m->r1 = cy * sz * scale->y;
  m->r2 = -sy * scale->z;
  m->r3 = (sx * sy * cz - cx * sz) * scale->x;
  m->r4 = (sx * sy * sz + cx * cz) * scale->y;
  m->r5 = sx * cy * scale->z;
  m->r6 = (cx * sy * cz + sx * sz) * scale->x;
  m->r7 = (cx * sy * sz - sx * cz) * scale->y;
  m->r8 = cx * cy * scale->z;
  m->tx = position->x;
  m->ty = position->y;
  m->tz = position->z;
}

void kelm_get_vector_rotation_matrix(KelmMatrix* m, KelmVector* axis, float angle) {
  // The formula below needs a unit axis. The caller's vector is changed in place, and a zero axis
  // becomes the y axis.
  kelm_normalize(axis);
  const float a = axis->x, b = axis->y, c = axis->z;
  const float s = std::sin(angle), k = std::cos(angle), f = 1 - k;
  m->r0 = f * a * a + k;
  m->r1 = f * a * b + s * c;
  m->r2 = f * a * c - s * b;
  m->r3 = f * a * b - s * c;
  m->r4 = f * b * b + k;
  m->r5 = f * b * c + s * a;
  m->r6 = f * a * c + s * b;
  m->r7 = f * b * c - s * a;
  m->r8 = f * c * c + k;
  m->tx = m->ty = m->tz = 0;
}

// The cast picks the double overload; the float one may call logf itself and recurse without end.
float logf(float x) KELM_LIBM_NOEXCEPT { return static_cast<float>(std::log(static_cast<double>(x))); }

float powf(float x, float y) KELM_LIBM_NOEXCEPT {
  return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}
