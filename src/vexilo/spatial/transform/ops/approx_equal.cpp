// approx_equal: whether two rotation sets agree, pair by pair, to within an
// angular tolerance on their relative rotation.
#include <algorithm>

#include "functions.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/constants.h"
#include "kernels/rows.h"

#include <numpy/arrayscalars.h>

namespace gk::fn {

namespace {

// The names approx_equal's native path stands in for:
// magnitude(compose_quat(other, inv(quat))).
constexpr host::NativeNames kNativeNames{F_approx_equal, F_inv, F_compose_quat, F_magnitude};

constexpr double kDefaultAtol = 1e-8;

// The rows magnitude(compose_quat(other, inv(quat))) has, with the errors
// those three would raise for narrow inputs: 0, or -1 with the error set.
struct Pairs {
    Py_ssize_t n = 0;
    const char *p = nullptr, *q = nullptr;
    Py_ssize_t prs = 0, pcs = 0, qrs = 0, qcs = 0;
};

int take_pairs(const View& quat, const View& other, Pairs& pr) {
    if (glue::require_three_columns(quat) < 0) return -1;
    const Py_ssize_t n1 = quat.rows(), n2 = other.rows();
    pr.n = n2 == 1 ? n1 : n2;
    // The inverse keeps the shape of `quat`; compose_quat checks p first.
    if (pr.n > 0 && (glue::require_quat_width(other, "p") < 0 || glue::require_quat_width(quat, "q") < 0)) return -1;
    pr.p = other.data, pr.prs = n2 == 1 ? 0 : other.strides[0], pr.pcs = other.strides[1];
    pr.q = quat.data, pr.qrs = n1 == 1 ? 0 : quat.strides[0], pr.qcs = quat.strides[1];
    return 0;
}

PyObject* relative_angles(const Pairs& pr) {
    Ref out(new_array(pr.n));
    if (!out) return nullptr;
    kern::row_kernels().relative_angles(pr.n, pr.p, pr.prs, pr.pcs, pr.q, pr.qrs, pr.qcs, array_data(out.get()));
    return out.release();
}

// `angles < tol` for every pair, without an array of the angles: they are
// made a block at a time and compared at once (NaN compares false).
PyObject* angles_below(const Pairs& pr, double tol) {
    npy_intp dims[1] = {pr.n};
    Ref out(new_array(1, dims, NPY_BOOL));
    if (!out) return nullptr;
    auto* b = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())));
    kern::row_kernels().relative_angles_below(pr.n, pr.p, pr.prs, pr.pcs, pr.q, pr.qrs, pr.qcs, tol, b);
    return out.release();
}

// A tolerance NumPy compares with the float64 angles exactly as a double:
// a Python float, or a NumPy float64 or float32 scalar (each converts to a
// double exactly, and the comparison promotes to float64).
bool double_tolerance(PyObject* obj, double* tol) {
    if (PyFloat_CheckExact(obj) || Py_TYPE(obj) == &PyDoubleArrType_Type) {
        *tol = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    if (Py_TYPE(obj) == &PyFloatArrType_Type) {
        *tol = static_cast<double>(PyArrayScalar_VAL(obj, Float));
        return true;
    }
    return false;
}

}  // namespace

PyObject* approx_equal(args::approx_equal in) {
    View& quat = in.quat();
    View& other = in.other();
    PyObject* atol = in.atol();
    const bool degrees = in.degrees();
    const Py_ssize_t n1 = quat.rows(), n2 = other.rows();
    if (n1 != 1 && n2 != 1 && n1 != n2) {
        PyErr_Format(PyExc_ValueError,
                     "Expected broadcastable shapes in both rotations, got %zd rotations in first and %zd rotations "
                     "in second object.",
                     n1, n2);
        return nullptr;
    }

    // The tolerance: a plain double when it is one, else an object NumPy
    // compares with.
    double tol = kDefaultAtol;
    Ref tol_obj;
    if (atol == Py_None) {
        if (degrees && host::warn("atol must be set to use the degrees flag, defaulting to 1e-8 radians.") < 0)
            return nullptr;
    } else if (PyFloat_CheckExact(atol)) {
        tol = PyFloat_AS_DOUBLE(atol);
        if (degrees) tol = tol * kern::kDegToRad;
    } else {
        if (degrees) {
            tol_obj.reset(host::np("deg2rad", atol));
            if (!tol_obj) return nullptr;
        } else {
            tol_obj = Ref::borrow(atol);
        }
        if (double_tolerance(tol_obj.get(), &tol)) tol_obj.reset();
    }

    const int native = host::natives_intact(kNativeNames);
    if (native < 0) return nullptr;
    if (native) {
        Pairs pr;
        if (take_pairs(quat, other, pr) < 0) return nullptr;
        if (!tol_obj) return angles_below(pr, tol);
        Ref angles(relative_angles(pr));
        if (!angles) return nullptr;
        return PyObject_RichCompare(angles.get(), tol_obj.get(), Py_LT);
    }
    Ref qobj(view_object_from(quat));
    Ref oobj(view_object_from(other));
    if (!qobj || !oobj) return nullptr;
    Ref inverse(host::ns_call(F_inv, qobj.get()));
    if (!inverse) return nullptr;
    Ref relative(host::ns_call(F_compose_quat, oobj.get(), inverse.get()));
    if (!relative) return nullptr;
    Ref angles(host::ns_call(F_magnitude, relative.get()));
    if (!angles) return nullptr;
    if (!tol_obj) {
        tol_obj.reset(PyFloat_FromDouble(tol));
        if (!tol_obj) return nullptr;
    }
    return PyObject_RichCompare(angles.get(), tol_obj.get(), Py_LT);
}

}  // namespace gk::fn
