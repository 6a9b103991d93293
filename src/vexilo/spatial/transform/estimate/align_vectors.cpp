// align_vectors: the rotation C minimising sum_i w_i |a_i - C b_i|^2, its
// root-sum-square distance and, on request, its sensitivity matrix.
//
// Two estimates: the ordinary one (all weights finite, N != 1) from the SVD
// of the weighted cross-covariance B, and the primary-pair one (one infinite
// weight, or a single pair), which aligns the primary directions exactly and
// spends the remaining freedom, the turn about that direction, on the other
// pairs.
//
// Both run natively when every value is finite and moderate (then nothing
// can overflow, so NumPy would report no floating-point condition either)
// and the module-level functions they use are still this module's own.
// Otherwise they are composed from NumPy's routines and the functions bound
// in the module namespace, whose results, warnings and errors they then
// carry.
#include <cmath>

#include "estimate/glue.h"
#include "functions.h"
#include "kernels/matrix.h"
#include "kernels/matrix_to_quat.h"
#include "kernels/pairwise_sum.h"
#include "kernels/quat.h"
#include "kernels/rotvec.h"
#include "kernels/svd3.h"
#include "kernels/vmath.h"
#include "module.h"

namespace gk::fn {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTolerance = 1e-3;
// With vector components and weights within these bounds no product, sum
// or square of either estimate can overflow.
constexpr double kVectorBound = 1e50;
constexpr double kWeightBound = 1e100;

const char kSensitivityMessage[] = "Cannot return sensitivity matrix with an infinite weight or one vector pair";
const char kZeroPrimaryMessage[] = "Cannot align zero length primary vectors";
const char kDegenerateMessage[] = "Optimal rotation is not uniquely or poorly defined for the given sets of vectors.";

// np.array(x, dtype=float); a float64 array that can be read in place is
// used as it is (nothing writes to it; the composed paths copy it first).
PyObject* to_double(PyObject* obj) {
    if (PyArray_CheckExact(obj)) {
        auto* a = reinterpret_cast<PyArrayObject*>(obj);
        if (PyArray_DESCR(a)->type_num == NPY_DOUBLE && PyArray_ISNOTSWAPPED(a) && PyArray_ISALIGNED(a))
            return Py_NewRef(obj);
    }
    return PyArray_FromAny(obj, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                           NPY_ARRAY_FORCECAST | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_ALIGNED, nullptr);
}

PyArrayObject* arr(const Ref& r) { return reinterpret_cast<PyArrayObject*>(r.get()); }

PyObject* shape_of(PyArrayObject* a) {
    PyObject* t = PyTuple_New(PyArray_NDIM(a));
    if (!t) return nullptr;
    for (int i = 0; i < PyArray_NDIM(a); ++i) {
        PyObject* x = PyLong_FromSsize_t(PyArray_DIMS(a)[i]);
        if (!x) {
            Py_DECREF(t);
            return nullptr;
        }
        PyTuple_SET_ITEM(t, i, x);
    }
    return t;
}

// Everything the estimates need after validation.
struct Problem {
    Ref a, b;             // converted inputs (possibly the caller's arrays)
    Ref w;                // converted weights, or null for None
    Py_ssize_t n = 0;     // number of pairs
    int nd = 0;           // dimensions of the promoted inputs
    bool sensitivity = false;
    Py_ssize_t primary = -1;  // index of the infinite weight (0 for one pair)
    // Strided access for promoted inputs of two dimensions.
    const char *ad = nullptr, *bd = nullptr;
    std::ptrdiff_t ars = 0, acs = 0, brs = 0, bcs = 0;
    const char* wd = nullptr;
    std::ptrdiff_t ws = 0;
    Py_ssize_t wn = 0;  // number of weights (n for None)

