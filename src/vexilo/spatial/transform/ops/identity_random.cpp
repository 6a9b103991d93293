// identity and random: arrays of identity quaternions, and normal samples
// for random rotations, of a size given as a count or a shape.
#include "functions.h"
#include "glue/natives.h"
#include "host.h"
#include "kernels/rows.h"

namespace gk {

namespace {

// The requested size as a tuple: `num` wins over `shape`; None and None give
// a single quaternion.  New reference, or null with ValueError.
PyObject* resolve_shape(PyObject* num, PyObject* shape) {
    if (num == Py_None && shape == Py_None) return PyTuple_New(0);
    if (num != Py_None) return PyTuple_Pack(1, num);
    if (PyLong_Check(shape)) return PyTuple_Pack(1, shape);
    if (PyTuple_Check(shape)) return Py_NewRef(shape);
    PyErr_SetString(PyExc_ValueError, "`shape` must be an int or a tuple of ints or None.");
    return nullptr;
}

// shape + (4,), by the host's addition for anything but a plain tuple.
PyObject* with_quat_axis(PyObject* shape) {
    if (PyTuple_CheckExact(shape)) {
        const Py_ssize_t k = PyTuple_GET_SIZE(shape);
        Ref out(PyTuple_New(k + 1));
        Ref four(PyLong_FromLong(4));
        if (!out || !four) return nullptr;
        for (Py_ssize_t i = 0; i < k; ++i) PyTuple_SET_ITEM(out.get(), i, Py_NewRef(PyTuple_GET_ITEM(shape, i)));
        PyTuple_SET_ITEM(out.get(), k, four.release());
        return out.release();
    }
    Ref four(Py_BuildValue("(i)", 4));
    if (!four) return nullptr;
    return PyNumber_Add(shape, four.get());
}

// np.zeros(dims, dtype=np.float64) with q[..., 3] = 1, built here when every
// extent is a plain int and the last is 4; other extents go to NumPy for its
// conversion and its errors.
PyObject* identity_of_shape(PyObject* dims) {
    const Py_ssize_t nd = PyTuple_Check(dims) ? PyTuple_GET_SIZE(dims) : -1;
    if (nd > 0 && nd <= 32) {
        npy_intp ext[32];
        bool plain = true;
        for (Py_ssize_t i = 0; i < nd && plain; ++i) {
            PyObject* e = PyTuple_GET_ITEM(dims, i);
            if (!PyLong_CheckExact(e)) {
                plain = false;
                break;
            }
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(e, &overflow);
            if (overflow || (v == -1 && PyErr_Occurred())) {
                PyErr_Clear();
                plain = false;
                break;
            }
            ext[i] = static_cast<npy_intp>(v);
            // An extent beyond NumPy's index type (where it is narrower than
            // long long) goes to NumPy as well, which refuses it.
            if (ext[i] != v) {
                plain = false;
                break;
            }
        }
        // The rows written below are four wide: a shape whose last extent is
        // not 4 (a tuple subclass may add anything) takes NumPy's route,
        // which writes every element.
        if (plain && ext[nd - 1] == 4) {
            // Every element is written once, so the storage need not be
            // zeroed first.
            Ref q(new_array(static_cast<int>(nd), ext));
            if (!q) return nullptr;
            kern::row_kernels().identity_rows(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(q.get())) / 4,
                                              array_data(q.get()));
            return q.release();
        }
    }
    Ref float64(PyObject_GetAttrString(g.np, "float64"));
    Ref kwnames(host::kwnames("dtype"));
    if (!float64 || !kwnames) return nullptr;
    Ref q(host::np_kw("zeros", kwnames.get(), dims, float64.get()));
    if (!q) return nullptr;
    Ref index(Py_BuildValue("(Oi)", Py_Ellipsis, 3));
    Ref one(PyLong_FromLong(1));
    if (!index || !one || PyObject_SetItem(q.get(), index.get(), one.get()) < 0) return nullptr;
    return q.release();
}

}  // namespace

namespace ops {

PyObject* identity_rows(Py_ssize_t n) {
    Ref q(new_array(n, 4));
    if (!q) return nullptr;
    kern::row_kernels().identity_rows(n, array_data(q.get()));
    return q.release();
}

}  // namespace ops

namespace fn {

PyObject* identity(args::identity in) {
    Ref shape(resolve_shape(in.num(), in.shape()));
    if (!shape) return nullptr;
    Ref dims(with_quat_axis(shape.get()));
    if (!dims) return nullptr;
    return identity_of_shape(dims.get());
}

PyObject* random(args::random in) {
    // Looked up at call time, so a rebound name is honoured.
    Ref crs(host::ns_get(g.check_random_state));
    if (!crs) return nullptr;
    Ref rng(PyObject_CallOneArg(crs.get(), in.rng()));
    if (!rng) return nullptr;
    Ref shape(resolve_shape(in.num(), in.shape()));
    if (!shape) return nullptr;
    Ref dims(with_quat_axis(shape.get()));
    if (!dims) return nullptr;
    PyObject* args[] = {rng.get(), dims.get()};
    return PyObject_VectorcallMethod(g.normal, args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, g.kw_size);
}

}  // namespace fn
}  // namespace gk
