// Largest eigenpair of a symmetric 4 x 4 matrix.  Pure C++.
//
// Cyclic Jacobi rotations: every rotation zeroes one off-diagonal pair, and
// the sweeps stop once the off-diagonal part has vanished against the
// diagonal.  Jacobi is backward stable with accuracy relative to the norm of
// the matrix, like a LAPACK tridiagonal solver, and for a 4 x 4 matrix it
// costs a few hundred flops.
#pragma once
#include <cassert>
#include <cmath>

#include "kernels/lanes.h"

GK_KERN_BEGIN

// k: row-major, symmetric (only k[4 r + c] with r >= c is read, as a
// lower-triangle solver does).  Writes the unit eigenvector of the largest
// eigenvalue to v.  Entries must be finite.
inline void sym4_top_eigvec(const double* k, double* v) noexcept {
    // Power-of-two scaling keeps squares and products away from overflow
    // and underflow without changing a digit.
    double amax = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c <= r; ++c) {
            assert(std::isfinite(k[4 * r + c]));  // the caller bounds its inputs
            amax = std::fmax(amax, std::fabs(k[4 * r + c]));
        }
    double a[4][4];
    int e = 0;
    if (amax > 0) std::frexp(amax, &e);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c <= r; ++c) a[r][c] = a[c][r] = std::ldexp(k[4 * r + c], -e);
    // vec[j] is the j-th eigenvector (column j of V), stored as a row.
    double vec[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) off += std::fabs(a[p][q]);
        if (off == 0) break;
        for (int p = 0; p < 3; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                const double apq = a[p][q];
                if (apq == 0) continue;
                const double app = a[p][p], aqq = a[q][q];
                // Past the first sweeps an element below the rounding of
                // both diagonal entries is dropped: rotating it away would
                // change nothing.
                const double g = 100 * std::fabs(apq);
                if (sweep > 3 && std::fabs(app) + g == std::fabs(app) && std::fabs(aqq) + g == std::fabs(aqq)) {
                    a[p][q] = a[q][p] = 0;
                    continue;
                }
                const double h = aqq - app;
                double t;
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = apq / h;  // tan of the rotation angle, from 1/(2 theta)
                } else {
                    const double theta = 0.5 * h / apq;
                    t = 1 / (std::fabs(theta) + std::sqrt(1 + theta * theta));
                    if (theta < 0) t = -t;
                }
                const double c = 1 / std::sqrt(1 + t * t), s = t * c;
                for (int r = 0; r < 4; ++r) {
                    if (r == p || r == q) continue;
                    const double arp = a[r][p], arq = a[r][q];
                    a[r][p] = a[p][r] = c * arp - s * arq;
                    a[r][q] = a[q][r] = s * arp + c * arq;
                }
                a[p][p] = app - t * apq;
                a[q][q] = aqq + t * apq;
                a[p][q] = a[q][p] = 0;
                for (int r = 0; r < 4; ++r) {
                    const double vp = vec[p][r], vq = vec[q][r];
                    vec[p][r] = c * vp - s * vq;
                    vec[q][r] = s * vp + c * vq;
                }
            }
        }
    }
    // Among equal eigenvalues the last wins, as with an ascending solver's
    // last column: the zero matrix gives (0, 0, 0, 1), the identity rotation.
    int best = 0;
    for (int j = 1; j < 4; ++j)
        if (a[j][j] >= a[best][best]) best = j;
    const double* x = vec[best];
    const double n = std::sqrt(((x[0] * x[0] + x[1] * x[1]) + x[2] * x[2]) + x[3] * x[3]);
    assert(n > 0.5 && n < 2);  // the rotations keep vec orthonormal
    for (int r = 0; r < 4; ++r) v[r] = x[r] / n;
}

GK_KERN_END
