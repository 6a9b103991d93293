// align_vectors: the rotation C minimising sum_i w_i |a_i - C b_i|^2, its
// root-sum-square distance and, on request, its sensitivity matrix.
//
// Two estimates: the ordinary one (all weights finite, N != 1) from the SVD
// of the weighted cross-covariance B, and the primary-pair one (one infinite
// weight, or a single pair), which aligns the primary directions exactly and
// spends the remaining freedom, the turn about that direction, on the other
// pairs.
//
// Both run natively when every value is finite and moderate (then nothing
// can overflow, so NumPy would report no floating-point condition either)
// and the module-level functions they use are still this module's own.
// Otherwise they are composed from NumPy's routines and the functions bound
// in the module namespace, whose results, warnings and errors they then
// carry.
#include <cmath>

#include "estimate/align_problem.h"
#include "functions.h"
#include "kernels/linalg3.h"
#include "kernels/matrix.h"
#include "kernels/matrix_to_quat.h"
#include "kernels/svd3.h"

namespace gk::fn {

namespace align {

PyObject* matrix_array(const double* m) {
    Ref o(new_array(3, 3));
    if (!o) return nullptr;
    double* d = array_data(o.get());
    for (int i = 0; i < 9; ++i) d[i] = m[i];
    return o.release();
}

// The quaternion of C: _from_matrix_orthogonal through the namespace unless
// it is still our own.
PyObject* quat_of_matrix(const double* c) {
    const int native = host::natives_intact(kOrdinaryNames);
    if (native < 0) return nullptr;
    if (native) {
        Ref q(new_array(4));
        if (!q) return nullptr;
        kern::matrix_to_quat(c, array_data(q.get()));
        return q.release();
    }
    Ref cm(matrix_array(c));
    if (!cm) return nullptr;
    PyObject* const args[] = {cm.get()};
    return host::ns_call(F_from_matrix_orthogonal, args, size_t{1});
}

PyObject* finish(PyObject* rotation, PyObject* rssd, PyObject* third) {
    if (!rotation || !rssd || !third) return nullptr;
    return PyTuple_Pack(3, rotation, rssd, third);
}

}  // namespace align

namespace {

using namespace align;

// Strides of a promoted (N, 3) view of an array of at most two dimensions.
void promoted_strides(PyArrayObject* x, const char*& data, std::ptrdiff_t& rs, std::ptrdiff_t& cs) {
    data = PyArray_BYTES(x);
    if (PyArray_NDIM(x) == 2) {
        rs = PyArray_STRIDES(x)[0];
        cs = PyArray_STRIDES(x)[1];
    } else if (PyArray_NDIM(x) == 1) {
        rs = 0;
        cs = PyArray_STRIDES(x)[0];
    } else {
        rs = cs = 0;
    }
}

// All vector components finite and moderate.
bool vectors_bounded(const Problem& p) {
    return kern::with_pair_layout(p, [n = p.n](const auto& pairs) {
        bool ok = true;  // every test made, none skipped: a loop without branches
        for (Py_ssize_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                ok &= std::fabs(pairs.av(i, k)) <= kVectorBound;
                ok &= std::fabs(pairs.bv(i, k)) <= kVectorBound;
            }
        return ok;
    });
}

// Every weight except the primary one finite and moderate (weights are
// already known not to be negative).
bool weights_bounded(const Problem& p) {
    bool ok = true;
    for (Py_ssize_t i = 0; i < p.wn; ++i)
        if (i != p.primary) ok &= p.wv(i) <= kWeightBound;
    return ok;
}

// The sensitivity matrix natively while no floating-point condition other
// than the silenced division by zero (zeta = 0) and its invalid products
// can arise; otherwise composed, so that NumPy reports what it reports.
PyObject* sensitivity_matrix(const Problem& p, const double* s, const double* bm) {
    const double mean = kern::pairwise_sum(p.n, [&](std::ptrdiff_t i) { return p.wv(i); }) / double(p.n);
    const double zeta = ((s[0] + s[1]) * (s[1] + s[2])) * (s[2] + s[0]);
    const double kappa = ((s[0] * s[1]) + (s[1] * s[2])) + (s[2] * s[0]);
    const double factor = mean / zeta;
    double m[9], out[9];
    bool clean =
        std::isfinite(mean) && std::isfinite(zeta) && std::isfinite(kappa) && (zeta == 0 || std::isfinite(factor));
    for (int i = 0; i < 3 && clean; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double bbt = (bm[3 * i] * bm[3 * j] + bm[3 * i + 1] * bm[3 * j + 1]) + bm[3 * i + 2] * bm[3 * j + 2];
            m[3 * i + j] = kappa * (i == j ? 1.0 : 0.0) + bbt;
            out[3 * i + j] = factor * m[3 * i + j];
            clean &= std::isfinite(m[3 * i + j]) && (!std::isfinite(factor) || std::isfinite(out[3 * i + j]));
        }
    }
    if (clean) return matrix_array(out);
    Ref sv(new_array(3));
    if (!sv) return nullptr;
    for (int i = 0; i < 3; ++i) array_data(sv.get())[i] = s[i];
    Ref bmat(matrix_array(bm));
    if (!bmat) return nullptr;
    Ref w(weights_array(p));
    if (!w) return nullptr;
    return sensitivity_composed(sv.get(), bmat.get(), w.get());
}

// The ordinary estimate natively (bounded inputs of at most two dimensions,
// N >= 2).
PyObject* ordinary_native(const Problem& p) {
    double bm[9];
    kern::with_pair_layout(p, [&](const auto& pairs) { kern::cross_covariance(pairs, p.n, bm); });
    double u[9], s[3], vh[9], c[9];
    kern::svd3(bm, u, s, vh);
    kern::matmul3(u, vh, c);
    if (kern::cofactor_det(c) < 0) {
        s[2] = -s[2];
        for (int r = 0; r < 3; ++r) u[3 * r + 2] = -u[3 * r + 2];
        kern::matmul3(u, vh, c);
    }
    if (s[1] + s[2] < 1e-16 * s[0] && host::warn(kDegenerateMessage) < 0) return nullptr;

    // sum_i w_i (|b_i|^2 + |a_i|^2) - 2 (s0 + s1 + s2), clamped at 0 the way
    // max(x, 0) does it (a NaN or -0.0 passes).
    const double total = kern::with_pair_layout(p, [n = p.n](const auto& pairs) {
        return kern::pairwise_sum(n, [&](std::ptrdiff_t i) {
            double e[3];
            for (int k = 0; k < 3; ++k) {
                const double bk = pairs.bv(i, k), ak = pairs.av(i, k);
                e[k] = bk * bk + ak * ak;
            }
            return pairs.wv(i) * ((e[0] + e[1]) + e[2]);
        });
    });
    double diff = total - 2 * ((s[0] + s[1]) + s[2]);
    if (0 > diff) diff = 0;
    Ref rssd(glue::f64_scalar(std::sqrt(diff)));
    if (!rssd) return nullptr;
    Ref third;
    if (p.sensitivity) {
        third.reset(sensitivity_matrix(p, s, bm));
        if (!third) return nullptr;
    } else {
        third = Ref::borrow(Py_None);
    }
    Ref rotation(quat_of_matrix(c));
    return finish(rotation.get(), rssd.get(), third.get());
}

// The primary-pair estimate natively.
PyObject* primary_native(const Problem& p) {
    const Py_ssize_t ip = p.primary;
    double ap[3] = {p.av(ip, 0), p.av(ip, 1), p.av(ip, 2)};
    double bp[3] = {p.bv(ip, 0), p.bv(ip, 1), p.bv(ip, 2)};
    const double an = kern::norm3(ap), bn = kern::norm3(bp);
    if (an == 0 || bn == 0) {
        PyErr_SetString(PyExc_ValueError, kZeroPrimaryMessage);
        return nullptr;
    }
    for (int k = 0; k < 3; ++k) {
        ap[k] = ap[k] / an;
        bp[k] = bp[k] / bn;
    }
    double q_opt[4];
    kern::direction_alignment(ap, bp, q_opt);

    double m[9];
    if (p.n > 1) {
        // The turn phi about the primary direction that maximises the
        // weighted agreement of the other pairs.
        kern::quat_to_matrix(q_opt, m);
        const double phi = kern::turn_about(p, p.n, ip, m, ap);
        const double turn[3] = {phi * ap[0], phi * ap[1], phi * ap[2]};
        double q_sec[4], q_prev[4] = {q_opt[0], q_opt[1], q_opt[2], q_opt[3]};
        kern::rotvec_to_quat(turn, q_sec);
        kern::compose(q_sec, q_prev, q_opt);
    }

    // rssd over all pairs with the infinite weight taken as 0 (a single
    // finite weight stays).
    kern::quat_to_matrix(q_opt, m);
    const bool zero_primary = p.n > 1 || (std::isinf(p.wv(0)) && p.wv(0) > 0);
    const double square = kern::residual_square(p, p.n, zero_primary ? ip : -1, m);
    Ref rssd(glue::f64_scalar(std::sqrt(square)));
    if (!rssd) return nullptr;
    Ref q_obj(empty2(1, 4));
    if (!q_obj) return nullptr;
    for (int k = 0; k < 4; ++k) view_data(q_obj.get())[k] = q_opt[k];
    Ref row(view_object_row(q_obj.get(), 0));
    return finish(row.get(), rssd.get(), Py_None);
}

}  // namespace

