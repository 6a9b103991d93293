// Exact steps for the few places where a plain float64 evaluation loses
// relative accuracy: norms whose squares would underflow or overflow, and
// products that nearly cancel.  Lane templates over lanes.h (two_prod and
// two_sum are lanes.h's own), so every path gives the same bits.  Pure C++.
#pragma once
#include <cstdint>
#include <cstring>

#include "kernels/lanes.h"

GK_KERN_BEGIN

// Outside [kNormTiny, kNormHuge] the squares of a norm's largest component
// leave the normal range; the components are then scaled by kNormUp or
// kNormDown (powers of two: exact) and the root scaled back.
constexpr double kNormTiny = 0x1p-450;
constexpr double kNormHuge = 0x1p450;
constexpr double kNormUp = 0x1p600;
constexpr double kNormDown = 0x1p-600;

// sqrt((x x + y y) + z z), the plain evaluation.
template <class F>
GK_AI F norm3(F x, F y, F z) {
    return ln::vsqrt((x * x + y * y) + z * z);
}

// norm3 with that scaling: the same bits wherever the squares stay normal,
// and relative accuracy down to the smallest numbers (1e-200 gives 1e-200,
// not 0).  Where every lane's largest component is in range the scale is 1
// and is skipped (the same bits).
template <class F>
GK_AI F norm3_scaled(F x, F y, F z) {
    using ln::C;
    const F ax = ln::vabs(x), ay = ln::vabs(y), az = ln::vabs(z);
    F m = select(ax > ay, ax, ay);
    m = select(m > az, m, az);
    const auto tiny = m<C<F>(kNormTiny), huge = m> C<F>(kNormHuge);
    if (!any(tiny | huge)) return norm3(x, y, z);
    const F s = select(tiny, C<F>(kNormUp), select(huge, C<F>(kNormDown), C<F>(1.0)));
    const F u = select(tiny, C<F>(kNormDown), select(huge, C<F>(kNormUp), C<F>(1.0)));
    return norm3(x * s, y * s, z * s) * u;
}
inline double norm3_scaled(double x, double y, double z) noexcept {
    return norm3_scaled(ln::F1{x}, ln::F1{y}, ln::F1{z}).v;
}

// The power of two 2^floor(log2 v) of a positive normal v (its exponent
// bits alone).
inline double pow2_floor(double v) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7FF0000000000000u;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The norm sqrt((x x + y y) + z z) as the plain evaluation rounds it, in
// `norm` (the same bits), and in `lo` what the exact norm of (x, y, z)
// exceeds it by, to first order: the squares and their sums are carried
// exactly, the root corrected by (exact sum - norm^2) / (2 norm).  `lo` is 0
// for a zero norm; for non-finite norms it is not meaningful.  Where the
// squares are subnormal it is only bounded (below the norm's own rounding
// relative to the norm's scale), which callers use only in products with
// small factors.
template <class F>
GK_AI void norm3_dd(F x, F y, F z, F& norm, F& lo) {
    using ln::C;
    F p0, e0, p1, e1, p2, e2, s01, f01, s, f;
    ln::two_prod(x, x, p0, e0);
    ln::two_prod(y, y, p1, e1);
    ln::two_prod(z, z, p2, e2);
    ln::two_sum(p0, p1, s01, f01);
    ln::two_sum(s01, p2, s, f);
    const F tail = ((e0 + e1) + f01) + (e2 + f);
    norm = ln::vsqrt(s);
    F nn, ne;
    ln::two_prod(norm, norm, nn, ne);
    const F r = ((s - nn) - ne) + tail;
    lo = select(norm > C<F>(0.0), r / (C<F>(2.0) * norm), C<F>(0.0));
}

// a b + c rounded once, as the fused multiply-add instruction rounds it.
// Paths whose instruction set has one use it; elsewhere it is emulated
// (Boldo and Melquiond, "Emulation of FMA and correctly rounded sums:
// proved algorithms using rounding to odd", IEEE Trans. Computers 57, 2008:
// the exact product, its exact sum with c, the low parts added with
// rounding to odd, then one rounding to nearest), so that no path depends on
// the C library's fma, which is software on some.  Operands where a step
// could overflow or underflow (none in the matrix tests that call this)
// still take the C library's.
inline double fma_exact(double a, double b, double c) noexcept {
#if GK_FMA_INSTRUCTION
    return GK_FMA(a, b, c);
#else
    if (a == 0 || b == 0) return c + a * b;  // an exact zero product
    const double p = a * b, ap = p < 0 ? -p : p, ac = c < 0 ? -c : c;
    const double aa = a < 0 ? -a : a, ab = b < 0 ? -b : b;
    if (!(ap >= 0x1p-900 && ap <= 0x1p900 && ac <= 0x1p900 && aa <= 0x1p995 && ab <= 0x1p995)) return GK_FMA(a, b, c);
    ln::F1 ph, pl, th, tl, v, ve;
    ln::two_prod(ln::F1{a}, ln::F1{b}, ph, pl);
    ln::two_sum(ln::F1{c}, ph, th, tl);
    ln::two_sum(tl, pl, v, ve);
    if (ve.v != 0) {  // round to odd: v or its neighbour towards the exact sum, whichever is odd
        std::uint64_t bits;
        std::memcpy(&bits, &v.v, sizeof bits);
        if ((bits & 1) == 0) bits += ((v.v > 0) == (ve.v > 0)) ? 1 : std::uint64_t(-1);
        std::memcpy(&v.v, &bits, sizeof bits);
    }
    return th.v + v.v;
#endif
}

GK_KERN_END
