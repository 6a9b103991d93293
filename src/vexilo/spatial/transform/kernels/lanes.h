// The lane types of a translation unit and the width-generic helpers built
// on them.  Every kernel is a template over the lane types: F1 (one double,
// kernels/lanes_scalar.h) everywhere, and in a path's copy of the kernels
// (kernels/rows.dispatch.cpp) the lanes of its instruction set, from the
// lane header its row of kernels/paths.h names.  Those headers and nothing
// else touch an instruction set.
//
// `Wide` and `Moving` are the translation unit's path's lane types
// (kernels/paths.h): the kernels that gain from every lane take Wide, those
// that mostly move rows Moving; outside a path's copy both are F1.
#pragma once
#include <limits>

#include "kernels/lanes_scalar.h"
#if defined(GK_PATH_LANES)
#include GK_PATH_LANES
#endif

GK_KERN_BEGIN

namespace ln {

#if defined(GK_PATH)
// The lane types named by the row of this translation unit's path.
#define GK_PATH_LANE_TYPES(name, arch, lanes, wide, moving, ...) \
    struct name##_lanes {                                        \
        using Wide = wide;                                       \
        using Moving = moving;                                   \
    };
#define GK_PATH_LANE_DECLS(name, arch, lanes, wide, moving, ...) \
    struct wide;                                                 \
    struct moving;
GK_PATH_LIST(GK_PATH_LANE_DECLS)
GK_PATH_LIST(GK_PATH_LANE_TYPES)
#undef GK_PATH_LANE_DECLS
#undef GK_PATH_LANE_TYPES
using Wide = GK_CAT(GK_PATH, _lanes)::Wide;
using Moving = GK_CAT(GK_PATH, _lanes)::Moving;
#else
using Wide = F1;
using Moving = F1;
#endif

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
constexpr double kMagic = 0x1.8p52;
constexpr double kInf = std::numeric_limits<double>::infinity();  // x + kMagic - kMagic rounds |x| < 2^51 to an integer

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

// ---------------------------------------------------------------- rows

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
