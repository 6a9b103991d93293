// Rotating vectors by quaternions.  Pure C++.
//
// Vectors are rotated through the rotation matrix of each quaternion (the
// matrix of quat_to_matrix), so a quaternion of norm r also scales by r^2,
// exactly as multiplying by that matrix would.
#pragma once
#include <cstddef>

#include "kernels/lanes.h"
#include "kernels/loops.h"
#include "kernels/matrix.h"
#include "kernels/quat.h"

GK_KERN_BEGIN

// out = M v, or M^T v when Inverse (the inverse rotation for a unit
// quaternion).  m is row-major; each entry is a three-term sum taken from
// the left.
template <bool Inverse, class F>
GK_AI void mat_vec(const F* m, const F* v, F* out) {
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
template <bool Inverse>
inline void mat_vec(const double* m, const double* v, double* out) noexcept {
    ln::F1 a[9], b[3], c[3];
    for (int k = 0; k < 9; ++k) a[k].v = m[k];
    for (int k = 0; k < 3; ++k) b[k].v = v[k];
    mat_vec<Inverse>(a, b, c);
    for (int k = 0; k < 3; ++k) out[k] = c[k].v;
}

// Rotates n vectors (see rows.h); a single rotation's matrix is built once.
template <bool Inverse, class F>
void rotate_rows_by(std::ptrdiff_t n, const char* q, std::ptrdiff_t qrs, std::ptrdiff_t qcs, const char* v,
                    std::ptrdiff_t vrs, std::ptrdiff_t vcs, double* out) noexcept {
    if (n <= 0) return;  // an empty array may have a zero row step, and no row to read
    if (qrs == 0) {
        double a[4], one[9];
        load4(q, qcs, a);
        quat_to_matrix(a, one);
        row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
            using L = decltype(lane);
            L m[9], b[3], r[3];
            for (int k = 0; k < 9; ++k) m[k] = ln::C<L>(one[k]);
            ln::load_rows<3>(v + i * vrs, vrs, vcs, b);
            mat_vec<Inverse>(m, b, r);
            ln::store_rows<3>(out + 3 * i, r);
        });
        return;
    }
    with_row_steps<4, 3>(qrs, qcs, vrs, vcs, [&](auto qrs_, auto qcs_, auto vrs_, auto vcs_) GK_AI_LAMBDA {
        row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
            using L = decltype(lane);
            L a[4], m[9], b[3], r[3];
            ln::load_rows<4>(q + i * qrs_, qrs_, qcs_, a);
            quat_to_matrix(a, m);
            ln::load_rows<3>(v + i * vrs_, vrs_, vcs_, b);
            mat_vec<Inverse>(m, b, r);
            ln::store_rows<3>(out + 3 * i, r);
        });
    });
}
template <class F>
void rotate_rows(bool inverse, std::ptrdiff_t n, const char* q, std::ptrdiff_t qrs, std::ptrdiff_t qcs, const char* v,
                 std::ptrdiff_t vrs, std::ptrdiff_t vcs, double* out) noexcept {
    if (inverse)
        rotate_rows_by<true, F>(n, q, qrs, qcs, v, vrs, vcs, out);
    else
        rotate_rows_by<false, F>(n, q, qrs, qcs, v, vrs, vcs, out);
}

GK_KERN_END
