// Rotation vectors <-> quaternions row by row (as_rotvec, from_rotvec, pow,
// from_davenport's products), with AVX2 paths chosen at run time.
//
// The rows are taken a block at a time: the arithmetic before the
// elementary functions (sign choice, norms, half angles) runs four rows to a
// lane vector into block buffers, the functions run over the whole buffers
// (vm's block forms, which vectorise them), and the arithmetic after them
// (series or quotient, products) runs in lanes again.  Every step is the
// scalar form's operation in the same order (rotvec.h) and the block forms
// give the scalar functions' bits, so both paths agree bit for bit.
#include <algorithm>
#include <cmath>

#include "kernels/quat.h"
#include "kernels/rotvec.h"

#include "kernels/simd.h"
#include "kernels/vmath.h"

namespace gk::kern {

namespace {

constexpr std::ptrdiff_t kBlock = 256;  // rows per block, a multiple of 4

inline std::ptrdiff_t block_rows(std::ptrdiff_t n, std::ptrdiff_t i, std::ptrdiff_t most) {
    return std::min(most, (n - i) & ~std::ptrdiff_t(3));
}

#if GK_VECTOR_X86

// One block's buffers.  As quaternions turn into rotation vectors: x, y, z
// (after the sign choice), r (norm of the vector part), w, then h (half the
// angle) and s (its sine).  As rotation vectors turn into quaternions: x, y,
// z (the vector), r (its norm), w (the norm's correction, norm3_dd's lo),
// h (half the norm), then s and c (its sine and cosine).
struct Block {
    alignas(32) double x[kBlock], y[kBlock], z[kBlock], r[kBlock], w[kBlock], h[kBlock], s[kBlock], c[kBlock];
};

// quat_to_rotvec up to the elementary functions, for four rows stored at k.
GK_AVX2 inline void rotvec_prepare4(__m256d x, __m256d y, __m256d z, __m256d w, Block& b, std::ptrdiff_t k) {
    const __m256d zero = _mm256_setzero_pd();
    // rotvec_flip: w < 0, or w = 0 and the first of x, y, z that is not 0
    // (NaN counts as not 0) is negative.
    const __m256d tie = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_cmp_pd(z, zero, _CMP_LT_OQ), _mm256_cmp_pd(y, zero, _CMP_LT_OQ),
                         _mm256_cmp_pd(y, zero, _CMP_NEQ_UQ)),
        _mm256_cmp_pd(x, zero, _CMP_LT_OQ), _mm256_cmp_pd(x, zero, _CMP_NEQ_UQ));
    const __m256d flip = _mm256_or_pd(_mm256_cmp_pd(w, zero, _CMP_LT_OQ),
                                      _mm256_and_pd(_mm256_cmp_pd(w, zero, _CMP_EQ_OQ), tie));
    const __m256d bits = _mm256_and_pd(flip, _mm256_set1_pd(-0.0));
    x = _mm256_xor_pd(x, bits);
    y = _mm256_xor_pd(y, bits);
    z = _mm256_xor_pd(z, bits);
    _mm256_store_pd(b.x + k, x);
    _mm256_store_pd(b.y + k, y);
    _mm256_store_pd(b.z + k, z);
    _mm256_store_pd(b.w + k, _mm256_xor_pd(w, bits));
    _mm256_store_pd(b.r + k, _mm256_sqrt_pd(dot3v(x, y, z, x, y, z)));
}

// The half angles h = atan2(r, w) and their sines s.
inline void rotvec_calls(Block& b, std::ptrdiff_t m) {
    vm::atan2_block(b.r, b.w, b.h, m);
    vm::sin_block(b.h, b.s, m);
}

// The rest of quat_to_rotvec for the four rows at k: the rotation vector.
GK_AVX2 inline void rotvec_finish4(const Block& b, std::ptrdiff_t k, __m256d& rx, __m256d& ry, __m256d& rz) {
    const __m256d a = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_load_pd(b.h + k));
    __m256d scale = _mm256_div_pd(a, _mm256_load_pd(b.s + k));
    const __m256d small = _mm256_cmp_pd(a, _mm256_set1_pd(1e-3), _CMP_LE_OQ);
    if (!_mm256_testz_pd(small, small)) {  // the series, only where a lane needs it
        const __m256d a2 = _mm256_mul_pd(a, a);
        const __m256d series =
            _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(a2, _mm256_set1_pd(7.0)), a2),
                                        _mm256_set1_pd(2880.0)),
                          _mm256_add_pd(_mm256_div_pd(a2, _mm256_set1_pd(12.0)), _mm256_set1_pd(2.0)));
        scale = _mm256_blendv_pd(scale, series, small);
    }
    rx = _mm256_mul_pd(scale, _mm256_load_pd(b.x + k));
    ry = _mm256_mul_pd(scale, _mm256_load_pd(b.y + k));
    rz = _mm256_mul_pd(scale, _mm256_load_pd(b.z + k));
}

