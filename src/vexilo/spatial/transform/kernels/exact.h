// Exact steps for the few places where a plain float64 evaluation loses
// relative accuracy: norms whose squares would underflow or overflow, and
// products that nearly cancel.  Only additions, multiplications and
// comparisons (no fused multiply-add), so the scalar forms here and their
// lanes in simd.h give the same bits.  Pure C++.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace gk::kern {

// Outside [kNormTiny, kNormHuge] the squares of a norm's largest component
// leave the normal range; the components are then scaled by kNormUp or
// kNormDown (powers of two: exact) and the root scaled back.
constexpr double kNormTiny = 0x1p-450;
constexpr double kNormHuge = 0x1p450;
constexpr double kNormUp = 0x1p600;
constexpr double kNormDown = 0x1p-600;

// sqrt((x x + y y) + z z) with that scaling: the same bits wherever the
// squares stay normal, and relative accuracy down to the smallest numbers
// (1e-200 gives 1e-200, not 0).
inline double norm3_scaled(double x, double y, double z) noexcept {
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    double m = ax > ay ? ax : ay;
    m = m > az ? m : az;
    const bool tiny = m < kNormTiny, huge = m > kNormHuge;
    const double s = tiny ? kNormUp : (huge ? kNormDown : 1.0);
    const double u = tiny ? kNormDown : (huge ? kNormUp : 1.0);
    x = x * s;
    y = y * s;
    z = z * s;
    return std::sqrt((x * x + y * y) + z * z) * u;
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

// 2^27 + 1: splits a double into two halves of 26 bits whose products are
// exact.
constexpr double kSplitter = 134217729.0;

// p + e = a b exactly, p the rounded product (|a|, |b| below 2^995 and the
// product not underflowing; otherwise e is not meaningful).
inline void two_prod(double a, double b, double& p, double& e) noexcept {
    const double ta = kSplitter * a, tb = kSplitter * b;
    const double ah = ta - (ta - a), bh = tb - (tb - b);
    const double al = a - ah, bl = b - bh;
    p = a * b;
    e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// s + e = a + b exactly, s the rounded sum (no overflow).
inline void two_sum(double a, double b, double& s, double& e) noexcept {
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// The norm sqrt((x x + y y) + z z) as the plain evaluation rounds it, in
// `norm` (the same bits), and in `lo` what the exact norm of (x, y, z)
// exceeds it by, to first order: the squares and their sums are carried
// exactly, the root corrected by (exact sum - norm^2) / (2 norm).  `lo` is 0
// for a zero norm; for non-finite norms it is not meaningful.  Where the
// squares are subnormal it is only bounded (below the norm's own rounding
// relative to the norm's scale), which callers use only in products with
// small factors.
inline void norm3_dd(double x, double y, double z, double& norm, double& lo) noexcept {
    double p0, e0, p1, e1, p2, e2, s01, f01, s, f;
    two_prod(x, x, p0, e0);
    two_prod(y, y, p1, e1);
    two_prod(z, z, p2, e2);
    two_sum(p0, p1, s01, f01);
    two_sum(s01, p2, s, f);
    const double tail = ((e0 + e1) + f01) + (e2 + f);
    norm = std::sqrt(s);
    double nn, ne;
    two_prod(norm, norm, nn, ne);
    const double r = ((s - nn) - ne) + tail;
    lo = norm > 0 ? r / (2 * norm) : 0.0;
}

}  // namespace gk::kern
