// C entry points to the elementary-function kernels for tests and
// benchmarks: CMake's gk_vmath_shim, linked from the module's kernel
// objects (tests/kernel_build.py builds it).
// fn: 0 sin, 1 cos, 2 atan2, 3 hypot, 4 exp, 5 log, 6 atan2_q1.
#include <cstddef>

#include "kernels/exact.h"
#include "kernels/rows.h"
#include "kernels/vmath.h"
#include "port.h"

namespace kern = gk::kern;
namespace vm = gk::kern::vm;

extern "C" {

// One path's block loop; returns 0 (writing nothing) where the build or
// the CPU lacks the path.  path: its id (gk_path_name tells its name).
GK_EXPORT int vm_path(int path, int fn, const double* a, const double* b, double* out, std::ptrdiff_t n) {
    const kern::RowKernels* k = kern::row_kernels_on(static_cast<kern::Path>(path));
    if (!k) return 0;
    k->vm_block(static_cast<vm::Fn>(fn), a, b, out, n);
    return 1;
}
GK_EXPORT int vm_path_sincos(int path, const double* x, double* s, double* c, std::ptrdiff_t n) {
    const kern::RowKernels* k = kern::row_kernels_on(static_cast<kern::Path>(path));
    if (!k) return 0;
    k->vm_sincos_block(x, s, c, n);
    return 1;
}

// The block forms of the path the dispatcher picks.
GK_EXPORT void vm_block(int fn, const double* a, const double* b, double* out, std::ptrdiff_t n) {
    kern::row_kernels().vm_block(static_cast<vm::Fn>(fn), a, b, out, n);
}
GK_EXPORT void vm_block_sincos(const double* x, double* s, double* c, std::ptrdiff_t n) {
    kern::row_kernels().vm_sincos_block(x, s, c, n);
}

// The scalar forms, element by element.
GK_EXPORT void vm_scalar(int fn, const double* a, const double* b, double* out, std::ptrdiff_t n) {
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        switch (fn) {
            case 0: out[k] = vm::sin(a[k]); break;
            case 1: out[k] = vm::cos(a[k]); break;
            case 2: out[k] = vm::atan2(a[k], b[k]); break;
            case 3: out[k] = vm::hypot(a[k], b[k]); break;
            case 4: out[k] = vm::exp(a[k]); break;
            case 5: out[k] = vm::log(a[k]); break;
            case 6: out[k] = vm::atan2_q1(a[k], b[k]); break;
        }
    }
}
GK_EXPORT void vm_scalar_sincos(const double* x, double* s, double* c, std::ptrdiff_t n) {
    for (std::ptrdiff_t k = 0; k < n; ++k) vm::sincos(x[k], s + k, c + k);
}

// a b + c rounded once (emulated where the build has no FMA instruction).
GK_EXPORT void fma_exact_n(const double* a, const double* b, const double* c, double* out, std::ptrdiff_t n) {
    for (std::ptrdiff_t k = 0; k < n; ++k) out[k] = kern::fma_exact(a[k], b[k], c[k]);
}
}
