// Quaternion product kernels.  Pure C++: no interpreter types.
//
// Quaternions are scalar-last (x, y, z, w).  The evaluation order of every
// sum is fixed (the build disables floating-point contraction), so results
// are reproducible bit for bit across builds and code paths.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace gk::kern {

// t = a x b, each component one product minus one product.
inline void cross3(const double* a, const double* b, double* t) noexcept {
    t[0] = a[1] * b[2] - a[2] * b[1];
    t[1] = a[2] * b[0] - a[0] * b[2];
    t[2] = a[0] * b[1] - a[1] * b[0];
}

// Hamilton product r = p ⊗ q (apply q first, then p).  With p = (u, a) and
// q = (v, b): (a v + b u + u x v, a b - u . v).  r may not alias p or q.
inline void compose(const double* p, const double* q, double* r) noexcept {
    assert(r + 4 <= p || p + 4 <= r);
    assert(r + 4 <= q || q + 4 <= r);
    double t[3];
    cross3(p, q, t);
    r[0] = (p[3] * q[0] + q[3] * p[0]) + t[0];
    r[1] = (p[3] * q[1] + q[3] * p[1]) + t[1];
    r[2] = (p[3] * q[2] + q[3] * p[2]) + t[2];
    r[3] = ((p[3] * q[3] - p[0] * q[0]) - p[1] * q[1]) - p[2] * q[2];
}

// Strided access: element j of a row that starts at `row` with column step `cs`.
inline double ld(const char* row, std::ptrdiff_t cs, int j) noexcept {
    return *reinterpret_cast<const double*>(row + j * cs);
}

inline void load4(const char* row, std::ptrdiff_t cs, double* out) noexcept {
    out[0] = ld(row, cs, 0);
    out[1] = ld(row, cs, 1);
    out[2] = ld(row, cs, 2);
    out[3] = ld(row, cs, 3);
}

// Row-wise products of two strided quaternion arrays into a C-contiguous
// (n, 4) block.  A row step of 0 repeats one row, which is how a single
// rotation is broadcast against many.
inline void compose_rows(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                         std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept {
    assert(n >= 0 && (n == 0 || (p && q && out)));
    if (pcs == 8 && qcs == 8) {
        for (std::ptrdiff_t i = 0; i < n; ++i)
            compose(reinterpret_cast<const double*>(p + i * prs), reinterpret_cast<const double*>(q + i * qrs),
                    out + 4 * i);
        return;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a[4], b[4];
        load4(p + i * prs, pcs, a);
        load4(q + i * qrs, qcs, b);
        compose(a, b, out + 4 * i);
    }
}

}  // namespace gk::kern
