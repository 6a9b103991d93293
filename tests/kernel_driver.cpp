// Runs every row kernel and elementary function on every path this build and
// CPU have, over inputs read from a file, and writes each result for the
// tests to compare across paths and across machines (an AArch64 build runs
// under an emulator).  CMake's gk_kernel_driver, linked from the module's
// kernel objects (tests/kernel_build.py builds it).
//
// Input: three regions of R doubles each: values mixed with special ones
// (zeros of both signs, infinities, NaNs with payloads, tiny and huge
// numbers), plain values, and rotation matrices (some perturbed, some not
// rotations).  Output: one record per (case, path): int32 case number,
// int32 path, int64 byte count, the bytes.  Cases are numbered in the
// order they run, the same on every build.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kernels/angles.h"
#include "kernels/reduce_scores.h"
#include "kernels/rows.h"

using namespace gk::kern;

namespace {

constexpr std::ptrdiff_t R = 4608;
const std::ptrdiff_t kSizes[] = {1, 3, 4, 5, 8, 9, 13, 17, 130, 259};

struct Layout {
    std::ptrdiff_t offset, rs, cs;  // bytes: 1 for the odd-address copy of a region
};

std::FILE* out_file;
int case_number;

void record(int path, const void* data, std::size_t bytes) {
    const std::int32_t head[2] = {case_number, path};
    const std::int64_t size = static_cast<std::int64_t>(bytes);
    std::fwrite(head, sizeof head, 1, out_file);
    std::fwrite(&size, sizeof size, 1, out_file);
    if (bytes) std::fwrite(data, 1, bytes, out_file);
}

// Memory for one region, with room for an odd byte offset.
struct Region {
    std::vector<unsigned char> bytes;
    const char* at(std::ptrdiff_t offset) const { return reinterpret_cast<const char*>(bytes.data()) + offset; }
};

// Row layouts for rows of `cols` values: contiguous, columns two apart,
// and rows 8 k + 3 bytes apart from an odd address (unaligned).
std::vector<Layout> layouts(int cols) { return {{0, 8 * cols, 8}, {0, 16 * cols, 16}, {1, 8 * cols + 3, 8}}; }

template <class Run>
void each_path(Run run) {
    for (int p = 0; p < kPathCount; ++p) {
        const RowKernels* k = row_kernels_on(static_cast<Path>(p));
        if (k) run(p, *k);
    }
}

// One case: out(n * width doubles) filled by call(kernels, out) on each
// path; a false from call leaves only the flag recorded (the output is then
// unspecified).
template <class Call>
void run_case(std::ptrdiff_t doubles, Call call) {
    each_path([&](int path, const RowKernels& k) {
        std::vector<double> out(static_cast<std::size_t>(doubles) + 1, -7.0);
        const bool ok = call(k, out.data());
        if (ok)
            record(path, out.data(), sizeof(double) * static_cast<std::size_t>(doubles));
        else
            record(path, nullptr, 0);
    });
    ++case_number;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 2;
    Region special, plain, matrices;
    for (Region* r : {&special, &plain, &matrices}) {
        r->bytes.assign(sizeof(double) * R + 64, 0);
        if (std::fread(r->bytes.data(), sizeof(double), R, in) != static_cast<std::size_t>(R)) return 2;
    }
    std::fclose(in);
    out_file = std::fopen(argv[2], "wb");
    if (!out_file) return 2;
    // Odd-address copies: the region's bytes moved one byte up.
    auto shifted = [](const Region& r) {
        Region s = r;
        std::memmove(s.bytes.data() + 1, r.bytes.data(), sizeof(double) * R);
        return s;
    };
    const Region special1 = shifted(special), plain1 = shifted(plain), matrices1 = shifted(matrices);
    auto src = [&](const Region& r, const Region& r1, const Layout& l) { return l.offset ? r1.at(1) : r.at(0); };

    for (std::ptrdiff_t n : kSizes) {
        for (const Layout& l : layouts(4)) {
            const char* q = src(special, special1, l);
            const char* qp = src(plain, plain1, l);
            for (bool sf : {false, true})
                for (bool norm : {false, true})
                    run_case(4 * n, [&](const RowKernels& k, double* o) {
                        return k.quat_rows(n, norm ? qp : q, l.rs, l.cs, sf, norm, o);
                    });
            run_case(4 * n,
                     [&](const RowKernels& k, double* o) { return k.conjugate_rows(n, q, l.rs, l.cs, o), true; });
            for (bool canonical : {false, true})
                for (bool sf : {false, true})
                    run_case(4 * n, [&](const RowKernels& k, double* o) {
                        return k.as_quat_rows(n, q, l.rs, l.cs, canonical, sf, o), true;
                    });
            run_case(3 * n,
                     [&](const RowKernels& k, double* o) { return k.quat_to_mrp_rows(n, q, l.rs, l.cs, o), true; });
            run_case(9 * n,
                     [&](const RowKernels& k, double* o) { return k.quat_to_matrix_rows(n, q, l.rs, l.cs, o), true; });
            run_case(n, [&](const RowKernels& k, double* o) { return k.rotation_angles(n, q, l.rs, l.cs, o), true; });
            run_case(3 * n,
                     [&](const RowKernels& k, double* o) { return k.quat_to_rotvec_rows(n, q, l.rs, l.cs, o), true; });
            for (double e : {0.5, -3.0, 1e-9, 0.0})
                run_case(4 * n,
                         [&](const RowKernels& k, double* o) { return k.power_rows(n, q, l.rs, l.cs, e, o), true; });
            for (const char* rows : {q, qp}) {
                const int axes[3][3] = {{0, 1, 2}, {2, 0, 2}, {1, 2, 0}};
                for (const auto& a : axes)
                    for (bool extrinsic : {true, false}) {
                        const EulerTerms e = euler_terms(a, extrinsic);
                        run_case(3 * n + 1, [&](const RowKernels& k, double* o) {
                            o[3 * n] = static_cast<double>(k.euler_rows(e, n, rows, l.rs, l.cs, o));
                            return true;
                        });
                    }
                const double a1[3] = {1, 0, 0}, a2[3] = {0, 1, 0}, a3[3] = {0.6, 0, 0.8}, a3n[3] = {0.6, 0, -0.8};
                for (const double* third : {a3, a3n})
                    for (bool extrinsic : {true, false}) {
                        const DavenportFrame f = davenport_frame(a1, a2, third, extrinsic);
                        run_case(3 * n + 1, [&](const RowKernels& k, double* o) {
                            o[3 * n] = static_cast<double>(k.davenport_rows(f, n, rows, l.rs, l.cs, o));
                            return true;
                        });
                    }
            }
            // Two arrays: the second from the plain region, or one row repeated.
            for (std::ptrdiff_t prs : {l.rs, std::ptrdiff_t(0)}) {
                run_case(4 * n, [&](const RowKernels& k, double* o) {
                    return k.compose_rows(n, qp, prs, l.cs, q, l.rs, l.cs, o), true;
                });
                run_case(n, [&](const RowKernels& k, double* o) {
                    return k.relative_angles(n, q, l.rs, l.cs, qp, prs, l.cs, o), true;
                });
                for (double tol : {1e-8, 0.5, 1e-200, 3.5})
                    run_case((n + 7) / 8, [&](const RowKernels& k, double* o) {
                        k.relative_angles_below(n, qp, l.rs, l.cs, q, prs, l.cs, tol,
                                                reinterpret_cast<unsigned char*>(o));
                        return true;
                    });
                for (bool inverse : {false, true})
                    run_case(3 * n, [&](const RowKernels& k, double* o) {
                        return k.rotate_rows(inverse, n, qp, prs, l.cs, q, l.rs / 4 * 3, l.cs, o), true;
                    });
            }
        }
        for (const Layout& l : layouts(3)) {
            const char* v = src(special, special1, l);
            const char* vp = src(plain, plain1, l);
            run_case(4 * n,
                     [&](const RowKernels& k, double* o) { return k.mrp_to_quat_rows(n, v, l.rs, l.cs, o), true; });
            for (const char* rows : {v, vp})
                for (bool scaled : {false, true})
                    run_case(4 * n, [&](const RowKernels& k, double* o) {
                        return k.rotvec_to_quat_rows(n, rows, l.rs, l.cs, scaled, 0.017453292519943295, o), true;
                    });
            const int seqs[4][3] = {{0, 1, 2}, {2, 0, 2}, {1, 1, 1}, {2, 1, 0}};
            for (int count = 1; count <= 3; ++count)
                for (const auto& s : seqs)
                    for (bool intrinsic : {false, true})
                        run_case(4 * n, [&](const RowKernels& k, double* o) {
                            return k.elementary_compose_rows(n, count, s, intrinsic, v, l.rs, l.cs, count == 2,
                                                             0.017453292519943295, o),
                                   true;
                        });
            const double axes[3][3] = {{0.0, 0.6, 0.8}, {1.0, 0.0, 0.0}, {0.0, 0.8, -0.6}};
            for (const char* rows : {v, vp})
                for (int count = 1; count <= 3; ++count)
                    for (bool extrinsic : {true, false})
                        run_case(4 * n, [&](const RowKernels& k, double* o) {
                            return k.davenport_compose_rows(n, count, axes, extrinsic, rows, l.rs, l.cs, !extrinsic,
                                                            0.017453292519943295, o);
                        });
        }
        // Matrices: contiguous, padded between matrices, and columns two apart.
        for (const Layout& l : {Layout{0, 72, 8}, Layout{0, 80, 8}, Layout{0, 136, 16}}) {
            const char* m = matrices.at(0);
            for (bool validate : {false, true})
                run_case(4 * n + 2, [&](const RowKernels& k, double* o) {
                    std::ptrdiff_t where = -1;
                    const MatrixScan r = k.matrices_to_quats(n, m, l.rs, 3 * l.cs, l.cs, validate, o, &where);
                    o[4 * n] = static_cast<double>(static_cast<int>(r));
                    o[4 * n + 1] = static_cast<double>(where);
                    if (r != MatrixScan::Ok) {  // the rows after the offending one are unspecified
                        for (std::ptrdiff_t i = 4 * where; i < 4 * n; ++i) o[i] = 0.0;
                    }
                    return true;
                });
        }
        run_case(4 * n, [&](const RowKernels& k, double* o) { return k.identity_rows(n, o), true; });
        // reduce's choices against groups around the lane widths.
        // Its inputs must be bounded, so the rows are the plain values written
        // at each layout's places (not the bytes of a region read there).
        for (const Layout& l : layouts(4)) {
            std::vector<unsigned char> laid(static_cast<std::size_t>(l.offset + n * l.rs + 32));
            for (std::ptrdiff_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c)
                    std::memcpy(laid.data() + l.offset + i * l.rs + c * l.cs, plain.at(8 * (4 * i + c)), 8);
            const StridedQuats quat{reinterpret_cast<const char*>(laid.data()) + l.offset, l.rs, l.cs, n};
            const char* groups = plain.at(8 * 2400);
            for (std::ptrdiff_t size : {1, 3, 5, 9, 24}) {
                const StridedQuats left{groups, 32, 8, size}, right{groups + 8 * 100, 32, 8, size};
                std::vector<double> scratch(static_cast<std::size_t>(5 * size));
                run_case(2 * n, [&](const RowKernels& k, double* o) {
                    std::vector<std::ptrdiff_t> best(static_cast<std::size_t>(2 * n));
                    k.reduce_best(quat, left, right, scratch.data(), best.data(), best.data() + n);
                    for (std::ptrdiff_t i = 0; i < 2 * n; ++i) o[i] = static_cast<double>(best[i]);
                    return true;
                });
            }
        }
    }
    // The elementary functions over the whole special region (and its
    // absolute values for atan2_q1), and sincos.
    const double* x = reinterpret_cast<const double*>(special.at(0));
    const double* y = reinterpret_cast<const double*>(plain.at(0));
    std::vector<double> ax(x, x + R), ay(y, y + R);
    for (auto& v : ax) v = v < 0 ? -v : v;
    for (auto& v : ay) v = v < 0 ? -v : v;
    for (int f = 0; f <= static_cast<int>(vm::Fn::atan2_q1); ++f) {
        const bool q1 = f == static_cast<int>(vm::Fn::atan2_q1);
        run_case(R, [&](const RowKernels& k, double* o) {
            return k.vm_block(static_cast<vm::Fn>(f), q1 ? ax.data() : x, q1 ? ay.data() : y, o, R), true;
        });
    }
    run_case(2 * R, [&](const RowKernels& k, double* o) { return k.vm_sincos_block(x, o, o + R, R), true; });
    std::fclose(out_file);
    return 0;
}
