// Row-wise quaternion products, with an AVX2 path chosen at run time.
//
// The vector path evaluates exactly the scalar kernel's operations, lane by
// lane and in the same order (no fused multiply-add), so both paths give
// bit-identical results; only the throughput differs.
#include "kernels/compose_rows.h"

#include "kernels/quat.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

#if defined(__x86_64__)

// Rows are four contiguous doubles (column step 8 bytes); row steps may be
// anything, including 0 for a broadcast row.
GK_AVX2 void compose_rows_avx2(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs,
                               const char* q, std::ptrdiff_t qrs, double* out) {
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d px = _mm256_loadu_pd(reinterpret_cast<const double*>(p + (i + 0) * prs));
        __m256d py = _mm256_loadu_pd(reinterpret_cast<const double*>(p + (i + 1) * prs));
        __m256d pz = _mm256_loadu_pd(reinterpret_cast<const double*>(p + (i + 2) * prs));
        __m256d pw = _mm256_loadu_pd(reinterpret_cast<const double*>(p + (i + 3) * prs));
        __m256d qx = _mm256_loadu_pd(reinterpret_cast<const double*>(q + (i + 0) * qrs));
        __m256d qy = _mm256_loadu_pd(reinterpret_cast<const double*>(q + (i + 1) * qrs));
        __m256d qz = _mm256_loadu_pd(reinterpret_cast<const double*>(q + (i + 2) * qrs));
        __m256d qw = _mm256_loadu_pd(reinterpret_cast<const double*>(q + (i + 3) * qrs));
        transpose4(px, py, pz, pw);
        transpose4(qx, qy, qz, qw);
        const __m256d t0 = _mm256_sub_pd(_mm256_mul_pd(py, qz), _mm256_mul_pd(pz, qy));
        const __m256d t1 = _mm256_sub_pd(_mm256_mul_pd(pz, qx), _mm256_mul_pd(px, qz));
        const __m256d t2 = _mm256_sub_pd(_mm256_mul_pd(px, qy), _mm256_mul_pd(py, qx));
        __m256d rx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qx), _mm256_mul_pd(qw, px)), t0);
        __m256d ry = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qy), _mm256_mul_pd(qw, py)), t1);
        __m256d rz = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(pw, qz), _mm256_mul_pd(qw, pz)), t2);
        __m256d rw = _mm256_sub_pd(
            _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(pw, qw), _mm256_mul_pd(px, qx)), _mm256_mul_pd(py, qy)),
            _mm256_mul_pd(pz, qz));
        transpose4(rx, ry, rz, rw);
        _mm256_storeu_pd(out + 4 * i + 0, rx);
        _mm256_storeu_pd(out + 4 * i + 4, ry);
        _mm256_storeu_pd(out + 4 * i + 8, rz);
        _mm256_storeu_pd(out + 4 * i + 12, rw);
    }
    for (; i < n; ++i)
        compose(reinterpret_cast<const double*>(p + i * prs), reinterpret_cast<const double*>(q + i * qrs),
                out + 4 * i);
}

#endif

}  // namespace

void compose_rows_fast(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                       std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept {
#if defined(__x86_64__)
    if (pcs == 8 && qcs == 8 && n >= 4 && have_avx2()) {
        compose_rows_avx2(n, p, prs, q, qrs, out);
        return;
    }
#endif
    compose_rows(n, p, prs, pcs, q, qrs, qcs, out);
}

}  // namespace gk::kern
