// Quaternions to rotation vectors row by row, with an AVX2 path chosen at
// run time.
//
// The angle needs atan2 and sin from the C library, one call each per row,
// which no vector code may replace.  The sign choice, the square root, the
// small-angle series, the quotient and the products are computed four rows
// at a time with quat_to_rotvec's operations in the same order, so both
// paths give the same bits.
#include <cmath>

#include "kernels/quat.h"
#include "kernels/rotvec.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

#if GK_VECTOR_X86

GK_AVX2 void quat_to_rotvec_avx2(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, double* out) {
    const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d x, y, z, w;
        load4x4(q + i * rs, rs, x, y, z, w);
        // The sign choice: w < 0, or w = 0 and the first of x, y, z that is
        // not 0 (NaN counts as not 0) is negative.
        const __m256d tie = _mm256_blendv_pd(
            _mm256_blendv_pd(_mm256_cmp_pd(z, zero, _CMP_LT_OQ), _mm256_cmp_pd(y, zero, _CMP_LT_OQ),
                             _mm256_cmp_pd(y, zero, _CMP_NEQ_UQ)),
            _mm256_cmp_pd(x, zero, _CMP_LT_OQ), _mm256_cmp_pd(x, zero, _CMP_NEQ_UQ));
        const __m256d flip = _mm256_or_pd(_mm256_cmp_pd(w, zero, _CMP_LT_OQ),
                                          _mm256_and_pd(_mm256_cmp_pd(w, zero, _CMP_EQ_OQ), tie));
        const __m256d bits = _mm256_and_pd(flip, sign);
        x = _mm256_xor_pd(x, bits);
        y = _mm256_xor_pd(y, bits);
        z = _mm256_xor_pd(z, bits);
        w = _mm256_xor_pd(w, bits);
        alignas(32) double r[4], wv[4], angle[4], s[4];
        _mm256_store_pd(
            r, _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)),
                                            _mm256_mul_pd(z, z))));
        _mm256_store_pd(wv, w);
        for (int k = 0; k < 4; ++k) {
            angle[k] = 2 * std::atan2(r[k], wv[k]);
            s[k] = angle[k] <= 1e-3 ? 1.0 : std::sin(angle[k] / 2);
        }
        const __m256d a = _mm256_load_pd(angle), a2 = _mm256_mul_pd(a, a);
        const __m256d series =
            _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(a2, _mm256_set1_pd(7.0)), a2),
                                        _mm256_set1_pd(2880.0)),
                          _mm256_add_pd(_mm256_div_pd(a2, _mm256_set1_pd(12.0)), _mm256_set1_pd(2.0)));
        const __m256d scale = _mm256_blendv_pd(_mm256_div_pd(a, _mm256_load_pd(s)), series,
                                               _mm256_cmp_pd(a, _mm256_set1_pd(1e-3), _CMP_LE_OQ));
        store3x4(out + 3 * i, _mm256_mul_pd(scale, x), _mm256_mul_pd(scale, y), _mm256_mul_pd(scale, z));
    }
    for (; i < n; ++i) quat_to_rotvec(reinterpret_cast<const double*>(q + i * rs), out + 3 * i);
}

#endif

}  // namespace

void quat_to_rotvec_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs,
                         double* out) noexcept {
#if GK_VECTOR_X86
    if (cs == 8 && n >= 4 && have_avx2()) return quat_to_rotvec_avx2(n, q, rs, out);
#endif
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a[4];
        load4(q + i * rs, cs, a);
        quat_to_rotvec(a, out + 3 * i);
    }
}

}  // namespace gk::kern
