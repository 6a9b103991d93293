// Small helpers shared by the conversion functions: NumPy's own array
// conversions (so that their errors and warnings are NumPy's), shape texts
// for messages, and the width check of quaternion arguments.
#pragma once
#include "module.h"

namespace gk::conv {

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

// The shape of an array as the host prints a tuple of integers.
inline PyObject* shape_tuple(int nd, const npy_intp* dims) {
    PyObject* t = PyTuple_New(nd);
    if (!t) return nullptr;
    for (int i = 0; i < nd; ++i) {
        PyObject* x = PyLong_FromSsize_t(dims[i]);
        if (!x) {
            Py_DECREF(t);
            return nullptr;
        }
        PyTuple_SET_ITEM(t, i, x);
    }
    return t;
}

// Sets ValueError "<prefix><shape tuple><suffix>" and returns null.
inline PyObject* shape_error(const char* prefix, int nd, const npy_intp* dims, const char* suffix = "") {
    Ref t(shape_tuple(nd, dims));
    if (t) PyErr_Format(PyExc_ValueError, "%s%S%s", prefix, t.get(), suffix);
    return nullptr;
}

// Quaternion arguments must have four columns to be read at all; a narrower
// array would make every row read past its end.
inline bool check_quat_width(const View& q, const char* name = "quat") {
    if (q.cols() >= 4) return true;
    npy_intp dims[2] = {q.rows(), q.cols()};
    Ref t(shape_tuple(2, dims));
    if (t) PyErr_Format(PyExc_ValueError, "Expected `%s` to have shape (N, 4), got %S.", name, t.get());
    return false;
}

}  // namespace gk::conv
