// The mathematics of align_vectors: the weighted cross-covariance of vector
// pairs, the rotation that takes one unit direction onto another (with the
// half-turn of nearly opposite directions) and the turn about the primary
// direction that best aligns the other pairs.  Pure C++.
#pragma once
#include <cmath>
#include <cstddef>

#include "kernels/constants.h"
#include "kernels/lanes.h"
#include "kernels/loops.h"
#include "kernels/pairwise_sum.h"
#include "kernels/quat.h"
#include "kernels/rotate.h"
#include "kernels/rotvec.h"
#include "kernels/vec3.h"
#include "kernels/vmath.h"

GK_KERN_BEGIN

// Below this angle (and this far from pi) the estimates switch to their
// series and half-turn forms.
constexpr double kAlignTolerance = 1e-3;

// N pairs (a_i, b_i) of three-vectors with weights, read in place: rows and
// columns at any byte strides (a row stride of 0 repeats one row), weights
// at a byte stride or all 1 when absent.
struct VectorPairs {
    const char *ad = nullptr, *bd = nullptr;
    std::ptrdiff_t ars = 0, acs = 0, brs = 0, bcs = 0;
    const char* wd = nullptr;
    std::ptrdiff_t ws = 0;

    double av(std::ptrdiff_t i, int k) const { return *reinterpret_cast<const double*>(ad + i * ars + k * acs); }
    double bv(std::ptrdiff_t i, int k) const { return *reinterpret_cast<const double*>(bd + i * brs + k * bcs); }
    double wv(std::ptrdiff_t i) const { return wd ? *reinterpret_cast<const double*>(wd + i * ws) : 1.0; }
};

// VectorPairs read with the steps given (compile-time constants in the
// usual layout) and with or without weights known at compile time, so that
// the loops over the pairs hold no test of the weights and, for contiguous
// rows, no stride arithmetic (clang kept both inside them).
template <class ARS, class ACS, class BRS, class BCS, bool Weighted>
struct PairsWithSteps {
    const char *ad, *bd, *wd;
    ARS ars;
    ACS acs;
    BRS brs;
    BCS bcs;
    std::ptrdiff_t ws;

    double av(std::ptrdiff_t i, int k) const { return *reinterpret_cast<const double*>(ad + i * ars + k * acs); }
    double bv(std::ptrdiff_t i, int k) const { return *reinterpret_cast<const double*>(bd + i * brs + k * bcs); }
    double wv(std::ptrdiff_t i) const {
        if constexpr (Weighted)
            return *reinterpret_cast<const double*>(wd + i * ws);
        else
            return 1.0;
    }
};

// f(pairs) with p as PairsWithSteps: with_row_steps' constants for rows of
// three, and the weights' presence as a type.
template <class Fn>
GK_AI decltype(auto) with_pair_layout(const VectorPairs& p, Fn f) {
    return with_row_steps<3>(
        p.ars, p.acs, p.brs, p.bcs, [&](auto ars, auto acs, auto brs, auto bcs) GK_AI_LAMBDA -> decltype(auto) {
            using A = decltype(ars);
            using AC = decltype(acs);
            using B = decltype(brs);
            using BC = decltype(bcs);
            if (p.wd) return f(PairsWithSteps<A, AC, B, BC, true>{p.ad, p.bd, p.wd, ars, acs, brs, bcs, p.ws});
            return f(PairsWithSteps<A, AC, B, BC, false>{p.ad, p.bd, nullptr, ars, acs, brs, bcs, 0});
        });
}

// B = sum_i w_i a_i b_i^T, row-major, each entry summed in pair order.
template <class Pairs>
inline void cross_covariance(const Pairs& p, std::ptrdiff_t n, double* bm) {
    // Nine named sums, written out: they stay in registers with every
    // compiler (an array of sums went through memory at each pair when g++
    // left its loops rolled), where stores through bm (which could alias
    // the inputs) would be reloaded each pair.
    double s00 = 0, s01 = 0, s02 = 0, s10 = 0, s11 = 0, s12 = 0, s20 = 0, s21 = 0, s22 = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double wj = p.wv(j);
        const double a0 = wj * p.av(j, 0), a1 = wj * p.av(j, 1), a2 = wj * p.av(j, 2);
        const double b0 = p.bv(j, 0), b1 = p.bv(j, 1), b2 = p.bv(j, 2);
        s00 += a0 * b0;
        s01 += a0 * b1;
        s02 += a0 * b2;
        s10 += a1 * b0;
        s11 += a1 * b1;
        s12 += a1 * b2;
        s20 += a2 * b0;
        s21 += a2 * b1;
        s22 += a2 * b2;
    }
    const double sums[9] = {s00, s01, s02, s10, s11, s12, s20, s21, s22};
    for (int i = 0; i < 9; ++i) bm[i] = sums[i];
}

// Index of the smallest |x_k| (first on ties; a NaN wins as np.argmin
// lets it).
inline int argmin_abs(const double* x) {
    for (int k = 0; k < 3; ++k) {
        if (std::isnan(x[k])) return k;
    }
    int best = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(x[k]) < std::fabs(x[best])) best = k;
    return best;
}

