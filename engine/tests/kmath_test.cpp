// Fixed-point maths, the angle tables, the random generator, vectors and matrices.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "engine/kmath.h"

namespace {

// The cosine table covers a quarter turn in 4096 steps, so index 4096 is 90 degrees and 2048 is
// 45; 65536 stands for 1.0, and 0.70711 * 65536 rounds to 46341. The arctangent table is indexed
// by a slope from 0 to 1 in steps of 1/2048 and holds angles of 65536 to the turn, so slope 1
// gives an eighth of a turn, 8192.
TEST(KmathTables, PinnedEntries) {
  for (int i = 0; i <= 4; i++) EXPECT_EQ(cos_val[i], 65536) << i;
  EXPECT_EQ(cos_val[4093], 75);
  EXPECT_EQ(cos_val[4094], 50);
  EXPECT_EQ(cos_val[4095], 25);
  EXPECT_EQ(cos_val[4096], 0);
  EXPECT_EQ(cos_val[2048], 46341);
  // One step of slope is worth 65536 / (2 * pi * 2048), about 5.093 angle units. Entry 5 is 25.46
  // and rounds down to 25, entry 6 is 30.56 and rounds up to 31, so a truncating table would fail
  // here.
  const int atan_head[8] = {0, 5, 10, 15, 20, 25, 31, 36};
  for (int i = 0; i < 8; i++) EXPECT_EQ(atan_val[i], atan_head[i]) << i;
  EXPECT_EQ(atan_val[2048], 8192);
  // Every entry is the C library's value, rounded to the nearest whole number.
  const double pi = 3.14159265358979323846;
  for (int i = 0; i <= 4096; i++)
    ASSERT_EQ(cos_val[i], std::lround(std::cos(2 * pi * i / 16384) * 65536)) << i;
  for (int i = 0; i <= 2048; i++)
    ASSERT_EQ(atan_val[i], std::lround(std::atan(i / 2048.0) / (2 * pi) * 65536)) << i;
  // Neighbours may be equal, as the first five cosines are; only a step in the wrong direction
  // fails.
  for (int i = 1; i <= 4096; i++) ASSERT_LE(cos_val[i], cos_val[i - 1]);
  for (int i = 1; i <= 2048; i++) ASSERT_GE(atan_val[i], atan_val[i - 1]);
}

TEST(KmathFixed, MultiplyAndDivide) {
  EXPECT_EQ(kelm_fmul(-65536, 32768), -32768);
  EXPECT_EQ(kelm_fmul(3 << 16, 5 << 16), 15 << 16);
  EXPECT_EQ(kelm_fmul(INT_MIN, INT_MIN), 0);  // 2^46: low 32 bits of the shifted product
  // Division by zero saturates with the sign of the dividend, and a zero dividend counts as
  // positive.
  EXPECT_EQ(kelm_fdiv(65536, 0), 0x7FFFFFFF);
  EXPECT_EQ(kelm_fdiv(0, 0), 0x7FFFFFFF);
  EXPECT_EQ(kelm_fdiv(-1, 0), -0x7FFFFFFF);
  EXPECT_EQ(kelm_fdiv(0x7FFFFFFF, 1), 0x7FFFFFFF);
  EXPECT_EQ(kelm_fdiv(INT_MIN, 1), -0x7FFFFFFF);  // never -0x80000000
  // The true result is 2^47, so it is clamped like an overflow of any other pair.
  EXPECT_EQ(kelm_fdiv(INT_MIN, -1), 0x7FFFFFFF);
  EXPECT_EQ(kelm_fdiv(3 * 65536, 2 * 65536), 98304);
  EXPECT_EQ(kelm_fdiv(-3 * 65536, 2 * 65536), -98304);
  EXPECT_EQ(kelm_fdiv(1, 3), 21845);  // truncated
}

TEST(KmathAngles, CosSinArctangentDistance) {
  EXPECT_EQ(fcos(0), 65536);
  EXPECT_EQ(fcos(16384), 0);
  EXPECT_EQ(fcos(32768), -65536);
  // Angles wrap at 65536: this one is 8192, an eighth of a turn, and -8192 is the same as 57344.
  // INT_MAX therefore leaves 65535 and INT_MIN leaves 0.
  EXPECT_EQ(fcos(65536 + 8192), 46341);
  EXPECT_EQ(fcos(8192), 46341);
  EXPECT_EQ(fcos(-8192), 46341);
  EXPECT_EQ(fcos(INT_MAX), fcos(65535));
  EXPECT_EQ(fcos(INT_MIN), 65536);
  // The sine is negated, which matches ftan2 below: a dy of -1 is the angle 16384, and fsin of
  // that angle is -1.0 again.
  EXPECT_EQ(fsin(16384), -65536);
  EXPECT_EQ(fsin(49152), 65536);
  EXPECT_EQ(fsin(0), 0);
  struct Case {
    int dx, dy, want;
  };
  // Angles grow from +x towards negative dy and stay in 0 to 65535, so (1, 1) is 57344 and not
  // -8192. No direction at all, (0, 0), gives 16384. The INT_MIN rows matter because that value
  // has no positive counterpart in an int.
  for (Case c : {Case{1, 0, 0}, Case{0, -1, 16384}, Case{-1, 0, 32768}, Case{0, 1, 49152}, Case{1, -1, 8192},
                 Case{-1, -1, 24576}, Case{0, 0, 16384}, Case{1, 1, 65536 - 8192}, Case{1, INT_MIN, 16384},
                 Case{0, INT_MIN, 16384}, Case{-1, INT_MIN, 16384}, Case{INT_MIN, 0, 32768}})
    EXPECT_EQ(ftan2(c.dx, c.dy), c.want) << c.dx << "," << c.dy;
  EXPECT_EQ(ftan(65536), 8192);
  EXPECT_EQ(ftan(-65536), -8192);
  // A slope of almost 32768.0 is about 0.3 angle units short of a quarter turn and rounds to
  // 16384.
  EXPECT_EQ(ftan(INT_MAX), 16384);
  EXPECT_GE(ftan(INT_MIN), -16384);  // any value in range; it must not fault
  EXPECT_EQ(fdist(3, -4), 5);
  EXPECT_EQ(fdist(10, 0), 10);
  // The true distance, about 3.04e9, does not fit an int and is clamped.
  EXPECT_EQ(fdist(INT_MIN, INT_MIN), INT_MAX);
}

TEST(KmathRandom, SequenceSeedsSaveAndRestore) {
  // The numbers below show that seed 0 is replaced by 0xDEADBEEF: the high word starts as that XOR
  // 0xBEAD29BA, 0x60009755, and swapping its halves and adding the low word gives 0x76031EEF.
  kelm_srand(0);
  EXPECT_EQ(kelm_rand(), 0x76031EEFu);
  uint32_t hi, lo;
  kelm_random_get_seeds(&hi, &lo);
  EXPECT_EQ(hi, 0x76031EEFu);
  EXPECT_EQ(lo, 0xDEADBEEFu + 0x76031EEFu);
  kelm_random_save();
  // The initialisers run left to right, so a is the first draw after the save; b moves the
  // generator further, and the restore has to undo both.
  const uint32_t a = kelm_random(1000), b = kelm_random(1000);
  EXPECT_LT(a, 1000u);
  EXPECT_LT(b, 1000u);
  kelm_random_restore();
  EXPECT_EQ(kelm_random(1000), a);
  kelm_random_get_seeds(&hi, &lo);
  EXPECT_EQ(kelm_random(0), 0u);  // does not advance
  uint32_t hi2, lo2;
  kelm_random_get_seeds(&hi2, &lo2);
  EXPECT_EQ(hi, hi2);
  EXPECT_EQ(lo, lo2);
  kelm_srand(5);
  kelm_random_get_seeds(&hi, &lo);
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(hi, 5u ^ 0xBEAD29BAu);
  // A draw swaps the halves of the high word and adds the low word: 1 becomes 0x10000, plus 2.
  kelm_random_set_seeds(1, 2);
  EXPECT_EQ(kelm_rand(), ((1u << 16) | 0u) + 2u);
}

// Works the mangle out in 64 bits and cuts each step back to 32, since a signed 32-bit overflow
// would be undefined. A product of two 32-bit values is at most 2^62 in size, so the wide step
// cannot overflow.
int32_t mangle_reference(int32_t a) {
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
  int32_t x = wrap(int64_t{a ^ 0x59C} * int64_t{a ^ 0x158});
  x = wrap(int64_t{x} + (x >> 8));
  x = wrap(int64_t{x ^ 0x59C} * int64_t{x ^ 0x52D});
  x = wrap(int64_t{x} + (x >> 8));
  return wrap(int64_t{x} + (x >> 8));
}

TEST(KmathRandom, MangleWrapsQuietly) {
  // 0x59C makes the first factor zero, so only the second product counts: 1436 * 1325 = 1902700,
  // then 1910132 and 1917593 after the two shifted additions.
  for (int32_t v : {0, 1, -1, 12345, INT_MAX, INT_MIN, 0x59C, -0x158})
    EXPECT_EQ(kelm_mangle_int32(v), mangle_reference(v)) << v;
  EXPECT_NE(kelm_mangle_int32(1), kelm_mangle_int32(2));
}

void expect_near(const KelmVector& v, float x, float y, float z, float eps = 1e-5f) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

TEST(KmathVectors, NormaliseCrossAndMatrices) {
  KelmVector v{0, 0, 0};
  // A zero vector has no direction to scale, and the result is the unit y axis instead of a
  // division by zero.
  kelm_normalize(&v);
  expect_near(v, 0, 1, 0);
  v = {3, 0, 4};
  kelm_normalize(&v);
  expect_near(v, 0.6f, 0, 0.8f);
  const KelmVector ex{1, 0, 0}, ey{0, 1, 0};
  KelmVector c;
  kelm_cross_product(&ex, &ey, &c);
  expect_near(c, 0, 0, 1);

  KelmMatrix m;
  const KelmVector scale{2, 2, 2}, angles{0.3f, -1.1f, 2.0f}, pos{5, -6, 7};
  kelm_get_transformation_matrix(&m, &scale, &angles, &pos);
  const KelmVector p{1.5f, -2, 0.25f};
  KelmVector q, back;
  kelm_apply_matrix(&m, &p, &q);
  kelm_apply_matrix_inverse(&m, &q, &back);
  expect_near(back, p.x, p.y, p.z, 1e-4f);
  // The origin is unchanged by scale and rotation, so it lands exactly on the position.
  const KelmVector zero{0, 0, 0};
  kelm_apply_matrix(&m, &zero, &q);
  expect_near(q, 5, -6, 7);

  // The product applies a first and b second.
  KelmMatrix a, b, ab;
  // The uneven scale and the two different rotations make the order matter; swapping the factors
  // would give another point.
  const KelmVector s1{1, 2, 3}, s2{1, 1, 1}, an2{0.5f, 0.1f, -0.7f}, p2{-1, 0, 2};
  kelm_get_transformation_matrix(&a, &s1, &angles, &pos);
  kelm_get_transformation_matrix(&b, &s2, &an2, &p2);
  kelm_matrix_mul(&a, &b, &ab);
  KelmVector viaA, viaAB, direct;
  kelm_apply_matrix(&a, &p, &viaA);
  kelm_apply_matrix(&b, &viaA, &direct);
  kelm_apply_matrix(&ab, &p, &viaAB);
  expect_near(viaAB, direct.x, direct.y, direct.z, 1e-4f);

  KelmMatrix id;
  // The walk relies on the matrix being consecutive floats from r0 to tz. The 9s show which
  // elements the identity call writes.
  for (float* f = &id.r0; f <= &id.tz; f++) *f = 9;
  kelm_get_identity_matrix(&id);
  EXPECT_EQ(id.r0, 1.0f);
  EXPECT_EQ(id.r4, 1.0f);
  EXPECT_EQ(id.r8, 1.0f);
  EXPECT_EQ(id.r1, 9.0f);  // the rest is left as it was
  EXPECT_EQ(id.tx, 9.0f);

  // The axis has length 2 on purpose: the call normalises it in place.
  KelmVector axis{0, 0, 2};
  KelmMatrix r;
  kelm_get_vector_rotation_matrix(&r, &axis, 3.14159265f / 2);
  expect_near(axis, 0, 0, 1);
  kelm_apply_matrix(&r, &ex, &q);
  expect_near(q, 0, -1, 0);
  kelm_apply_matrix(&r, &axis, &q);
  expect_near(q, 0, 0, 1);
}

// logf and powf round the double-precision result. The inputs below 0.6 for log and the last
// four of pow are ones where a single-precision routine of the C library comes out one unit in
// the last place away from that; the expected values were worked out at high precision.
TEST(KmathSingle, LogfAndPowfRoundTheDoubleResult) {
  // Called through pointers, so the compiler cannot fold a call into a constant of its own.
  float (*volatile log_f)(float) = ::logf;
  float (*volatile pow_f)(float, float) = ::powf;
  struct {
    float x, want;
  } logs[] = {
      {0x1p+0f, 0.0f},
      {0x1p+1f, 0x1.62e43p-1f},
      {0x1.4p+3f, 0x1.26bb1cp+1f},
      {0x1p-1f, -0x1.62e43p-1f},
      {0x1.f75104p-16f, -0x1.4d420ep+3f},
      {0x1p-149f, -0x1.9d1dap+6f},
      {0x1.fffffep+127f, 0x1.62e43p+6f},
      {0x1.01428cp-1f, -0x1.6060aep-1f},
      {0x1.01e0ecp-1f, -0x1.5f25dcp-1f},
      {0x1.0211ecp-1f, -0x1.5ec49cp-1f},
      {0.0f, -INFINITY},
      {-0.0f, -INFINITY},
      {INFINITY, INFINITY},
  };
  // Compared exactly, without a tolerance. NaN equals nothing, itself included, so those results
  // are checked apart with isnan.
  for (const auto& c : logs) EXPECT_EQ(log_f(c.x), c.want) << std::hexfloat << c.x;
  EXPECT_TRUE(std::isnan(log_f(-1.0f)));
  EXPECT_TRUE(std::isnan(log_f(NAN)));

  struct {
    float x, y, want;
  } pows[] = {
      {2.0f, 10.0f, 1024.0f},
      {2.0f, 0.5f, 0x1.6a09e6p+0f},
      {10.0f, 7.0f, 1e7f},
      {0.1f, 3.0f, 0x1.0624dep-10f},
      {-2.0f, 3.0f, -8.0f},
      {10.0f, 39.0f, INFINITY},  // beyond the single range only once rounded
      {2.0f, -149.0f, 0x1p-149f},
      {2.0f, -150.0f, 0.0f},  // half the smallest step: rounds to even, which is 0
      {0.0f, -1.0f, INFINITY},
      {-0.0f, -1.0f, -INFINITY},
      {1.0f, NAN, 1.0f},
      {NAN, 0.0f, 1.0f},
      {-1.0f, INFINITY, 1.0f},
      {0.5f, INFINITY, 0.0f},
      {0x1.190756p+0f, -0x1.a60208p+5f, 0x1.de1548p-8f},
      {0x1.85a3c6p+0f, 0x1.825564p+5f, 0x1.3389d8p+29f},
      {0x1.394612p+0f, 0x1.231ap+7f, 0x1.50dce2p+42f},
      {0x1.a627p+0f, -0x1.76483ap+6f, 0x1.64787cp-68f},
  };
  for (const auto& c : pows) EXPECT_EQ(pow_f(c.x, c.y), c.want) << std::hexfloat << c.x << " " << c.y;
  // 1/3 as a float is no whole number, so a negative base has no real result.
  EXPECT_TRUE(std::isnan(pow_f(-8.0f, 1.0f / 3)));
  EXPECT_TRUE(std::isnan(pow_f(NAN, 1.0f)));
}

}  // namespace
