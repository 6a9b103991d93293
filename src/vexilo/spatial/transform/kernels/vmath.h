// Elementary functions of our own: sin, cos, atan2, hypot, exp and log,
// evaluated by one algorithm on every path (scalar, AVX2, AVX-512, NEON), so
// that a row gives the same bits wherever it runs and whatever C library
// the machine has.  The block forms choose the widest path the CPU offers at
// run time; the scalar forms are the reference each lane reproduces.
#pragma once
#include <cstddef>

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

// out[k] = f(in[k]) for k < n; outputs may alias inputs element for element.
void sin_block(const double* x, double* out, std::ptrdiff_t n) noexcept;
void cos_block(const double* x, double* out, std::ptrdiff_t n) noexcept;
void sincos_block(const double* x, double* s, double* c, std::ptrdiff_t n) noexcept;
void atan2_block(const double* y, const double* x, double* out, std::ptrdiff_t n) noexcept;
void hypot_block(const double* x, const double* y, double* out, std::ptrdiff_t n) noexcept;
void exp_block(const double* x, double* out, std::ptrdiff_t n) noexcept;
void log_block(const double* x, double* out, std::ptrdiff_t n) noexcept;

}  // namespace gk::kern::vm
