// Quaternion -> rotation matrix.  Pure C++.
#pragma once
#include <cstddef>

namespace gk::kern {

// Rotation matrix of quaternion (x, y, z, w), row-major into m[9], acting on
// column vectors.  For a quaternion of norm r every entry is r^2 times that of
// the unit quaternion: the diagonal is deliberately not written 1 - 2(...).
inline void quat_to_matrix(const double* q, double* m) noexcept {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double x2 = x * x, y2 = y * y, z2 = z * z, w2 = w * w;
    const double xy = x * y, zw = z * w, xz = x * z, yw = y * w, yz = y * z, xw = x * w;
    m[0] = ((x2 - y2) - z2) + w2;
    m[3] = 2 * (xy + zw);
    m[6] = 2 * (xz - yw);
    m[1] = 2 * (xy - zw);
    m[4] = ((-x2 + y2) - z2) + w2;
    m[7] = 2 * (yz + xw);
    m[2] = 2 * (xz + yw);
    m[5] = 2 * (yz - xw);
    m[8] = ((-x2 - y2) + z2) + w2;
}


// Matrices of n quaternion rows (row step rs, column step cs, in bytes) into
// a C-contiguous (n, 3, 3) block; the same bits as kern::quat_to_matrix row
// by row, with a vector path when the CPU has one and the rows are
// contiguous.
void quat_to_matrix_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept;

}  // namespace gk::kern
