// Rotation vectors <-> quaternions (the MRP conversions are row loops in
// quat_rows.h), pow's rotations and from_davenport's products of
// axis-angle rotations.  Pure C++: the scalar forms, which rotvec_rows.cpp
// reproduces in lanes.
//
// Small-angle branches: sin(t/2)/t and t/sin(t/2) are quotients of two tiny
// numbers near t = 0, so below 1e-3 rad they are replaced by their Taylor
// series (to the t^4 term), whose truncation error there is below 1e-19
// relative: far under one ulp.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/exact.h"
#include "kernels/quat.h"
#include "kernels/vmath.h"

namespace gk::kern {

// -v when `flip`, else v, exactly (the sign bit alone changes), without a
// branch.
inline double flip_sign(double v, bool flip) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits ^= static_cast<std::uint64_t>(flip) << 63;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// From this angle on rotvec_to_quat carries the angle's rounding error.
constexpr double kCarryAngle = 2.0;

// Quaternion of rotation vector r (radians), written to q[0..3].
//
// From kCarryAngle on, the angle is carried with its rounding error
// (norm3_dd) into sin and cos to first order: sin(a/2 + h) = s + c h and
// cos(a/2 + h) = c - s h.  Near an odd multiple of pi (a power of a rotation
// near a half turn) that rounding is many times the size of the cosine,
// which would otherwise inherit it whole (likewise the sine near even
// multiples); below kCarryAngle both stay above 0.5 and the rounding moves
// them by less than half an ulp.
inline void rotvec_to_quat(const double* r, double* q) noexcept {
    double angle = std::sqrt((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]), lo = 0.0;
    if (angle >= kCarryAngle) norm3_dd(r[0], r[1], r[2], angle, lo);  // the same angle, and its error
    double s, c;
    vm::sincos(angle / 2, &s, &c);
    const double h = lo / 2;
    double scale;
    if (angle <= 1e-3) {
        const double angle2 = angle * angle;
        scale = (0.5 - angle2 / 48) + (angle2 * angle2) / 3840;
    } else {  // NaN angles too
        scale = (s + c * h) / angle;
    }
    q[0] = r[0] * scale;
    q[1] = r[1] * scale;
    q[2] = r[2] * scale;
    q[3] = c - s * h;
}

// Whether as_rotvec negates (x, y, z, w): w < 0, or w = 0 and the first
// non-zero of x, y, z (NaN counts as non-zero) is negative.
inline bool rotvec_flip(double x, double y, double z, double w) noexcept {
    bool flip = w < 0;
    if (w == 0) {
        if (x != 0) flip = x < 0;
        else if (y != 0) flip = y < 0;
        else flip = z < 0;
    }
    return flip;
}

// angle / sin(angle / 2), or its series for angle <= 1e-3.
inline double rotvec_scale(double angle, double sin_half) noexcept {
    if (angle <= 1e-3) {
        const double angle2 = angle * angle;
        return ((angle2 * 7) * angle2) / 2880 + (angle2 / 12 + 2);
    }
    return angle / sin_half;
}

// Rotation vector of quaternion q (not modified), angle in [0, pi]: the
// representative of q, -q with w >= 0 (ties at w = 0 broken by the first
// non-zero of x, y, z being positive) is converted.
inline void quat_to_rotvec(const double* qin, double* r) noexcept {
    const bool flip = rotvec_flip(qin[0], qin[1], qin[2], qin[3]);
    // Negation by the sign bit: random signs of w would defeat a branch.
    const double x = flip_sign(qin[0], flip), y = flip_sign(qin[1], flip), z = flip_sign(qin[2], flip),
                 w = flip_sign(qin[3], flip);
    // atan2's first-quadrant entry (the same bits for arguments with clear
    // sign bits) wherever w has one: all but w = -0.
    const double norm = std::sqrt((x * x + y * y) + z * z);
    const double half = std::signbit(w) ? vm::atan2(norm, w) : vm::atan2_q1(norm, w);
    const double angle = 2 * half;  // angle / 2 is half again, exactly
    const double scale = rotvec_scale(angle, angle <= 1e-3 ? 1.0 : vm::sin(half));
    r[0] = scale * x;
    r[1] = scale * y;
    r[2] = scale * z;
}

// pow's rotation for one row: rotvec_to_quat(e * quat_to_rotvec(q)).
inline void power_row(const double* q, double e, double* out) noexcept {
    double r[3];
    quat_to_rotvec(q, r);
    r[0] = e * r[0];
    r[1] = e * r[1];
    r[2] = e * r[2];
    rotvec_to_quat(r, out);
}

// Scalar row loops over rows begin..end-1 (see the entries below).

inline double load_unaligned(const char* p) noexcept {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void rotvec_to_quat_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, const char* r, std::ptrdiff_t rs,
                                       std::ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const char* row = r + i * rs;
        double v[3] = {load_unaligned(row), load_unaligned(row + cs), load_unaligned(row + 2 * cs)};
        if (scaled) {
            v[0] = v[0] * scale;
            v[1] = v[1] * scale;
            v[2] = v[2] * scale;
        }
        rotvec_to_quat(v, out + 4 * i);
    }
}

