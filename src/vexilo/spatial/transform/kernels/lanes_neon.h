// NEON lanes: F2 (two doubles) with I2 and M2, and their row loads and
// stores.  Advanced SIMD is AArch64's baseline.
#pragma once
#include "kernels/lanes_scalar.h"

#if !defined(__aarch64__)
#error "the NEON lanes are AArch64's (its baseline)"
#endif
#include <arm_neon.h>

// Gives the width-generic kernel templates a two-wide type with the operation names of F1. Row
// loads zip two rows into column lanes, the operators work on those, and row stores zip them back
// into contiguous rows. Unlike a bit-per-lane mask, M2 is a full vector, and select, any, all and
// mask_bits depend on each of its lanes being all ones or all zeros.
GK_KERN_BEGIN

namespace ln {

struct I2 {
    uint64x2_t v;
};
struct M2 {
    uint64x2_t v;
};
struct F2 {
    float64x2_t v;
    using I = I2;
    using M = M2;
    static constexpr int W = 2;
};
GK_AI F2 operator+(F2 a, F2 b) { return {vaddq_f64(a.v, b.v)}; }
GK_AI F2 operator-(F2 a, F2 b) { return {vsubq_f64(a.v, b.v)}; }
GK_AI F2 operator*(F2 a, F2 b) { return {vmulq_f64(a.v, b.v)}; }
GK_AI F2 operator/(F2 a, F2 b) { return {vdivq_f64(a.v, b.v)}; }
GK_AI F2 vsqrt(F2 a) { return {vsqrtq_f64(a.v)}; }
GK_AI M2 operator<(F2 a, F2 b) { return {vcltq_f64(a.v, b.v)}; }
GK_AI M2 operator<=(F2 a, F2 b) { return {vcleq_f64(a.v, b.v)}; }
GK_AI M2 operator>(F2 a, F2 b) { return {vcgtq_f64(a.v, b.v)}; }
GK_AI M2 operator>=(F2 a, F2 b) { return {vcgeq_f64(a.v, b.v)}; }
GK_AI M2 operator==(F2 a, F2 b) { return {vceqq_f64(a.v, b.v)}; }
// NaN is the value that differs from itself, so a == a is inverted by the exclusive or with all
// ones.
GK_AI M2 is_nan(F2 a) { return {veorq_u64(vceqq_f64(a.v, a.v), vdupq_n_u64(~std::uint64_t(0)))}; }
GK_AI M2 is_unord(F2 a, F2 b) {
    return {veorq_u64(vandq_u64(vceqq_f64(a.v, a.v), vceqq_f64(b.v, b.v)), vdupq_n_u64(~std::uint64_t(0)))};
}
GK_AI M2 operator&(M2 a, M2 b) { return {vandq_u64(a.v, b.v)}; }
GK_AI M2 operator|(M2 a, M2 b) { return {vorrq_u64(a.v, b.v)}; }
// vbicq complements its second operand, hence the swapped arguments for ~a & b.
GK_AI M2 andnot(M2 a, M2 b) { return {vbicq_u64(b.v, a.v)}; }
GK_AI bool any(M2 m) { return (vgetq_lane_u64(m.v, 0) | vgetq_lane_u64(m.v, 1)) != 0; }
GK_AI bool all(M2 m) { return (vgetq_lane_u64(m.v, 0) & vgetq_lane_u64(m.v, 1)) != 0; }
// vbslq chooses bit by bit, so a partly set mask lane would mix the bits of a and b.
GK_AI F2 select(M2 m, F2 a, F2 b) { return {vbslq_f64(m.v, a.v, b.v)}; }
GK_AI I2 as_i(F2 a) { return {vreinterpretq_u64_f64(a.v)}; }
GK_AI F2 as_f(I2 a) { return {vreinterpretq_f64_u64(a.v)}; }
GK_AI I2 operator+(I2 a, I2 b) { return {vaddq_u64(a.v, b.v)}; }
GK_AI I2 operator-(I2 a, I2 b) { return {vsubq_u64(a.v, b.v)}; }
GK_AI I2 operator&(I2 a, I2 b) { return {vandq_u64(a.v, b.v)}; }
GK_AI I2 operator|(I2 a, I2 b) { return {vorrq_u64(a.v, b.v)}; }
GK_AI I2 operator^(I2 a, I2 b) { return {veorq_u64(a.v, b.v)}; }
template <int N>
GK_AI I2 shl(I2 a) {
    return {vshlq_n_u64(a.v, N)};
}
// The intrinsic takes shifts of 1 to 64, so N = 0 does not compile here, while shl takes 0 to 63.
template <int N>
GK_AI I2 shr(I2 a) {
    return {vshrq_n_u64(a.v, N)};
}
// The arithmetic shift by 63 copies the sign bit over the whole lane, giving the all-ones or
// all-zeros form a mask needs.
GK_AI M2 sign_set(I2 a) { return {vreinterpretq_u64_s64(vshrq_n_s64(vreinterpretq_s64_u64(a.v), 63))}; }
GK_AI F2 splat(F2*, double c) { return {vdupq_n_f64(c)}; }
GK_AI I2 splati(F2*, std::uint64_t c) { return {vdupq_n_u64(c)}; }
GK_AI F2 load(F2*, const double* p) { return {vld1q_f64(p)}; }
GK_AI void store(double* p, F2 a) { vst1q_f64(p, a.v); }
GK_AI F2 lookup16(const double* t, I2 i) {
    // Masking with 15 keeps each read inside the 16 entries, so index 19 reads t[3], as in the
    // other lane types.
    return {vcombine_f64(vld1_f64(t + (vgetq_lane_u64(i.v, 0) & 15)), vld1_f64(t + (vgetq_lane_u64(i.v, 1) & 15)))};
}

GK_AI unsigned mask_bits(M2 m) {
    // Lane 0 goes to bit 0 and lane 1 to bit 1: false, true gives 2.
    return static_cast<unsigned>((vgetq_lane_u64(m.v, 0) & 1) | ((vgetq_lane_u64(m.v, 1) & 1) << 1));
}
GK_AI M2 mnot(M2 m) { return {veorq_u64(m.v, vdupq_n_u64(~std::uint64_t(0)))}; }

template <int N>
GK_AI void load_rows_packed(const char* p, std::ptrdiff_t rs, F2* v) {
    const double* r0 = reinterpret_cast<const double*>(p);
    const double* r1 = reinterpret_cast<const double*>(p + rs);
    // Each turn transposes a 2 x 2 tile: zip1 pairs the two rows' values of column c, zip2 those
    // of column c + 1.
    for (int c = 0; c + 2 <= N; c += 2) {
        const float64x2_t a = vld1q_f64(r0 + c), b = vld1q_f64(r1 + c);
        v[c].v = vzip1q_f64(a, b);
        v[c + 1].v = vzip2q_f64(a, b);
    }
    // An odd last column is read one double at a time, since a two-double load would run past the
    // end of the row.
    if (N % 2 != 0) v[N - 1].v = vcombine_f64(vld1_f64(r0 + N - 1), vld1_f64(r1 + N - 1));
}
template <int N, bool Wide = false>
GK_AI void store_rows_packed(double* out, const F2* v) {
    for (int c = 0; c + 2 <= N; c += 2) {
        vst1q_f64(out + c, vzip1q_f64(v[c].v, v[c + 1].v));
        // Row 1 starts N doubles after row 0. For N = 3 the pairs land at out and out + 3, and the
        // single stores below fill out[2] and out[5].
        vst1q_f64(out + N + c, vzip2q_f64(v[c].v, v[c + 1].v));
    }
    if (N % 2 != 0) {
        vst1_f64(out + N - 1, vget_low_f64(v[N - 1].v));
        vst1_f64(out + 2 * N - 1, vget_high_f64(v[N - 1].v));
    }
}

}  // namespace ln
GK_KERN_END
