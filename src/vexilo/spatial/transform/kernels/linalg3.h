// 3 x 3 linear algebra for validating rotation matrices: the sign test of
// the determinant, the orthogonality test on M M^T, and the nearest
// orthogonal matrix.  Pure C++; matrices are row-major double[9].
#pragma once
#include <cmath>
#include <limits>
#include <utility>

#include "kernels/exact.h"
#include "kernels/lanes.h"
#include "kernels/svd3.h"
#include "kernels/vmath.h"

GK_KERN_BEGIN

// np.linalg.det(m) <= 0, computed as NumPy computes it: an LU factorisation
// with partial pivoting (row exchanges, column by column), then
// sign * exp(sum of log|u_ii|), or exactly 0 when a pivot is exactly 0.
// Entries must be finite.
inline bool lu_det_nonpositive(const double* m) noexcept {
    // a[r][c] with row exchanges applied as they happen.
    double a[3][3] = {{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}};
    bool negative = false;
    for (int j = 0; j < 3; ++j) {
        // Column j of U and of L, left-looking: earlier columns' multipliers
        // are applied to this column first.  The inner products are
        // accumulated with fused multiply-adds from 0 and then subtracted, as
        // NumPy's LAPACK does, which makes the factors (and exact zero
        // pivots) the same bit for bit.
        for (int i = 1; i < 3; ++i) {
            const int upto = i < j ? i : j;
            if (upto == 0) continue;
            double t = 0;
            for (int k = 0; k < upto; ++k) t = fma_exact(a[i][k], a[k][j], t);
            a[i][j] = a[i][j] - t;
        }
        int p = j;
        double best = std::fabs(a[j][j]);
        for (int i = j + 1; i < 3; ++i) {
            if (std::fabs(a[i][j]) > best) {
                best = std::fabs(a[i][j]);
                p = i;
            }
        }
        if (a[p][j] == 0) return true;  // singular: det is exactly 0
        if (p != j) {
            // Exchange the whole rows: the columns left of j hold L, the
            // columns right of j are still untouched input.
            for (int c = 0; c < 3; ++c) std::swap(a[j][c], a[p][c]);
            negative = !negative;
        }
        if (std::fabs(a[j][j]) >= std::numeric_limits<double>::min()) {
            const double inv = 1.0 / a[j][j];
            for (int i = j + 1; i < 3; ++i) a[i][j] *= inv;
        } else {
            for (int i = j + 1; i < 3; ++i) a[i][j] /= a[j][j];
        }
        if (a[j][j] < 0) negative = !negative;
    }
    // sign * exp(log|u00| + log|u11| + log|u22|): the product can underflow
    // to 0 there, which counts as non-positive.
    const double logdet =
        ((0.0 + vm::log(std::fabs(a[0][0]))) + vm::log(std::fabs(a[1][1]))) + vm::log(std::fabs(a[2][2]));
    const double det = (negative ? -1.0 : 1.0) * vm::exp(logdet);
    return det <= 0;
}

// Cofactor expansion along the first row.
inline double cofactor_det(const double* m) noexcept {
    const double t0 = m[0] * (m[4] * m[8] - m[5] * m[7]);
    const double t1 = m[1] * (m[3] * m[8] - m[5] * m[6]);
    const double t2 = m[2] * (m[3] * m[7] - m[4] * m[6]);
    return (t0 - t1) + t2;
}

// np.linalg.det(m) <= 0.  Away from zero every way of computing the
// determinant gives the same sign, so the cofactor expansion decides when its
// value clearly dominates its rounding; near singular matrices and extreme
// scales repeat NumPy's factorisation.  Entries must be finite.
inline bool det_nonpositive(const double* m) noexcept {
    const double det = cofactor_det(m);
    const double bound = std::fabs(m[0]) * (std::fabs(m[4] * m[8]) + std::fabs(m[5] * m[7])) +
        std::fabs(m[1]) * (std::fabs(m[3] * m[8]) + std::fabs(m[5] * m[6])) +
        std::fabs(m[2]) * (std::fabs(m[3] * m[7]) + std::fabs(m[4] * m[6]));
    // The expansion's rounding error is below 8 eps * bound; far from
    // underflow and overflow its sign is then the sign of every factorisation.
    if (std::fabs(det) > 1e-10 * bound && std::fabs(det) > 1e-280 && bound < 1e280) return det < 0;
    return lu_det_nonpositive(m);
}

