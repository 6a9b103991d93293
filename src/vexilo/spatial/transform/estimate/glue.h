// Small helpers shared by the estimators: result objects, index keys and
// messages.  Every function returns a new reference, or null with an
// exception set.
#pragma once
#include "host.h"

#include <numpy/arrayscalars.h>

namespace gk::est {

// np.ones(n): a new float64 array of n ones.
inline PyObject* ones(Py_ssize_t n) {
    PyObject* o = new_array(n);
    if (!o) return nullptr;
    double* d = array_data(o);
    for (Py_ssize_t i = 0; i < n; ++i) d[i] = 1.0;
    return o;
}

// A NumPy float64 scalar, as NumPy's reductions return them.
inline PyObject* f64_scalar(double v) {
    PyObject* s = PyArrayScalar_New(Double);
    if (s) PyArrayScalar_ASSIGN(s, Double, v);
    return s;
}

// (slice(None), index): the column selection `x[:, index]`.
inline PyObject* column_key(PyObject* index) {
    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return nullptr;
    return PyTuple_Pack(2, all.get(), index);
}

// Sets ValueError from a str.format template with the given arguments.
template <class... A>
PyObject* format_error(const char* tmpl, A... a) {
    Ref t(PyUnicode_FromString(tmpl));
    if (!t) return nullptr;
    Ref msg(call_attr(t.get(), "format", a...));
    if (msg) PyErr_SetObject(PyExc_ValueError, msg.get());
    return nullptr;
}

}  // namespace gk::est
