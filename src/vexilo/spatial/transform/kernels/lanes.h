// Lane types: F1 (one double), F4 (AVX2), F8 (AVX-512F) and F2 (NEON), each
// with its integer (I) and mask (M) companion, the width-generic helpers
// built on them, and the row primitives (transposing loads and stores) that
// the row kernels use.  Every kernel is a template over these types; this
// header and nothing else touches the instruction sets.
//
// The lane types offer only IEEE basic operations (+ - * / sqrt, compares,
// selects) and bit manipulation, so a template over them performs the same
// operations on every lane and gives the same bits: no fused multiply-add
// (the build uses -ffp-contract=off and no fma intrinsic appears here), no
// approximate reciprocal, no C library call.
//
// Paths.  The row kernels are compiled once per path (kernels/rows.dispatch.cpp,
// see CMakeLists.txt): GK_PATH_SCALAR, GK_PATH_AVX2, GK_PATH_AVX512 or
// GK_PATH_NEON names the path of the translation unit, whose compiler flags
// (-mavx2; -mavx2 -mavx512f; none for NEON) make the instructions available, so every operation
// below inlines into its caller with any compiler.  All other sources are
// compiled for the baseline.  Each kind of translation unit keeps its
// kernels in a namespace of its own (GK_KERN_BEGIN): an inline function
// compiled with AVX2 must never be the copy that baseline code links to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(GK_PATH_AVX512)
#if !defined(__AVX512F__) || !defined(__AVX2__)
#error "the AVX-512 path is compiled with -mavx2 -mavx512f"
#endif
#define GK_ISA_NS isa_avx512
#elif defined(GK_PATH_AVX2)
#if !defined(__AVX2__)
#error "the AVX2 path is compiled with -mavx2"
#endif
#define GK_ISA_NS isa_avx2
#elif defined(GK_PATH_NEON)
#if !defined(__aarch64__)
#error "the NEON path is compiled for AArch64"
#endif
#define GK_ISA_NS isa_neon
#elif defined(GK_PATH_SCALAR)
#define GK_ISA_NS isa_scalar
#else
#define GK_ISA_NS isa_base
#endif

#if !defined(GK_NO_VECTOR_PATHS) && defined(__AVX2__)
#include <immintrin.h>
#define GK_LANES_F4 1
#if defined(__AVX512F__)
#define GK_LANES_F8 1
#endif
#elif !defined(GK_NO_VECTOR_PATHS) && defined(__aarch64__)
#include <arm_neon.h>
#define GK_LANES_F2 1
#endif

#define GK_KERN_BEGIN    \
    namespace gk::kern { \
    inline namespace GK_ISA_NS {
#define GK_KERN_END \
    }               \
    }

// Lane operations are forced inline: a vector passed to an out-of-line
// helper goes through memory.
#define GK_AI __attribute__((always_inline)) inline
// The same for the lambdas that form a kernel's loop body: some compilers
// would otherwise call them once per vector of rows, through the closure.
#define GK_AI_LAMBDA __attribute__((always_inline))

