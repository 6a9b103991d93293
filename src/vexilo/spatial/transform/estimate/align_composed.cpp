// The composed estimators of align_vectors: NumPy's routines and the
// functions bound in the module namespace, whose results, warnings and
// errors they then carry.  They run whenever the native estimates cannot
// promise the same (values not finite or very large, no pairs, inputs of
// more than two dimensions, rebound names).
#include <cmath>

#include "estimate/align_problem.h"
#include "kernels/vmath.h"

namespace gk::fn::align {

namespace {

// from_rotvec(x) through the namespace, taken as a two-dimensional view.
int rotvec_view(PyObject* x, Ref& holder, View& out) {
    PyObject* const args[] = {x};
    holder.reset(host::ns_call(F_from_rotvec, args, size_t{1}));
    if (!holder) return -1;
    return acquire(holder.get(), 2, Access::ReadOnly, out);
}

// einsum('ij,ij->i', x, y)
PyObject* rowdot(PyObject* x, PyObject* y) {
    Ref s(PyUnicode_FromString("ij,ij->i"));
    if (!s) return nullptr;
    return host::np("einsum", s.get(), x, y);
}

// Double value of a NumPy sum, as the host's float() takes it.
int sum_as_double(PyObject* x, double& out) {
    Ref s(host::np("sum", x));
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

}  // namespace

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
    Ref entered(host::method(state.get(), "__enter__"));
    if (!entered) return nullptr;

