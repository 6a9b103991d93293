// Angles row by row (rotation angles, relative angles, Euler and Davenport
// angles), with AVX2 paths chosen at run time.
//
// The angles need atan2 (and hypot) from the C library, which no vector code
// may replace.  Everything around those calls (products, sums of squares,
// square roots, the gimbal-lock logic, the wrapping into [-pi, pi]) is
// computed four rows at a time with the scalar forms' operations in the same
// order, so both paths give the same bits.
#include "kernels/angle_rows.h"

#include <algorithm>
#include <cmath>

#include "kernels/angles.h"
#include "kernels/rotate.h"

#include "kernels/simd.h"

namespace gk::kern {

namespace {

constexpr std::ptrdiff_t kBlock = 64;  // rows per block, a multiple of 4

#if GK_VECTOR_X86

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

// ---------------------------------------------------------------------------
// Euler and Davenport angles

GK_AVX2 inline __m256d vabs(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// v < -pi ? v + 2 pi : (v > pi ? v - 2 pi : v), lane by lane.
GK_AVX2 inline __m256d wrap(__m256d v) {
    const __m256d pi = _mm256_set1_pd(kPi), two_pi = _mm256_set1_pd(2 * kPi);
    const __m256d r = _mm256_blendv_pd(v, _mm256_sub_pd(v, two_pi), _mm256_cmp_pd(v, pi, _CMP_GT_OQ));
    return _mm256_blendv_pd(r, _mm256_add_pd(v, two_pi), _mm256_cmp_pd(v, _mm256_sub_pd(_mm256_setzero_pd(), pi),
                                                                         _CMP_LT_OQ));
}

// The library calls of angles_from_quat_terms for four rows of terms:
// t = 2 atan2(hypot(c, d), hypot(a, b)), atan2(b, a), atan2(d, c).
struct Calls4 {
    alignas(32) double t[4], half_sum[4], half_diff[4];
};

GK_AVX2 inline void library_calls(__m256d a, __m256d b, __m256d c, __m256d d, Calls4& r) {
    alignas(32) double ta[4], tb[4], tc[4], td[4];
    _mm256_store_pd(ta, a);
    _mm256_store_pd(tb, b);
    _mm256_store_pd(tc, c);
    _mm256_store_pd(td, d);
    for (int k = 0; k < 4; ++k) {
        r.t[k] = 2 * std::atan2(std::hypot(tc[k], td[k]), std::hypot(ta[k], tb[k]));
        r.half_sum[k] = std::atan2(tb[k], ta[k]);
        r.half_diff[k] = std::atan2(td[k], tc[k]);
    }
}

// finish_angles for four rows into out (four rows of three); returns the
// number of rows in gimbal lock.  `negate_middle` is davenport_row's last
// step.
GK_AVX2 inline int finish4(const Calls4& r, bool extrinsic, bool symmetric, double sign, double offset,
                           bool negate_middle, double* out) {
    const __m256d t = _mm256_load_pd(r.t), hs = _mm256_load_pd(r.half_sum), hd = _mm256_load_pd(r.half_diff);
    const __m256d tol = _mm256_set1_pd(kGimbalTol);
    const __m256d near_zero = _mm256_cmp_pd(vabs(t), tol, _CMP_LE_OQ);
    const __m256d gimbal =
        _mm256_or_pd(near_zero, _mm256_cmp_pd(vabs(_mm256_sub_pd(t, _mm256_set1_pd(kPi))), tol, _CMP_LE_OQ));
    const __m256d diff = _mm256_sub_pd(hs, hd), sum = _mm256_add_pd(hs, hd);
    const __m256d locked_first = _mm256_blendv_pd(_mm256_mul_pd(_mm256_set1_pd(extrinsic ? -2.0 : 2.0), hd),
                                                  _mm256_mul_pd(_mm256_set1_pd(2.0), hs), near_zero);
    __m256d e0 = _mm256_blendv_pd(extrinsic ? diff : sum, locked_first, gimbal);
    __m256d e1 = t;
    __m256d e2 = _mm256_blendv_pd(extrinsic ? sum : diff, _mm256_setzero_pd(), gimbal);
    if (!symmetric) {
        if (extrinsic)
            e2 = _mm256_mul_pd(_mm256_set1_pd(sign), e2);
        else
            e0 = _mm256_mul_pd(_mm256_set1_pd(sign), e0);
        e1 = _mm256_sub_pd(e1, _mm256_set1_pd(offset));
    }
    e0 = wrap(e0);
    e1 = wrap(e1);
    e2 = wrap(e2);
    if (negate_middle) e1 = _mm256_xor_pd(e1, _mm256_set1_pd(-0.0));
    store3x4(out, e0, e1, e2);
    return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(gimbal)));
}

GK_AVX2 std::ptrdiff_t euler_rows_avx2(const EulerTerms& e, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                                       double* out) {
    const __m256d sign = _mm256_set1_pd(static_cast<double>(e.sign));
    std::ptrdiff_t gimbal = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d c[4];
        load4x4(q + i * rs, rs, c[0], c[1], c[2], c[3]);
        __m256d a, b, cc, d;
        if (e.symmetric) {
            a = c[3];
            b = c[e.i];
            cc = c[e.j];
            d = _mm256_mul_pd(c[e.k], sign);
        } else {
            a = _mm256_sub_pd(c[3], c[e.j]);
            b = _mm256_add_pd(c[e.i], _mm256_mul_pd(c[e.k], sign));
            cc = _mm256_add_pd(c[3], c[e.j]);
            d = _mm256_sub_pd(_mm256_mul_pd(c[e.k], sign), c[e.i]);
        }
        Calls4 r;
        library_calls(a, b, cc, d, r);
        gimbal += finish4(r, e.extrinsic, e.symmetric, static_cast<double>(e.sign), kPi / 2, false, out + 3 * i);
    }
    for (; i < n; ++i) gimbal += euler_row(e, reinterpret_cast<const double*>(q + i * rs), out + 3 * i);
    return gimbal;
}