GK_KERN_BEGIN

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
GK_AI F1 operator+(F1 a, F1 b) { return {a.v + b.v}; }
GK_AI F1 operator-(F1 a, F1 b) { return {a.v - b.v}; }
GK_AI F1 operator*(F1 a, F1 b) { return {a.v * b.v}; }
GK_AI F1 operator/(F1 a, F1 b) { return {a.v / b.v}; }
GK_AI F1 vsqrt(F1 a) { return {__builtin_sqrt(a.v)}; }
GK_AI M1 operator<(F1 a, F1 b) { return {a.v < b.v}; }
GK_AI M1 operator<=(F1 a, F1 b) { return {a.v <= b.v}; }
GK_AI M1 operator>(F1 a, F1 b) { return {a.v > b.v}; }
GK_AI M1 operator>=(F1 a, F1 b) { return {a.v >= b.v}; }
GK_AI M1 operator==(F1 a, F1 b) { return {a.v == b.v}; }
GK_AI M1 is_nan(F1 a) { return {a.v != a.v}; }
GK_AI M1 is_unord(F1 a, F1 b) { return {(a.v != a.v) || (b.v != b.v)}; }
GK_AI M1 operator&(M1 a, M1 b) { return {a.v && b.v}; }
GK_AI M1 operator|(M1 a, M1 b) { return {a.v || b.v}; }
GK_AI M1 andnot(M1 a, M1 b) { return {!a.v && b.v}; }  // ~a & b
GK_AI bool any(M1 m) { return m.v; }
GK_AI bool all(M1 m) { return m.v; }
GK_AI F1 select(M1 m, F1 a, F1 b) { return m.v ? a : b; }
GK_AI I1 as_i(F1 a) {
    I1 r;
    std::memcpy(&r.v, &a.v, 8);
    return r;
}
GK_AI F1 as_f(I1 a) {
    F1 r;
    std::memcpy(&r.v, &a.v, 8);
    return r;
}
GK_AI I1 operator+(I1 a, I1 b) { return {a.v + b.v}; }
GK_AI I1 operator-(I1 a, I1 b) { return {a.v - b.v}; }
GK_AI I1 operator&(I1 a, I1 b) { return {a.v & b.v}; }
GK_AI I1 operator|(I1 a, I1 b) { return {a.v | b.v}; }
GK_AI I1 operator^(I1 a, I1 b) { return {a.v ^ b.v}; }
template <int N>
GK_AI I1 shl(I1 a) {
    return {a.v << N};
}
template <int N>
GK_AI I1 shr(I1 a) {
    return {a.v >> N};
}
GK_AI M1 sign_set(I1 a) { return {(a.v >> 63) != 0}; }
GK_AI F1 splat(F1*, double c) { return {c}; }
GK_AI I1 splati(F1*, std::uint64_t c) { return {c}; }
GK_AI F1 load(F1*, const double* p) {  // any alignment, as the vector loads
    F1 r;
    std::memcpy(&r.v, p, sizeof r.v);
    return r;
}
GK_AI void store(double* p, F1 a) { std::memcpy(p, &a.v, sizeof a.v); }
GK_AI F1 lookup16(const double* t, I1 i) { return {t[i.v & 15]}; }

