// Angles row by row (rotation angles, relative angles, Euler and Davenport
// angles), with AVX2 paths chosen at run time.
//
// The rows are taken a block at a time: everything before the elementary
// functions (products, sums of squares, square roots, the terms) is computed
// four rows to a lane vector into block buffers, the functions run over the
// whole buffers (vm's block forms, which vectorise them), and everything
// after them (the gimbal-lock logic, the wrapping into [-pi, pi]) runs in
// lanes again.  Every step is the scalar form's operation in the same order
// and the block forms give the scalar functions' bits, so both paths agree
// bit for bit.
#include "kernels/angle_rows.h"

#include <algorithm>
#include <cmath>

#include "kernels/angles.h"
#include "kernels/rotate.h"

#include "kernels/simd.h"
#include "kernels/vmath.h"
#include "kernels/vmath_lanes.h"

namespace gk::kern {

namespace {

constexpr std::ptrdiff_t kBlock = 256;  // rows per block, a multiple of 4

#if GK_VECTOR_X86

// The vector part's scaled norm and |w| of four rows, into r and aw.
GK_AVX2 inline void norms4(__m256d x, __m256d y, __m256d z, __m256d w, double* r, double* aw) {
    _mm256_store_pd(r, norm3_scaled4(x, y, z));
    _mm256_store_pd(aw, vabs(w));
}

// Four relative rotations p ⊗ conj(q) as lanes: rows of four contiguous
// doubles at p and q (row steps prs, qrs), the conjugate by sign flips.
GK_AVX2 inline void relative4(const char* p, std::ptrdiff_t prs, const char* q, std::ptrdiff_t qrs, __m256d& rx,
                              __m256d& ry, __m256d& rz, __m256d& rw) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d px, py, pz, pw, qx, qy, qz, qw;
    load4x4(p, prs, px, py, pz, pw);
    load4x4(q, qrs, qx, qy, qz, qw);
    compose4(px, py, pz, pw, _mm256_xor_pd(qx, sign), _mm256_xor_pd(qy, sign), _mm256_xor_pd(qz, sign), qw, rx, ry,
             rz, rw);
}

// out[k] = 2 atan2(r[k], aw[k]) for k < m, m a multiple of 4.
GK_AVX2 inline void angles_of(std::ptrdiff_t m, const double* r, const double* aw, double* out) {
    vm::atan2_block(r, aw, out, m);
    const __m256d two = _mm256_set1_pd(2.0);
    for (std::ptrdiff_t k = 0; k < m; k += 4) _mm256_storeu_pd(out + k, _mm256_mul_pd(two, _mm256_loadu_pd(out + k)));
}

// Rows in whole groups of four from row i on, at most kBlock.
inline std::ptrdiff_t block_rows(std::ptrdiff_t n, std::ptrdiff_t i) {
    return std::min(kBlock, (n - i) & ~std::ptrdiff_t(3));
}

GK_AVX2 void rotation_angles_avx2(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, double* out) {
    alignas(32) double r[kBlock], aw[kBlock];
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i);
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
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d rx, ry, rz, rw;
            relative4(p + (i + k) * prs, prs, q + (i + k) * qrs, qrs, rx, ry, rz, rw);
            norms4(rx, ry, rz, rw, r + k, aw + k);
        }
        angles_of(m, r, aw, out + i);
        i += m;
    }
    for (; i < n; ++i)
        out[i] = relative_angle(reinterpret_cast<const double*>(p + i * prs),
                                reinterpret_cast<const double*>(q + i * qrs));
}

#if defined(GK_VM_X86)
// Eight C-contiguous rows of four doubles -> the four component lanes.
GK_VM_AVX512 inline void load8x4(const double* p, vm::ln::F8& x, vm::ln::F8& y, vm::ln::F8& z, vm::ln::F8& w) {
    const __m512d a = _mm512_loadu_pd(p), b = _mm512_loadu_pd(p + 8);
    const __m512d c = _mm512_loadu_pd(p + 16), d = _mm512_loadu_pd(p + 24);
    const __m512i lo = _mm512_set_epi64(13, 9, 5, 1, 12, 8, 4, 0), hi = _mm512_set_epi64(15, 11, 7, 3, 14, 10, 6, 2);
    const __m512d xy0 = _mm512_permutex2var_pd(a, lo, b), zw0 = _mm512_permutex2var_pd(a, hi, b);
    const __m512d xy1 = _mm512_permutex2var_pd(c, lo, d), zw1 = _mm512_permutex2var_pd(c, hi, d);
    // Low and high halves joined by permutes (GCC 12 warns spuriously on
    // the 128-bit-lane shuffle).
    const __m512i l = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), h = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    x.v = _mm512_permutex2var_pd(xy0, l, xy1);
    y.v = _mm512_permutex2var_pd(xy0, h, xy1);
    z.v = _mm512_permutex2var_pd(zw0, l, zw1);
    w.v = _mm512_permutex2var_pd(zw0, h, zw1);
}

