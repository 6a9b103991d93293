// Placeholder bodies over the C library, to be replaced by the vectorised
// implementations; the interface in vmath.h is the contract.
#include "kernels/vmath.h"

#include <cmath>

namespace gk::kern::vm {

double sin(double x) noexcept { return std::sin(x); }
double cos(double x) noexcept { return std::cos(x); }
void sincos(double x, double* s, double* c) noexcept {
    *s = std::sin(x);
    *c = std::cos(x);
}
double atan2(double y, double x) noexcept { return std::atan2(y, x); }
double hypot(double x, double y) noexcept { return std::hypot(x, y); }
double exp(double x) noexcept { return std::exp(x); }
double log(double x) noexcept { return std::log(x); }

void sin_block(const double* x, double* out, std::ptrdiff_t n) noexcept {
    for (std::ptrdiff_t k = 0; k < n; ++k) out[k] = sin(x[k]);
}
void cos_block(const double* x, double* out, std::ptrdiff_t n) noexcept {
    for (std::ptrdiff_t k = 0; k < n; ++k) out[k] = cos(x[k]);
}
void sincos_block(const double* x, double* s, double* c, std::ptrdiff_t n) noexcept {
    for (std::ptrdiff_t k = 0; k < n; ++k) sincos(x[k], s + k, c + k);
}
void atan2_block(const double* y, const double* x, double* out, std::ptrdiff_t n) noexcept {
    for (std::ptrdiff_t k = 0; k < n; ++k) out[k] = atan2(y[k], x[k]);
}
void hypot_block(const double* x, const double* y, double* out, std::ptrdiff_t n) noexcept {
    for (std::ptrdiff_t k = 0; k < n; ++k) out[k] = hypot(x[k], y[k]);
}

}  // namespace gk::kern::vm
