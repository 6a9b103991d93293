// Summation in the order of NumPy's add.reduce over float64.  Pure C++.
//
// NumPy sums a run of values pairwise: below 8 values one by one from 0;
// up to 128 with eight interleaved partial sums combined as a tree; longer
// runs split in two at a multiple of 8.  Following that order makes our
// sums the very numbers np.sum gives.
#pragma once
#include <cassert>
#include <cstddef>

#include "kernels/lanes.h"

GK_KERN_BEGIN

// Sum of f(0) .. f(n - 1).
template <class F>
double pairwise_sum(std::ptrdiff_t n, F&& f, std::ptrdiff_t offset = 0) {
    assert(n >= 0 && offset >= 0);
    if (n < 8) {
        double res = 0.;
        for (std::ptrdiff_t i = 0; i < n; ++i) res += f(offset + i);
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = f(offset + j);
        std::ptrdiff_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += f(offset + i + j);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += f(offset + i);
        return res;
    }
    std::ptrdiff_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(n2, f, offset) + pairwise_sum(n - n2, f, offset + n2);
}

GK_KERN_END
