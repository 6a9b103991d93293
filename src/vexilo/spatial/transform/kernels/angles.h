// Angles of rotations row by row: rotation angles, the angles between two
// arrays of rotations, and Euler and Davenport angles: three angles from
// four terms of each quaternion, with gimbal-lock handling; the terms for
// coordinate-axis (Euler) sequences and the reduction of an arbitrary
// Davenport axis triple to them.  Pure C++.
//
// The rows are taken a block at a time: everything before the elementary
// functions (products, sums of squares, square roots, the terms) is computed
// in lanes into block buffers, the functions run over the whole buffers
// (their block forms), and everything after them (the gimbal-lock logic,
// the wrapping into [-pi, pi]) runs in lanes again.
//
// No rotation matrix is formed: the middle angle comes from the ratio of two
// magnitudes, the outer angles from the half-sum and half-difference of two
// atan2 angles.  The offset lambda adapts the middle angle to the angle
// between the first and the third axis (pi/2 for asymmetric Euler sequences).
#pragma once
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "kernels/constants.h"
#include "kernels/exact.h"
#include "kernels/lanes.h"
#include "kernels/loops.h"
#include "kernels/quat.h"
#include "kernels/rows.h"
#include "kernels/vec3.h"
#include "kernels/vmath.h"
#include "kernels/vmath_lanes.h"

namespace gk::kern {

// What an Euler axis sequence of three letters selects from each quaternion.
struct EulerTerms {
    int i, j, k;     // component indices
    bool symmetric;  // first and last axis equal
    int sign;        // +1 for a cyclic order of (x, y, z), else -1
    bool extrinsic;
};

// A Davenport axis triple reduced to the kernel's canonical form: the
// quaternion is first turned by lambda about n2 so that the first and the
// third axis become orthogonal.
struct DavenportFrame {
    double n1[3], n2[3], n_cross[3];
    double q_lambda[4];
    double lambda;
    bool negative;  // lambda came out negative: n2 flipped, middle angle negated
    bool extrinsic;
};

}  // namespace gk::kern

GK_KERN_BEGIN

constexpr double kGimbalTol = 1e-7;

// ---------------------------------------------------------------------------
// Rotation angles

// Rotation angle in [0, pi] of quaternions (x, y, z, w) of any norm, in
// lanes: q and -q give the same angle because |w| is used.  The vector
// part's norm is scaled before squaring, so tiny angles keep their
// relative accuracy.  The buffers hold that norm and |w|; the angle is
// 2 atan2(norm, |w|).
template <class L>
GK_AI void angle_terms(const L* q, double* r, double* aw) {
    ln::store(r, norm3_scaled(q[0], q[1], q[2]));
    ln::store(aw, ln::vabs(q[3]));
}

// out[k] = 2 atan2(r[k], aw[k]) for k < m (both arguments have clear sign
// bits: atan2's first-quadrant form); each(k) before the vector from k.
template <class B, class Each>
GK_AI void angles_of(std::ptrdiff_t m, const double* r, const double* aw, double* out, Each each) {
    auto angle = [](B y, B x) GK_AI_LAMBDA { return ln::C<B>(2.0) * ln::atan2_q1_l(y, x); };
    if constexpr (B::W == 1) {
        for (std::ptrdiff_t k = 0; k < m; ++k) out[k] = 2 * vm::atan2_q1(r[k], aw[k]);
    } else {
        std::ptrdiff_t k = 0;
        for (; k + B::W <= m; k += B::W) {
            each(k);
            ln::store(out + k,
                      angle(ln::load(static_cast<B*>(nullptr), r + k), ln::load(static_cast<B*>(nullptr), aw + k)));
        }
        if (k < m) ln::loop2<B>(angle, r + k, aw + k, out + k, m - k);
    }
}

