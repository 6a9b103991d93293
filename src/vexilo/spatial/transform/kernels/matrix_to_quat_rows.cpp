// Stacks of 3 x 3 matrices -> quaternions, with an AVX2 path chosen at run
// time.
//
// The vector path takes four matrices at a time and evaluates exactly the
// scalar kernels' operations, lane by lane and in the same order (no fused
// multiply-add; square root and division are correctly rounded either way),
// so both paths give bit-identical results.  A group of four in which any
// matrix is not plainly valid (non-finite, doubtful or failed orthogonality,
// non-positive determinant) is handed to the scalar path matrix by matrix, in
// order, which also keeps the first offending index.
#include "kernels/matrix_to_quat.h"

#include <cmath>

#include "kernels/linalg3.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

MatrixScan one(const double* m, bool validate, double* q) noexcept {
    if (!validate) {
        matrix_to_quat(m, q);
        return MatrixScan::Ok;
    }
    // The diagonal of M M^T is finite whenever every entry is (unless it
    // overflows): only otherwise are the entries looked at one by one.
    const double g00 = gram_entry(m, 0, 0), g11 = gram_entry(m, 1, 1), g22 = gram_entry(m, 2, 2);
    if (!std::isfinite((g00 + g11) + g22)) {
        for (int k = 0; k < 9; ++k)
            if (!std::isfinite(m[k])) return MatrixScan::NonFinite;
    }
    const bool orthogonal = gram_is_identity(m, g00, g11, g22);
    // An orthogonal matrix has a determinant of +-1 (to 1e-5), whose sign no
    // rounding can change; the others get the full test.
    if (orthogonal ? !(cofactor_det(m) > 0) : det_nonpositive(m)) return MatrixScan::NonPositiveDet;
    if (orthogonal) {
        matrix_to_quat(m, q);
    } else {
        double r[9];
        nearest_rotation(m, r);
        matrix_to_quat(r, q);
    }
    return MatrixScan::Ok;
}

MatrixScan scalar_range(std::ptrdiff_t begin, std::ptrdiff_t end, const char* data, std::ptrdiff_t ms,
                        std::ptrdiff_t rs, std::ptrdiff_t cs, bool validate, double* q,
                        std::ptrdiff_t* where) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        double m[9];
        load_matrix(data + i * ms, rs, cs, m);
        const MatrixScan r = one(m, validate, q + 4 * i);
        if (r != MatrixScan::Ok) {
            *where = i;
            return r;
        }
    }
    return MatrixScan::Ok;
}

#if GK_VECTOR_X86

// b0, b1, b2 or b3 by the exclusive, complete masks sel0 to sel3 (bit
// selection: cheaper than chained blends).
GK_AVX2 inline __m256d pick(__m256d b0, __m256d b1, __m256d b2, __m256d b3, __m256d sel0, __m256d sel1,
                            __m256d sel2, __m256d sel3) {
    return _mm256_or_pd(_mm256_or_pd(_mm256_and_pd(sel0, b0), _mm256_and_pd(sel1, b1)),
                        _mm256_or_pd(_mm256_and_pd(sel2, b2), _mm256_and_pd(sel3, b3)));
}

// The divisions keep each group of four busy long enough that the loads
// of later groups, issued only as the loop gets to them, would wait on
// memory: the matrices kPrefetch groups ahead (while there are any) are
// requested early.
constexpr std::ptrdiff_t kPrefetch = 16;

inline void prefetch_ahead(const char* data, std::ptrdiff_t i, std::ptrdiff_t n, std::ptrdiff_t ms) {
    const std::ptrdiff_t j = i + 4 * kPrefetch;
    if (j + 4 > n) return;
    for (int k = 0; k < 4; ++k) {
        _mm_prefetch(data + (j + k) * ms, _MM_HINT_T0);
        _mm_prefetch(data + (j + k) * ms + 64, _MM_HINT_T0);
    }
}