// kern::norm3_scaled in eight lanes; where every lane's largest component
// is in range the scale is 1 and is skipped (the same bits).
GK_VM_AVX512 inline vm::ln::F8 norm3_scaled8(vm::ln::F8 x, vm::ln::F8 y, vm::ln::F8 z) {
    using F = vm::ln::F8;
    using vm::ln::C;
    const F ax = vm::ln::vabs(x), ay = vm::ln::vabs(y), az = vm::ln::vabs(z);
    F m = select(ax > ay, ax, ay);
    m = select(m > az, m, az);
    const auto tiny = m < C<F>(kNormTiny), huge = m > C<F>(kNormHuge);
    if (!any(tiny | huge)) return vsqrt((x * x + y * y) + z * z);
    const F s = select(tiny, C<F>(kNormUp), select(huge, C<F>(kNormDown), C<F>(1.0)));
    const F u = select(tiny, C<F>(kNormDown), select(huge, C<F>(kNormUp), C<F>(1.0)));
    x = x * s;
    y = y * s;
    z = z * s;
    return vsqrt((x * x + y * y) + z * z) * u;
}

// rotation_angle of C-contiguous rows, eight to a vector, a block at a time:
// the norms and |w| into buffers, then the arc tangents over the buffers
// while the next block's rows are fetched (a single pass, with its square
// root and division on one divider, runs slower); the rows left over one
// by one.
GK_VM_AVX512 GK_VM_FLATTEN void rotation_angles_avx512(std::ptrdiff_t n, const double* q, double* out) {
    using F = vm::ln::F8;
    alignas(64) double r[kBlock], aw[kBlock];
    std::ptrdiff_t i = 0;
    while (n - i >= 8) {
        const std::ptrdiff_t m = std::min(kBlock, (n - i) & ~std::ptrdiff_t(7));
        const double* p = q + 4 * i;
        for (std::ptrdiff_t k = 0; k < m; k += 8) {
            F x, y, z, w;
            load8x4(p + 4 * k, x, y, z, w);
            store(r + k, norm3_scaled8(x, y, z));
            store(aw + k, vm::ln::vabs(w));
        }
        // The next block starts at p + 4 m: its 4 m doubles are m / 2 lines.
        const char* next = reinterpret_cast<const char*>(p + 4 * m);
        const std::ptrdiff_t ahead = std::min(m, (n - i - m) & ~std::ptrdiff_t(7));
        for (std::ptrdiff_t k = 0; k < m; k += 8) {
            if (k < ahead) {
                _mm_prefetch(next + 32 * k, _MM_HINT_T0);
                _mm_prefetch(next + 32 * k + 64, _MM_HINT_T0);
                _mm_prefetch(next + 32 * k + 128, _MM_HINT_T0);
                _mm_prefetch(next + 32 * k + 192, _MM_HINT_T0);
            }
            const F a = vm::ln::atan2_q1_l(load(static_cast<F*>(nullptr), r + k), load(static_cast<F*>(nullptr), aw + k));
            store(out + i + k, vm::ln::C<F>(2.0) * a);
        }
        i += m;
    }
    for (; i < n; ++i) out[i] = rotation_angle(q + 4 * i);
}
#endif

// Bounds for deciding `angle < tol` from the relative rotation's squared
// vector norm s and squared scalar part w2 alone.  The angle is
// 2 atan(sqrt(s / w2)), so for tol < pi it lies below tol exactly when
// s < tan^2(tol / 2) w2.  With k_lo and k_hi that bound taken at tol (1 -+
// 2^-30) and widened by 2^-40, s < k_lo w2 puts the exact angle below
// tol (1 - 2^-30), which no rounding of the computed one (a few ulps) can
// lift to tol, and s > k_hi w2 puts it above; both tests are trusted only
// where k w2 is a normal number far from underflow (2^-960), so that the
// roundings of s and w2 are relative.  Rows between the bounds, and rows
// with zeros, infinities or NaNs, take the computed angle.
struct BelowBounds {
    bool usable = false;  // tol in [1e-150, 3]: tan^2 neither underflows nor nears pi
    double k_lo = 0, k_hi = 0;
};

