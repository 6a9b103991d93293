// from_davenport and as_davenport: angles about one to three arbitrary axes,
// consecutive axes orthogonal.
//
// Both follow NumPy's arithmetic where NumPy does the work in their
// definition (axis norms, dot products, unit conversions); the native paths
// below take over only where the bits and the floating-point conditions
// NumPy could report are known to be the same, and hand the rest to NumPy.
#include <cmath>

#include "functions.h"
#include "glue/angle_args.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/angles.h"
#include "kernels/quat.h"
#include "kernels/rotvec.h"
#include "kernels/rows.h"

namespace gk::fn {

namespace {

// The names from_davenport's native path stands in for: the product of
// elementary rotations from_rotvec gives, starting from identity.
constexpr host::NativeNames kNativeNames{F_from_davenport, F_identity, F_from_rotvec, F_compose_quat};

constexpr double kOrthoTol = 1e-7;

int parse_order(PyObject* order, bool& extrinsic) {
    static const char* const names[4] = {"e", "extrinsic", "i", "intrinsic"};
    const bool exact = PyUnicode_CheckExact(order);
    for (int i = 0; i < 4; ++i) {
        int eq;
        if (exact) {
            eq = PyUnicode_CompareWithASCIIString(order, names[i]) == 0;
        } else {
            Ref name(PyUnicode_FromString(names[i]));
            if (!name) return -1;
            eq = PyObject_RichCompareBool(order, name.get(), Py_EQ);
            if (eq < 0) return -1;
        }
        if (eq) {
            extrinsic = i < 2;
            return 0;
        }
    }
    glue::raise_formatted(PyExc_ValueError,
                          "order should be 'e'/'extrinsic' for extrinsic sequences or 'i'/'intrinsic' for intrinsic "
                          "sequences, got ",
                          order);
    return -1;
}

// np.dot of two contiguous float64 3-vectors.  NumPy hands one-dimensional
// dot products (np.dot, ndarray.dot, hence np.linalg.norm of a vector) to
// the float64 type's dot routine, a BLAS call with its own summation order;
// calling that routine gives the same bits.
double np_dot3(const double* x, const double* y) {
    double r = 0.0;
    g.double_dot(const_cast<double*>(x), sizeof(double), const_cast<double*>(y), sizeof(double), &r, 3, nullptr);
    return r;
}

// Whether normalising an axis with these components is free of
// floating-point conditions (zero norm, overflow, underflow, non-finite
// values), so that NumPy would have nothing to report.
bool quiet_axis(const double* v) {
    bool nonzero = false;
    for (int c = 0; c < 3; ++c) {
        const double a = std::fabs(v[c]);
        if (!(a == 0 || (a >= 1e-150 && a <= 1e150))) return false;
        nonzero = nonzero || a != 0;
    }
    return nonzero;
}

// v / np.linalg.norm(v) for one axis (as_davenport).
int normalize_axis(double* v) {
    const double norm = std::sqrt(np_dot3(v, v));
    if (quiet_axis(v)) {
        for (int c = 0; c < 3; ++c) v[c] = v[c] / norm;
        return 0;
    }
    // NumPy divides, and reports under its error state.
    Ref arr(new_array(3));
    if (!arr) return -1;
    for (int c = 0; c < 3; ++c) array_data(arr.get())[c] = v[c];
    Ref n(PyFloat_FromDouble(norm));
    if (!n) return -1;
    Ref r(PyNumber_TrueDivide(arr.get(), n.get()));
    if (!r) return -1;
    for (int c = 0; c < 3; ++c) {
        Ref item(PySequence_GetItem(r.get(), c));
        if (!item) return -1;
        v[c] = PyFloat_AsDouble(item.get());
        if (v[c] == -1.0 && PyErr_Occurred()) return -1;
    }
    return 0;
}

int raise_not_orthogonal() {
    PyErr_SetString(PyExc_ValueError, "Consecutive axes must be orthogonal.");
    return -1;
}

// ---------------------------------------------------------------------------
// from_davenport: the axes

// Normalised axes, either as values (`plain`) or, for inputs whose NumPy
// arithmetic differs from float64 (other dtypes, more dimensions) or could
// raise floating-point conditions, as the NumPy array NumPy computed.
struct Axes {
    double v[3][3] = {};
    Py_ssize_t num_axes = 0;
    Py_ssize_t shape0 = 0;  // axes.shape[0] after normalisation
    bool plain = false;
    Ref obj;  // the normalised array when not plain

