// What differs between compilers and platforms, in one place: the target's
// architecture, the floating-point contraction rule, the inlining, cold and
// export attributes, thread-local storage, the bit and wide-product
// operations the compilers spell differently, and the queries of the CPU,
// the thread's stack and the memory system (port.cpp).  Every other file is
// standard C++ over these names; the lane headers (kernels/lanes_*.h) alone
// add an instruction set's intrinsics.  GCC and Clang (and zig's clang) on
// Linux, macOS, Windows (MinGW) and WebAssembly, and MSVC and clang-cl on
// Windows.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

// The architecture: exactly one of GK_ARCH_X86_64, GK_ARCH_AARCH64,
// GK_ARCH_WASM32 is 1 (none: another, which gets the scalar path).
#if defined(__x86_64__) || defined(_M_X64)
#define GK_ARCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define GK_ARCH_AARCH64 1
#elif defined(__wasm32__)
#define GK_ARCH_WASM32 1
#endif

// The kernels fix their order of evaluation: no product and sum may be
// contracted into a fused multiply-add, on any path.  CMake's flags say so
// to every compiler (-ffp-contract=off; MSVC contracts only when asked);
// here the source says it too, to the compilers that read it.  GCC reads no
// pragma for it (it ignores STDC FP_CONTRACT in C++), so there the flag
// alone holds, and the kernel tests' comparison of every path with the
// scalar one bit for bit would see a contraction.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#if defined(_MSC_VER) && !defined(__clang__)
// Lane operations are forced inline: a vector passed to an out-of-line
// helper goes through memory.
#define GK_AI __forceinline
// The same for the lambdas that form a kernel's loop body.
#define GK_AI_LAMBDA [[msvc::forceinline]]
#define GK_NOINLINE __declspec(noinline)
#define GK_COLD
#else
#define GK_AI __attribute__((always_inline)) inline
// Some compilers would otherwise call a loop body once per vector of rows,
// through the closure.
#define GK_AI_LAMBDA __attribute__((always_inline))
#define GK_NOINLINE __attribute__((noinline))
// Rare detours: out of line and laid out away from the common path.
#define GK_COLD __attribute__((cold))
#endif

// A C symbol the shared library exports (everything else is hidden).
#if defined(_WIN32)
#define GK_EXPORT __declspec(dllexport)
#else
#define GK_EXPORT __attribute__((visibility("default")))
#endif

// Thread-local storage read at a fixed offset from the thread pointer,
// without the dynamic look-up a shared library's own thread storage takes
// by default on ELF systems (elsewhere that is what thread_local gives).
#if defined(__ELF__)
#define GK_TLS_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
#define GK_TLS_INITIAL_EXEC
#endif

// a b + c rounded once (the instruction where the target has one; else the
// C library's).  A macro: GCC lays out a kernel's rare fused path apart only
// when it sees the builtin itself.
#if defined(_MSC_VER) && !defined(__clang__)
#define GK_FMA(a, b, c) std::fma(a, b, c)
#else
#define GK_FMA(a, b, c) __builtin_fma(a, b, c)
#endif

// Sanitized builds: ASan's red zones widen every frame.
#if defined(__SANITIZE_ADDRESS__)
#define GK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GK_ASAN 1
#endif
#endif

namespace gk::port {

// Forced inline like the lane operations, so that the kernels compile as
// they would with the builtins written in place.

// Trailing zero bits of x != 0.
GK_AI int ctz32(std::uint32_t x) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long i;
    _BitScanForward(&i, x);
    return static_cast<int>(i);
#else
    return __builtin_ctz(x);
#endif
}

// Leading zero bits of x != 0.
GK_AI int clz64(std::uint64_t x) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long i;
    _BitScanReverse64(&i, x);
    return 63 - static_cast<int>(i);
#else
    return __builtin_clzll(x);
#endif
}

// Set bits of x.
GK_AI int popcount32(std::uint32_t x) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    x = x - ((x >> 1) & 0x55555555u);  // no popcnt instruction assumed
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    return static_cast<int>((((x + (x >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24);
#else
    return __builtin_popcount(x);
#endif
}

// The 128-bit product a b: its low half, the high half in *hi.
GK_AI std::uint64_t mul_wide(std::uint64_t a, std::uint64_t b, std::uint64_t* hi) noexcept {
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
    return _umul128(a, b, hi);
#elif defined(_MSC_VER) && !defined(__clang__)
    *hi = __umulh(a, b);
    return a * b;
#elif defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 u128;  // NOLINT(modernize-use-using): a typedef takes __extension__
    const u128 p = u128(a) * b;
    *hi = static_cast<std::uint64_t>(p >> 64);
    return static_cast<std::uint64_t>(p);
#else  // 32-bit targets (wasm32): four 32-bit products
    const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return (mid << 32) | (p00 & 0xffffffffu);
#endif
}

// Asks for the cache line at p ahead of its use (a hint: no fault, no
// effect on results).
GK_AI void prefetch(const void* p) noexcept {
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#elif defined(_MSC_VER) && !defined(__clang__)
    __prefetch(p);
#else
    __builtin_prefetch(p, 0, 3);
#endif
}

// What a path's instructions need of the CPU and the operating system
// (kernels/paths.h names them per path).
enum class CpuFeature { always, x86_avx2, x86_avx512f, arm_asimd };

// Whether this CPU and operating system offer the feature (a feature of
// another architecture: false).  Asked of the CPU itself, not of a
// compiler's run-time library, whose answer some toolchains leave empty.
bool cpu_offers(CpuFeature feature) noexcept;

// This thread's stack: its lowest address and its size, or {0, 0} where
// the platform tells neither (the caller then keeps the host's own
// recursion check).
struct StackBounds {
    std::uintptr_t low = 0;
    std::size_t size = 0;
};
StackBounds this_thread_stack() noexcept;

// Offers transparent huge pages for a large block (advice only; nothing
// where the platform has none).
void advise_huge_pages(void* data, std::size_t nbytes) noexcept;

}  // namespace gk::port
