// Stacks of 3 x 3 matrices -> quaternions, with from_matrix's validation
// (see matrix_to_quat_rows.cpp).  Pure C++.
#pragma once
#include <cstddef>

namespace gk::kern {

enum class MatrixScan { Ok, NonFinite, NonPositiveDet };

// Converts n matrices (byte strides: ms between matrices, rs between rows, cs
// between columns) into q, n x 4 C-contiguous.  Without validation every
// matrix is converted as it is (kern::matrix_to_quat).  With validation, row
// by row in order: an entry that is not finite stops the scan (NonFinite),
// as does a determinant that np.linalg.det reports <= 0 (NonPositiveDet);
// *where is then that matrix's index.  Matrices that fail the orthogonality
// test are replaced by their nearest orthogonal matrix before conversion.
// The same bits on every path; a vector path is taken when the CPU has one
// and each matrix is stored row-major without gaps.
MatrixScan matrices_to_quats(std::ptrdiff_t n, const char* data, std::ptrdiff_t ms, std::ptrdiff_t rs,
                             std::ptrdiff_t cs, bool validate, double* q, std::ptrdiff_t* where) noexcept;

}  // namespace gk::kern