// rotvec_to_quat's angle and its carried error for four rows: norm3_dd4
// where some lane reaches kCarryAngle, its error kept for those lanes.
GK_AVX2 inline void carried_norm4(__m256d x, __m256d y, __m256d z, __m256d& angle, __m256d& lo) {
    angle = _mm256_sqrt_pd(dot3v(x, y, z, x, y, z));
    const __m256d carry = _mm256_cmp_pd(angle, _mm256_set1_pd(kCarryAngle), _CMP_GE_OQ);
    lo = _mm256_setzero_pd();
    if (!_mm256_testz_pd(carry, carry)) {
        __m256d dd;
        norm3_dd4(x, y, z, angle, dd);
        lo = _mm256_and_pd(dd, carry);
    }
}

// rotvec_to_quat up to the elementary functions, for the rotation vectors
// of four rows stored at k.
GK_AVX2 inline void quat_prepare4(__m256d x, __m256d y, __m256d z, Block& b, std::ptrdiff_t k) {
    _mm256_store_pd(b.x + k, x);
    _mm256_store_pd(b.y + k, y);
    _mm256_store_pd(b.z + k, z);
    __m256d angle, lo;
    carried_norm4(x, y, z, angle, lo);
    _mm256_store_pd(b.r + k, angle);
    _mm256_store_pd(b.w + k, lo);
    _mm256_store_pd(b.h + k, _mm256_mul_pd(angle, _mm256_set1_pd(0.5)));
}

// The rest of rotvec_to_quat for four rows, given their rotation vector,
// its norm and the norm's correction, and the sine and cosine of half the
// norm.
GK_AVX2 inline void quat_finish4(__m256d x, __m256d y, __m256d z, __m256d angle, __m256d lo, __m256d s, __m256d c,
                                 __m256d& qx, __m256d& qy, __m256d& qz, __m256d& qw) {
    const __m256d h = _mm256_mul_pd(lo, _mm256_set1_pd(0.5));
    __m256d scale = _mm256_div_pd(_mm256_add_pd(s, _mm256_mul_pd(c, h)), angle);
    const __m256d small = _mm256_cmp_pd(angle, _mm256_set1_pd(1e-3), _CMP_LE_OQ);
    if (!_mm256_testz_pd(small, small)) {  // the series, only where a lane needs it
        const __m256d a2 = _mm256_mul_pd(angle, angle);
        const __m256d series =
            _mm256_add_pd(_mm256_sub_pd(_mm256_set1_pd(0.5), _mm256_div_pd(a2, _mm256_set1_pd(48.0))),
                          _mm256_div_pd(_mm256_mul_pd(a2, a2), _mm256_set1_pd(3840.0)));
        scale = _mm256_blendv_pd(scale, series, small);
    }
    qx = _mm256_mul_pd(x, scale);
    qy = _mm256_mul_pd(y, scale);
    qz = _mm256_mul_pd(z, scale);
    qw = _mm256_sub_pd(c, _mm256_mul_pd(s, h));
}

GK_AVX2 inline void quat_finish4(const Block& b, std::ptrdiff_t k, __m256d& qx, __m256d& qy, __m256d& qz,
                                 __m256d& qw) {
    quat_finish4(_mm256_load_pd(b.x + k), _mm256_load_pd(b.y + k), _mm256_load_pd(b.z + k), _mm256_load_pd(b.r + k),
                 _mm256_load_pd(b.w + k), _mm256_load_pd(b.s + k), _mm256_load_pd(b.c + k), qx, qy, qz, qw);
}

GK_AVX2 inline void store_quats(double* out, bool wide, __m256d x, __m256d y, __m256d z, __m256d w) {
    if (wide)
        store4x4_wide(out, x, y, z, w);
    else
        store4x4(out, x, y, z, w);
}

