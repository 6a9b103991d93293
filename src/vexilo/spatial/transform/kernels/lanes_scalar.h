// The one-lane type F1 (a double) with its integer (I1) and mask (M1)
// companions, and its row primitives: the scalar path, and the lanes every
// translation unit has.  The other lane headers (one per instruction set,
// kernels/paths.h names them) build on this one; kernels/lanes.h gathers a
// translation unit's lane types and the width-generic helpers.
//
// The lane types offer only IEEE basic operations (+ - * / sqrt, compares,
// selects) and bit manipulation, so a template over them performs the same
// operations on every lane and gives the same bits: no fused multiply-add,
// no approximate reciprocal, no C library call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/paths.h"
#include "port.h"

// Whether this translation unit has a fused multiply-add instruction
// (kernels/exact.h's fma_exact uses it there, and emulates it elsewhere).
#if defined(__FMA__) || defined(__aarch64__) || defined(_M_ARM64)
#define GK_FMA_INSTRUCTION 1
#else
#define GK_FMA_INSTRUCTION 0
#endif

GK_KERN_BEGIN

namespace ln {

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

// Bit l set where lane l is true.
GK_AI unsigned mask_bits(M1 m) { return m.v ? 1u : 0u; }
GK_AI M1 mnot(M1 m) { return {!m.v}; }

// ---------------------------------------------------------------- rows
// The row kernels hold one row per lane.  Rows are read through byte
// strides with unaligned loads (any alignment, any step); results are
// written as C-contiguous rows.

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

}  // namespace ln
GK_KERN_END
