// Shared pieces of the AVX2 row kernels.  Each vector path evaluates exactly
// the scalar kernel's operations, lane by lane and in the same order (no
// fused multiply-add), so it gives bit-identical results.  The path is chosen
// at run time, so one build runs on any x86-64.
//
// Every vector path is guarded by GK_VECTOR_X86 (AVX2, AVX-512) or
// GK_VECTOR_NEON: a build with GK_NO_VECTOR_PATHS compiles the scalar loops
// only, so that the tests can run them on a vector-capable machine.
#pragma once

#if defined(__x86_64__) && !defined(GK_NO_VECTOR_PATHS)
#define GK_VECTOR_X86 1
#else
#define GK_VECTOR_X86 0
#endif
#if defined(__aarch64__) && !defined(GK_NO_VECTOR_PATHS)
#define GK_VECTOR_NEON 1
#else
#define GK_VECTOR_NEON 0
#endif

#if GK_VECTOR_X86
#include <immintrin.h>

#include <cstddef>

#include "kernels/exact.h"
#include "kernels/vmath_types.h"

#define GK_AVX2 __attribute__((target("avx2")))

namespace gk::kern {

// In-register 4x4 transpose: four rows of four doubles <-> four lanes.
GK_AVX2 inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four rows of three doubles (contiguous columns, row step rs bytes, any
// value) -> three lanes x, y, z.
GK_AVX2 inline void load3x4(const char* p, std::ptrdiff_t rs, __m256d& x, __m256d& y, __m256d& z) noexcept {
    const double* r0 = reinterpret_cast<const double*>(p);
    const double* r1 = reinterpret_cast<const double*>(p + rs);
    const double* r2 = reinterpret_cast<const double*>(p + 2 * rs);
    const double* r3 = reinterpret_cast<const double*>(p + 3 * rs);
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r0)), _mm_loadu_pd(r2), 1);
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r1)), _mm_loadu_pd(r3), 1);
    x = _mm256_unpacklo_pd(a, b);
    y = _mm256_unpackhi_pd(a, b);
    z = _mm256_set_pd(r3[2], r2[2], r1[2], r0[2]);
}

// Three lanes -> four C-contiguous rows of three doubles at out.
GK_AVX2 inline void store3x4(double* out, __m256d x, __m256d y, __m256d z) noexcept {
    const __m256d lo = _mm256_unpacklo_pd(x, y), hi = _mm256_unpackhi_pd(x, y);
    const __m128d z01 = _mm256_castpd256_pd128(z), z23 = _mm256_extractf128_pd(z, 1);
    _mm_storeu_pd(out + 0, _mm256_castpd256_pd128(lo));
    _mm_store_sd(out + 2, z01);
    _mm_storeu_pd(out + 3, _mm256_castpd256_pd128(hi));
    _mm_storeh_pd(out + 5, z01);
    _mm_storeu_pd(out + 6, _mm256_extractf128_pd(lo, 1));
    _mm_store_sd(out + 8, z23);
    _mm_storeu_pd(out + 9, _mm256_extractf128_pd(hi, 1));
    _mm_storeh_pd(out + 11, z23);
}

// Four rows of four contiguous doubles (row step rs) -> four lanes.  Half
// rows are loaded straight into place, so only four in-lane shuffles are
// needed (transpose4 takes eight, half of them across lanes).
GK_AVX2 inline void load4x4(const char* p, std::ptrdiff_t rs, __m256d& a, __m256d& b, __m256d& c,
                            __m256d& d) noexcept {
    const double* r0 = reinterpret_cast<const double*>(p);
    const double* r1 = reinterpret_cast<const double*>(p + rs);
    const double* r2 = reinterpret_cast<const double*>(p + 2 * rs);
    const double* r3 = reinterpret_cast<const double*>(p + 3 * rs);
    const __m256d t0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r0)), _mm_loadu_pd(r2), 1);
    const __m256d t1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r1)), _mm_loadu_pd(r3), 1);
    const __m256d t2 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r0 + 2)), _mm_loadu_pd(r2 + 2), 1);
    const __m256d t3 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r1 + 2)), _mm_loadu_pd(r3 + 2), 1);
    a = _mm256_unpacklo_pd(t0, t1);
    b = _mm256_unpackhi_pd(t0, t1);
    c = _mm256_unpacklo_pd(t2, t3);
    d = _mm256_unpackhi_pd(t2, t3);
}

