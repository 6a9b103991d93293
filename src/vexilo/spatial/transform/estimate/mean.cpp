// mean: the weighted mean rotation, the unit eigenvector of the largest
// eigenvalue of K = sum_i w_i q_i q_i^T (the sign of each q_i cancels).
//
// K is accumulated natively from the strided input and its top eigenvector
// found by a 4 x 4 Jacobi solver.  Inputs outside the native path's reach
// (values that are not finite or so large that K could overflow, weight
// types that do not multiply into float64, rows that are not 4 wide) take
// the composed path: NumPy's own multiply, dot and eigh, with their results,
// warnings and errors.
#include <cmath>

#include "functions.h"
#include "glue/results.h"
#include "host.h"
#include "kernels/eig4.h"

namespace gk::fn {

namespace {

// Within these bounds no product or sum of K can overflow.
constexpr double kQuatBound = 1e50;
constexpr double kWeightBound = 1e100;

// Weight types whose product with float64 is float64, so that converting
// them to float64 first changes nothing.
bool multiplies_as_double(PyArrayObject* w) {
    const int t = PyArray_DESCR(w)->type_num;
    return PyTypeNum_ISBOOL(t) || PyTypeNum_ISINTEGER(t) || t == NPY_HALF || t == NPY_FLOAT || t == NPY_DOUBLE;
}

// np.dot(weights * quat.T, quat), then the eigenvector column of the largest
// eigenvalue of np.linalg.eigh.  `weights` null means np.ones(N).
PyObject* mean_composed(View& quat, PyObject* weights) {
    const Py_ssize_t n = quat.rows();
    Ref vo(view_object_from(quat));
    if (!vo) return nullptr;
    Ref q(PyArray_FromAny(vo.get(), nullptr, 0, 0, 0, nullptr));
    if (!q) return nullptr;
    Ref w;
    if (weights) {
        w = Ref::borrow(weights);
    } else {
        w.reset(glue::ones(n));
        if (!w) return nullptr;
    }
    Ref qt(PyObject_GetAttrString(q.get(), "T"));
    if (!qt) return nullptr;
    Ref wq(PyNumber_Multiply(w.get(), qt.get()));
    if (!wq) return nullptr;
    Ref k(host::np("dot", wq.get(), q.get()));
    if (!k) return nullptr;
    Ref eig(host::linalg("eigh", k.get()));
    if (!eig) return nullptr;
    Ref v(PySequence_GetItem(eig.get(), 1));
    if (!v) return nullptr;
    Ref last(PyLong_FromLong(-1));
    if (!last) return nullptr;
    Ref key(glue::column_key(last.get()));
    if (!key) return nullptr;
    return PyObject_GetItem(v.get(), key.get());
}

// Steps on `axis` after the empty-tuple test: 0 when it names the one
// reducible axis, -1 with ValueError otherwise.
int check_axis(PyObject* axis, Py_ssize_t n) {
    if (axis == Py_None) return 0;  // (0,)
    if (PyLong_CheckExact(axis)) {
        int overflow = 0;
        const long a = PyLong_AsLongAndOverflow(axis, &overflow);
        if (!overflow && (a == 0 || a == -1)) return 0;
    }
    Ref tup;
    if (PyLong_Check(axis)) {
        tup.reset(PyTuple_Pack(1, axis));
        if (!tup) return -1;
    } else {
        tup = Ref::borrow(axis);
    }
    if (!PyTuple_Check(tup.get())) {
        PyErr_SetString(PyExc_ValueError, "`axis` must be None, int, or tuple of ints.");
        return -1;
    }
    // min(axis) < -1 or max(axis) > 0, with the host's min and max, each
    // looked up when it is called (as the expression does) and held while in
    // use: the call of min may change the builtins.
    Ref builtins(host::builtins());
    auto builtin = [&builtins](const char* name) -> Ref {
        Ref f;
        if (builtins && PyDict_Check(builtins.get())) {
            Ref key(PyUnicode_FromString(name));
            if (!key || dict_get(builtins.get(), key.get(), f) < 0) return f;
        } else if (builtins) {  // exec() accepts any mapping as builtins
            f.reset(PyMapping_GetItemString(builtins.get(), name));
            if (!f && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
        }
        if (!f && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        return f;
    };
    Ref min_fn = builtin("min");
    if (!min_fn) return -1;
    Ref lo(host::call(min_fn.get(), tup.get()));
    if (!lo) return -1;
    Ref minus_one(PyLong_FromLong(-1));
    if (!minus_one) return -1;
    int bad = PyObject_RichCompareBool(lo.get(), minus_one.get(), Py_LT);
    if (bad < 0) return -1;
    if (!bad) {
        Ref max_fn = builtin("max");
        if (!max_fn) return -1;
        Ref hi(host::call(max_fn.get(), tup.get()));
        if (!hi) return -1;
        Ref zero(PyLong_FromLong(0));
        if (!zero) return -1;
        bad = PyObject_RichCompareBool(hi.get(), zero.get(), Py_GT);
        if (bad < 0) return -1;
    }
    if (bad) {
        PyErr_Format(PyExc_ValueError, "axis %S is out of bounds for rotation with shape (%zd,).", tup.get(), n);
        return -1;
    }
    return 0;
}

}  // namespace

PyObject* mean(args::mean in) {
    View& quat = in.quat();
    PyObject* weights = in.weights();
    PyObject* axis = in.axis();
    const Py_ssize_t n = quat.rows();
    if (n == 0) {
        PyErr_SetString(PyExc_ValueError, "Mean of an empty rotation set is undefined.");
        return nullptr;
    }
    if (axis != Py_None) {
        Ref empty(PyTuple_New(0));
        if (!empty) return nullptr;
        const int no_reduction = PyObject_RichCompareBool(axis, empty.get(), Py_EQ);
        if (no_reduction < 0) return nullptr;
        if (no_reduction) return view_object_from(quat);
    }
    if (check_axis(axis, n) < 0) return nullptr;

    // np.asarray(weights), checked in the order: sign, dimensions, count.
    Ref warr;     // np.asarray(weights), or null for None
    Ref wdouble;  // the same values as a C-contiguous float64 array
    bool native_weights = true;
    if (weights != Py_None) {
        warr.reset(PyArray_FromAny(weights, nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
        if (!warr) return nullptr;
        auto* wa = reinterpret_cast<PyArrayObject*>(warr.get());
        native_weights = multiplies_as_double(wa);
        if (native_weights) {
            wdouble.reset(PyArray_FROMANY(warr.get(), NPY_DOUBLE, 0, 0, NPY_ARRAY_CARRAY | NPY_ARRAY_FORCECAST));
            if (!wdouble) return nullptr;
            auto* wd = reinterpret_cast<PyArrayObject*>(wdouble.get());
            const double* d = array_data(wdouble.get());
            const npy_intp size = PyArray_SIZE(wd);
            bool negative = false;
            for (npy_intp i = 0; i < size; ++i) negative |= d[i] < 0;
            if (negative) {
                PyErr_SetString(PyExc_ValueError, "`weights` must be non-negative.");
                return nullptr;
            }
        } else {
            const int negative = host::any_compared_to_zero(warr.get(), Py_LT);
            if (negative < 0) return nullptr;
            if (negative) {
                PyErr_SetString(PyExc_ValueError, "`weights` must be non-negative.");
                return nullptr;
            }
        }
        if (PyArray_NDIM(wa) != 1) {
            Ref shape(PyObject_GetAttrString(warr.get(), "shape"));
            if (!shape) return nullptr;
            PyErr_Format(PyExc_ValueError, "Expected `weights` to be 1 dimensional, got %S.", shape.get());
            return nullptr;
        }
        if (PyArray_DIMS(wa)[0] != n) {
            PyErr_Format(PyExc_ValueError,
                         "Expected `weights` to have number of values equal to number of rotations, got %zd "
                         "values and %zd rotations.",
                         static_cast<Py_ssize_t>(PyArray_DIMS(wa)[0]), n);
            return nullptr;
        }
    }
    if (!native_weights || quat.cols() != 4) return mean_composed(quat, warr.get());

    // Lower triangle of K, each entry sum_i (w_i q_ir) q_ic as NumPy's
    // product forms it.
    const double* w = wdouble ? array_data(wdouble.get()) : nullptr;
    double k[16] = {0};
    bool bounded = true;
    const std::ptrdiff_t rs = quat.strides[0], cs = quat.strides[1];
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char* row = quat.data + i * rs;
        double q[4];
        for (int c = 0; c < 4; ++c) {
            q[c] = *reinterpret_cast<const double*>(row + c * cs);
            bounded &= std::fabs(q[c]) <= kQuatBound;
        }
        const double wi = w ? w[i] : 1.0;
        bounded &= wi <= kWeightBound;
        for (int r = 0; r < 4; ++r) {
            const double t = wi * q[r];
            for (int c = 0; c <= r; ++c) k[4 * r + c] += t * q[c];
        }
    }
    if (!bounded) return mean_composed(quat, warr.get());
    Ref out(new_array(4));
    if (!out) return nullptr;
    kern::sym4_top_eigvec(k, array_data(out.get()));
    return out.release();
}

}  // namespace gk::fn
