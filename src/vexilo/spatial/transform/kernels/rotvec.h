// Rotation vectors <-> quaternions (the MRP conversions are row loops in
// quat.h), pow's rotations and from_davenport's products of axis-angle
// rotations, in lanes.  Pure C++.
//
// The rows are taken a block at a time: the arithmetic before the
// elementary functions (sign choice, norms, half angles) runs in lanes into
// block buffers, the functions run over the whole buffers (their block
// forms), and the arithmetic after them (series or quotient, products) runs
// in lanes again.
//
// Small-angle branches: sin(t/2)/t and t/sin(t/2) are quotients of two tiny
// numbers near t = 0, so below 1e-3 rad they are replaced by their Taylor
// series (to the t^4 term), whose truncation error there is below 1e-19
// relative: far under one ulp.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "kernels/exact.h"
#include "kernels/lanes.h"
#include "kernels/loops.h"
#include "kernels/quat.h"
#include "kernels/vmath.h"
#include "kernels/vmath_lanes.h"

GK_KERN_BEGIN

// From this angle on rotvec_to_quat carries the angle's rounding error.
//
// From kCarryAngle on, the angle is carried with its rounding error
// (norm3_dd) into sin and cos to first order: sin(a/2 + h) = s + c h and
// cos(a/2 + h) = c - s h.  Near an odd multiple of pi (a power of a rotation
// near a half turn) that rounding is many times the size of the cosine,
// which would otherwise inherit it whole (likewise the sine near even
// multiples); below kCarryAngle both stay above 0.5 and the rounding moves
// them by less than half an ulp.
constexpr double kCarryAngle = 2.0;

// rotvec_to_quat's angle (the norm of the rotation vector) and, from
// kCarryAngle on, its rounding error lo (else 0).
template <class L>
GK_AI void carried_norm(L x, L y, L z, L& angle, L& lo) {
    angle = norm3(x, y, z);
    const auto carry = angle >= ln::C<L>(kCarryAngle);
    lo = ln::C<L>(0.0);
    if (any(carry)) {
        L dd;
        norm3_dd(x, y, z, angle, dd);  // the same angle, and its error
        lo = select(carry, dd, lo);
    }
}

// The rest of rotvec_to_quat, given the rotation vector r, its angle and
// the angle's error lo, and the sine s and cosine c of half the angle.
template <class L>
GK_AI void quat_of_rotvec(const L* r, L angle, L lo, L s, L c, L* q) {
    using ln::C;
    const L h = lo * C<L>(0.5);
    L scale = (s + c * h) / angle;  // NaN angles too
    const auto small = angle <= C<L>(1e-3);
    if (any(small)) {  // the series, only where a lane needs it
        const L a2 = angle * angle;
        scale = select(small, (C<L>(0.5) - a2 / C<L>(48.0)) + (a2 * a2) / C<L>(3840.0), scale);
    }
    q[0] = r[0] * scale, q[1] = r[1] * scale, q[2] = r[2] * scale;
    q[3] = c - s * h;
}

// Quaternion of rotation vector r (radians), written to q[0..3].
inline void rotvec_to_quat(const double* r, double* q) noexcept {
    const ln::F1 v[3] = {{r[0]}, {r[1]}, {r[2]}};
    ln::F1 angle, lo, s, c, out[4];
    carried_norm(v[0], v[1], v[2], angle, lo);
    vm::sincos(angle.v * 0.5, &s.v, &c.v);
    quat_of_rotvec(v, angle, lo, s, c, out);
    for (int k = 0; k < 4; ++k) q[k] = out[k].v;
}

// One block's buffers.  As quaternions turn into rotation vectors: x, y, z
// (after the sign choice), r (norm of the vector part), w, then h (half the
// angle) and s (its sine).  As rotation vectors turn into quaternions: x, y,
// z (the vector), r (its norm), w (the norm's correction, norm3_dd's lo),
// h (half the norm), then s and c (its sine and cosine).
struct RotvecBlock {
    alignas(64) double x[kBlock], y[kBlock], z[kBlock], r[kBlock], w[kBlock], h[kBlock], s[kBlock], c[kBlock];
};

// quat_to_rotvec up to the elementary functions, for the rows q stored at k:
// the representative of q, -q with w >= 0 (ties at w = 0 broken by the first
// non-zero of x, y, z being positive; NaN counts as non-zero) is converted,
// negated by its sign bits.
template <class L>
GK_AI void rotvec_prepare(const L* q, RotvecBlock& b, std::ptrdiff_t k) {
    const L zero = ln::C<L>(0.0);
    const auto x_decides = ln::mnot(q[0] == zero), y_decides = ln::mnot(q[1] == zero);
    const auto tie =
        (x_decides & (q[0] < zero)) | andnot(x_decides, (y_decides & (q[1] < zero)) | andnot(y_decides, q[2] < zero));
    const auto flip = (q[3] < zero) | ((q[3] == zero) & tie);
    L v[4];
    for (int c = 0; c < 4; ++c) v[c] = select(flip, ln::neg(q[c]), q[c]);
    ln::store(b.x + k, v[0]), ln::store(b.y + k, v[1]), ln::store(b.z + k, v[2]), ln::store(b.w + k, v[3]);
    ln::store(b.r + k, norm3(v[0], v[1], v[2]));
}