    double av(Py_ssize_t i, int k) const { return *reinterpret_cast<const double*>(ad + i * ars + k * acs); }
    double bv(Py_ssize_t i, int k) const { return *reinterpret_cast<const double*>(bd + i * brs + k * bcs); }
    double wv(Py_ssize_t i) const { return wd ? *reinterpret_cast<const double*>(wd + i * ws) : 1.0; }
};

// Strides of a promoted (N, 3) view of an array of at most two dimensions.
void promoted_strides(PyArrayObject* x, const char*& data, std::ptrdiff_t& rs, std::ptrdiff_t& cs) {
    data = PyArray_BYTES(x);
    if (PyArray_NDIM(x) == 2) {
        rs = PyArray_STRIDES(x)[0];
        cs = PyArray_STRIDES(x)[1];
    } else if (PyArray_NDIM(x) == 1) {
        rs = 0;
        cs = PyArray_STRIDES(x)[0];
    } else {
        rs = cs = 0;
    }
}

// All vector components finite and moderate.
bool vectors_bounded(const Problem& p) {
    bool ok = true;
    for (Py_ssize_t i = 0; i < p.n; ++i)
        for (int k = 0; k < 3; ++k) ok &= std::fabs(p.av(i, k)) <= kVectorBound && std::fabs(p.bv(i, k)) <= kVectorBound;
    return ok;
}

// Every weight except the primary one finite and moderate (weights are
// already known not to be negative).
bool weights_bounded(const Problem& p) {
    bool ok = true;
    for (Py_ssize_t i = 0; i < p.wn; ++i)
        if (i != p.primary) ok &= p.wv(i) <= kWeightBound;
    return ok;
}

PyObject* ones(Py_ssize_t n) {
    PyObject* o = new_array(n);
    if (!o) return nullptr;
    double* d = array_data(o);
    for (Py_ssize_t i = 0; i < n; ++i) d[i] = 1.0;
    return o;
}

// The weights as an array (np.ones(N) for None).
PyObject* weights_array(const Problem& p) { return p.w ? Py_NewRef(p.w.get()) : ones(p.n); }

// ---------------------------------------------------------------------------
// Sensitivity matrix

// (mean(w) / zeta) * (kappa I + B B^T) with NumPy's routines, inside
// np.errstate(divide='ignore', invalid='ignore').  s: the corrected
// singular values (array of 3), bmat: B (3, 3).
PyObject* sensitivity_composed(PyObject* s, PyObject* bmat, PyObject* weights) {
    Ref s0(PySequence_GetItem(s, 0)), s1(PySequence_GetItem(s, 1)), s2(PySequence_GetItem(s, 2));
    if (!s0 || !s1 || !s2) return nullptr;
    Ref x(PyNumber_Add(s0.get(), s1.get()));
    Ref y(x ? PyNumber_Add(s1.get(), s2.get()) : nullptr);
    Ref z(y ? PyNumber_Add(s2.get(), s0.get()) : nullptr);
    if (!z) return nullptr;
    Ref xy(PyNumber_Multiply(x.get(), y.get()));
    if (!xy) return nullptr;
    Ref zeta(PyNumber_Multiply(xy.get(), z.get()));
    if (!zeta) return nullptr;
    Ref p01(PyNumber_Multiply(s0.get(), s1.get()));
    Ref p12(p01 ? PyNumber_Multiply(s1.get(), s2.get()) : nullptr);
    Ref p20(p12 ? PyNumber_Multiply(s2.get(), s0.get()) : nullptr);
    if (!p20) return nullptr;
    Ref k01(PyNumber_Add(p01.get(), p12.get()));
    if (!k01) return nullptr;
    Ref kappa(PyNumber_Add(k01.get(), p20.get()));
    if (!kappa) return nullptr;

    Ref ignore(PyUnicode_FromString("ignore"));
    if (!ignore) return nullptr;
    Ref errstate_fn(PyObject_GetAttrString(g.np, "errstate"));
    if (!errstate_fn) return nullptr;
    Ref kwnames(Py_BuildValue("(ss)", "divide", "invalid"));
    if (!kwnames) return nullptr;
    PyObject* kwargs[] = {ignore.get(), ignore.get()};
    Ref state(PyObject_Vectorcall(errstate_fn.get(), kwargs, 0, kwnames.get()));
    if (!state) return nullptr;
    Ref entered(est::call_attr(state.get(), "__enter__"));
    if (!entered) return nullptr;

    Ref result;
    {
        Ref mean(est::np_fn("mean", weights));
        Ref factor(mean ? PyNumber_TrueDivide(mean.get(), zeta.get()) : nullptr);
        Ref three(factor ? PyLong_FromLong(3) : nullptr);
        Ref eye(three ? est::np_fn("eye", three.get()) : nullptr);
        Ref keye(eye ? PyNumber_Multiply(kappa.get(), eye.get()) : nullptr);
        Ref bt(keye ? PyObject_GetAttrString(bmat, "T") : nullptr);
        Ref bbt(bt ? est::np_fn("dot", bmat, bt.get()) : nullptr);
        Ref sum(bbt ? PyNumber_Add(keye.get(), bbt.get()) : nullptr);
        if (sum) result.reset(PyNumber_Multiply(factor.get(), sum.get()));
    }
    if (!result) {
        // Leave the block with the exception passing through it.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        Ref t(type), v(value), b(tb);
        Ref exited(est::call_attr(state.get(), "__exit__", t ? t.get() : Py_None, v ? v.get() : Py_None,
                                  b ? b.get() : Py_None));
        if (!exited) return nullptr;
        PyErr_Restore(t.release(), v.release(), b.release());
        return nullptr;
    }
    Ref exited(est::call_attr(state.get(), "__exit__", Py_None, Py_None, Py_None));
    if (!exited) return nullptr;
    return result.release();
}

PyObject* matrix_array(const double* m) {
    PyObject* o = new_array(3, 3);
    if (!o) return nullptr;
    double* d = array_data(o);
    for (int i = 0; i < 9; ++i) d[i] = m[i];
    return o;
}

// The sensitivity matrix natively while no floating-point condition other
// than the silenced division by zero (zeta = 0) and its invalid products
// can arise; otherwise composed, so that NumPy reports what it reports.
PyObject* sensitivity_matrix(const Problem& p, const double* s, const double* bm) {
    const double mean = kern::pairwise_sum(p.n, [&](std::ptrdiff_t i) { return p.wv(i); }) / double(p.n);
    const double zeta = ((s[0] + s[1]) * (s[1] + s[2])) * (s[2] + s[0]);
    const double kappa = ((s[0] * s[1]) + (s[1] * s[2])) + (s[2] * s[0]);
    const double factor = mean / zeta;
    double m[9], out[9];
    bool clean = std::isfinite(mean) && std::isfinite(zeta) && std::isfinite(kappa) &&
        (zeta == 0 || std::isfinite(factor));
    for (int i = 0; i < 3 && clean; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double bbt = (bm[3 * i] * bm[3 * j] + bm[3 * i + 1] * bm[3 * j + 1]) + bm[3 * i + 2] * bm[3 * j + 2];
            m[3 * i + j] = kappa * (i == j ? 1.0 : 0.0) + bbt;
            out[3 * i + j] = factor * m[3 * i + j];
            clean &= std::isfinite(m[3 * i + j]) && (!std::isfinite(factor) || std::isfinite(out[3 * i + j]));
        }
    }
    if (clean) return matrix_array(out);
    Ref sv(new_array(3));
    if (!sv) return nullptr;
    for (int i = 0; i < 3; ++i) array_data(sv.get())[i] = s[i];
    Ref bmat(matrix_array(bm));
    if (!bmat) return nullptr;
    Ref w(weights_array(p));
    if (!w) return nullptr;
    return sensitivity_composed(sv.get(), bmat.get(), w.get());
}