// davenport_compose_rows' test for one product angle * axis component: a
// finite angle, a finite product, no non-zero product below 2^-990.
inline bool quiet_product(double angle, double v) noexcept {
    const double m = std::fabs(v);
    return std::isfinite(angle) && std::isfinite(m) && !(m != 0 && m < 0x1p-990);
}

inline bool davenport_compose_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, int num_axes,
                                          const double (*axes)[3], bool extrinsic, const char* angles,
                                          std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale,
                                          double* out) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        double q[4] = {0.0, 0.0, 0.0, 1.0};
        for (int a = 0; a < num_axes; ++a) {
            double angle = load_unaligned(angles + i * rs + a * cs);
            if (scaled) angle = angle * scale;
            double rv[3], qa[4], t[4];
            for (int c = 0; c < 3; ++c) {
                rv[c] = angle * axes[a][c];
                if (!quiet_product(angle, rv[c])) return false;
            }
            rotvec_to_quat(rv, qa);
            if (extrinsic)
                compose(qa, q, t);
            else
                compose(q, qa, t);
            for (int c = 0; c < 4; ++c) q[c] = t[c];
        }
        for (int c = 0; c < 4; ++c) out[4 * i + c] = q[c];
    }
    return true;
}

// Row loops (rotvec_rows.cpp): the scalar forms over n rows (row step rs,
// column step cs in bytes), results C-contiguous, the same bits on every
// path.

// quat_to_rotvec of each row into out (n, 3).
void quat_to_rotvec_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs,
                         double* out) noexcept;

// rotvec_to_quat of each row of rotation vectors into out (n, 4); with
// `scaled` every component is multiplied by `scale` first (degrees to
// radians).  Rows are read with memcpy: any alignment.
void rotvec_to_quat_rows(std::ptrdiff_t n, const char* r, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled,
                         double scale, double* out) noexcept;

// pow's rotations: rotvec_to_quat(e * quat_to_rotvec(q)) row by row into
// out (n, 4), the product with e taken componentwise, so the bits are those
// of from_rotvec(e * as_rotvec(q)).
void power_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double e,
                double* out) noexcept;

// from_davenport's composition: for each row of angles (any alignment; with
// `scaled` each angle is multiplied by `scale` first), the product of the
// quaternions of the rotation vectors angle_i * axes[i], i < num_axes (1 to
// 3), from the identity: q = q_i ⊗ q when `extrinsic`, else q ⊗ q_i.
// Returns false (out then unspecified) when some product angle_i * axes[i]
// is not finite or has a non-zero component below 2^-990 in magnitude,
// where NumPy's multiplication could report a floating-point condition.
bool davenport_compose_rows(std::ptrdiff_t n, int num_axes, const double (*axes)[3], bool extrinsic,
                            const char* angles, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale,
                            double* out) noexcept;

}  // namespace gk::kern
