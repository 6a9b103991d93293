// The generic loop drivers of the row kernels: rows a vector at a time
// with the rest in one lane, rows a block at a time, contiguous rows of four
// as one flat array, and C-contiguous row steps as compile-time constants.
// Pure C++: no interpreter types.
#pragma once
#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "kernels/lanes.h"

GK_KERN_BEGIN

// Calls step(i, F()) for i = 0, W, 2W, ... while a whole vector of rows
// remains, then step(i, F1()) for each row left: every row goes through
// the same template, the rows left over through its one-lane instance.
template <class F, class Step>
GK_AI void row_groups(std::ptrdiff_t n, Step step) {
    // A bound computed once keeps the loop to one compare (clang re-derives
    // i + W at every turn otherwise, a fifth of a store-bound loop's work).
    const std::ptrdiff_t whole = n - n % F::W;
    std::ptrdiff_t i = 0;
    for (; i < whole; i += F::W) step(i, F());
    if constexpr (F::W > 1)
        for (; i < n; ++i) step(i, ln::F1());
}

// Rows from which a result no longer fits the second-level cache: results
// are then stored a whole row at a time (store_rows' Wide form).
constexpr std::ptrdiff_t kStreamRows = std::ptrdiff_t(1) << 16;

// row_groups for a step that stores rows: step(i, lane, wide) with `wide`
// std::true_type where the results stream out to memory (store_rows' Wide
// form), else std::false_type.
template <class F, class Step>
GK_AI void row_groups_storing(std::ptrdiff_t n, bool wide, Step step) {
    if (wide)
        row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA { step(i, lane, std::true_type()); });
    else
        row_groups<F>(n, [&](std::ptrdiff_t i, auto lane) GK_AI_LAMBDA { step(i, lane, std::false_type()); });
}

// Rows per block, where a kernel takes a block of rows through the
// elementary functions' block forms together, between steps in lanes.
constexpr std::ptrdiff_t kBlock = 256;

// f(F()) for blocks of at least one whole vector of rows, else f(F1()): a
// short block is cheaper in one lane (where the scalar forms skip the
// steps their argument does not need).
template <class F, class Fn>
GK_AI void by_block_width(std::ptrdiff_t m, Fn f) {
    // NOLINTNEXTLINE(bugprone-branch-clone): the same call on another lane type
    if (m >= F::W)
        f(F());
    else
        f(ln::F1());
}

// Rows [0, n) a block at a time: body(i, m, block lane) for each block of
// m rows from row i, the lane type one vector wide where the block fills a
// vector, else one double.
template <class F, class Body>
GK_AI void blocks(std::ptrdiff_t n, std::ptrdiff_t most, Body body) {
    // One row, the most common call: the body with constant extents, so
    // that none of the loops' set-up is paid for it.
    if (n == 1) {
        body(std::ptrdiff_t(0), std::ptrdiff_t(1), ln::F1());
        return;
    }
    for (std::ptrdiff_t i = 0; i < n; i += most) {
        const std::ptrdiff_t m = std::min(most, n - i);
        by_block_width<F>(m, [&](auto lane) GK_AI_LAMBDA { body(i, m, lane); });
    }
}

// Contiguous rows of four (row step 32, column step 8) as one flat array,
// whose element j is in column j % 4: out = op(in, per_column) element by
// element, whole vectors at a time (no transposes), the rest in one lane.
// Without `src` op sees the per-column values alone.
template <class F, class Op>
GK_AI void flat_rows4(std::ptrdiff_t n, const char* src, double* out, const double (&per_column)[4], Op op) {
    constexpr int W = F::W, P = W >= 4 ? 1 : 4 / W, G = W >= 4 ? W : 4;
    F pattern[P];
    for (int p = 0; p < P; ++p) {
        double t[W];
        for (int j = 0; j < W; ++j) t[j] = per_column[(p * W + j) % 4];
        pattern[p] = ln::from_values<F>(t);
    }
    const double* in = reinterpret_cast<const double*>(src);
    const std::ptrdiff_t total = 4 * n;
    const std::ptrdiff_t whole = total - total % G;  // one compare per turn, as in row_groups
    std::ptrdiff_t k = 0;
    // The test of src outside the loop: zig's clang kept it inside (7
    // instructions per store instead of 4).
    if (src)
        for (; k < whole; k += G)
            for (int p = 0; p < P; ++p) ln::store(out + k + p * W, op(ln::from_values<F>(in + k + p * W), pattern[p]));
    else
        for (; k < whole; k += G)
            for (int p = 0; p < P; ++p) ln::store(out + k + p * W, op(pattern[p], pattern[p]));
    for (; k < total; ++k) {
        const ln::F1 c{per_column[k % 4]};
        ln::store(out + k, op(src ? ln::from_values<ln::F1>(in + k) : c, c));
    }
}
inline bool contiguous_rows4(std::ptrdiff_t rs, std::ptrdiff_t cs) noexcept { return rs == 32 && cs == 8; }

// f(row step, column step) with the steps of C-contiguous rows of N doubles
// as compile-time constants when the rows are so, else as given.
template <int N, class Fn>
GK_AI decltype(auto) with_row_steps(std::ptrdiff_t rs, std::ptrdiff_t cs, Fn f) {
    if (rs == 8 * N && cs == 8)
        return f(std::integral_constant<std::ptrdiff_t, 8 * N>(), std::integral_constant<std::ptrdiff_t, 8>());
    return f(rs, cs);
}
// The same for two operands, rows of NP and NQ doubles: constants when both
// are C-contiguous.
template <int NP, int NQ = NP, class Fn>
GK_AI decltype(auto) with_row_steps(std::ptrdiff_t prs, std::ptrdiff_t pcs, std::ptrdiff_t qrs, std::ptrdiff_t qcs,
                                    Fn f) {
    using Col = std::integral_constant<std::ptrdiff_t, 8>;
    if (prs == 8 * NP && pcs == 8 && qrs == 8 * NQ && qcs == 8)
        return f(std::integral_constant<std::ptrdiff_t, 8 * NP>(), Col(),
                 std::integral_constant<std::ptrdiff_t, 8 * NQ>(), Col());
    return f(prs, pcs, qrs, qcs);
}

GK_KERN_END
