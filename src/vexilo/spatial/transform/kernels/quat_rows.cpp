// Quaternion row loops and row-wise products (see quat.h), with AVX2 paths
// chosen at run time.
//
// Four rows at a time are transposed into lanes (one lane per row), computed
// with exactly the scalar forms' operations in the same order (no fused
// multiply-add; square root and division are correctly rounded either way),
// and transposed back.  Sign changes are sign-bit flips on both paths.  The
// rows left over after the last group of four take the scalar form.
#include "kernels/quat.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

#if GK_VECTOR_X86

// Only the top bit of each lane is set, so XOR with it negates a lane exactly, zeros and NaNs
// included, where subtracting from zero would turn 0.0 into 0.0 rather than -0.0.
GK_AVX2 inline __m256d sign_mask() { return _mm256_set1_pd(-0.0); }

// Returns false as soon as the scalar form rejects a group, leaving later rows of out unwritten.
// Columns must be contiguous, since whole rows are loaded as four doubles.
GK_AVX2 bool quat_rows_avx2(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, bool scalar_first,
                            bool normalize, double* out) {
    std::ptrdiff_t i = 0;
    if (!normalize) {
        // A copy, rolled from (w, x, y, z) when scalar_first.
        for (; i < n; ++i) {
            __m256d r = _mm256_loadu_pd(reinterpret_cast<const double*>(src + i * rs));
            // Lane 0 takes source lane 1, lane 1 takes 2, lane 2 takes 3 and lane 3 takes 0, so a
            // stored (w, x, y, z) = (1, 2, 3, 4) comes out as (2, 3, 4, 1).
            if (scalar_first) r = _mm256_permute4x64_pd(r, _MM_SHUFFLE(0, 3, 2, 1));
            _mm256_storeu_pd(out + 4 * i, r);
        }
        // A plain copy judges no norms, so it cannot fail.
        return true;
    }
    // The smallest normal and the largest finite double: the closed range in which a squared norm
    // may be used directly.
    const __m256d tiny = _mm256_set1_pd(0x1p-1022), huge = _mm256_set1_pd(0x1.fffffffffffffp+1023);
    for (; i + 4 <= n; i += 4) {
        __m256d a, b, c, d;
        load4x4(src + i * rs, rs, a, b, c, d);
        __m256d x = a, y = b, z = c, w = d;
        // The loaded lanes follow storage order, so for scalar-first input the first column is w.
        // Renaming the registers here replaces the per-row permutation of the copy path.
        if (scalar_first) x = b, y = c, z = d, w = a;
        const __m256d s = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z)),
            _mm256_mul_pd(w, w));
        // Rows whose squared norm is not normal and finite (0, NaN, overflow,
        // underflow) are the scalar form's to judge.
        if (_mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(s, tiny, _CMP_NGE_UQ), _mm256_cmp_pd(s, huge, _CMP_GT_OQ)))) {
            // One odd lane sends the whole group to the scalar form: squared norms 1, 1, 0, 1
            // recompute all four rows. The row range is absolute, so src and out are passed
            // without an offset.
            if (!quat_rows_scalar(i, i + 4, src, rs, 8, scalar_first, true, out)) return false;
            continue;
        }
        const __m256d norm = _mm256_sqrt_pd(s);
        store4x4(out + 4 * i, _mm256_div_pd(x, norm), _mm256_div_pd(y, norm), _mm256_div_pd(z, norm),
                 _mm256_div_pd(w, norm));
    }
    // Takes the last n % 4 rows, or all of them when n < 4. With n = 10 the loop stops at i = 8
    // and rows 8 and 9 are done here, their verdict becoming the result.
    return quat_rows_scalar(i, n, src, rs, 8, scalar_first, true, out);
}

GK_AVX2 void conjugate_rows_avx2(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, double* out) {
    // The arguments run from the highest lane down, so the 0.0 falls on w and the three sign bits
    // on x, y and z: (1, 2, 3, 4) becomes (-1, -2, -3, 4).
    const __m256d flip = _mm256_set_pd(0.0, -0.0, -0.0, -0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        _mm256_storeu_pd(out + 4 * i,
                         _mm256_xor_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(src + i * rs)), flip));
}