// Relative rotations p ⊗ conj(q), in lanes (q's conjugate standing for its
// inverse, its signs flipped as inv flips them).
template <class L>
GK_AI void relative_rotation(const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q, std::ptrdiff_t qrs,
                             std::ptrdiff_t qcs, L* r) {
    L a[4], b[4];
    ln::load_rows<4>(p, prs, pcs, a);
    ln::load_rows<4>(q, qrs, qcs, b);
    b[0] = ln::neg(b[0]), b[1] = ln::neg(b[1]), b[2] = ln::neg(b[2]);
    compose(a, b, r);
}

// out[i] = the rotation angle of the quaternions rows(i, lane, v) writes
// into v, lanes from row i.
// ahead(j, count) may ask for rows j .. j + count - 1 of the next block
// while this block's arc tangents keep the memory idle.
template <class F, class Rows, class Ahead>
GK_AI void angles_of_rows(std::ptrdiff_t n, Rows rows, Ahead ahead, double* out) {
    alignas(64) double r[kBlock], aw[kBlock];
    blocks<F>(n, kBlock, [&](std::ptrdiff_t i, std::ptrdiff_t m, auto block_lane) GK_AI_LAMBDA {
        using B = decltype(block_lane);
        row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
            decltype(lane) v[4];
            rows(i + k, v);
            angle_terms(v, r + k, aw + k);
        });
        const std::ptrdiff_t next = std::min(kBlock, n - i - m);
        angles_of<B>(m, r, aw, out + i, [&](std::ptrdiff_t k) GK_AI_LAMBDA {
            if (k < next) ahead(i + m + k, std::min<std::ptrdiff_t>(B::W, next - k));
        });
    });
}

template <class F>
void rotation_angles(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
    // C-contiguous rows get a loop of their own, with the steps as constants:
    // the general row loads beside them cost registers in the common case.
    with_row_steps<4>(rs, cs, [&](auto row_step, auto col_step) GK_AI_LAMBDA {
        angles_of_rows<F>(
            n,
            [&](std::ptrdiff_t i, auto* v) GK_AI_LAMBDA { ln::load_rows<4>(q + i * row_step, row_step, col_step, v); },
            [&](std::ptrdiff_t j, std::ptrdiff_t count) GK_AI_LAMBDA {
                for (std::ptrdiff_t b = 0; b < count * row_step; b += 64) port::prefetch(q + j * row_step + b);
            },
            out);
    });
}

