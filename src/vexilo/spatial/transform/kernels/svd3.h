// Singular value decomposition and product of 3 x 3 matrices.  Pure C++;
// matrices are row-major double[9] (m[3 * r + c] is row r, column c).
#pragma once
#include <cassert>
#include <cmath>
#include <utility>

#include "kernels/lanes.h"
#include "kernels/vec3.h"

GK_KERN_BEGIN

// c = a b.
inline void matmul3(const double* a, const double* b, double* c) noexcept {
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c[3 * r + k] = (a[3 * r] * b[k] + a[3 * r + 1] * b[3 + k]) + a[3 * r + 2] * b[6 + k];
}

// One-sided Jacobi: plane rotations V from the right make the columns of
// m V mutually orthogonal; their norms are then the singular values and
// their directions the left singular vectors.  On return b[c] is column c of
// 2^-e m V and v[c] column c of V; e is returned.  The power-of-two scaling
// keeps the column products away from overflow and underflow without
// changing any digit.  Entries must be finite and not all zero.
inline int jacobi_columns(const double* m, double b[3][3], double v[3][3]) noexcept {
    double amax = 0;
    for (int i = 0; i < 9; ++i) amax = std::fmax(amax, std::fabs(m[i]));
    int e = 0;
    std::frexp(amax, &e);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            b[c][k] = std::ldexp(m[3 * k + c], -e);
            v[c][k] = c == k ? 1.0 : 0.0;
        }
    const auto dot = dot3;
    constexpr double eps = 2.220446049250313e-16;
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                const double alpha = dot(b[p], b[p]), beta = dot(b[q], b[q]), gamma = dot(b[p], b[q]);
                if (gamma == 0 || std::fabs(gamma) <= eps * std::sqrt(alpha * beta)) continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2 * gamma);
                const double t = std::fabs(zeta) > 1e150
                    ? 0.5 / zeta
                    : std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
                const double c = 1 / std::sqrt(1 + t * t), sn = c * t;
                for (int k = 0; k < 3; ++k) {
                    const double bp = b[p][k], bq = b[q][k];
                    b[p][k] = c * bp - sn * bq;
                    b[q][k] = sn * bp + c * bq;
                    const double vp = v[p][k], vq = v[q][k];
                    v[p][k] = c * vp - sn * vq;
                    v[q][k] = sn * vp + c * vq;
                }
            }
        }
        if (!rotated) break;
    }
    return e;
}

// m = u diag(s) vh with u and vh orthogonal and s[0] >= s[1] >= s[2] >= 0.
//
// One-sided Jacobi (jacobi_columns).  This is backward stable with every singular
// value accurate to eps times the norm of m, the same quality as LAPACK's
// routines.  A column whose norm is negligible (exactly 0 for a rank
// deficient m built from exact data) carries no direction: u is completed to
// an orthonormal basis there.  The zero matrix gives u = vh = I.  Entries
// must be finite.
inline void svd3(const double* m, double* u, double* s, double* vh) noexcept {
    double amax = 0;
    for (int i = 0; i < 9; ++i) {
        assert(std::isfinite(m[i]));  // the caller bounds its inputs
        amax = std::fmax(amax, std::fabs(m[i]));
    }
    if (amax == 0) {
        for (int i = 0; i < 9; ++i) u[i] = vh[i] = (i % 4 == 0) ? 1.0 : 0.0;
        s[0] = s[1] = s[2] = 0;
        return;
    }
    double b[3][3], v[3][3];
    const int e = jacobi_columns(m, b, v);
    const auto dot = dot3;
    double sigma[3] = {std::sqrt(dot(b[0], b[0])), std::sqrt(dot(b[1], b[1])), std::sqrt(dot(b[2], b[2]))};
    // Descending order; equal values keep their order.
    int idx[3] = {0, 1, 2};
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && sigma[idx[j - 1]] < sigma[idx[j]]; --j) std::swap(idx[j - 1], idx[j]);

    // Columns of u, held as rows here.
    double uc[3][3];
    // Below this a column's direction is rounding noise; its singular value
    // is far below eps times the largest, so any unit direction orthogonal
    // to the others keeps m = u diag(s) vh to working accuracy.  The largest
    // is at least 1/sqrt(12) after scaling: the first column always has one.
    constexpr double negligible = 1e-150;
    assert(sigma[idx[0]] > negligible);
    for (int k = 0; k < 3; ++k) uc[0][k] = b[idx[0]][k] / sigma[idx[0]];
    int rank = 1;
    for (int c = 1; c < 3; ++c) {
        const double sg = sigma[idx[c]];
        if (sg > negligible && rank == c) {
            for (int k = 0; k < 3; ++k) uc[c][k] = b[idx[c]][k] / sg;
            ++rank;
        }
    }
    if (rank == 1) {
        // Any unit vector orthogonal to the first: cross it with the
        // coordinate axis it is least aligned with.
        const double* x = uc[0];
        int a = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(x[k]) < std::fabs(x[a])) a = k;
        double y[3] = {0, 0, 0};
        // y = x cross e_a
        const int a1 = (a + 1) % 3, a2 = (a + 2) % 3;
        y[a1] = x[a2];
        y[a2] = -x[a1];
        const double n = std::sqrt(dot(y, y));
        for (int k = 0; k < 3; ++k) uc[1][k] = y[k] / n;
        rank = 2;
    }
    if (rank == 2) {
        uc[2][0] = uc[0][1] * uc[1][2] - uc[0][2] * uc[1][1];
        uc[2][1] = uc[0][2] * uc[1][0] - uc[0][0] * uc[1][2];
        uc[2][2] = uc[0][0] * uc[1][1] - uc[0][1] * uc[1][0];
    }
    assert(sigma[idx[0]] >= sigma[idx[1]] && sigma[idx[1]] >= sigma[idx[2]]);
    for (int c = 0; c < 3; ++c) {
        s[c] = std::ldexp(sigma[idx[c]], e);
        for (int k = 0; k < 3; ++k) {
            u[3 * k + c] = uc[c][k];
            vh[3 * c + k] = v[idx[c]][k];
        }
    }
}

GK_KERN_END
