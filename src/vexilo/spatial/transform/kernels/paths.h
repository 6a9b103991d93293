// The row kernels' paths: one row each, and everything that differs between
// paths follows from the rows.  A row's position is its id (`Path`, the ids
// the tests and benchmarks see), and among the paths that the build has and
// the CPU offers the dispatcher takes the last, so rows go in order of
// preference.  Columns:
//
//   name      the path's name (`Path::name`, namespace `isa_name`)
//   arch      the architecture CMake compiles it for (any, x86_64, aarch64)
//   lanes     the lane header of its instruction set
//   wide      the lane type of the kernels that gain from every lane
//   moving    the lane type of the kernels that mostly move rows (and of a
//             row's functions evaluated as lanes, kernels/angles.h)
//   cpu       the feature the CPU must offer (port::CpuFeature, port.h)
//   short     the path whose kernels run calls on fewer than kWideRows rows
//             and every `moving` kernel (the row's own name: none)
//   gnu       its compile flags for GCC and Clang
//   msvc      its compile flags for MSVC and clang-cl
//
// CMakeLists.txt reads the rows from this file (one a line, as below): it
// compiles kernels/rows.dispatch.cpp once for each path of the target's
// architecture with the path's flags, GK_PATH=name and GK_PATH_LANES=lanes,
// and defines GK_BUILT_name as 1 or 0 everywhere.  No path is compiled with
// FMA enabled: GCC's vectoriser would then fuse products and sums that the
// kernels keep apart, whatever the contraction flags say.  The AVX-512 path
// prefers 256-bit vectors wherever the compiler chooses the width: only its
// eight-lane kernels execute 512-bit instructions.
#pragma once

// clang-format off
#define GK_PATH_LIST(X)                                                                                              \
    X(scalar, any,     "kernels/lanes_scalar.h", F1, F1, always,      scalar, "",                                    "") \
    X(avx2,   x86_64,  "kernels/lanes_avx2.h",   F4, F4, x86_avx2,    avx2,   "-mavx2",                              "/arch:AVX2") \
    X(avx512, x86_64,  "kernels/lanes_avx512.h", F8, F4, x86_avx512f, avx2,   "-mavx2 -mavx512f -mprefer-vector-width=256", "/arch:AVX512") \
    X(neon,   aarch64, "kernels/lanes_neon.h",   F2, F2, arm_asimd,   neon,   "",                                    "")
// clang-format on

// The translation unit's own path: GK_PATH names it in a path's copy of the
// kernels, none elsewhere (the glue, the scalar forms of the elementary
// functions).  Each kind of translation unit keeps its kernels in an inline
// namespace of its own, so that an inline function compiled with AVX2 is
// never the copy baseline code links to.
#define GK_CAT_(a, b) a##b
#define GK_CAT(a, b) GK_CAT_(a, b)
#if defined(GK_PATH)
#define GK_ISA_NS GK_CAT(isa_, GK_PATH)
#else
#define GK_ISA_NS isa_base
#endif
#define GK_KERN_BEGIN    \
    namespace gk::kern { \
    inline namespace GK_ISA_NS {
#define GK_KERN_END \
    }               \
    }
