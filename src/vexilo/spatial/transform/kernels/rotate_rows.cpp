// Rotating vectors by quaternions, with an AVX2 path chosen at run time.
//
// Four rows at a time: the quaternions' matrices are built lane by lane with
// exactly quat_to_matrix's operations and applied with exactly mat_vec's
// (no fused multiply-add), so both paths give the same bits.
#include "kernels/rotate.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

#if GK_VECTOR_X86

template <bool Inverse>
GK_AVX2 inline void apply4(const MatrixLanes& r, const char* v, std::ptrdiff_t vrs, double* out) {
    __m256d v0, v1, v2;
    load3x4(v, vrs, v0, v1, v2);
    const __m256d* m = r.m;
    if (Inverse)
        store3x4(out, dot3v(m[0], m[3], m[6], v0, v1, v2), dot3v(m[1], m[4], m[7], v0, v1, v2),
                 dot3v(m[2], m[5], m[8], v0, v1, v2));
    else
        store3x4(out, dot3v(m[0], m[1], m[2], v0, v1, v2), dot3v(m[3], m[4], m[5], v0, v1, v2),
                 dot3v(m[6], m[7], m[8], v0, v1, v2));
}

template <bool Inverse>
GK_AVX2 void rotate_rows_avx2(std::ptrdiff_t n, const char* q, std::ptrdiff_t qrs, const char* v,
                              std::ptrdiff_t vrs, double* out) {
    std::ptrdiff_t i = 0;
    if (qrs == 0) {  // one rotation: its matrix once
        const double* a = reinterpret_cast<const double*>(q);
        const MatrixLanes r = matrix_lanes(_mm256_set1_pd(a[0]), _mm256_set1_pd(a[1]), _mm256_set1_pd(a[2]),
                                    _mm256_set1_pd(a[3]));
        for (; i + 4 <= n; i += 4) apply4<Inverse>(r, v + i * vrs, vrs, out + 3 * i);
    } else {
        for (; i + 4 <= n; i += 4) {
            __m256d x, y, z, w;
            load4x4(q + i * qrs, qrs, x, y, z, w);
            apply4<Inverse>(matrix_lanes(x, y, z, w), v + i * vrs, vrs, out + 3 * i);
        }
    }
    rotate_rows<Inverse>(n - i, q + i * qrs, qrs, 8, v + i * vrs, vrs, 8, out + 3 * i);
}

#endif

}  // namespace

void rotate_rows_fast(bool inverse, std::ptrdiff_t n, const char* q, std::ptrdiff_t qrs, std::ptrdiff_t qcs,
                      const char* v, std::ptrdiff_t vrs, std::ptrdiff_t vcs, double* out) noexcept {
#if GK_VECTOR_X86
    if (qcs == 8 && vcs == 8 && n >= 4 && have_avx2()) {
        if (inverse)
            rotate_rows_avx2<true>(n, q, qrs, v, vrs, out);
        else
            rotate_rows_avx2<false>(n, q, qrs, v, vrs, out);
        return;
    }
#endif
    if (inverse)
        rotate_rows<true>(n, q, qrs, qcs, v, vrs, vcs, out);
    else
        rotate_rows<false>(n, q, qrs, qcs, v, vrs, vcs, out);
}

}  // namespace gk::kern
