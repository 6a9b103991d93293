// Helpers shared by the function bodies: NumPy's own array conversions (so
// that their errors and warnings are NumPy's), shape texts for messages, the
// width checks of quaternion arguments and the broadcasting product of views.
#pragma once
#include <cmath>

#include "host.h"
#include "kernels/rows.h"

namespace gk::glue {

// True for a float64 array of native byte order, aligned, of exactly the
// ndarray type: such an array can be read in place.
inline bool is_plain_double_array(PyObject* obj) {
    if (!PyArray_CheckExact(obj)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(obj);
    return PyArray_DESCR(a)->type_num == NPY_DOUBLE && PyArray_ISNOTSWAPPED(a) && PyArray_ISALIGNED(a);
}

// np.asarray(obj, dtype=float) (copy=false) or np.array(obj, dtype=float)
// (copy=true): a base-class float64 array, cast like NumPy casts there.
inline PyObject* to_double_array(PyObject* obj, bool copy) {
    if (!copy && PyArray_CheckExact(obj)) {
        auto* a = reinterpret_cast<PyArrayObject*>(obj);
        if (PyArray_DESCR(a)->type_num == NPY_DOUBLE && PyArray_ISNOTSWAPPED(a)) return Py_NewRef(obj);
    }
    int flags = NPY_ARRAY_FORCECAST | NPY_ARRAY_ENSUREARRAY;
    if (copy) flags |= NPY_ARRAY_ENSURECOPY;
    return PyArray_FromAny(obj, PyArray_DescrFromType(NPY_DOUBLE), 0, 0, flags, nullptr);
}

// np.array(obj, dtype=float) for reading only: a float64 array that can be
// read in place is used as it is, anything else is converted (cast like
// NumPy casts there) into a new aligned one.
inline PyObject* to_readable_double_array(PyObject* obj) {
    if (is_plain_double_array(obj)) return Py_NewRef(obj);
    return PyArray_FromAny(obj, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                           NPY_ARRAY_FORCECAST | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_ALIGNED, nullptr);
}

// Whether every entry of the matrix `m` given to NumPy's SVD is finite
// (1, 0, or -1 with an error set): LAPACK does not return on some matrices
// with infinite entries, and its answer for the others (NaN) is "did not
// converge".  Whatever `m` is (a list, another dtype, an ndarray subclass:
// what a rebound NumPy function may give), its values are converted here to
// float64, or complex128 when complex, with NumPy's C API and read here, so
// that no rebinding lets such a matrix through.
inline int all_finite_for_svd(PyObject* m) {
    Ref discovered(PyArray_FromAny(m, nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
    if (!discovered) return -1;
    const bool complex = PyArray_ISCOMPLEX(reinterpret_cast<PyArrayObject*>(discovered.get()));
    Ref values(PyArray_FromAny(discovered.get(), PyArray_DescrFromType(complex ? NPY_CDOUBLE : NPY_DOUBLE), 0, 0,
                               NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
    if (!values) return -1;
    auto* a = reinterpret_cast<PyArrayObject*>(values.get());
    const double* d = static_cast<const double*>(PyArray_DATA(a));
    for (npy_intp i = 0, n = PyArray_SIZE(a) * (complex ? 2 : 1); i < n; ++i)
        if (!std::isfinite(d[i])) return 0;
    return 1;
}

// A plain Python number whose float64 value the host and NumPy agree on, so
// it can be compared and multiplied here: an exact float, or an exact int
// small enough (|v| <= 2**53) to give the same double as an int64 or float64
// array would; bools as well when `bools`.
inline bool plain_number(PyObject* o, double& out, bool bools = false) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (bools && (o == Py_True || o == Py_False)) {
        out = o == Py_True ? 1.0 : 0.0;
        return true;
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        if (v > (1LL << 53) || v < -(1LL << 53)) return false;
        out = static_cast<double>(v);
        return true;
    }
    return false;
}

// Sets ValueError "<prefix><shape tuple><suffix>" and returns null.
inline PyObject* shape_error(const char* prefix, int nd, const npy_intp* dims, const char* suffix = "") {
    Ref t(shape_tuple(nd, dims));
    if (t) PyErr_Format(PyExc_ValueError, "%s%S%s", prefix, t.get(), suffix);
    return nullptr;
}

// Quaternion arguments must have four columns to be read at all; a narrower
// array would make every row read past its end.  0, or -1 with ValueError
// naming the argument.
inline int require_quat_width(const View& q, const char* name = "quat") {
    if (q.cols() >= 4) return 0;
    npy_intp dims[2] = {q.rows(), q.cols()};
    Ref t(shape_tuple(2, dims));
    if (t) PyErr_Format(PyExc_ValueError, "Expected `%s` to have shape (N, 4), got %S.", name, t.get());
    return -1;
}

// NumPy's own error for the first of columns 0..2 that `quat` lacks, as
// negating a missing column by index raises it.
inline int require_three_columns(const View& v) {
    if (v.cols() < 3) {
        PyErr_Format(PyExc_IndexError, "index %zd is out of bounds for axis 1 with size %zd", v.cols(), v.cols());
        return -1;
    }
    return 0;
}

// `obj` if it is a NumPy array (ndarray or a subclass), else null with
// TypeError; takes the reference it is given, as a Ref.
inline PyObject* expect_ndarray(Ref obj) {
    if (!obj) return nullptr;
    if (!PyArray_Check(obj.get())) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj.get())->tp_name,
                     PyArray_Type.tp_name);
        return nullptr;
    }
    return obj.release();
}

// Which messages compose_views gives for shapes it cannot take.
enum class ComposeErrors {
    Arguments,  // naming the arguments `p` and `q` (compose_quat)
    Shapes,     // quoting both shapes (products inside the estimators)
};

// p (x) q row by row, a single row used for every row of the other, as a
// new (n, 4) view object.  Shapes it would have to read past (row counts
// neither equal nor 1, rows narrower than a quaternion) are refused.
inline PyObject* compose_views(const View& p, const View& q, ComposeErrors errors) {
    const Py_ssize_t np_ = p.rows(), nq = q.rows();
    const Py_ssize_t n = np_ == 1 ? nq : np_;
    if (n > 0) {
        const bool rows_ok = np_ == 1 || nq == 1 || np_ == nq;
        if (errors == ComposeErrors::Shapes && (!rows_ok || p.cols() < 4 || q.cols() < 4)) {
            PyErr_Format(PyExc_ValueError, "Cannot compose quaternion arrays of shapes (%zd, %zd) and (%zd, %zd).", np_,
                         p.cols(), nq, q.cols());
            return nullptr;
        }
        if (!rows_ok) {
            PyErr_Format(PyExc_ValueError,
                         "Expected `p` and `q` to have the same number of rows or one row, got %zd and %zd.", np_, nq);
            return nullptr;
        }
        if (require_quat_width(p, "p") < 0 || require_quat_width(q, "q") < 0) return nullptr;
    }
    Ref r(empty2(n, 4));
    if (!r) return nullptr;
    kern::row_kernels().compose_rows(n, p.data, np_ == 1 ? 0 : p.strides[0], p.strides[1], q.data,
                                     nq == 1 ? 0 : q.strides[0], q.strides[1], view_data(r.get()));
    return r.release();
}

}  // namespace gk::glue