#if defined(GK_LANES_F4)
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
GK_AI F4 operator+(F4 a, F4 b) { return {_mm256_add_pd(a.v, b.v)}; }
GK_AI F4 operator-(F4 a, F4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
GK_AI F4 operator*(F4 a, F4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
GK_AI F4 operator/(F4 a, F4 b) { return {_mm256_div_pd(a.v, b.v)}; }
GK_AI F4 vsqrt(F4 a) { return {_mm256_sqrt_pd(a.v)}; }
GK_AI M4 operator<(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
GK_AI M4 operator<=(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
GK_AI M4 operator>(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
GK_AI M4 operator>=(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
GK_AI M4 operator==(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
GK_AI M4 is_nan(F4 a) { return {_mm256_cmp_pd(a.v, a.v, _CMP_UNORD_Q)}; }
GK_AI M4 is_unord(F4 a, F4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_UNORD_Q)}; }
GK_AI M4 operator&(M4 a, M4 b) { return {_mm256_and_pd(a.v, b.v)}; }
GK_AI M4 operator|(M4 a, M4 b) { return {_mm256_or_pd(a.v, b.v)}; }
GK_AI M4 andnot(M4 a, M4 b) { return {_mm256_andnot_pd(a.v, b.v)}; }
GK_AI bool any(M4 m) { return _mm256_movemask_pd(m.v) != 0; }
GK_AI bool all(M4 m) { return _mm256_movemask_pd(m.v) == 15; }
GK_AI F4 select(M4 m, F4 a, F4 b) { return {_mm256_blendv_pd(b.v, a.v, m.v)}; }
GK_AI I4 as_i(F4 a) { return {_mm256_castpd_si256(a.v)}; }
GK_AI F4 as_f(I4 a) { return {_mm256_castsi256_pd(a.v)}; }
GK_AI I4 operator+(I4 a, I4 b) { return {_mm256_add_epi64(a.v, b.v)}; }
GK_AI I4 operator-(I4 a, I4 b) { return {_mm256_sub_epi64(a.v, b.v)}; }
GK_AI I4 operator&(I4 a, I4 b) { return {_mm256_and_si256(a.v, b.v)}; }
GK_AI I4 operator|(I4 a, I4 b) { return {_mm256_or_si256(a.v, b.v)}; }
GK_AI I4 operator^(I4 a, I4 b) { return {_mm256_xor_si256(a.v, b.v)}; }
template <int N>
GK_AI I4 shl(I4 a) {
    return {_mm256_slli_epi64(a.v, N)};
}
template <int N>
GK_AI I4 shr(I4 a) {
    return {_mm256_srli_epi64(a.v, N)};
}
GK_AI M4 sign_set(I4 a) { return {_mm256_castsi256_pd(a.v)}; }
GK_AI F4 splat(F4*, double c) { return {_mm256_set1_pd(c)}; }
GK_AI I4 splati(F4*, std::uint64_t c) { return {_mm256_set1_epi64x(static_cast<long long>(c))}; }
GK_AI F4 load(F4*, const double* p) { return {_mm256_loadu_pd(p)}; }
GK_AI void store(double* p, F4 a) { _mm256_storeu_pd(p, a.v); }
GK_AI F4 lookup16(const double* t, I4 i) { return {_mm256_i64gather_pd(t, i.v, 8)}; }

#endif  // GK_LANES_F4

#if defined(GK_LANES_F8)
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
GK_AI F8 operator+(F8 a, F8 b) { return {_mm512_add_pd(a.v, b.v)}; }
GK_AI F8 operator-(F8 a, F8 b) { return {_mm512_sub_pd(a.v, b.v)}; }
GK_AI F8 operator*(F8 a, F8 b) { return {_mm512_mul_pd(a.v, b.v)}; }
GK_AI F8 operator/(F8 a, F8 b) { return {_mm512_div_pd(a.v, b.v)}; }
GK_AI F8 vsqrt(F8 a) { return {_mm512_maskz_sqrt_pd(0xff, a.v)}; }  // maskz: no GCC 12 warning
GK_AI M8 operator<(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ)}; }
GK_AI M8 operator<=(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ)}; }
GK_AI M8 operator>(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
GK_AI M8 operator>=(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ)}; }
GK_AI M8 operator==(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
GK_AI M8 is_nan(F8 a) { return {_mm512_cmp_pd_mask(a.v, a.v, _CMP_UNORD_Q)}; }
GK_AI M8 is_unord(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_UNORD_Q)}; }
GK_AI M8 operator&(M8 a, M8 b) { return {static_cast<__mmask8>(a.v & b.v)}; }
GK_AI M8 operator|(M8 a, M8 b) { return {static_cast<__mmask8>(a.v | b.v)}; }
GK_AI M8 andnot(M8 a, M8 b) { return {static_cast<__mmask8>(~a.v & b.v)}; }
GK_AI bool any(M8 m) { return m.v != 0; }
GK_AI bool all(M8 m) { return m.v == 0xff; }
GK_AI F8 select(M8 m, F8 a, F8 b) { return {_mm512_mask_blend_pd(m.v, b.v, a.v)}; }
GK_AI I8 as_i(F8 a) { return {_mm512_castpd_si512(a.v)}; }
GK_AI F8 as_f(I8 a) { return {_mm512_castsi512_pd(a.v)}; }
GK_AI I8 operator+(I8 a, I8 b) { return {_mm512_add_epi64(a.v, b.v)}; }
GK_AI I8 operator-(I8 a, I8 b) { return {_mm512_sub_epi64(a.v, b.v)}; }
GK_AI I8 operator&(I8 a, I8 b) { return {_mm512_and_si512(a.v, b.v)}; }
GK_AI I8 operator|(I8 a, I8 b) { return {_mm512_or_si512(a.v, b.v)}; }
GK_AI I8 operator^(I8 a, I8 b) { return {_mm512_xor_si512(a.v, b.v)}; }
// Shifts by GCC's vector extension (the intrinsics draw spurious
// maybe-uninitialized warnings from GCC 12); both give vpsllq / vpsrlq.
using gk_u64x8 = unsigned long long __attribute__((vector_size(64)));
template <int N>
GK_AI I8 shl(I8 a) {
    return {reinterpret_cast<__m512i>(reinterpret_cast<gk_u64x8>(a.v) << N)};
}
template <int N>
GK_AI I8 shr(I8 a) {
    return {reinterpret_cast<__m512i>(reinterpret_cast<gk_u64x8>(a.v) >> N)};
}
GK_AI M8 sign_set(I8 a) { return {_mm512_cmplt_epi64_mask(a.v, _mm512_setzero_si512())}; }
GK_AI F8 splat(F8*, double c) { return {_mm512_set1_pd(c)}; }
GK_AI I8 splati(F8*, std::uint64_t c) { return {_mm512_set1_epi64(static_cast<long long>(c))}; }
GK_AI F8 load(F8*, const double* p) { return {_mm512_loadu_pd(p)}; }
GK_AI void store(double* p, F8 a) { _mm512_storeu_pd(p, a.v); }
GK_AI F8 lookup16(const double* t, I8 i) {
    return {_mm512_permutex2var_pd(_mm512_loadu_pd(t), i.v, _mm512_loadu_pd(t + 8))};
}
#endif  // GK_LANES_F8