template <class F>
void relative_angles(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                     std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept {
    with_row_steps<4>(prs, pcs, qrs, qcs, [&](auto prs_, auto pcs_, auto qrs_, auto qcs_) GK_AI_LAMBDA {
        angles_of_rows<F>(
            n,
            [&](std::ptrdiff_t i, auto* v)
                GK_AI_LAMBDA { relative_rotation(p + i * prs_, prs_, pcs_, q + i * qrs_, qrs_, qcs_, v); },
            [](std::ptrdiff_t, std::ptrdiff_t) GK_AI_LAMBDA {}, out);
    });
}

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

inline BelowBounds below_bounds(double tol) noexcept {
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

template <class F>
void relative_angles_below(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                           std::ptrdiff_t qrs, std::ptrdiff_t qcs, double tol, unsigned char* below) noexcept {
    // Fewer rows than a vector: the one-lane instance, whose code is short
    // (this loop is not `blocks`, whose one-row case covers the others).
    if constexpr (F::W > 1)
        if (n < F::W) return relative_angles_below<ln::F1>(n, p, prs, pcs, q, qrs, qcs, tol, below);
    with_row_steps<4>(prs, pcs, qrs, qcs, [&](auto prs_, auto pcs_, auto qrs_, auto qcs_) GK_AI_LAMBDA {
        // The bounds cost two sincos: worth it from a few rows on.
        const BelowBounds bb = n >= 8 ? below_bounds(tol) : BelowBounds{};
        alignas(64) double r[kBlock], aw[kBlock];
        int idx[kBlock];
        for (std::ptrdiff_t i = 0; i < n; i += kBlock) {
            const std::ptrdiff_t m = std::min(kBlock, n - i);
            if (!bb.usable) {  // the angles, then compared
                relative_angles<F>(m, p + i * prs_, prs_, pcs_, q + i * qrs_, qrs_, qcs_, r);
                for (std::ptrdiff_t k = 0; k < m; ++k) below[i + k] = r[k] < tol;
                continue;
            }
            // Rows decided by the bounds are written at once; the others are
            // gathered (their norm and |w|) for one block of arc tangents.
            std::ptrdiff_t open_rows = 0;
            row_groups<F>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
                using L = decltype(lane);
                using ln::C;
                L v[4];
                relative_rotation(p + (i + k) * prs_, prs_, pcs_, q + (i + k) * qrs_, qrs_, qcs_, v);
                const L s = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2], w2 = v[3] * v[3];
                const L lo = C<L>(bb.k_lo) * w2, hi = C<L>(bb.k_hi) * w2;
                const auto trusted = lo >= C<L>(0x1p-960);
                const unsigned yes = mask_bits(trusted & (s < lo)), no = mask_bits(trusted & (s > hi));
                for (int l = 0; l < L::W; ++l) below[i + k + l] = static_cast<unsigned char>((yes >> l) & 1);
                unsigned open = ~(yes | no) & ((1u << L::W) - 1);
                if (!open) return;
                alignas(64) double rv[L::W], awv[L::W];
                angle_terms(v, rv, awv);
                for (; open; open &= open - 1) {
                    const int l = port::ctz32(open);
                    r[open_rows] = rv[l];
                    aw[open_rows] = awv[l];
                    idx[open_rows++] = static_cast<int>(k + l);
                }
            });
            if (open_rows) {
                by_block_width<F>(open_rows, [&](auto block_lane) GK_AI_LAMBDA {
                    ln::atan2_q1_block<decltype(block_lane)>(r, aw, r, open_rows);
                });
                for (std::ptrdiff_t c = 0; c < open_rows; ++c) below[i + idx[c]] = 2 * r[c] < tol;
            }
        }
    });
}

// ---------------------------------------------------------------------------
// Euler and Davenport angles

// `axis` holds the three axis indices (0 = x, 1 = y, 2 = z) in the order of
// the letters; an intrinsic sequence is evaluated as the extrinsic sequence
// of its axes in reverse order.
inline EulerTerms euler_terms(const int* axis, bool extrinsic) noexcept {
    EulerTerms e;
    const int first = extrinsic ? axis[0] : axis[2];
    const int last = extrinsic ? axis[2] : axis[0];
    e.i = first;
    e.j = axis[1];
    e.k = last;
    e.symmetric = e.i == e.k;
    if (e.symmetric) e.k = 3 - e.i - e.j;
    e.sign = (e.i - e.j) * (e.j - e.k) * (e.k - e.i) / 2;
    e.extrinsic = extrinsic;
    return e;
}

// a1, a2, a3: unit axes in the caller's order, a1 ⊥ a2 and a2 ⊥ a3.
inline DavenportFrame davenport_frame(const double* a1, const double* a2, const double* a3, bool extrinsic) noexcept {
    DavenportFrame f;
    const double* n1 = a1;
    const double* n3 = a3;
    if (!extrinsic) std::swap(n1, n3);
    for (int c = 0; c < 3; ++c) {
        f.n1[c] = n1[c];
        f.n2[c] = a2[c];
    }
    cross3(f.n1, f.n2, f.n_cross);
    f.lambda = vm::atan2(dot3(n3, f.n_cross), dot3(n3, f.n1));
    f.negative = f.lambda < 0;
    if (f.negative) {
        for (int c = 0; c < 3; ++c) {
            f.n2[c] = -f.n2[c];
            f.n_cross[c] = -f.n_cross[c];
        }
        f.lambda = -f.lambda;
    }
    double s, c;
    vm::sincos(f.lambda * 0.5, &s, &c);
    f.q_lambda[0] = s * f.n2[0];
    f.q_lambda[1] = s * f.n2[1];
    f.q_lambda[2] = s * f.n2[2];
    f.q_lambda[3] = c;
    f.extrinsic = extrinsic;
    return f;
}