// Four lanes -> four C-contiguous rows of four doubles at out, stored by
// halves (a store of an upper half needs no shuffle).
GK_AVX2 inline void store4x4(double* out, __m256d a, __m256d b, __m256d c, __m256d d) noexcept {
    const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
    const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
    _mm_storeu_pd(out + 0, _mm256_castpd256_pd128(ab0));
    _mm_storeu_pd(out + 2, _mm256_castpd256_pd128(cd0));
    _mm_storeu_pd(out + 4, _mm256_castpd256_pd128(ab1));
    _mm_storeu_pd(out + 6, _mm256_castpd256_pd128(cd1));
    _mm_storeu_pd(out + 8, _mm256_extractf128_pd(ab0, 1));
    _mm_storeu_pd(out + 10, _mm256_extractf128_pd(cd0, 1));
    _mm_storeu_pd(out + 12, _mm256_extractf128_pd(ab1, 1));
    _mm_storeu_pd(out + 14, _mm256_extractf128_pd(cd1, 1));
}
// store4x4 with whole-row stores after a full transpose: four shuffles more
// but half the stores, which pays once the rows stream out to memory (each
// store then holds its buffer entry until its cache line arrives).
GK_AVX2 inline void store4x4_wide(double* out, __m256d a, __m256d b, __m256d c, __m256d d) noexcept {
    transpose4(a, b, c, d);
    _mm256_storeu_pd(out + 0, a);
    _mm256_storeu_pd(out + 4, b);
    _mm256_storeu_pd(out + 8, c);
    _mm256_storeu_pd(out + 12, d);
}

// Rows from which a result no longer fits the second-level cache.
constexpr std::ptrdiff_t kStreamRows = std::ptrdiff_t(1) << 16;

// Lane-wise Hamilton product r = p ⊗ q in kern::compose's operation order.
GK_AVX2 inline void compose4(__m256d px, __m256d py, __m256d pz, __m256d pw, __m256d qx, __m256d qy, __m256d qz,
                             __m256d qw, __m256d& rx, __m256d& ry, __m256d& rz, __m256d& rw) noexcept {
    const __m256d t0 = _mm256_sub_pd(_mm256_mul_pd(py, qz), _mm256_mul_pd(pz, qy));
    const __m256d t1 = _mm256_sub_pd(_mm256_mul_pd(pz, qx), _mm256_mul_pd(px, qz));
    const __m256d t2 = _mm256_sub_pd(_mm256_mul_pd(px, qy), _mm256_mul_pd(py, qx));
    rx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qx), _mm256_mul_pd(qw, px)), t0);
    ry = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qy), _mm256_mul_pd(qw, py)), t1);
    rz = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qz), _mm256_mul_pd(qw, pz)), t2);
    rw = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(pw, qw), _mm256_mul_pd(px, qx)), _mm256_mul_pd(py, qy)),
        _mm256_mul_pd(pz, qz));
}

// |v|: the sign bit cleared.
GK_AVX2 inline __m256d vabs(__m256d v) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// (a0 b0 + a1 b1) + a2 b2, lane by lane (kern::dot3's order).
GK_AVX2 inline __m256d dot3v(__m256d a0, __m256d a1, __m256d a2, __m256d b0, __m256d b1, __m256d b2) noexcept {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a0, b0), _mm256_mul_pd(a1, b1)), _mm256_mul_pd(a2, b2));
}

// One column of four rows (row step rs bytes, any alignment) -> one lane.
GK_AVX2 inline __m256d load_col4(const char* p, std::ptrdiff_t rs) noexcept {
    double v[4];
    for (int k = 0; k < 4; ++k) __builtin_memcpy(&v[k], p + k * rs, sizeof(double));
    return _mm256_set_pd(v[3], v[2], v[1], v[0]);
}

// kern::norm3_scaled lane by lane: (a > b ? a : b) is both paths' maximum.
// Where every lane's largest component is in range the scale is 1: the
// plain norm, the same bits.
GK_AVX2 inline __m256d norm3_scaled4(__m256d x, __m256d y, __m256d z) noexcept {
    const __m256d m = _mm256_max_pd(_mm256_max_pd(vabs(x), vabs(y)), vabs(z));
    const __m256d tiny = _mm256_cmp_pd(m, _mm256_set1_pd(kNormTiny), _CMP_LT_OQ);
    const __m256d huge = _mm256_cmp_pd(m, _mm256_set1_pd(kNormHuge), _CMP_GT_OQ);
    if (_mm256_testz_pd(_mm256_or_pd(tiny, huge), _mm256_or_pd(tiny, huge)))
        return _mm256_sqrt_pd(dot3v(x, y, z, x, y, z));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d s = _mm256_blendv_pd(_mm256_blendv_pd(one, _mm256_set1_pd(kNormDown), huge),
                                       _mm256_set1_pd(kNormUp), tiny);
    const __m256d u = _mm256_blendv_pd(_mm256_blendv_pd(one, _mm256_set1_pd(kNormUp), huge),
                                       _mm256_set1_pd(kNormDown), tiny);
    x = _mm256_mul_pd(x, s);
    y = _mm256_mul_pd(y, s);
    z = _mm256_mul_pd(z, s);
    return _mm256_mul_pd(_mm256_sqrt_pd(dot3v(x, y, z, x, y, z)), u);
}

