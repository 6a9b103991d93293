// Three-vectors: dot product and length (the cross product is in quat.h).  Pure C++; every sum
// is taken from the left.
#pragma once
#include "kernels/exact.h"
#include "kernels/lanes.h"

GK_KERN_BEGIN

inline double dot3(const double* x, const double* y) noexcept { return (x[0] * y[0] + x[1] * y[1]) + x[2] * y[2]; }

inline double norm3(const double* x) noexcept { return norm3(ln::F1{x[0]}, ln::F1{x[1]}, ln::F1{x[2]}).v; }

GK_KERN_END