GK_AVX2 MatrixScan matrices_avx2(std::ptrdiff_t n, const char* data, std::ptrdiff_t ms, bool validate, double* q,
                                 std::ptrdiff_t* where) {
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), zero = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d inf = _mm256_set1_pd(HUGE_VAL);
    constexpr double margin = 1e-14;
    const __m256d inner_diag = _mm256_set1_pd(kGramTolDiag - margin), inner_off = _mm256_set1_pd(kGramTolOff - margin);
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const char* base = data + i * ms;
        prefetch_ahead(data, i, n, ms);
        const double* p0 = reinterpret_cast<const double*>(base);
        const double* p1 = reinterpret_cast<const double*>(base + ms);
        const double* p2 = reinterpret_cast<const double*>(base + 2 * ms);
        const double* p3 = reinterpret_cast<const double*>(base + 3 * ms);
        // e[k]: entry k (row-major) of the four matrices, one per lane.
        __m256d e0, e1, e2, e3, e4, e5, e6, e7;
        load4x4(base, ms, e0, e1, e2, e3);
        load4x4(base + 32, ms, e4, e5, e6, e7);
        const __m256d e8 = _mm256_set_pd(p3[8], p2[8], p1[8], p0[8]);

        if (validate) {
            const __m256d g00 = dot3v(e0, e1, e2, e0, e1, e2), g11 = dot3v(e3, e4, e5, e3, e4, e5),
                          g22 = dot3v(e6, e7, e8, e6, e7, e8);
            const __m256d g01 = dot3v(e0, e1, e2, e3, e4, e5), g02 = dot3v(e0, e1, e2, e6, e7, e8),
                          g12 = dot3v(e3, e4, e5, e6, e7, e8);
            const __m256d finite = _mm256_cmp_pd(vabs(_mm256_add_pd(_mm256_add_pd(g00, g11), g22)), inf, _CMP_LT_OQ);
            __m256d ok = _mm256_and_pd(finite, _mm256_cmp_pd(vabs(_mm256_sub_pd(g00, one)), inner_diag, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(vabs(_mm256_sub_pd(g11, one)), inner_diag, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(vabs(_mm256_sub_pd(g22, one)), inner_diag, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(vabs(g01), inner_off, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(vabs(g02), inner_off, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(vabs(g12), inner_off, _CMP_LE_OQ));
            // Cofactor determinant, as cofactor_det.
            const __m256d t0 = _mm256_mul_pd(e0, _mm256_sub_pd(_mm256_mul_pd(e4, e8), _mm256_mul_pd(e5, e7)));
            const __m256d t1 = _mm256_mul_pd(e1, _mm256_sub_pd(_mm256_mul_pd(e3, e8), _mm256_mul_pd(e5, e6)));
            const __m256d t2 = _mm256_mul_pd(e2, _mm256_sub_pd(_mm256_mul_pd(e3, e7), _mm256_mul_pd(e4, e6)));
            const __m256d det = _mm256_add_pd(_mm256_sub_pd(t0, t1), t2);
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(det, zero, _CMP_GT_OQ));
            if (_mm256_movemask_pd(ok) != 0xF) {
                const MatrixScan r = scalar_range(i, i + 4, data, ms, 24, 8, true, q, where);
                if (r != MatrixScan::Ok) return r;
                continue;
            }
        }

        // matrix_to_quat, lane by lane.
        const __m256d trace = _mm256_add_pd(_mm256_add_pd(e0, e4), e8);
        const __m256d c1 = _mm256_cmp_pd(e4, e0, _CMP_GT_OQ);
        const __m256d best1 = _mm256_blendv_pd(e0, e4, c1);
        const __m256d c2 = _mm256_cmp_pd(e8, best1, _CMP_GT_OQ);
        const __m256d best2 = _mm256_blendv_pd(best1, e8, c2);
        const __m256d sel3 = _mm256_cmp_pd(trace, best2, _CMP_GT_OQ);
        const __m256d sel2 = _mm256_andnot_pd(sel3, c2);
        const __m256d sel1 = _mm256_andnot_pd(sel3, _mm256_andnot_pd(c2, c1));
        const __m256d sel0 = _mm256_andnot_pd(_mm256_or_pd(_mm256_or_pd(sel1, sel2), sel3), all);
        const __m256d omt = _mm256_sub_pd(one, trace);
        const __m256d v0 = _mm256_sub_pd(e7, e5), v1 = _mm256_sub_pd(e2, e6), v2 = _mm256_sub_pd(e3, e1);
        const __m256d v3 = _mm256_add_pd(one, trace);
        const __m256d v4 = _mm256_add_pd(omt, _mm256_mul_pd(two, e0));
        const __m256d v5 = _mm256_add_pd(omt, _mm256_mul_pd(two, e4));
        const __m256d v6 = _mm256_add_pd(omt, _mm256_mul_pd(two, e8));
        const __m256d v7 = _mm256_add_pd(e3, e1), v8 = _mm256_add_pd(e6, e2), v9 = _mm256_add_pd(e7, e5);
        // Branch 0: (v4, v7, v8, v0); 1: (v7, v5, v9, v1); 2: (v8, v9, v6, v2);
        // trace: (v0, v1, v2, v3).
        __m256d x = pick(v4, v7, v8, v0, sel0, sel1, sel2, sel3), y = pick(v7, v5, v9, v1, sel0, sel1, sel2, sel3),
                z = pick(v8, v9, v6, v2, sel0, sel1, sel2, sel3), w = pick(v0, v1, v2, v3, sel0, sel1, sel2, sel3);
        const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)),
                                                      _mm256_mul_pd(z, z)),
                                        _mm256_mul_pd(w, w));
        const __m256d nonzero = _mm256_cmp_pd(s, zero, _CMP_NEQ_UQ);  // NaN counts as not 0
        const __m256d norm = _mm256_sqrt_pd(s);
        if (_mm256_movemask_pd(nonzero) == 0xF) {  // the usual case: no row is left as computed
            x = _mm256_div_pd(x, norm);
            y = _mm256_div_pd(y, norm);
            z = _mm256_div_pd(z, norm);
            w = _mm256_div_pd(w, norm);
        } else {
            x = _mm256_blendv_pd(x, _mm256_div_pd(x, norm), nonzero);
            y = _mm256_blendv_pd(y, _mm256_div_pd(y, norm), nonzero);
            z = _mm256_blendv_pd(z, _mm256_div_pd(z, norm), nonzero);
            w = _mm256_blendv_pd(w, _mm256_div_pd(w, norm), nonzero);
        }
        store4x4(q + 4 * i, x, y, z, w);
    }
    return scalar_range(i, n, data, ms, 24, 8, validate, q, where);
}

#endif

}  // namespace

MatrixScan matrices_to_quats(std::ptrdiff_t n, const char* data, std::ptrdiff_t ms, std::ptrdiff_t rs,
                             std::ptrdiff_t cs, bool validate, double* q, std::ptrdiff_t* where) noexcept {
#if GK_VECTOR_X86
    if (rs == 24 && cs == 8 && n >= 4 && have_avx2()) return matrices_avx2(n, data, ms, validate, q, where);
#endif
    return scalar_range(0, n, data, ms, rs, cs, validate, q, where);
}

}  // namespace gk::kern