// The half angles h = atan2(r, w) and their sines s.  One row at a time,
// atan2's first-quadrant form is taken wherever w's sign bit is clear (r is
// a norm): the same bits, fewer steps.
template <class B>
GK_AI void rotvec_calls(RotvecBlock& b, std::ptrdiff_t m) {
    if constexpr (B::W == 1) {
        for (std::ptrdiff_t k = 0; k < m; ++k)
            b.h[k] = std::signbit(b.w[k]) ? vm::atan2(b.r[k], b.w[k]) : vm::atan2_q1(b.r[k], b.w[k]);
    } else {
        ln::atan2_block<B>(b.r, b.w, b.h, m);
    }
    ln::sin_block<B>(b.h, b.s, m);
}

// The m quaternion rows at q up to their half angles and sines.
template <class B>
GK_AI void rotvec_block(const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, std::ptrdiff_t m, RotvecBlock& b) {
    row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
        decltype(lane) v[4];
        ln::load_rows<4>(q + k * rs, rs, cs, v);
        rotvec_prepare(v, b, k);
    });
    rotvec_calls<B>(b, m);
}

// The rest of quat_to_rotvec for the rows at k: the rotation vector, angle
// / sin(angle / 2) times the vector part, or its series for angle <= 1e-3
// (the quotient of two tiny numbers there; the series' truncation error is
// below 1e-19 relative).
template <class L>
GK_AI void rotvec_finish(const RotvecBlock& b, std::ptrdiff_t k, L* rv) {
    using ln::C;
    using ln::from_values;
    const L a = C<L>(2.0) * from_values<L>(b.h + k);  // angle / 2 is h again, exactly
    L scale = a / from_values<L>(b.s + k);
    const auto small = a <= C<L>(1e-3);
    if (any(small)) {
        const L a2 = a * a;
        scale = select(small, ((a2 * C<L>(7.0)) * a2) / C<L>(2880.0) + (a2 / C<L>(12.0) + C<L>(2.0)), scale);
    }
    rv[0] = scale * from_values<L>(b.x + k);
    rv[1] = scale * from_values<L>(b.y + k);
    rv[2] = scale * from_values<L>(b.z + k);
}

// rotvec_to_quat up to the elementary functions, for rotation vectors v
// stored at k.
template <class L>
GK_AI void quat_prepare(const L* v, RotvecBlock& b, std::ptrdiff_t k) {
    ln::store(b.x + k, v[0]), ln::store(b.y + k, v[1]), ln::store(b.z + k, v[2]);
    L angle, lo;
    carried_norm(v[0], v[1], v[2], angle, lo);
    ln::store(b.r + k, angle), ln::store(b.w + k, lo);
    ln::store(b.h + k, angle * ln::C<L>(0.5));
}

template <class L>
GK_AI void quat_finish(const RotvecBlock& b, std::ptrdiff_t k, L* q) {
    using ln::from_values;
    const L v[3] = {from_values<L>(b.x + k), from_values<L>(b.y + k), from_values<L>(b.z + k)};
    quat_of_rotvec(v, from_values<L>(b.r + k), from_values<L>(b.w + k), from_values<L>(b.s + k),
                   from_values<L>(b.c + k), q);
}

template <class F>
void quat_to_rotvec_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double* out) noexcept {
    RotvecBlock b;
    blocks<F>(n, kBlock, [&](std::ptrdiff_t i, std::ptrdiff_t m, auto block_lane) GK_AI_LAMBDA {
        using B = decltype(block_lane);
        rotvec_block<B>(q + i * rs, rs, cs, m, b);
        row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
            decltype(lane) rv[3];
            rotvec_finish(b, k, rv);
            ln::store_rows<3>(out + 3 * (i + k), rv);
        });
    });
}

// Quaternion rows from the block's buffers, whole rows at a time once the
// rows stream out to memory.
template <class B>
GK_AI void store_quats(const RotvecBlock& b, std::ptrdiff_t m, bool wide, double* out) {
    auto step = [&](std::ptrdiff_t k, auto lane, auto wide_rows) GK_AI_LAMBDA {
        decltype(lane) qv[4];
        quat_finish(b, k, qv);
        ln::store_rows<4, decltype(wide_rows)::value>(out + 4 * k, qv);
    };
    row_groups_storing<B>(m, wide, step);
}

template <class F>
void power_rows(std::ptrdiff_t n, const char* q, std::ptrdiff_t rs, std::ptrdiff_t cs, double e, double* out) noexcept {
    RotvecBlock b;
    const bool wide = n >= kStreamRows;
    blocks<F>(n, kBlock, [&](std::ptrdiff_t i, std::ptrdiff_t m, auto block_lane) GK_AI_LAMBDA {
        using B = decltype(block_lane);
        rotvec_block<B>(q + i * rs, rs, cs, m, b);
        row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
            using L = decltype(lane);
            L rv[3];
            rotvec_finish(b, k, rv);
            const L ev = ln::C<L>(e);
            const L scaled[3] = {ev * rv[0], ev * rv[1], ev * rv[2]};
            quat_prepare(scaled, b, k);
        });
        ln::sincos_block<B>(b.h, b.s, b.c, m);
        store_quats<B>(b, m, wide, out + 4 * i);
    });
}