GK_AVX2 void as_quat_rows_avx2(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, bool canonical,
                               bool scalar_first, double* out) {
    std::ptrdiff_t i = 0;
    if (!canonical) {
        for (; i < n; ++i) {
            __m256d r = _mm256_loadu_pd(reinterpret_cast<const double*>(src + i * rs));
            // The reverse of the roll in quat_rows_avx2: (x, y, z, w) = (1, 2, 3, 4) is written as
            // (4, 1, 2, 3).
            if (scalar_first) r = _mm256_permute4x64_pd(r, _MM_SHUFFLE(2, 1, 0, 3));
            _mm256_storeu_pd(out + 4 * i, r);
        }
        return;
    }
    const __m256d zero = _mm256_setzero_pd(), sign = sign_mask();
    for (; i + 4 <= n; i += 4) {
        __m256d x, y, z, w;
        load4x4(src + i * rs, rs, x, y, z, w);
        // canonical_flip, lane by lane (ordered comparisons: NaN is false).
        const __m256d lt_x = _mm256_cmp_pd(x, zero, _CMP_LT_OQ), eq_x = _mm256_cmp_pd(x, zero, _CMP_EQ_OQ);
        const __m256d lt_y = _mm256_cmp_pd(y, zero, _CMP_LT_OQ), eq_y = _mm256_cmp_pd(y, zero, _CMP_EQ_OQ);
        const __m256d lt_z = _mm256_cmp_pd(z, zero, _CMP_LT_OQ);
        const __m256d lt_w = _mm256_cmp_pd(w, zero, _CMP_LT_OQ), eq_w = _mm256_cmp_pd(w, zero, _CMP_EQ_OQ);
        // True where the first non-zero of x, y, z is negative; it matters only when w is zero, as
        // the sign of w decides otherwise. For (0, -0.5, 0.5, 0), eq_x and lt_y hold, so the row
        // is flipped to (-0, 0.5, -0.5, -0).
        const __m256d tie =
            _mm256_or_pd(lt_x, _mm256_and_pd(eq_x, _mm256_or_pd(lt_y, _mm256_and_pd(eq_y, lt_z))));
        // The all-ones or all-zeros comparison mask is cut down to a sign bit or nothing, so the
        // XORs below negate a whole quaternion or leave it untouched, without a branch.
        const __m256d bits = _mm256_and_pd(_mm256_or_pd(lt_w, _mm256_and_pd(eq_w, tie)), sign);
        x = _mm256_xor_pd(x, bits);
        y = _mm256_xor_pd(y, bits);
        z = _mm256_xor_pd(z, bits);
        w = _mm256_xor_pd(w, bits);
        if (scalar_first)
            store4x4(out + 4 * i, w, x, y, z);
        else
            store4x4(out + 4 * i, x, y, z, w);
    }
    // canonical is passed as a literal true because the other case has already returned.
    as_quat_rows_scalar(i, n, src, rs, 8, true, scalar_first, out);
}

// With s = 1 + |p|^2, the vector part is 2p / s and the scalar part (2 - s) / s, which equals (1 -
// |p|^2) / s. For p = (1, 0, 0), s is 2 and the result is (1, 0, 0, 0); a zero p gives the
// identity.
GK_AVX2 void mrp_to_quat_avx2(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, double* out) {
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d p0, p1, p2;
        load3x4(src + i * rs, rs, p0, p1, p2);
        // The one is added last, after the squares from the left; regrouping the sum could change
        // its rounding and so break agreement with the scalar rows.
        const __m256d s = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p0, p0), _mm256_mul_pd(p1, p1)), _mm256_mul_pd(p2, p2)),
            one);
        store4x4(out + 4 * i, _mm256_div_pd(_mm256_mul_pd(two, p0), s), _mm256_div_pd(_mm256_mul_pd(two, p1), s),
                 _mm256_div_pd(_mm256_mul_pd(two, p2), s), _mm256_div_pd(_mm256_sub_pd(two, s), s));
    }
    mrp_rows_scalar(i, n, src, rs, 8, out);
}

GK_AVX2 void quat_to_mrp_avx2(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, double* out) {
    const __m256d one = _mm256_set1_pd(1.0), minus_one = _mm256_set1_pd(-1.0), zero = _mm256_setzero_pd();
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d x, y, z, w;
        load4x4(src + i * rs, rs, x, y, z, w);
        // Using -q where w < 0 makes the denominator 1 + |w|, at least 1, so it cannot vanish near
        // w = -1. For (0, 0, 0.6, -0.8) the result is (0, 0, -0.6 / 1.8). A NaN w compares false
        // and carries through the division.
        const __m256d sign = _mm256_blendv_pd(one, minus_one, _mm256_cmp_pd(w, zero, _CMP_LT_OQ));
        const __m256d denominator = _mm256_add_pd(one, _mm256_mul_pd(sign, w));
        store3x4(out + 3 * i, _mm256_div_pd(_mm256_mul_pd(sign, x), denominator),
                 _mm256_div_pd(_mm256_mul_pd(sign, y), denominator),
                 _mm256_div_pd(_mm256_mul_pd(sign, z), denominator));
    }
    quat_mrp_rows_scalar(i, n, src, rs, 8, out);
}

