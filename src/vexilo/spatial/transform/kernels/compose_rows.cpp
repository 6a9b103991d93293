// Row-wise quaternion products, with an AVX2 path chosen at run time.
//
// The vector path evaluates exactly the scalar kernel's operations, lane by
// lane and in the same order (no fused multiply-add), so both paths give
// bit-identical results; only the throughput differs.
#include "kernels/compose_rows.h"

#include <cassert>

#include "kernels/quat.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

#if GK_VECTOR_X86

// Rows are four contiguous doubles (column step 8 bytes); row steps may be
// anything, including 0 for a broadcast row.
template <bool Wide>
GK_AVX2 void compose_rows_avx2(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs,
                               const char* q, std::ptrdiff_t qrs, double* out) {
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d px, py, pz, pw, qx, qy, qz, qw;
        load4x4(p + i * prs, prs, px, py, pz, pw);
        load4x4(q + i * qrs, qrs, qx, qy, qz, qw);
        __m256d rx, ry, rz, rw;
        compose4(px, py, pz, pw, qx, qy, qz, qw, rx, ry, rz, rw);
        if (Wide)
            store4x4_wide(out + 4 * i, rx, ry, rz, rw);
        else
            store4x4(out + 4 * i, rx, ry, rz, rw);
    }
    for (; i < n; ++i)
        compose(reinterpret_cast<const double*>(p + i * prs), reinterpret_cast<const double*>(q + i * qrs),
                out + 4 * i);
}

#endif

}  // namespace

void compose_rows_fast(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                       std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept {
    // Items are read as doubles: every step a multiple of 8 bytes.
    assert(n >= 0 && prs % 8 == 0 && pcs % 8 == 0 && qrs % 8 == 0 && qcs % 8 == 0);
#if GK_VECTOR_X86
    if (pcs == 8 && qcs == 8 && n >= 4 && have_avx2()) {
        if (n >= kStreamRows)
            compose_rows_avx2<true>(n, p, prs, q, qrs, out);
        else
            compose_rows_avx2<false>(n, p, prs, q, qrs, out);
        return;
    }
#endif
    compose_rows(n, p, prs, pcs, q, qrs, qcs, out);
}

}  // namespace gk::kern