// ---------------------------------------------------------------------------
// Ordinary estimate

// The quaternion of C: _from_matrix_orthogonal through the namespace unless
// it is still our own.
PyObject* quat_of_matrix(const double* c) {
    if (ns_is_native(F_from_matrix_orthogonal)) {
        PyObject* q = new_array(4);
        if (q) kern::matrix_to_quat(c, array_data(q));
        return q;
    }
    Ref cm(matrix_array(c));
    if (!cm) return nullptr;
    PyObject* const args[] = {cm.get()};
    return ns_call(F_from_matrix_orthogonal, args, size_t{1});
}

PyObject* finish(PyObject* rotation, PyObject* rssd, PyObject* third) {
    if (!rotation || !rssd || !third) return nullptr;
    return PyTuple_Pack(3, rotation, rssd, third);
}

// The ordinary estimate natively (bounded inputs of at most two dimensions,
// N >= 2).
PyObject* ordinary_native(const Problem& p) {
    double bm[9] = {0};
    for (Py_ssize_t j = 0; j < p.n; ++j) {
        const double wj = p.wv(j);
        for (int i = 0; i < 3; ++i) {
            const double wa = wj * p.av(j, i);
            for (int k = 0; k < 3; ++k) bm[3 * i + k] += wa * p.bv(j, k);
        }
    }
    double u[9], s[3], vh[9], c[9];
    kern::svd3(bm, u, s, vh);
    kern::matmul3(u, vh, c);
    if (kern::det3(c) < 0) {
        s[2] = -s[2];
        for (int r = 0; r < 3; ++r) u[3 * r + 2] = -u[3 * r + 2];
        kern::matmul3(u, vh, c);
    }
    if (s[1] + s[2] < 1e-16 * s[0] && warn(kDegenerateMessage) < 0) return nullptr;

    // sum_i w_i (|b_i|^2 + |a_i|^2) - 2 (s0 + s1 + s2), clamped at 0 the way
    // max(x, 0) does it (a NaN or -0.0 passes).
    const double total = kern::pairwise_sum(p.n, [&](std::ptrdiff_t i) {
        double e[3];
        for (int k = 0; k < 3; ++k) {
            const double bk = p.bv(i, k), ak = p.av(i, k);
            e[k] = bk * bk + ak * ak;
        }
        return p.wv(i) * ((e[0] + e[1]) + e[2]);
    });
    double diff = total - 2 * ((s[0] + s[1]) + s[2]);
    if (0 > diff) diff = 0;
    Ref rssd(est::f64_scalar(std::sqrt(diff)));
    if (!rssd) return nullptr;
    Ref third;
    if (p.sensitivity) {
        third.reset(sensitivity_matrix(p, s, bm));
        if (!third) return nullptr;
    } else {
        third = Ref::borrow(Py_None);
    }
    Ref rotation(quat_of_matrix(c));
    return finish(rotation.get(), rssd.get(), third.get());
}

