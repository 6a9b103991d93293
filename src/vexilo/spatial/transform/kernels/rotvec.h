// Rotation vectors <-> quaternions (the MRP conversions are row loops in
// quat_rows.h).  Pure C++.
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

// Quaternion of rotation vector r (radians), written to q[0..3].
inline void rotvec_to_quat(const double* r, double* q) noexcept {
    const double angle = std::sqrt((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]);
    double scale, w;
    if (angle <= 1e-3) {
        const double angle2 = angle * angle;
        scale = (0.5 - angle2 / 48) + (angle2 * angle2) / 3840;
        w = vm::cos(angle / 2);
    } else {  // NaN angles too
        double s;
        vm::sincos(angle / 2, &s, &w);
        scale = s / angle;
    }
    q[0] = r[0] * scale;
    q[1] = r[1] * scale;
    q[2] = r[2] * scale;
    q[3] = w;
}

// Rotation vector of quaternion q (not modified), angle in [0, pi]: the
// representative of q, -q with w >= 0 (ties at w = 0 broken by the first
// non-zero of x, y, z being positive) is converted.
inline void quat_to_rotvec(const double* qin, double* r) noexcept {
    double x = qin[0], y = qin[1], z = qin[2], w = qin[3];
    bool flip = w < 0;
    if (w == 0) {
        if (x != 0) flip = x < 0;
        else if (y != 0) flip = y < 0;
        else flip = z < 0;
    }
    // Negation by the sign bit: random signs of w would defeat a branch.
    x = flip_sign(x, flip);
    y = flip_sign(y, flip);
    z = flip_sign(z, flip);
    w = flip_sign(w, flip);
    const double angle = 2 * vm::atan2(std::sqrt((x * x + y * y) + z * z), w);
    double scale;
    if (angle <= 1e-3) {
        const double angle2 = angle * angle;
        scale = ((angle2 * 7) * angle2) / 2880 + (angle2 / 12 + 2);
    } else {
        scale = angle / vm::sin(angle / 2);
    }
    r[0] = scale * x;
    r[1] = scale * y;
    r[2] = scale * z;
}

// quat_to_rotvec over n rows (row step rs, column step cs in bytes) into
// out, C-contiguous (n, 3); the same bits, with a vector path for everything
// but the library calls (rotvec_rows.cpp).
void quat_to_rotvec_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs,
                         double* out) noexcept;

// Rows of from_rotvec(e * as_rotvec(q)): pow's rotations.  Each block of
// rows is taken to scaled rotation vectors first and then back to
// quaternions, so that the C library calls of each half run back to back,
// where their work overlaps best; the operations are those of the two
// conversions, in order.
inline void power_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double e,
                       double* out) noexcept {
    constexpr std::ptrdiff_t kBlock = 64;
    double r[kBlock][3];
    for (std::ptrdiff_t i = 0; i < n; i += kBlock) {
        const std::ptrdiff_t m = n - i < kBlock ? n - i : kBlock;
        for (std::ptrdiff_t k = 0; k < m; ++k) {
            const char* row = q + (i + k) * rs;
            const double a[4] = {*reinterpret_cast<const double*>(row), *reinterpret_cast<const double*>(row + cs),
                                 *reinterpret_cast<const double*>(row + 2 * cs),
                                 *reinterpret_cast<const double*>(row + 3 * cs)};
            quat_to_rotvec(a, r[k]);
            r[k][0] = e * r[k][0];
            r[k][1] = e * r[k][1];
            r[k][2] = e * r[k][2];
        }
        for (std::ptrdiff_t k = 0; k < m; ++k) rotvec_to_quat(r[k], out + 4 * (i + k));
    }
}

}  // namespace gk::kern