inline BelowBounds below_bounds(double tol) {
    BelowBounds b;
    if (!(tol >= 1e-150 && tol <= 3.0)) return b;
    double s, c;
    vm::sincos(tol * (1 - 0x1p-30) * 0.5, &s, &c);
    const double t_lo = s / c;
    vm::sincos(tol * (1 + 0x1p-30) * 0.5, &s, &c);
    const double t_hi = s / c;
    b.k_lo = t_lo * t_lo * (1 - 0x1p-40);
    b.k_hi = t_hi * t_hi * (1 + 0x1p-40);
    b.usable = true;
    return b;
}

GK_AVX2 void relative_angles_below_avx2(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, const char* q,
                                        std::ptrdiff_t qrs, double tol, const BelowBounds& bb,
                                        unsigned char* below) {
    alignas(32) double r[kBlock], aw[kBlock];
    int idx[kBlock];
    const __m256d k_lo = _mm256_set1_pd(bb.k_lo), k_hi = _mm256_set1_pd(bb.k_hi),
                  least = _mm256_set1_pd(0x1p-960);
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i);
        std::ptrdiff_t count = 0;
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d rx, ry, rz, rw;
            relative4(p + (i + k) * prs, prs, q + (i + k) * qrs, qrs, rx, ry, rz, rw);
            const __m256d s = dot3v(rx, ry, rz, rx, ry, rz), w2 = _mm256_mul_pd(rw, rw);
            const __m256d lo = _mm256_mul_pd(k_lo, w2), hi = _mm256_mul_pd(k_hi, w2);
            const __m256d trusted = _mm256_cmp_pd(lo, least, _CMP_GE_OQ);
            const int yes = _mm256_movemask_pd(_mm256_and_pd(trusted, _mm256_cmp_pd(s, lo, _CMP_LT_OQ)));
            const int no = _mm256_movemask_pd(_mm256_and_pd(trusted, _mm256_cmp_pd(s, hi, _CMP_GT_OQ)));
            for (int l = 0; l < 4; ++l) below[i + k + l] = static_cast<unsigned char>((yes >> l) & 1);
            int open = ~(yes | no) & 0xF;
            if (!open) continue;
            alignas(32) double rv[4], awv[4];
            _mm256_store_pd(rv, norm3_scaled4(rx, ry, rz));
            _mm256_store_pd(awv, vabs(rw));
            for (; open; open &= open - 1) {
                const int l = __builtin_ctz(static_cast<unsigned>(open));
                r[count] = rv[l];
                aw[count] = awv[l];
                idx[count++] = static_cast<int>(k + l);
            }
        }
        if (count) {
            vm::atan2_block(r, aw, r, count);
            for (std::ptrdiff_t c = 0; c < count; ++c) below[i + idx[c]] = 2 * r[c] < tol;
        }
        i += m;
    }
    for (; i < n; ++i)
        below[i] = relative_angle(reinterpret_cast<const double*>(p + i * prs),
                                  reinterpret_cast<const double*>(q + i * qrs)) < tol;
}

// ---------------------------------------------------------------------------
// Euler and Davenport angles

// row_values with its five functions as lanes of two vectors (the two hypot,
// then the three atan2): one row waits on two evaluations instead of five.
// The lanes give the scalar forms' bits, whatever the other lanes hold.
GK_AVX2 GK_VM_FLATTEN RowValues row_values_avx2(double a, double b, double c, double d) noexcept {
    using F = vm::ln::F4;
    alignas(32) double h[4], r[4];
    store(h, vm::hypot_lanes(F{_mm256_set_pd(1.0, 1.0, a, c)}, F{_mm256_set_pd(1.0, 1.0, b, d)}));
    store(r, vm::atan2_lanes(F{_mm256_set_pd(1.0, d, b, h[0])}, F{_mm256_set_pd(1.0, c, a, h[1])}));
    return RowValues{h[0], h[1], r[0], r[1], r[2]};
}

// v < -pi ? v + 2 pi : (v > pi ? v - 2 pi : v), lane by lane.
GK_AVX2 inline __m256d wrap(__m256d v) {
    const __m256d pi = _mm256_set1_pd(kPi), two_pi = _mm256_set1_pd(2 * kPi);
    const __m256d r = _mm256_blendv_pd(v, _mm256_sub_pd(v, two_pi), _mm256_cmp_pd(v, pi, _CMP_GT_OQ));
    return _mm256_blendv_pd(r, _mm256_add_pd(v, two_pi), _mm256_cmp_pd(v, _mm256_sub_pd(_mm256_setzero_pd(), pi),
                                                                         _CMP_LT_OQ));
}