// The four terms a, b, c, d of quaternions q (lanes) for sequence e.
template <class L>
GK_AI void euler_terms_of(const EulerTerms& e, const L* q, L* t) {
    const L qk = q[e.k] * ln::C<L>(static_cast<double>(e.sign));
    if (e.symmetric) {
        t[0] = q[3], t[1] = q[e.i], t[2] = q[e.j], t[3] = qk;
    } else {
        t[0] = q[3] - q[e.j], t[1] = q[e.i] + qk, t[2] = q[3] + q[e.j], t[3] = qk - q[e.i];
    }
}

// The four terms of quaternions q (lanes) in frame f.
template <class L>
GK_AI void davenport_terms_of(const DavenportFrame& f, const L* q, L* t) {
    using ln::C;
    const L ql[4] = {C<L>(f.q_lambda[0]), C<L>(f.q_lambda[1]), C<L>(f.q_lambda[2]), C<L>(f.q_lambda[3])};
    L s[4];
    compose(ql, q, s);  // q_lambda ⊗ q
    auto dot = [&](const double* n)
                   GK_AI_LAMBDA { return (s[0] * C<L>(n[0]) + s[1] * C<L>(n[1])) + s[2] * C<L>(n[2]); };
    t[0] = s[3], t[1] = dot(f.n1), t[2] = dot(f.n2), t[3] = dot(f.n_cross);
}

// A block of terms and what the elementary functions make of them.  After
// terms_to_angles: t holds atan2(y, x) (half the middle angle before the
// offset), b holds atan2(b, a) (half_sum) and d atan2(d, c) (half_diff).
struct TermBlock {
    alignas(64) double a[kBlock], b[kBlock], c[kBlock], d[kBlock];
    alignas(64) double y[kBlock], x[kBlock], t[kBlock];
};

// The lane type in which one row's five functions are evaluated together
// (the two hypot in one vector, the three atan2 in another): a row then
// waits on two evaluations instead of five.  The lanes give the scalar
// forms' bits, whatever the other lanes hold.
// The path's moving lanes have four lanes at most (kernels/paths.h).
using RowLanes = ln::Moving;

// y = hypot(c, d), x = hypot(a, b), then the three atan2 (see TermBlock).
template <class B>
GK_AI void terms_to_angles(TermBlock& tb, std::ptrdiff_t m) {
    if constexpr (B::W == 1 && RowLanes::W > 1) {  // row by row, its functions as lanes
        using V = RowLanes;
        constexpr int W = V::W;
        for (std::ptrdiff_t k = 0; k < m; ++k) {
            alignas(64) double hy[4] = {tb.c[k], tb.a[k], 1.0, 1.0}, hx[4] = {tb.d[k], tb.b[k], 1.0, 1.0};
            alignas(64) double h[4];
            for (int j = 0; j < 2; j += W)
                ln::store(h + j, ln::hypot_l(ln::from_values<V>(hy + j), ln::from_values<V>(hx + j)));
            alignas(64) double ay[4] = {h[0], tb.b[k], tb.d[k], 1.0}, ax[4] = {h[1], tb.a[k], tb.c[k], 1.0};
            alignas(64) double r[4];
            for (int j = 0; j < 3; j += W)
                ln::store(r + j, ln::atan2_l(ln::from_values<V>(ay + j), ln::from_values<V>(ax + j)));
            tb.y[k] = h[0], tb.x[k] = h[1], tb.t[k] = r[0], tb.b[k] = r[1], tb.d[k] = r[2];
        }
        return;
    }
    ln::hypot_block<B>(tb.c, tb.d, tb.y, m);
    ln::hypot_block<B>(tb.a, tb.b, tb.x, m);
    ln::atan2_block<B>(tb.y, tb.x, tb.t, m);
    ln::atan2_block<B>(tb.b, tb.a, tb.b, m);
    ln::atan2_block<B>(tb.d, tb.c, tb.d, m);
}

