// The dispatcher: which paths this CPU supports, asked of the CPU itself
// (CPUID and XGETBV on x86-64, the auxiliary vector on AArch64) rather than
// of a compiler's run-time library, whose answer some toolchains leave
// empty.  A vector path also needs the operating system to save its
// registers on a context switch, which only XGETBV tells.
#include "kernels/rows.h"

#include <initializer_list>

#include "kernels/reduce_scores.h"  // StridedQuats, read by the AVX-512 table

#if defined(__x86_64__) && !defined(GK_NO_VECTOR_PATHS)
#include <cpuid.h>
#elif defined(__aarch64__) && !defined(GK_NO_VECTOR_PATHS) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace gk::kern {

namespace isa_scalar {
extern const RowKernels path_kernels;
}
#if defined(__x86_64__) && !defined(GK_NO_VECTOR_PATHS)
namespace isa_avx2 {
extern const RowKernels path_kernels;
}
namespace isa_avx512 {
extern const RowKernels path_kernels;
}
#elif defined(__aarch64__) && !defined(GK_NO_VECTOR_PATHS)
namespace isa_neon {
extern const RowKernels path_kernels;
}
#endif

namespace {

#if defined(__x86_64__) && !defined(GK_NO_VECTOR_PATHS)
struct X86Features {
    bool avx2 = false;    // AVX2, with the ymm state saved by the OS
    bool avx512 = false;  // and AVX-512F, with the opmask and zmm state saved
};

X86Features x86_features() noexcept {
    X86Features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
    if (!osxsave || !avx) return f;
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6) != 0x6) return f;  // xmm and ymm state
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    f.avx2 = (b >> 5) & 1;
    f.avx512 = f.avx2 && ((b >> 16) & 1) && (xcr0_lo & 0xe0) == 0xe0;  // opmask, zmm 0-15 upper, zmm 16-31
    return f;
}
#endif

bool supported(Path path) noexcept {
    switch (path) {
        case Path::scalar: return true;
#if defined(__x86_64__) && !defined(GK_NO_VECTOR_PATHS)
        case Path::avx2: return x86_features().avx2;
        case Path::avx512: return x86_features().avx512;
#elif defined(__aarch64__) && !defined(GK_NO_VECTOR_PATHS)
        case Path::neon:
#if defined(__linux__)
            return (getauxval(AT_HWCAP) & (1UL << 1)) != 0;  // HWCAP_ASIMD
#else
            return true;  // Advanced SIMD is part of every AArch64 ABI we build for
#endif
#endif
        default: return false;
    }
}

#if defined(__x86_64__) && !defined(GK_NO_VECTOR_PATHS)
// Executing 512-bit instructions lowers the core's clock for a while, for
// everything that runs after them: worth it where eight lanes of elementary
// functions run over many rows, not for kernels that mostly move rows (four
// lanes keep up with memory there) nor for calls on a few rows (a one-row
// call would pay it over its whole interpreter overhead).  So the AVX-512
// table is the AVX2 table with the eight-lane kernels for calls on
// kWideRows rows or more.
constexpr ptrdiff_t kWideRows = 16;

const RowKernels& by_rows(ptrdiff_t n) noexcept {
    return n >= kWideRows ? isa_avx512::path_kernels : isa_avx2::path_kernels;
}

RowKernels avx512_table() noexcept {
    RowKernels t = isa_avx2::path_kernels;
    t.elementary_compose_rows = [](ptrdiff_t rows, int n, const int* axis, bool intrinsic, const char* data,
                                   ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
        by_rows(rows).elementary_compose_rows(rows, n, axis, intrinsic, data, rs, cs, scaled, scale, out);
    };
    t.rotation_angles = [](ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept {
        by_rows(n).rotation_angles(n, q, rs, cs, out);
    };
    t.relative_angles = [](ptrdiff_t n, const char* p, ptrdiff_t prs, ptrdiff_t pcs, const char* q, ptrdiff_t qrs,
                           ptrdiff_t qcs,
                           double* out) noexcept { by_rows(n).relative_angles(n, p, prs, pcs, q, qrs, qcs, out); };
    t.euler_rows = [](const EulerTerms& e, ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs,
                      double* out) noexcept { return by_rows(n).euler_rows(e, n, q, rs, cs, out); };
    t.davenport_rows = [](const DavenportFrame& f, ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs,
                          double* out) noexcept { return by_rows(n).davenport_rows(f, n, q, rs, cs, out); };
    t.quat_to_rotvec_rows = [](ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept {
        by_rows(n).quat_to_rotvec_rows(n, q, rs, cs, out);
    };
    t.rotvec_to_quat_rows = [](ptrdiff_t n, const char* r, ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale,
                               double* out) noexcept {
        by_rows(n).rotvec_to_quat_rows(n, r, rs, cs, scaled, scale, out);
    };
    t.power_rows = [](ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double e, double* out) noexcept {
        by_rows(n).power_rows(n, q, rs, cs, e, out);
    };
    t.davenport_compose_rows = [](ptrdiff_t n, int num_axes, const double(*axes)[3], bool extrinsic, const char* angles,
                                  ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
        return by_rows(n).davenport_compose_rows(n, num_axes, axes, extrinsic, angles, rs, cs, scaled, scale, out);
    };
    // reduce's lanes run over the right group's elements: eight of them
    // where the group fills a vector of eight.
    t.reduce_best = [](const StridedQuats& quat, const StridedQuats& left, const StridedQuats& right, double* scratch,
                       ptrdiff_t* left_best, ptrdiff_t* right_best) noexcept {
        const RowKernels& k = right.n >= 8 ? by_rows(quat.n) : isa_avx2::path_kernels;
        k.reduce_best(quat, left, right, scratch, left_best, right_best);
    };
    t.vm_block = [](vm::Fn f, const double* a, const double* b, double* out, ptrdiff_t n) noexcept {
        by_rows(n).vm_block(f, a, b, out, n);
    };
    t.vm_sincos_block = [](const double* x, double* s, double* c, ptrdiff_t n) noexcept {
        by_rows(n).vm_sincos_block(x, s, c, n);
    };
    return t;
}
#endif

const RowKernels* table(Path path) noexcept {
    switch (path) {
        case Path::scalar: return &isa_scalar::path_kernels;
#if defined(__x86_64__) && !defined(GK_NO_VECTOR_PATHS)
        case Path::avx2: return &isa_avx2::path_kernels;
        case Path::avx512: {
            static const RowKernels merged = avx512_table();
            return &merged;
        }
#elif defined(__aarch64__) && !defined(GK_NO_VECTOR_PATHS)
        case Path::neon: return &isa_neon::path_kernels;
#endif
        default: return nullptr;
    }
}

const RowKernels* widest() noexcept {
    for (Path p : {Path::avx512, Path::avx2, Path::neon})
        if (supported(p)) return table(p);
    return table(Path::scalar);
}

}  // namespace

const RowKernels* row_kernels_on(Path path) noexcept { return supported(path) ? table(path) : nullptr; }

// Chosen when the module is loaded (the path tables it picks from are
// constants); read-only after that.
const RowKernels* const chosen_row_kernels = widest();

}  // namespace gk::kern
