// pow: every rotation raised to one real power, through its rotation
// vector; the exponents 0, -1 and 1 take shortcuts.
#include "functions.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/rows.h"
#include "ops/natives.h"

#include <cmath>

namespace gk::fn {

namespace {

// The names each of pow's native paths stands in for: identity for the
// power 0, inv for -1, as_rotvec and from_rotvec for any other.
constexpr host::NativeNames kZeroPowerNames{F_pow, F_identity};
constexpr host::NativeNames kInversePowerNames{F_pow, F_inv};
constexpr host::NativeNames kPowerNames{F_pow, F_as_rotvec, F_from_rotvec};

// The host's `n == k`, taken by truth value: 1, 0, or -1 on error.
int host_equals(PyObject* n, long k) {
    Ref kk(PyLong_FromLong(k));
    if (!kk) return -1;
    Ref eq(PyObject_RichCompare(n, kk.get(), Py_EQ));
    if (!eq) return -1;
    return PyObject_IsTrue(eq.get());
}

// from_rotvec(n * as_rotvec(quat)) in one pass.
PyObject* scaled_rotations(const View& q, double n) {
    const Py_ssize_t rows = q.rows();
    if (rows > 0 && glue::require_quat_width(q) < 0) return nullptr;  // as as_rotvec
    Ref out(new_array(rows, 4));
    if (!out) return nullptr;
    kern::row_kernels().power_rows(rows, q.data, q.strides[0], q.strides[1], n, array_data(out.get()));
    return out.release();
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
    const bool plain = glue::plain_number(n, value, true);
    auto equals = [&](long k) { return plain ? int(value == double(k)) : host_equals(n, k); };

    int eq = equals(0);
    if (eq < 0) return nullptr;
    if (eq) {
        const int native = host::natives_intact(kZeroPowerNames);
        if (native < 0) return nullptr;
        if (native) return ops::identity_rows(quat.rows());
        Ref rows(PyLong_FromSsize_t(quat.rows()));
        if (!rows) return nullptr;
        return host::ns_call(F_identity, rows.get());
    }
    if ((eq = equals(-1)) < 0) return nullptr;
    if (eq) {
        const int native = host::natives_intact(kInversePowerNames);
        if (native < 0) return nullptr;
        if (native) return ops::inv_of(quat);
        Ref qobj(view_object_from(quat));
        if (!qobj) return nullptr;
        return host::ns_call(F_inv, qobj.get());
    }
    if ((eq = equals(1)) < 0) return nullptr;
    if (eq) return array_over(quat);

    if (plain) {
        const int native = host::natives_intact(kPowerNames);
        if (native < 0) return nullptr;
        if (native) return scaled_rotations(quat, value);
    }
    Ref qobj(view_object_from(quat));
    if (!qobj) return nullptr;
    Ref rotvec(host::ns_call(F_as_rotvec, qobj.get()));
    if (!rotvec) return nullptr;
    Ref scaled(PyNumber_Multiply(n, rotvec.get()));
    if (!scaled) return nullptr;
    return host::ns_call(F_from_rotvec, scaled.get());
}

}  // namespace gk::fn