#if defined(GK_LANES_F2)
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
GK_AI M2 is_nan(F2 a) { return {veorq_u64(vceqq_f64(a.v, a.v), vdupq_n_u64(~std::uint64_t(0)))}; }
GK_AI M2 is_unord(F2 a, F2 b) {
    return {veorq_u64(vandq_u64(vceqq_f64(a.v, a.v), vceqq_f64(b.v, b.v)), vdupq_n_u64(~std::uint64_t(0)))};
}
GK_AI M2 operator&(M2 a, M2 b) { return {vandq_u64(a.v, b.v)}; }
GK_AI M2 operator|(M2 a, M2 b) { return {vorrq_u64(a.v, b.v)}; }
GK_AI M2 andnot(M2 a, M2 b) { return {vbicq_u64(b.v, a.v)}; }
GK_AI bool any(M2 m) { return (vgetq_lane_u64(m.v, 0) | vgetq_lane_u64(m.v, 1)) != 0; }
GK_AI bool all(M2 m) { return (vgetq_lane_u64(m.v, 0) & vgetq_lane_u64(m.v, 1)) != 0; }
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
template <int N>
GK_AI I2 shr(I2 a) {
    return {vshrq_n_u64(a.v, N)};
}
GK_AI M2 sign_set(I2 a) { return {vreinterpretq_u64_s64(vshrq_n_s64(vreinterpretq_s64_u64(a.v), 63))}; }
GK_AI F2 splat(F2*, double c) { return {vdupq_n_f64(c)}; }
GK_AI I2 splati(F2*, std::uint64_t c) { return {vdupq_n_u64(c)}; }
GK_AI F2 load(F2*, const double* p) { return {vld1q_f64(p)}; }
GK_AI void store(double* p, F2 a) { vst1q_f64(p, a.v); }
GK_AI F2 lookup16(const double* t, I2 i) {
    return {vcombine_f64(vld1_f64(t + (vgetq_lane_u64(i.v, 0) & 15)), vld1_f64(t + (vgetq_lane_u64(i.v, 1) & 15)))};
}
#endif  // GK_LANES_F2

// ---------------------------------------------------------------- helpers
template <class F>
GK_AI F C(double c) {
    return splat(static_cast<F*>(nullptr), c);
}
template <class F>
GK_AI typename F::I CI(std::uint64_t c) {
    return splati(static_cast<F*>(nullptr), c);
}
constexpr std::uint64_t kSign = 0x8000000000000000ULL;
constexpr std::uint64_t kAbs = 0x7fffffffffffffffULL;
constexpr double kMagic = 0x1.8p52;  // x + kMagic - kMagic rounds |x| < 2^51 to an integer

