// Lane types and the lane-level elementary functions behind vmath.h.
//
// Each function is written once, as a template over a lane type: F1 (one
// double), F4 (AVX2), F8 (AVX-512F) or F2 (NEON).  The lane types offer only
// IEEE basic operations (+ - * / sqrt, compares, selects) and bit
// manipulation, so every instantiation performs the same operations on every
// lane and gives the same bits: no fused multiply-add (the build uses
// -ffp-contract=off and no fma intrinsic appears here), no approximate
// reciprocal, no C library call.
//
// Some functions check whether every lane of a vector is ordinary (finite,
// not too large or small) and then skip their edge-case selects: on such
// lanes the short form performs exactly the same operations, so no result
// depends on its neighbours in the vector.
//
// The vector operators carry target attributes and are not forced inline, so
// a template instantiated for F4 or F8 must be called from a function with
// the same target and GK_VM_FLATTEN (which inlines the whole call tree):
// the *_lanes entry points at the end of this header are such functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Vector paths unless the build sets GK_NO_VECTOR_PATHS (scalar path only).
#if !defined(GK_NO_VECTOR_PATHS)
#if defined(__x86_64__)
#include <immintrin.h>
#define GK_VM_X86 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define GK_VM_NEON 1
#endif
#endif

#define GK_VM_AI __attribute__((always_inline)) inline
#define GK_VM_FLATTEN __attribute__((flatten))
#define GK_VM_AVX2 __attribute__((target("avx2")))
#define GK_VM_AVX512 __attribute__((target("avx2,avx512f")))

