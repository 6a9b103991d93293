// Lane types for the elementary functions of vmath_lanes.h: F1 (one double),
// F4 (AVX2), F8 (AVX-512F) and F2 (NEON), each with its integer (I) and
// mask (M) companion, and the width-generic helpers built on them.
//
// The lane types offer only IEEE basic operations (+ - * / sqrt, compares,
// selects) and bit manipulation, so a template over them performs the same
// operations on every lane and gives the same bits: no fused multiply-add
// (the build uses -ffp-contract=off and no fma intrinsic appears here), no
// approximate reciprocal, no C library call.
//
// The vector operators carry target attributes and are not forced inline, so
// a template instantiated for F4 or F8 must be called from a function with
// the same target and GK_VM_FLATTEN (which inlines the whole call tree).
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

#if defined(GK_VM_X86)
namespace gk::kern {
// What the CPU offers, asked once: the one place every run-time choice of a
// vector path reads.
inline bool have_avx2() noexcept {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
inline bool have_avx512() noexcept {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
    return yes;
}
}  // namespace gk::kern
#endif

namespace gk::kern::vm {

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
// Dekker's Fast2Sum: the same s and e as two_sum where |a| >= |b|, in three
// steps instead of six (an e of zero may differ in sign).
template <class F>
inline void fast_two_sum(F a, F b, F& s, F& e) {
    s = a + b;
    e = b - (s - a);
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

}  // namespace ln
}  // namespace gk::kern::vm