template <class F>
GK_AI F vabs(F a) {
    return as_f(as_i(a) & CI<F>(kAbs));
}
template <class F>
GK_AI F neg(F a) {  // -a by its sign bit (NaN payloads kept)
    return as_f(as_i(a) ^ CI<F>(kSign));
}
template <class F>
GK_AI F xor_sign(F a, F s) {  // flips a where s has its sign bit set
    return as_f(as_i(a) ^ (as_i(s) & CI<F>(kSign)));
}
template <class F>
GK_AI F round_int(F a) {  // nearest integer (ties to even) for |a| < 2^51
    return (a + C<F>(kMagic)) - C<F>(kMagic);
}
// 2^k for an integer-valued k in [-1022, 1023].
template <class F>
GK_AI F pow2i(F k) {
    using I = typename F::I;
    I b = as_i(k + C<F>(kMagic));  // low bits hold k in two's complement
    return as_f(shl<52>(b + CI<F>(1023)));
}

// Knuth's two-sum: s + e == a + b exactly.
template <class F>
GK_AI void two_sum(F a, F b, F& s, F& e) {
    s = a + b;
    F bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}
// Dekker's Fast2Sum: the same s and e as two_sum where |a| >= |b|, in three
// steps instead of six (an e of zero may differ in sign).
template <class F>
GK_AI void fast_two_sum(F a, F b, F& s, F& e) {
    s = a + b;
    e = b - (s - a);
}
// Dekker's split and exact product without fused multiply-add (|a| < 2^996).
template <class F>
GK_AI void split(F a, F& hi, F& lo) {
    F c = a * C<F>(134217729.0);  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}
template <class F>
GK_AI void two_prod(F a, F b, F& p, F& e) {
    F ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    p = a * b;
    e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// ---------------------------------------------------------------- masks
// Bit l set where lane l is true.
GK_AI unsigned mask_bits(M1 m) { return m.v ? 1u : 0u; }
GK_AI M1 mnot(M1 m) { return {!m.v}; }
#if defined(GK_LANES_F4)
GK_AI unsigned mask_bits(M4 m) { return static_cast<unsigned>(_mm256_movemask_pd(m.v)); }
GK_AI M4 mnot(M4 m) { return {_mm256_xor_pd(m.v, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))}; }
#endif
#if defined(GK_LANES_F8)
GK_AI unsigned mask_bits(M8 m) { return m.v; }
GK_AI M8 mnot(M8 m) { return {static_cast<__mmask8>(~m.v)}; }
#endif
#if defined(GK_LANES_F2)
GK_AI unsigned mask_bits(M2 m) {
    return static_cast<unsigned>((vgetq_lane_u64(m.v, 0) & 1) | ((vgetq_lane_u64(m.v, 1) & 1) << 1));
}
GK_AI M2 mnot(M2 m) { return {veorq_u64(m.v, vdupq_n_u64(~std::uint64_t(0)))}; }
#endif

// ---------------------------------------------------------------- rows
// The row kernels hold one row per lane.  Rows are read through byte
// strides with unaligned loads (any alignment, any step); results are
// written as C-contiguous rows.

// Asks for the cache line at p ahead of its use (a hint: no fault, no
// effect on results).
GK_AI void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