// The m rows of quaternions at q (row step rs) up to their half angles and
// sines: rotvec_prepare4 four rows at a time, then the elementary functions.
GK_AVX2 inline void rotvec_block(const char* q, std::ptrdiff_t rs, std::ptrdiff_t m, Block& b) {
    for (std::ptrdiff_t k = 0; k < m; k += 4) {
        __m256d x, y, z, w;
        load4x4(q + k * rs, rs, x, y, z, w);
        rotvec_prepare4(x, y, z, w, b, k);
    }
    rotvec_calls(b, m);
}

GK_AVX2 void quat_to_rotvec_avx2(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, double* out) {
    Block b;
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i, kBlock);
        rotvec_block(q + i * rs, rs, m, b);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d rx, ry, rz;
            rotvec_finish4(b, k, rx, ry, rz);
            store3x4(out + 3 * (i + k), rx, ry, rz);
        }
        i += m;
    }
    for (; i < n; ++i) quat_to_rotvec(reinterpret_cast<const double*>(q + i * rs), out + 3 * i);
}

GK_AVX2 void power_avx2(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, double e, double* out) {
    Block b;
    const __m256d ev = _mm256_set1_pd(e);
    const bool wide = n >= kStreamRows;
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i, kBlock);
        rotvec_block(q + i * rs, rs, m, b);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d rx, ry, rz;
            rotvec_finish4(b, k, rx, ry, rz);
            quat_prepare4(_mm256_mul_pd(ev, rx), _mm256_mul_pd(ev, ry), _mm256_mul_pd(ev, rz), b, k);
        }
        vm::sincos_block(b.h, b.s, b.c, m);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d qx, qy, qz, qw;
            quat_finish4(b, k, qx, qy, qz, qw);
            store_quats(out + 4 * (i + k), wide, qx, qy, qz, qw);
        }
        i += m;
    }
    for (; i < n; ++i) power_row(reinterpret_cast<const double*>(q + i * rs), e, out + 4 * i);
}

// One column of angles (or rotation-vector components) for four rows at p,
// times `scale` when `scaled`.
GK_AVX2 inline __m256d column4(const char* p, std::ptrdiff_t rs, bool scaled, __m256d scale) {
    const __m256d v = load_col4(p, rs);
    return scaled ? _mm256_mul_pd(v, scale) : v;
}

GK_AVX2 void rotvec_to_quat_avx2(std::ptrdiff_t n, const char* r, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled,
                                 double scale, double* out) {
    Block b;
    const __m256d sv = _mm256_set1_pd(scale);
    const bool wide = n >= kStreamRows;
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i, kBlock);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            const char* p = r + (i + k) * rs;
            quat_prepare4(column4(p, rs, scaled, sv), column4(p + cs, rs, scaled, sv),
                          column4(p + 2 * cs, rs, scaled, sv), b, k);
        }
        vm::sincos_block(b.h, b.s, b.c, m);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            __m256d qx, qy, qz, qw;
            quat_finish4(b, k, qx, qy, qz, qw);
            store_quats(out + 4 * (i + k), wide, qx, qy, qz, qw);
        }
        i += m;
    }
    rotvec_to_quat_rows_scalar(i, n, r, rs, cs, scaled, scale, out);
}

// from_davenport: a block of rows at a time, for each axis the products
// angle * axis, their norms and half norms, then one sincos block per axis,
// then the products of the axis quaternions in lanes (the products angle *
// axis formed again there rather than kept).
constexpr std::ptrdiff_t kAxisBlock = 128;

struct AxisBlock {
    alignas(32) double angle[kAxisBlock], lo[kAxisBlock], s[kAxisBlock], c[kAxisBlock];
};