// The ordinary estimate with NumPy's routines (values that are not finite
// or very large, no pairs, inputs of more than two dimensions).
PyObject* ordinary_composed(const Problem& p) {
    Ref w(weights_array(p));
    if (!w) return nullptr;
    Ref a(est::np_fn("atleast_2d", p.a.get()));
    if (!a) return nullptr;
    Ref b(est::np_fn("atleast_2d", p.b.get()));
    if (!b) return nullptr;
    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return nullptr;
    Ref key(PyTuple_Pack(2, all.get(), Py_None));
    if (!key) return nullptr;
    Ref wcol(PyObject_GetItem(w.get(), key.get()));
    if (!wcol) return nullptr;
    Ref wa(PyNumber_Multiply(wcol.get(), a.get()));
    if (!wa) return nullptr;
    Ref subscripts(PyUnicode_FromString("ji,jk->ik"));
    if (!subscripts) return nullptr;
    Ref bmat(est::np_fn("einsum", subscripts.get(), wa.get(), b.get()));
    if (!bmat) return nullptr;
    // LAPACK's SVD does not return on some matrices with infinite entries;
    // its answer for the others (NaN) is this error.
    {
        Ref finite(est::np_fn("isfinite", bmat.get()));
        Ref allf(finite ? est::np_fn("all", finite.get()) : nullptr);
        if (!allf) return nullptr;
        const int ok = PyObject_IsTrue(allf.get());
        if (ok < 0) return nullptr;
        if (!ok) {
            Ref linalg(PyObject_GetAttrString(g.np, "linalg"));
            Ref err(linalg ? PyObject_GetAttrString(linalg.get(), "LinAlgError") : nullptr);
            if (err) PyErr_SetString(err.get(), "SVD did not converge");
            return nullptr;
        }
    }
    Ref usv(est::linalg_fn("svd", bmat.get()));
    if (!usv) return nullptr;
    Ref u(PySequence_GetItem(usv.get(), 0)), s(PySequence_GetItem(usv.get(), 1)), vh(PySequence_GetItem(usv.get(), 2));
    if (!u || !s || !vh) return nullptr;
    Ref uvh(est::np_fn("dot", u.get(), vh.get()));
    if (!uvh) return nullptr;
    Ref det(est::linalg_fn("det", uvh.get()));
    if (!det) return nullptr;
    Ref zero(PyLong_FromLong(0)), minus_one(PyLong_FromLong(-1));
    if (!zero || !minus_one) return nullptr;
    const int reflect = PyObject_RichCompareBool(det.get(), zero.get(), Py_LT);
    if (reflect < 0) return nullptr;
    if (reflect) {
        Ref last(PySequence_GetItem(s.get(), -1));
        Ref neg(last ? PyNumber_Negative(last.get()) : nullptr);
        if (!neg || PyObject_SetItem(s.get(), minus_one.get(), neg.get()) < 0) return nullptr;
        Ref ckey(est::column_key(minus_one.get()));
        Ref col(ckey ? PyObject_GetItem(u.get(), ckey.get()) : nullptr);
        Ref ncol(col ? PyNumber_Negative(col.get()) : nullptr);
        if (!ncol || PyObject_SetItem(u.get(), ckey.get(), ncol.get()) < 0) return nullptr;
    }
    Ref c(est::np_fn("dot", u.get(), vh.get()));
    if (!c) return nullptr;
    {
        Ref s0(PySequence_GetItem(s.get(), 0)), s1(PySequence_GetItem(s.get(), 1)), s2(PySequence_GetItem(s.get(), 2));
        if (!s0 || !s1 || !s2) return nullptr;
        Ref lhs(PyNumber_Add(s1.get(), s2.get()));
        Ref tiny(PyFloat_FromDouble(1e-16));
        Ref rhs(tiny && lhs ? PyNumber_Multiply(tiny.get(), s0.get()) : nullptr);
        if (!rhs) return nullptr;
        const int degenerate = PyObject_RichCompareBool(lhs.get(), rhs.get(), Py_LT);
        if (degenerate < 0) return nullptr;
        if (degenerate && warn(kDegenerateMessage) < 0) return nullptr;
    }
    Ref rssd;
    {
        Ref two(PyLong_FromLong(2)), one(PyLong_FromLong(1));
        if (!two || !one) return nullptr;
        Ref b2(PyNumber_Power(b.get(), two.get(), Py_None));
        Ref a2(b2 ? PyNumber_Power(a.get(), two.get(), Py_None) : nullptr);
        Ref sq(a2 ? PyNumber_Add(b2.get(), a2.get()) : nullptr);
        Ref rows(sq ? est::call_attr_kw(g.np, "sum", "axis", one.get(), sq.get()) : nullptr);
        Ref wr(rows ? PyNumber_Multiply(w.get(), rows.get()) : nullptr);
        Ref total(wr ? est::np_fn("sum", wr.get()) : nullptr);
        Ref ssum(total ? est::np_fn("sum", s.get()) : nullptr);
        Ref twice(ssum ? PyNumber_Multiply(two.get(), ssum.get()) : nullptr);
        Ref diff(twice ? PyNumber_Subtract(total.get(), twice.get()) : nullptr);
        if (!diff) return nullptr;
        const int clamp = PyObject_RichCompareBool(zero.get(), diff.get(), Py_GT);
        if (clamp < 0) return nullptr;
        rssd.reset(est::np_fn("sqrt", clamp ? zero.get() : diff.get()));
        if (!rssd) return nullptr;
    }
    Ref third;
    if (p.sensitivity) {
        third.reset(sensitivity_composed(s.get(), bmat.get(), w.get()));
        if (!third) return nullptr;
    } else {
        third = Ref::borrow(Py_None);
    }
    Ref rotation;
    if (ns_is_native(F_from_matrix_orthogonal)) {
        // C as NumPy computed it, converted by the kernel.
        Ref cc(PyArray_FROMANY(c.get(), NPY_DOUBLE, 2, 2, NPY_ARRAY_CARRAY));
        if (!cc) return nullptr;
        rotation.reset(quat_of_matrix(array_data(cc.get())));
    } else {
        PyObject* const args[] = {c.get()};
        rotation.reset(ns_call(F_from_matrix_orthogonal, args, size_t{1}));
    }
    return finish(rotation.get(), rssd.get(), third.get());
}

// ---------------------------------------------------------------------------
// Primary-pair estimate

// Index of the smallest |x_k| (first on ties; a NaN wins as np.argmin
// lets it).
int argmin_abs(const double* x) {
    int best = 0;
    for (int k = 0; k < 3; ++k) {
        if (std::isnan(x[k])) return k;
    }
    for (int k = 1; k < 3; ++k)
        if (std::fabs(x[k]) < std::fabs(x[best])) best = k;
    return best;
}

inline double norm3(const double* x) { return std::sqrt((x[0] * x[0] + x[1] * x[1]) + x[2] * x[2]); }
inline double dot3(const double* x, const double* y) { return (x[0] * y[0] + x[1] * y[1]) + x[2] * y[2]; }

// A rotation axis perpendicular to unit direction a, zero where a has its
// smallest component: r[i-1] = a[i-2], r[i-2] = -a[i-1] (indices mod 3).
void perpendicular(const double* a, double* r) {
    const int i = argmin_abs(a);
    r[0] = r[1] = r[2] = 0.0;
    r[(i + 2) % 3] = a[(i + 1) % 3];
    r[(i + 1) % 3] = -a[(i + 2) % 3];
}

// Axis of the half-turn for nearly opposite unit directions a and b.  The
// cross product b x a is perpendicular to both in exact arithmetic, but its
// components carry rounding errors of about eps while its length is only
// sin(pi - theta): near pi its direction is mostly noise, and a half-turn
// about an axis that is not perpendicular to b does not reverse b (for
// directions opposite up to rounding the result can miss by a whole
// radian).  So the component along
// b is removed; when that leaves less than half of it, the cross product
// was pure noise (the directions are opposite to working accuracy) and the
// axis of the exactly opposite case is taken.
void half_turn_axis(const double* cross, double cross_norm, const double* a, const double* b, double* r) {
    if (cross_norm == 0) {
        perpendicular(a, r);
        return;
    }
    const double along = dot3(cross, b);
    for (int k = 0; k < 3; ++k) r[k] = cross[k] - along * b[k];
    if (norm3(r) < 0.5 * cross_norm) perpendicular(a, r);
}

