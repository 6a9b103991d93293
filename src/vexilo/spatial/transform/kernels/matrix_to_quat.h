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
    // choice: 0..2 for the largest diagonal entry, 3 for the trace.
    int choice = 0;
    double best = m[0];
    const bool c1 = m[4] > best;
    choice = c1 ? 1 : choice;
    best = c1 ? m[4] : best;
    const bool c2 = m[8] > best;
    choice = c2 ? 2 : choice;
    best = c2 ? m[8] : best;
    choice = trace > best ? 3 : choice;

    // The four branches share ten values.  With choice = i < 3, j = i + 1
    // and k = i + 2 (mod 3):
    //   q[i] = (1 - trace) + 2 M[i][i],  q[j] = M[j][i] + M[i][j],
    //   q[k] = M[k][i] + M[i][k],        w = M[k][j] - M[j][k];
    // for the trace: (M[2][1] - M[1][2], M[0][2] - M[2][0], M[1][0] - M[0][1],
    // 1 + trace).  They are picked by table rather than by branches, which
    // random rotations would mispredict.
    const double v[10] = {
        m[7] - m[5],              // 0: M[2][1] - M[1][2]
        m[2] - m[6],              // 1: M[0][2] - M[2][0]
        m[3] - m[1],              // 2: M[1][0] - M[0][1]
        1 + trace,                // 3
        (1 - trace) + 2 * m[0],   // 4
        (1 - trace) + 2 * m[4],   // 5
        (1 - trace) + 2 * m[8],   // 6
        m[3] + m[1],              // 7: M[1][0] + M[0][1]
        m[6] + m[2],              // 8: M[2][0] + M[0][2]
        m[7] + m[5],              // 9: M[2][1] + M[1][2]
    };
    static constexpr unsigned char pick[4][4] = {{4, 7, 8, 0}, {7, 5, 9, 1}, {8, 9, 6, 2}, {0, 1, 2, 3}};
    double x = v[pick[choice][0]], y = v[pick[choice][1]], z = v[pick[choice][2]], w = v[pick[choice][3]];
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


enum class MatrixScan { Ok, NonFinite, NonPositiveDet };

// Converts n matrices (byte strides: ms between matrices, rs between rows, cs
// between columns) into q, n x 4 C-contiguous.  Without validation every
// matrix is converted as it is (kern::matrix_to_quat).  With validation, row
// by row in order: an entry that is not finite stops the scan (NonFinite),
// as does a determinant that np.linalg.det reports <= 0 (NonPositiveDet);
// *where is then that matrix's index.  Matrices that fail the orthogonality
// test are replaced by their nearest orthogonal matrix before conversion.
// The same bits on every path; a vector path is taken when the CPU has one
// and each matrix is stored row-major without gaps.
MatrixScan matrices_to_quats(std::ptrdiff_t n, const char* data, std::ptrdiff_t ms, std::ptrdiff_t rs,
                             std::ptrdiff_t cs, bool validate, double* q, std::ptrdiff_t* where) noexcept;

}  // namespace gk::kern
