// from_euler and as_euler: Euler angles about coordinate axes, named by an
// axis sequence of letters (lower case extrinsic, upper case intrinsic).
#include "functions.h"
#include "glue/angle_args.h"
#include "glue/arrays.h"
#include "host.h"
#include "kernels/angles.h"
#include "kernels/elementary.h"
#include "kernels/rows.h"

namespace gk::fn {

namespace {

struct AxisSeq {
    int n = 0;
    int axis[3] = {0, 0, 0};  // 0 = x, 1 = y, 2 = z, in letter order
    bool intrinsic = false;
};

// bool(re.match(pattern, seq)), as the host runs it (it raises for objects
// that are not strings).
int re_matches(const char* pattern, PyObject* seq) {
    Ref match_fn(PyObject_GetAttrString(g.re, "match"));
    if (!match_fn) return -1;
    Ref pat(PyUnicode_FromString(pattern));
    if (!pat) return -1;
    PyObject* args[] = {pat.get(), seq};
    Ref m(PyObject_Vectorcall(match_fn.get(), args, 2, nullptr));
    if (!m) return -1;
    return m.get() != Py_None;
}

// Checks an axis sequence: its length (1 to 3 letters, or exactly 3 for
// as_euler), its letters and case, and that adjacent letters differ.
// Exact str objects are checked directly; anything else goes through the
// host's len and re.match, so non-strings fail with the host's errors.
int check_seq(PyObject* seq, bool three, AxisSeq& out) {
    const bool exact = PyUnicode_CheckExact(seq);
    Py_ssize_t n = exact ? PyUnicode_GET_LENGTH(seq) : PyObject_Length(seq);
    if (n < 0) return -1;
    if (three ? n != 3 : (n < 1 || n > 3)) {
        if (three)
            glue::raise_formatted(PyExc_ValueError, "Expected 3 axes, got ", seq, ".");
        else
            glue::raise_formatted(PyExc_ValueError,
                                  "Expected axis specification to be a non-empty string of upto 3 characters, got ",
                                  seq);
        return -1;
    }
    const char* const letters_msg = "Expected axes from `seq` to be from ['x', 'y', 'z'] or ['X', 'Y', 'Z'], got ";
    if (!exact) {
        const int upper = re_matches("^[XYZ]{1,3}$", seq);
        if (upper < 0) return -1;
        const int lower = re_matches("^[xyz]{1,3}$", seq);
        if (lower < 0) return -1;
        if (!upper && !lower) {
            glue::raise_formatted(PyExc_ValueError, letters_msg, seq);
            return -1;
        }
        // A match means seq is a str (re.match takes nothing else with a
        // str pattern): its characters are checked below.
        if (!PyUnicode_Check(seq) || PyUnicode_GET_LENGTH(seq) != n) {
            glue::raise_formatted(PyExc_ValueError, letters_msg, seq);
            return -1;
        }
    }
    // The pattern's '$' also matches before a trailing newline, which would
    // then be read as an axis: only the six letters are accepted.
    const int kind = PyUnicode_KIND(seq);
    const void* data = PyUnicode_DATA(seq);
    Py_UCS4 ch[3];
    int n_upper = 0, n_lower = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        ch[i] = PyUnicode_READ(kind, data, i);
        if (ch[i] >= 'X' && ch[i] <= 'Z') {
            ++n_upper;
            out.axis[i] = static_cast<int>(ch[i] - 'X');
        } else if (ch[i] >= 'x' && ch[i] <= 'z') {
            ++n_lower;
            out.axis[i] = static_cast<int>(ch[i] - 'x');
        }
    }
    if (n_upper != n && n_lower != n) {
        glue::raise_formatted(PyExc_ValueError, letters_msg, seq);
        return -1;
    }
    for (Py_ssize_t i = 0; i + 1 < n; ++i) {
        if (ch[i] == ch[i + 1]) {
            glue::raise_formatted(PyExc_ValueError, "Expected consecutive axes to be different, got ", seq);
            return -1;
        }
    }
    out.n = static_cast<int>(n);
    out.intrinsic = n_upper == n;
    return 0;
}

}  // namespace

PyObject* from_euler(args::from_euler in) {
    AxisSeq seq;
    if (check_seq(in.seq(), false, seq) < 0) return nullptr;

    glue::FloatArray angles;
    if (glue::as_float_array(in.angles(), angles) < 0) return nullptr;
    auto check_ndim = [&angles] {
        if (angles.ndim <= 2) return 0;
        PyErr_SetString(PyExc_ValueError, "Nexil backend is only compatible with up to 2D inputs");
        return -1;
    };
    if (check_ndim() < 0) return nullptr;
    bool scale = in.degrees();                    // degrees: converted while the angles are read
    if (scale && angles.unit_scale_may_flag()) {  // NumPy converts (and reports) instead
        if (glue::numpy_unit_convert("deg2rad", angles) < 0) return nullptr;
        // np.deg2rad may have been replaced: its result is checked as well.
        if (check_ndim() < 0) return nullptr;
        scale = false;
    }
    const bool is_single = angles.ndim < 2;

    const npy_intp rows = angles.rows(), cols = angles.cols();
    const npy_intp rs = angles.ndim == 2 ? angles.strides[0] : 0;
    const npy_intp cs = angles.ndim == 0 ? 0 : angles.strides[angles.ndim - 1];
    if (cols != seq.n) {
        PyErr_Format(PyExc_ValueError,
                     "Expected last dimension of `angles` to match number of sequence axes specified, got %zd.",
                     static_cast<Py_ssize_t>(cols));
        return nullptr;
    }

    Ref result(is_single ? new_array(4) : new_array(rows, 4));
    if (!result) return nullptr;
    kern::row_kernels().elementary_compose_rows(rows, seq.n, seq.axis, seq.intrinsic, angles.data, rs, cs, scale,
                                                kern::kDegToRad, array_data(result.get()));
    return result.release();
}

PyObject* as_euler(args::as_euler in) {
    const View& quat = in.quat();
    AxisSeq seq;
    if (check_seq(in.seq(), true, seq) < 0) return nullptr;
    const bool degrees = in.degrees();
    const bool suppress_warnings = in.suppress_warnings();

    const Py_ssize_t n = quat.rows();
    if (n > 0 && glue::require_quat_width(quat) < 0) return nullptr;
    const kern::EulerTerms terms = kern::euler_terms(seq.axis, !seq.intrinsic);

    Ref result(new_array(n, 3));
    if (!result) return nullptr;
    double* out = array_data(result.get());
    const Py_ssize_t n_gimbal =
        kern::row_kernels().euler_rows(terms, n, quat.data, quat.strides[0], quat.strides[1], out);
    return glue::finish_angles(std::move(result), n_gimbal, degrees, suppress_warnings);
}

}  // namespace gk::fn