// Rows of m applied to v: (m v)_j = (m_j0 v0 + m_j1 v1) + m_j2 v2.
inline void apply3(const double* m, const double* v, double* out) {
    for (int j = 0; j < 3; ++j) out[j] = (m[3 * j] * v[0] + m[3 * j + 1] * v[1]) + m[3 * j + 2] * v[2];
}

// The primary-pair estimate natively.
PyObject* primary_native(const Problem& p) {
    const Py_ssize_t ip = p.primary;
    double ap[3] = {p.av(ip, 0), p.av(ip, 1), p.av(ip, 2)};
    double bp[3] = {p.bv(ip, 0), p.bv(ip, 1), p.bv(ip, 2)};
    const double an = norm3(ap), bn = norm3(bp);
    if (an == 0 || bn == 0) {
        PyErr_SetString(PyExc_ValueError, kZeroPrimaryMessage);
        return nullptr;
    }
    for (int k = 0; k < 3; ++k) {
        ap[k] = ap[k] / an;
        bp[k] = bp[k] / bn;
    }
    double cross[3];
    kern::cross3(bp, ap, cross);
    const double cross_norm = norm3(cross);
    double theta = kern::vm::atan2(cross_norm, dot3(ap, bp));
    double q_flip[4] = {0.0, 0.0, 0.0, 1.0};
    if (kPi - theta < kTolerance) {
        // Nearly opposite: a half-turn first, then the small remainder.
        double r[3];
        half_turn_axis(cross, cross_norm, ap, bp, r);
        const double rn = norm3(r);
        double half[3];
        for (int k = 0; k < 3; ++k) half[k] = r[k] / rn * kPi;
        kern::rotvec_to_quat(half, q_flip);
        theta = kPi - theta;
        for (int k = 0; k < 3; ++k) cross[k] = -cross[k];
    }
    // Rotation vector of length theta along cross (|cross| = sin theta).
    double r[3];
    if (std::fabs(theta) < kTolerance) {
        const double theta2 = theta * theta;
        const double f = (1 + theta2 / 6) + ((theta2 * theta2) * 7) / 360;
        for (int k = 0; k < 3; ++k) r[k] = cross[k] * f;
    } else {
        const double sn = kern::vm::sin(theta);
        for (int k = 0; k < 3; ++k) r[k] = cross[k] * theta / sn;
    }
    double q_pri[4], q_opt[4];
    kern::rotvec_to_quat(r, q_pri);
    kern::compose(q_pri, q_flip, q_opt);

    double m[9];
    if (p.n > 1) {
        // The turn phi about the primary direction that maximises the
        // weighted agreement of the other pairs.
        kern::quat_to_matrix(q_opt, m);
        auto secondary = [&](std::ptrdiff_t k) { return k < ip ? k : k + 1; };
        const double sum_sin = kern::pairwise_sum(p.n - 1, [&](std::ptrdiff_t k) {
            const Py_ssize_t i = secondary(k);
            const double b[3] = {p.bv(i, 0), p.bv(i, 1), p.bv(i, 2)};
            const double a[3] = {p.av(i, 0), p.av(i, 1), p.av(i, 2)};
            double c[3], x[3];
            apply3(m, b, c);
            kern::cross3(c, a, x);
            return p.wv(i) * dot3(x, ap);
        });
        const double sum_cos = kern::pairwise_sum(p.n - 1, [&](std::ptrdiff_t k) {
            const Py_ssize_t i = secondary(k);
            const double b[3] = {p.bv(i, 0), p.bv(i, 1), p.bv(i, 2)};
            const double a[3] = {p.av(i, 0), p.av(i, 1), p.av(i, 2)};
            double c[3];
            apply3(m, b, c);
            return p.wv(i) * (dot3(c, a) - dot3(c, ap) * dot3(a, ap));
        });
        const double phi = kern::vm::atan2(sum_sin, sum_cos);
        const double turn[3] = {phi * ap[0], phi * ap[1], phi * ap[2]};
        double q_sec[4], q_prev[4] = {q_opt[0], q_opt[1], q_opt[2], q_opt[3]};
        kern::rotvec_to_quat(turn, q_sec);
        kern::compose(q_sec, q_prev, q_opt);
    }

    // rssd over all pairs with the infinite weight taken as 0 (a single
    // finite weight stays).
    kern::quat_to_matrix(q_opt, m);
    const bool zero_primary = p.n > 1 || (std::isinf(p.wv(0)) && p.wv(0) > 0);
    double col[3] = {0, 0, 0};
    for (Py_ssize_t i = 0; i < p.n; ++i) {
        const double w = (zero_primary && i == ip) ? 0.0 : p.wv(i);
        const double b[3] = {p.bv(i, 0), p.bv(i, 1), p.bv(i, 2)};
        double est[3];
        apply3(m, b, est);
        for (int k = 0; k < 3; ++k) {
            const double d = p.av(i, k) - est[k];
            col[k] += w * (d * d);
        }
    }
    Ref rssd(est::f64_scalar(std::sqrt((col[0] + col[1]) + col[2])));
    if (!rssd) return nullptr;
    ViewObject* qv = empty2(1, 4);
    if (!qv) return nullptr;
    Ref q_obj(reinterpret_cast<PyObject*>(qv));
    for (int k = 0; k < 4; ++k) at(qv, 0, k) = q_opt[k];
    Ref row(view_object_row(qv, 0));
    return finish(row.get(), rssd.get(), Py_None);
}