// How the three angles follow from t = 2 atan2(y, x), half_sum and
// half_diff.  The outer element is the last one for extrinsic sequences,
// the first one for intrinsic ones (evaluated as the reversed extrinsic
// sequence).  Asymmetric sequences scale the outer angle by `sign` and
// take `offset` from the middle one; `negate_middle` is the Davenport
// frame's last step.
struct Finish {
    bool extrinsic, symmetric;
    double sign, offset;
    bool negate_middle;
};

// The three angles of rows in lanes, each within [-pi, pi], into e; the
// lanes in gimbal lock (the middle angle within kGimbalTol of 0 or pi: the
// last angle is then 0 and the first carries the combined rotation).  NaN
// terms give NaN angles and no gimbal flag.
template <class L>
GK_AI typename L::M finish_angles(const Finish& fin, L t, L half_sum, L half_diff, L* e) {
    using ln::C;
    const L tol = C<L>(kGimbalTol), pi = C<L>(kPi), two_pi = C<L>(2 * kPi);
    const auto near_zero = ln::vabs(t) <= tol;
    const auto gimbal = near_zero | (ln::vabs(t - pi) <= tol);
    const L diff = half_sum - half_diff, sum = half_sum + half_diff;
    const L locked_first = select(near_zero, C<L>(2.0) * half_sum, C<L>(fin.extrinsic ? -2.0 : 2.0) * half_diff);
    e[0] = select(gimbal, locked_first, fin.extrinsic ? diff : sum);
    e[1] = t;
    e[2] = select(gimbal, C<L>(0.0), fin.extrinsic ? sum : diff);
    if (!fin.symmetric) {
        L& outer = fin.extrinsic ? e[2] : e[0];
        outer = C<L>(fin.sign) * outer;
        e[1] = e[1] - C<L>(fin.offset);
    }
    for (int k = 0; k < 3; ++k) {
        const L r = select(e[k] > pi, e[k] - two_pi, e[k]);
        e[k] = select(e[k] < ln::neg(pi), e[k] + two_pi, r);
    }
    if (fin.negate_middle) e[1] = ln::neg(e[1]);
    return gimbal;
}

// The middle angle of an asymmetric sequence, t - pi/2, loses its relative
// accuracy to cancellation when it is small (near the identity).  The same
// quantity is 2 atan2(y^2 - x^2, (y + x)^2) with y = hypot(c, d) and
// x = hypot(a, b), and y^2 - x^2 = (c c + d d) - (a a + b b) is
// 4 (w q_j - sign q_i q_k) for the exact terms: with that difference formed
// from exact products, small middle angles keep their relative accuracy.
// Below kSmallMiddle (in magnitude) that form replaces t - pi/2; beyond it
// both are within a few ulps.  It applies where y + x = s is a normal number
// (not 0, subnormal, infinite or NaN).
constexpr double kSmallMiddle = 0.25;

template <class L>
GK_AI typename L::M small_middle(L m, L s) {
    using ln::C;
    return (ln::vabs(m) < C<L>(kSmallMiddle)) & (s >= C<L>(0x1p-1022)) & (s < C<L>(ln::kInf));
}

// The arguments of the small-middle form for quaternion q with y + x = s:
// num = 4 (w q_j - sign q_i q_k) from exact products and den = (y + x)^2,
// both for q scaled by a power of two that brings s into [1, 2), where no
// product underflows or overflows.
inline void small_middle_args(const EulerTerms& e, const double* q, double s, double& num, double& den) noexcept {
    const double inv = 1 / pow2_floor(s);
    const double sign = static_cast<double>(e.sign);
    ln::F1 p1, e1, p2, e2;
    ln::two_prod(ln::F1{q[3] * inv}, ln::F1{q[e.j] * inv}, p1, e1);
    ln::two_prod(ln::F1{q[e.i] * inv}, ln::F1{(q[e.k] * sign) * inv}, p2, e2);
    num = 4 * ((p1.v - p2.v) + (e1.v - e2.v));
    const double t = s * inv;
    den = t * t;
}

