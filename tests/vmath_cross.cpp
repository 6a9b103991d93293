// Runs the elementary-function kernels on the NEON path of an AArch64 build
// (under an emulator) for comparison with the results of another machine:
// reads pairs of doubles (a, b) from argv[1], writes to argv[2] the results
// of sin, cos, atan2(a, b), hypot, exp, log, then sin and cos from sincos,
// each as one array of doubles.
#include <cstdio>
#include <vector>

#include "kernels/vmath.h"
#include "kernels/vmath_lanes.h"

namespace vm = gk::kern::vm;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 2;
    std::vector<double> a, b;
    double p[2];
    while (std::fread(p, sizeof(double), 2, in) == 2) {
        a.push_back(p[0]);
        b.push_back(p[1]);
    }
    std::fclose(in);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size());
    std::vector<double> o(n), c(n);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 2;
    for (int fn = 0; fn < 6; ++fn) {
        if (!vm::block_on_path(3, static_cast<vm::Fn>(fn), a.data(), b.data(), o.data(), n)) return 3;
        std::fwrite(o.data(), sizeof(double), n, out);
    }
    if (!vm::sincos_on_path(3, a.data(), o.data(), c.data(), n)) return 3;
    std::fwrite(o.data(), sizeof(double), n, out);
    std::fwrite(c.data(), sizeof(double), n, out);
    std::fclose(out);
    return 0;
}
