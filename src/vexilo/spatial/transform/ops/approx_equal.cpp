// approx_equal: whether two rotation sets agree, pair by pair, to within an
// angular tolerance on their relative rotation.
#include "functions.h"
#include "kernels/rotate.h"
#include "module.h"
#include "ops/ops_util.h"

namespace gk::fn {

namespace {

constexpr double kDefaultAtol = 1e-8;
// np.deg2rad multiplies by this constant.
constexpr double kDegToRad = 3.141592653589793238462643383279502884 / 180.0;

// magnitude(compose_quat(other, inv(quat))) computed here, with the errors
// those three would raise for narrow inputs.
PyObject* relative_angles(const View& quat, const View& other) {
    if (ops::require_three_columns(quat) < 0) return nullptr;
    const Py_ssize_t n1 = quat.rows(), n2 = other.rows();
    const Py_ssize_t n = n2 == 1 ? n1 : n2;
    // The inverse keeps the shape of `quat`; compose_quat checks p first.
    if (n > 0 && (!conv::check_quat_width(other, "p") || !conv::check_quat_width(quat, "q"))) return nullptr;
    PyObject* out = new_array(n);
    if (!out) return nullptr;
    double* a = array_data(out);
    const Py_ssize_t qrs = n1 == 1 ? 0 : quat.strides[0], ors = n2 == 1 ? 0 : other.strides[0];
    for (Py_ssize_t i = 0; i < n; ++i) {
        double p[4], q[4];
        kern::load4(other.data + i * ors, other.strides[1], p);
        kern::load4(quat.data + i * qrs, quat.strides[1], q);
        a[i] = kern::relative_angle(p, q);
    }
    return out;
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
    } else if (degrees) {
        PyObject* args[] = {atol};
        tol_obj.reset(np_call("deg2rad", args, 1));
        if (!tol_obj) return nullptr;
    } else {
        tol_obj = Ref::borrow(atol);
    }

    Ref angles;
    if (ns_is_native(F_inv) && ns_is_native(F_compose_quat) && ns_is_native(F_magnitude)) {
        angles.reset(relative_angles(quat, other));
        if (!angles) return nullptr;
        if (!tol_obj) {
            const Py_ssize_t n = PyArray_DIMS(reinterpret_cast<PyArrayObject*>(angles.get()))[0];
            npy_intp dims[1] = {n};
            PyObject* out = PyArray_New(&PyArray_Type, 1, dims, NPY_BOOL, nullptr, nullptr, 0, 0, nullptr);
            if (!out) return nullptr;
            auto* b = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out)));
            const double* a = array_data(angles.get());
            for (Py_ssize_t i = 0; i < n; ++i) b[i] = a[i] < tol;
            return out;
        }
    } else {
        Ref qobj(view_object_from(quat));
        Ref oobj(view_object_from(other));
        if (!qobj || !oobj) return nullptr;
        Ref inverse(ns_call(F_inv, qobj.get()));
        if (!inverse) return nullptr;
        Ref relative(ns_call(F_compose_quat, oobj.get(), inverse.get()));
        if (!relative) return nullptr;
        angles.reset(ns_call(F_magnitude, relative.get()));
        if (!angles) return nullptr;
    }
    if (!tol_obj) {
        tol_obj.reset(PyFloat_FromDouble(tol));
        if (!tol_obj) return nullptr;
    }
    return PyObject_RichCompare(angles.get(), tol_obj.get(), Py_LT);
}

}  // namespace gk::fn
