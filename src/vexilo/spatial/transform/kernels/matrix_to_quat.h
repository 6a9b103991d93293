// Orthogonal 3 x 3 matrix -> unit quaternion.  Pure C++.
//
// The branch is chosen by the largest of the three diagonal entries and the
// trace, so the component computed from "1 + something" is the largest one and
// the division by the norm never loses precision.  Ties go to the lower index
// (a trace equal to the largest diagonal entry takes the diagonal branch) and
// a NaN candidate is never preferred over an earlier one.
#pragma once
#include <cmath>
#include <cstddef>

namespace gk::kern {

// m: row-major 3 x 3 (m[3 * r + c] is row r, column c; the matrix acts on
// column vectors).  q: (x, y, z, w), normalised unless all four came out 0.
// No sign rule is applied: the chosen component is positive for a rotation.
inline void matrix_to_quat(const double* m, double* q) noexcept {
    const double trace = (m[0] + m[4]) + m[8];
    const double decision[4] = {m[0], m[4], m[8], trace};
    int choice = 0;
    double best = decision[0];
    for (int c = 1; c < 4; ++c) {
        if (decision[c] > best) {
            best = decision[c];
            choice = c;
        }
    }
    double x, y, z, w;
    if (choice == 3) {
        x = m[7] - m[5];
        y = m[2] - m[6];
        z = m[3] - m[1];
        w = 1 + trace;
    } else {
        const int i = choice, j = (i + 1) % 3, k = (j + 1) % 3;
        double v[3];
        v[i] = (1 - trace) + 2 * m[4 * i];
        v[j] = m[3 * j + i] + m[3 * i + j];
        v[k] = m[3 * k + i] + m[3 * i + k];
        w = m[3 * k + j] - m[3 * j + k];
        x = v[0];
        y = v[1];
        z = v[2];
    }
    const double s = ((x * x + y * y) + z * z) + w * w;
    if (s != 0) {
        const double norm = std::sqrt(s);
        x /= norm;
        y /= norm;
        z /= norm;
        w /= norm;
    }
    q[0] = x;
    q[1] = y;
    q[2] = z;
    q[3] = w;
}

// Loads a 3 x 3 block with byte strides rs (rows) and cs (columns) into a
// row-major array.
inline void load_matrix(const char* base, std::ptrdiff_t rs, std::ptrdiff_t cs, double* m) noexcept {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[3 * r + c] = *reinterpret_cast<const double*>(base + r * rs + c * cs);
}

// The same conversion for a strided 3 x 3 block.
inline void matrix_to_quat(const char* base, std::ptrdiff_t rs, std::ptrdiff_t cs, double* q) noexcept {
    double m[9];
    load_matrix(base, rs, cs, m);
    matrix_to_quat(m, q);
}

}  // namespace gk::kern
