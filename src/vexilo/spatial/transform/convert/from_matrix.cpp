// from_matrix and _from_matrix_orthogonal: rotation matrices to quaternions.
//
// from_matrix validates (determinant sign, orthogonality within tolerance)
// and replaces only the failing matrices by their nearest orthogonal matrix
// before converting.  While _from_matrix_orthogonal is still this module's
// own function, all of that runs natively in one pass over the input, which
// is read in place.  When the name has been rebound, or an entry is not
// finite (where LAPACK's answers are what they are), the validation is
// composed from NumPy's own routines on a private copy and the cleaned
// matrices are handed to whatever the name is bound to (non-finite matrices
// that need the decomposition raise NumPy's LinAlgError "SVD did not
// converge" up front: with infinite entries LAPACK would never return).
#include <cmath>

#include "functions.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/matrix_to_quat.h"
#include "kernels/rows.h"

namespace gk::fn {

namespace {

// The name from_matrix's native path stands in for.
constexpr host::NativeNames kNativeNames{F_from_matrix, F_from_matrix_orthogonal};

const char kDetMessage[] = "Non-positive determinant (left-handed or null coordinate frame) in rotation matrix ";

// Raises the determinant error for matrix `ind`, printed as NumPy prints it.
PyObject* det_error(Py_ssize_t ind, PyObject* matrix3x3) {
    Ref text(PyObject_Str(matrix3x3));
    if (!text) return nullptr;
    PyErr_Format(PyExc_ValueError, "%s%zd: %U.", kDetMessage, ind, text.get());
    return nullptr;
}

// `matrix[key]` for the index expressions of the composed path.
PyObject* item(PyObject* obj, PyObject* key) { return PyObject_GetItem(obj, key); }

// (first, :, :): with None for np.newaxis, or an index array.
PyObject* full_slices(PyObject* first) {
    Ref all(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return nullptr;
    return PyTuple_Pack(3, first, all.get(), all.get());
}

// The validation and clean-up with NumPy calls, on `matrix`, a fresh float64
// array of shape (3, 3) or (N, 3, 3) that this call owns, then the call of
// _from_matrix_orthogonal through the module namespace.
PyObject* from_matrix_composed(PyObject* matrix, bool is_single, bool assume_valid) {
    Ref m3;
    if (is_single) {
        Ref none_key(full_slices(Py_None));
        if (!none_key) return nullptr;
        m3.reset(item(matrix, none_key.get()));
    } else {
        m3 = Ref::borrow(matrix);
    }
    if (!m3) return nullptr;
    if (!assume_valid) {
        Ref linalg(PyObject_GetAttrString(g.np, "linalg"));
        if (!linalg) return nullptr;
        Ref dets(host::method(linalg.get(), "det", m3.get()));
        if (!dets) return nullptr;
        Ref nonpos;
        const int bad = host::any_compared_to_zero(dets.get(), Py_LE, &nonpos);
        if (bad < 0) return nullptr;
        if (bad) {
            Ref where(host::np("where", nonpos.get()));
            if (!where) return nullptr;
            Ref first(PySequence_GetItem(where.get(), 0));
            if (!first) return nullptr;
            Ref ind_obj(PySequence_GetItem(first.get(), 0));
            if (!ind_obj) return nullptr;
            const Py_ssize_t ind = PyNumber_AsSsize_t(ind_obj.get(), PyExc_OverflowError);
            if (ind == -1 && PyErr_Occurred()) return nullptr;
            Ref row(PySequence_GetItem(m3.get(), ind));
            if (!row) return nullptr;
            return det_error(ind, row.get());
        }
        Ref axes(Py_BuildValue("(iii)", 0, 2, 1));
        if (!axes) return nullptr;
        Ref mt(host::np("transpose", m3.get(), axes.get()));
        if (!mt) return nullptr;
        Ref gramians(PyNumber_MatrixMultiply(m3.get(), mt.get()));
        if (!gramians) return nullptr;
        Ref three(PyLong_FromLong(3));
        if (!three) return nullptr;
        Ref eye(host::np("eye", three.get()));
        if (!eye) return nullptr;
        Ref atol(PyFloat_FromDouble(1e-12));
        Ref atol_kw(host::kwnames("atol"));
        if (!atol || !atol_kw) return nullptr;
        Ref close(host::np_kw("isclose", atol_kw.get(), gramians.get(), eye.get(), atol.get()));
        if (!close) return nullptr;
        Ref sum_axes(Py_BuildValue("(ii)", 1, 2));
        Ref axis_kw(host::kwnames("axis"));
        if (!sum_axes || !axis_kw) return nullptr;
        Ref is_orthogonal(host::np_kw("all", axis_kw.get(), close.get(), sum_axes.get()));
        if (!is_orthogonal) return nullptr;
        Ref failing(PyNumber_Invert(is_orthogonal.get()));
        if (!failing) return nullptr;
        Ref where(host::np("where", failing.get()));
        if (!where) return nullptr;
        Ref indices(PySequence_GetItem(where.get(), 0));
        if (!indices) return nullptr;
        const Py_ssize_t count = PyObject_Length(indices.get());
        if (count < 0) return nullptr;
        if (count > 0) {
            Ref key(full_slices(indices.get()));
            if (!key) return nullptr;
            Ref sub(item(m3.get(), key.get()));
            if (!sub) return nullptr;
            // LAPACK's SVD never returns on infinite entries; NaN entries make
            // it give up.  Both end in the error NumPy reports for the latter.
            const int ok = glue::all_finite_for_svd(sub.get());
            if (ok < 0) return nullptr;
            if (!ok) {
                Ref error(PyObject_GetAttrString(linalg.get(), "LinAlgError"));
                if (error) PyErr_SetString(error.get(), "SVD did not converge");
                return nullptr;
            }
            Ref usv(host::method(linalg.get(), "svd", sub.get()));
            if (!usv) return nullptr;
            Ref u(PySequence_GetItem(usv.get(), 0));
            Ref vt(u ? PySequence_GetItem(usv.get(), 2) : nullptr);
            if (!vt) return nullptr;
            Ref uvt(PyNumber_MatrixMultiply(u.get(), vt.get()));
            if (!uvt || PyObject_SetItem(m3.get(), key.get(), uvt.get()) < 0) return nullptr;
        }
    }
    Ref arg;
    if (is_single) {
        arg.reset(PySequence_GetItem(m3.get(), 0));
        if (!arg) return nullptr;
    } else {
        arg = Ref::borrow(m3.get());
    }
    return host::ns_call(F_from_matrix_orthogonal, arg.get());
}

}  // namespace

PyObject* from_matrix(args::from_matrix in) {
    PyObject* arg = in.matrix();
    const bool assume_valid = in.assume_valid();
    // np.array(matrix, dtype=float) copies; a plain float64 array can be read
    // in place instead, as nothing below writes to it on the native path.
    const bool in_place = glue::is_plain_double_array(arg);
    Ref matrix(in_place ? Py_NewRef(arg) : glue::to_double_array(arg, true));
    if (!matrix) return nullptr;
    auto* a = reinterpret_cast<PyArrayObject*>(matrix.get());
    auto shape_ok = [a] {
        const int nd = PyArray_NDIM(a);
        const npy_intp* dims = PyArray_DIMS(a);
        if ((nd != 2 && nd != 3) || dims[nd - 2] != 3 || dims[nd - 1] != 3) {
            glue::shape_error("Expected `matrix` to have shape (3, 3) or (N, 3, 3), got ", nd, dims);
            return false;
        }
        return true;
    };
    if (!shape_ok()) return nullptr;

    const int native = host::natives_intact(kNativeNames);
    if (native < 0) return nullptr;
    // The look-up can run Python code that reshapes the caller's array (read
    // in place): its extents and strides are taken, and checked, afresh.
    if (!shape_ok()) return nullptr;
    const int nd = PyArray_NDIM(a);
    const bool is_single = nd == 2;
    if (native) {
        // Values, not pointers into the array: they stay valid whatever
        // happens to the array's fields during the allocation below.
        const npy_intp* st = PyArray_STRIDES(a);
        const Py_ssize_t n = is_single ? 1 : PyArray_DIMS(a)[0];
        const char* data = PyArray_BYTES(a);
        const std::ptrdiff_t ms = is_single ? 0 : st[0], rs = st[nd - 2], cs = st[nd - 1];
        Ref out(is_single ? new_array(4) : new_array(n, 4));
        if (!out) return nullptr;
        std::ptrdiff_t where = 0;
        const kern::MatrixScan scan =
            kern::row_kernels().matrices_to_quats(n, data, ms, rs, cs, !assume_valid, array_data(out.get()), &where);
        if (scan == kern::MatrixScan::Ok) return out.release();
        if (scan == kern::MatrixScan::NonPositiveDet) {
            // matrix[where], printed from a copy of its values.
            Ref shown(new_array(3, 3));
            if (!shown) return nullptr;
            kern::load_matrix(data + where * ms, rs, cs, array_data(shown.get()));
            return det_error(where, shown.get());
        }
        // Not finite: NumPy's routines decide what happens.
    }
    if (in_place) {
        matrix.reset(PyArray_NewCopy(a, NPY_KEEPORDER));
        if (!matrix) return nullptr;
    }
    return from_matrix_composed(matrix.get(), is_single, assume_valid);
}

PyObject* from_matrix_orthogonal(args::from_matrix_orthogonal in) {
    PyObject* obj = in.matrix();
    View v;
    bool is_single;
    if (PyArray_CheckExact(obj)) {
        auto* a = reinterpret_cast<PyArrayObject*>(obj);
        is_single = PyArray_NDIM(a) == 2 && PyArray_DIMS(a)[0] == 3 && PyArray_DIMS(a)[1] == 3;
        // A (3, 3) array is read as the one matrix of matrix[np.newaxis]: the
        // same buffer, so the same acceptance and errors.
        if (acquire(obj, is_single ? 2 : 3, Access::Writable, v) < 0) return nullptr;
    } else {
        Ref shape(PyObject_GetAttrString(obj, "shape"));
        if (!shape) return nullptr;
        Ref single_shape(Py_BuildValue("(ii)", 3, 3));
        if (!single_shape) return nullptr;
        const int eq = PyObject_RichCompareBool(shape.get(), single_shape.get(), Py_EQ);
        if (eq < 0) return nullptr;
        is_single = eq;
        Ref m3;
        if (is_single) {
            Ref key(full_slices(Py_None));
            if (!key) return nullptr;
            m3.reset(item(obj, key.get()));
            if (!m3) return nullptr;
        } else {
            m3 = Ref::borrow(obj);
        }
        if (acquire(m3.get(), 3, Access::Writable, v) < 0) return nullptr;
    }
    Py_ssize_t n, rows, cols;
    std::ptrdiff_t ms, rs, cs;
    if (v.ndim == 2) {
        n = 1, rows = v.shape[0], cols = v.shape[1], ms = 0, rs = v.strides[0], cs = v.strides[1];
    } else {
        n = v.shape[0], rows = v.shape[1], cols = v.shape[2], ms = v.strides[0], rs = v.strides[1], cs = v.strides[2];
    }
    // Only the leading 3 x 3 block of each matrix is read; smaller blocks
    // would be read past their end.
    if (rows < 3 || cols < 3) {
        const npy_intp dims3[3] = {n, rows, cols};
        return glue::shape_error("Expected `matrix` to have at least 3 rows and 3 columns per matrix, got shape ", 3,
                                 dims3, ".");
    }
    // The result is sized from the matrices actually read, not from the
    // `shape` an object reported: a single input is element 0 of what its
    // indexing gave, which may hold any number of matrices, none included.
    if (is_single && v.ndim == 3) {
        if (n == 0) {
            PyErr_SetString(PyExc_IndexError, "index 0 is out of bounds for axis 0 with size 0");
            return nullptr;
        }
        n = 1;
    }
    Ref out(is_single ? new_array(4) : new_array(n, 4));
    if (!out) return nullptr;
    std::ptrdiff_t where;
    kern::row_kernels().matrices_to_quats(n, v.data, ms, rs, cs, false, array_data(out.get()), &where);
    return out.release();
}

}  // namespace gk::fn