GK_AI double load_double(const char* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// W rows of N columns at p (row step rs, column step cs, in bytes) -> N
// lanes, column c into v[c]: the general form, through a buffer.
template <int N, class F>
GK_AI void load_rows_any(const char* p, std::ptrdiff_t rs, std::ptrdiff_t cs, F* v) {
    constexpr int W = F::W;
    alignas(64) double t[N][W];
    for (int k = 0; k < W; ++k)
        for (int c = 0; c < N; ++c) t[c][k] = load_double(p + k * rs + c * cs);
    for (int c = 0; c < N; ++c) v[c] = load(static_cast<F*>(nullptr), t[c]);
}
// N lanes -> W C-contiguous rows of N doubles at out: the general form.
template <int N, class F>
GK_AI void store_rows_any(double* out, const F* v) {
    constexpr int W = F::W;
    alignas(64) double t[N][W];
    for (int c = 0; c < N; ++c) store(t[c], v[c]);
    for (int k = 0; k < W; ++k)
        for (int c = 0; c < N; ++c) out[N * k + c] = t[c][k];
}

// Rows whose columns are contiguous (cs = 8): transposes in registers.
// `Wide` stores whole rows after a full transpose: more shuffles, half the
// stores, which pays once the rows stream out to memory.
GK_AI void load_rows_packed(const char* p, std::ptrdiff_t, F1* v, int n) {
    for (int c = 0; c < n; ++c) v[c].v = load_double(p + 8 * c);
}
template <int N>
GK_AI void load_rows_packed(const char* p, std::ptrdiff_t rs, F1* v) {
    load_rows_packed(p, rs, v, N);
}
template <int N, bool Wide = false>
GK_AI void store_rows_packed(double* out, const F1* v) {
    for (int c = 0; c < N; ++c) out[c] = v[c].v;
}

#if defined(GK_LANES_F4)
GK_AI __m256d load_halves(const char* lo, const char* hi) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(reinterpret_cast<const double*>(lo))),
                                _mm_loadu_pd(reinterpret_cast<const double*>(hi)), 1);
}
GK_AI void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}
// Half rows are loaded straight into place: four in-lane shuffles.
template <int N>
GK_AI void load_rows_packed(const char* p, std::ptrdiff_t rs, F4* v) {
    static_assert(N == 3 || N == 4 || N == 9, "rows of 3, 4 or 9 columns");
    const char *r0 = p, *r1 = p + rs, *r2 = p + 2 * rs, *r3 = p + 3 * rs;
    for (int c = 0; c + 4 <= N; c += 4) {
        const __m256d t0 = load_halves(r0 + 8 * c, r2 + 8 * c), t1 = load_halves(r1 + 8 * c, r3 + 8 * c);
        const __m256d t2 = load_halves(r0 + 8 * c + 16, r2 + 8 * c + 16);
        const __m256d t3 = load_halves(r1 + 8 * c + 16, r3 + 8 * c + 16);
        v[c].v = _mm256_unpacklo_pd(t0, t1);
        v[c + 1].v = _mm256_unpackhi_pd(t0, t1);
        v[c + 2].v = _mm256_unpacklo_pd(t2, t3);
        v[c + 3].v = _mm256_unpackhi_pd(t2, t3);
    }
    if (N == 3) {
        const __m256d a = load_halves(r0, r2), b = load_halves(r1, r3);
        v[0].v = _mm256_unpacklo_pd(a, b);
        v[1].v = _mm256_unpackhi_pd(a, b);
    }
    if (N % 4 != 0) {
        constexpr int c = N - 1;
        v[c].v = _mm256_set_pd(load_double(r3 + 8 * c), load_double(r2 + 8 * c), load_double(r1 + 8 * c),
                               load_double(r0 + 8 * c));
    }
}
template <int N, bool Wide = false>
GK_AI void store_rows_packed(double* out, const F4* v) {
    static_assert(N == 3 || N == 4 || N == 9, "rows of 3, 4 or 9 columns");
    if (N == 3) {
        const __m256d lo = _mm256_unpacklo_pd(v[0].v, v[1].v), hi = _mm256_unpackhi_pd(v[0].v, v[1].v);
        const __m128d z01 = _mm256_castpd256_pd128(v[2].v), z23 = _mm256_extractf128_pd(v[2].v, 1);
        _mm_storeu_pd(out + 0, _mm256_castpd256_pd128(lo));
        _mm_store_sd(out + 2, z01);
        _mm_storeu_pd(out + 3, _mm256_castpd256_pd128(hi));
        _mm_storeh_pd(out + 5, z01);
        _mm_storeu_pd(out + 6, _mm256_extractf128_pd(lo, 1));
        _mm_store_sd(out + 8, z23);
        _mm_storeu_pd(out + 9, _mm256_extractf128_pd(hi, 1));
        _mm_storeh_pd(out + 11, z23);
    } else if (N == 4 && Wide) {
        __m256d a = v[0].v, b = v[1].v, c = v[2].v, d = v[3].v;
        transpose4(a, b, c, d);
        _mm256_storeu_pd(out + 0, a);
        _mm256_storeu_pd(out + 4, b);
        _mm256_storeu_pd(out + 8, c);
        _mm256_storeu_pd(out + 12, d);
    } else if (N == 4) {  // by halves: an upper half needs no shuffle
        const __m256d ab0 = _mm256_unpacklo_pd(v[0].v, v[1].v), ab1 = _mm256_unpackhi_pd(v[0].v, v[1].v);
        const __m256d cd0 = _mm256_unpacklo_pd(v[2].v, v[3].v), cd1 = _mm256_unpackhi_pd(v[2].v, v[3].v);
        _mm_storeu_pd(out + 0, _mm256_castpd256_pd128(ab0));
        _mm_storeu_pd(out + 2, _mm256_castpd256_pd128(cd0));
        _mm_storeu_pd(out + 4, _mm256_castpd256_pd128(ab1));
        _mm_storeu_pd(out + 6, _mm256_castpd256_pd128(cd1));
        _mm_storeu_pd(out + 8, _mm256_extractf128_pd(ab0, 1));
        _mm_storeu_pd(out + 10, _mm256_extractf128_pd(cd0, 1));
        _mm_storeu_pd(out + 12, _mm256_extractf128_pd(ab1, 1));
        _mm_storeu_pd(out + 14, _mm256_extractf128_pd(cd1, 1));
    } else {  // 9: entries 0-3 and 4-7 of each row by two transposes, entry 8 lane by lane
        __m256d e0 = v[0].v, e1 = v[1].v, e2 = v[2].v, e3 = v[3].v;
        __m256d e4 = v[4].v, e5 = v[5].v, e6 = v[6].v, e7 = v[7].v;
        transpose4(e0, e1, e2, e3);
        transpose4(e4, e5, e6, e7);
        alignas(32) double last[4];
        _mm256_store_pd(last, v[8].v);
        const __m256d lo[4] = {e0, e1, e2, e3}, hi[4] = {e4, e5, e6, e7};
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_pd(out + 9 * k, lo[k]);
            _mm256_storeu_pd(out + 9 * k + 4, hi[k]);
            out[9 * k + 8] = last[k];
        }
    }
}
#endif

