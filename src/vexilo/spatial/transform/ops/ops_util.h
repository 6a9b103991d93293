// Glue shared by the operations on rotation arrays: width checks, the native
// bodies that other operations reuse while the module's names are unchanged,
// and small conversions.
#pragma once
#include "convert/arrays.h"
#include "host.h"

namespace gk::ops {

// The loops read columns 0..3 of every row: a narrower array is refused up
// front, with the message the conversions give (apply and pow hand their
// quaternions to as_matrix and as_rotvec when those names are rebound).
inline int require_quat_width(const View& v) { return conv::check_quat_width(v) ? 0 : -1; }

// NumPy's own error for the first of columns 0..2 that `quat` lacks, as
// negating a missing column by index raises it.
inline int require_three_columns(const View& v) {
    if (v.cols() < 3) {
        PyErr_Format(PyExc_IndexError, "index %zd is out of bounds for axis 1 with size %zd", v.cols(), v.cols());
        return -1;
    }
    return 0;
}

// The result must be a NumPy array (ndarray or a subclass); steals `obj`.
inline PyObject* expect_ndarray(PyObject* obj) {
    if (!obj) return nullptr;
    if (!PyArray_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj)->tp_name,
                     PyArray_Type.tp_name);
        Py_DECREF(obj);
        return nullptr;
    }
    return obj;
}

// inv of a view, computed here (the input is left untouched).
PyObject* inv_of(const View& q);
// identity(n) for a row count n: an (n, 4) array of (0, 0, 0, 1).
PyObject* identity_rows(Py_ssize_t n);

}  // namespace gk::ops
