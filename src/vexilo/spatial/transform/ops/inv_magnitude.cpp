// inv (conjugate quaternions) and magnitude (rotation angles).
#include "functions.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/rows.h"
#include "ops/natives.h"

#include <cstdlib>

namespace gk {

namespace ops {

PyObject* inv_of(const View& q) {
    if (glue::require_three_columns(q) < 0) return nullptr;
    const Py_ssize_t n = q.rows(), c = q.cols();
    const Py_ssize_t rs = q.strides[0], cs = q.strides[1];
    // A copy keeps the input's memory order (C unless the columns are the
    // outer dimension), as a NumPy copy in its default order would.
    const bool fortran = n > 1 && std::llabs(rs) < std::llabs(cs);
    npy_intp dims[2] = {n, c};
    Ref out(new_array(2, dims, NPY_DOUBLE, fortran ? Order::Fortran : Order::C));
    if (!out) return nullptr;
    char* dst = PyArray_BYTES(reinterpret_cast<PyArrayObject*>(out.get()));
    const npy_intp* os = PyArray_STRIDES(reinterpret_cast<PyArrayObject*>(out.get()));
    const Py_ssize_t ors = os[0], ocs = os[1];
    if (!fortran && c == 4) {
        kern::row_kernels().conjugate_rows(n, q.data, rs, cs, reinterpret_cast<double*>(dst));
        return out.release();
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char* s = q.data + i * rs;
        char* d = dst + i * ors;
        for (Py_ssize_t j = 0; j < c; ++j) {
            const double x = *reinterpret_cast<const double*>(s + j * cs);
            *reinterpret_cast<double*>(d + j * ocs) = j < 3 ? -x : x;  // the sign bit alone
        }
    }
    return out.release();
}

}  // namespace ops

namespace fn {

PyObject* inv(args::inv in) { return ops::inv_of(in.quat()); }

PyObject* magnitude(args::magnitude in) {
    const View& q = in.quat();
    const Py_ssize_t n = q.rows();
    if (n > 0 && glue::require_quat_width(q) < 0) return nullptr;  // no rows, nothing read
    Ref out(new_array(n));
    if (!out) return nullptr;
    kern::row_kernels().rotation_angles(n, q.data, q.strides[0], q.strides[1], array_data(out.get()));
    return out.release();
}

}  // namespace fn
}  // namespace gk