    Ref result;
    {
        Ref mean(host::np("mean", weights));
        Ref factor(mean ? PyNumber_TrueDivide(mean.get(), zeta.get()) : nullptr);
        Ref three(factor ? PyLong_FromLong(3) : nullptr);
        Ref eye(three ? host::np("eye", three.get()) : nullptr);
        Ref keye(eye ? PyNumber_Multiply(kappa.get(), eye.get()) : nullptr);
        Ref bt(keye ? PyObject_GetAttrString(bmat, "T") : nullptr);
        Ref bbt(bt ? host::np("dot", bmat, bt.get()) : nullptr);
        Ref sum(bbt ? PyNumber_Add(keye.get(), bbt.get()) : nullptr);
        if (sum) result.reset(PyNumber_Multiply(factor.get(), sum.get()));
    }
    if (!result) {
        // Leave the block with the exception passing through it.
        Ref t, v, b;
        fetch_normalized(t, v, b);
        Ref exited(
            host::method(state.get(), "__exit__", t ? t.get() : Py_None, v ? v.get() : Py_None, b ? b.get() : Py_None));
        if (!exited) return nullptr;
        PyErr_Restore(t.release(), v.release(), b.release());
        return nullptr;
    }
    Ref exited(host::method(state.get(), "__exit__", Py_None, Py_None, Py_None));
    if (!exited) return nullptr;
    return result.release();
}

// The ordinary estimate with NumPy's routines (values that are not finite
// or very large, no pairs, inputs of more than two dimensions).
PyObject* ordinary_composed(const Problem& p) {
    Ref w(weights_array(p));
    if (!w) return nullptr;
    Ref a(host::np("atleast_2d", p.a.get()));
    if (!a) return nullptr;
    Ref b(host::np("atleast_2d", p.b.get()));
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
    Ref bmat(host::np("einsum", subscripts.get(), wa.get(), b.get()));
    if (!bmat) return nullptr;
    const int finite = glue::all_finite_for_svd(bmat.get());
    if (finite < 0) return nullptr;
    if (!finite) {
        Ref linalg(PyObject_GetAttrString(g.np, "linalg"));
        Ref err(linalg ? PyObject_GetAttrString(linalg.get(), "LinAlgError") : nullptr);
        if (err) PyErr_SetString(err.get(), "SVD did not converge");
        return nullptr;
    }
    Ref usv(host::linalg("svd", bmat.get()));
    if (!usv) return nullptr;
    Ref u(PySequence_GetItem(usv.get(), 0)), s(PySequence_GetItem(usv.get(), 1)), vh(PySequence_GetItem(usv.get(), 2));
    if (!u || !s || !vh) return nullptr;
    Ref uvh(host::np("dot", u.get(), vh.get()));
    if (!uvh) return nullptr;
    Ref det(host::linalg("det", uvh.get()));
    if (!det) return nullptr;
    Ref zero(PyLong_FromLong(0)), minus_one(PyLong_FromLong(-1));
    if (!zero || !minus_one) return nullptr;
    const int reflect = PyObject_RichCompareBool(det.get(), zero.get(), Py_LT);
    if (reflect < 0) return nullptr;
    if (reflect) {
        Ref last(PySequence_GetItem(s.get(), -1));
        Ref neg(last ? PyNumber_Negative(last.get()) : nullptr);
        if (!neg || PyObject_SetItem(s.get(), minus_one.get(), neg.get()) < 0) return nullptr;
        Ref ckey(glue::column_key(minus_one.get()));
        Ref col(ckey ? PyObject_GetItem(u.get(), ckey.get()) : nullptr);
        Ref ncol(col ? PyNumber_Negative(col.get()) : nullptr);
        if (!ncol || PyObject_SetItem(u.get(), ckey.get(), ncol.get()) < 0) return nullptr;
    }
    Ref c(host::np("dot", u.get(), vh.get()));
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
        if (degenerate && host::warn(kDegenerateMessage) < 0) return nullptr;
    }
    Ref rssd;
    {
        Ref two(PyLong_FromLong(2)), one(PyLong_FromLong(1));
        if (!two || !one) return nullptr;
        Ref b2(PyNumber_Power(b.get(), two.get(), Py_None));
        Ref a2(b2 ? PyNumber_Power(a.get(), two.get(), Py_None) : nullptr);
        Ref sq(a2 ? PyNumber_Add(b2.get(), a2.get()) : nullptr);
        Ref axis_kw(sq ? host::kwnames("axis") : nullptr);
        Ref rows(axis_kw ? host::np_kw("sum", axis_kw.get(), sq.get(), one.get()) : nullptr);
        Ref wr(rows ? PyNumber_Multiply(w.get(), rows.get()) : nullptr);
        Ref total(wr ? host::np("sum", wr.get()) : nullptr);
        Ref ssum(total ? host::np("sum", s.get()) : nullptr);
        Ref twice(ssum ? PyNumber_Multiply(two.get(), ssum.get()) : nullptr);
        Ref diff(twice ? PyNumber_Subtract(total.get(), twice.get()) : nullptr);
        if (!diff) return nullptr;
        const int clamp = PyObject_RichCompareBool(zero.get(), diff.get(), Py_GT);
        if (clamp < 0) return nullptr;
        rssd.reset(host::np("sqrt", clamp ? zero.get() : diff.get()));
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
    const int native = host::natives_intact(kOrdinaryNames);
    if (native < 0) return nullptr;
    double cv[9];
    bool one_matrix = false;
    if (native) {
        // C as NumPy computed it, converted by the kernel; its values are
        // copied out while its shape is known to be (3, 3).
        Ref cc(PyArray_FROMANY(c.get(), NPY_DOUBLE, 2, 2, NPY_ARRAY_CARRAY));
        if (!cc) return nullptr;
        one_matrix = PyArray_DIM(arr(cc), 0) == 3 && PyArray_DIM(arr(cc), 1) == 3;
        if (one_matrix)
            for (int i = 0; i < 9; ++i) cv[i] = array_data(cc.get())[i];
    }
    if (one_matrix) {
        rotation.reset(quat_of_matrix(cv));
    } else {
        PyObject* const args[] = {c.get()};
        rotation.reset(host::ns_call(F_from_matrix_orthogonal, args, size_t{1}));
    }
    return finish(rotation.get(), rssd.get(), third.get());
}

// The primary-pair estimate composed from NumPy's routines and from
// from_rotvec and apply as bound in the module namespace.
PyObject* primary_composed(const Problem& p) {
    // Private copies: the functions called may be anyone's.
    Ref ac(PyArray_NewCopy(arr(p.a), NPY_KEEPORDER));
    Ref bc(ac ? PyArray_NewCopy(arr(p.b), NPY_KEEPORDER) : nullptr);
    if (!bc) return nullptr;
    Ref a(host::np("atleast_2d", ac.get()));
    Ref b(a ? host::np("atleast_2d", bc.get()) : nullptr);
    if (!b) return nullptr;
    Ref weights(weights_array(p));
    if (!weights) return nullptr;
    Ref is_inf;
    if (p.n == 1) {
        npy_intp one = 1;
        is_inf.reset(new_array(1, &one, NPY_BOOL));
        if (!is_inf) return nullptr;
        *static_cast<npy_bool*>(PyArray_DATA(arr(is_inf))) = 1;
    } else {
        is_inf.reset(host::np("isposinf", weights.get()));
        if (!is_inf) return nullptr;
    }
    Ref a_pri(PyObject_GetItem(a.get(), is_inf.get()));
    Ref b_pri(a_pri ? PyObject_GetItem(b.get(), is_inf.get()) : nullptr);
    if (!b_pri) return nullptr;
    double av[3], bv[3];
    if (first_row(a_pri.get(), av) < 0 || first_row(b_pri.get(), bv) < 0) return nullptr;
    const double an = kern::norm3(av), bn = kern::norm3(bv);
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
    Ref cross(host::np("cross", b0.get(), a0.get()));
    if (!cross) return nullptr;
    double cv[3], au[3], bu[3];
    if (first_row(cross.get(), cv) < 0 || first_row(a0.get(), au) < 0 || first_row(b0.get(), bu) < 0) return nullptr;
    const double cross_norm = kern::norm3(cv);
    double theta = kern::vm::atan2(cross_norm, kern::dot3(au, bu));

    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return nullptr;
    Ref row_key(PyTuple_Pack(2, Py_None, all.get()));  // x[None, :]
    if (!row_key) return nullptr;

    Ref flip_holder;
    View q_flip;
    if (kern::kPi - theta < kern::kAlignTolerance) {
        double rv[3];
        kern::half_turn_axis(cv, cross_norm, au, bu, rv);
        Ref r(new_array(3));
        if (!r) return nullptr;
        for (int k = 0; k < 3; ++k) array_data(r.get())[k] = rv[k];
        Ref rn(host::linalg("norm", r.get()));
        Ref unit(rn ? PyNumber_TrueDivide(r.get(), rn.get()) : nullptr);
        Ref pi(unit ? PyObject_GetAttrString(g.np, "pi") : nullptr);
        Ref half(pi ? PyNumber_Multiply(unit.get(), pi.get()) : nullptr);
        Ref key(half ? PyTuple_Pack(2, Py_None, Py_Ellipsis) : nullptr);
        Ref half2(key ? PyObject_GetItem(half.get(), key.get()) : nullptr);
        if (!half2 || rotvec_view(half2.get(), flip_holder, q_flip) < 0) return nullptr;
        theta = kern::kPi - theta;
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
    if (std::fabs(theta) < kern::kAlignTolerance) {
        const double theta2 = theta * theta;
        Ref f(PyFloat_FromDouble((1 + theta2 / 6) + ((theta2 * theta2) * 7) / 360));
        if (!f) return nullptr;
        r.reset(PyNumber_Multiply(cross.get(), f.get()));
    } else {
        Ref th(PyFloat_FromDouble(theta));
        Ref ct(th ? PyNumber_Multiply(cross.get(), th.get()) : nullptr);
        Ref sn(ct ? host::np("sin", th.get()) : nullptr);
        if (sn) r.reset(PyNumber_TrueDivide(ct.get(), sn.get()));
    }
    if (!r) return nullptr;
    Ref r2(PyObject_GetItem(r.get(), row_key.get()));
    if (!r2) return nullptr;
    Ref pri_holder;
    View q_pri;
    if (rotvec_view(r2.get(), pri_holder, q_pri) < 0) return nullptr;
    Ref q_opt(glue::compose_views(q_pri, q_flip, glue::ComposeErrors::Shapes));
    if (!q_opt) return nullptr;

    if (p.n > 1) {
        Ref not_inf(PyNumber_Invert(is_inf.get()));
        if (!not_inf) return nullptr;
        Ref a_sec(PyObject_GetItem(a.get(), not_inf.get()));
        Ref b_sec(a_sec ? PyObject_GetItem(b.get(), not_inf.get()) : nullptr);
        Ref w_sec(b_sec ? PyObject_GetItem(weights.get(), not_inf.get()) : nullptr);
        if (!w_sec) return nullptr;
        PyObject* const apply_args[] = {q_opt.get(), b_sec.get()};
        Ref c_sec(host::ns_call(F_apply, apply_args, size_t{2}));
        if (!c_sec) return nullptr;
        Ref cx(host::np("cross", c_sec.get(), a_sec.get()));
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
        Ref next(glue::compose_views(q_sec, q_prev, glue::ComposeErrors::Shapes));
        if (!next) return nullptr;
        q_prev.reset();
        q_opt = std::move(next);
    }

    Ref w_zero(PyArray_NewCopy(arr(weights), NPY_KEEPORDER));
    if (!w_zero) return nullptr;
    bool zero_primary = p.n > 1;
    if (!zero_primary) {
        Ref w0(PySequence_GetItem(weights.get(), 0));
        Ref pinf(w0 ? host::np("isposinf", w0.get()) : nullptr);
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
    Ref a_est(host::ns_call(F_apply, apply_args, size_t{2}));
    if (!a_est) return nullptr;
    Ref two(PyLong_FromLong(2));
    Ref d(two ? PyNumber_Subtract(a.get(), a_est.get()) : nullptr);
    Ref d2(d ? PyNumber_Power(d.get(), two.get(), Py_None) : nullptr);
    Ref wd2(d2 ? PyNumber_MatrixMultiply(w_zero.get(), d2.get()) : nullptr);
    Ref total(wd2 ? host::np("sum", wd2.get()) : nullptr);
    Ref rssd(total ? host::np("sqrt", total.get()) : nullptr);
    if (!rssd) return nullptr;
    Ref row(view_object_row(q_opt.get(), 0));
    return finish(row.get(), rssd.get(), Py_None);
}

}  // namespace gk::fn::align