// Euler or Davenport angles (rows.h): `terms(q, t)` gives a row's four
// terms from its quaternion; `small` (asymmetric Euler sequences) asks for
// the small-middle form where it applies.
template <class F, class Terms>
std::ptrdiff_t angle_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out,
                          Terms terms, const Finish& fin, const EulerTerms* small) noexcept {
    TermBlock tb;
    std::ptrdiff_t gimbal = 0;
    blocks<F>(n, kBlock, [&](std::ptrdiff_t i, std::ptrdiff_t m, auto block_lane) GK_AI_LAMBDA {
        using B = decltype(block_lane);
        row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
            using L = decltype(lane);
            L v[4], t[4];
            ln::load_rows<4>(q + (i + k) * rs, rs, cs, v);
            terms(v, t);
            ln::store(tb.a + k, t[0]), ln::store(tb.b + k, t[1]);
            ln::store(tb.c + k, t[2]), ln::store(tb.d + k, t[3]);
        });
        terms_to_angles<B>(tb, m);
        int rows[kBlock];
        std::ptrdiff_t count = 0;
        row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
            using L = decltype(lane);
            using ln::from_values;
            L e[3];
            const auto g = finish_angles(fin, ln::C<L>(2.0) * from_values<L>(tb.t + k), from_values<L>(tb.b + k),
                                         from_values<L>(tb.d + k), e);
            ln::store_rows<3>(out + 3 * (i + k), e);
            gimbal += port::popcount32(mask_bits(g));
            if (small) {
                const L s = from_values<L>(tb.y + k) + from_values<L>(tb.x + k);
                for (unsigned b = mask_bits(small_middle(e[1], s)); b; b &= b - 1)
                    rows[count++] = static_cast<int>(k + port::ctz32(b));
            }
        });
        if (count) {  // rare rows, near the identity: their arguments one by one, one block of atan2
            alignas(64) double num[kBlock] = {}, den[kBlock] = {};
            for (std::ptrdiff_t c = 0; c < count; ++c) {
                const std::ptrdiff_t r = rows[c];
                double v[4];
                load4(q + (i + r) * rs, cs, v);
                small_middle_args(*small, v, tb.y[r] + tb.x[r], num[c], den[c]);
            }
            by_block_width<F>(count,
                              [&](auto lane) GK_AI_LAMBDA { ln::atan2_block<decltype(lane)>(num, den, num, count); });
            for (std::ptrdiff_t c = 0; c < count; ++c) {
                const double r = 2 * num[c];
                if (r == r) out[3 * (i + rows[c]) + 1] = r;
            }
        }
    });
    return gimbal;
}

template <class F>
std::ptrdiff_t euler_rows(const EulerTerms& e, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs,
                          double* out) noexcept {
    const Finish fin{e.extrinsic, e.symmetric, static_cast<double>(e.sign), kPi / 2, false};
    return angle_rows<F>(
        n, q, rs, cs, out, [&](const auto* v, auto* t) GK_AI_LAMBDA { euler_terms_of(e, v, t); }, fin,
        e.symmetric ? nullptr : &e);
}

template <class F>
std::ptrdiff_t davenport_rows(const DavenportFrame& f, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                              std::ptrdiff_t cs, double* out) noexcept {
    const Finish fin{f.extrinsic, false, 1.0, f.lambda, f.negative};
    return angle_rows<F>(
        n, q, rs, cs, out, [&](const auto* v, auto* t) GK_AI_LAMBDA { davenport_terms_of(f, v, t); }, fin, nullptr);
}

GK_KERN_END