GK_AVX2 bool davenport_compose_avx2(std::ptrdiff_t n, int num_axes, const double (*axes)[3], bool extrinsic,
                                    const char* angles, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled,
                                    double scale, double* out) {
    AxisBlock ab[3];
    __m256d ax[3][3];
    for (int a = 0; a < num_axes; ++a)
        for (int c = 0; c < 3; ++c) ax[a][c] = _mm256_set1_pd(axes[a][c]);
    const __m256d sv = _mm256_set1_pd(scale), inf = _mm256_set1_pd(INFINITY), small = _mm256_set1_pd(0x1p-990),
                  zero = _mm256_setzero_pd();
    const bool wide = n >= kStreamRows;
    std::ptrdiff_t i = 0;
    while (n - i >= 4) {
        const std::ptrdiff_t m = block_rows(n, i, kAxisBlock);
        __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            const char* p = angles + (i + k) * rs;
            for (int a = 0; a < num_axes; ++a) {
                const __m256d t = column4(p + a * cs, rs, scaled, sv);
                __m256d v[3];
                // quiet_product for each component.
                ok = _mm256_and_pd(ok, _mm256_cmp_pd(vabs(t), inf, _CMP_LT_OQ));
                for (int c = 0; c < 3; ++c) {
                    v[c] = _mm256_mul_pd(t, ax[a][c]);
                    const __m256d mag = vabs(v[c]);
                    const __m256d tiny = _mm256_and_pd(_mm256_cmp_pd(mag, zero, _CMP_NEQ_UQ),
                                                       _mm256_cmp_pd(mag, small, _CMP_LT_OQ));
                    ok = _mm256_and_pd(ok, _mm256_andnot_pd(tiny, _mm256_cmp_pd(mag, inf, _CMP_LT_OQ)));
                }
                __m256d norm, lo;
                carried_norm4(v[0], v[1], v[2], norm, lo);
                _mm256_store_pd(ab[a].angle + k, norm);
                _mm256_store_pd(ab[a].lo + k, lo);
                _mm256_store_pd(ab[a].s + k, _mm256_mul_pd(norm, _mm256_set1_pd(0.5)));
            }
        }
        if (_mm256_movemask_pd(ok) != 0xF) return false;
        for (int a = 0; a < num_axes; ++a) vm::sincos_block(ab[a].s, ab[a].s, ab[a].c, m);
        for (std::ptrdiff_t k = 0; k < m; k += 4) {
            const char* p = angles + (i + k) * rs;
            __m256d qx = zero, qy = zero, qz = zero, qw = _mm256_set1_pd(1.0);
            for (int a = 0; a < num_axes; ++a) {
                const __m256d t = column4(p + a * cs, rs, scaled, sv);
                __m256d ex, ey, ez, ew, rx, ry, rz, rw;
                quat_finish4(_mm256_mul_pd(t, ax[a][0]), _mm256_mul_pd(t, ax[a][1]), _mm256_mul_pd(t, ax[a][2]),
                             _mm256_load_pd(ab[a].angle + k), _mm256_load_pd(ab[a].lo + k),
                             _mm256_load_pd(ab[a].s + k), _mm256_load_pd(ab[a].c + k), ex, ey, ez, ew);
                if (extrinsic)
                    compose4(ex, ey, ez, ew, qx, qy, qz, qw, rx, ry, rz, rw);
                else
                    compose4(qx, qy, qz, qw, ex, ey, ez, ew, rx, ry, rz, rw);
                qx = rx, qy = ry, qz = rz, qw = rw;
            }
            store_quats(out + 4 * (i + k), wide, qx, qy, qz, qw);
        }
        i += m;
    }
    return davenport_compose_rows_scalar(i, n, num_axes, axes, extrinsic, angles, rs, cs, scaled, scale, out);
}

#endif

}  // namespace

void quat_to_rotvec_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs,
                         double* out) noexcept {
#if GK_VECTOR_X86
    if (cs == 8 && n >= 4 && have_avx2()) return quat_to_rotvec_avx2(n, q, rs, out);
#endif
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a[4];
        load4(q + i * rs, cs, a);
        quat_to_rotvec(a, out + 3 * i);
    }
}

void power_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double e,
                double* out) noexcept {
#if GK_VECTOR_X86
    if (cs == 8 && n >= 4 && have_avx2()) return power_avx2(n, q, rs, e, out);
#endif
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a[4];
        load4(q + i * rs, cs, a);
        power_row(a, e, out + 4 * i);
    }
}

void rotvec_to_quat_rows(std::ptrdiff_t n, const char* r, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled,
                         double scale, double* out) noexcept {
#if GK_VECTOR_X86
    if (n >= 4 && have_avx2()) return rotvec_to_quat_avx2(n, r, rs, cs, scaled, scale, out);
#endif
    rotvec_to_quat_rows_scalar(0, n, r, rs, cs, scaled, scale, out);
}

bool davenport_compose_rows(std::ptrdiff_t n, int num_axes, const double (*axes)[3], bool extrinsic,
                            const char* angles, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale,
                            double* out) noexcept {
#if GK_VECTOR_X86
    if (n >= 4 && have_avx2())
        return davenport_compose_avx2(n, num_axes, axes, extrinsic, angles, rs, cs, scaled, scale, out);
#endif
    return davenport_compose_rows_scalar(0, n, num_axes, axes, extrinsic, angles, rs, cs, scaled, scale, out);
}

}  // namespace gk::kern
