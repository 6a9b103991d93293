// Small helpers shared by the estimators: result objects and index keys.
// Every function returns a new reference, or null with an exception set.
#pragma once
#include "host.h"

#include <numpy/arrayscalars.h>

namespace gk::glue {

// np.ones(n): a new float64 array of n ones.
inline PyObject* ones(Py_ssize_t n) {
    Ref o(new_array(n));
    if (!o) return nullptr;
    double* d = array_data(o.get());
    for (Py_ssize_t i = 0; i < n; ++i) d[i] = 1.0;
    return o.release();
}

// A NumPy float64 scalar, as NumPy's reductions return them.
inline PyObject* f64_scalar(double v) {
    Ref s(PyArrayScalar_New(Double));
    if (s) PyArrayScalar_ASSIGN(s.get(), Double, v);
    return s.release();
}

// (slice(None), index): the column selection `x[:, index]`.
inline PyObject* column_key(PyObject* index) {
    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return nullptr;
    return PyTuple_Pack(2, all.get(), index);
}

}  // namespace gk::glue
