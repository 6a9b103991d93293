// from_quat, as_quat, as_matrix: quaternions in and out, and their matrices.
#include <cmath>

#include "functions.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/matrix.h"
#include "kernels/quat.h"
#include "kernels/rows.h"

namespace gk::fn {

PyObject* from_quat(args::from_quat in) {
    View& quat = in.quat();
    const bool normalize = in.normalize(), copy = in.copy(), scalar_first = in.scalar_first();
    if (quat.cols() != 4) {
        npy_intp dims[2] = {quat.rows(), quat.cols()};
        return glue::shape_error("Expected `quat` to have shape (N, 4), got ", 2, dims, ".");
    }
    const Py_ssize_t n = quat.rows();
    if (n == 0 || (!scalar_first && !normalize && !copy)) return array_over(quat);

    Ref out(new_array(n, 4));
    if (!out) return nullptr;
    // Scalar-first rows (w, x, y, z) are rolled into (x, y, z, w) as they are
    // copied.
    if (!kern::row_kernels().quat_rows(n, quat.data, quat.strides[0], quat.strides[1], scalar_first, normalize,
                                       array_data(out.get()))) {
        PyErr_SetString(PyExc_ValueError, "Found zero norm quaternions in `quat`.");
        return nullptr;
    }
    return out.release();
}

PyObject* as_quat(args::as_quat in) {
    const View& quat = in.quat();
    const bool canonical = in.canonical(), scalar_first = in.scalar_first();
    const Py_ssize_t n = quat.rows(), m = quat.cols();
    // Only the canonical sign reads columns 0..3; a copy (rolled or not)
    // takes rows of any width, and no rows read nothing.
    if (canonical && n > 0 && glue::require_quat_width(quat) < 0) return nullptr;
    Ref out(new_array(n, m));
    if (!out) return nullptr;
    double* q = array_data(out.get());
    const std::ptrdiff_t rs = quat.strides[0], cs = quat.strides[1];
    if (m == 4) {
        kern::row_kernels().as_quat_rows(n, quat.data, rs, cs, canonical, scalar_first, q);
        return out.release();
    }
    for (Py_ssize_t i = 0; i < n; ++i, q += m) {
        const char* row = quat.data + i * rs;
        const bool flip = canonical &&
            kern::canonical_flip(kern::ld(row, cs, 0), kern::ld(row, cs, 1), kern::ld(row, cs, 2),
                                 kern::ld(row, cs, 3));
        // Other widths: scalar first moves every column one place right and
        // the last to the front (the roll happens after the sign choice).
        // Column offsets are Py_ssize_t: rows may be wider than an int.
        for (Py_ssize_t c = 0; c < m; ++c) {
            double v = *reinterpret_cast<const double*>(row + c * cs);
            if (flip && c < 4) v = -v;
            q[scalar_first ? (c + 1) % m : c] = v;
        }
    }
    return out.release();
}

PyObject* as_matrix(args::as_matrix in) {
    const View& quat = in.quat();
    const Py_ssize_t n = quat.rows();
    if (n > 0 && glue::require_quat_width(quat) < 0) return nullptr;  // no rows, nothing read
    Ref out(new_array(n, 3, 3));
    if (!out) return nullptr;
    kern::row_kernels().quat_to_matrix_rows(n, quat.data, quat.strides[0], quat.strides[1], array_data(out.get()));
    return out.release();
}

}  // namespace gk::fn
