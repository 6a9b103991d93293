// The platform queries of port.h: the CPU's features, the thread's stack and
// huge-page advice, each per operating system and compiler.
#include "port.h"

#if defined(_WIN32)
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602  // GetCurrentThreadStackLimits: Windows 8
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/mman.h>
#endif
#if GK_ARCH_X86_64 && !defined(_MSC_VER)
#include <cpuid.h>
#elif GK_ARCH_AARCH64 && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace gk::port {

namespace {

#if GK_ARCH_X86_64
// CPUID leaf and sub-leaf into eax, ebx, ecx, edx; false where the leaf is
// beyond the CPU's highest.
bool cpuid(unsigned leaf, unsigned sub, unsigned r[4]) noexcept {
#if defined(_MSC_VER)
    int max[4], out[4];
    __cpuid(max, static_cast<int>(leaf & 0x80000000u));
    if (static_cast<unsigned>(max[0]) < leaf) return false;
    __cpuidex(out, static_cast<int>(leaf), static_cast<int>(sub));
    for (int k = 0; k < 4; ++k) r[k] = static_cast<unsigned>(out[k]);
    return true;
#else
    return __get_cpuid_count(leaf, sub, &r[0], &r[1], &r[2], &r[3]) != 0;
#endif
}

// XCR0: the register states the operating system saves on a context switch.
std::uint64_t xcr0() noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else  // clang-cl too: Clang's _xgetbv wants the xsave feature enabled
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));  // no -mxsave needed, unlike _xgetbv
    return (std::uint64_t(hi) << 32) | lo;
#endif
}

struct X86Features {
    bool avx2 = false;    // AVX2, with the ymm state saved by the OS
    bool avx512 = false;  // and AVX-512F, with the opmask and zmm state saved
};

X86Features x86_features() noexcept {
    X86Features f;
    unsigned r[4];
    if (!cpuid(1, 0, r)) return f;
    const bool osxsave = (r[2] >> 27) & 1, avx = (r[2] >> 28) & 1;
    if (!osxsave || !avx) return f;
    const std::uint64_t x = xcr0();
    if ((x & 0x6) != 0x6) return f;  // xmm and ymm state
    if (!cpuid(7, 0, r)) return f;
    f.avx2 = (r[1] >> 5) & 1;
    f.avx512 = f.avx2 && ((r[1] >> 16) & 1) && (x & 0xe0) == 0xe0;  // opmask, zmm 0-15 upper, zmm 16-31
    return f;
}
#endif

}  // namespace

bool cpu_offers(CpuFeature feature) noexcept {
    switch (feature) {
        case CpuFeature::always: return true;
#if GK_ARCH_X86_64
        case CpuFeature::x86_avx2: return x86_features().avx2;
        case CpuFeature::x86_avx512f: return x86_features().avx512;
#elif GK_ARCH_AARCH64 && defined(__linux__)
        case CpuFeature::arm_asimd: return (getauxval(AT_HWCAP) & (1UL << 1)) != 0;  // HWCAP_ASIMD
#elif GK_ARCH_AARCH64
        case CpuFeature::arm_asimd: return true;  // Advanced SIMD is part of every AArch64 ABI we build for
#endif
        default: return false;
    }
}

StackBounds this_thread_stack() noexcept {
    StackBounds b;
#if defined(_WIN32)
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    b.low = low;
    b.size = high - low;
#elif defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            b.low = reinterpret_cast<std::uintptr_t>(addr);
            b.size = size;
        }
        pthread_attr_destroy(&attr);
    }
#elif defined(__APPLE__)
    b.size = pthread_get_stacksize_np(pthread_self());
    b.low = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self())) - b.size;
#endif
    if (!b.low || !b.size) return {};
    return b;
}

void advise_huge_pages(void* data, std::size_t nbytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + nbytes;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
#else
    (void)data;
    (void)nbytes;
#endif
}

}  // namespace gk::port
