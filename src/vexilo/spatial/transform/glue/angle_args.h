// Argument handling shared by the Euler and Davenport conversions: the
// float64 conversion of angle arguments (with native shortcuts for the
// common forms), the unit constants, and message helpers.
#pragma once
#include <cmath>
#include <cstring>
#include <utility>

#include "host.h"
#include "kernels/constants.h"
// after the interpreter and NumPy headers it needs
#include <numpy/arrayscalars.h>

namespace gk::glue {

constexpr const char* kGimbalMsg =
    "Gimbal lock detected. Setting third angle to zero since it is not possible to uniquely determine all angles.";

// True when scaling `v` by a unit constant could raise a floating-point
// condition that NumPy reports under its error state (an underflow, or a
// NaN that may be signalling).  Such values are converted by NumPy itself.
inline bool unit_scale_may_flag(double v) noexcept { return std::isnan(v) || (v != 0 && std::fabs(v) < 0x1p-990); }

// The common end of as_euler and as_davenport on their (n, 3) result in
// radians: the gimbal-lock warning when n_gimbal rows had one, then the
// conversion to degrees when asked (by NumPy itself when a value could raise
// a floating-point condition there).
inline PyObject* finish_angles(Ref result, Py_ssize_t n_gimbal, bool degrees, bool suppress_warnings) {
    if (!suppress_warnings && n_gimbal > 0 && host::warn(kGimbalMsg, 2) < 0) return nullptr;
    if (!degrees) return result.release();
    double* out = array_data(result.get());
    const Py_ssize_t size = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(result.get()));
    for (Py_ssize_t e = 0; e < size; ++e) {
        if (unit_scale_may_flag(out[e])) {
            return host::np("rad2deg", result.get());
        }
    }
    for (Py_ssize_t e = 0; e < size; ++e) out[e] = out[e] * kern::kRadToDeg;
    return result.release();
}

// np.asarray(obj, dtype=float), read in place.  A Python float, a float64
// scalar, an exact float64 ndarray and a list or tuple of at most three
// floats are taken natively (the conversion could not fail or differ for
// them); everything else goes through np.asarray itself, so its results and
// errors are NumPy's.
struct FloatArray {
    Ref arr;  // the ndarray, when there is one
    double local[3] = {0, 0, 0};
    int ndim = 0;
    npy_intp shape[2] = {0, 0};    // first two extents (ndim <= 2 is read natively)
    npy_intp strides[2] = {0, 0};  // in bytes
    const char* data = nullptr;

    // As np.atleast_2d sees it (ndim <= 2): a scalar is one row of one
    // column, a vector one row.
    npy_intp rows() const noexcept { return ndim == 2 ? shape[0] : 1; }
    npy_intp cols() const noexcept { return ndim == 0 ? 1 : shape[ndim - 1]; }
    double at(npy_intp i, npy_intp j) const noexcept {
        const npy_intp rs = ndim == 2 ? strides[0] : 0;
        const npy_intp cs = ndim == 0 ? 0 : strides[ndim - 1];
        double v;
        std::memcpy(&v, data + i * rs + j * cs, sizeof v);
        return v;
    }
    // Whether converting any value by a unit constant could raise a
    // floating-point condition (see unit_scale_may_flag).
    bool unit_scale_may_flag() const noexcept;
};

// Kernels read float64 items at 8-byte-aligned addresses: an array whose
// items are not all aligned is read through an aligned copy of its values.
inline int take_array(Ref a, FloatArray& out) {
    if (!PyArray_ISALIGNED(reinterpret_cast<PyArrayObject*>(a.get()))) {
        a.reset(PyArray_NewCopy(reinterpret_cast<PyArrayObject*>(a.get()), NPY_KEEPORDER));
        if (!a) return -1;
    }
    out.arr = std::move(a);
    auto* arr = reinterpret_cast<PyArrayObject*>(out.arr.get());
    out.ndim = PyArray_NDIM(arr);
    out.data = PyArray_BYTES(arr);
    for (int i = 0; i < out.ndim && i < 2; ++i) {
        out.shape[i] = PyArray_DIMS(arr)[i];
        out.strides[i] = PyArray_STRIDES(arr)[i];
    }
    return 0;
}

