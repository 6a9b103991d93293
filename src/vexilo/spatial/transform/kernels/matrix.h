// Quaternion -> rotation matrix.  Pure C++.
#pragma once
#include <cstddef>

#include "kernels/lanes.h"
#include "kernels/loops.h"

GK_KERN_BEGIN

// Rotation matrix of quaternion (x, y, z, w), row-major into m[9], acting on
// column vectors, lane by lane.  For a quaternion of norm r every entry is
// r^2 times that of the unit quaternion: the diagonal is deliberately not
// written 1 - 2(...).
template <class F>
GK_AI void quat_to_matrix(const F* q, F* m) {
    const F x = q[0], y = q[1], z = q[2], w = q[3], two = ln::C<F>(2.0);
    const F x2 = x * x, y2 = y * y, z2 = z * z, w2 = w * w;
    const F xy = x * y, zw = z * w, xz = x * z, yw = y * w, yz = y * z, xw = x * w;
    const F nx2 = ln::neg(x2);  // -x2, exactly
    m[0] = ((x2 - y2) - z2) + w2;
    m[3] = two * (xy + zw);
    m[6] = two * (xz - yw);
    m[1] = two * (xy - zw);
    m[4] = ((nx2 + y2) - z2) + w2;
    m[7] = two * (yz + xw);
    m[2] = two * (xz + yw);
    m[5] = two * (yz - xw);
    m[8] = ((nx2 - y2) + z2) + w2;
}
inline void quat_to_matrix(const double* q, double* m) noexcept {
    const ln::F1 a[4] = {{q[0]}, {q[1]}, {q[2]}, {q[3]}};
    ln::F1 r[9];
    quat_to_matrix(a, r);
    for (int k = 0; k < 9; ++k) m[k] = r[k].v;
}

template <class F>
void quat_to_matrix_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
    row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
        using L = decltype(lane);
        L v[4], m[9];
        ln::load_rows<4>(q + i * rs, rs, cs, v);
        quat_to_matrix(v, m);
        ln::store_rows<9>(out + 9 * i, m);
    });
}

GK_KERN_END