// kern::two_prod lane by lane: p + e = a b exactly (Veltkamp splitting, no
// fused multiply-add, so every path gives the same bits).
GK_AVX2 inline void two_prod4(__m256d a, __m256d b, __m256d& p, __m256d& e) noexcept {
    const __m256d k = _mm256_set1_pd(kSplitter);
    const __m256d ta = _mm256_mul_pd(k, a), tb = _mm256_mul_pd(k, b);
    const __m256d ah = _mm256_sub_pd(ta, _mm256_sub_pd(ta, a)), bh = _mm256_sub_pd(tb, _mm256_sub_pd(tb, b));
    const __m256d al = _mm256_sub_pd(a, ah), bl = _mm256_sub_pd(b, bh);
    p = _mm256_mul_pd(a, b);
    e = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(ah, bh), p), _mm256_mul_pd(ah, bl)),
                                    _mm256_mul_pd(al, bh)),
                      _mm256_mul_pd(al, bl));
}

// kern::two_sum lane by lane.
GK_AVX2 inline void two_sum4(__m256d a, __m256d b, __m256d& s, __m256d& e) noexcept {
    s = _mm256_add_pd(a, b);
    const __m256d bb = _mm256_sub_pd(s, a);
    e = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
}

// kern::norm3_dd lane by lane.
GK_AVX2 inline void norm3_dd4(__m256d x, __m256d y, __m256d z, __m256d& norm, __m256d& lo) noexcept {
    __m256d p0, e0, p1, e1, p2, e2, s01, f01, s, f;
    two_prod4(x, x, p0, e0);
    two_prod4(y, y, p1, e1);
    two_prod4(z, z, p2, e2);
    two_sum4(p0, p1, s01, f01);
    two_sum4(s01, p2, s, f);
    const __m256d tail = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(e0, e1), f01), _mm256_add_pd(e2, f));
    norm = _mm256_sqrt_pd(s);
    __m256d nn, ne;
    two_prod4(norm, norm, nn, ne);
    const __m256d r = _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(s, nn), ne), tail);
    const __m256d q = _mm256_div_pd(r, _mm256_mul_pd(_mm256_set1_pd(2.0), norm));
    lo = _mm256_and_pd(q, _mm256_cmp_pd(norm, _mm256_setzero_pd(), _CMP_GT_OQ));
}

// quat_to_matrix lane by lane: its operations in its order.
struct MatrixLanes {
    __m256d m[9];  // row-major entries, one rotation per lane
};

GK_AVX2 inline MatrixLanes matrix_lanes(__m256d x, __m256d y, __m256d z, __m256d w) {
    const __m256d two = _mm256_set1_pd(2.0), sign = _mm256_set1_pd(-0.0);
    const __m256d x2 = _mm256_mul_pd(x, x), y2 = _mm256_mul_pd(y, y), z2 = _mm256_mul_pd(z, z),
                  w2 = _mm256_mul_pd(w, w);
    const __m256d xy = _mm256_mul_pd(x, y), zw = _mm256_mul_pd(z, w), xz = _mm256_mul_pd(x, z),
                  yw = _mm256_mul_pd(y, w), yz = _mm256_mul_pd(y, z), xw = _mm256_mul_pd(x, w);
    const __m256d nx2 = _mm256_xor_pd(x2, sign);  // -x2, exactly
    MatrixLanes r;
    r.m[0] = _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(x2, y2), z2), w2);
    r.m[3] = _mm256_mul_pd(two, _mm256_add_pd(xy, zw));
    r.m[6] = _mm256_mul_pd(two, _mm256_sub_pd(xz, yw));
    r.m[1] = _mm256_mul_pd(two, _mm256_sub_pd(xy, zw));
    r.m[4] = _mm256_add_pd(_mm256_sub_pd(_mm256_add_pd(nx2, y2), z2), w2);
    r.m[7] = _mm256_mul_pd(two, _mm256_add_pd(yz, xw));
    r.m[2] = _mm256_mul_pd(two, _mm256_add_pd(xz, yw));
    r.m[5] = _mm256_mul_pd(two, _mm256_sub_pd(yz, xw));
    r.m[8] = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(nx2, y2), z2), w2);
    return r;
}

}  // namespace gk::kern
#endif
