// Best left and right group elements for each rotation: the pair (l, r)
// that maximises |w(l ⊗ p ⊗ r)|.  Pure C++.
//
// The scalar part of l ⊗ p ⊗ r is
//   ls ps rs - ls (pv . rv) - ps (lv . rv) - rs (lv . pv) - lv . (pv x rv),
// evaluated term by term exactly as the five tensor contractions of the
// vectorised formulation evaluate it (each product left to right, each sum
// from its first index, the triple product over the permutations in
// lexicographic order), so scores, and with them the choices among near
// ties, are the same numbers.  No product quaternion is formed.
#pragma once
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/lanes.h"

namespace gk::kern {

struct StridedQuats {
    const char* data;
    std::ptrdiff_t rs, cs, n;
    double at(std::ptrdiff_t i, int j) const noexcept {
        return *reinterpret_cast<const double*>(data + i * rs + j * cs);
    }
};

}  // namespace gk::kern

GK_KERN_BEGIN

// The products of one left element and one input rotation that the scores
// against every right element share.
struct ScoreTerms {
    double a1, a2x, a2y, a2z, a3x, a3y, a3z, a4x, a4y, a4z;
    // lv[x] pv[y] for the six permutations (x, y, z) with their signs:
    // (0,1,2)+ (0,2,1)- (1,0,2)- (1,2,0)+ (2,0,1)+ (2,1,0)-
    double d012, d021, d102, d120, d201, d210;
};

// Scores against right elements k .. k + L::W - 1.  rs_, rx, ry, rz: the
// right group by component, contiguous.
template <class L>
GK_AI L reduce_scores_at(const ScoreTerms& t, std::ptrdiff_t k, const double* rs_, const double* rx, const double* ry,
                         const double* rz) {
    auto c = [](double v) GK_AI_LAMBDA { return ln::splat(static_cast<L*>(nullptr), v); };
    const L s = ln::load(static_cast<L*>(nullptr), rs_ + k), x = ln::load(static_cast<L*>(nullptr), rx + k),
            y = ln::load(static_cast<L*>(nullptr), ry + k), z = ln::load(static_cast<L*>(nullptr), rz + k);
    const L t1 = c(t.a1) * s;
    const L t2 = (c(t.a2x) * x + c(t.a2y) * y) + c(t.a2z) * z;
    const L t3 = (c(t.a3x) * x + c(t.a3y) * y) + c(t.a3z) * z;
    const L t4 = (c(t.a4x) * s + c(t.a4y) * s) + c(t.a4z) * s;
    const L t5 = ((((c(t.d012) * z - c(t.d021) * y) - c(t.d102) * z) + c(t.d120) * x) + c(t.d201) * y) - c(t.d210) * x;
    return ln::vabs((((t1 - t2) - t3) - t4) - t5);
}

// The running first maximum of the scores seen, lane by lane: its value and
// its place i R + k (exact in a double).  Each lane sees its places in
// increasing order and replaces only on a larger score, so it holds the
// first place of its maximum.
template <class L>
struct FirstMax {
    L value, place;
    GK_AI void see(L score, L at) {
        const auto larger = score > value;
        value = ln::select(larger, score, value);
        place = ln::select(larger, at, place);
    }
};

inline ScoreTerms score_terms(const double* l, const double* p) noexcept {
    const double ls = l[3], ps = p[3];
    return {ls * ps,     ls * p[0],   ls * p[1],   ls * p[2],   l[0] * ps,   l[1] * ps,   l[2] * ps,   l[0] * p[0],
            l[1] * p[1], l[2] * p[2], l[0] * p[1], l[0] * p[2], l[1] * p[0], l[1] * p[2], l[2] * p[0], l[2] * p[1]};
}

// For every rotation j of quat: left_best[j], right_best[j] of the first
// maximum in the order (i, k) with i slowest, NumPy's argmax rule.  All
// scores must be finite (the caller bounds the inputs).  scratch holds
// 5 R doubles.
template <class F>
void reduce_best(const StridedQuats& quat, const StridedQuats& left, const StridedQuats& right, double* scratch,
                 std::ptrdiff_t* left_best, std::ptrdiff_t* right_best) noexcept {
    using ln::F1;
    const std::ptrdiff_t R = right.n;
    // Empty groups are refused before this: best indices must exist.
    assert(left.n > 0 && R > 0);
    double* rs_ = scratch;
    double* rx = scratch + R;
    double* ry = scratch + 2 * R;
    double* rz = scratch + 3 * R;
    double* iota = scratch + 4 * R;  // 0, 1, ..., W - 1, read only when R >= W
    for (std::ptrdiff_t k = 0; k < R; ++k) {
        rx[k] = right.at(k, 0);
        ry[k] = right.at(k, 1);
        rz[k] = right.at(k, 2);
        rs_[k] = right.at(k, 3);
    }
    const std::ptrdiff_t whole = R - R % F::W;  // right elements in whole vectors
    for (std::ptrdiff_t k = 0; k < whole && k < F::W; ++k) iota[k] = static_cast<double>(k);
    for (std::ptrdiff_t j = 0; j < quat.n; ++j) {
        const double p[4] = {quat.at(j, 0), quat.at(j, 1), quat.at(j, 2), quat.at(j, 3)};
        FirstMax<F> wide{ln::splat(static_cast<F*>(nullptr), -1.0), ln::splat(static_cast<F*>(nullptr), 0.0)};
        FirstMax<F1> rest{{-1.0}, {0.0}};
        for (std::ptrdiff_t i = 0; i < left.n; ++i) {
            const double l[4] = {left.at(i, 0), left.at(i, 1), left.at(i, 2), left.at(i, 3)};
            const ScoreTerms t = score_terms(l, p);
            std::ptrdiff_t k = 0;
            if (whole) {
                const F lanes = ln::load(static_cast<F*>(nullptr), iota);
                for (; k < whole; k += F::W) {
                    const F at = ln::splat(static_cast<F*>(nullptr), static_cast<double>(i * R + k)) + lanes;
                    wide.see(reduce_scores_at<F>(t, k, rs_, rx, ry, rz), at);
                }
            }
            for (; k < R; ++k)
                rest.see(reduce_scores_at<F1>(t, k, rs_, rx, ry, rz), F1{static_cast<double>(i * R + k)});
        }
        // The largest value, and among the lanes holding it the first place.
        double values[F::W], places[F::W];
        ln::store(values, wide.value);
        ln::store(places, wide.place);
        assert(std::isfinite(rest.value.v));
        double best = rest.value.v, place = rest.place.v;
        for (int lane = 0; lane < F::W; ++lane) {
            if (values[lane] > best || (values[lane] == best && places[lane] < place)) {
                best = values[lane];
                place = places[lane];
            }
        }
        const auto flat = static_cast<std::ptrdiff_t>(place);
        left_best[j] = flat / R;
        right_best[j] = flat % R;
    }
}

GK_KERN_END
