// Quaternion products and row loops over quaternion arrays, as templates
// over the lane types (lanes.h) driven by the loops of loops.h.  Pure C++:
// no interpreter types.
//
// Quaternions are scalar-last (x, y, z, w).  The evaluation order of every
// sum is fixed (the build disables floating-point contraction), so results
// are reproducible bit for bit across builds and code paths.
#pragma once
#include <cstddef>

#include "kernels/lanes.h"
#include "kernels/loops.h"

GK_KERN_BEGIN

// t = a x b, each component one product minus one product.
inline void cross3(const double* a, const double* b, double* t) noexcept {
    t[0] = a[1] * b[2] - a[2] * b[1];
    t[1] = a[2] * b[0] - a[0] * b[2];
    t[2] = a[0] * b[1] - a[1] * b[0];
}

// Hamilton product r = p ⊗ q (apply q first, then p), lane by lane.  With
// p = (u, a) and q = (v, b): (a v + b u + u x v, a b - u . v).
template <class F>
GK_AI void compose(const F* p, const F* q, F* r) {
    const F t0 = p[1] * q[2] - p[2] * q[1];
    const F t1 = p[2] * q[0] - p[0] * q[2];
    const F t2 = p[0] * q[1] - p[1] * q[0];
    r[0] = (p[3] * q[0] + q[3] * p[0]) + t0;
    r[1] = (p[3] * q[1] + q[3] * p[1]) + t1;
    r[2] = (p[3] * q[2] + q[3] * p[2]) + t2;
    r[3] = ((p[3] * q[3] - p[0] * q[0]) - p[1] * q[1]) - p[2] * q[2];
}
// One product of double[4]s; r may alias p or q.
inline void compose(const double* p, const double* q, double* r) noexcept {
    const ln::F1 a[4] = {{p[0]}, {p[1]}, {p[2]}, {p[3]}}, b[4] = {{q[0]}, {q[1]}, {q[2]}, {q[3]}};
    ln::F1 c[4];
    compose(a, b, c);
    for (int k = 0; k < 4; ++k) r[k] = c[k].v;
}

// Strided access: element j of a row that starts at `row` with column step
// `cs` (any alignment).
inline double ld(const char* row, std::ptrdiff_t cs, int j) noexcept { return ln::load_double(row + j * cs); }

inline void load4(const char* row, std::ptrdiff_t cs, double* out) noexcept {
    out[0] = ld(row, cs, 0);
    out[1] = ld(row, cs, 1);
    out[2] = ld(row, cs, 2);
    out[3] = ld(row, cs, 3);
}

// ---------------------------------------------------------------------------
// Row loops over quaternion arrays (the entries of rows.h).

template <class F>
void compose_rows(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                  std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept {
    with_row_steps<4>(prs, pcs, qrs, qcs, [&](auto prs_, auto pcs_, auto qrs_, auto qcs_) GK_AI_LAMBDA {
        auto step = [&](std::ptrdiff_t i, auto lane, auto wide) GK_AI_LAMBDA {
            using L = decltype(lane);
            L a[4], b[4], r[4];
            ln::load_rows<4>(p + i * prs_, prs_, pcs_, a);
            ln::load_rows<4>(q + i * qrs_, qrs_, qcs_, b);
            compose(a, b, r);
            ln::store_rows<4, decltype(wide)::value>(out + 4 * i, r);
        };
        row_groups_storing<F>(n, n >= kStreamRows, step);
    });
}

// Whether a squared norm s cannot be used as it is: it overflowed, or it
// underflowed to 0 or into the subnormal range (where it keeps too few
// digits), or it is NaN.
template <class F>
GK_AI typename F::M squared_norm_unusable(F s) {
    return ln::mnot((s >= ln::C<F>(0x1p-1022)) & (s <= ln::C<F>(0x1.fffffffffffffp+1023)));
}

// A row whose squared norm overflowed or underflowed although its
// components are finite and not all 0: the components are scaled by the
// largest magnitude first, so that the squares are neither.  Returns false,
// writing nothing, for rows it does not apply to: all 0, or a component
// that is NaN or infinite (those keep the plain rule).
inline bool normalize_scaled(double x, double y, double z, double w, double* q) noexcept {
    const double ax = x < 0 ? -x : x, ay = y < 0 ? -y : y, az = z < 0 ? -z : z, aw = w < 0 ? -w : w;
    if (!(ax <= 0x1.fffffffffffffp+1023 && ay <= 0x1.fffffffffffffp+1023 && az <= 0x1.fffffffffffffp+1023 &&
          aw <= 0x1.fffffffffffffp+1023))
        return false;  // an infinity or a NaN
    const double mxy = ax > ay ? ax : ay, mzw = az > aw ? az : aw;
    const double m = mxy > mzw ? mxy : mzw;
    if (m == 0) return false;
    x = x / m;
    y = y / m;
    z = z / m;
    w = w / m;
    const double norm = ln::vsqrt(ln::F1{((x * x + y * y) + z * z) + w * w}).v;
    q[0] = x / norm;
    q[1] = y / norm;
    q[2] = z / norm;
    q[3] = w / norm;
    return true;
}

// from_quat's working copy for W rows (see rows.h); false for a row that is
// all 0 or has a NaN.  Groups with a row that needs the scaled rule go row
// by row.
template <class F>
GK_AI bool normalize_group(const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scalar_first, double* out) {
    F v[4];
    ln::load_rows<4>(src, rs, cs, v);
    F q[4] = {v[0], v[1], v[2], v[3]};
    if (scalar_first) q[0] = v[1], q[1] = v[2], q[2] = v[3], q[3] = v[0];
    const F s = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
    const auto unusable = squared_norm_unusable(s);
    if constexpr (F::W == 1) {
        if (unusable.v) {
            if (normalize_scaled(q[0].v, q[1].v, q[2].v, q[3].v, out)) return true;
            if (!(s.v != 0 && s.v == s.v)) return false;
        }
    } else if (any(unusable)) {
        for (int k = 0; k < F::W; ++k)
            if (!normalize_group<ln::F1>(src + k * rs, rs, cs, scalar_first, out + 4 * k)) return false;
        return true;
    }
    const F norm = ln::vsqrt(s);
    const F r[4] = {q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm};
    ln::store_rows<4>(out, r);
    return true;
}

template <class F>
bool quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scalar_first,
               bool normalize, double* out) noexcept {
    bool ok = true;
    if (normalize) {
        row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
            if (ok) ok = normalize_group<decltype(lane)>(src + i * rs, rs, cs, scalar_first, out + 4 * i);
        });
        return ok;
    }
    if (!scalar_first && contiguous_rows4(rs, cs)) {
        flat_rows4<F>(n, src, out, {0, 0, 0, 0}, [](auto v, auto) GK_AI_LAMBDA { return v; });
        return true;
    }
    row_groups<F>(n,
                  [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {  // a copy, rolled from (w, x, y, z) when scalar_first
                      using L = decltype(lane);
                      L v[4];
                      ln::load_rows<4>(src + i * rs, rs, cs, v);
                      const L r[4] = {v[0], v[1], v[2], v[3]};
                      const L rolled[4] = {v[1], v[2], v[3], v[0]};
                      ln::store_rows<4>(out + 4 * i, scalar_first ? rolled : r);
                  });
    return true;
}

