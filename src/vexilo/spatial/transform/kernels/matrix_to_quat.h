// Orthogonal 3 x 3 matrix -> unit quaternion, and the validating row loop of
// from_matrix.  Pure C++.
//
// The branch is chosen by the largest of the three diagonal entries and the
// trace, so the component computed from "1 + something" is the largest one and
// the division by the norm never loses precision.  Ties go to the lower index
// (a trace equal to the largest diagonal entry takes the diagonal branch) and
// a NaN candidate is never preferred over an earlier one.
#pragma once
#include <cstddef>

#include "kernels/lanes.h"
#include "kernels/linalg3.h"
#include "kernels/loops.h"
#include "kernels/rows.h"

GK_KERN_BEGIN

// m: row-major 3 x 3 (m[3 * r + c] is row r, column c; the matrix acts on
// column vectors), lane by lane.  q: (x, y, z, w), normalised unless all
// four came out 0.  No sign rule is applied: the chosen component is
// positive for a rotation.
template <class F>
GK_AI void matrix_to_quat(const F* m, F* q) {
    using ln::C;
    const F one = C<F>(1.0), two = C<F>(2.0);
    const F trace = (m[0] + m[4]) + m[8];
    const auto c1 = m[4] > m[0];
    const F best1 = select(c1, m[4], m[0]);
    const auto c2 = m[8] > best1;
    const F best2 = select(c2, m[8], best1);
    const auto on_trace = trace > best2, on_2 = andnot(on_trace, c2), on_1 = andnot(on_trace, andnot(c2, c1));
    // The four branches share ten values.  With branch i < 3, j = i + 1 and
    // k = i + 2 (mod 3):
    //   q[i] = (1 - trace) + 2 M[i][i],  q[j] = M[j][i] + M[i][j],
    //   q[k] = M[k][i] + M[i][k],        w = M[k][j] - M[j][k];
    // for the trace: (M[2][1] - M[1][2], M[0][2] - M[2][0], M[1][0] - M[0][1],
    // 1 + trace).  They are picked by selects rather than by branches, which
    // random rotations would mispredict.
    const F omt = one - trace;
    const F v0 = m[7] - m[5], v1 = m[2] - m[6], v2 = m[3] - m[1], v3 = one + trace;
    const F v4 = omt + two * m[0], v5 = omt + two * m[4], v6 = omt + two * m[8];
    const F v7 = m[3] + m[1], v8 = m[6] + m[2], v9 = m[7] + m[5];
    auto pick = [&](F b0, F b1, F b2, F b3)
                    GK_AI_LAMBDA { return select(on_trace, b3, select(on_2, b2, select(on_1, b1, b0))); };
    F x = pick(v4, v7, v8, v0), y = pick(v7, v5, v9, v1), z = pick(v8, v9, v6, v2), w = pick(v0, v1, v2, v3);
    const F s = ((x * x + y * y) + z * z) + w * w;
    const auto nonzero = ln::mnot(s == C<F>(0.0));  // NaN counts as not 0
    const F norm = ln::vsqrt(s);
    if (all(nonzero)) {  // the usual case: no row is left as computed
        x = x / norm, y = y / norm, z = z / norm, w = w / norm;
    } else {
        x = select(nonzero, x / norm, x), y = select(nonzero, y / norm, y);
        z = select(nonzero, z / norm, z), w = select(nonzero, w / norm, w);
    }
    q[0] = x, q[1] = y, q[2] = z, q[3] = w;
}
inline void matrix_to_quat(const double* m, double* q) noexcept {
    ln::F1 a[9], r[4];
    for (int k = 0; k < 9; ++k) a[k].v = m[k];
    matrix_to_quat(a, r);
    for (int k = 0; k < 4; ++k) q[k] = r[k].v;
}

// Loads a 3 x 3 block with byte strides rs (rows) and cs (columns) into a
// row-major array.
inline void load_matrix(const char* base, std::ptrdiff_t rs, std::ptrdiff_t cs, double* m) noexcept {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[3 * r + c] = ln::load_double(base + r * rs + c * cs);
}

