// reduce: for every rotation p the left and right group elements l, r that
// make l ⊗ p ⊗ r the smallest rotation (largest |w|), the composed
// rotations and the chosen indices.
//
// For plain (L, 4) / (R, 4) float64 groups with finite, moderate values the
// scores are computed natively one input rotation at a time (no L x P x R
// array), with the very operations of the tensor formulation and its
// first-maximum rule.  Everything else takes the composed path (NumPy's
// einsum, argmax and fancy indexing), whose errors are the documented ones.
#include <cmath>
#include <cstddef>
#include <vector>

#include "functions.h"
#include "glue/arrays.h"
#include "glue/natives.h"
#include "glue/results.h"
#include "host.h"
#include "kernels/quat.h"
#include "kernels/reduce_scores.h"
#include "kernels/rows.h"

namespace gk::fn {

namespace {

// The name reduce's native path stands in for: its identity row.
constexpr host::NativeNames kNativeNames{F_reduce, F_identity};

// Triple products of components up to this size cannot overflow.
constexpr double kBound = 1e100;

// identity(1), through the module namespace unless still our own.
PyObject* identity_one() {
    const int native = host::natives_intact(kNativeNames);
    if (native < 0) return nullptr;
    if (native) return ops::identity_rows(1);
    Ref one(PyLong_FromLong(1));
    if (!one) return nullptr;
    PyObject* const args[] = {one.get()};
    return host::ns_call(F_identity, args, size_t{1});
}

// A group the native path reads: an exact float64 ndarray (N >= 1, 4).
bool plain_group(PyObject* o) {
    if (!PyArray_CheckExact(o)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    return PyArray_NDIM(a) == 2 && PyArray_DESCR(a)->type_num == NPY_DOUBLE && PyArray_ISNOTSWAPPED(a) &&
        PyArray_ISALIGNED(a) && PyArray_DIMS(a)[0] >= 1 && PyArray_DIMS(a)[1] == 4;
}

kern::StridedQuats strided(PyObject* o) {
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    return {PyArray_BYTES(a), PyArray_STRIDES(a)[0], PyArray_STRIDES(a)[1], PyArray_DIMS(a)[0]};
}

bool bounded(const kern::StridedQuats& q) {
    bool ok = true;
    for (std::ptrdiff_t i = 0; i < q.n; ++i)
        for (int j = 0; j < 4; ++j) ok &= std::fabs(q.at(i, j)) <= kBound;
    return ok;
}

// (q[:, -1], q[:, :-1]) of np.atleast_2d(q).
int split_rotation(PyObject* q, Ref& scalar, Ref& vector) {
    Ref q2(host::np("atleast_2d", q));
    if (!q2) return -1;
    Ref last(PyLong_FromLong(-1));
    if (!last) return -1;
    Ref key(glue::column_key(last.get()));
    if (!key) return -1;
    scalar.reset(PyObject_GetItem(q2.get(), key.get()));
    if (!scalar) return -1;
    Ref upto(PySlice_New(nullptr, last.get(), nullptr));
    if (!upto) return -1;
    Ref vkey(glue::column_key(upto.get()));
    if (!vkey) return -1;
    vector.reset(PyObject_GetItem(q2.get(), vkey.get()));
    return vector ? 0 : -1;
}

PyObject* einsum(const char* subscripts, PyObject* a, PyObject* b, PyObject* c, PyObject* d = nullptr) {
    Ref s(PyUnicode_FromString(subscripts));
    if (!s) return nullptr;
    if (d) return host::np("einsum", s.get(), a, b, c, d);
    return host::np("einsum", s.get(), a, b, c);
}

// The tensor formulation with NumPy's routines, then the composition of the
// winners; `quat` is handed over as its view object.
PyObject* reduce_composed(View& quat, PyObject* left, PyObject* right) {
    Ref e(new_array(3, 3, 3));
    if (!e) return nullptr;
    {
        double* t = array_data(e.get());
        for (int i = 0; i < 27; ++i) t[i] = 0.0;
        t[0 * 9 + 1 * 3 + 2] = 1;
        t[1 * 9 + 2 * 3 + 0] = 1;
        t[2 * 9 + 0 * 3 + 1] = 1;
        t[0 * 9 + 2 * 3 + 1] = -1;
        t[2 * 9 + 1 * 3 + 0] = -1;
        t[1 * 9 + 0 * 3 + 2] = -1;
    }
    // The split gets the argument's view object; the composition below reads
    // the same storage through a view of that object.
    Ref quat_obj(view_object_from(quat));
    if (!quat_obj) return nullptr;
    Ref ps, pv, ls, lv, rs, rv;
    if (split_rotation(quat_obj.get(), ps, pv) < 0 || split_rotation(left, ls, lv) < 0 ||
        split_rotation(right, rs, rv) < 0)
        return nullptr;
    Ref t1(einsum("i,j,k", ls.get(), ps.get(), rs.get()));
    if (!t1) return nullptr;
    Ref t2(einsum("i,jx,kx", ls.get(), pv.get(), rv.get()));
    if (!t2) return nullptr;
    Ref t3(einsum("ix,j,kx", lv.get(), ps.get(), rv.get()));
    if (!t3) return nullptr;
    Ref t4(einsum("ix,jx,k", lv.get(), pv.get(), rs.get()));
    if (!t4) return nullptr;
    Ref t5(einsum("xyz,ix,jy,kz", e.get(), lv.get(), pv.get(), rv.get()));
    if (!t5) return nullptr;
    Ref w(PyNumber_Subtract(t1.get(), t2.get()));
    if (!w) return nullptr;
    for (PyObject* t : {t3.get(), t4.get(), t5.get()}) {
        w.reset(PyNumber_Subtract(w.get(), t));
        if (!w) return nullptr;
    }
    Ref qs(host::np("abs", w.get()));
    if (!qs) return nullptr;

    Ref shape(PyObject_GetAttrString(qs.get(), "shape"));
    if (!shape) return nullptr;
    Ref p_count(PySequence_GetItem(shape.get(), 1));
    if (!p_count) return nullptr;
    Ref one(PyLong_FromLong(1)), zero(PyLong_FromLong(0)), minus_one(PyLong_FromLong(-1));
    if (!one || !zero || !minus_one) return nullptr;
    Ref moved(host::np("moveaxis", qs.get(), one.get(), zero.get()));
    if (!moved) return nullptr;
    Ref flat_shape(PyTuple_Pack(2, p_count.get(), minus_one.get()));
    if (!flat_shape) return nullptr;
    qs.reset(host::np("reshape", moved.get(), flat_shape.get()));
    if (!qs) return nullptr;
    const Py_ssize_t rows = PyObject_Length(qs.get());
    if (rows < 0) return nullptr;
    Ref rows_obj(PyLong_FromSsize_t(rows));
    if (!rows_obj) return nullptr;
    Ref again_shape(PyTuple_Pack(2, rows_obj.get(), minus_one.get()));
    if (!again_shape) return nullptr;
    Ref again(host::np("reshape", qs.get(), again_shape.get()));
    if (!again) return nullptr;
    Ref axis_kw(host::kwnames("axis"));
    Ref max_ind(axis_kw ? host::np_kw("argmax", axis_kw.get(), again.get(), one.get()) : nullptr);
    if (!max_ind) return nullptr;
    const Py_ssize_t r_count = PyObject_Length(rv.get());
    if (r_count < 0) return nullptr;
    Ref r_obj(PyLong_FromSsize_t(r_count));
    if (!r_obj) return nullptr;
    Ref left_best(PyNumber_FloorDivide(max_ind.get(), r_obj.get()));
    if (!left_best) return nullptr;
    Ref right_best(PyNumber_Remainder(max_ind.get(), r_obj.get()));
    if (!right_best) return nullptr;
    Ref lsel(PyObject_GetItem(left, left_best.get()));
    if (!lsel) return nullptr;
    Ref rsel(PyObject_GetItem(right, right_best.get()));
    if (!rsel) return nullptr;

    // _compose_quat(left, _compose_quat(quat, right)): the outer call's
    // first argument is converted first.
    View lview, rview;
    if (acquire(lsel.get(), 2, Access::ReadOnly, lview) < 0) return nullptr;
    if (acquire(rsel.get(), 2, Access::ReadOnly, rview) < 0) return nullptr;
    View qview;
    if (acquire(quat_obj.get(), 2, Access::ReadOnly, qview) < 0) return nullptr;
    Ref inner(glue::compose_views(qview, rview, glue::ComposeErrors::Shapes));
    if (!inner) return nullptr;
    View iview;
    if (acquire(inner.get(), 2, Access::ReadOnly, iview) < 0) return nullptr;
    Ref reduced(glue::compose_views(lview, iview, glue::ComposeErrors::Shapes));
    if (!reduced) return nullptr;
    return PyTuple_Pack(3, reduced.get(), left_best.get(), right_best.get());
}

}  // namespace

PyObject* reduce(args::reduce in) {
    View& quat = in.quat();
    PyObject* left_arg = in.left();
    PyObject* right_arg = in.right();
    if (left_arg == Py_None && right_arg == Py_None) {
        Ref q(view_object_from(quat));
        if (!q) return nullptr;
        return PyTuple_Pack(3, q.get(), Py_None, Py_None);
    }
    Ref left = Ref::borrow(left_arg), right = Ref::borrow(right_arg);
    if (right_arg == Py_None) {
        right.reset(identity_one());
        if (!right) return nullptr;
    } else if (left_arg == Py_None) {
        left.reset(identity_one());
        if (!left) return nullptr;
    }

    const Py_ssize_t P = quat.rows();
    const bool native = P >= 1 && quat.cols() == 4 && plain_group(left.get()) && plain_group(right.get());
    if (!native) return reduce_composed(quat, left.get(), right.get());
    const kern::StridedQuats q{quat.data, quat.strides[0], quat.strides[1], P};
    const kern::StridedQuats l = strided(left.get()), r = strided(right.get());

    // The results are allocated before any row is read: a row count beyond
    // memory (zero strides make such inputs cheap) fails at once.
    npy_intp dims[1] = {P};
    Ref left_best(new_array(1, dims, NPY_INTP));
    if (!left_best) return nullptr;
    Ref right_best(new_array(1, dims, NPY_INTP));
    if (!right_best) return nullptr;
    Ref reduced(empty2(P, 4));
    if (!reduced) return nullptr;
    std::vector<double> scratch;
    try {
        scratch.resize(static_cast<size_t>(5 * r.n));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    if (!bounded(q) || !bounded(l) || !bounded(r)) return reduce_composed(quat, left.get(), right.get());
    // The kernel writes the indices as ptrdiff_t into NumPy's index type
    // (what np.argmax gives), which has its width on every target.
    static_assert(sizeof(std::ptrdiff_t) == sizeof(npy_intp), "reduce's index results are NPY_INTP arrays");
    auto* lb = static_cast<std::ptrdiff_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(left_best.get())));
    auto* rb = static_cast<std::ptrdiff_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(right_best.get())));
    kern::row_kernels().reduce_best(q, l, r, scratch.data(), lb, rb);

    // left[left_best] ⊗ (p ⊗ right[right_best]), row by row.
    double* o = view_data(reduced.get());
    for (Py_ssize_t j = 0; j < P; ++j, o += 4) {
        double p4[4], l4[4], r4[4], pr[4];
        for (int c = 0; c < 4; ++c) {
            p4[c] = q.at(j, c);
            l4[c] = l.at(lb[j], c);
            r4[c] = r.at(rb[j], c);
        }
        kern::compose(p4, r4, pr);
        kern::compose(l4, pr, o);
    }
    return PyTuple_Pack(3, reduced.get(), left_best.get(), right_best.get());
}

}  // namespace gk::fn
