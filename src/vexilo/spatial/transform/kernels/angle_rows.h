// Rotation angles of quaternion rows, and of the relative rotations between
// two arrays of rows (see angle_rows.cpp).
#pragma once
#include <cstddef>

namespace gk::kern {

// out[i] = rotation_angle(row i of q): 2 atan2(sqrt((x x + y y) + z z), |w|).
void rotation_angles(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept;

// out[i] = relative_angle(row i of p, row i of q): the angle of p ⊗ q^-1,
// q's conjugate standing for its inverse.  A row step of 0 repeats a row.
void relative_angles(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                     std::ptrdiff_t qrs, std::ptrdiff_t qcs, double* out) noexcept;

// below[i] = relative_angle(row i of p, row i of q) < tol, as 1 or 0, the
// same decisions as comparing those angles.  Rows whose angle is clearly
// on one side of tol are decided without computing it (see angle_rows.cpp).
void relative_angles_below(std::ptrdiff_t n, const char* p, std::ptrdiff_t prs, std::ptrdiff_t pcs, const char* q,
                           std::ptrdiff_t qrs, std::ptrdiff_t qcs, double tol, unsigned char* below) noexcept;

}  // namespace gk::kern
