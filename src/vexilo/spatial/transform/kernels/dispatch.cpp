// The dispatcher: which paths this build has (kernels/paths.h, GK_BUILT_*
// from CMakeLists.txt), which of them this CPU offers, asked of the CPU
// itself (CPUID and XGETBV on x86-64, the auxiliary vector on AArch64)
// rather than of a compiler's run-time library, whose answer some
// toolchains leave empty, and the table chosen.  A vector path also needs
// the operating system to save its registers on a context switch, which
// only XGETBV tells.
#include "kernels/rows.h"

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace gk::kern {

#define GK_PATH_TABLE(name, ...)              \
    namespace isa_##name {                    \
        extern const RowKernels path_kernels; \
    }
GK_PATH_LIST(GK_PATH_TABLE)
#undef GK_PATH_TABLE

namespace {

// What a path's instructions need of the CPU and the operating system.
enum class CpuFeature { always, x86_avx2, x86_avx512f, arm_asimd };

#if defined(__x86_64__)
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

bool cpu_offers(CpuFeature feature) noexcept {
    switch (feature) {
        case CpuFeature::always: return true;
#if defined(__x86_64__)
        case CpuFeature::x86_avx2: return x86_features().avx2;
        case CpuFeature::x86_avx512f: return x86_features().avx512;
#elif defined(__aarch64__) && defined(__linux__)
        case CpuFeature::arm_asimd: return (getauxval(AT_HWCAP) & (1UL << 1)) != 0;  // HWCAP_ASIMD
#elif defined(__aarch64__)
        case CpuFeature::arm_asimd: return true;  // Advanced SIMD is part of every AArch64 ABI we build for
#endif
        default: return false;
    }
}

// The rows of kernels/paths.h as the dispatcher reads them.
struct PathRow {
    const char* name;
    bool built;
    CpuFeature cpu;
    Path short_calls;
};
#define GK_PATH_ROW(name, arch, lanes, wide, moving, cpu, short_calls, ...) \
    {#name, GK_BUILT_##name != 0, CpuFeature::cpu, Path::short_calls},
constexpr PathRow kRows[] = {GK_PATH_LIST(GK_PATH_ROW)};
#undef GK_PATH_ROW
constexpr const PathRow& row(Path p) { return kRows[static_cast<int>(p)]; }

// A built path's own table (named only where the path is built).
template <Path P>
struct Compiled;
#define GK_PATH_COMPILED(name, ...)                                                  \
    template <>                                                                      \
    struct Compiled<Path::name> {                                                    \
        static const RowKernels& get() noexcept { return isa_##name::path_kernels; } \
    };
GK_PATH_LIST(GK_PATH_COMPILED)
#undef GK_PATH_COMPILED

// Executing 512-bit instructions lowers the core's clock for a while, for
// everything that runs after them: worth it where eight lanes of elementary
// functions run over many rows, not for kernels that mostly move rows (four
// lanes keep up with memory there) nor for calls on a few rows (a one-row
// call would pay it over its whole interpreter overhead).  So a path with a
// short-call path of another name (the AVX-512 path: AVX2's) is that path's
// table with its own wide kernels for calls on kWideRows rows or more.
constexpr ptrdiff_t kWideRows = 16;

template <Path Wide, Path Short>
const RowKernels& by_rows(ptrdiff_t n) noexcept {
    return n >= kWideRows ? Compiled<Wide>::get() : Compiled<Short>::get();
}

template <Path Wide, Path Short>
RowKernels with_short_calls() noexcept {
    RowKernels t = Compiled<Short>::get();
    t.elementary_compose_rows = [](ptrdiff_t rows, int n, const int* axis, bool intrinsic, const char* data,
                                   ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
        by_rows<Wide, Short>(rows).elementary_compose_rows(rows, n, axis, intrinsic, data, rs, cs, scaled, scale, out);
    };
    t.rotation_angles = [](ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept {
        by_rows<Wide, Short>(n).rotation_angles(n, q, rs, cs, out);
    };
    t.relative_angles = [](ptrdiff_t n, const char* p, ptrdiff_t prs, ptrdiff_t pcs, const char* q, ptrdiff_t qrs,
                           ptrdiff_t qcs, double* out) noexcept {
        by_rows<Wide, Short>(n).relative_angles(n, p, prs, pcs, q, qrs, qcs, out);
    };
    t.euler_rows = [](const EulerTerms& e, ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs,
                      double* out) noexcept { return by_rows<Wide, Short>(n).euler_rows(e, n, q, rs, cs, out); };
    t.davenport_rows = [](const DavenportFrame& f, ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs,
                          double* out) noexcept {
        return by_rows<Wide, Short>(n).davenport_rows(f, n, q, rs, cs, out);
    };
    t.quat_to_rotvec_rows = [](ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double* out) noexcept {
        by_rows<Wide, Short>(n).quat_to_rotvec_rows(n, q, rs, cs, out);
    };
    t.rotvec_to_quat_rows = [](ptrdiff_t n, const char* r, ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale,
                               double* out) noexcept {
        by_rows<Wide, Short>(n).rotvec_to_quat_rows(n, r, rs, cs, scaled, scale, out);
    };
    t.power_rows = [](ptrdiff_t n, const char* q, ptrdiff_t rs, ptrdiff_t cs, double e, double* out) noexcept {
        by_rows<Wide, Short>(n).power_rows(n, q, rs, cs, e, out);
    };
    t.davenport_compose_rows = [](ptrdiff_t n, int num_axes, const double(*axes)[3], bool extrinsic, const char* angles,
                                  ptrdiff_t rs, ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
        return by_rows<Wide, Short>(n).davenport_compose_rows(n, num_axes, axes, extrinsic, angles, rs, cs, scaled,
                                                              scale, out);
    };
    t.vm_block = [](vm::Fn f, const double* a, const double* b, double* out, ptrdiff_t n) noexcept {
        by_rows<Wide, Short>(n).vm_block(f, a, b, out, n);
    };
    t.vm_sincos_block = [](const double* x, double* s, double* c, ptrdiff_t n) noexcept {
        by_rows<Wide, Short>(n).vm_sincos_block(x, s, c, n);
    };
    return t;
}

template <Path P>
const RowKernels* table_of() noexcept {
    if constexpr (!row(P).built) {
        return nullptr;
    } else if constexpr (row(P).short_calls == P) {
        return &Compiled<P>::get();
    } else {
        static const RowKernels merged = with_short_calls<P, row(P).short_calls>();
        return &merged;
    }
}

const RowKernels* table(Path path) noexcept {
    switch (path) {
#define GK_PATH_CASE(name, ...) \
    case Path::name: return table_of<Path::name>();
        GK_PATH_LIST(GK_PATH_CASE)
#undef GK_PATH_CASE
    }
    return nullptr;
}

bool offered(Path path) noexcept { return cpu_offers(row(path).cpu); }

// The last path in the list that the build has and the CPU offers.
Path widest() noexcept {
    for (int p = kPathCount - 1; p > 0; --p)
        if (row(Path(p)).built && offered(Path(p))) return Path(p);
    return Path::scalar;
}

}  // namespace

const RowKernels* row_kernels_on(Path path) noexcept { return offered(path) ? table(path) : nullptr; }

// Chosen when the module is loaded (the path tables it picks from are
// constants); read-only after that.
static const Path chosen_path = widest();
const RowKernels* const chosen_row_kernels = table(chosen_path);

}  // namespace gk::kern

// The paths for tests, benchmarks and bug reports, read through ctypes from
// the module or the kernels' test programs (the module's namespace stays as
// it is): the name of path `id` (null past the last), and its status, bit 0
// set where the build has it, bit 1 where the CPU offers it, bit 2 where
// the dispatcher chose it.
extern "C" {
__attribute__((visibility("default"))) const char* gk_path_name(int id) noexcept {
    using namespace gk::kern;
    return id >= 0 && id < kPathCount ? row(Path(id)).name : nullptr;
}
__attribute__((visibility("default"))) int gk_path_status(int id) noexcept {
    using namespace gk::kern;
    if (id < 0 || id >= kPathCount) return 0;
    const Path p = Path(id);
    return (row(p).built ? 1 : 0) | (offered(p) ? 2 : 0) | (p == chosen_path ? 4 : 0);
}
}