// from_rotvec(x) through the namespace, taken as a two-dimensional view.
int rotvec_view(PyObject* x, Ref& holder, View& out) {
    PyObject* const args[] = {x};
    holder.reset(ns_call(F_from_rotvec, args, size_t{1}));
    if (!holder) return -1;
    return acquire(holder.get(), 2, Access::ReadOnly, out);
}

// einsum('ij,ij->i', x, y)
PyObject* rowdot(PyObject* x, PyObject* y) {
    Ref s(PyUnicode_FromString("ij,ij->i"));
    if (!s) return nullptr;
    return est::np_fn("einsum", s.get(), x, y);
}

// Double value of a NumPy sum, as the host's float() takes it.
int sum_as_double(PyObject* x, double& out) {
    Ref s(est::np_fn("sum", x));
    if (!s) return -1;
    out = PyFloat_AsDouble(s.get());
    return (out == -1.0 && PyErr_Occurred()) ? -1 : 0;
}

// Euclidean norm of the first row of a fresh (1, 3) float64 array, on its
// raw values.
int first_row(PyObject* x, double* v) {
    Ref c(PyArray_FROMANY(x, NPY_DOUBLE, 1, 2, NPY_ARRAY_CARRAY));
    if (!c) return -1;
    if (PyArray_SIZE(arr(c)) < 3) {
        PyErr_SetString(PyExc_ValueError, "Expected primary vectors with 3 components.");
        return -1;
    }
    const double* d = array_data(c.get());
    v[0] = d[0];
    v[1] = d[1];
    v[2] = d[2];
    return 0;
}