// A block of terms and what the elementary functions make of them.  After
// terms_to_angles: t holds atan2(y, x) (half the middle angle before the
// offset), b holds atan2(b, a) (half_sum) and d atan2(d, c) (half_diff).
struct TermBlock {
    alignas(32) double a[kBlock], b[kBlock], c[kBlock], d[kBlock];
    alignas(32) double y[kBlock], x[kBlock], t[kBlock];
};

GK_AVX2 inline void store_terms(TermBlock& tb, std::ptrdiff_t k, __m256d a, __m256d b, __m256d c, __m256d d) {
    _mm256_store_pd(tb.a + k, a);
    _mm256_store_pd(tb.b + k, b);
    _mm256_store_pd(tb.c + k, c);
    _mm256_store_pd(tb.d + k, d);
}

// y = hypot(c, d), x = hypot(a, b), then the three atan2 (see TermBlock).
inline void terms_to_angles(TermBlock& tb, std::ptrdiff_t m) {
    vm::hypot_block(tb.c, tb.d, tb.y, m);
    vm::hypot_block(tb.a, tb.b, tb.x, m);
    vm::atan2_block(tb.y, tb.x, tb.t, m);
    vm::atan2_block(tb.b, tb.a, tb.b, m);
    vm::atan2_block(tb.d, tb.c, tb.d, m);
}

// finish_angles for the four rows k..k+3 of the block into out (four rows
// of three); returns the number of rows in gimbal lock.  `negate_middle` is
// davenport_row's last step.  With `small` (asymmetric Euler sequences) the
// rows for which small_middle holds are marked in *small (bit l for row
// k + l).
GK_AVX2 inline int finish4(const TermBlock& tb, std::ptrdiff_t k, bool extrinsic, bool symmetric, double sign,
                           double offset, bool negate_middle, double* out, int* small = nullptr) {
    const __m256d t = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_load_pd(tb.t + k));
    const __m256d hs = _mm256_load_pd(tb.b + k), hd = _mm256_load_pd(tb.d + k);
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
    if (small) {
        const __m256d s = _mm256_add_pd(_mm256_load_pd(tb.y + k), _mm256_load_pd(tb.x + k));
        const __m256d ok = _mm256_and_pd(
            _mm256_cmp_pd(vabs(e1), _mm256_set1_pd(kSmallMiddle), _CMP_LT_OQ),
            _mm256_and_pd(_mm256_cmp_pd(s, _mm256_set1_pd(0x1p-1022), _CMP_GE_OQ),
                          _mm256_cmp_pd(s, _mm256_set1_pd(INFINITY), _CMP_LT_OQ)));
        *small = _mm256_movemask_pd(ok);
    }
    return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(gimbal)));
}

// euler_row's small-middle step for the rows the finishing marked (rare
// rows, near the identity): their arguments formed one by one from the
// quaternion (at q, row step rs), their atan2 taken as one block.
void mend_small_middles(const EulerTerms& e, const TermBlock& tb, const int* rows, std::ptrdiff_t count,
                        const char* q, std::ptrdiff_t rs, double* out) {
    alignas(32) double num[kBlock], den[kBlock];
    for (std::ptrdiff_t c = 0; c < count; ++c) {
        const std::ptrdiff_t r = rows[c];
        small_middle_args(e, reinterpret_cast<const double*>(q + r * rs), tb.y[r] + tb.x[r], num[c], den[c]);
    }
    vm::atan2_block(num, den, num, count);
    for (std::ptrdiff_t c = 0; c < count; ++c) {
        const double r = 2 * num[c];
        if (r == r) out[3 * rows[c] + 1] = r;
    }
}