// inv: x, y, z change sign (the sign bit alone, NaN included), w is copied.
template <class F>
void conjugate_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
    if (contiguous_rows4(rs, cs))
        return flat_rows4<F>(n, src, out, {-0.0, -0.0, -0.0, 0.0},
                             [](auto v, auto sign) GK_AI_LAMBDA { return ln::as_f(ln::as_i(v) ^ ln::as_i(sign)); });
    row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
        using L = decltype(lane);
        L v[4];
        ln::load_rows<4>(src + i * rs, rs, cs, v);
        const L r[4] = {ln::neg(v[0]), ln::neg(v[1]), ln::neg(v[2]), v[3]};
        ln::store_rows<4>(out + 4 * i, r);
    });
}

// Whether as_quat's canonical form negates (x, y, z, w): w < 0, or w = 0
// and the first non-zero of x, y, z is negative.  NaN compares false.
template <class F>
GK_AI typename F::M canonical_flip(F x, F y, F z, F w) {
    const F zero = ln::C<F>(0.0);
    return (w < zero) | ((w == zero) & ((x < zero) | ((x == zero) & ((y < zero) | ((y == zero) & (z < zero))))));
}
inline bool canonical_flip(double x, double y, double z, double w) noexcept {
    return canonical_flip(ln::F1{x}, ln::F1{y}, ln::F1{z}, ln::F1{w}).v;
}

// as_quat: canonical sign when asked (negation by the sign bit), then
// scalar-first order when asked.
template <class F>
void as_quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, bool canonical,
                  bool scalar_first, double* out) noexcept {
    if (!canonical && !scalar_first && contiguous_rows4(rs, cs))
        return flat_rows4<F>(n, src, out, {0, 0, 0, 0}, [](auto v, auto) GK_AI_LAMBDA { return v; });
    row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
        using L = decltype(lane);
        L v[4];
        ln::load_rows<4>(src + i * rs, rs, cs, v);
        if (canonical) {  // the sign bits flipped where the row flips
            const auto bits = ln::as_i(select(canonical_flip(v[0], v[1], v[2], v[3]), ln::C<L>(-0.0), ln::C<L>(0.0)));
            for (auto& c : v) c = ln::as_f(ln::as_i(c) ^ bits);
        }
        const L rolled[4] = {v[3], v[0], v[1], v[2]};
        ln::store_rows<4>(out + 4 * i, scalar_first ? rolled : v);
    });
}

// Quaternions of MRP rows p: s = ((p0 p0 + p1 p1) + p2 p2) + 1, then
// (2 p0 / s, 2 p1 / s, 2 p2 / s, (2 - s) / s).
template <class F>
void mrp_to_quat_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
    row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
        using L = decltype(lane);
        using ln::C;
        L p[3];
        ln::load_rows<3>(src + i * rs, rs, cs, p);
        const L s = ((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]) + C<L>(1.0);
        const L two = C<L>(2.0);
        const L r[4] = {(two * p[0]) / s, (two * p[1]) / s, (two * p[2]) / s, (two - s) / s};
        ln::store_rows<4>(out + 4 * i, r);
    });
}

// MRPs of quaternion rows (x, y, z, w): sign (x, y, z) / (1 + sign w), the
// product with sign = -1 (w < 0) or +1 (otherwise, NaN included) first.
template <class F>
void quat_to_mrp_rows(std::ptrdiff_t n, const char* src, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
    row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
        using L = decltype(lane);
        using ln::C;
        L v[4];
        ln::load_rows<4>(src + i * rs, rs, cs, v);
        const L sign = select(v[3] < C<L>(0.0), C<L>(-1.0), C<L>(1.0));
        const L denominator = C<L>(1.0) + sign * v[3];
        const L r[3] = {(sign * v[0]) / denominator, (sign * v[1]) / denominator, (sign * v[2]) / denominator};
        ln::store_rows<3>(out + 3 * i, r);
    });
}

template <class F>
void identity_rows(std::ptrdiff_t count, double* out) noexcept {
    flat_rows4<F>(count, nullptr, out, {0.0, 0.0, 0.0, 1.0}, [](auto v, auto) GK_AI_LAMBDA { return v; });
}

GK_KERN_END