template <class F>
void rotvec_to_quat_rows(std::ptrdiff_t n, const char* r, std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled,
                         double scale, double* out) noexcept {
    RotvecBlock b;
    const bool wide = n >= kStreamRows;
    blocks<F>(n, kBlock, [&](std::ptrdiff_t i, std::ptrdiff_t m, auto block_lane) GK_AI_LAMBDA {
        using B = decltype(block_lane);
        row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
            using L = decltype(lane);
            L v[3];
            ln::load_rows<3>(r + (i + k) * rs, rs, cs, v);
            if (scaled)
                for (auto& c : v) c = c * ln::C<L>(scale);
            quat_prepare(v, b, k);
        });
        ln::sincos_block<B>(b.h, b.s, b.c, m);
        store_quats<B>(b, m, wide, out + 4 * i);
    });
}

// from_davenport's test for the products angle * axis component: a finite
// angle, finite products, no non-zero product below 2^-990.
template <class L>
GK_AI typename L::M quiet_products(L angle, const L* v) {
    using ln::C;
    auto ok = ln::vabs(angle) < C<L>(ln::kInf);
    for (int c = 0; c < 3; ++c) {
        const L mag = ln::vabs(v[c]);
        const auto tiny = ln::mnot(mag == C<L>(0.0)) & (mag < C<L>(0x1p-990));
        ok = ok & andnot(tiny, mag < C<L>(ln::kInf));
    }
    return ok;
}

// from_davenport: a block of rows at a time, for each axis the products
// angle * axis, their norms and half norms, then one sincos block per axis,
// then the products of the axis quaternions in lanes (the products angle *
// axis formed again there rather than kept).
constexpr std::ptrdiff_t kAxisBlock = kBlock / 2;

struct AxisBlock {
    alignas(64) double angle[kAxisBlock], lo[kAxisBlock], s[kAxisBlock], c[kAxisBlock];
};

template <class F>
bool davenport_compose_rows(std::ptrdiff_t n, int num_axes, const double (*axes)[3], bool extrinsic, const char* angles,
                            std::ptrdiff_t rs, std::ptrdiff_t cs, bool scaled, double scale, double* out) noexcept {
    AxisBlock ab[3];
    const bool wide = n >= kStreamRows;
    bool quiet = true;
    blocks<F>(n, kAxisBlock, [&](std::ptrdiff_t i, std::ptrdiff_t m, auto block_lane) GK_AI_LAMBDA {
        using B = decltype(block_lane);
        if (!quiet) return;
        // The angle of row k, axis a, times `scale` when `scaled`, and its
        // products with the axis.
        auto products = [&](std::ptrdiff_t k, int a, auto lane, decltype(lane)* v) GK_AI_LAMBDA {
            using L = decltype(lane);
            L t = ln::load_col<L>(angles + (i + k) * rs + a * cs, rs);
            if (scaled) t = t * ln::C<L>(scale);
            for (int c = 0; c < 3; ++c) v[c] = t * ln::C<L>(axes[a][c]);
            return t;
        };
        row_groups<B>(m, [&](std::ptrdiff_t k, auto lane) GK_AI_LAMBDA {
            using L = decltype(lane);
            for (int a = 0; a < num_axes; ++a) {
                L v[3];
                const L t = products(k, a, lane, v);
                if (!all(quiet_products(t, v))) quiet = false;
                L norm, lo;
                carried_norm(v[0], v[1], v[2], norm, lo);
                ln::store(ab[a].angle + k, norm), ln::store(ab[a].lo + k, lo);
                ln::store(ab[a].s + k, norm * ln::C<L>(0.5));
            }
        });
        if (!quiet) return;
        for (int a = 0; a < num_axes; ++a) ln::sincos_block<B>(ab[a].s, ab[a].s, ab[a].c, m);
        auto step = [&](std::ptrdiff_t k, auto lane, auto wide_rows) GK_AI_LAMBDA {
            using L = decltype(lane);
            using ln::from_values;
            const L zero = ln::C<L>(0.0);
            L qv[4] = {zero, zero, zero, ln::C<L>(1.0)};
            for (int a = 0; a < num_axes; ++a) {
                L v[3], e[4], r[4];
                products(k, a, lane, v);
                quat_of_rotvec(v, from_values<L>(ab[a].angle + k), from_values<L>(ab[a].lo + k),
                               from_values<L>(ab[a].s + k), from_values<L>(ab[a].c + k), e);
                if (extrinsic)
                    compose(e, qv, r);
                else
                    compose(qv, e, r);
                for (int c = 0; c < 4; ++c) qv[c] = r[c];
            }
            ln::store_rows<4, decltype(wide_rows)::value>(out + 4 * (i + k), qv);
        };
        row_groups_storing<B>(m, wide, step);
    });
    return quiet;
}

GK_KERN_END
