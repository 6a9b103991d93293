// Dispatching entry for row-wise quaternion products (see compose_rows.cpp).
#pragma once
#include <cstddef>

namespace gk::kern {

// Same contract and bit-identical results as kern::compose_rows; picks a
// vector path when the CPU has one and the rows are contiguous.
void compose_rows_fast(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                       std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept;

}  // namespace gk::kern