// A rotation axis perpendicular to unit direction a, zero where a has its
// smallest component: r[i-1] = a[i-2], r[i-2] = -a[i-1] (indices mod 3).
inline void perpendicular(const double* a, double* r) {
    const int i = argmin_abs(a);
    r[0] = r[1] = r[2] = 0.0;
    r[(i + 2) % 3] = a[(i + 1) % 3];
    r[(i + 1) % 3] = -a[(i + 2) % 3];
}

// Axis of the half-turn for nearly opposite unit directions a and b.  The
// cross product b x a is perpendicular to both in exact arithmetic, but its
// components carry rounding errors of about eps while its length is only
// sin(pi - theta): near pi its direction is mostly noise, and a half-turn
// about an axis that is not perpendicular to b does not reverse b (for
// directions opposite up to rounding the result can miss by a whole
// radian).  So the component along b is removed; when that leaves less than
// half of it, the cross product was pure noise (the directions are opposite
// to working accuracy) and the axis of the exactly opposite case is taken.
inline void half_turn_axis(const double* cross, double cross_norm, const double* a, const double* b, double* r) {
    if (cross_norm == 0) {
        perpendicular(a, r);
        return;
    }
    const double along = dot3(cross, b);
    for (int k = 0; k < 3; ++k) r[k] = cross[k] - along * b[k];
    if (norm3(r) < 0.5 * cross_norm) perpendicular(a, r);
}

// The rotation vector of angle theta along `cross` (|cross| = sin theta),
// by its series near zero.
inline void scaled_axis(const double* cross, double theta, double* r) {
    if (std::fabs(theta) < kAlignTolerance) {
        const double theta2 = theta * theta;
        const double f = (1 + theta2 / 6) + ((theta2 * theta2) * 7) / 360;
        for (int k = 0; k < 3; ++k) r[k] = cross[k] * f;
    } else {
        const double sn = vm::sin(theta);
        for (int k = 0; k < 3; ++k) r[k] = cross[k] * theta / sn;
    }
}

// The quaternion q that takes unit direction b onto unit direction a:
// nearly opposite directions take a half-turn first, then the small
// remainder.
inline void direction_alignment(const double* a, const double* b, double* q) {
    double cross[3];
    cross3(b, a, cross);
    const double cross_norm = norm3(cross);
    double theta = vm::atan2(cross_norm, dot3(a, b));
    double q_flip[4] = {0.0, 0.0, 0.0, 1.0};
    if (kPi - theta < kAlignTolerance) {
        double r[3];
        half_turn_axis(cross, cross_norm, a, b, r);
        const double rn = norm3(r);
        double half[3];
        for (int k = 0; k < 3; ++k) half[k] = r[k] / rn * kPi;
        rotvec_to_quat(half, q_flip);
        theta = kPi - theta;
        for (double& c : cross) c = -c;
    }
    double r[3], q_pri[4];
    scaled_axis(cross, theta, r);
    rotvec_to_quat(r, q_pri);
    compose(q_pri, q_flip, q);
}

// The turn phi about unit direction ap, after the rotation of matrix m,
// that maximises the weighted agreement of every pair except pair `ip`:
// atan2(sum w (m b x a) . ap, sum w ((m b) . a - ((m b) . ap)(a . ap))).
inline double turn_about(const VectorPairs& p, std::ptrdiff_t n, std::ptrdiff_t ip, const double* m, const double* ap) {
    auto secondary = [&](std::ptrdiff_t k) { return k < ip ? k : k + 1; };
    const double sum_sin = pairwise_sum(n - 1, [&](std::ptrdiff_t k) {
        const std::ptrdiff_t i = secondary(k);
        const double b[3] = {p.bv(i, 0), p.bv(i, 1), p.bv(i, 2)};
        const double a[3] = {p.av(i, 0), p.av(i, 1), p.av(i, 2)};
        double c[3], x[3];
        mat_vec<false>(m, b, c);
        cross3(c, a, x);
        return p.wv(i) * dot3(x, ap);
    });
    const double sum_cos = pairwise_sum(n - 1, [&](std::ptrdiff_t k) {
        const std::ptrdiff_t i = secondary(k);
        const double b[3] = {p.bv(i, 0), p.bv(i, 1), p.bv(i, 2)};
        const double a[3] = {p.av(i, 0), p.av(i, 1), p.av(i, 2)};
        double c[3];
        mat_vec<false>(m, b, c);
        return p.wv(i) * (dot3(c, a) - dot3(c, ap) * dot3(a, ap));
    });
    return vm::atan2(sum_sin, sum_cos);
}

// sum_i w_i |a_i - m b_i|^2 per column, summed over the columns; pair
// `skip` (or none, when negative) counts with weight 0.
inline double residual_square(const VectorPairs& p, std::ptrdiff_t n, std::ptrdiff_t skip, const double* m) {
    double col[3] = {0, 0, 0};
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double w = i == skip ? 0.0 : p.wv(i);
        const double b[3] = {p.bv(i, 0), p.bv(i, 1), p.bv(i, 2)};
        double est[3];
        mat_vec<false>(m, b, est);
        for (int k = 0; k < 3; ++k) {
            const double d = p.av(i, k) - est[k];
            col[k] += w * (d * d);
        }
    }
    return (col[0] + col[1]) + col[2];
}

GK_KERN_END
