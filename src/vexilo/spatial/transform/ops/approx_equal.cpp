// approx_equal: whether two rotation sets agree, pair by pair, to within an
// angular tolerance on their relative rotation.
#include <algorithm>

#include "functions.h"
#include "kernels/angle_rows.h"
#include "module.h"
#include "ops/ops_util.h"

#include <numpy/arrayscalars.h>

namespace gk::fn {

namespace {

constexpr double kDefaultAtol = 1e-8;
// np.deg2rad multiplies by this constant.
constexpr double kDegToRad = 3.141592653589793238462643383279502884 / 180.0;

// The rows magnitude(compose_quat(other, inv(quat))) has, with the errors
// those three would raise for narrow inputs: false with the error set.
struct Pairs {
    Py_ssize_t n = 0;
    const char *p = nullptr, *q = nullptr;
    Py_ssize_t prs = 0, pcs = 0, qrs = 0, qcs = 0;
};

bool take_pairs(const View& quat, const View& other, Pairs& pr) {
    if (ops::require_three_columns(quat) < 0) return false;
    const Py_ssize_t n1 = quat.rows(), n2 = other.rows();
    pr.n = n2 == 1 ? n1 : n2;
    // The inverse keeps the shape of `quat`; compose_quat checks p first.
    if (pr.n > 0 && (!conv::check_quat_width(other, "p") || !conv::check_quat_width(quat, "q"))) return false;
    pr.p = other.data, pr.prs = n2 == 1 ? 0 : other.strides[0], pr.pcs = other.strides[1];
    pr.q = quat.data, pr.qrs = n1 == 1 ? 0 : quat.strides[0], pr.qcs = quat.strides[1];
    return true;
}

PyObject* relative_angles(const Pairs& pr) {
    PyObject* out = new_array(pr.n);
    if (!out) return nullptr;
    kern::relative_angles(pr.n, pr.p, pr.prs, pr.pcs, pr.q, pr.qrs, pr.qcs, array_data(out));
    return out;
}

// `angles < tol` for every pair, without an array of the angles: they are
// made a block at a time and compared at once (NaN compares false).
PyObject* angles_below(const Pairs& pr, double tol) {
    npy_intp dims[1] = {pr.n};
    PyObject* out = PyArray_New(&PyArray_Type, 1, dims, NPY_BOOL, nullptr, nullptr, 0, 0, nullptr);
    if (!out) return nullptr;
    auto* b = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out)));
    kern::relative_angles_below(pr.n, pr.p, pr.prs, pr.pcs, pr.q, pr.qrs, pr.qcs, tol, b);
    return out;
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

PyObject* approx_equal(Call& call) {
    View& quat = call.view(0);
    View& other = call.view(1);
    PyObject* atol = call.obj(2);
    const bool degrees = call.flag(3);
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
        if (degrees && warn("atol must be set to use the degrees flag, defaulting to 1e-8 radians.") < 0)
            return nullptr;
    } else if (PyFloat_CheckExact(atol)) {
        tol = PyFloat_AS_DOUBLE(atol);
        if (degrees) tol = tol * kDegToRad;
    } else {
        if (degrees) {
            PyObject* args[] = {atol};
            tol_obj.reset(np_call("deg2rad", args, 1));
            if (!tol_obj) return nullptr;
        } else {
            tol_obj = Ref::borrow(atol);
        }
        if (double_tolerance(tol_obj.get(), &tol)) tol_obj.reset();
    }

    if (ns_is_native(F_inv) && ns_is_native(F_compose_quat) && ns_is_native(F_magnitude)) {
        Pairs pr;
        if (!take_pairs(quat, other, pr)) return nullptr;
        if (!tol_obj) return angles_below(pr, tol);
        Ref angles(relative_angles(pr));
        if (!angles) return nullptr;
        return PyObject_RichCompare(angles.get(), tol_obj.get(), Py_LT);
    }
    Ref qobj(view_object_from(quat));
    Ref oobj(view_object_from(other));
    if (!qobj || !oobj) return nullptr;
    Ref inverse(ns_call(F_inv, qobj.get()));
    if (!inverse) return nullptr;
    Ref relative(ns_call(F_compose_quat, oobj.get(), inverse.get()));
    if (!relative) return nullptr;
    Ref angles(ns_call(F_magnitude, relative.get()));
    if (!angles) return nullptr;
    if (!tol_obj) {
        tol_obj.reset(PyFloat_FromDouble(tol));
        if (!tol_obj) return nullptr;
    }
    return PyObject_RichCompare(angles.get(), tol_obj.get(), Py_LT);
}

}  // namespace gk::fn
