// Elementary functions of our own (see vmath.h).  The algorithms live once,
// as lane templates, in vmath_lanes.h; this file holds the exact reduction
// of huge arguments and the scalar forms (the block forms are compiled per
// path with the row kernels, rows.dispatch.cpp).
#include "kernels/vmath.h"

#include <cstdint>
#include <cstring>

#include "kernels/vmath_lanes.h"

namespace gk::kern::vm {

namespace {

// 2/pi in binary: bits 64j+1 .. 64j+64 after the point in word j, after one
// word of zeros (bits at or before the point) so that a window may start up
// to 64 bits early.  22 words cover the largest exponent with room for the
// 192-bit window.
// the table's words four to a line:
// clang-format off
constexpr std::uint64_t kTwoOverPi[] = {
    0,
    0xa2f9836e4e441529ULL, 0xfc2757d1f534ddc0ULL, 0xdb6295993c439041ULL, 0xfe5163abdebbc561ULL,
    0xb7246e3a424dd2e0ULL, 0x06492eea09d1921cULL, 0xfe1deb1cb129a73eULL, 0xe88235f52ebb4484ULL,
    0xe99c7026b45f7e41ULL, 0x3991d639835339f4ULL, 0x9c845f8bbdf9283bULL, 0x1ff897ffde05980fULL,
    0xef2f118b5a0a6d1fULL, 0x6d367ecf27cb09b7ULL, 0x4f463f669e5fea2dULL, 0x7527bac7ebe5f17bULL,
    0x3d0739f78a5292eaULL, 0x6bfb5fb11f8d5d08ULL, 0x56033046fc7b6babULL, 0xf0cfbc209af4361dULL,
    0xa9e391615ee61b08ULL, 0x6599855f14a06840ULL,
};
// clang-format on

// 64 bits of the table from bit position p (0 = first bit of word 0).
inline std::uint64_t bits64(int p) noexcept {
    const int w = p >> 6, sh = p & 63;
    const std::uint64_t hi = kTwoOverPi[w];
    return sh == 0 ? hi : (hi << sh) | (kTwoOverPi[w + 1] >> (64 - sh));
}

inline double ldexp2(double v, int e) noexcept {  // v * 2^e for e in [-1022, 1023]
    const std::uint64_t b = static_cast<std::uint64_t>(e + 1023) << 52;
    double s;
    std::memcpy(&s, &b, 8);
    return v * s;
}

}  // namespace

// Payne-Hanek: x = m 2^e with a 53-bit integer m.  Bits of 2/pi at weights
// 2^-i, i <= e - 2, only add multiples of 4 to x*2/pi, so a 192-bit window
// from bit e - 1 on gives x*2/pi mod 4 exactly up to the window's tail,
// below 2^-137 of a quadrant: after the worst cancellation of any double
// (a remainder near 2^-62 quadrant) more than 70 bits stay right.  The
// fraction, rounded to the nearest quadrant, is normalised and its top 106
// bits times pi/2 (double-double) give y0 + y1.
GK_NOINLINE int rem_pio2_huge(double x, double* y0, double* y1) noexcept {
    std::uint64_t xb;
    std::memcpy(&xb, &x, 8);
    const bool neg = (xb >> 63) != 0;
    const int e = static_cast<int>((xb >> 52) & 0x7ff) - 1075;
    const std::uint64_t m = (xb & 0x000fffffffffffffULL) | (std::uint64_t(1) << 52);
    // Bit i of 2/pi (i >= 1 after the point) is at table position 63 + i.
    const int pos = 63 + (e - 1);
    const std::uint64_t w2 = bits64(pos), w1 = bits64(pos + 64), w0 = bits64(pos + 128);
    // (m * W) mod 2^192, words r2:r1:r0.
    std::uint64_t p0_hi, p1_hi;
    const std::uint64_t r0 = port::mul_wide(m, w0, &p0_hi), p1_lo = port::mul_wide(m, w1, &p1_hi);
    const std::uint64_t r1 = p0_hi + p1_lo;
    const std::uint64_t r2 = p1_hi + m * w2 + (r1 < p0_hi ? 1 : 0);  // the carry out of r1
    // Two integer bits (the quadrant) then 190 fraction bits.
    int q = static_cast<int>(r2 >> 62);
    std::uint64_t f2 = (r2 << 2) | (r1 >> 62), f1 = (r1 << 2) | (r0 >> 62), f0 = r0 << 2;
    bool fneg = false;
    if (f2 >> 63) {  // fraction >= 1/2: the next quadrant, minus the complement
        q += 1;
        fneg = true;
        f0 = ~f0;
        f1 = ~f1;
        f2 = ~f2;
        if (++f0 == 0 && ++f1 == 0) ++f2;
    }
    int lz = 0;  // normalise; the fraction cannot vanish (pi is irrational)
    while (f2 == 0 && lz < 128) {
        f2 = f1;
        f1 = f0;
        f0 = 0;
        lz += 64;
    }
    if (f2 == 0) {
        *y0 = 0.0;
        *y1 = 0.0;
        return q & 3;
    }
    const int z = port::clz64(f2);
    if (z) {
        f2 = (f2 << z) | (f1 >> (64 - z));
        f1 = (f1 << z) | (f0 >> (64 - z));
    }
    lz += z;
    // value = f2:f1 * 2^(-128 - lz) (in quadrants)
    const double hi = ldexp2(static_cast<double>(f2 >> 11), -53 - lz);
    const double lo = ldexp2(static_cast<double>(((f2 & 0x7ff) << 42) | (f1 >> 22)), -106 - lz);
    // (hi + lo) * pi/2 in double-double.
    ln::F1 p, pe;
    ln::two_prod(ln::F1{hi}, ln::F1{0x1.921fb54442d18p+0}, p, pe);
    const double rest = pe.v + (hi * 0x1.1a62633145c07p-54 + lo * 0x1.921fb54442d18p+0);
    double h = p.v + rest;
    double l = (p.v - h) + rest;
    if (fneg != neg) {
        h = -h;
        l = -l;
    }
    *y0 = h;
    *y1 = l;
    return neg ? (-q) & 3 : q & 3;
}

// ---------------------------------------------------------------- scalar forms
// The quadrant n = round(x 2/pi) picks the way.  n = 0 (|x| up to about
// pi/4): the reduction leaves y0 = x, y1 = 0 and the quadrant picks and
// signs nothing, so the kernels take exactly those operands.  n = +-1 (|x|
// up to about 3 pi/4): the reduction's products with n are exact constants
// and no huge argument can occur, so x goes straight into the Cody-Waite
// steps.  Either way the same operations on the same operands as the full
// form, so the same bits, without its dependent steps up front.
namespace {
// round_int of t is 0 for |t| <= 0.5 (ties to even), +-1 for 0.5 < |t| < 1.5.
// NaN falls through to the full form.
inline double to_quadrant(double x) noexcept { return x * 0x1.45f306dc9c883p-1; }

inline bool sincos_near(double x, ln::F1& s, ln::F1& c) noexcept {
    const double t = to_quadrant(x);
    if (t >= -0.5 && t <= 0.5) {
        s = ln::ksin(ln::F1{x}, ln::F1{0.0});
        c = ln::kcos(ln::F1{x}, ln::F1{0.0});
        return true;
    }
    if (t > -1.5 && t < 1.5) {
        const ln::F1 n{t > 0 ? 1.0 : -1.0};
        ln::F1 y0, y1;
        ln::reduce_pio2_cody_waite(ln::F1{x}, n, y0, y1);
        ln::sincos_quadrant(n, y0, y1, s, c);
        return true;
    }
    return false;
}
}  // namespace
double sin(double x) noexcept {  // the cosine's steps are dead code here
    ln::F1 s, c;
    if (!sincos_near(x, s, c)) ln::sincos_l(ln::F1{x}, s, c);
    return s.v;
}
double cos(double x) noexcept {
    ln::F1 s, c;
    if (!sincos_near(x, s, c)) ln::sincos_l(ln::F1{x}, s, c);
    return c.v;
}
void sincos(double x, double* s, double* c) noexcept {
    ln::F1 a, b;
    if (!sincos_near(x, a, b)) ln::sincos_l(ln::F1{x}, a, b);
    *s = a.v;
    *c = b.v;
}
double atan2(double y, double x) noexcept { return ln::atan2_l(ln::F1{y}, ln::F1{x}).v; }
double atan2_q1(double y, double x) noexcept { return ln::atan2_q1_l(ln::F1{y}, ln::F1{x}).v; }
double hypot(double x, double y) noexcept { return ln::hypot_l(ln::F1{x}, ln::F1{y}).v; }
double exp(double x) noexcept { return ln::exp_l(ln::F1{x}).v; }
double log(double x) noexcept { return ln::log_l(ln::F1{x}).v; }

}  // namespace gk::kern::vm
