// compose_quat: row-wise quaternion products with broadcasting of one row.
#include "convert/arrays.h"
#include "functions.h"
#include "kernels/compose_rows.h"
#include "module.h"

namespace gk::fn {

PyObject* compose_quat(args::compose_quat in) {
    const View& p = in.p();
    const View& q = in.q();
    const Py_ssize_t np_ = p.rows(), nq = q.rows();
    const Py_ssize_t n = np_ == 1 ? nq : np_;
    if (n > 0) {
        // A row count that is neither shared nor 1 would read rows that do
        // not exist; so would rows narrower than a quaternion.
        if (np_ != 1 && nq != 1 && np_ != nq) {
            PyErr_Format(PyExc_ValueError,
                         "Expected `p` and `q` to have the same number of rows or one row, got %zd and %zd.", np_,
                         nq);
            return nullptr;
        }
        if (!conv::check_quat_width(p, "p") || !conv::check_quat_width(q, "q")) return nullptr;
    }
    ViewObject* r = empty2(n, 4);
    if (!r) return nullptr;
    kern::compose_rows_fast(n, p.data, np_ == 1 ? 0 : p.strides[0], p.strides[1], q.data, nq == 1 ? 0 : q.strides[0],
                       q.strides[1], reinterpret_cast<double*>(r->data));
    return reinterpret_cast<PyObject*>(r);
}

}  // namespace gk::fn
