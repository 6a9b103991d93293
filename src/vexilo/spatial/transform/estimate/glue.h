// Small helpers shared by the estimators' composed paths (those that run
// NumPy's own routines and call through the module namespace).  Every
// function returns a new reference, or null with an exception set.
#pragma once
#include "kernels/compose_rows.h"
#include "module.h"

#include <numpy/arrayscalars.h>

namespace gk::est {

// f(*args)
template <class... A>
PyObject* call(PyObject* f, A... a) {
    PyObject* args[sizeof...(A) + 1] = {a..., nullptr};  // a spare slot: f() has no zero-size array
    return PyObject_Vectorcall(f, args, sizeof...(A), nullptr);
}

// obj.name(*args)
template <class... A>
PyObject* call_attr(PyObject* obj, const char* name, A... a) {
    Ref f(PyObject_GetAttrString(obj, name));
    if (!f) return nullptr;
    return call(f.get(), a...);
}

// obj.name(*args, **{kw: value})
template <class... A>
PyObject* call_attr_kw(PyObject* obj, const char* name, const char* kw, PyObject* value, A... a) {
    Ref f(PyObject_GetAttrString(obj, name));
    if (!f) return nullptr;
    Ref kwnames(Py_BuildValue("(s)", kw));
    if (!kwnames) return nullptr;
    PyObject* args[] = {a..., value};
    return PyObject_Vectorcall(f.get(), args, sizeof...(A), kwnames.get());
}

// np.name(*args)
template <class... A>
PyObject* np_fn(const char* name, A... a) {
    return call_attr(g.np, name, a...);
}

// np.linalg.name(*args)
template <class... A>
PyObject* linalg_fn(const char* name, A... a) {
    Ref linalg(PyObject_GetAttrString(g.np, "linalg"));
    if (!linalg) return nullptr;
    return call_attr(linalg.get(), name, a...);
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

// The quaternion product kernel on two views, with its row broadcasting
// (a single row is used for every row of the other), as a new (n, 4) view
// object.  Shapes it would have to read past are refused.
inline PyObject* compose_views(const View& p, const View& q) {
    const Py_ssize_t np_ = p.rows(), nq = q.rows();
    const Py_ssize_t n = np_ == 1 ? nq : np_;
    if (n > 0 && ((np_ != 1 && nq != 1 && np_ != nq) || p.cols() < 4 || q.cols() < 4)) {
        PyErr_Format(PyExc_ValueError, "Cannot compose quaternion arrays of shapes (%zd, %zd) and (%zd, %zd).", np_,
                     p.cols(), nq, q.cols());
        return nullptr;
    }
    ViewObject* r = empty2(n, 4);
    if (!r) return nullptr;
    kern::compose_rows_fast(n, p.data, np_ == 1 ? 0 : p.strides[0], p.strides[1], q.data,
                            nq == 1 ? 0 : q.strides[0], q.strides[1], reinterpret_cast<double*>(r->data));
    return reinterpret_cast<PyObject*>(r);
}

}  // namespace gk::est
