// The lane-level elementary functions behind vmath.h, over the lane types of
// lanes.h (F1 scalar, F4 AVX2, F8 AVX-512F, F2 NEON), and their block loops.
//
// Each function is written once, as a template over a lane type, so every
// instantiation performs the same operations on every lane and gives the
// same bits.  Some functions check whether every lane of a vector is
// ordinary (finite, not too large or small) and then skip their edge-case
// selects: on such lanes the short form performs exactly the same
// operations, so no result depends on its neighbours in the vector.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernels/lanes.h"
#include "kernels/rows.h"
#include "kernels/vmath.h"

namespace gk::kern::vm {

// Payne-Hanek reduction of a finite |x| >= kHugeArg (vmath.cpp): returns
// the quadrant n mod 4 and x - n*pi/2 as y0 + y1.  Every path sends its huge
// lanes through this one scalar routine.
int rem_pio2_huge(double x, double* y0, double* y1) noexcept;
constexpr double kHugeArg = 0x1p20;

}  // namespace gk::kern::vm

GK_KERN_BEGIN

namespace ln {

// ---------------------------------------------------------------- sin, cos
// Polynomial kernels on |y0| <= ~pi/4 with the reduced argument y0 + y1, in
// the branch-free form of the classic public fdlibm (FreeBSD msun) k_sin /
// k_cos: minimax coefficients with |error| < 2^-58 over the interval, the
// low part y1 folded in to first order.  Each stays below 0.6 ulp.
template <class F>
inline F ksin(F x, F y) {
    const F z = x * x, w = z * z;
    const F r = (C<F>(8.33333333332248946124e-03) +
                 z * (C<F>(-1.98412698298579493134e-04) + z * C<F>(2.75573137070700676789e-06))) +
        (z * w) * (C<F>(-2.50507602534068634195e-08) + z * C<F>(1.58969099521155010221e-10));
    const F v = z * x;
    return x - (((z * (C<F>(0.5) * y - v * r)) - y) - v * C<F>(-1.66666666666666324348e-01));
}
template <class F>
inline F kcos(F x, F y) {
    const F z = x * x, w = z * z;
    const F r = z *
            (C<F>(4.16666666666666019037e-02) +
             z * (C<F>(-1.38888888888741095749e-03) + z * C<F>(2.48015872894767294178e-05))) +
        (w * w) *
            (C<F>(-2.75573143513906633035e-07) +
             z * (C<F>(2.08757232129817482790e-09) + z * C<F>(-1.13596475577881948265e-11)));
    const F hz = C<F>(0.5) * z;
    const F ww = C<F>(1.0) - hz;
    return ww + (((C<F>(1.0) - ww) - hz) + (z * r - x * y));
}

// x = n*pi/2 + (y0 + y1), n returned as an integer-valued double.
// |x| < 2^20: Cody-Waite with pi/2 in three 33-bit pieces and a tail
// (n*P1, n*P2, n*P3 are exact for |n| < 2^20; x - n*P1 is exact by
// Sterbenz), the differences carried by two-sums, so y0 + y1 keeps ~100 bits
// even at the closest approach of a double to a multiple of pi/2 in range.
// Where every lane has |x - n*P1| >= 2 |n*P2| (all but lanes within about
// 2^-33 |n| of a multiple of pi/2), each two-sum adds a smaller term to a
// larger one, and Fast2Sum gives the same sums and errors; an error of zero
// may change sign, which the subtraction of the non-zero n*Tail erases (for
// n = 0 the result is x itself).
// Finite |x| >= 2^20: rem_pio2_huge lane by lane.  Inf and NaN give NaN.
constexpr double kPio2Piece1 = 0x1.921fb54400000p+0, kPio2Piece2 = 0x1.0b4611a600000p-34,
                 kPio2Piece3 = 0x1.3198a2e000000p-69, kPio2Tail = 0x1.b839a252049c1p-104;
template <class F>
inline void reduce_pio2_cody_waite(F x, F n, F& y0, F& y1) {
    const F r = x - n * C<F>(kPio2Piece1);
    const F a2 = n * C<F>(-kPio2Piece2), a3 = n * C<F>(-kPio2Piece3);
    F s1, e1, s2, e2;
    if (all(vabs(r) >= C<F>(2.0) * vabs(a2))) {
        fast_two_sum(r, a2, s1, e1);
        fast_two_sum(s1, a3, s2, e2);
    } else {
        two_sum(r, a2, s1, e1);
        two_sum(s1, a3, s2, e2);
    }
    const F lo = (e1 + e2) - n * C<F>(kPio2Tail);
    F h = s2 + lo;
    F l = (s2 - h) + lo;
    const auto small = n == C<F>(0.0);  // exact x, its zero sign kept
    y0 = select(small, x, h);
    y1 = select(small, C<F>(0.0), l);
}
// The huge lanes' detour, out of line: inlined, it made clang keep the
// whole reduction out of line (a call with vectors through memory per block).
template <class F>
GK_NOINLINE GK_COLD void reduce_pio2_huge_lanes(F x, F& n, F& y0, F& y1) {
    constexpr int W = F::W;
    double xs[W], a[W], b[W], q[W];
    store(xs, x);
    store(a, y0);
    store(b, y1);
    store(q, n);
    for (int i = 0; i < W; ++i) {
        const double m = xs[i] < 0 ? -xs[i] : xs[i];
        if (m >= vm::kHugeArg && m < ln::kInf) q[i] = vm::rem_pio2_huge(xs[i], a + i, b + i);
    }
    y0 = load(static_cast<F*>(nullptr), a);
    y1 = load(static_cast<F*>(nullptr), b);
    n = load(static_cast<F*>(nullptr), q);
}
template <class F>
GK_AI F reduce_pio2(F x, F& y0, F& y1) {
    F n = round_int(x * C<F>(0x1.45f306dc9c883p-1));
    reduce_pio2_cody_waite(x, n, y0, y1);
    const F ax = vabs(x);
    if (any((ax >= C<F>(vm::kHugeArg)) & (ax < C<F>(ln::kInf)))) reduce_pio2_huge_lanes(x, n, y0, y1);
    return n;
}

// sin and cos of x from one reduction; quadrant q picks and signs them.
template <class F>
inline void sincos_quadrant(F n, F y0, F y1, F& s, F& c) {
    const F ks = ksin(y0, y1), kc = kcos(y0, y1);
    const auto q = as_i(n + C<F>(kMagic));  // low bits hold n
    const auto odd = sign_set(shl<63>(q));
    const F s0 = select(odd, kc, ks), c0 = select(odd, ks, kc);
    s = as_f(as_i(s0) ^ (shl<62>(q) & CI<F>(kSign)));
    c = as_f(as_i(c0) ^ (shl<62>(q + CI<F>(1)) & CI<F>(kSign)));
}
template <class F>
inline void sincos_l(F x, F& s, F& c) {
    F y0, y1;
    const F n = reduce_pio2(x, y0, y1);
    sincos_quadrant(n, y0, y1, s, c);
}
template <class F>
inline F sin_l(F x) {
    F s, c;
    sincos_l(x, s, c);
    return s;
}
template <class F>
inline F cos_l(F x) {
    F s, c;
    sincos_l(x, s, c);
    return c;
}

// ---------------------------------------------------------------- atan2
// C + sigma*atan(c) by index 3*k + j: k = 0..3 for (K, sigma) = (0, +),
// (pi/2, -), (pi/2, +), (pi, -), j = 0..2 for c = 0, 1/2, 1.  CHI is the
// double nearest, SCLO sigma times the rest, SIG sigma as the sign of zero.
// the tables as rows:
// clang-format off
alignas(64) constexpr double kAtanChi[16] = {
    0.0, 0x1.dac670561bb4fp-2, 0x1.921fb54442d18p-1, 0x1.921fb54442d18p+0, 0x1.1b6e192ebbe44p+0, 0x1.921fb54442d18p-1,
    0x1.921fb54442d18p+0, 0x1.0468a8ace4df6p+1, 0x1.2d97c7f3321d2p+1, 0x1.921fb54442d18p+1, 0x1.56c6e7397f5aep+1,
    0x1.2d97c7f3321d2p+1, 0.0, 0.0, 0.0, 0.0};
alignas(64) constexpr double kAtanSclo[16] = {
    0.0, 0x1.a2b7f222f65e2p-56, 0x1.1a62633145c07p-55, -0x1.1a62633145c07p-54, -0x1.b1b466a88828ep-54,
    -0x1.1a62633145c07p-55, 0x1.1a62633145c07p-54, 0x1.0620bf7406affp-55, 0x1.a79394c9e8a0ap-54,
    -0x1.1a62633145c07p-53, -0x1.660b64ece6f4bp-53, -0x1.a79394c9e8a0ap-54, 0.0, 0.0, 0.0, 0.0};
alignas(64) constexpr double kAtanSig[16] = {0.0, 0.0, 0.0, -0.0, -0.0, -0.0, 0.0, 0.0, 0.0, -0.0, -0.0, -0.0,
                                             0.0, 0.0, 0.0, 0.0};
// clang-format on

// With a = min(|x|,|y|), b = max, the first-octant angle atan(a/b) is
// atan(c) + atan(u), u = (a - c b) / (b + c a), c in {0, 1/2, 1} by a/b
// (breaks 7/16 and 11/16), so |u| <= 7/16.  a - c b is exact (Sterbenz), and
// u is carried as uh + ul, ul from the residual of the division against the
// exact b + c a, so the only rounding that reaches the result at full weight
// is the last addition; atan(uh) uses the fdlibm atan polynomial.  The
// result is C + sigma*atan(u) with C = K + sigma*atan(c) from a table (K in
// {0, pi/2, pi} by octant), then the sign of y.  Operands far out (b above
// 2^1020 or below 2^-900) are scaled by a power of two so that b + c a
// cannot overflow and the residual stays normal; for a/b below 2^-900, or a
// so small that the residual would underflow, uh = a/b correctly rounded is
// the answer.
// Error budget (ulp of the result): final rounding 0.5; polynomial, the
// truncated residual and the rounding of the small terms about 0.16 at
// most (0.66 measured in all).
//
// kEdges = false is the same computation for lanes that need neither the
// special-value, the scaling nor the tiny-quotient selects (b in
// [2^-900, 2^1020], a = 0 or a/b >= 2^-60): there it gives the same bits, so
// a vector whose lanes all qualify may take it.  kQ1 = true drops the
// steps that only x < 0 or y < 0 need (the sign bits of x and y clear).
template <class F, bool kEdges, bool kQ1 = false>
inline F atan2_oct(F y, F x, F a, F b, typename F::M swap) {
    using I = typename F::I;
    F as = a, bs = b;
    if constexpr (kEdges) {
        // Infinite b: a/b is 1 (both infinite) or 0; b = 0: a/b taken as 0.
        const F inf = C<F>(ln::kInf);
        const auto binf = b == inf;
        a = select(binf, select(a == inf, C<F>(1.0), C<F>(0.0)), a);
        b = select(binf | (b == C<F>(0.0)), C<F>(1.0), b);
        // Keep b within [2^-900, 2^1020] (scaling by a power of two changes
        // no quotient): b + c a cannot overflow and the residual below stays
        // normal unless a/b is so small that uh alone is the answer.
        const F s = select(b > C<F>(0x1p1020), C<F>(0x1p-4), select(b < C<F>(0x1p-900), C<F>(0x1p900), C<F>(1.0)));
        as = a * s;
        bs = b * s;
    }

    const auto c1 = as >= bs * C<F>(0.6875);
    const auto ch = as >= bs * C<F>(0.4375);
    const F c = select(c1, C<F>(1.0), select(ch, C<F>(0.5), C<F>(0.0)));
    const F num = as - c * bs;
    const F ca = c * as;
    const F dh = bs + ca;
    // uh = num / dh within about an ulp (one division serves uh and ul).
    // Where a/b < 2^-900 (or a is near underflow, which implies a/b < 2^-60)
    // the residual could underflow; there atan(a/b) rounds as a/b does, so
    // the correctly rounded quotient is the whole answer.
    const F inv = C<F>(1.0) / dh;
    F uh = num * inv;
    const auto tiny = (as < C<F>(0x1p-960)) | (as < bs * C<F>(0x1p-900));
    if constexpr (kEdges) uh = select(tiny, num / dh, uh);
    // Residual num - uh (bs + ca) to ~2^-75 of num.  dT, the head of dh cut
    // to 26 bits, leaves bs + ca - dT = (bs - dT) + ca exactly (bs - dT by
    // Sterbenz, the sum by its size); uh cut the same way makes the leading
    // products exact and their differences exact by Sterbenz; what is left
    // is small enough to round.
    const I cut = CI<F>(0xfffffffff8000000ULL);
    const F dT = as_f(as_i(dh) & cut), ah = as_f(as_i(uh) & cut);
    const F al = uh - ah;
    const F R = ((num - ah * dT) - al * dT) - uh * ((bs - dT) + ca);
    F ul = R * inv;
    if constexpr (kEdges) ul = select(tiny, C<F>(0.0), ul);

    // fdlibm's atan polynomial: atan(u) = u - u (s1 + s2), z = u^2, in its
    // split (even and odd powers of z) form for instruction-level parallelism.
    const F z = uh * uh, w = z * z;
    F pz;
    if (F::W == 1 && all(z < C<F>(0x1p-30))) {
        // One lane with w < 2^-60: in each bracket below, all that is added
        // to the leading coefficient is under half an ulp of it, so the
        // bracket rounds to that coefficient and this is the full form's
        // value, bit for bit, in fewer steps.
        pz = z * C<F>(3.33333333333329318027e-01) + w * C<F>(-1.99999999998764832476e-01);
    } else {
        // Each half by Estrin's scheme in w (pairs, then w^2 and w^4), so
        // that a single lane does not wait on a chain of six steps.
        const F w2 = w * w, w4 = w2 * w2;
        const F s1 = z *
            ((C<F>(3.33333333333329318027e-01) + w * C<F>(1.42857142725034663711e-01)) +
             (w2 * (C<F>(9.09088713343650656196e-02) + w * C<F>(6.66107313738753120669e-02)) +
              w4 * (C<F>(4.97687799461593236017e-02) + w * C<F>(1.62858201153657823623e-02))));
        const F s2 = w *
            ((C<F>(-1.99999999998764832476e-01) + w * C<F>(-1.11111104054623557880e-01)) +
             (w2 * (C<F>(-7.69187620504482999495e-02) + w * C<F>(-5.83357013379057348645e-02)) +
              w4 * C<F>(-3.65315727442169155270e-02)));
        pz = s1 + s2;
    }

    // Table index 3k + j.
    F kf;
    if constexpr (kQ1) {
        kf = select(swap, as_f(CI<F>(3)), as_f(CI<F>(0)));
    } else {
        const auto xneg = sign_set(as_i(x));
        kf = select(swap, select(xneg, as_f(CI<F>(6)), as_f(CI<F>(3))), select(xneg, as_f(CI<F>(9)), as_f(CI<F>(0))));
    }
    const F jf = select(c1, as_f(CI<F>(2)), select(ch, as_f(CI<F>(1)), as_f(CI<F>(0))));
    const I idx = as_i(kf) + as_i(jf);
    const F chi = lookup16(kAtanChi, idx), sclo = lookup16(kAtanSclo, idx), sig = lookup16(kAtanSig, idx);

    const F corr = ul - ul * z;  // ul / (1 + uh^2) to first order
    const F m = uh + (sclo - (uh * pz - corr));
    const F r = chi + as_f(as_i(m) ^ as_i(sig));
    if constexpr (kQ1)
        return r;
    else
        return xor_sign(r, y);
}

template <class F>
inline F atan2_l(F y, F x) {
    const F ax = vabs(x), ay = vabs(y);
    const auto swap = ay > ax;
    const F a = select(swap, ax, ay), b = select(swap, ay, ax);
    if constexpr (F::W == 1) {
        // One lane near the y axis or the negative x axis: chi is pi/2 or
        // pi and the rest, below its 2^-55 b part of a/b plus the table's
        // low part, stays under half an ulp of chi: the full form rounds to
        // chi, so return it (with y's sign) without the division.
        if (all((swap | sign_set(as_i(x))) & (a < b * C<F>(0x1p-55)) & (b >= C<F>(0x1p-900)) & (b <= C<F>(0x1p1020))))
            return xor_sign(select(swap, C<F>(0x1.921fb54442d18p+0), C<F>(0x1.921fb54442d18p+1)), y);
    }
    const auto plain = (b >= C<F>(0x1p-900)) & (b <= C<F>(0x1p1020)) & ((a >= b * C<F>(0x1p-60)) | (a == C<F>(0.0)));
    const F t = all(plain) ? atan2_oct<F, false>(y, x, a, b, swap) : atan2_oct<F, true>(y, x, a, b, swap);
    return select(is_unord(x, y), x + y, t);
}

// atan2 of arguments whose sign bits are clear (+0, positive, +inf or a
// NaN): the same operations as atan2_l less those of the other quadrants,
// so the same bits.
template <class F>
inline F atan2_q1_l(F y, F x) {
    const auto swap = y > x;
    const F a = select(swap, x, y), b = select(swap, y, x);
    const auto plain = (b >= C<F>(0x1p-900)) & (b <= C<F>(0x1p1020)) & ((a >= b * C<F>(0x1p-60)) | (a == C<F>(0.0)));
    const F t = all(plain) ? atan2_oct<F, false, true>(y, x, a, b, swap) : atan2_oct<F, true, true>(y, x, a, b, swap);
    return select(is_unord(x, y), x + y, t);
}

// ---------------------------------------------------------------- hypot
// a^2 with its rounding error: a split at 26 bits by a mask, so a_hi^2 and
// a_hi a_lo are exact and the error comes to within ~2^-79 a^2, ample for
// the correction below (Dekker's exact split would cost two more steps).
template <class F>
inline void sq_err(F a, F& p, F& e) {
    const F ah = as_f(as_i(a) & CI<F>(0xfffffffff8000000ULL));
    const F al = a - ah;
    p = a * a;
    e = ((ah * ah - p) + (ah * al) * C<F>(2.0)) + al * al;
}

// sqrt(a^2 + b^2), b = max(|x|, |y|): the sum of squares carried as a
// double-double (squares with their errors, two-sum) and one Newton
// correction of the square root from the residual: within a hair of
// correctly rounded.  b outside [2^-450, 2^510] is first scaled by 2^-+600
// so that the squares and their errors stay normal and finite; for b inside
// the scale is 1, so a vector of such lanes (and no NaN) may skip the
// scaling and the special-value selects (kEdges = false) with the same bits.
// hypot(+-inf, anything) = +inf, as C99 asks.
template <class F, bool kEdges>
inline F hypot_k(F x, F y, F a, F b) {
    F as = a, bs = b, back = C<F>(1.0);
    if constexpr (kEdges) {
        const auto big = b > C<F>(0x1p510), small = b < C<F>(0x1p-450);
        const F s = select(big, C<F>(0x1p-600), select(small, C<F>(0x1p600), C<F>(1.0)));
        back = select(big, C<F>(0x1p600), select(small, C<F>(0x1p-600), C<F>(1.0)));
        as = a * s;
        bs = b * s;
    }
    F p1, e1, p2, e2;
    sq_err(bs, p1, e1);
    sq_err(as, p2, e2);
    const F sum = p1 + p2;
    const F lo = ((p1 - sum) + p2) + (e1 + e2);
    const F h = vsqrt(sum);
    F hh, he;
    sq_err(h, hh, he);
    const F r = ((sum - hh) - he) + lo;
    F res = h + r / (h + h);
    if constexpr (kEdges) {
        res = res * back;
        res = select(b == C<F>(0.0), C<F>(0.0), res);
        const F inf = C<F>(ln::kInf);
        res = select(is_unord(x, y), x + y, res);
        res = select((vabs(x) == inf) | (vabs(y) == inf), inf, res);
    }
    return res;
}
template <class F>
inline F hypot_l(F x, F y) {
    const F ax = vabs(x), ay = vabs(y);
    const auto ge = ax >= ay;
    const F b = select(ge, ax, ay), a = select(ge, ay, ax);
    const auto plain = (b >= C<F>(0x1p-450)) & (b <= C<F>(0x1p510)) & (a <= b);
    return all(plain) ? hypot_k<F, false>(x, y, a, b) : hypot_k<F, true>(x, y, a, b);
}

// ---------------------------------------------------------------- exp
// fdlibm's e_exp (public): x = k ln2 + r, ln2 in a 32-bit head (k*head is
// exact) and a tail, a Remez rational form for exp(r) with |r| <= ln2/2;
// error < 1 ulp.  2^k is applied as two exact powers of two so that a
// subnormal result is rounded once.  For |x| <= 708 (k within the normal
// exponents) one power of two gives the same bits, and no special value
// arises: a vector whose lanes all lie there skips those steps.
template <class F, bool kEdges>
inline F exp_k(F x) {
    const F hiT = C<F>(7.09782712893383973096e+02), loT = C<F>(-7.45133219101941108420e+02);
    const F xc = kEdges ? select(x > hiT, hiT, select(x < loT, loT, x)) : x;
    const F k = round_int(xc * C<F>(0x1.71547652b82fep+0));
    const F hi = xc - k * C<F>(6.93147180369123816490e-01);
    const F lo = k * C<F>(1.90821492927058770002e-10);
    const F r = hi - lo;
    const F t = r * r;
    const F c = r -
        t *
            (C<F>(1.66666666666666019037e-01) +
             t *
                 (C<F>(-2.77777777770155933842e-03) +
                  t *
                      (C<F>(6.61375632143793436117e-05) +
                       t * (C<F>(-1.65339022054652515390e-06) + t * C<F>(4.13813679705723846039e-08)))));
    const F yv = C<F>(1.0) - ((lo - (r * c) / (C<F>(2.0) - c)) - hi);
    if constexpr (!kEdges) {
        return yv * pow2i(k);
    } else {
        const F k1 = round_int(k * C<F>(0.5));
        const F k2 = k - k1;
        F res = (yv * pow2i(k1)) * pow2i(k2);
        res = select(x > hiT, C<F>(ln::kInf), select(x < loT, C<F>(0.0), res));
        return select(is_nan(x), x + x, res);
    }
}
template <class F>
inline F exp_l(F x) {
    return all(vabs(x) <= C<F>(708.0)) ? exp_k<F, false>(x) : exp_k<F, true>(x);
}

// ---------------------------------------------------------------- log
// fdlibm's e_log (public): x = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)),
// s = f / (2 + f), a minimax polynomial in s^2, ln2 split as for exp; the
// two algebraic forms fdlibm picks by the size of f, both evaluated and
// selected; error < 1 ulp.  Subnormals are scaled by 2^54 first.  A vector
// of normal positive finite lanes only skips the special-value selects.
template <class F, bool kEdges>
inline F log_k(F x) {
    using I = typename F::I;
    const auto sub = x < C<F>(0x1p-1022);
    const F xs = kEdges ? select(sub, x * C<F>(0x1p54), x) : x;
    const I b = as_i(xs);
    const I m = b & CI<F>(0x000fffffffffffffULL);
    const I i = (m + CI<F>(0x95f6400000000ULL)) & CI<F>(0x0010000000000000ULL);
    const F xn = as_f(m | (i ^ CI<F>(0x3ff0000000000000ULL)));
    const F two52 = C<F>(0x1p52);
    F k = (as_f(shr<52>(b) | as_i(two52)) - two52) - C<F>(1023.0);
    k = k +
        (kEdges ? (as_f(shr<52>(i) | as_i(two52)) - two52) - select(sub, C<F>(54.0), C<F>(0.0))
                : as_f(shr<52>(i) | as_i(two52)) - two52);
    const F f = xn - C<F>(1.0);
    const F s = f / (C<F>(2.0) + f);
    const F z = s * s, w = z * z;
    const F t1 = w *
        (C<F>(3.999999999940941908e-01) + w * (C<F>(2.222219843214978396e-01) + w * C<F>(1.531383769920937332e-01)));
    const F t2 = z *
        (C<F>(6.666666666666735130e-01) +
         w *
             (C<F>(2.857142874366239149e-01) +
              w * (C<F>(1.818357216161805012e-01) + w * C<F>(1.479819860511658591e-01))));
    const F R = t2 + t1;
    const F hfsq = C<F>(0.5) * f * f;
    const F kh = k * C<F>(6.93147180369123816490e-01), kl = k * C<F>(1.90821492927058770002e-10);
    const F ra = kh - ((hfsq - (s * (hfsq + R) + kl)) - f);
    const F rb = kh - ((s * (f - R) - kl) - f);
    const F v = as_f(m | CI<F>(0x3ff0000000000000ULL));
    const auto mid = (v >= as_f(CI<F>(0x3ff6147a00000000ULL))) & (v < as_f(CI<F>(0x3ff6b85200000000ULL)));
    F res = select(mid, ra, rb);
    if constexpr (kEdges) {
        const F inf = C<F>(ln::kInf);
        res = select(x == C<F>(0.0), C<F>(-ln::kInf), res);
        res = select(x < C<F>(0.0), as_f(CI<F>(0x7ff8000000000000ULL)), res);
        res = select(x == inf, inf, res);
        res = select(is_nan(x), x + x, res);
    }
    return res;
}
template <class F>
inline F log_l(F x) {
    return all((x >= C<F>(0x1p-1022)) & (x < C<F>(ln::kInf))) ? log_k<F, false>(x) : log_k<F, true>(x);
}

// ---------------------------------------------------------------- block loops
// Whole vectors straight from the arrays, the tail through a padded copy,
// so every element goes through the same lanes; each chunk is loaded before
// it is stored (outputs may alias inputs).
template <class F, class Op>
inline void loop1(Op op, const double* a, double* out, std::ptrdiff_t n) {
    constexpr int W = F::W;
    std::ptrdiff_t k = 0;
    for (; k + W <= n; k += W) store(out + k, op(load(static_cast<F*>(nullptr), a + k)));
    if (k < n) {
        double ta[W] = {}, to[W];
        for (std::ptrdiff_t i = 0; i < n - k; ++i) ta[i] = a[k + i];
        store(to, op(load(static_cast<F*>(nullptr), ta)));
        for (std::ptrdiff_t i = 0; i < n - k; ++i) out[k + i] = to[i];
    }
}
template <class F, class Op>
inline void loop2(Op op, const double* a, const double* b, double* out, std::ptrdiff_t n) {
    constexpr int W = F::W;
    std::ptrdiff_t k = 0;
    for (; k + W <= n; k += W)
        store(out + k, op(load(static_cast<F*>(nullptr), a + k), load(static_cast<F*>(nullptr), b + k)));
    if (k < n) {
        double ta[W] = {}, tb[W] = {}, to[W];
        for (std::ptrdiff_t i = 0; i < n - k; ++i) {
            ta[i] = a[k + i];
            tb[i] = b[k + i];
        }
        store(to, op(load(static_cast<F*>(nullptr), ta), load(static_cast<F*>(nullptr), tb)));
        for (std::ptrdiff_t i = 0; i < n - k; ++i) out[k + i] = to[i];
    }
}

// The one-lane instances of sin and sincos are the scalar forms, which skip
// the reduction's steps that small arguments leave idle (the same bits).
template <class F>
inline void sin_block(const double* x, double* out, std::ptrdiff_t n) {
    if constexpr (F::W == 1) {
        for (std::ptrdiff_t k = 0; k < n; ++k) out[k] = vm::sin(x[k]);
    } else {
        loop1<F>([](F v) GK_AI_LAMBDA { return sin_l(v); }, x, out, n);
    }
}
template <class F>
inline void atan2_block(const double* y, const double* x, double* out, std::ptrdiff_t n) {
    loop2<F>([](F u, F v) GK_AI_LAMBDA { return atan2_l(u, v); }, y, x, out, n);
}
template <class F>
inline void atan2_q1_block(const double* y, const double* x, double* out, std::ptrdiff_t n) {
    loop2<F>([](F u, F v) GK_AI_LAMBDA { return atan2_q1_l(u, v); }, y, x, out, n);
}
template <class F>
inline void hypot_block(const double* x, const double* y, double* out, std::ptrdiff_t n) {
    loop2<F>([](F u, F v) GK_AI_LAMBDA { return hypot_l(u, v); }, x, y, out, n);
}
template <class F>
inline void sincos_block(const double* x, double* s, double* c, std::ptrdiff_t n) {
    constexpr int W = F::W;
    if constexpr (W == 1) {
        for (std::ptrdiff_t k = 0; k < n; ++k) vm::sincos(x[k], s + k, c + k);
        return;
    }
    std::ptrdiff_t k = 0;
    F vs, vc;
    for (; k + W <= n; k += W) {
        sincos_l(load(static_cast<F*>(nullptr), x + k), vs, vc);
        store(s + k, vs);
        store(c + k, vc);
    }
    if (k < n) {
        double ta[W] = {}, ts[W], tc[W];
        for (std::ptrdiff_t i = 0; i < n - k; ++i) ta[i] = x[k + i];
        sincos_l(load(static_cast<F*>(nullptr), ta), vs, vc);
        store(ts, vs);
        store(tc, vc);
        for (std::ptrdiff_t i = 0; i < n - k; ++i) {
            s[k + i] = ts[i];
            c[k + i] = tc[i];
        }
    }
}

// The block form of any function (tests and benchmarks).
template <class F>
inline void vm_block(vm::Fn f, const double* a, const double* b, double* out, std::ptrdiff_t n) noexcept {
    switch (f) {
        case vm::Fn::sin: sin_block<F>(a, out, n); break;
        case vm::Fn::cos: loop1<F>([](F v) GK_AI_LAMBDA { return cos_l(v); }, a, out, n); break;
        case vm::Fn::exp: loop1<F>([](F v) GK_AI_LAMBDA { return exp_l(v); }, a, out, n); break;
        case vm::Fn::log: loop1<F>([](F v) GK_AI_LAMBDA { return log_l(v); }, a, out, n); break;
        case vm::Fn::atan2: atan2_block<F>(a, b, out, n); break;
        case vm::Fn::hypot: hypot_block<F>(a, b, out, n); break;
        case vm::Fn::atan2_q1: atan2_q1_block<F>(a, b, out, n); break;
    }
}
template <class F>
inline void vm_sincos_block(const double* x, double* s, double* c, std::ptrdiff_t n) noexcept {
    sincos_block<F>(x, s, c, n);
}

}  // namespace ln
GK_KERN_END
