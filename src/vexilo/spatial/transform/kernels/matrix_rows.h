// Dispatching entry for row-wise quaternion -> matrix conversion (see
// matrix_rows.cpp).
#pragma once
#include <cstddef>

namespace gk::kern {

// Matrices of n quaternion rows (row step rs, column step cs, in bytes) into
// a C-contiguous (n, 3, 3) block; the same bits as kern::quat_to_matrix row
// by row, with a vector path when the CPU has one and the rows are
// contiguous.
void quat_to_matrix_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept;

}  // namespace gk::kern
