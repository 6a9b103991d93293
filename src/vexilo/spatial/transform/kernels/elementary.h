// Rotations about single coordinate axes, composed along an axis sequence.
// Pure C++.
//
// The elementary quaternion of axis k and angle t is zero except for
// component k = sin(t/2) and w = cos(t/2).  Composition uses the full
// Hamilton product (zeros included) so that every code path produces the
// same bits, signed zeros included.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstring>

#include "quat.h"
#include "vmath.h"

namespace gk::kern {

inline void elementary_quat(int axis, double angle, double* q) noexcept {
    double s, c;
    vm::sincos(angle * 0.5, &s, &c);
    q[0] = 0.0;
    q[1] = 0.0;
    q[2] = 0.0;
    q[3] = c;
    q[axis] = s;
}

// Quaternion of a sequence of `n` (1 to 3) elementary rotations about the
// axes `axis[c]` (0 = x, 1 = y, 2 = z) by `angle[c]`, the first letter
// applied first.  Extrinsic (fixed axes): q3 ⊗ q2 ⊗ q1; intrinsic (moving
// axes): q1 ⊗ q2 ⊗ q3, each product formed left to right in letter order.
inline void elementary_compose(int n, const int* axis, const double* angle, bool intrinsic, double* out) noexcept {
    double r[4], e[4], t[4];
    elementary_quat(axis[0], angle[0], r);
    for (int c = 1; c < n; ++c) {
        elementary_quat(axis[c], angle[c], e);
        if (intrinsic)
            compose(r, e, t);
        else
            compose(e, r, t);
        r[0] = t[0];
        r[1] = t[1];
        r[2] = t[2];
        r[3] = t[3];
    }
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
    out[3] = r[3];
}

// Rows of angles (row step `rs`, column step `cs`, in bytes, read with
// memcpy so that unaligned storage is fine) into a C-contiguous (rows, 4)
// block.  `scale` multiplies every angle first when `scaled` (degrees to
// radians); otherwise the angles are used as they are.
inline void elementary_compose_rows_scalar(std::ptrdiff_t begin, std::ptrdiff_t end, int n, const int* axis,
                                           bool intrinsic, const char* data, std::ptrdiff_t rs, std::ptrdiff_t cs,
                                           bool scaled, double scale, double* out) noexcept {
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const char* row = data + i * rs;
        double a[3] = {0.0, 0.0, 0.0};
        for (int c = 0; c < n; ++c) {
            std::memcpy(&a[c], row + c * cs, sizeof(double));
            if (scaled) a[c] = a[c] * scale;
        }
        elementary_compose(n, axis, a, intrinsic, out + 4 * i);
    }
}

// elementary_compose_rows_scalar over rows 0..rows-1, with an AVX2 path
// (elementary_rows.cpp): the same bits.
void elementary_compose_rows(std::ptrdiff_t rows, int n, const int* axis, bool intrinsic, const char* data,
                             std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale, double* out) noexcept;

}  // namespace gk::kern