GK_AVX2 std::ptrdiff_t euler_rows_avx2(const EulerTerms& e, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                                       double* out) {
    const __m256d sign = _mm256_set1_pd(static_cast<double>(e.sign));
    TermBlock tb;
    std::ptrdiff_t gimbal = 0, i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d c[4];
            load4x4(q + (i + k) * rs, rs, c[0], c[1], c[2], c[3]);
            const __m256d qk = _mm256_mul_pd(c[e.k], sign);
            if (e.symmetric) {
                store_terms(tb, k, c[3], c[e.i], c[e.j], qk);
            } else {
                store_terms(tb, k, _mm256_sub_pd(c[3], c[e.j]), _mm256_add_pd(c[e.i], qk),
                            _mm256_add_pd(c[3], c[e.j]), _mm256_sub_pd(qk, c[e.i]));
            }
        }
        terms_to_angles(tb, m);
        double* o = out + 3 * i;
        int rows[kBlock];
        std::ptrdiff_t count = 0;
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            int small = 0;
            gimbal += finish4(tb, k, e.extrinsic, e.symmetric, static_cast<double>(e.sign), kPi / 2, false, o + 3 * k,
                              e.symmetric ? nullptr : &small);
            for (; small; small &= small - 1) rows[count++] = static_cast<int>(k + __builtin_ctz(unsigned(small)));
        }
        if (count) mend_small_middles(e, tb, rows, count, q + i * rs, rs, o);
        i += m;
    }
    for (; i < n; ++i)
        gimbal += euler_row<row_values_avx2>(e, reinterpret_cast<const double*>(q + i * rs), out + 3 * i);
    return gimbal;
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
    TermBlock tb;
    std::ptrdiff_t gimbal = 0, i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d q0, q1, q2, q3;
            load4x4(q + (i + k) * rs, rs, q0, q1, q2, q3);
            __m256d s0, s1, s2, s3;
            compose4(p0, p1, p2, p3, q0, q1, q2, q3, s0, s1, s2, s3);  // q_lambda ⊗ q
            store_terms(tb, k, s3, dot3v(s0, s1, s2, n1[0], n1[1], n1[2]), dot3v(s0, s1, s2, n2[0], n2[1], n2[2]),
                        dot3v(s0, s1, s2, nc[0], nc[1], nc[2]));
        }
        terms_to_angles(tb, m);
        double* o = out + 3 * i;
        for (std::ptrdiff_t k = 0; k < m; k += 4)
            gimbal += finish4(tb, k, f.extrinsic, false, 1.0, f.lambda, f.negative, o + 3 * k);
        i += m;
    }
    for (; i < n; ++i)
        gimbal += davenport_row<row_values_avx2>(f, reinterpret_cast<const double*>(q + i * rs), out + 3 * i);
    return gimbal;
}

#endif

// The scalar loop shared by euler_rows and davenport_rows: row(terms, q, out)
// writes one row's three angles and says whether it was in gimbal lock.
template <class Terms, class Row>
std::ptrdiff_t angle_rows_scalar(const Terms& terms, Row row, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                                 std::ptrdiff_t cs, double* out) noexcept {
    std::ptrdiff_t gimbal = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double r[4];
        load4(q + i * rs, cs, r);
        gimbal += row(terms, r, out + 3 * i);
    }
    return gimbal;
}

}  // namespace

void rotation_angles(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
#if defined(GK_VM_X86)
    if (cs == 8 && rs == 32 && n >= 8 && have_avx512())
        return rotation_angles_avx512(n, reinterpret_cast<const double*>(q), out);
#endif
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

void relative_angles_below(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                           std::ptrdiff_t qrs, std::ptrdiff_t qcs, double tol, unsigned char* below) noexcept {
#if GK_VECTOR_X86
    if (pcs == 8 && qcs == 8 && n >= 4 && have_avx2()) {
        const BelowBounds bb = below_bounds(tol);
        if (bb.usable) return relative_angles_below_avx2(n, p, prs, q, qrs, tol, bb, below);
    }
#endif
    // The angles a block at a time, then compared.
    double angle[kBlock];
    for (std::ptrdiff_t i = 0; i < n; i += kBlock) {
        const std::ptrdiff_t m = std::min(kBlock, n - i);
        relative_angles(m, p + i * prs, prs, pcs, q + i * qrs, qrs, qcs, angle);
        for (std::ptrdiff_t k = 0; k < m; ++k) below[i + k] = angle[k] < tol;
    }
}

std::ptrdiff_t euler_rows(const EulerTerms& e, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                          std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
    if (have_avx2()) {
        if (cs == 8 && n >= 4) return euler_rows_avx2(e, n, q, rs, out);
        return angle_rows_scalar(e, euler_row<row_values_avx2>, n, q, rs, cs, out);
    }
#endif
    return angle_rows_scalar(e, euler_row<>, n, q, rs, cs, out);
}

std::ptrdiff_t davenport_rows(const DavenportFrame& f, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                              std::ptrdiff_t cs, double* out) noexcept {
#if GK_VECTOR_X86
    if (have_avx2()) {
        if (cs == 8 && n >= 4) return davenport_rows_avx2(f, n, q, rs, out);
        return angle_rows_scalar(f, davenport_row<row_values_avx2>, n, q, rs, cs, out);
    }
#endif
    return angle_rows_scalar(f, davenport_row<>, n, q, rs, cs, out);
}

}  // namespace gk::kern
