// Quaternion products and row loops over quaternion arrays (their
// dispatching entries are in quat_rows.cpp).  Pure C++: no interpreter
// types.
//
// Quaternions are scalar-last (x, y, z, w).  The evaluation order of every
// sum is fixed (the build disables floating-point contraction), so results
// are reproducible bit for bit across builds and code paths.
#pragma once
#include <cassert>
#include <cmath>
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

// ---------------------------------------------------------------------------
// Row loops that copy, normalise, conjugate or canonicalise quaternions, and
// the MRP conversions.  Each loop has a scalar form here (the reference,
// used for strided columns and short arrays) and a dispatching entry in
// quat_rows.cpp that takes an AVX2 path when the CPU has one and the columns
// are contiguous.  Both give the same bits: the vector paths evaluate the
// same operations in the same order, lane by lane.
// ---------------------------------------------------------------------------
// Scalar forms

// Whether a squared norm s cannot be used as it is: it overflowed, or it
// underflowed to 0 or into the subnormal range (where it keeps too few
// digits), or it is NaN.
inline bool squared_norm_unusable(double s) noexcept {
    return !(s >= 0x1p-1022 && s <= 0x1.fffffffffffffp+1023);
}

// A row whose squared norm overflowed or underflowed although its
// components are finite and not all 0: the components are scaled by the
// largest magnitude first, so that the squares are neither.  Returns false,
// writing nothing, for rows it does not apply to: all 0, or a component
// that is NaN or infinite (those keep the plain rule).
inline bool normalize_scaled(double x, double y, double z, double w, double* q) noexcept {
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w))) return false;
    const double m = std::fmax(std::fmax(std::fabs(x), std::fabs(y)), std::fmax(std::fabs(z), std::fabs(w)));
    if (m == 0) return false;
    x = x / m;
    y = y / m;
    z = z / m;
    w = w / m;
    const double norm = std::sqrt(((x * x + y * y) + z * z) + w * w);
    q[0] = x / norm;
    q[1] = y / norm;
    q[2] = z / norm;
    q[3] = w / norm;
    return true;
}

// from_quat's working copy: rows read as (x, y, z, w), or as (w, x, y, z)
// when scalar_first, written scalar-last and, when `normalize`, divided by
// their norm sqrt(((x x + y y) + z z) + w w) (rows of finite components
// whose squared norm overflows or underflows: see normalize_scaled).
// Returns false, having written an unspecified prefix, when a row is all 0
// or has a NaN component.
inline bool quat_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, const char* src, std::ptrdiff_t rs,
                             std::ptrdiff_t cs, bool scalar_first, bool normalize, double* out) noexcept {
    const int ix = scalar_first ? 1 : 0, iy = ix + 1, iz = ix + 2, iw = scalar_first ? 0 : 3;
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const char* row = src + i * rs;
        const double x = ld(row, cs, ix), y = ld(row, cs, iy), z = ld(row, cs, iz), w = ld(row, cs, iw);
        double* q = out + 4 * i;
        if (normalize) {
            const double s = ((x * x + y * y) + z * z) + w * w;
            if (squared_norm_unusable(s) && normalize_scaled(x, y, z, w, q)) continue;
            if (s == 0 || std::isnan(s)) return false;
            const double norm = std::sqrt(s);
            q[0] = x / norm;
            q[1] = y / norm;
            q[2] = z / norm;
            q[3] = w / norm;
        } else {
            q[0] = x;
            q[1] = y;
            q[2] = z;
            q[3] = w;
        }
    }
    return true;
}

// inv of rows with four contiguous columns: x, y, z change sign (the sign
// bit alone, NaN included), w is copied.
inline void conjugate_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, const char* src, std::ptrdiff_t rs,
                                  double* out) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const double* a = reinterpret_cast<const double*>(src + i * rs);
        double* o = out + 4 * i;
        o[0] = -a[0];
        o[1] = -a[1];
        o[2] = -a[2];
        o[3] = a[3];
    }
}

