// Rotating vectors by quaternions, and rotation angles.  Pure C++.
//
// Vectors are rotated through the rotation matrix of each quaternion (the
// matrix of quat_to_matrix), so a quaternion of norm r also scales by r^2,
// exactly as multiplying by that matrix would.
#pragma once
#include <cmath>
#include <cstddef>

#include "matrix.h"
#include "exact.h"
#include "quat.h"
#include "vmath.h"

namespace gk::kern {

// out = M v, or M^T v when Inverse (the inverse rotation for a unit
// quaternion).  m is row-major; each entry is a three-term sum taken from the
// left.
template <bool Inverse>
inline void mat_vec(const double* m, const double* v, double* out) noexcept {
    if (Inverse) {
        out[0] = (m[0] * v[0] + m[3] * v[1]) + m[6] * v[2];
        out[1] = (m[1] * v[0] + m[4] * v[1]) + m[7] * v[2];
        out[2] = (m[2] * v[0] + m[5] * v[1]) + m[8] * v[2];
    } else {
        out[0] = (m[0] * v[0] + m[1] * v[1]) + m[2] * v[2];
        out[1] = (m[3] * v[0] + m[4] * v[1]) + m[5] * v[2];
        out[2] = (m[6] * v[0] + m[7] * v[1]) + m[8] * v[2];
    }
}

// Rotates n vectors into a C-contiguous (n, 3) block.  Quaternion rows are
// read at columns 0..3, vector rows at 0..2, through their byte strides; a
// row step of 0 broadcasts one row.  A single rotation's matrix is built
// once.
template <bool Inverse>
inline void rotate_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t qrs, std::ptrdiff_t qcs, const char* v,
                        std::ptrdiff_t vrs, std::ptrdiff_t vcs, double* out) noexcept {
    if (n <= 0) return;  // an empty array may have a zero row step, and no row to read
    double m[9];
    if (qrs == 0) {
        double a[4];
        load4(q, qcs, a);
        quat_to_matrix(a, m);
        if (vcs == 8) {
            for (std::ptrdiff_t i = 0; i < n; ++i)
                mat_vec<Inverse>(m, reinterpret_cast<const double*>(v + i * vrs), out + 3 * i);
        } else {
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                const char* r = v + i * vrs;
                const double b[3] = {ld(r, vcs, 0), ld(r, vcs, 1), ld(r, vcs, 2)};
                mat_vec<Inverse>(m, b, out + 3 * i);
            }
        }
        return;
    }
    if (qcs == 8 && vcs == 8) {
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            quat_to_matrix(reinterpret_cast<const double*>(q + i * qrs), m);
            mat_vec<Inverse>(m, reinterpret_cast<const double*>(v + i * vrs), out + 3 * i);
        }
        return;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a[4];
        load4(q + i * qrs, qcs, a);
        quat_to_matrix(a, m);
        const char* r = v + i * vrs;
        const double b[3] = {ld(r, vcs, 0), ld(r, vcs, 1), ld(r, vcs, 2)};
        mat_vec<Inverse>(m, b, out + 3 * i);
    }
}

// Rotation angle in [0, pi] of quaternion (x, y, z, w) of any norm: q and -q
// give the same angle because |w| is used.  The vector part's norm is
// scaled before squaring, so tiny angles keep their relative accuracy.
inline double rotation_angle(double x, double y, double z, double w) noexcept {
    return 2 * vm::atan2_q1(norm3_scaled(x, y, z), std::fabs(w));
}

inline double rotation_angle(const double* q) noexcept { return rotation_angle(q[0], q[1], q[2], q[3]); }

// Angle of the relative rotation p ⊗ q^-1 (q's conjugate standing for its
// inverse, its signs flipped as inv flips them), the measure by which two
// rotations are compared.
inline double relative_angle(const double* p, const double* q) noexcept {
    const double qi[4] = {-q[0], -q[1], -q[2], q[3]};
    double r[4];
    compose(p, qi, r);
    return rotation_angle(r);
}


// Same contract and bit-identical results as kern::rotate_rows<Inverse>;
// takes a vector path when the CPU has one and both arrays have contiguous
// columns.
void rotate_rows_fast(bool inverse, std::ptrdiff_t n, const char* q, std::ptrdiff_t qrs, std::ptrdiff_t qcs,
                      const char* v, std::ptrdiff_t vrs, std::ptrdiff_t vcs, double* out) noexcept;

}  // namespace gk::kern
