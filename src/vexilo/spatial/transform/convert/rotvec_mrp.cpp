// from_rotvec, from_mrp, as_rotvec, as_mrp: the three-parameter
// representations in and out.
#include "functions.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/constants.h"
#include "kernels/quat.h"
#include "kernels/rotvec.h"
#include "kernels/rows.h"

namespace gk::fn {

namespace {

// The shared front of from_rotvec and from_mrp: converts the argument with
// np.asarray(x, dtype=float), checks for (3,) or (N, 3) and takes its
// strided view.  `writable` is the view kind's demand: a read-only float64
// array is refused with the buffer request's own error.
struct Vectors {
    Ref arr;
    View view;
    bool single = false;
    Py_ssize_t n = 0, rs = 0, cs = 0;
};

int take_vectors(PyObject* obj, const char* message, bool writable, Vectors& v) {
    v.arr.reset(glue::to_double_array(obj, false));
    if (!v.arr) return -1;
    auto* a = reinterpret_cast<PyArrayObject*>(v.arr.get());
    const int nd = PyArray_NDIM(a);
    if ((nd != 1 && nd != 2) || PyArray_DIMS(a)[nd - 1] != 3) {
        glue::shape_error(message, nd, PyArray_DIMS(a));
        return -1;
    }
    v.single = nd == 1;
    if (acquire(v.arr.get(), nd, writable ? Access::Writable : Access::ReadOnly, v.view) < 0) return -1;
    if (v.single) {
        v.n = 1;
        v.rs = 0;
        v.cs = v.view.strides[0];
    } else {
        v.n = v.view.rows();
        v.rs = v.view.strides[0];
        v.cs = v.view.strides[1];
    }
    return 0;
}

PyObject* new_quats(const Vectors& v) { return v.single ? new_array(4) : new_array(v.n, 4); }

}  // namespace

PyObject* from_rotvec(args::from_rotvec in) {
    const bool degrees = in.degrees();
    Vectors v;
    // np.deg2rad makes a new array, so only the radian input is read through
    // a writable view.
    if (take_vectors(in.rotvec(), "Expected `rot_vec` to have shape (3,) or (N, 3), got ", !degrees, v) < 0)
        return nullptr;
    Ref out(new_quats(v));
    if (!out) return nullptr;
    kern::row_kernels().rotvec_to_quat_rows(v.n, v.view.data, v.rs, v.cs, degrees, kern::kDegToRad,
                                            array_data(out.get()));
    return out.release();
}

PyObject* from_mrp(args::from_mrp in) {
    Vectors v;
    if (take_vectors(in.mrp(), "Expected `mrp` to have shape (3,) or (N, 3), got ", true, v) < 0) return nullptr;
    Ref out(new_quats(v));
    if (!out) return nullptr;
    kern::row_kernels().mrp_to_quat_rows(v.n, v.view.data, v.rs, v.cs, array_data(out.get()));
    return out.release();
}

PyObject* as_rotvec(args::as_rotvec in) {
    const View& quat = in.quat();
    const bool degrees = in.degrees();
    const Py_ssize_t n = quat.rows();
    if (n > 0 && glue::require_quat_width(quat) < 0) return nullptr;  // no rows, nothing read
    Ref out(new_array(n, 3));
    if (!out) return nullptr;
    double* r = array_data(out.get());
    kern::row_kernels().quat_to_rotvec_rows(n, quat.data, quat.strides[0], quat.strides[1], r);
    if (degrees)
        for (Py_ssize_t e = 0; e < 3 * n; ++e) r[e] = r[e] * kern::kRadToDeg;
    return out.release();
}

PyObject* as_mrp(args::as_mrp in) {
    const View& quat = in.quat();
    const Py_ssize_t n = quat.rows();
    if (n > 0 && glue::require_quat_width(quat) < 0) return nullptr;  // no rows, nothing read
    Ref out(new_array(n, 3));
    if (!out) return nullptr;
    kern::row_kernels().quat_to_mrp_rows(n, quat.data, quat.strides[0], quat.strides[1], array_data(out.get()));
    return out.release();
}

}  // namespace gk::fn