#if defined(GK_LANES_F8)
// Halves joined and split by vector shuffles (GCC 12 warns spuriously on
// the 256-bit insert and extract intrinsics).
GK_AI __m512d join_halves(__m256d lo, __m256d hi) { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }

// Eight C-contiguous rows of four <-> four lanes: four whole-vector loads
// or stores and six permutes.
GK_AI void transpose8x4(__m512d a, __m512d b, __m512d c, __m512d d, F8* v) {
    const __m512i even = _mm512_set_epi64(13, 9, 5, 1, 12, 8, 4, 0), odd = _mm512_set_epi64(15, 11, 7, 3, 14, 10, 6, 2);
    const __m512i lo = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), hi = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    const __m512d xy0 = _mm512_permutex2var_pd(a, even, b), zw0 = _mm512_permutex2var_pd(a, odd, b);
    const __m512d xy1 = _mm512_permutex2var_pd(c, even, d), zw1 = _mm512_permutex2var_pd(c, odd, d);
    v[0].v = _mm512_permutex2var_pd(xy0, lo, xy1);
    v[1].v = _mm512_permutex2var_pd(xy0, hi, xy1);
    v[2].v = _mm512_permutex2var_pd(zw0, lo, zw1);
    v[3].v = _mm512_permutex2var_pd(zw0, hi, zw1);
}