    // The normalised axes as a (num_axes, 3) array.
    PyObject* array() {
        if (!obj) {
            obj.reset(new_array(num_axes, 3));
            if (!obj) return nullptr;
            double* d = array_data(obj.get());
            for (Py_ssize_t r = 0; r < num_axes; ++r)
                for (int c = 0; c < 3; ++c) d[3 * r + c] = v[r][c];
        }
        return obj.get();
    }
};

// A list or tuple of three plain numbers, read in one state of it (another
// thread may change a list); plain_number runs no Python code.
bool parse_triple(PyObject* o, double* out) {
    if (!(PyList_CheckExact(o) || PyTuple_CheckExact(o))) return false;
    ContainerLock locked(o);
    if (PySequence_Fast_GET_SIZE(o) != 3) return false;
    PyObject** items = PySequence_Fast_ITEMS(o);
    for (int c = 0; c < 3; ++c)
        if (!glue::plain_number(items[c], out[c])) return false;
    return true;
}

// Lists and tuples of plain numbers, one axis or one to three axes, read
// natively.  Anything else is left to np.asarray.
bool parse_axes_list(PyObject* o, Axes& ax) {
    if (!(PyList_CheckExact(o) || PyTuple_CheckExact(o))) return false;
    if (parse_triple(o, ax.v[0])) {
        ax.num_axes = 1;
    } else {
        // The rows are taken (held) in one state of the outer list and read
        // after its lock is let go: holding it while taking a row's lock
        // could let the outer one go anyway.
        Ref rows[3];
        Py_ssize_t n;
        {
            ContainerLock locked(o);
            n = PySequence_Fast_GET_SIZE(o);
            if (n < 1 || n > 3) return false;
            PyObject** items = PySequence_Fast_ITEMS(o);
            for (Py_ssize_t r = 0; r < n; ++r) rows[r] = Ref::borrow(items[r]);
        }
        for (Py_ssize_t r = 0; r < n; ++r)
            if (!parse_triple(rows[r].get(), ax.v[r])) return false;
        ax.num_axes = n;
    }
    for (Py_ssize_t r = 0; r < ax.num_axes; ++r)
        if (!quiet_axis(ax.v[r])) return false;
    return true;
}

// axes / np.repeat(np.linalg.norm(axes, axis=1), 3).reshape(num_axes, 3),
// then the orthogonality test, all through NumPy.
int normalize_by_numpy(PyObject* a, Axes& ax) {
    Ref linalg(PyObject_GetAttrString(g.np, "linalg"));
    if (!linalg) return -1;
    Ref norm_fn(PyObject_GetAttrString(linalg.get(), "norm"));
    if (!norm_fn) return -1;
    Ref one(PyLong_FromLong(1));
    Ref axis_kw(Py_BuildValue("(s)", "axis"));
    if (!one || !axis_kw) return -1;
    PyObject* nargs[] = {a, one.get()};
    Ref norm(PyObject_Vectorcall(norm_fn.get(), nargs, 1, axis_kw.get()));
    if (!norm) return -1;
    Ref three(PyLong_FromLong(3));
    if (!three) return -1;
    Ref rep(host::np("repeat", norm.get(), three.get()));
    if (!rep) return -1;
    Ref shaped(PyObject_CallMethod(rep.get(), "reshape", "nn", ax.num_axes, static_cast<Py_ssize_t>(3)));
    if (!shaped) return -1;
    ax.obj.reset(PyNumber_TrueDivide(a, shaped.get()));
    if (!ax.obj) return -1;

    Ref tol(PyFloat_FromDouble(kOrthoTol));
    if (!tol) return -1;
    for (Py_ssize_t i = 0; i + 1 < ax.num_axes && i < 2; ++i) {
        Ref u(PySequence_GetItem(ax.obj.get(), i));
        if (!u) return -1;
        Ref w(PySequence_GetItem(ax.obj.get(), i + 1));
        if (!w) return -1;
        Ref d(host::np("dot", u.get(), w.get()));
        if (!d) return -1;
        Ref ad(PyNumber_Absolute(d.get()));
        if (!ad) return -1;
        Ref cmp(PyObject_RichCompare(ad.get(), tol.get(), Py_GE));
        if (!cmp) return -1;
        const int t = PyObject_IsTrue(cmp.get());
        if (t < 0) return -1;
        if (t) return raise_not_orthogonal();
    }
    if (PyArray_Check(ax.obj.get())) {
        ax.shape0 = PyArray_NDIM(reinterpret_cast<PyArrayObject*>(ax.obj.get())) > 0
            ? PyArray_DIM(reinterpret_cast<PyArrayObject*>(ax.obj.get()), 0)
            : 0;
    } else {
        Ref shape(PyObject_GetAttrString(ax.obj.get(), "shape"));
        if (!shape) return -1;
        Ref s0(PySequence_GetItem(shape.get(), 0));
        if (!s0) return -1;
        ax.shape0 = PyLong_AsSsize_t(s0.get());
        if (ax.shape0 == -1 && PyErr_Occurred()) return -1;
    }
    return 0;
}

// Steps up to the orthogonality test: conversion, shape checks,
// normalisation.
int take_axes(PyObject* arg, Axes& ax) {
    if (!PyArray_CheckExact(arg) && parse_axes_list(arg, ax)) {
        ax.plain = true;
    } else {
        Ref a;
        if (PyArray_CheckExact(arg)) {
            a = Ref::borrow(arg);
        } else {
            a.reset(host::np("asarray", arg));
            if (!a) return -1;
        }
        if (PyArray_Check(a.get()) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(a.get())) == 1) {
            a.reset(PyObject_CallMethod(a.get(), "reshape", "[ii]", 1, 3));
            if (!a) return -1;
        }
        const Py_ssize_t num_axes = PyObject_Length(a.get());
        if (num_axes < 0) return -1;
        if (!PyArray_Check(a.get())) {
            PyErr_SetString(PyExc_TypeError, "np.asarray did not return an array");
            return -1;
        }
        auto* arr = reinterpret_cast<PyArrayObject*>(a.get());
        if (PyArray_NDIM(arr) < 2) {  // axes.shape[1] of what a reshape method gave
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return -1;
        }
        if (PyArray_DIM(arr, 1) != 3) {
            PyErr_SetString(PyExc_ValueError, "Axes must be vectors of length 3.");
            return -1;
        }
        if (num_axes < 1 || num_axes > 3) {
            PyErr_Format(PyExc_ValueError, "Expected up to 3 axes, got %zd", num_axes);
            return -1;
        }
        ax.num_axes = num_axes;
        // float64, integers and booleans all normalise in float64 (the norm
        // converts integers first); other dtypes keep their own arithmetic.
        // Rows are read natively only when len() told the truth about them.
        const int t = PyArray_DESCR(arr)->type_num;
        bool plain = PyArray_NDIM(arr) == 2 && PyArray_DIM(arr, 0) == num_axes &&
            ((t == NPY_DOUBLE && PyArray_ISNOTSWAPPED(arr)) || PyTypeNum_ISINTEGER(t) || t == NPY_BOOL);
        if (plain) {
            // Aligned float64 is read in place, through its strides; the
            // others are converted first.
            Ref f;
            if (t == NPY_DOUBLE && PyArray_ISALIGNED(arr)) {
                f = Ref::borrow(a.get());
            } else {
                f.reset(PyArray_FromAny(a.get(), PyArray_DescrFromType(NPY_DOUBLE), 2, 2,
                                        NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
                if (!f) return -1;
            }
            auto* fa = reinterpret_cast<PyArrayObject*>(f.get());
            // The conversion can run a subclass's Python hooks on its result.
            plain = PyArray_NDIM(fa) == 2 && PyArray_DIM(fa, 0) == num_axes && PyArray_DIM(fa, 1) == 3;
            const char* d = PyArray_BYTES(fa);
            const npy_intp rs = plain ? PyArray_STRIDE(fa, 0) : 0, cs = plain ? PyArray_STRIDE(fa, 1) : 0;
            for (Py_ssize_t r = 0; plain && r < num_axes; ++r) {
                for (int c = 0; c < 3; ++c) ax.v[r][c] = *reinterpret_cast<const double*>(d + r * rs + c * cs);
                plain = plain && quiet_axis(ax.v[r]);
            }
        }
        if (!plain) return normalize_by_numpy(a.get(), ax);
        ax.plain = true;
    }
    // Norms as np.linalg.norm(axes, axis=1) sums the squares: in index order.
    for (Py_ssize_t r = 0; r < ax.num_axes; ++r) {
        double* v = ax.v[r];
        const double norm = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
        for (int c = 0; c < 3; ++c) v[c] = v[c] / norm;
    }
    if ((ax.num_axes > 1 && std::fabs(np_dot3(ax.v[0], ax.v[1])) >= kOrthoTol) ||
        (ax.num_axes > 2 && std::fabs(np_dot3(ax.v[1], ax.v[2])) >= kOrthoTol))
        return raise_not_orthogonal();
    ax.shape0 = ax.num_axes;
    return 0;
}

// The angles as the two-dimensional (or higher) array the composition
// indexes: np.atleast_2d of the converted angles, in radians.
PyObject* angles_object(glue::FloatArray& ang, bool scale) {
    if (ang.ndim > 2 || (ang.ndim == 2 && !scale)) return Py_NewRef(ang.arr.get());
    const npy_intp rows = ang.rows(), cols = ang.cols();
    Ref a(new_array(rows, cols));
    if (!a) return nullptr;
    double* d = array_data(a.get());
    for (npy_intp i = 0; i < rows; ++i)
        for (npy_intp j = 0; j < cols; ++j) d[i * cols + j] = scale ? ang.at(i, j) * kern::kDegToRad : ang.at(i, j);
    return a.release();
}

// q = identity(len(angles)); for each axis, q = compose_quat(qi, q) or
// compose_quat(q, qi) with qi = from_rotvec(angles[:, i, np.newaxis] *
// axes[i]); every name looked up in the module namespace at its call.

PyObject* from_davenport_composed(Axes& ax, PyObject* angles, bool extrinsic, bool is_single) {
    PyObject* axes = ax.array();
    if (!axes) return nullptr;
    const Py_ssize_t n = PyObject_Length(angles);
    if (n < 0) return nullptr;
    Ref count(PyLong_FromSsize_t(n));
    if (!count) return nullptr;
    Ref q(host::ns_call(F_identity, count.get()));
    if (!q) return nullptr;
    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return nullptr;
    for (Py_ssize_t i = 0; i < ax.num_axes; ++i) {
        Ref index(Py_BuildValue("(OnO)", all.get(), i, Py_None));
        if (!index) return nullptr;
        Ref column(PyObject_GetItem(angles, index.get()));
        if (!column) return nullptr;
        Ref axis(PySequence_GetItem(axes, i));
        if (!axis) return nullptr;
        Ref rotvec(PyNumber_Multiply(column.get(), axis.get()));
        if (!rotvec) return nullptr;
        Ref qi(host::ns_call(F_from_rotvec, rotvec.get()));
        if (!qi) return nullptr;
        q.reset(extrinsic ? host::ns_call(F_compose_quat, qi.get(), q.get())
                          : host::ns_call(F_compose_quat, q.get(), qi.get()));
        if (!q) return nullptr;
    }
    Ref result(host::np_kw("asarray", g.kw_dtype, q.get(), reinterpret_cast<PyObject*>(&PyFloat_Type)));
    if (!result || !is_single) return result.release();
    return PySequence_GetItem(result.get(), 0);
}

// The same composition with the module's own identity, from_rotvec and
// compose_quat, natively: identity rows, then per axis the rotation-vector
// quaternion of angle * axis composed in the same order.  0 with the result
// in `out`; 0 with `out` left empty when a product angle * axis could raise
// a floating-point condition NumPy would report (the caller then takes the
// namespace path); -1 with the error.
int from_davenport_native(const Axes& ax, const glue::FloatArray& ang, bool scale, bool extrinsic, bool is_single,
                          Ref& out) {
    const npy_intp rows = ang.rows();
    Ref result(is_single ? new_array(4) : new_array(rows, 4));
    if (!result) return -1;
    const npy_intp rs = ang.ndim == 2 ? ang.strides[0] : 0;
    const npy_intp cs = ang.ndim == 0 ? 0 : ang.strides[ang.ndim - 1];
    if (kern::row_kernels().davenport_compose_rows(rows, static_cast<int>(ax.num_axes), ax.v, extrinsic, ang.data, rs,
                                                   cs, scale, kern::kDegToRad, array_data(result.get())))
        out = std::move(result);
    return 0;
}

}  // namespace

PyObject* from_davenport(args::from_davenport in) {
    bool extrinsic = true;
    if (parse_order(in.order(), extrinsic) < 0) return nullptr;
    Axes ax;
    if (take_axes(in.axes(), ax) < 0) return nullptr;

    glue::FloatArray ang;
    if (glue::as_float_array(in.angles(), ang) < 0) return nullptr;
    bool scale = false;  // degrees converted while the angles are read
    if (in.degrees()) {
        if (ang.ndim > 2 || ang.unit_scale_may_flag()) {
            if (glue::numpy_unit_convert("deg2rad", ang) < 0) return nullptr;
        } else {
            scale = true;
        }
    }
    const bool is_single = ang.ndim < 2;
    const npy_intp cols = ang.ndim > 2 ? ang.shape[1] : ang.cols();
    if (cols != ax.shape0) {
        PyErr_Format(PyExc_ValueError, "Expected `angles` to match number of axes, got %zd angles and %zd axes.",
                     static_cast<Py_ssize_t>(cols), ax.shape0);
        return nullptr;
    }

    if (ax.plain && ang.ndim <= 2) {
        const int native = host::natives_intact(kNativeNames);
        if (native < 0) return nullptr;
        if (native) {
            Ref result;
            if (from_davenport_native(ax, ang, scale, extrinsic, is_single, result) < 0) return nullptr;
            if (result) return result.release();
        }
    }
    Ref angles(angles_object(ang, scale));
    if (!angles) return nullptr;
    return from_davenport_composed(ax, angles.get(), extrinsic, is_single);
}

PyObject* as_davenport(args::as_davenport in) {
    const View& quat = in.quat();
    const View& axes = in.axes();
    bool extrinsic = true;
    if (parse_order(in.order(), extrinsic) < 0) return nullptr;
    const bool degrees = in.degrees();
    const bool suppress_warnings = in.suppress_warnings();

    if (axes.rows() != 3) {
        PyErr_Format(PyExc_ValueError, "Expected 3 axes, got %zd.", axes.rows());
        return nullptr;
    }
    if (axes.cols() != 3) {
        PyErr_SetString(PyExc_ValueError, "Axes must be vectors of length 3.");
        return nullptr;
    }
    double n[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) n[r][c] = axes(r, c);
        if (normalize_axis(n[r]) < 0) return nullptr;
    }
    if (std::fabs(np_dot3(n[0], n[1])) >= kOrthoTol || std::fabs(np_dot3(n[1], n[2])) >= kOrthoTol) {
        raise_not_orthogonal();
        return nullptr;
    }

    // The quaternions are taken as a float64 array of two dimensions here:
    // None (no array at all) cannot be.
    if (quat.is_none()) {
        PyErr_SetString(PyExc_ValueError, "Buffer has wrong number of dimensions (expected 2, got 0)");
        return nullptr;
    }
    const Py_ssize_t num = quat.rows();
    if (num > 0 && glue::require_quat_width(quat) < 0) return nullptr;
    const kern::DavenportFrame frame = kern::davenport_frame(n[0], n[1], n[2], extrinsic);
    Ref result(new_array(num, 3));
    if (!result) return nullptr;
    double* out = array_data(result.get());
    const Py_ssize_t n_gimbal =
        kern::row_kernels().davenport_rows(frame, num, quat.data, quat.strides[0], quat.strides[1], out);
    return glue::finish_angles(std::move(result), n_gimbal, degrees, suppress_warnings);
}

}  // namespace gk::fn