// One matrix of from_matrix, fully checked (see rows.h).
inline MatrixScan matrix_to_quat_checked(const double* m, bool validate, double* q) noexcept {
    if (!validate) {
        matrix_to_quat(m, q);
        return MatrixScan::Ok;
    }
    // The diagonal of M M^T is finite whenever every entry is (unless it
    // overflows): only otherwise are the entries looked at one by one.
    const double g00 = gram_entry(m, 0, 0), g11 = gram_entry(m, 1, 1), g22 = gram_entry(m, 2, 2);
    if (!((g00 + g11) + g22 <= 0x1.fffffffffffffp+1023)) {
        for (int k = 0; k < 9; ++k)
            if (!(m[k] - m[k] == 0)) return MatrixScan::NonFinite;
    }
    const bool orthogonal = gram_is_identity(m, g00, g11, g22);
    // An orthogonal matrix has a determinant of +-1 (to 1e-5), whose sign no
    // rounding can change; the others get the full test.
    if (orthogonal ? !(cofactor_det(m) > 0) : det_nonpositive(m)) return MatrixScan::NonPositiveDet;
    if (orthogonal) {
        matrix_to_quat(m, q);
    } else {
        double r[9];
        nearest_rotation(m, r);
        matrix_to_quat(r, q);
    }
    return MatrixScan::Ok;
}

// Whether the W matrices in lanes e are plainly valid: finite, clearly
// orthogonal (every entry of M M^T well inside its tolerance) and with a
// positive cofactor determinant.  Others take matrix_to_quat_checked.
template <class F>
GK_AI bool plainly_valid(const F* e) {
    using ln::C;
    constexpr double margin = 1e-14;
    const F one = C<F>(1.0), inner_diag = C<F>(kGramTolDiag - margin), inner_off = C<F>(kGramTolOff - margin);
    auto dot = [](F a0, F a1, F a2, F b0, F b1, F b2) GK_AI_LAMBDA { return (a0 * b0 + a1 * b1) + a2 * b2; };
    const F g00 = dot(e[0], e[1], e[2], e[0], e[1], e[2]), g11 = dot(e[3], e[4], e[5], e[3], e[4], e[5]),
            g22 = dot(e[6], e[7], e[8], e[6], e[7], e[8]);
    const F g01 = dot(e[0], e[1], e[2], e[3], e[4], e[5]), g02 = dot(e[0], e[1], e[2], e[6], e[7], e[8]),
            g12 = dot(e[3], e[4], e[5], e[6], e[7], e[8]);
    auto ok = ln::vabs((g00 + g11) + g22) < C<F>(ln::kInf);
    ok = ok & (ln::vabs(g00 - one) <= inner_diag) & (ln::vabs(g11 - one) <= inner_diag);
    ok = ok & (ln::vabs(g22 - one) <= inner_diag) & (ln::vabs(g01) <= inner_off);
    ok = ok & (ln::vabs(g02) <= inner_off) & (ln::vabs(g12) <= inner_off);
    // The cofactor determinant, as cofactor_det.
    const F t0 = e[0] * (e[4] * e[8] - e[5] * e[7]);
    const F t1 = e[1] * (e[3] * e[8] - e[5] * e[6]);
    const F t2 = e[2] * (e[3] * e[7] - e[4] * e[6]);
    ok = ok & (((t0 - t1) + t2) > C<F>(0.0));
    return all(ok);
}

// The matrices a whole group of divisions ahead are requested early: the
// loads of later groups, issued only as the loop gets to them, would wait
// on memory.
constexpr std::ptrdiff_t kMatrixPrefetch = 64;

// from_matrix's conversion (rows.h): W matrices at a time; a group with a
// matrix that is not plainly valid goes matrix by matrix, in order, which
// keeps the first offending index.
template <class F>
MatrixScan matrices_to_quats(std::ptrdiff_t n, const char* data, std::ptrdiff_t ms, std::ptrdiff_t rs,
                             std::ptrdiff_t cs, bool validate, double* q, std::ptrdiff_t* where) noexcept {
    MatrixScan result = MatrixScan::Ok;
    row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA {
        using L = decltype(lane);
        if (result != MatrixScan::Ok) return;
        const char* base = data + i * ms;
        if (i + kMatrixPrefetch + L::W <= n)
            for (int k = 0; k < L::W; ++k) {
                port::prefetch(base + (kMatrixPrefetch + k) * ms);
                port::prefetch(base + (kMatrixPrefetch + k) * ms + 64);
            }
        L e[9], r[4];
        if (rs == 24 && cs == 8) {
            ln::load_rows<9>(base, ms, 8, e);
        } else {
            for (int k = 0; k < 9; ++k) e[k] = ln::load_col<L>(base + (k / 3) * rs + (k % 3) * cs, ms);
        }
        if (validate && !plainly_valid(e)) {
            for (int k = 0; k < L::W; ++k) {
                double m[9];
                load_matrix(base + k * ms, rs, cs, m);
                result = matrix_to_quat_checked(m, true, q + 4 * (i + k));
                if (result != MatrixScan::Ok) {
                    *where = i + k;
                    return;
                }
            }
            return;
        }
        matrix_to_quat(e, r);
        ln::store_rows<4>(q + 4 * i, r);
    });
    return result;
}

GK_KERN_END
