// inv (conjugate quaternions) and magnitude (rotation angles).
#include "functions.h"
#include "kernels/rotate.h"
#include "module.h"
#include "ops/ops_util.h"

#include <cstdlib>

namespace gk {

namespace ops {

PyObject* inv_of(const View& q) {
    if (require_three_columns(q) < 0) return nullptr;
    const Py_ssize_t n = q.rows(), c = q.cols();
    const Py_ssize_t rs = q.strides[0], cs = q.strides[1];
    // A copy keeps the input's memory order (C unless the columns are the
    // outer dimension), as a NumPy copy in its default order would.
    const bool fortran = n > 1 && std::llabs(rs) < std::llabs(cs);
    npy_intp dims[2] = {n, c};
    PyObject* out = PyArray_New(&PyArray_Type, 2, dims, NPY_DOUBLE, nullptr, nullptr, 0, fortran ? 1 : 0, nullptr);
    if (!out) return nullptr;
    char* dst = PyArray_BYTES(reinterpret_cast<PyArrayObject*>(out));
    const npy_intp* os = PyArray_STRIDES(reinterpret_cast<PyArrayObject*>(out));
    const Py_ssize_t ors = os[0], ocs = os[1];
    if (!fortran && c == 4 && cs == 8) {
        double* o = reinterpret_cast<double*>(dst);
        for (Py_ssize_t i = 0; i < n; ++i) {
            const double* a = reinterpret_cast<const double*>(q.data + i * rs);
            o[4 * i + 0] = a[0] * -1.0;
            o[4 * i + 1] = a[1] * -1.0;
            o[4 * i + 2] = a[2] * -1.0;
            o[4 * i + 3] = a[3];
        }
        return out;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char* s = q.data + i * rs;
        char* d = dst + i * ors;
        for (Py_ssize_t j = 0; j < c; ++j) {
            const double x = *reinterpret_cast<const double*>(s + j * cs);
            *reinterpret_cast<double*>(d + j * ocs) = j < 3 ? x * -1.0 : x;
        }
    }
    return out;
}

}  // namespace ops

namespace fn {

PyObject* inv(Call& call) { return ops::inv_of(call.view(0)); }

PyObject* magnitude(Call& call) {
    const View& q = call.view(0);
    if (ops::require_quat_width(q) < 0) return nullptr;
    const Py_ssize_t n = q.rows();
    PyObject* out = new_array(n);
    if (!out) return nullptr;
    double* a = array_data(out);
    const Py_ssize_t rs = q.strides[0], cs = q.strides[1];
    if (cs == 8) {
        for (Py_ssize_t i = 0; i < n; ++i) a[i] = kern::rotation_angle(reinterpret_cast<const double*>(q.data + i * rs));
    } else {
        for (Py_ssize_t i = 0; i < n; ++i) {
            double r[4];
            kern::load4(q.data + i * rs, cs, r);
            a[i] = kern::rotation_angle(r);
        }
    }
    return out;
}

}  // namespace fn
}  // namespace gk
