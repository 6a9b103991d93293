// The dispatcher: which paths this build has (kernels/paths.h, GK_BUILT_*
// from CMakeLists.txt), which of them this CPU offers (port.h asks the CPU
// and the operating system) and the table chosen.
#include "kernels/rows.h"

#include "kernels/reduce_scores.h"  // StridedQuats, read by the tables with short calls
#include "port.h"

namespace gk::kern {

#define GK_PATH_TABLE(name, ...)              \
    namespace isa_##name {                    \
        extern const RowKernels path_kernels; \
    }
GK_PATH_LIST(GK_PATH_TABLE)
#undef GK_PATH_TABLE

namespace {

using port::CpuFeature;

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
    // reduce's lanes run over the right group's elements: the wide path's
    // (eight) where the group fills a vector of them.
    t.reduce_best = [](const StridedQuats& quat, const StridedQuats& left, const StridedQuats& right, double* scratch,
                       ptrdiff_t* left_best, ptrdiff_t* right_best) noexcept {
        const RowKernels& k = right.n >= 8 ? by_rows<Wide, Short>(quat.n) : Compiled<Short>::get();
        k.reduce_best(quat, left, right, scratch, left_best, right_best);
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

bool offered(Path path) noexcept { return port::cpu_offers(row(path).cpu); }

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
GK_EXPORT const char* gk_path_name(int id) noexcept {
    using namespace gk::kern;
    return id >= 0 && id < kPathCount ? row(Path(id)).name : nullptr;
}
GK_EXPORT int gk_path_status(int id) noexcept {
    using namespace gk::kern;
    if (id < 0 || id >= kPathCount) return 0;
    const Path p = Path(id);
    return (row(p).built ? 1 : 0) | (offered(p) ? 2 : 0) | (p == chosen_path ? 4 : 0);
}
}