// Eight rows as two groups of four, joined into the halves of each lane.
template <int N>
GK_AI void load_rows_packed(const char* p, std::ptrdiff_t rs, F8* v) {
    if (N == 4 && rs == 32) {
        const double* d = reinterpret_cast<const double*>(p);
        transpose8x4(_mm512_loadu_pd(d), _mm512_loadu_pd(d + 8), _mm512_loadu_pd(d + 16), _mm512_loadu_pd(d + 24), v);
        return;
    }
    F4 lo[N], hi[N];
    load_rows_packed<N>(p, rs, lo);
    load_rows_packed<N>(p + 4 * rs, rs, hi);
    for (int c = 0; c < N; ++c) v[c].v = join_halves(lo[c].v, hi[c].v);
}
template <int N, bool Wide = false>
GK_AI void store_rows_packed(double* out, const F8* v) {
    if (N == 4) {  // transpose8x4 backwards: the same permutes in the other order
        const __m512i even = _mm512_set_epi64(13, 9, 5, 1, 12, 8, 4, 0),
                      odd = _mm512_set_epi64(15, 11, 7, 3, 14, 10, 6, 2);
        const __m512i lo = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0),
                      hi = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
        const __m512d xy0 = _mm512_permutex2var_pd(v[0].v, lo, v[1].v),
                      xy1 = _mm512_permutex2var_pd(v[0].v, hi, v[1].v);
        const __m512d zw0 = _mm512_permutex2var_pd(v[2].v, lo, v[3].v),
                      zw1 = _mm512_permutex2var_pd(v[2].v, hi, v[3].v);
        _mm512_storeu_pd(out, _mm512_permutex2var_pd(xy0, even, zw0));
        _mm512_storeu_pd(out + 8, _mm512_permutex2var_pd(xy0, odd, zw0));
        _mm512_storeu_pd(out + 16, _mm512_permutex2var_pd(xy1, even, zw1));
        _mm512_storeu_pd(out + 24, _mm512_permutex2var_pd(xy1, odd, zw1));
        return;
    }
    F4 lo[N], hi[N];
    for (int c = 0; c < N; ++c) {
        lo[c].v = __builtin_shufflevector(v[c].v, v[c].v, 0, 1, 2, 3);
        hi[c].v = __builtin_shufflevector(v[c].v, v[c].v, 4, 5, 6, 7);
    }
    store_rows_packed<N, Wide>(out, lo);
    store_rows_packed<N, Wide>(out + 4 * N, hi);
}
#endif

#if defined(GK_LANES_F2)
template <int N>
GK_AI void load_rows_packed(const char* p, std::ptrdiff_t rs, F2* v) {
    const double* r0 = reinterpret_cast<const double*>(p);
    const double* r1 = reinterpret_cast<const double*>(p + rs);
    for (int c = 0; c + 2 <= N; c += 2) {
        const float64x2_t a = vld1q_f64(r0 + c), b = vld1q_f64(r1 + c);
        v[c].v = vzip1q_f64(a, b);
        v[c + 1].v = vzip2q_f64(a, b);
    }
    if (N % 2 != 0) v[N - 1].v = vcombine_f64(vld1_f64(r0 + N - 1), vld1_f64(r1 + N - 1));
}
template <int N, bool Wide = false>
GK_AI void store_rows_packed(double* out, const F2* v) {
    for (int c = 0; c + 2 <= N; c += 2) {
        vst1q_f64(out + c, vzip1q_f64(v[c].v, v[c + 1].v));
        vst1q_f64(out + N + c, vzip2q_f64(v[c].v, v[c + 1].v));
    }
    if (N % 2 != 0) {
        vst1_f64(out + N - 1, vget_low_f64(v[N - 1].v));
        vst1_f64(out + 2 * N - 1, vget_high_f64(v[N - 1].v));
    }
}
#endif

// W rows of N columns -> N lanes, any column step.
template <int N, class F>
GK_AI void load_rows(const char* p, std::ptrdiff_t rs, std::ptrdiff_t cs, F* v) {
    if (cs == 8)
        load_rows_packed<N>(p, rs, v);
    else
        load_rows_any<N>(p, rs, cs, v);
}
// N lanes -> W C-contiguous rows of N doubles.
template <int N, bool Wide = false, class F>
GK_AI void store_rows(double* out, const F* v) {
    store_rows_packed<N, Wide>(out, v);
}
// One column of W rows (row step rs): W values at p, p + rs, ...
template <class F>
GK_AI F load_col(const char* p, std::ptrdiff_t rs) {
    F v[1];
    load_rows_any<1>(p, rs, 8, v);
    return v[0];
}
// A lane vector from W values.
template <class F>
GK_AI F from_values(const double* p) {
    return load(static_cast<F*>(nullptr), p);
}

}  // namespace ln
GK_KERN_END
