// Shared pieces of the AVX2 row kernels.  Each vector path evaluates exactly
// the scalar kernel's operations, lane by lane and in the same order (no
// fused multiply-add), so it gives bit-identical results.  The path is chosen
// at run time, so one build runs on any x86-64.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#define GK_AVX2 __attribute__((target("avx2")))

namespace gk::kern {

inline bool have_avx2() noexcept {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// In-register 4x4 transpose: four rows of four doubles <-> four lanes.
GK_AVX2 inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

}  // namespace gk::kern
#endif
