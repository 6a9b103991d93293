// Dispatching entry for rotating vectors by quaternions (see rotate_rows.cpp).
#pragma once
#include <cstddef>

namespace gk::kern {

// Same contract and bit-identical results as kern::rotate_rows<Inverse>;
// takes a vector path when the CPU has one and both arrays have contiguous
// columns.
void rotate_rows_fast(bool inverse, std::ptrdiff_t n, const char* q, std::ptrdiff_t qrs, std::ptrdiff_t qcs,
                      const char* v, std::ptrdiff_t vrs, std::ptrdiff_t vcs, double* out) noexcept;

}  // namespace gk::kern