// kern::dot3 of (s0, s1, s2) with v, lane by lane.
GK_AVX2 inline __m256d dot3v(__m256d s0, __m256d s1, __m256d s2, const __m256d* v) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(s0, v[0]), _mm256_mul_pd(s1, v[1])), _mm256_mul_pd(s2, v[2]));
}

GK_AVX2 std::ptrdiff_t davenport_rows_avx2(const DavenportFrame& f, std::ptrdiff_t n, const char* q,
                                           std::ptrdiff_t rs, double* out) {
    const __m256d p0 = _mm256_set1_pd(f.q_lambda[0]), p1 = _mm256_set1_pd(f.q_lambda[1]),
                  p2 = _mm256_set1_pd(f.q_lambda[2]), p3 = _mm256_set1_pd(f.q_lambda[3]);
    __m256d n1[3], n2[3], nc[3];
    for (int k = 0; k < 3; ++k) {
        n1[k] = _mm256_set1_pd(f.n1[k]);
        n2[k] = _mm256_set1_pd(f.n2[k]);
        nc[k] = _mm256_set1_pd(f.n_cross[k]);
    }
    std::ptrdiff_t gimbal = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d q0, q1, q2, q3;
        load4x4(q + i * rs, rs, q0, q1, q2, q3);
        __m256d s0, s1, s2, s3;
        compose4(p0, p1, p2, p3, q0, q1, q2, q3, s0, s1, s2, s3);  // q_lambda ⊗ q
        Calls4 r;
        library_calls(s3, dot3v(s0, s1, s2, n1), dot3v(s0, s1, s2, n2), dot3v(s0, s1, s2, nc), r);
        gimbal += finish4(r, f.extrinsic, false, 1.0, f.lambda, f.negative, out + 3 * i);
    }
    for (; i < n; ++i) gimbal += davenport_row(f, reinterpret_cast<const double*>(q + i * rs), out + 3 * i);
    return gimbal;
}

#endif

}  // namespace

void rotation_angles(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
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
#if GK_VECTOR_X86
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

namespace gk::kern {

std::ptrdiff_t euler_rows(const EulerTerms& e, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                          std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
    if (cs == 8 && n >= 4 && have_avx2()) return euler_rows_avx2(e, n, q, rs, out);
#endif
    std::ptrdiff_t gimbal = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double r[4];
        load4(q + i * rs, cs, r);
        gimbal += euler_row(e, r, out + 3 * i);
    }
    return gimbal;
}

std::ptrdiff_t davenport_rows(const DavenportFrame& f, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                              std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
    if (cs == 8 && n >= 4 && have_avx2()) return davenport_rows_avx2(f, n, q, rs, out);
#endif
    std::ptrdiff_t gimbal = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double r[4];
        load4(q + i * rs, cs, r);
        gimbal += davenport_row(f, r, out + 3 * i);
    }
    return gimbal;
}

}  // namespace gk::kern