PyObject* align_vectors(args::align_vectors in) {
    Problem p;
    p.a.reset(glue::to_readable_double_array(in.a()));
    if (!p.a) return nullptr;
    p.b.reset(glue::to_readable_double_array(in.b()));
    if (!p.b) return nullptr;
    PyObject* weights = in.weights();
    p.sensitivity = in.return_sensitivity();

    // Shapes after np.atleast_2d; the messages quote those before it.
    PyArrayObject* a = arr(p.a);
    PyArrayObject* b = arr(p.b);
    auto promoted = [](PyArrayObject* x, npy_intp* dims) {
        const int nd = PyArray_NDIM(x);
        if (nd == 0) {
            dims[0] = dims[1] = 1;
            return 2;
        }
        if (nd == 1) {
            dims[0] = 1;
            dims[1] = PyArray_DIMS(x)[0];
            return 2;
        }
        for (int i = 0; i < nd; ++i) dims[i] = PyArray_DIMS(x)[i];
        return nd;
    };
    npy_intp adims[NPY_MAXDIMS] = {}, bdims[NPY_MAXDIMS] = {};
    const int and_ = promoted(a, adims), bnd = promoted(b, bdims);
    if (adims[and_ - 1] != 3) {
        Ref s(shape_tuple(PyArray_NDIM(a), PyArray_DIMS(a)));
        if (s) PyErr_Format(PyExc_ValueError, "Expected input `a` to have shape (3,) or (N, 3), got %S", s.get());
        return nullptr;
    }
    if (bdims[bnd - 1] != 3) {
        Ref s(shape_tuple(PyArray_NDIM(b), PyArray_DIMS(b)));
        if (s) PyErr_Format(PyExc_ValueError, "Expected input `b` to have shape (3,) or (N, 3), got %S", s.get());
        return nullptr;
    }
    bool same = and_ == bnd;
    for (int i = 0; same && i < and_; ++i) same = adims[i] == bdims[i];
    if (!same) {
        Ref sa(shape_tuple(PyArray_NDIM(a), PyArray_DIMS(a))),
            sb(sa ? shape_tuple(PyArray_NDIM(b), PyArray_DIMS(b)) : nullptr);
        if (sb)
            PyErr_Format(PyExc_ValueError,
                         "Expected inputs `a` and `b` to have same shapes, got %S and %S respectively.", sa.get(),
                         sb.get());
        return nullptr;
    }
    p.n = adims[0];
    p.nd = and_;
    // Extents, data and strides are taken together here, before anything
    // below can run Python code (the weights' conversion, warnings, look-ups)
    // that might reshape the arrays held: the native loops read this one
    // consistent layout of storage that the references keep alive.
    if (p.nd == 2) {
        promoted_strides(a, p.ad, p.ars, p.acs);
        promoted_strides(b, p.bd, p.brs, p.bcs);
    }

    if (weights != Py_None) {
        p.w.reset(glue::to_readable_double_array(weights));
        if (!p.w) return nullptr;
        PyArrayObject* w = arr(p.w);
        if (PyArray_NDIM(w) != 1) {
            Ref s(shape_tuple(PyArray_NDIM(w), PyArray_DIMS(w)));
            if (s) PyErr_Format(PyExc_ValueError, "Expected `weights` to be 1 dimensional, got shape %S.", s.get());
            return nullptr;
        }
        p.wn = PyArray_DIMS(w)[0];
        if (p.n > 1 && p.wn != p.n) {
            PyErr_Format(PyExc_ValueError,
                         "Expected `weights` to have number of values equal to number of input vectors, got %zd "
                         "values and %zd vectors.",
                         p.wn, p.n);
            return nullptr;
        }
        p.wd = PyArray_BYTES(w);
        p.ws = PyArray_STRIDES(w)[0];
        bool negative = false;
        for (Py_ssize_t i = 0; i < p.wn; ++i) negative |= p.wv(i) < 0;
        if (negative) {
            PyErr_SetString(PyExc_ValueError, "`weights` may not contain negative values");
            return nullptr;
        }
    } else {
        p.wn = p.n;
    }

    Py_ssize_t n_inf = 0;
    if (p.n == 1) {
        n_inf = 1;
        p.primary = 0;
    } else if (p.wd) {
        for (Py_ssize_t i = 0; i < p.wn; ++i) {
            const double w = p.wv(i);
            if (std::isinf(w) && w > 0) {
                if (n_inf == 0) p.primary = i;
                ++n_inf;
            }
        }
    }
    if (n_inf > 1) {
        PyErr_SetString(PyExc_ValueError, "Only one infinite weight is allowed");
        return nullptr;
    }
    if (n_inf == 1) {
        if (p.sensitivity) {
            PyErr_SetString(PyExc_ValueError, kSensitivityMessage);
            return nullptr;
        }
        if (p.nd != 2) {
            Ref s(shape_tuple(PyArray_NDIM(a), PyArray_DIMS(a)));
            if (s) PyErr_Format(PyExc_ValueError, "Expected input `a` to have shape (3,) or (N, 3), got %S", s.get());
            return nullptr;
        }
        const int names_native = host::natives_intact(kPrimaryNames);
        if (names_native < 0) return nullptr;
        const bool native = names_native && p.wn == p.n && vectors_bounded(p) &&
            (p.n == 1 ? !(p.wv(0) > kWeightBound) || std::isinf(p.wv(0)) : weights_bounded(p));
        return native ? primary_native(p) : primary_composed(p);
    }
    const bool native = p.nd == 2 && p.n >= 2 && vectors_bounded(p) && weights_bounded(p);
    return native ? ordinary_native(p) : ordinary_composed(p);
}

}  // namespace gk::fn