// The primary-pair estimate composed from NumPy's routines and from
// from_rotvec and apply as bound in the module namespace.
PyObject* primary_composed(const Problem& p) {
    // Private copies: the functions called may be anyone's.
    Ref ac(PyArray_NewCopy(arr(p.a), NPY_KEEPORDER));
    Ref bc(ac ? PyArray_NewCopy(arr(p.b), NPY_KEEPORDER) : nullptr);
    if (!bc) return nullptr;
    Ref a(est::np_fn("atleast_2d", ac.get()));
    Ref b(a ? est::np_fn("atleast_2d", bc.get()) : nullptr);
    if (!b) return nullptr;
    Ref weights(weights_array(p));
    if (!weights) return nullptr;
    Ref is_inf;
    if (p.n == 1) {
        npy_intp one = 1;
        is_inf.reset(PyArray_New(&PyArray_Type, 1, &one, NPY_BOOL, nullptr, nullptr, 0, 0, nullptr));
        if (!is_inf) return nullptr;
        *static_cast<npy_bool*>(PyArray_DATA(arr(is_inf))) = 1;
    } else {
        is_inf.reset(est::np_fn("isposinf", weights.get()));
        if (!is_inf) return nullptr;
    }
    Ref a_pri(PyObject_GetItem(a.get(), is_inf.get()));
    Ref b_pri(a_pri ? PyObject_GetItem(b.get(), is_inf.get()) : nullptr);
    if (!b_pri) return nullptr;
    double av[3], bv[3];
    if (first_row(a_pri.get(), av) < 0 || first_row(b_pri.get(), bv) < 0) return nullptr;
    const double an = norm3(av), bn = norm3(bv);
    if (an == 0 || bn == 0) {
        PyErr_SetString(PyExc_ValueError, kZeroPrimaryMessage);
        return nullptr;
    }
    {
        Ref an_obj(PyFloat_FromDouble(an)), bn_obj(PyFloat_FromDouble(bn));
        if (!an_obj || !bn_obj) return nullptr;
        Ref t(PyNumber_InPlaceTrueDivide(a_pri.get(), an_obj.get()));
        if (!t) return nullptr;
        t.reset(PyNumber_InPlaceTrueDivide(b_pri.get(), bn_obj.get()));
        if (!t) return nullptr;
    }
    Ref a0(PySequence_GetItem(a_pri.get(), 0)), b0(PySequence_GetItem(b_pri.get(), 0));
    if (!a0 || !b0) return nullptr;
    Ref cross(est::np_fn("cross", b0.get(), a0.get()));
    if (!cross) return nullptr;
    double cv[3], au[3], bu[3];
    if (first_row(cross.get(), cv) < 0 || first_row(a0.get(), au) < 0 || first_row(b0.get(), bu) < 0)
        return nullptr;
    const double cross_norm = norm3(cv);
    double theta = kern::vm::atan2(cross_norm, dot3(au, bu));

    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return nullptr;
    Ref row_key(PyTuple_Pack(2, Py_None, all.get()));  // x[None, :]
    if (!row_key) return nullptr;

    Ref flip_holder;
    View q_flip;
    if (kPi - theta < kTolerance) {
        double rv[3];
        half_turn_axis(cv, cross_norm, au, bu, rv);
        Ref r(new_array(3));
        if (!r) return nullptr;
        for (int k = 0; k < 3; ++k) array_data(r.get())[k] = rv[k];
        Ref rn(est::linalg_fn("norm", r.get()));
        Ref unit(rn ? PyNumber_TrueDivide(r.get(), rn.get()) : nullptr);
        Ref pi(unit ? PyObject_GetAttrString(g.np, "pi") : nullptr);
        Ref half(pi ? PyNumber_Multiply(unit.get(), pi.get()) : nullptr);
        Ref key(half ? PyTuple_Pack(2, Py_None, Py_Ellipsis) : nullptr);
        Ref half2(key ? PyObject_GetItem(half.get(), key.get()) : nullptr);
        if (!half2 || rotvec_view(half2.get(), flip_holder, q_flip) < 0) return nullptr;
        theta = kPi - theta;
        cross.reset(PyNumber_Negative(cross.get()));
        if (!cross) return nullptr;
    } else {
        flip_holder.reset(new_array(1, 4));
        if (!flip_holder) return nullptr;
        double* d = array_data(flip_holder.get());
        d[0] = d[1] = d[2] = 0.0;
        d[3] = 1.0;
        if (acquire(flip_holder.get(), 2, Access::ReadOnly, q_flip) < 0) return nullptr;
    }
    Ref r;
    if (std::fabs(theta) < kTolerance) {
        const double theta2 = theta * theta;
        Ref f(PyFloat_FromDouble((1 + theta2 / 6) + ((theta2 * theta2) * 7) / 360));
        if (!f) return nullptr;
        r.reset(PyNumber_Multiply(cross.get(), f.get()));
    } else {
        Ref th(PyFloat_FromDouble(theta));
        Ref ct(th ? PyNumber_Multiply(cross.get(), th.get()) : nullptr);
        Ref sn(ct ? est::np_fn("sin", th.get()) : nullptr);
        if (sn) r.reset(PyNumber_TrueDivide(ct.get(), sn.get()));
    }
    if (!r) return nullptr;
    Ref r2(PyObject_GetItem(r.get(), row_key.get()));
    if (!r2) return nullptr;
    Ref pri_holder;
    View q_pri;
    if (rotvec_view(r2.get(), pri_holder, q_pri) < 0) return nullptr;
    Ref q_opt(est::compose_views(q_pri, q_flip));
    if (!q_opt) return nullptr;

    if (p.n > 1) {
        Ref not_inf(PyNumber_Invert(is_inf.get()));
        if (!not_inf) return nullptr;
        Ref a_sec(PyObject_GetItem(a.get(), not_inf.get()));
        Ref b_sec(a_sec ? PyObject_GetItem(b.get(), not_inf.get()) : nullptr);
        Ref w_sec(b_sec ? PyObject_GetItem(weights.get(), not_inf.get()) : nullptr);
        if (!w_sec) return nullptr;
        PyObject* const apply_args[] = {q_opt.get(), b_sec.get()};
        Ref c_sec(ns_call(F_apply, apply_args, size_t{2}));
        if (!c_sec) return nullptr;
        Ref cx(est::np_fn("cross", c_sec.get(), a_sec.get()));
        Ref sin_term(cx ? rowdot(cx.get(), a_pri.get()) : nullptr);
        Ref ca(sin_term ? rowdot(c_sec.get(), a_sec.get()) : nullptr);
        Ref cn(ca ? rowdot(c_sec.get(), a_pri.get()) : nullptr);
        Ref an2(cn ? rowdot(a_sec.get(), a_pri.get()) : nullptr);
        Ref prod(an2 ? PyNumber_Multiply(cn.get(), an2.get()) : nullptr);
        Ref cos_term(prod ? PyNumber_Subtract(ca.get(), prod.get()) : nullptr);
        Ref ws(cos_term ? PyNumber_Multiply(w_sec.get(), sin_term.get()) : nullptr);
        Ref wc(ws ? PyNumber_Multiply(w_sec.get(), cos_term.get()) : nullptr);
        if (!wc) return nullptr;
        double ssin, scos;
        if (sum_as_double(ws.get(), ssin) < 0 || sum_as_double(wc.get(), scos) < 0) return nullptr;
        const double phi = kern::vm::atan2(ssin, scos);
        Ref phi_obj(PyFloat_FromDouble(phi));
        Ref a00(phi_obj ? PySequence_GetItem(a_pri.get(), 0) : nullptr);
        Ref turn(a00 ? PyNumber_Multiply(phi_obj.get(), a00.get()) : nullptr);
        Ref turn2(turn ? PyObject_GetItem(turn.get(), row_key.get()) : nullptr);
        if (!turn2) return nullptr;
        Ref sec_holder;
        View q_sec, q_prev;
        if (rotvec_view(turn2.get(), sec_holder, q_sec) < 0) return nullptr;
        if (acquire(q_opt.get(), 2, Access::ReadOnly, q_prev) < 0) return nullptr;
        Ref next(est::compose_views(q_sec, q_prev));
        if (!next) return nullptr;
        q_prev.reset();
        q_opt = std::move(next);
    }

    Ref w_zero(PyArray_NewCopy(arr(weights), NPY_KEEPORDER));
    if (!w_zero) return nullptr;
    bool zero_primary = p.n > 1;
    if (!zero_primary) {
        Ref w0(PySequence_GetItem(weights.get(), 0));
        Ref pinf(w0 ? est::np_fn("isposinf", w0.get()) : nullptr);
        if (!pinf) return nullptr;
        const int t = PyObject_IsTrue(pinf.get());
        if (t < 0) return nullptr;
        zero_primary = t;
    }
    if (zero_primary) {
        Ref zero(PyLong_FromLong(0));
        if (!zero || PyObject_SetItem(w_zero.get(), is_inf.get(), zero.get()) < 0) return nullptr;
    }
    PyObject* const apply_args[] = {q_opt.get(), b.get()};
    Ref a_est(ns_call(F_apply, apply_args, size_t{2}));
    if (!a_est) return nullptr;
    Ref two(PyLong_FromLong(2));
    Ref d(two ? PyNumber_Subtract(a.get(), a_est.get()) : nullptr);
    Ref d2(d ? PyNumber_Power(d.get(), two.get(), Py_None) : nullptr);
    Ref wd2(d2 ? PyNumber_MatrixMultiply(w_zero.get(), d2.get()) : nullptr);
    Ref total(wd2 ? est::np_fn("sum", wd2.get()) : nullptr);
    Ref rssd(total ? est::np_fn("sqrt", total.get()) : nullptr);
    if (!rssd) return nullptr;
    Ref row(view_object_row(reinterpret_cast<ViewObject*>(q_opt.get()), 0));
    return finish(row.get(), rssd.get(), Py_None);
}

}  // namespace

