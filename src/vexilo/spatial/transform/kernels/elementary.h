// Rotations about single coordinate axes, composed along an axis sequence.
// Pure C++.
//
// The elementary quaternion of axis k and angle t is zero except for
// component k = sin(t/2) and w = cos(t/2).  Composition uses the full
// Hamilton product (zeros included) so that every code path produces the
// same bits, signed zeros included.
#pragma once
#include <algorithm>
#include <cstddef>

#include "kernels/lanes.h"
#include "kernels/quat.h"
#include "kernels/vmath_lanes.h"

GK_KERN_BEGIN

// from_euler (rows.h): per block of rows, each column's half angles (each
// angle times `scale` first when `scaled`), one sincos block per column,
// then the elementary quaternions composed in letter order: extrinsic
// q3 ⊗ q2 ⊗ q1, intrinsic q1 ⊗ q2 ⊗ q3, each product from the left.
template <class F>
void elementary_compose_rows(std::ptrdiff_t rows, int n, const int* axis, bool intrinsic, const char* data,
                             std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
    alignas(64) double sn[3][kBlock], co[3][kBlock];
    const bool wide = rows >= kStreamRows;
    blocks<F>(rows, kBlock, [&](std::ptrdiff_t i, std::ptrdiff_t m, auto block_lane) GK_AI_LAMBDA {
        using B = decltype(block_lane);
        // A sequence has one to three axes: the first column is always
        // there, and the step below reads it unconditionally.
        int c = 0;
        do {
            row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
                using L = decltype(lane);
                L a = ln::load_col<L>(data + (i + k) * rs + c * cs, rs);
                if (scaled) a = a * ln::C<L>(scale);
                ln::store(sn[c] + k, a * ln::C<L>(0.5));
            });
            ln::sincos_block<B>(sn[c], sn[c], co[c], m);
        } while (++c < n);
        auto step = [&](std::ptrdiff_t k, auto lane, auto wide_rows) GK_AI_LAMBDA {
            using L = decltype(lane);
            const L zero = ln::C<L>(0.0);
            L r[4] = {zero, zero, zero, ln::from_values<L>(co[0] + k)};
            r[axis[0]] = ln::from_values<L>(sn[0] + k);
            for (int c = 1; c < n; ++c) {
                L e[4] = {zero, zero, zero, ln::from_values<L>(co[c] + k)};
                e[axis[c]] = ln::from_values<L>(sn[c] + k);
                L t[4];
                if (intrinsic)
                    compose(r, e, t);
                else
                    compose(e, r, t);
                for (int j = 0; j < 4; ++j) r[j] = t[j];
            }
            ln::store_rows<4, decltype(wide_rows)::value>(out + 4 * (i + k), r);
        };
        row_groups_storing<B>(m, wide, step);
    });
}

GK_KERN_END
