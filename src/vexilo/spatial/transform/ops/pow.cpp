// pow: every rotation raised to one real power, through its rotation
// vector; the exponents 0, -1 and 1 take shortcuts.
#include "functions.h"
#include "kernels/quat.h"
#include "kernels/rotvec.h"
#include "module.h"
#include "ops/ops_util.h"

#include <cmath>

namespace gk::fn {

namespace {

// Plain Python numbers are compared and multiplied here; their equality and
// float64 product are exactly what the host and NumPy would give.  Integers
// qualify while they convert to a double exactly.
bool plain_number(PyObject* n, double* value) {
    if (PyFloat_CheckExact(n)) {
        *value = PyFloat_AS_DOUBLE(n);
        return true;
    }
    if (n == Py_True || n == Py_False) {
        *value = n == Py_True ? 1.0 : 0.0;
        return true;
    }
    if (PyLong_CheckExact(n)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        if (v > (1LL << 53) || v < -(1LL << 53)) return false;
        *value = static_cast<double>(v);
        return true;
    }
    return false;
}

// The host's `n == k`, taken by truth value: 1, 0, or -1 on error.
int host_equals(PyObject* n, long k) {
    Ref kk(PyLong_FromLong(k));
    if (!kk) return -1;
    Ref eq(PyObject_RichCompare(n, kk.get(), Py_EQ));
    if (!eq) return -1;
    return PyObject_IsTrue(eq.get());
}

// np.asarray of the argument's view: a new array over the caller's storage.
PyObject* shared_array(View& q) {
    PyObject* owner = q.owner();
    if (owner && PyArray_Check(owner)) {
        npy_intp dims[2] = {q.shape[0], q.shape[1]};
        npy_intp strides[2] = {q.strides[0], q.strides[1]};
        PyObject* arr = PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_DOUBLE), 2, dims, strides,
                                             q.data, q.readonly ? 0 : NPY_ARRAY_WRITEABLE, nullptr);
        if (!arr) return nullptr;
        if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), Py_NewRef(owner)) < 0) {
            Py_DECREF(arr);
            return nullptr;
        }
        return arr;
    }
    Ref vobj(view_object_from(q));
    if (!vobj) return nullptr;
    return PyArray_FromAny(vobj.get(), nullptr, 0, 0, 0, nullptr);
}

// from_rotvec(n * as_rotvec(quat)) in one pass.
PyObject* scaled_rotations(const View& q, double n) {
    const Py_ssize_t rows = q.rows();
    if (rows > 0 && ops::require_quat_width(q) < 0) return nullptr;  // as as_rotvec
    PyObject* out = new_array(rows, 4);
    if (!out) return nullptr;
    kern::power_rows(rows, q.data, q.strides[0], q.strides[1], n, array_data(out));
    return out;
}

}  // namespace

PyObject* pow(args::pow in) {
    View& quat = in.quat();
    PyObject* n = in.n();
    if (PyArray_Check(n)) {
        auto* a = reinterpret_cast<PyArrayObject*>(n);
        if (PyArray_NDIM(a) != 0 && !(PyArray_NDIM(a) == 1 && PyArray_DIMS(a)[0] == 1)) {
            PyErr_SetString(PyExc_ValueError, "Array exponent must be a scalar");
            return nullptr;
        }
    }
    double value = 0;
    const bool plain = plain_number(n, &value);
    auto equals = [&](long k) { return plain ? int(value == double(k)) : host_equals(n, k); };

    int eq = equals(0);
    if (eq < 0) return nullptr;
    if (eq) {
        const int native = ns_is_native(F_identity);
        if (native < 0) return nullptr;
        if (native) return ops::identity_rows(quat.rows());
        Ref rows(PyLong_FromSsize_t(quat.rows()));
        if (!rows) return nullptr;
        return ns_call(F_identity, rows.get());
    }
    if ((eq = equals(-1)) < 0) return nullptr;
    if (eq) {
        const int native = ns_is_native(F_inv);
        if (native < 0) return nullptr;
        if (native) return ops::inv_of(quat);
        Ref qobj(view_object_from(quat));
        if (!qobj) return nullptr;
        return ns_call(F_inv, qobj.get());
    }
    if ((eq = equals(1)) < 0) return nullptr;
    if (eq) return shared_array(quat);

    if (plain) {
        const int native = ns_all_native(F_as_rotvec, F_from_rotvec);
        if (native < 0) return nullptr;
        if (native) return scaled_rotations(quat, value);
    }
    Ref qobj(view_object_from(quat));
    if (!qobj) return nullptr;
    Ref rotvec(ns_call(F_as_rotvec, qobj.get()));
    if (!rotvec) return nullptr;
    Ref scaled(PyNumber_Multiply(n, rotvec.get()));
    if (!scaled) return nullptr;
    return ns_call(F_from_rotvec, scaled.get());
}

}  // namespace gk::fn