// Entry (r, c) of M M^T summed left to right.
inline double gram_entry(const double* m, int r, int c) noexcept {
    const double* a = m + 3 * r;
    const double* b = m + 3 * c;
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// NumPy's isclose(G, I, atol=1e-12) for entry (r, c) of G = M M^T, given its
// plain sum g: |g - I| <= atol + rtol * |I| with rtol 1e-05; NaN never
// passes.  NumPy's matrix product accumulates each entry with fused
// multiply-adds; the plain sum decides unless it lies within its rounding of
// the threshold, where the fused one is taken.  The margin covers that
// rounding for rows of norm near 1, which the diagonal entries (tested
// first) establish.
constexpr double kGramTolDiag = 1e-12 + 1e-05 * 1.0;
constexpr double kGramTolOff = 1e-12 + 1e-05 * 0.0;

inline bool gram_entry_passes(const double* m, int r, int c, double g) noexcept {
    const double target = r == c ? 1.0 : 0.0;
    const double tol = r == c ? kGramTolDiag : kGramTolOff;
    double d = std::fabs(g - target);
    if (std::fabs(d - tol) <= 1e-14) {
        const double* a = m + 3 * r;
        const double* b = m + 3 * c;
        d = std::fabs(fma_exact(a[2], b[2], fma_exact(a[1], b[1], a[0] * b[0])) - target);
    }
    return d <= tol;
}

// The off-diagonal half of the test, once the diagonal has passed.
inline bool gram_off_diagonal_passes(const double* m) noexcept {
    return gram_entry_passes(m, 0, 1, gram_entry(m, 0, 1)) && gram_entry_passes(m, 0, 2, gram_entry(m, 0, 2)) &&
        gram_entry_passes(m, 1, 2, gram_entry(m, 1, 2));
}

// np.all(np.isclose(M M^T, I, atol=1e-12)) for one matrix, entry by entry.
inline bool gram_is_identity_exact(const double* m) noexcept {
    return gram_entry_passes(m, 0, 0, gram_entry(m, 0, 0)) && gram_entry_passes(m, 1, 1, gram_entry(m, 1, 1)) &&
        gram_entry_passes(m, 2, 2, gram_entry(m, 2, 2)) && gram_off_diagonal_passes(m);
}

// The same test given the diagonal (g00, g11, g22) of M M^T: when every
// entry lies clearly inside its tolerance the matrix passes at once; any
// doubt (a threshold within rounding, a failure, a NaN) takes the exact test.
inline bool gram_is_identity(const double* m, double g00, double g11, double g22) noexcept {
    constexpr double margin = 1e-14;
    constexpr double inner_diag = kGramTolDiag - margin, inner_off = kGramTolOff - margin;
    // Non-short-circuit & keeps this free of branches.
    const bool clear = int(std::fabs(g00 - 1.0) <= inner_diag) & (std::fabs(g11 - 1.0) <= inner_diag) &
        (std::fabs(g22 - 1.0) <= inner_diag) & (std::fabs(gram_entry(m, 0, 1)) <= inner_off) &
        (std::fabs(gram_entry(m, 0, 2)) <= inner_off) & (std::fabs(gram_entry(m, 1, 2)) <= inner_off);
    return clear || gram_is_identity_exact(m);
}

inline bool gram_is_identity(const double* m) noexcept {
    return gram_is_identity(m, gram_entry(m, 0, 0), gram_entry(m, 1, 1), gram_entry(m, 2, 2));
}

// The orthogonal matrix nearest to m in the Frobenius norm, U V^T of its
// singular value decomposition, for m with a positive determinant (so the
// result is a rotation).  With the columns of m V orthogonalised
// (jacobi_columns), m V = U S.  The
// column of the smallest singular value is not normalised (it may be tiny)
// but completed by a cross product with det U = det V, which is what
// det m > 0 demands.  Entries must be finite.
inline void nearest_rotation(const double* m, double* r) noexcept {
    double b[3][3], v[3][3];
    jacobi_columns(m, b, v);  // the scale 2^-e cancels in U
    const auto dot = dot3;
    // Order the columns by decreasing singular value, tracking det V.
    double sigma[3] = {std::sqrt(dot(b[0], b[0])), std::sqrt(dot(b[1], b[1])), std::sqrt(dot(b[2], b[2]))};
    int idx[3] = {0, 1, 2};
    double det_v = 1;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2 - i; ++j)
            if (sigma[idx[j]] < sigma[idx[j + 1]]) {
                std::swap(idx[j], idx[j + 1]);
                det_v = -det_v;
            }
    double u[3][3];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k) u[c][k] = b[idx[c]][k] / sigma[idx[c]];
    u[2][0] = det_v * (u[0][1] * u[1][2] - u[0][2] * u[1][1]);
    u[2][1] = det_v * (u[0][2] * u[1][0] - u[0][0] * u[1][2]);
    u[2][2] = det_v * (u[0][0] * u[1][1] - u[0][1] * u[1][0]);
    const double* vs[3] = {v[idx[0]], v[idx[1]], v[idx[2]]};
    // r = U V^T with the reordered columns (the reordering cancels).
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r[3 * row + col] = (u[0][row] * vs[0][col] + u[1][row] * vs[1][col]) + u[2][row] * vs[2][col];
}

GK_KERN_END
