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

GK_KERN_BEGIN

struct StridedQuats {
    const char* data;
    std::ptrdiff_t rs, cs, n;
    double at(std::ptrdiff_t i, int j) const noexcept {
        return *reinterpret_cast<const double*>(data + i * rs + j * cs);
    }
};

// Scores of one left element and one input rotation against every right
// element, into out[0 .. R-1].  rs_, rx, ry, rz: the right group by
// component, contiguous.
inline void reduce_scores_row(const double* l, const double* p, std::ptrdiff_t R, const double* rs_,
                              const double* rx, const double* ry, const double* rz, double* out) noexcept {
    const double ls = l[3], ps = p[3];
    const double a1 = ls * ps;
    const double a2x = ls * p[0], a2y = ls * p[1], a2z = ls * p[2];
    const double a3x = l[0] * ps, a3y = l[1] * ps, a3z = l[2] * ps;
    const double a4x = l[0] * p[0], a4y = l[1] * p[1], a4z = l[2] * p[2];
    // lv[x] pv[y] for the six permutations (x, y, z) with their signs:
    // (0,1,2)+ (0,2,1)- (1,0,2)- (1,2,0)+ (2,0,1)+ (2,1,0)-
    const double d012 = l[0] * p[1], d021 = l[0] * p[2], d102 = l[1] * p[0];
    const double d120 = l[1] * p[2], d201 = l[2] * p[0], d210 = l[2] * p[1];
    for (std::ptrdiff_t k = 0; k < R; ++k) {
        const double t1 = a1 * rs_[k];
        const double t2 = (a2x * rx[k] + a2y * ry[k]) + a2z * rz[k];
        const double t3 = (a3x * rx[k] + a3y * ry[k]) + a3z * rz[k];
        const double t4 = (a4x * rs_[k] + a4y * rs_[k]) + a4z * rs_[k];
        const double t5 = ((((d012 * rz[k] - d021 * ry[k]) - d102 * rz[k]) + d120 * rx[k]) + d201 * ry[k]) -
            d210 * rx[k];
        out[k] = std::fabs((((t1 - t2) - t3) - t4) - t5);
    }
}

// For every rotation j of quat: left_best[j], right_best[j] of the first
// maximum in the order (i, k) with i slowest, NumPy's argmax rule.  All
// scores must be finite (the caller bounds the inputs).  scratch holds
// 5 R doubles.
inline void reduce_best(const StridedQuats& quat, const StridedQuats& left, const StridedQuats& right,
                        double* scratch, int64_t* left_best, int64_t* right_best) noexcept {
    const std::ptrdiff_t R = right.n;
    // Empty groups are refused before this: best indices must exist.
    assert(left.n > 0 && R > 0);
    double* rs_ = scratch;
    double* rx = scratch + R;
    double* ry = scratch + 2 * R;
    double* rz = scratch + 3 * R;
    double* score = scratch + 4 * R;
    for (std::ptrdiff_t k = 0; k < R; ++k) {
        rx[k] = right.at(k, 0);
        ry[k] = right.at(k, 1);
        rz[k] = right.at(k, 2);
        rs_[k] = right.at(k, 3);
    }
    for (std::ptrdiff_t j = 0; j < quat.n; ++j) {
        const double p[4] = {quat.at(j, 0), quat.at(j, 1), quat.at(j, 2), quat.at(j, 3)};
        double best = -1;
        std::ptrdiff_t bi = 0, bk = 0;
        for (std::ptrdiff_t i = 0; i < left.n; ++i) {
            const double l[4] = {left.at(i, 0), left.at(i, 1), left.at(i, 2), left.at(i, 3)};
            reduce_scores_row(l, p, R, rs_, rx, ry, rz, score);
            for (std::ptrdiff_t k = 0; k < R; ++k) {
                assert(std::isfinite(score[k]));
                if (score[k] > best) {
                    best = score[k];
                    bi = i;
                    bk = k;
                }
            }
        }
        left_best[j] = bi;
        right_best[j] = bk;
    }
}

GK_KERN_END