namespace gk::kern::vm {

// Payne-Hanek reduction of a finite |x| >= kHugeArg (vmath.cpp): returns
// the quadrant n mod 4 and x - n*pi/2 as y0 + y1.  Every path sends its huge
// lanes through this one scalar routine.
int rem_pio2_huge(double x, double* y0, double* y1) noexcept;
constexpr double kHugeArg = 0x1p20;

namespace ln {

// ---------------------------------------------------------------- scalar
struct I1 {
    std::uint64_t v;
};
struct M1 {
    bool v;
};
struct F1 {
    double v;
    using I = I1;
    using M = M1;
    static constexpr int W = 1;
};
GK_VM_AI F1 operator+(F1 a, F1 b) { return {a.v + b.v}; }
GK_VM_AI F1 operator-(F1 a, F1 b) { return {a.v - b.v}; }
GK_VM_AI F1 operator*(F1 a, F1 b) { return {a.v * b.v}; }
GK_VM_AI F1 operator/(F1 a, F1 b) { return {a.v / b.v}; }
GK_VM_AI F1 vsqrt(F1 a) { return {__builtin_sqrt(a.v)}; }
GK_VM_AI M1 operator<(F1 a, F1 b) { return {a.v < b.v}; }
GK_VM_AI M1 operator<=(F1 a, F1 b) { return {a.v <= b.v}; }
GK_VM_AI M1 operator>(F1 a, F1 b) { return {a.v > b.v}; }
GK_VM_AI M1 operator>=(F1 a, F1 b) { return {a.v >= b.v}; }
GK_VM_AI M1 operator==(F1 a, F1 b) { return {a.v == b.v}; }
GK_VM_AI M1 is_nan(F1 a) { return {a.v != a.v}; }
GK_VM_AI M1 is_unord(F1 a, F1 b) { return {(a.v != a.v) || (b.v != b.v)}; }
GK_VM_AI M1 operator&(M1 a, M1 b) { return {a.v && b.v}; }
GK_VM_AI M1 operator|(M1 a, M1 b) { return {a.v || b.v}; }
GK_VM_AI M1 andnot(M1 a, M1 b) { return {!a.v && b.v}; }  // ~a & b
GK_VM_AI bool any(M1 m) { return m.v; }
GK_VM_AI bool all(M1 m) { return m.v; }
GK_VM_AI F1 select(M1 m, F1 a, F1 b) { return m.v ? a : b; }
GK_VM_AI I1 as_i(F1 a) {
    I1 r;
    std::memcpy(&r.v, &a.v, 8);
    return r;
}
GK_VM_AI F1 as_f(I1 a) {
    F1 r;
    std::memcpy(&r.v, &a.v, 8);
    return r;
}
GK_VM_AI I1 operator+(I1 a, I1 b) { return {a.v + b.v}; }
GK_VM_AI I1 operator-(I1 a, I1 b) { return {a.v - b.v}; }
GK_VM_AI I1 operator&(I1 a, I1 b) { return {a.v & b.v}; }
GK_VM_AI I1 operator|(I1 a, I1 b) { return {a.v | b.v}; }
GK_VM_AI I1 operator^(I1 a, I1 b) { return {a.v ^ b.v}; }
template <int N>
GK_VM_AI I1 shl(I1 a) {
    return {a.v << N};
}
template <int N>
GK_VM_AI I1 shr(I1 a) {
    return {a.v >> N};
}
GK_VM_AI M1 sign_set(I1 a) { return {(a.v >> 63) != 0}; }
GK_VM_AI F1 splat(F1*, double c) { return {c}; }
GK_VM_AI I1 splati(F1*, std::uint64_t c) { return {c}; }
GK_VM_AI F1 load(F1*, const double* p) { return {*p}; }
GK_VM_AI void store(double* p, F1 a) { *p = a.v; }
GK_VM_AI F1 lookup16(const double* t, I1 i) { return {t[i.v & 15]}; }

#if defined(GK_VM_X86)
// ---------------------------------------------------------------- AVX2
// A mask is a lane whose sign bit tells (blendv and movemask read only that
// bit, and & | andnot keep it).
struct I4 {
    __m256i v;
};
struct M4 {
    __m256d v;
};
struct F4 {
    __m256d v;
    using I = I4;
    using M = M4;
    static constexpr int W = 4;
};
GK_VM_AVX2 inline F4 operator+(F4 a, F4 b) { return {_mm256_add_pd(a.v, b.v)}; }
GK_VM_AVX2 inline F4 operator-(F4 a, F4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
GK_VM_AVX2 inline F4 operator*(F4 a, F4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
GK_VM_AVX2 inline F4 operator/(F4 a, F4 b) { return {_mm256_div_pd(a.v, b.v)}; }
GK_VM_AVX2 inline F4 vsqrt(F4 a) { return {_mm256_sqrt_pd(a.v)}; }
GK_VM_AVX2 inline M4 operator<(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
GK_VM_AVX2 inline M4 operator<=(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
GK_VM_AVX2 inline M4 operator>(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
GK_VM_AVX2 inline M4 operator>=(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
GK_VM_AVX2 inline M4 operator==(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
GK_VM_AVX2 inline M4 is_nan(F4 a) { return {_mm256_cmp_pd(a.v, a.v, _CMP_UNORD_Q)}; }
GK_VM_AVX2 inline M4 is_unord(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_UNORD_Q)}; }
GK_VM_AVX2 inline M4 operator&(M4 a, M4 b) { return {_mm256_and_pd(a.v, b.v)}; }
GK_VM_AVX2 inline M4 operator|(M4 a, M4 b) { return {_mm256_or_pd(a.v, b.v)}; }
GK_VM_AVX2 inline M4 andnot(M4 a, M4 b) { return {_mm256_andnot_pd(a.v, b.v)}; }
GK_VM_AVX2 inline bool any(M4 m) { return _mm256_movemask_pd(m.v) != 0; }
GK_VM_AVX2 inline bool all(M4 m) { return _mm256_movemask_pd(m.v) == 15; }
GK_VM_AVX2 inline F4 select(M4 m, F4 a, F4 b) { return {_mm256_blendv_pd(b.v, a.v, m.v)}; }
GK_VM_AVX2 inline I4 as_i(F4 a) { return {_mm256_castpd_si256(a.v)}; }
GK_VM_AVX2 inline F4 as_f(I4 a) { return {_mm256_castsi256_pd(a.v)}; }
GK_VM_AVX2 inline I4 operator+(I4 a, I4 b) { return {_mm256_add_epi64(a.v, b.v)}; }
GK_VM_AVX2 inline I4 operator-(I4 a, I4 b) { return {_mm256_sub_epi64(a.v, b.v)}; }
GK_VM_AVX2 inline I4 operator&(I4 a, I4 b) { return {_mm256_and_si256(a.v, b.v)}; }
GK_VM_AVX2 inline I4 operator|(I4 a, I4 b) { return {_mm256_or_si256(a.v, b.v)}; }
GK_VM_AVX2 inline I4 operator^(I4 a, I4 b) { return {_mm256_xor_si256(a.v, b.v)}; }
template <int N>
GK_VM_AVX2 inline I4 shl(I4 a) {
    return {_mm256_slli_epi64(a.v, N)};
}
template <int N>
GK_VM_AVX2 inline I4 shr(I4 a) {
    return {_mm256_srli_epi64(a.v, N)};
}
GK_VM_AVX2 inline M4 sign_set(I4 a) { return {_mm256_castsi256_pd(a.v)}; }
GK_VM_AVX2 inline F4 splat(F4*, double c) { return {_mm256_set1_pd(c)}; }
GK_VM_AVX2 inline I4 splati(F4*, std::uint64_t c) { return {_mm256_set1_epi64x(static_cast<long long>(c))}; }
GK_VM_AVX2 inline F4 load(F4*, const double* p) { return {_mm256_loadu_pd(p)}; }
GK_VM_AVX2 inline void store(double* p, F4 a) { _mm256_storeu_pd(p, a.v); }
GK_VM_AVX2 inline F4 lookup16(const double* t, I4 i) { return {_mm256_i64gather_pd(t, i.v, 8)}; }

// ---------------------------------------------------------------- AVX-512F
struct I8 {
    __m512i v;
};
struct M8 {
    __mmask8 v;
};
struct F8 {
    __m512d v;
    using I = I8;
    using M = M8;
    static constexpr int W = 8;
};
GK_VM_AVX512 inline F8 operator+(F8 a, F8 b) { return {_mm512_add_pd(a.v, b.v)}; }
GK_VM_AVX512 inline F8 operator-(F8 a, F8 b) { return {_mm512_sub_pd(a.v, b.v)}; }
GK_VM_AVX512 inline F8 operator*(F8 a, F8 b) { return {_mm512_mul_pd(a.v, b.v)}; }
GK_VM_AVX512 inline F8 operator/(F8 a, F8 b) { return {_mm512_div_pd(a.v, b.v)}; }
GK_VM_AVX512 inline F8 vsqrt(F8 a) { return {_mm512_maskz_sqrt_pd(0xff, a.v)}; }  // maskz: no GCC 12 warning
GK_VM_AVX512 inline M8 operator<(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ)}; }
GK_VM_AVX512 inline M8 operator<=(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ)}; }
GK_VM_AVX512 inline M8 operator>(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
GK_VM_AVX512 inline M8 operator>=(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ)}; }
GK_VM_AVX512 inline M8 operator==(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
GK_VM_AVX512 inline M8 is_nan(F8 a) { return {_mm512_cmp_pd_mask(a.v, a.v, _CMP_UNORD_Q)}; }
GK_VM_AVX512 inline M8 is_unord(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_UNORD_Q)}; }
GK_VM_AVX512 inline M8 operator&(M8 a, M8 b) { return {static_cast<__mmask8>(a.v & b.v)}; }
GK_VM_AVX512 inline M8 operator|(M8 a, M8 b) { return {static_cast<__mmask8>(a.v | b.v)}; }
GK_VM_AVX512 inline M8 andnot(M8 a, M8 b) { return {static_cast<__mmask8>(~a.v & b.v)}; }
GK_VM_AVX512 inline bool any(M8 m) { return m.v != 0; }
GK_VM_AVX512 inline bool all(M8 m) { return m.v == 0xff; }
GK_VM_AVX512 inline F8 select(M8 m, F8 a, F8 b) { return {_mm512_mask_blend_pd(m.v, b.v, a.v)}; }
GK_VM_AVX512 inline I8 as_i(F8 a) { return {_mm512_castpd_si512(a.v)}; }
GK_VM_AVX512 inline F8 as_f(I8 a) { return {_mm512_castsi512_pd(a.v)}; }
GK_VM_AVX512 inline I8 operator+(I8 a, I8 b) { return {_mm512_add_epi64(a.v, b.v)}; }
GK_VM_AVX512 inline I8 operator-(I8 a, I8 b) { return {_mm512_sub_epi64(a.v, b.v)}; }
GK_VM_AVX512 inline I8 operator&(I8 a, I8 b) { return {_mm512_and_si512(a.v, b.v)}; }
GK_VM_AVX512 inline I8 operator|(I8 a, I8 b) { return {_mm512_or_si512(a.v, b.v)}; }
GK_VM_AVX512 inline I8 operator^(I8 a, I8 b) { return {_mm512_xor_si512(a.v, b.v)}; }
// Shifts by GCC's vector extension (the intrinsics draw spurious
// maybe-uninitialized warnings from GCC 12); both give vpsllq / vpsrlq.
typedef unsigned long long gk_u64x8 __attribute__((vector_size(64)));
template <int N>
GK_VM_AVX512 inline I8 shl(I8 a) {
    return {reinterpret_cast<__m512i>(reinterpret_cast<gk_u64x8>(a.v) << N)};
}
template <int N>
GK_VM_AVX512 inline I8 shr(I8 a) {
    return {reinterpret_cast<__m512i>(reinterpret_cast<gk_u64x8>(a.v) >> N)};
}
GK_VM_AVX512 inline M8 sign_set(I8 a) { return {_mm512_cmplt_epi64_mask(a.v, _mm512_setzero_si512())}; }
GK_VM_AVX512 inline F8 splat(F8*, double c) { return {_mm512_set1_pd(c)}; }
GK_VM_AVX512 inline I8 splati(F8*, std::uint64_t c) { return {_mm512_set1_epi64(static_cast<long long>(c))}; }
GK_VM_AVX512 inline F8 load(F8*, const double* p) { return {_mm512_loadu_pd(p)}; }
GK_VM_AVX512 inline void store(double* p, F8 a) { _mm512_storeu_pd(p, a.v); }
GK_VM_AVX512 inline F8 lookup16(const double* t, I8 i) {
    return {_mm512_permutex2var_pd(_mm512_loadu_pd(t), i.v, _mm512_loadu_pd(t + 8))};
}
#endif  // GK_VM_X86

#if defined(GK_VM_NEON)
// ---------------------------------------------------------------- NEON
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
inline F2 operator+(F2 a, F2 b) { return {vaddq_f64(a.v, b.v)}; }
inline F2 operator-(F2 a, F2 b) { return {vsubq_f64(a.v, b.v)}; }
inline F2 operator*(F2 a, F2 b) { return {vmulq_f64(a.v, b.v)}; }
inline F2 operator/(F2 a, F2 b) { return {vdivq_f64(a.v, b.v)}; }
inline F2 vsqrt(F2 a) { return {vsqrtq_f64(a.v)}; }
inline M2 operator<(F2 a, F2 b) { return {vcltq_f64(a.v, b.v)}; }
inline M2 operator<=(F2 a, F2 b) { return {vcleq_f64(a.v, b.v)}; }
inline M2 operator>(F2 a, F2 b) { return {vcgtq_f64(a.v, b.v)}; }
inline M2 operator>=(F2 a, F2 b) { return {vcgeq_f64(a.v, b.v)}; }
inline M2 operator==(F2 a, F2 b) { return {vceqq_f64(a.v, b.v)}; }
inline M2 is_nan(F2 a) { return {veorq_u64(vceqq_f64(a.v, a.v), vdupq_n_u64(~std::uint64_t(0)))}; }
inline M2 is_unord(F2 a, F2 b) {
    return {veorq_u64(vandq_u64(vceqq_f64(a.v, a.v), vceqq_f64(b.v, b.v)), vdupq_n_u64(~std::uint64_t(0)))};
}
inline M2 operator&(M2 a, M2 b) { return {vandq_u64(a.v, b.v)}; }
inline M2 operator|(M2 a, M2 b) { return {vorrq_u64(a.v, b.v)}; }
inline M2 andnot(M2 a, M2 b) { return {vbicq_u64(b.v, a.v)}; }
inline bool any(M2 m) { return (vgetq_lane_u64(m.v, 0) | vgetq_lane_u64(m.v, 1)) != 0; }
inline bool all(M2 m) { return (vgetq_lane_u64(m.v, 0) & vgetq_lane_u64(m.v, 1)) != 0; }
inline F2 select(M2 m, F2 a, F2 b) { return {vbslq_f64(m.v, a.v, b.v)}; }
inline I2 as_i(F2 a) { return {vreinterpretq_u64_f64(a.v)}; }
inline F2 as_f(I2 a) { return {vreinterpretq_f64_u64(a.v)}; }
inline I2 operator+(I2 a, I2 b) { return {vaddq_u64(a.v, b.v)}; }
inline I2 operator-(I2 a, I2 b) { return {vsubq_u64(a.v, b.v)}; }
inline I2 operator&(I2 a, I2 b) { return {vandq_u64(a.v, b.v)}; }
inline I2 operator|(I2 a, I2 b) { return {vorrq_u64(a.v, b.v)}; }
inline I2 operator^(I2 a, I2 b) { return {veorq_u64(a.v, b.v)}; }
template <int N>
inline I2 shl(I2 a) {
    return {vshlq_n_u64(a.v, N)};
}
template <int N>
inline I2 shr(I2 a) {
    return {vshrq_n_u64(a.v, N)};
}
inline M2 sign_set(I2 a) { return {vreinterpretq_u64_s64(vshrq_n_s64(vreinterpretq_s64_u64(a.v), 63))}; }
inline F2 splat(F2*, double c) { return {vdupq_n_f64(c)}; }
inline I2 splati(F2*, std::uint64_t c) { return {vdupq_n_u64(c)}; }
inline F2 load(F2*, const double* p) { return {vld1q_f64(p)}; }
inline void store(double* p, F2 a) { vst1q_f64(p, a.v); }
inline F2 lookup16(const double* t, I2 i) {
    return {vcombine_f64(vld1_f64(t + (vgetq_lane_u64(i.v, 0) & 15)), vld1_f64(t + (vgetq_lane_u64(i.v, 1) & 15)))};
}
#endif  // GK_VM_NEON

// ---------------------------------------------------------------- helpers
template <class F>
GK_VM_AI F C(double c) {
    return splat(static_cast<F*>(nullptr), c);
}
template <class F>
GK_VM_AI typename F::I CI(std::uint64_t c) {
    return splati(static_cast<F*>(nullptr), c);
}
constexpr std::uint64_t kSign = 0x8000000000000000ULL;
constexpr std::uint64_t kAbs = 0x7fffffffffffffffULL;
constexpr double kMagic = 0x1.8p52;  // x + kMagic - kMagic rounds |x| < 2^51 to an integer

template <class F>
inline F vabs(F a) {
    return as_f(as_i(a) & CI<F>(kAbs));
}
template <class F>
inline F xor_sign(F a, F s) {  // flips a where s has its sign bit set
    return as_f(as_i(a) ^ (as_i(s) & CI<F>(kSign)));
}
template <class F>
inline F round_int(F a) {  // nearest integer (ties to even) for |a| < 2^51
    return (a + C<F>(kMagic)) - C<F>(kMagic);
}
// 2^k for an integer-valued k in [-1022, 1023].
template <class F>
inline F pow2i(F k) {
    using I = typename F::I;
    I b = as_i(k + C<F>(kMagic));  // low bits hold k in two's complement
    return as_f(shl<52>(b + CI<F>(1023)));
}

// Knuth's two-sum: s + e == a + b exactly.
template <class F>
inline void two_sum(F a, F b, F& s, F& e) {
    s = a + b;
    F bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}
// Dekker's split and exact product without fused multiply-add (|a| < 2^996).
template <class F>
inline void split(F a, F& hi, F& lo) {
    F c = a * C<F>(134217729.0);  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}
template <class F>
inline void two_prod(F a, F b, F& p, F& e) {
    F ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    p = a * b;
    e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// ---------------------------------------------------------------- sin, cos
// Polynomial kernels on |y0| <= ~pi/4 with the reduced argument y0 + y1, in
// the branch-free form of the classic public fdlibm (FreeBSD msun) k_sin /
// k_cos: minimax coefficients with |error| < 2^-58 over the interval, the
// low part y1 folded in to first order.  Each stays below 0.6 ulp.
template <class F>
inline F ksin(F x, F y) {
    const F z = x * x, w = z * z;
    const F r = (C<F>(8.33333333332248946124e-03) + z * (C<F>(-1.98412698298579493134e-04) + z * C<F>(2.75573137070700676789e-06))) +
                (z * w) * (C<F>(-2.50507602534068634195e-08) + z * C<F>(1.58969099521155010221e-10));
    const F v = z * x;
    return x - (((z * (C<F>(0.5) * y - v * r)) - y) - v * C<F>(-1.66666666666666324348e-01));
}
template <class F>
inline F kcos(F x, F y) {
    const F z = x * x, w = z * z;
    const F r = z * (C<F>(4.16666666666666019037e-02) + z * (C<F>(-1.38888888888741095749e-03) + z * C<F>(2.48015872894767294178e-05))) +
                (w * w) * (C<F>(-2.75573143513906633035e-07) + z * (C<F>(2.08757232129817482790e-09) + z * C<F>(-1.13596475577881948265e-11)));
    const F hz = C<F>(0.5) * z;
    const F ww = C<F>(1.0) - hz;
    return ww + (((C<F>(1.0) - ww) - hz) + (z * r - x * y));
}

// x = n*pi/2 + (y0 + y1), n returned as an integer-valued double.
// |x| < 2^20: Cody-Waite with pi/2 in three 33-bit pieces and a tail
// (n*P1, n*P2, n*P3 are exact for |n| < 2^20; x - n*P1 is exact by
// Sterbenz), the differences carried by two-sums, so y0 + y1 keeps ~100 bits
// even at the closest approach of a double to a multiple of pi/2 in range.
// Finite |x| >= 2^20: rem_pio2_huge lane by lane.  Inf and NaN give NaN.
template <class F>
inline F reduce_pio2(F x, F& y0, F& y1) {
    F n = round_int(x * C<F>(0x1.45f306dc9c883p-1));
    const F r = x - n * C<F>(0x1.921fb54400000p+0);
    F s1, e1, s2, e2;
    two_sum(r, n * C<F>(-0x1.0b4611a600000p-34), s1, e1);
    two_sum(s1, n * C<F>(-0x1.3198a2e000000p-69), s2, e2);
    const F lo = (e1 + e2) - n * C<F>(0x1.b839a252049c1p-104);
    F h = s2 + lo;
    F l = (s2 - h) + lo;
    const auto small = n == C<F>(0.0);  // exact x, its zero sign kept
    y0 = select(small, x, h);
    y1 = select(small, C<F>(0.0), l);
    const F ax = vabs(x);
    const auto huge = (ax >= C<F>(kHugeArg)) & (ax < C<F>(__builtin_inf()));
    if (any(huge)) {
        constexpr int W = F::W;
        double xs[W], a[W], b[W], q[W];
        store(xs, x);
        store(a, y0);
        store(b, y1);
        store(q, n);
        for (int i = 0; i < W; ++i) {
            const double m = xs[i] < 0 ? -xs[i] : xs[i];
            if (m >= kHugeArg && m < __builtin_inf()) q[i] = rem_pio2_huge(xs[i], a + i, b + i);
        }
        y0 = load(static_cast<F*>(nullptr), a);
        y1 = load(static_cast<F*>(nullptr), b);
        n = load(static_cast<F*>(nullptr), q);
    }
    return n;
}

// sin and cos of x from one reduction; quadrant q picks and signs them.
template <class F>
inline void sincos_l(F x, F& s, F& c) {
    F y0, y1;
    const F n = reduce_pio2(x, y0, y1);
    const F ks = ksin(y0, y1), kc = kcos(y0, y1);
    const auto q = as_i(n + C<F>(kMagic));  // low bits hold n
    const auto odd = sign_set(shl<63>(q));
    const F s0 = select(odd, kc, ks), c0 = select(odd, ks, kc);
    s = as_f(as_i(s0) ^ (shl<62>(q) & CI<F>(kSign)));
    c = as_f(as_i(c0) ^ (shl<62>(q + CI<F>(1)) & CI<F>(kSign)));
}
template <class F>
inline F sin_l(F x) {
    F s, c;
    sincos_l(x, s, c);
    return s;
}
template <class F>
inline F cos_l(F x) {
    F s, c;
    sincos_l(x, s, c);
    return c;
}

// ---------------------------------------------------------------- atan2
// C + sigma*atan(c) by index 3*k + j: k = 0..3 for (K, sigma) = (0, +),
// (pi/2, -), (pi/2, +), (pi, -), j = 0..2 for c = 0, 1/2, 1.  CHI is the
// double nearest, SCLO sigma times the rest, SIG sigma as the sign of zero.
alignas(64) constexpr double kAtanChi[16] = {
    0.0, 0x1.dac670561bb4fp-2, 0x1.921fb54442d18p-1, 0x1.921fb54442d18p+0, 0x1.1b6e192ebbe44p+0, 0x1.921fb54442d18p-1,
    0x1.921fb54442d18p+0, 0x1.0468a8ace4df6p+1, 0x1.2d97c7f3321d2p+1, 0x1.921fb54442d18p+1, 0x1.56c6e7397f5aep+1,
    0x1.2d97c7f3321d2p+1, 0.0, 0.0, 0.0, 0.0};
alignas(64) constexpr double kAtanSclo[16] = {
    0.0, 0x1.a2b7f222f65e2p-56, 0x1.1a62633145c07p-55, -0x1.1a62633145c07p-54, -0x1.b1b466a88828ep-54,
    -0x1.1a62633145c07p-55, 0x1.1a62633145c07p-54, 0x1.0620bf7406affp-55, 0x1.a79394c9e8a0ap-54,
    -0x1.1a62633145c07p-53, -0x1.660b64ece6f4bp-53, -0x1.a79394c9e8a0ap-54, 0.0, 0.0, 0.0, 0.0};
alignas(64) constexpr double kAtanSig[16] = {0.0, 0.0, 0.0, -0.0, -0.0, -0.0, 0.0, 0.0, 0.0, -0.0, -0.0, -0.0,
                                             0.0, 0.0, 0.0, 0.0};

// With a = min(|x|,|y|), b = max, the first-octant angle atan(a/b) is
// atan(c) + atan(u), u = (a - c b) / (b + c a), c in {0, 1/2, 1} by a/b
// (breaks 7/16 and 11/16), so |u| <= 7/16.  a - c b is exact (Sterbenz), and
// u is carried as uh + ul, ul from the residual of the division against the
// exact b + c a, so the only rounding that reaches the result at full weight
// is the last addition; atan(uh) uses the fdlibm atan polynomial.  The
// result is C + sigma*atan(u) with C = K + sigma*atan(c) from a table (K in
// {0, pi/2, pi} by octant), then the sign of y.  Operands far out (b above
// 2^1020 or below 2^-900) are scaled by a power of two so that b + c a
// cannot overflow and the residual stays normal; for a/b below 2^-900, or a
// so small that the residual would underflow, uh = a/b correctly rounded is
// the answer.
// Error budget (ulp of the result): final rounding 0.5; polynomial, the
// truncated residual and the rounding of the small terms about 0.16 at
// most (0.66 measured in all).
//
// kEdges = false is the same computation for lanes that need neither the
// special-value, the scaling nor the tiny-quotient selects (b in
// [2^-900, 2^1020], a = 0 or a/b >= 2^-60): there it gives the same bits, so
// a vector whose lanes all qualify may take it.
template <class F, bool kEdges>
inline F atan2_oct(F y, F x, F a, F b, typename F::M swap) {
    using I = typename F::I;
    F as = a, bs = b;
    if constexpr (kEdges) {
        // Infinite b: a/b is 1 (both infinite) or 0; b = 0: a/b taken as 0.
        const F inf = C<F>(__builtin_inf());
        const auto binf = b == inf;
        a = select(binf, select(a == inf, C<F>(1.0), C<F>(0.0)), a);
        b = select(binf | (b == C<F>(0.0)), C<F>(1.0), b);
        // Keep b within [2^-900, 2^1020] (scaling by a power of two changes
        // no quotient): b + c a cannot overflow and the residual below stays
        // normal unless a/b is so small that uh alone is the answer.
        const F s = select(b > C<F>(0x1p1020), C<F>(0x1p-4), select(b < C<F>(0x1p-900), C<F>(0x1p900), C<F>(1.0)));
        as = a * s;
        bs = b * s;
    }

    const auto c1 = as >= bs * C<F>(0.6875);
    const auto ch = as >= bs * C<F>(0.4375);
    const F c = select(c1, C<F>(1.0), select(ch, C<F>(0.5), C<F>(0.0)));
    const F num = as - c * bs;
    const F ca = c * as;
    const F dh = bs + ca;
    // uh = num / dh within about an ulp (one division serves uh and ul).
    // Where a/b < 2^-900 (or a is near underflow, which implies a/b < 2^-60)
    // the residual could underflow; there atan(a/b) rounds as a/b does, so
    // the correctly rounded quotient is the whole answer.
    const F inv = C<F>(1.0) / dh;
    F uh = num * inv;
    const auto tiny = (as < C<F>(0x1p-960)) | (as < bs * C<F>(0x1p-900));
    if constexpr (kEdges) uh = select(tiny, num / dh, uh);
    // Residual num - uh (bs + ca) to ~2^-75 of num.  dT, the head of dh cut
    // to 26 bits, leaves bs + ca - dT = (bs - dT) + ca exactly (bs - dT by
    // Sterbenz, the sum by its size); uh cut the same way makes the leading
    // products exact and their differences exact by Sterbenz; what is left
    // is small enough to round.
    const I cut = CI<F>(0xfffffffff8000000ULL);
    const F dT = as_f(as_i(dh) & cut), ah = as_f(as_i(uh) & cut);
    const F al = uh - ah;
    const F R = ((num - ah * dT) - al * dT) - uh * ((bs - dT) + ca);
    F ul = R * inv;
    if constexpr (kEdges) ul = select(tiny, C<F>(0.0), ul);

    // fdlibm's atan polynomial: atan(u) = u - u (s1 + s2), z = u^2, in its
    // split (even and odd powers of z) form for instruction-level parallelism.
    const F z = uh * uh, w = z * z;
    const F s1 = z * (C<F>(3.33333333333329318027e-01) +
                      w * (C<F>(1.42857142725034663711e-01) +
                           w * (C<F>(9.09088713343650656196e-02) +
                                w * (C<F>(6.66107313738753120669e-02) +
                                     w * (C<F>(4.97687799461593236017e-02) + w * C<F>(1.62858201153657823623e-02))))));
    const F s2 = w * (C<F>(-1.99999999998764832476e-01) +
                      w * (C<F>(-1.11111104054623557880e-01) +
                           w * (C<F>(-7.69187620504482999495e-02) +
                                w * (C<F>(-5.83357013379057348645e-02) + w * C<F>(-3.65315727442169155270e-02)))));
    const F pz = s1 + s2;

    // Table index 3k + j.
    const auto xneg = sign_set(as_i(x));
    const F kf = select(swap, select(xneg, as_f(CI<F>(6)), as_f(CI<F>(3))), select(xneg, as_f(CI<F>(9)), as_f(CI<F>(0))));
    const F jf = select(c1, as_f(CI<F>(2)), select(ch, as_f(CI<F>(1)), as_f(CI<F>(0))));
    const I idx = as_i(kf) + as_i(jf);
    const F chi = lookup16(kAtanChi, idx), sclo = lookup16(kAtanSclo, idx), sig = lookup16(kAtanSig, idx);

    const F corr = ul - ul * z;  // ul / (1 + uh^2) to first order
    const F m = uh + (sclo - (uh * pz - corr));
    return xor_sign(chi + as_f(as_i(m) ^ as_i(sig)), y);
}

template <class F>
inline F atan2_l(F y, F x) {
    const F ax = vabs(x), ay = vabs(y);
    const auto swap = ay > ax;
    const F a = select(swap, ax, ay), b = select(swap, ay, ax);
    const auto plain = (b >= C<F>(0x1p-900)) & (b <= C<F>(0x1p1020)) & ((a >= b * C<F>(0x1p-60)) | (a == C<F>(0.0)));
    const F t = all(plain) ? atan2_oct<F, false>(y, x, a, b, swap) : atan2_oct<F, true>(y, x, a, b, swap);
    return select(is_unord(x, y), x + y, t);
}

// ---------------------------------------------------------------- hypot
// a^2 with its rounding error: a split at 26 bits by a mask, so a_hi^2 and
// a_hi a_lo are exact and the error comes to within ~2^-79 a^2, ample for
// the correction below (Dekker's exact split would cost two more steps).
template <class F>
inline void sq_err(F a, F& p, F& e) {
    const F ah = as_f(as_i(a) & CI<F>(0xfffffffff8000000ULL));
    const F al = a - ah;
    p = a * a;
    e = ((ah * ah - p) + (ah * al) * C<F>(2.0)) + al * al;
}

// sqrt(a^2 + b^2), b = max(|x|, |y|): the sum of squares carried as a
// double-double (squares with their errors, two-sum) and one Newton
// correction of the square root from the residual: within a hair of
// correctly rounded.  b outside [2^-450, 2^510] is first scaled by 2^-+600
// so that the squares and their errors stay normal and finite; for b inside
// the scale is 1, so a vector of such lanes (and no NaN) may skip the
// scaling and the special-value selects (kEdges = false) with the same bits.
// hypot(+-inf, anything) = +inf, as C99 asks.
template <class F, bool kEdges>
inline F hypot_k(F x, F y, F a, F b) {
    F as = a, bs = b, back = C<F>(1.0);
    if constexpr (kEdges) {
        const auto big = b > C<F>(0x1p510), small = b < C<F>(0x1p-450);
        const F s = select(big, C<F>(0x1p-600), select(small, C<F>(0x1p600), C<F>(1.0)));
        back = select(big, C<F>(0x1p600), select(small, C<F>(0x1p-600), C<F>(1.0)));
        as = a * s;
        bs = b * s;
    }
    F p1, e1, p2, e2;
    sq_err(bs, p1, e1);
    sq_err(as, p2, e2);
    const F sum = p1 + p2;
    const F lo = ((p1 - sum) + p2) + (e1 + e2);
    const F h = vsqrt(sum);
    F hh, he;
    sq_err(h, hh, he);
    const F r = ((sum - hh) - he) + lo;
    F res = h + r / (h + h);
    if constexpr (kEdges) {
        res = res * back;
        res = select(b == C<F>(0.0), C<F>(0.0), res);
        const F inf = C<F>(__builtin_inf());
        res = select(is_unord(x, y), x + y, res);
        res = select((vabs(x) == inf) | (vabs(y) == inf), inf, res);
    }
    return res;
}
template <class F>
inline F hypot_l(F x, F y) {
    const F ax = vabs(x), ay = vabs(y);
    const auto ge = ax >= ay;
    const F b = select(ge, ax, ay), a = select(ge, ay, ax);
    const auto plain = (b >= C<F>(0x1p-450)) & (b <= C<F>(0x1p510)) & (a <= b);
    return all(plain) ? hypot_k<F, false>(x, y, a, b) : hypot_k<F, true>(x, y, a, b);
}

// ---------------------------------------------------------------- exp
// fdlibm's e_exp (public): x = k ln2 + r, ln2 in a 32-bit head (k*head is
// exact) and a tail, a Remez rational form for exp(r) with |r| <= ln2/2;
// error < 1 ulp.  2^k is applied as two exact powers of two so that a
// subnormal result is rounded once.  For |x| <= 708 (k within the normal
// exponents) one power of two gives the same bits, and no special value
// arises: a vector whose lanes all lie there skips those steps.
template <class F, bool kEdges>
inline F exp_k(F x) {
    const F hiT = C<F>(7.09782712893383973096e+02), loT = C<F>(-7.45133219101941108420e+02);
    const F xc = kEdges ? select(x > hiT, hiT, select(x < loT, loT, x)) : x;
    const F k = round_int(xc * C<F>(0x1.71547652b82fep+0));
    const F hi = xc - k * C<F>(6.93147180369123816490e-01);
    const F lo = k * C<F>(1.90821492927058770002e-10);
    const F r = hi - lo;
    const F t = r * r;
    const F c = r - t * (C<F>(1.66666666666666019037e-01) +
                         t * (C<F>(-2.77777777770155933842e-03) +
                              t * (C<F>(6.61375632143793436117e-05) +
                                   t * (C<F>(-1.65339022054652515390e-06) + t * C<F>(4.13813679705723846039e-08)))));
    const F yv = C<F>(1.0) - ((lo - (r * c) / (C<F>(2.0) - c)) - hi);
    if constexpr (!kEdges) {
        return yv * pow2i(k);
    } else {
        const F k1 = round_int(k * C<F>(0.5));
        const F k2 = k - k1;
        F res = (yv * pow2i(k1)) * pow2i(k2);
        res = select(x > hiT, C<F>(__builtin_inf()), select(x < loT, C<F>(0.0), res));
        return select(is_nan(x), x + x, res);
    }
}
template <class F>
inline F exp_l(F x) {
    return all(vabs(x) <= C<F>(708.0)) ? exp_k<F, false>(x) : exp_k<F, true>(x);
}

// ---------------------------------------------------------------- log
// fdlibm's e_log (public): x = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)),
// s = f / (2 + f), a minimax polynomial in s^2, ln2 split as for exp; the
// two algebraic forms fdlibm picks by the size of f, both evaluated and
// selected; error < 1 ulp.  Subnormals are scaled by 2^54 first.  A vector
// of normal positive finite lanes only skips the special-value selects.
template <class F, bool kEdges>
inline F log_k(F x) {
    using I = typename F::I;
    const auto sub = x < C<F>(0x1p-1022);
    const F xs = kEdges ? select(sub, x * C<F>(0x1p54), x) : x;
    const I b = as_i(xs);
    const I m = b & CI<F>(0x000fffffffffffffULL);
    const I i = (m + CI<F>(0x95f6400000000ULL)) & CI<F>(0x0010000000000000ULL);
    const F xn = as_f(m | (i ^ CI<F>(0x3ff0000000000000ULL)));
    const F two52 = C<F>(0x1p52);
    F k = (as_f(shr<52>(b) | as_i(two52)) - two52) - C<F>(1023.0);
    k = k + (kEdges ? (as_f(shr<52>(i) | as_i(two52)) - two52) - select(sub, C<F>(54.0), C<F>(0.0))
                    : as_f(shr<52>(i) | as_i(two52)) - two52);
    const F f = xn - C<F>(1.0);
    const F s = f / (C<F>(2.0) + f);
    const F z = s * s, w = z * z;
    const F t1 = w * (C<F>(3.999999999940941908e-01) + w * (C<F>(2.222219843214978396e-01) + w * C<F>(1.531383769920937332e-01)));
    const F t2 = z * (C<F>(6.666666666666735130e-01) +
                      w * (C<F>(2.857142874366239149e-01) + w * (C<F>(1.818357216161805012e-01) + w * C<F>(1.479819860511658591e-01))));
    const F R = t2 + t1;
    const F hfsq = C<F>(0.5) * f * f;
    const F kh = k * C<F>(6.93147180369123816490e-01), kl = k * C<F>(1.90821492927058770002e-10);
    const F ra = kh - ((hfsq - (s * (hfsq + R) + kl)) - f);
    const F rb = kh - ((s * (f - R) - kl) - f);
    const F v = as_f(m | CI<F>(0x3ff0000000000000ULL));
    const auto mid = (v >= as_f(CI<F>(0x3ff6147a00000000ULL))) & (v < as_f(CI<F>(0x3ff6b85200000000ULL)));
    F res = select(mid, ra, rb);
    if constexpr (kEdges) {
        const F inf = C<F>(__builtin_inf());
        res = select(x == C<F>(0.0), C<F>(-__builtin_inf()), res);
        res = select(x < C<F>(0.0), as_f(CI<F>(0x7ff8000000000000ULL)), res);
        res = select(x == inf, inf, res);
        res = select(is_nan(x), x + x, res);
    }
    return res;
}
template <class F>
inline F log_l(F x) {
    return all((x >= C<F>(0x1p-1022)) & (x < C<F>(__builtin_inf()))) ? log_k<F, false>(x) : log_k<F, true>(x);
}

}  // namespace ln

// ---------------------------------------------------------------- lane entry points
// For row kernels that work in lanes: call these from a function with the
// same target (GK_VM_AVX2 / GK_VM_AVX512).  They are flattened, so each is
// one straight body apart from the rare huge-argument reduction.
#define GK_VM_LANE_ENTRIES(ATTR, F)                                                                \
    ATTR GK_VM_FLATTEN inline ln::F sin_lanes(ln::F x) noexcept { return ln::sin_l(x); }           \
    ATTR GK_VM_FLATTEN inline ln::F cos_lanes(ln::F x) noexcept { return ln::cos_l(x); }           \
    ATTR GK_VM_FLATTEN inline void sincos_lanes(ln::F x, ln::F& s, ln::F& c) noexcept {            \
        ln::sincos_l(x, s, c);                                                                     \
    }                                                                                              \
    ATTR GK_VM_FLATTEN inline ln::F atan2_lanes(ln::F y, ln::F x) noexcept { return ln::atan2_l(y, x); } \
    ATTR GK_VM_FLATTEN inline ln::F hypot_lanes(ln::F x, ln::F y) noexcept { return ln::hypot_l(x, y); } \
    ATTR GK_VM_FLATTEN inline ln::F exp_lanes(ln::F x) noexcept { return ln::exp_l(x); }           \
    ATTR GK_VM_FLATTEN inline ln::F log_lanes(ln::F x) noexcept { return ln::log_l(x); }

#if defined(GK_VM_X86)
GK_VM_LANE_ENTRIES(GK_VM_AVX2, F4)
GK_VM_LANE_ENTRIES(GK_VM_AVX512, F8)
inline bool have_avx512() noexcept {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
    return yes;
}
inline bool have_avx2_vm() noexcept {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif
#if defined(GK_VM_NEON)
GK_VM_LANE_ENTRIES(, F2)
#endif

// Block forms of each path (vmath.cpp), for tests and benchmarks: the
// dispatching forms in vmath.h choose among them.  `path`: 0 scalar,
// 1 AVX2, 2 AVX-512, 3 NEON; a path the build or the CPU lacks returns false
// and writes nothing.
enum class Fn { sin, cos, atan2, hypot, exp, log };
bool block_on_path(int path, Fn f, const double* a, const double* b, double* out, std::ptrdiff_t n) noexcept;
bool sincos_on_path(int path, const double* x, double* s, double* c, std::ptrdiff_t n) noexcept;

}  // namespace gk::kern::vm