GK_AVX2 void identity_rows_avx2(std::ptrdiff_t count, double* out) {
    // Highest lane first again: each row is stored as (0, 0, 0, 1), scalar last.
    const __m256d e = _mm256_set_pd(1.0, 0.0, 0.0, 0.0);
    for (std::ptrdiff_t i = 0; i < count; ++i) _mm256_storeu_pd(out + 4 * i, e);
}

#endif

// The vector paths read four contiguous columns (three for MRPs).
inline bool vector_rows(std::ptrdiff_t cs) noexcept {
#if GK_VECTOR_X86
    // cs is the step between columns in bytes, so 8 means adjacent doubles. The row step is not
    // restricted.
    return cs == 8 && have_avx2();
#else
    (void)cs;
    return false;
#endif
}

}  // namespace

bool quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scalar_first,
               bool normalize, double* out) noexcept {
#if GK_VECTOR_X86
    // The preprocessor guard is needed besides the test, because the AVX2 function is not declared
    // in builds without GK_VECTOR_X86.
    if (vector_rows(cs)) return quat_rows_avx2(n, src, rs, scalar_first, normalize, out);
#endif
    return quat_rows_scalar(0, n, src, rs, cs, scalar_first, normalize, out);
}

void conjugate_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, double* out) noexcept {
#if GK_VECTOR_X86
    // There is no column step to check: the rows must already be contiguous, and passing 8 leaves
    // only the CPU test.
    if (vector_rows(8)) return conjugate_rows_avx2(n, src, rs, out);
#endif
    conjugate_rows_scalar(0, n, src, rs, out);
}

void as_quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, bool canonical,
                  bool scalar_first, double* out) noexcept {
#if GK_VECTOR_X86
    if (vector_rows(cs)) return as_quat_rows_avx2(n, src, rs, canonical, scalar_first, out);
#endif
    as_quat_rows_scalar(0, n, src, rs, cs, canonical, scalar_first, out);
}

void mrp_to_quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
    if (vector_rows(cs)) return mrp_to_quat_avx2(n, src, rs, out);
#endif
    mrp_rows_scalar(0, n, src, rs, cs, out);
}

void quat_to_mrp_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
    if (vector_rows(cs)) return quat_to_mrp_avx2(n, src, rs, out);
#endif
    quat_mrp_rows_scalar(0, n, src, rs, cs, out);
}

void identity_rows(std::ptrdiff_t count, double* out) noexcept {
#if GK_VECTOR_X86
    // No input is read, so the literal 8 reduces this to the CPU test as well.
    if (vector_rows(8)) return identity_rows_avx2(count, out);
#endif
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        out[4 * i + 0] = 0.0;
        out[4 * i + 1] = 0.0;
        out[4 * i + 2] = 0.0;
        out[4 * i + 3] = 1.0;
    }
}

// ---------------------------------------------------------------------------
// Products (compose_rows)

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
        // With a step of 0 both the offset and the stride vanish, so all four lanes hold the same
        // broadcast row.
        load4x4(p + i * prs, prs, px, py, pz, pw);
        load4x4(q + i * qrs, qrs, qx, qy, qz, qw);
        __m256d rx, ry, rz, rw;
        compose4(px, py, pz, pw, qx, qy, qz, qw, rx, ry, rz, rw);
        if (Wide)
            store4x4_wide(out + 4 * i, rx, ry, rz, rw);
        else
            store4x4(out + 4 * i, rx, ry, rz, rw);
    }
    // At most three rows remain, and they take the one-row product.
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
    // Below four rows no group would fill, so short calls go straight to the general loop, as do
    // calls with spaced columns on either side.
    if (pcs == 8 && qcs == 8 && n >= 4 && have_avx2()) {
        // The store form depends on the total row count and is fixed for the whole call, as a
        // template argument rather than a test in each group.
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
