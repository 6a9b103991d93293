// Elementary functions of our own: sin, cos, atan2, hypot, exp and log,
// evaluated by one algorithm on every path (scalar, AVX2, AVX-512, NEON), so
// that a row gives the same bits wherever it runs and whatever C library
// the machine has.  These scalar forms are the reference each lane of the
// block forms (vmath_lanes.h, compiled per path) reproduces.
#pragma once

namespace gk::kern::vm {

double sin(double x) noexcept;
double cos(double x) noexcept;
void sincos(double x, double* s, double* c) noexcept;
double atan2(double y, double x) noexcept;
// atan2 for arguments with clear sign bits (+0, positive, +inf, NaN): the
// same bits with fewer steps.
double atan2_q1(double y, double x) noexcept;
double hypot(double x, double y) noexcept;
double exp(double x) noexcept;
double log(double x) noexcept;

}  // namespace gk::kern::vm