// Whether as_quat's canonical form negates (x, y, z, w): w < 0, or w = 0
// and the first non-zero of x, y, z is negative.  NaN compares false.
inline bool canonical_flip(double x, double y, double z, double w) noexcept {
    return w < 0 || (w == 0 && (x < 0 || (x == 0 && (y < 0 || (y == 0 && z < 0)))));
}

// as_quat for four-column rows: canonical sign when asked (negation by the
// sign bit), then scalar-first order when asked.
inline void as_quat_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, const char* src, std::ptrdiff_t rs,
                                std::ptrdiff_t cs, bool canonical, bool scalar_first, double* out) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const char* row = src + i * rs;
        double x = ld(row, cs, 0), y = ld(row, cs, 1), z = ld(row, cs, 2), w = ld(row, cs, 3);
        if (canonical && canonical_flip(x, y, z, w)) {
            x = -x;
            y = -y;
            z = -z;
            w = -w;
        }
        double* q = out + 4 * i;
        if (scalar_first) {
            q[0] = w; q[1] = x; q[2] = y; q[3] = z;
        } else {
            q[0] = x; q[1] = y; q[2] = z; q[3] = w;
        }
    }
}

// Quaternion of MRP p: s = ((p0 p0 + p1 p1) + p2 p2) + 1, then
// (2 p0 / s, 2 p1 / s, 2 p2 / s, (2 - s) / s).
inline void mrp_to_quat(double p0, double p1, double p2, double* q) noexcept {
    const double s = ((p0 * p0 + p1 * p1) + p2 * p2) + 1;
    q[0] = 2 * p0 / s;
    q[1] = 2 * p1 / s;
    q[2] = 2 * p2 / s;
    q[3] = (2 - s) / s;
}

// MRP of quaternion (x, y, z, w): sign (x, y, z) / (1 + sign w), the product
// with sign = -1 (w < 0) or +1 (otherwise, NaN included) formed first.
inline void quat_to_mrp(double x, double y, double z, double w, double* p) noexcept {
    const double sign = w < 0 ? -1.0 : 1.0;
    const double denominator = 1 + sign * w;
    p[0] = sign * x / denominator;
    p[1] = sign * y / denominator;
    p[2] = sign * z / denominator;
}

inline void mrp_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, const char* src, std::ptrdiff_t rs,
                            std::ptrdiff_t cs, double* out) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const char* row = src + i * rs;
        mrp_to_quat(ld(row, cs, 0), ld(row, cs, 1), ld(row, cs, 2), out + 4 * i);
    }
}

inline void quat_mrp_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, const char* src, std::ptrdiff_t rs,
                                 std::ptrdiff_t cs, double* out) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const char* row = src + i * rs;
        quat_to_mrp(ld(row, cs, 0), ld(row, cs, 1), ld(row, cs, 2), ld(row, cs, 3), out + 3 * i);
    }
}

// ---------------------------------------------------------------------------
// Dispatching entries (quat_rows.cpp): the scalar forms' contracts over rows
// 0..n-1, with row step rs and column step cs in bytes (rs may be anything,
// 0 included); results C-contiguous.

bool quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scalar_first,
               bool normalize, double* out) noexcept;
void conjugate_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, double* out) noexcept;
void as_quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, bool canonical,
                  bool scalar_first, double* out) noexcept;
// (n, 3) MRPs -> (n, 4) quaternions, and back.
void mrp_to_quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept;
void quat_to_mrp_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept;
// `count` quaternions (0, 0, 0, 1), C-contiguous.
void identity_rows(std::ptrdiff_t count, double* out) noexcept;

// Same contract and bit-identical results as kern::compose_rows; picks a
// vector path when the CPU has one and the rows are contiguous.
void compose_rows_fast(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                       std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept;

}  // namespace gk::kern
