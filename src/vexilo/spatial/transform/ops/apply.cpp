// apply: rotate vectors by quaternions, one rotation or one vector
// broadcast against many, optionally by the inverse rotations.
#include "functions.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/rotate.h"
#include "kernels/rows.h"

namespace gk::fn {

namespace {

// The name apply's native path stands in for: it multiplies by the
// matrices as_matrix would give.
constexpr host::NativeNames kNativeNames{F_apply, F_as_matrix};

// The (N, 3, 3) matrices of `q`, as as_matrix gives them.
PyObject* matrices_of(const View& q) {
    const Py_ssize_t n = q.rows();
    Ref out(new_array(n, 3, 3));
    if (!out) return nullptr;
    double* m = array_data(out.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        double a[4];
        kern::load4(q.row_ptr(i), q.strides[1], a);
        kern::quat_to_matrix(a, m + 9 * i);
    }
    return out.release();
}

// The products of the matrices with the vectors, left to NumPy: this is the
// road for matrices from a rebound `as_matrix` and for vectors that are not
// three wide (NumPy then broadcasts or refuses them).
PyObject* apply_composed(PyObject* matrix, View& vectors, Py_ssize_t n_rotations, Py_ssize_t n_vectors) {
    Ref vobj(view_object_from(vectors));
    if (!vobj) return nullptr;
    if (n_rotations == 1 && n_vectors == 1) {
        Ref row(view_object_row(vobj.get(), 0));
        if (!row) return nullptr;
        return host::np("matmul", matrix, row.get());
    }
    if (n_rotations != 1) {
        Ref subscripts(PyUnicode_FromString("ijk,ik->ij"));
        if (!subscripts) return nullptr;
        return host::np("einsum", subscripts.get(), matrix, vobj.get());
    }
    // One rotation, many vectors: the vectors taken as columns and the
    // products stored as rows.
    Ref axes(Py_BuildValue("[(ii)(ii)(ii)]", -2, -1, -1, -2, -1, -2));
    Ref kwnames(host::kwnames("axes"));
    if (!axes || !kwnames) return nullptr;
    Ref prod(host::np_kw("matmul", kwnames.get(), matrix, vobj.get(), axes.get()));
    if (!prod) return nullptr;
    return PySequence_GetItem(prod.get(), 0);
}

}  // namespace

PyObject* apply(args::apply in) {
    View& quat = in.quat();
    View& vectors = in.vectors();
    const bool inverse = in.inverse();
    const Py_ssize_t n_rotations = quat.rows(), n_vectors = vectors.rows();
    if (n_rotations != 1 && n_vectors != 1 && n_rotations != n_vectors) {
        PyErr_Format(PyExc_ValueError, "Cannot broadcast %zd rotations to %zd vectors.", n_rotations, n_vectors);
        return nullptr;
    }

    Ref matrix;
    const int native = host::natives_intact(kNativeNames);
    if (native < 0) return nullptr;
    if (native) {
        // As as_matrix: rows narrower than a quaternion are refused, no rows
        // read nothing.
        if (n_rotations > 0 && glue::require_quat_width(quat) < 0) return nullptr;
        if (vectors.cols() == 3) {
            const Py_ssize_t n = n_rotations != 1 ? n_rotations : n_vectors;
            Ref out(new_array(n, 3));
            if (!out) return nullptr;
            const Py_ssize_t qrs = n_rotations == 1 ? 0 : quat.strides[0];
            const Py_ssize_t vrs = n_vectors == 1 ? 0 : vectors.strides[0];
            kern::row_kernels().rotate_rows(inverse, n, quat.data, qrs, quat.strides[1], vectors.data, vrs,
                                            vectors.strides[1], array_data(out.get()));
            return out.release();
        }
        matrix.reset(matrices_of(quat));
    } else {
        Ref qobj(view_object_from(quat));
        if (!qobj) return nullptr;
        matrix.reset(glue::expect_ndarray(Ref(host::ns_call(F_as_matrix, qobj.get()))));
    }
    if (!matrix) return nullptr;
    if (inverse) {
        Ref a(PyLong_FromLong(-1)), b(PyLong_FromLong(-2));
        if (!a || !b) return nullptr;
        matrix.reset(glue::expect_ndarray(Ref(host::np("swapaxes", matrix.get(), a.get(), b.get()))));
        if (!matrix) return nullptr;
    }
    return apply_composed(matrix.get(), vectors, n_rotations, n_vectors);
}

}  // namespace gk::fn
