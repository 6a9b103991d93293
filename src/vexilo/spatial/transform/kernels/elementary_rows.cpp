// Elementary rotations composed along an axis sequence, row by row, with an
// AVX2 path chosen at run time.
//
// A block of rows at a time: the half angles of each column go into block
// buffers, one sincos block per column turns them into sines and cosines
// (vm's block forms, which vectorise them), and the elementary quaternions
// are composed four rows to a lane vector with the full Hamilton product,
// zeros included, in elementary_compose's order.  So both paths give the
// same bits, signed zeros included.
#include "kernels/elementary.h"

#include <algorithm>

#include "kernels/simd.h"
#include "kernels/vmath.h"

namespace gk::kern {

namespace {

#if GK_VECTOR_X86

constexpr std::ptrdiff_t kBlock = 256;  // rows per block, a multiple of 4

GK_AVX2 void elementary_compose_avx2(std::ptrdiff_t rows, int n, const int* axis, bool intrinsic, const char* data,
                                     std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale, double* out) {
    alignas(32) double sn[3][kBlock], co[3][kBlock];
    const __m256d sv = _mm256_set1_pd(scale), half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
    const bool wide = rows >= kStreamRows;
    std::ptrdiff_t i = 0;
    while (rows - i >= 4) {
        const std::ptrdiff_t m = std::min(kBlock, (rows - i) & ~std::ptrdiff_t(3));
        for (int c = 0; c < n; ++c) {
            for (std::ptrdiff_t k = 0; k < m; k += 4) {
                __m256d a = load_col4(data + (i + k) * rs + c * cs, rs);
                if (scaled) a = _mm256_mul_pd(a, sv);
                _mm256_store_pd(sn[c] + k, _mm256_mul_pd(a, half));
            }
            vm::sincos_block(sn[c], sn[c], co[c], m);
        }
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d r[4] = {zero, zero, zero, _mm256_load_pd(co[0] + k)};
            r[axis[0]] = _mm256_load_pd(sn[0] + k);
            for (int c = 1; c < n; ++c) {
                __m256d e[4] = {zero, zero, zero, _mm256_load_pd(co[c] + k)};
                e[axis[c]] = _mm256_load_pd(sn[c] + k);
                __m256d t[4];
                if (intrinsic)
                    compose4(r[0], r[1], r[2], r[3], e[0], e[1], e[2], e[3], t[0], t[1], t[2], t[3]);
                else
                    compose4(e[0], e[1], e[2], e[3], r[0], r[1], r[2], r[3], t[0], t[1], t[2], t[3]);
                r[0] = t[0], r[1] = t[1], r[2] = t[2], r[3] = t[3];
            }
            if (wide)
                store4x4_wide(out + 4 * (i + k), r[0], r[1], r[2], r[3]);
            else
                store4x4(out + 4 * (i + k), r[0], r[1], r[2], r[3]);
        }
        i += m;
    }
    elementary_compose_rows_scalar(i, rows, n, axis, intrinsic, data, rs, cs, scaled, scale, out);
}

#endif

}  // namespace

void elementary_compose_rows(std::ptrdiff_t rows, int n, const int* axis, bool intrinsic, const char* data,
                             std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
#if GK_VECTOR_X86
    if (rows >= 4 && have_avx2())
        return elementary_compose_avx2(rows, n, axis, intrinsic, data, rs, cs, scaled, scale, out);
#endif
    elementary_compose_rows_scalar(0, rows, n, axis, intrinsic, data, rs, cs, scaled, scale, out);
}

}  // namespace gk::kern
