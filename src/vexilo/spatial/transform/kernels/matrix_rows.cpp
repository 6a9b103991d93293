// Row-wise quaternion -> rotation matrix, with an AVX2 path chosen at run
// time.
//
// The vector path evaluates exactly the scalar kernel's operations, lane by
// lane and in the same order (no fused multiply-add), so both paths give
// bit-identical results; only the throughput differs.
#include "kernels/matrix.h"

#include "kernels/quat.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

#if GK_VECTOR_X86

// Rows are four contiguous doubles; four rows per step, lanes = rows.
GK_AVX2 void quat_to_matrix_avx2(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                                double* out) {
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d x, y, z, w;
        load4x4(q + i * rs, rs, x, y, z, w);
        // Entries in row-major order: e[3 r + c] = M[r][c].
        const MatrixLanes r = matrix_lanes(x, y, z, w);
        __m256d e0 = r.m[0], e1 = r.m[1], e2 = r.m[2], e3 = r.m[3], e4 = r.m[4], e5 = r.m[5], e6 = r.m[6],
                e7 = r.m[7];
        const __m256d e8 = r.m[8];
        // Lanes back to rows: entries 0-3 and 4-7 of each row by two 4 x 4
        // transposes, entry 8 lane by lane.
        transpose4(e0, e1, e2, e3);
        transpose4(e4, e5, e6, e7);
        double* o = out + 9 * i;
        alignas(32) double last[4];
        _mm256_store_pd(last, e8);
        _mm256_storeu_pd(o + 0, e0);
        _mm256_storeu_pd(o + 4, e4);
        o[8] = last[0];
        _mm256_storeu_pd(o + 9, e1);
        _mm256_storeu_pd(o + 13, e5);
        o[17] = last[1];
        _mm256_storeu_pd(o + 18, e2);
        _mm256_storeu_pd(o + 22, e6);
        o[26] = last[2];
        _mm256_storeu_pd(o + 27, e3);
        _mm256_storeu_pd(o + 31, e7);
        o[35] = last[3];
    }
    for (; i < n; ++i) quat_to_matrix(reinterpret_cast<const double*>(q + i * rs), out + 9 * i);
}

#endif

}  // namespace

void quat_to_matrix_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
    if (cs == 8 && n >= 4 && have_avx2()) {
        quat_to_matrix_avx2(n, q, rs, out);
        return;
    }
#endif
    if (cs == 8) {
        for (std::ptrdiff_t i = 0; i < n; ++i)
            quat_to_matrix(reinterpret_cast<const double*>(q + i * rs), out + 9 * i);
        return;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double v[4];
        load4(q + i * rs, cs, v);
        quat_to_matrix(v, out + 9 * i);
    }
}

}  // namespace gk::kern
