// AVX-512F lanes: F8 (eight doubles in a zmm register) with I8 and M8, and
// their row loads and stores (by the AVX2 lanes' halves where no whole-vector
// transpose pays).  Compiled only with the AVX-512 path's flags.
#pragma once
#include "kernels/lanes_avx2.h"

#if !defined(__AVX512F__)
#error "the AVX-512 lanes need -mavx512f"
#endif
#include <immintrin.h>

// Gives width-generic kernel templates an eight-wide type under the same operation names the
// one-lane F1 has. A row load transposes eight rows so that v[c] holds column c, one row per lane;
// arithmetic then runs on whole columns, and a row store transposes back to C-contiguous rows.
// Compares yield M8 bit masks, which the mask operators combine and select consumes, while as_i
// and as_f move the same 64 bits between F8 and I8 for bit manipulation. Rows of four go through
// whole-vector permutes, and other shapes go through two F4 halves.
GK_KERN_BEGIN

namespace ln {

struct I8 {
    __m512i v;
};
// Bit l is lane l and a set bit means true, so all eight lanes true is 0xff and mask_bits can
// return the value unchanged.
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
// The ordered, quiet predicates make a compare false in a lane where either operand is NaN, as the
// scalar operators do. Hence !(a < b) is not a >= b there.
GK_AI M8 operator<(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ)}; }
GK_AI M8 operator<=(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ)}; }
GK_AI M8 operator>(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
GK_AI M8 operator>=(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ)}; }
GK_AI M8 operator==(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
GK_AI M8 is_nan(F8 a) { return {_mm512_cmp_pd_mask(a.v, a.v, _CMP_UNORD_Q)}; }
GK_AI M8 is_unord(F8 a, F8 b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_UNORD_Q)}; }
GK_AI M8 operator&(M8 a, M8 b) { return {static_cast<__mmask8>(a.v & b.v)}; }
GK_AI M8 operator|(M8 a, M8 b) { return {static_cast<__mmask8>(a.v | b.v)}; }
// The first operand is the complemented one. ~ works on a promoted int, and the & with b clears
// the bits above the eighth.
GK_AI M8 andnot(M8 a, M8 b) { return {static_cast<__mmask8>(~a.v & b.v)}; }
GK_AI bool any(M8 m) { return m.v != 0; }
GK_AI bool all(M8 m) { return m.v == 0xff; }
// The blend intrinsic takes its second vector where the bit is set, so b goes first and a second
// to give a in the true lanes.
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
// N must lie in 0..63, since a vector-extension shift by the full lane width or more is undefined.
template <int N>
GK_AI I8 shl(I8 a) {
    return {reinterpret_cast<__m512i>(reinterpret_cast<gk_u64x8>(a.v) << N)};
}
// The unsigned element type makes >> shift zeros in; a signed one would copy the sign bit down.
template <int N>
GK_AI I8 shr(I8 a) {
    return {reinterpret_cast<__m512i>(reinterpret_cast<gk_u64x8>(a.v) >> N)};
}
// A signed compare with zero tests bit 63 alone, so the bits of -0.0 count as set although -0.0 <
// 0 is false.
GK_AI M8 sign_set(I8 a) { return {_mm512_cmplt_epi64_mask(a.v, _mm512_setzero_si512())}; }
// The unnamed F8* only picks the overload by lane type and is never read, so callers can pass a
// null pointer.
GK_AI F8 splat(F8*, double c) { return {_mm512_set1_pd(c)}; }
GK_AI I8 splati(F8*, std::uint64_t c) { return {_mm512_set1_epi64(static_cast<long long>(c))}; }
GK_AI F8 load(F8*, const double* p) { return {_mm512_loadu_pd(p)}; }
GK_AI void store(double* p, F8 a) { _mm512_storeu_pd(p, a.v); }
// The permute uses the low four bits of each index: bit 3 picks the half of the table, bits 0 to 2
// the entry, so 19 reads t[3]. All 16 doubles are loaded whatever the indices are.
GK_AI F8 lookup16(const double* t, I8 i) {
    return {_mm512_permutex2var_pd(_mm512_loadu_pd(t), i.v, _mm512_loadu_pd(t + 8))};
}

GK_AI unsigned mask_bits(M8 m) { return m.v; }
// The cast drops the high bits that ~ sets in the promoted int; all() compares with exactly 0xff.
GK_AI M8 mnot(M8 m) { return {static_cast<__mmask8>(~m.v)}; }

// Halves joined and split by vector shuffles (GCC 12 warns spuriously on
// the 256-bit insert and extract intrinsics).
GK_AI __m512d join_halves(__m256d lo, __m256d hi) { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }

// Eight C-contiguous rows of four <-> four lanes: four whole-vector loads
// or stores and six permutes.
GK_AI void transpose8x4(__m512d a, __m512d b, __m512d c, __m512d d, F8* v) {
    // _mm512_set_epi64 lists the highest lane first, so even reads 0, 4, 8, 12, 1, 5, 9, 13.
    // Indices from 8 up address the second operand.
    const __m512i even = _mm512_set_epi64(13, 9, 5, 1, 12, 8, 4, 0), odd = _mm512_set_epi64(15, 11, 7, 3, 14, 10, 6, 2);
    const __m512i lo = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), hi = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    // a holds rows 0 and 1, b rows 2 and 3. xy0 becomes column 0 of rows 0 to 3, then column 1 of
    // them; zw0 has columns 2 and 3.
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
    // Only a step of 32 bytes leaves no gap between rows of four doubles, which the 64-byte loads
    // spanning two rows rely on.
    if (N == 4 && rs == 32) {
        const double* d = reinterpret_cast<const double*>(p);
        transpose8x4(_mm512_loadu_pd(d), _mm512_loadu_pd(d + 8), _mm512_loadu_pd(d + 16), _mm512_loadu_pd(d + 24), v);
        return;
    }
    F4 lo[N], hi[N];
    // The F4* argument selects the four-lane overload, so this is no recursion. rs is in bytes and
    // may be any step.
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
        // xy0 and zw0 hold columns 0, 1 and 2, 3 of rows 0 to 3; even gathers rows 0 and 1, odd
        // rows 2 and 3. Each store is two whole rows, so Wide does not matter here.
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
    // out counts doubles: for N = 3 the first half fills out[0..11] and this one starts at out +
    // 12.
    store_rows_packed<N, Wide>(out + 4 * N, hi);
}

}  // namespace ln
GK_KERN_END
