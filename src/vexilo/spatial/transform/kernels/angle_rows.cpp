// Rotation angles row by row, with an AVX2 path chosen at run time.
//
// The angle needs atan2 from the C library, one call per row, which no
// vector code may replace.  Everything around it (the products, the sum of
// squares, the square root, |w|) is computed four rows at a time with the
// scalar form's operations in the same order, into a small block; the atan2
// calls then run back to back over the block, where their work overlaps
// best.
#include "kernels/angle_rows.h"

#include <algorithm>
#include <cmath>

#include "kernels/rotate.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

constexpr std::ptrdiff_t kBlock = 64;  // rows per block, a multiple of 4

#if defined(__x86_64__)

// sqrt((x x + y y) + z z) and |w| of four rows, into r and aw.
GK_AVX2 inline void norms4(__m256d x, __m256d y, __m256d z, __m256d w, double* r, double* aw) {
    const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z));
    _mm256_storeu_pd(r, _mm256_sqrt_pd(s));
    _mm256_storeu_pd(aw, _mm256_andnot_pd(_mm256_set1_pd(-0.0), w));
}

inline void angles_of(std::ptrdiff_t m, const double* r, const double* aw, double* out) {
    for (std::ptrdiff_t k = 0; k < m; ++k) out[k] = 2 * std::atan2(r[k], aw[k]);
}

GK_AVX2 void rotation_angles_avx2(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, double* out) {
    alignas(32) double r[kBlock], aw[kBlock];
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = std::min(kBlock, (n - i) & ~std::ptrdiff_t(3));
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d x, y, z, w;
            load4x4(q + (i + k) * rs, rs, x, y, z, w);
            norms4(x, y, z, w, r + k, aw + k);
        }
        angles_of(m, r, aw, out + i);
        i += m;
    }
    for (; i < n; ++i) out[i] = rotation_angle(reinterpret_cast<const double*>(q + i * rs));
}

GK_AVX2 void relative_angles_avx2(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, const char* q,
                                  std::ptrdiff_t qrs, double* out) {
    alignas(32) double r[kBlock], aw[kBlock];
    const __m256d sign = _mm256_set1_pd(-0.0);
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = std::min(kBlock, (n - i) & ~std::ptrdiff_t(3));
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d px, py, pz, pw, qx, qy, qz, qw;
            load4x4(p + (i + k) * prs, prs, px, py, pz, pw);
            load4x4(q + (i + k) * qrs, qrs, qx, qy, qz, qw);
            // The conjugate by sign flips, then compose(p, conjugate).
            qx = _mm256_xor_pd(qx, sign);
            qy = _mm256_xor_pd(qy, sign);
            qz = _mm256_xor_pd(qz, sign);
            const __m256d t0 = _mm256_sub_pd(_mm256_mul_pd(py, qz), _mm256_mul_pd(pz, qy));
            const __m256d t1 = _mm256_sub_pd(_mm256_mul_pd(pz, qx), _mm256_mul_pd(px, qz));
            const __m256d t2 = _mm256_sub_pd(_mm256_mul_pd(px, qy), _mm256_mul_pd(py, qx));
            const __m256d rx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qx), _mm256_mul_pd(qw, px)), t0);
            const __m256d ry = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qy), _mm256_mul_pd(qw, py)), t1);
            const __m256d rz = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qz), _mm256_mul_pd(qw, pz)), t2);
            const __m256d rw = _mm256_sub_pd(
                _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(pw, qw), _mm256_mul_pd(px, qx)), _mm256_mul_pd(py, qy)),
                _mm256_mul_pd(pz, qz));
            norms4(rx, ry, rz, rw, r + k, aw + k);
        }
        angles_of(m, r, aw, out + i);
        i += m;
    }
    for (; i < n; ++i)
        out[i] = relative_angle(reinterpret_cast<const double*>(p + i * prs),
                                reinterpret_cast<const double*>(q + i * qrs));
}

#endif

}  // namespace

void rotation_angles(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
#if defined(__x86_64__)
    if (cs == 8 && n >= 4 && have_avx2()) return rotation_angles_avx2(n, q, rs, out);
#endif
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a[4];
        load4(q + i * rs, cs, a);
        out[i] = rotation_angle(a);
    }
}

void relative_angles(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                     std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept {
#if defined(__x86_64__)
    if (pcs == 8 && qcs == 8 && n >= 4 && have_avx2()) return relative_angles_avx2(n, p, prs, q, qrs, out);
#endif
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a[4], b[4];
        load4(p + i * prs, pcs, a);
        load4(q + i * qrs, qcs, b);
        out[i] = relative_angle(a, b);
    }
}

}  // namespace gk::kern
