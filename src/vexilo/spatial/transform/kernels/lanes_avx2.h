// AVX2 lanes: F4 (four doubles in a ymm register) with I4 and M4, and
// their transposing row loads and stores.  Compiled only where the path's
// flags (kernels/paths.h) make AVX2 available.
#pragma once
#include "kernels/lanes_scalar.h"

#if !defined(__AVX2__)
#error "the AVX2 lanes need -mavx2"
#endif
#include <immintrin.h>

GK_KERN_BEGIN

namespace ln {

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

GK_AI unsigned mask_bits(M4 m) { return static_cast<unsigned>(_mm256_movemask_pd(m.v)); }
GK_AI M4 mnot(M4 m) { return {_mm256_xor_pd(m.v, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))}; }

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

}  // namespace ln
GK_KERN_END