PyObject* align_vectors(Call& call) {
    Problem p;
    p.a.reset(to_double(call.obj(0)));
    if (!p.a) return nullptr;
    p.b.reset(to_double(call.obj(1)));
    if (!p.b) return nullptr;
    PyObject* weights = call.obj(2);
    p.sensitivity = call.flag(3);

    // Shapes after np.atleast_2d; the messages quote those before it.
    PyArrayObject* a = arr(p.a);
    PyArrayObject* b = arr(p.b);
    auto promoted = [](PyArrayObject* x, npy_intp* dims) {
        const int nd = PyArray_NDIM(x);
        if (nd == 0) {
            dims[0] = dims[1] = 1;
            return 2;
        }
        if (nd == 1) {
            dims[0] = 1;
            dims[1] = PyArray_DIMS(x)[0];
            return 2;
        }
        for (int i = 0; i < nd; ++i) dims[i] = PyArray_DIMS(x)[i];
        return nd;
    };
    npy_intp adims[NPY_MAXDIMS] = {}, bdims[NPY_MAXDIMS] = {};
    const int and_ = promoted(a, adims), bnd = promoted(b, bdims);
    if (adims[and_ - 1] != 3) {
        Ref s(shape_of(a));
        if (s) PyErr_Format(PyExc_ValueError, "Expected input `a` to have shape (3,) or (N, 3), got %S", s.get());
        return nullptr;
    }
    if (bdims[bnd - 1] != 3) {
        Ref s(shape_of(b));
        if (s) PyErr_Format(PyExc_ValueError, "Expected input `b` to have shape (3,) or (N, 3), got %S", s.get());
        return nullptr;
    }
    bool same = and_ == bnd;
    for (int i = 0; same && i < and_; ++i) same = adims[i] == bdims[i];
    if (!same) {
        Ref sa(shape_of(a)), sb(sa ? shape_of(b) : nullptr);
        if (sb)
            PyErr_Format(PyExc_ValueError,
                         "Expected inputs `a` and `b` to have same shapes, got %S and %S respectively.", sa.get(),
                         sb.get());
        return nullptr;
    }
    p.n = adims[0];
    p.nd = and_;

    if (weights != Py_None) {
        p.w.reset(to_double(weights));
        if (!p.w) return nullptr;
        PyArrayObject* w = arr(p.w);
        if (PyArray_NDIM(w) != 1) {
            Ref s(shape_of(w));
            if (s) PyErr_Format(PyExc_ValueError, "Expected `weights` to be 1 dimensional, got shape %S.", s.get());
            return nullptr;
        }
        p.wn = PyArray_DIMS(w)[0];
        if (p.n > 1 && p.wn != p.n) {
            PyErr_Format(PyExc_ValueError,
                         "Expected `weights` to have number of values equal to number of input vectors, got %zd "
                         "values and %zd vectors.",
                         p.wn, p.n);
            return nullptr;
        }
        p.wd = PyArray_BYTES(w);
        p.ws = PyArray_STRIDES(w)[0];
        bool negative = false;
        for (Py_ssize_t i = 0; i < p.wn; ++i) negative |= p.wv(i) < 0;
        if (negative) {
            PyErr_SetString(PyExc_ValueError, "`weights` may not contain negative values");
            return nullptr;
        }
    } else {
        p.wn = p.n;
    }

    Py_ssize_t n_inf = 0;
    if (p.n == 1) {
        n_inf = 1;
        p.primary = 0;
    } else if (p.wd) {
        for (Py_ssize_t i = 0; i < p.wn; ++i) {
            const double w = p.wv(i);
            if (std::isinf(w) && w > 0) {
                if (n_inf == 0) p.primary = i;
                ++n_inf;
            }
        }
    }
    if (n_inf > 1) {
        PyErr_SetString(PyExc_ValueError, "Only one infinite weight is allowed");
        return nullptr;
    }
    if (p.nd == 2) {
        promoted_strides(a, p.ad, p.ars, p.acs);
        promoted_strides(b, p.bd, p.brs, p.bcs);
    }
    if (n_inf == 1) {
        if (p.sensitivity) {
            PyErr_SetString(PyExc_ValueError, kSensitivityMessage);
            return nullptr;
        }
        if (p.nd != 2) {
            Ref s(shape_of(a));
            if (s) PyErr_Format(PyExc_ValueError, "Expected input `a` to have shape (3,) or (N, 3), got %S", s.get());
            return nullptr;
        }
        const bool native = ns_is_native(F_from_rotvec) && ns_is_native(F_apply) && p.wn == p.n &&
            vectors_bounded(p) && (p.n == 1 ? !(p.wv(0) > kWeightBound) || std::isinf(p.wv(0)) : weights_bounded(p));
        return native ? primary_native(p) : primary_composed(p);
    }
    const bool native = p.nd == 2 && p.n >= 2 && vectors_bounded(p) && weights_bounded(p);
    return native ? ordinary_native(p) : ordinary_composed(p);
}

}  // namespace gk::fn
