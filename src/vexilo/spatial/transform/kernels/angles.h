// Three angles of a rotation from four terms of its quaternion, with
// gimbal-lock handling; the terms for coordinate-axis (Euler) sequences and
// the reduction of an arbitrary Davenport axis triple to them.  Pure C++.
//
// No rotation matrix is formed: the middle angle comes from the ratio of two
// magnitudes, the outer angles from the half-sum and half-difference of two
// atan2 angles.  The offset lambda adapts the middle angle to the angle
// between the first and the third axis (pi/2 for asymmetric Euler sequences).
#pragma once
#include <cmath>
#include <cstddef>
#include <utility>

#include "constants.h"
#include "exact.h"
#include "quat.h"
#include "vec3.h"
#include "vmath.h"

namespace gk::kern {

constexpr double kGimbalTol = 1e-7;

// The angles from the three library results: t = 2 atan2(hypot(c, d),
// hypot(a, b)), half_sum = atan2(b, a) and half_diff = atan2(d, c).  See
// angles_from_values.
inline int finish_angles(double* out, bool extrinsic, bool symmetric, int sign, double offset, double t,
                         double half_sum, double half_diff) noexcept {
    out[1] = t;
    const bool near_zero = std::fabs(t) <= kGimbalTol;
    const bool gimbal = near_zero || std::fabs(t - kPi) <= kGimbalTol;
    // The outer element is the last one for extrinsic sequences, the first
    // one for intrinsic ones (evaluated as the reversed extrinsic sequence).
    const int outer = extrinsic ? 2 : 0;
    if (gimbal) {
        out[2] = 0.0;
        if (near_zero)
            out[0] = 2 * half_sum;
        else
            out[0] = extrinsic ? -2 * half_diff : 2 * half_diff;
    } else {
        out[2 - outer] = half_sum - half_diff;
        out[outer] = half_sum + half_diff;
    }
    if (!symmetric) {
        out[outer] = static_cast<double>(sign) * out[outer];
        out[1] = out[1] - offset;
    }
    for (int e = 0; e < 3; ++e) {
        if (out[e] < -kPi)
            out[e] = out[e] + 2 * kPi;
        else if (out[e] > kPi)
            out[e] = out[e] - 2 * kPi;
    }
    return gimbal ? 1 : 0;
}

// The elementary functions of one row's four terms a, b, c, d:
// y = hypot(c, d), x = hypot(a, b), t = atan2(y, x), half_sum = atan2(b, a)
// and half_diff = atan2(d, c).
struct RowValues {
    double y, x, t, half_sum, half_diff;
};
using RowValuesFn = RowValues (*)(double a, double b, double c, double d) noexcept;

inline RowValues row_values(double a, double b, double c, double d) noexcept {
    RowValues v;
    v.y = vm::hypot(c, d);
    v.x = vm::hypot(a, b);
    v.t = vm::atan2(v.y, v.x);
    v.half_sum = vm::atan2(b, a);
    v.half_diff = vm::atan2(d, c);
    return v;
}

// Writes out[0] (first axis), out[1] (middle), out[2] (last axis) in
// radians, each within [-pi, pi]; returns 1 when the middle angle is within
// kGimbalTol of 0 or pi (gimbal lock: the last angle is set to zero and the
// first carries the combined rotation), else 0.  NaN terms give NaN angles
// and no gimbal flag.
inline int angles_from_values(double* out, bool extrinsic, bool symmetric, int sign, double offset,
                              const RowValues& v) noexcept {
    return finish_angles(out, extrinsic, symmetric, sign, offset, 2 * v.t, v.half_sum, v.half_diff);
}

// What an Euler axis sequence of three letters selects from each quaternion.
struct EulerTerms {
    int i, j, k;     // component indices
    bool symmetric;  // first and last axis equal
    int sign;        // +1 for a cyclic order of (x, y, z), else -1
    bool extrinsic;
};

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

// The four terms of quaternion q for sequence e.
inline void euler_terms_of(const EulerTerms& e, const double* q, double& a, double& b, double& c,
                           double& d) noexcept {
    const double sign = static_cast<double>(e.sign);
    if (e.symmetric) {
        a = q[3];
        b = q[e.i];
        c = q[e.j];
        d = q[e.k] * sign;
    } else {
        a = q[3] - q[e.j];
        b = q[e.i] + q[e.k] * sign;
        c = q[3] + q[e.j];
        d = q[e.k] * sign - q[e.i];
    }
}

// The middle angle of an asymmetric sequence, t - pi/2, loses its relative
// accuracy to cancellation when it is small (near the identity).  The same
// quantity is 2 atan2(y^2 - x^2, (y + x)^2) with y = hypot(c, d) and
// x = hypot(a, b), and y^2 - x^2 = (c c + d d) - (a a + b b) is
// 4 (w q_j - sign q_i q_k) for the exact terms: with that difference formed
// from exact products, small middle angles keep their relative accuracy.
// Below kSmallMiddle (in magnitude) that form replaces t - pi/2; beyond it
// both are within a few ulps.
constexpr double kSmallMiddle = 0.25;

// Whether the small-middle form applies to middle angle m with y + x = s:
// m small and s a normal number (not 0, subnormal, infinite or NaN).
inline bool small_middle(double m, double s) noexcept {
    return std::fabs(m) < kSmallMiddle && s >= 0x1p-1022 && s < INFINITY;
}

// The arguments of the small-middle form for quaternion q with y + x = s:
// num = 4 (w q_j - sign q_i q_k) from exact products and den = (y + x)^2,
// both for q scaled by a power of two that brings s into [1, 2), where no
// product underflows or overflows.
inline void small_middle_args(const EulerTerms& e, const double* q, double s, double& num, double& den) noexcept {
    const double inv = 1 / pow2_floor(s);
    const double sign = static_cast<double>(e.sign);
    double p1, e1, p2, e2;
    two_prod(q[3] * inv, q[e.j] * inv, p1, e1);
    two_prod(q[e.i] * inv, (q[e.k] * sign) * inv, p2, e2);
    num = 4 * ((p1 - p2) + (e1 - e2));
    const double t = s * inv;
    den = t * t;
}

// 2 atan2(num, den) where that is a number, else m.
inline double small_middle_angle(double num, double den, double m) noexcept {
    const double r = 2 * vm::atan2(num, den);
    return r == r ? r : m;
}

// One row of Euler angles; `values` is row_values or a function with its
// bits (angle_rows.cpp evaluates them as lanes of one vector).
template <RowValuesFn values = row_values>
inline int euler_row(const EulerTerms& e, const double* q, double* out) noexcept {
    double a, b, c, d;
    euler_terms_of(e, q, a, b, c, d);
    const RowValues v = values(a, b, c, d);
    const int gimbal = angles_from_values(out, e.extrinsic, e.symmetric, e.sign, kPi / 2, v);
    const double s = v.y + v.x;
    if (!e.symmetric && small_middle(out[1], s)) {
        double num, den;
        small_middle_args(e, q, s, num, den);
        out[1] = small_middle_angle(num, den, out[1]);
    }
    return gimbal;
}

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

// The four terms of quaternion q in frame f.
inline void davenport_terms_of(const DavenportFrame& f, const double* q, double& a, double& b, double& c,
                               double& d) noexcept {
    double qs[4];
    compose(f.q_lambda, q, qs);
    a = qs[3];
    b = dot3(qs, f.n1);
    c = dot3(qs, f.n2);
    d = dot3(qs, f.n_cross);
}

template <RowValuesFn values = row_values>
inline int davenport_row(const DavenportFrame& f, const double* q, double* out) noexcept {
    double a, b, c, d;
    davenport_terms_of(f, q, a, b, c, d);
    const int gimbal = angles_from_values(out, f.extrinsic, false, 1, f.lambda, values(a, b, c, d));
    if (f.negative) out[1] = -out[1];
    return gimbal;
}

// euler_row and davenport_row over n rows (row step rs, column step cs in
// bytes) into out, C-contiguous (n, 3); they return the number of rows in
// gimbal lock.  Bit-identical to the row functions, with a vector path for
// everything but the library calls (angle_rows.cpp).
std::ptrdiff_t euler_rows(const EulerTerms& e, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                          std::ptrdiff_t cs, double* out) noexcept;
std::ptrdiff_t davenport_rows(const DavenportFrame& f, std::ptrdiff_t n, const char* q, std::ptrdiff_t rs,
                              std::ptrdiff_t cs, double* out) noexcept;

}  // namespace gk::kern
