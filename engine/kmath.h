// The engine's small maths kit: 16.16 fixed-point multiply and divide, table-driven angles
// in turns (65536 = one full turn), a distance estimate, the rotate-and-add random generator,
// an integer mixer, single-precision vectors and 3 x 4 matrices, and its own logf and powf.
#pragma once

#include <cstdint>

// Single-precision log and pow that give the same results on every host: the double-precision
// log and pow of the widened arguments, rounded to single precision. The engine defines them
// itself, so they stand in for the C library's functions of these names in every program that
// links it.
// The C library's own declarations say whether they throw (glibc: never; others: nothing).
#ifdef __GLIBC__
#define KELM_LIBM_NOEXCEPT noexcept
#else
#define KELM_LIBM_NOEXCEPT
#endif
extern "C" float logf(float x) KELM_LIBM_NOEXCEPT;
extern "C" float powf(float x, float y) KELM_LIBM_NOEXCEPT;

// round(cos(2*pi*i/16384) * 65536), i = 0..4096: one quarter turn.
extern const int32_t (&cos_val)[4097];
// round(atan(i/2048) / (2*pi) * 65536), i = 0..2048: ratios 0..1 in 1/65536 turns.
extern const int32_t (&atan_val)[2049];

int32_t kelm_fmul(int32_t a, int32_t b);
int32_t kelm_fdiv(int32_t a, int32_t b);

int32_t fcos(int32_t a);
int32_t fsin(int32_t a);  // fcos(a + 16384): the sign is inverted against the usual sine
int32_t ftan(int32_t v);
int32_t ftan2(int32_t dx, int32_t dy);
int32_t fdist(int32_t dx, int32_t dy);

// Random generator: one global state, one save slot.
uint32_t kelm_rand();
uint32_t kelm_random(uint32_t n);
void kelm_srand(uint32_t seed);
void kelm_random_save();
void kelm_random_restore();
void kelm_random_get_seeds(uint32_t* high, uint32_t* low);
void kelm_random_set_seeds(uint32_t high, uint32_t low);
int32_t kelm_mangle_int32(int32_t a);

struct KelmVector {
  float x, y, z;
};

// r0..r8 the 3 x 3 part in row order, then the translation.
struct KelmMatrix {
  float r0, r1, r2, r3, r4, r5, r6, r7, r8;
  float tx, ty, tz;
};

// Outputs must not be one of the inputs.
void kelm_normalize(KelmVector* v);
void kelm_cross_product(const KelmVector* a, const KelmVector* b, KelmVector* out);
void kelm_apply_matrix(const KelmMatrix* m, const KelmVector* p, KelmVector* out);
void kelm_apply_matrix_inverse(const KelmMatrix* m, const KelmVector* p, KelmVector* out);
void kelm_matrix_mul(const KelmMatrix* a, const KelmMatrix* b, KelmMatrix* out);
void kelm_get_identity_matrix(KelmMatrix* m);
void kelm_get_transformation_matrix(KelmMatrix* m, const KelmVector* scale, const KelmVector* angles,
                                    const KelmVector* position);
void kelm_get_vector_rotation_matrix(KelmMatrix* m, KelmVector* axis, float angle);