// Takes the result of a NumPy call (np.asarray, np.deg2rad: functions a
// caller can replace) into `out`.  Whatever it is, the values are read as
// the float64 array it converts to, with that array's own dimensions.
inline int take_result(Ref r, FloatArray& out) {
    if (!PyArray_Check(r.get())) {  // a 0-d input gives a NumPy scalar
        r.reset(PyArray_FromAny(r.get(), nullptr, 0, 0, 0, nullptr));
        if (!r) return -1;
    }
    auto* a = reinterpret_cast<PyArrayObject*>(r.get());
    if (PyArray_DESCR(a)->type_num != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(a)) {
        r.reset(PyArray_FromAny(r.get(), PyArray_DescrFromType(NPY_DOUBLE), 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
        if (!r) return -1;
    }
    return take_array(std::move(r), out);
}

inline int as_float_array(PyObject* obj, FloatArray& out) {
    if (PyFloat_CheckExact(obj) || Py_TYPE(obj) == &PyDoubleArrType_Type) {
        out.local[0] = PyFloat_CheckExact(obj) ? PyFloat_AS_DOUBLE(obj) : PyArrayScalar_VAL(obj, Double);
        out.ndim = 0;
        out.data = reinterpret_cast<const char*>(out.local);
        return 0;
    }
    if (PyArray_CheckExact(obj)) {
        auto* arr = reinterpret_cast<PyArrayObject*>(obj);
        if (PyArray_DESCR(arr)->type_num == NPY_DOUBLE && PyArray_ISNOTSWAPPED(arr)) {
            return take_array(Ref::borrow(obj), out);
        }
    } else if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
        // The size and the items in one state of the list: another thread
        // may clear or extend it.  Only exact floats are read, so no Python
        // code runs while the items are held.
        Py_ssize_t n;
        bool plain;
        {
            ContainerLock locked(obj);
            n = PySequence_Fast_GET_SIZE(obj);
            PyObject** items = PySequence_Fast_ITEMS(obj);
            plain = n <= 3;
            for (Py_ssize_t i = 0; plain && i < n; ++i) plain = PyFloat_CheckExact(items[i]);
            for (Py_ssize_t i = 0; plain && i < n; ++i) out.local[i] = PyFloat_AS_DOUBLE(items[i]);
        }
        if (plain) {
            out.ndim = 1;
            out.shape[0] = n;
            out.strides[0] = sizeof(double);
            out.data = reinterpret_cast<const char*>(out.local);
            return 0;
        }
    }
    Ref r(host::np_kw("asarray", g.kw_dtype, obj, reinterpret_cast<PyObject*>(&PyFloat_Type)));
    if (!r) return -1;
    if (!PyArray_Check(r.get())) {  // np.asarray always gives an ndarray
        PyErr_SetString(PyExc_TypeError, "np.asarray did not return an array");
        return -1;
    }
    return take_result(std::move(r), out);
}

inline bool FloatArray::unit_scale_may_flag() const noexcept {
    for (npy_intp i = 0; i < rows(); ++i)
        for (npy_intp j = 0; j < cols(); ++j)
            if (glue::unit_scale_may_flag(at(i, j))) return true;
    return false;
}

// Gives `out` an ndarray holding its values (for the forms read natively
// without one), with the same dimensions.
inline int materialize(FloatArray& out) {
    if (out.arr) return 0;
    if (out.ndim == 0) {
        out.arr.reset(new_array(0, nullptr));
        if (!out.arr) return -1;
        *static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.arr.get()))) = out.local[0];
    } else {
        out.arr.reset(new_array(out.shape[0]));
        if (!out.arr) return -1;
        for (npy_intp i = 0; i < out.shape[0]; ++i) array_data(out.arr.get())[i] = out.local[i];
    }
    Ref made = std::move(out.arr);
    return take_array(std::move(made), out);
}

// Replaces the values by np.<name>(values) ("deg2rad" or "rad2deg") as
// computed by NumPy, for inputs where its error state could have a say.
inline int numpy_unit_convert(const char* name, FloatArray& out) {
    if (materialize(out) < 0) return -1;
    Ref r(host::np(name, out.arr.get()));
    if (!r) return -1;
    // Its dimensions are its own: callers check them again.
    return take_result(std::move(r), out);
}

// str.format's "{}" of a value: format(value, "").
inline PyObject* format_value(PyObject* value) {
    Ref empty(PyUnicode_New(0, 0));
    if (!empty) return nullptr;
    return PyObject_Format(value, empty.get());
}

// Raises `exc` with `prefix` followed by "{}" of `value` and `suffix`.
inline PyObject* raise_formatted(PyObject* exc, const char* prefix, PyObject* value, const char* suffix = "") {
    Ref text(format_value(value));
    if (!text) return nullptr;
    PyErr_Format(exc, "%s%U%s", prefix, text.get(), suffix);
    return nullptr;
}

}  // namespace gk::glue
