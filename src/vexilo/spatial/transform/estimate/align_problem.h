// What the two halves of align_vectors share: the validated problem, the
// helpers both build results with, and the composed estimators (the native
// ones and the argument checks are in align_vectors.cpp, the composed ones
// in align_composed.cpp, the mathematics in kernels/align.h).
#pragma once
#include "glue/arrays.h"
#include "glue/results.h"
#include "host.h"
#include "kernels/align.h"

namespace gk::fn::align {

// With vector components and weights within these bounds no product, sum
// or square of either estimate can overflow.
constexpr double kVectorBound = 1e50;
constexpr double kWeightBound = 1e100;

// The names each estimate's native path stands in for: the ordinary one
// takes its quaternion as _from_matrix_orthogonal would, the primary one
// rotates and composes as from_rotvec and apply would.
constexpr host::NativeNames kOrdinaryNames{F_align_vectors, F_from_matrix_orthogonal};
constexpr host::NativeNames kPrimaryNames{F_align_vectors, F_from_rotvec, F_apply};

constexpr const char* kSensitivityMessage =
    "Cannot return sensitivity matrix with an infinite weight or one vector pair";
constexpr const char* kZeroPrimaryMessage = "Cannot align zero length primary vectors";
constexpr const char* kDegenerateMessage =
    "Optimal rotation is not uniquely or poorly defined for the given sets of vectors.";

// Everything the estimates need after validation.  The pairs' strided
// access (VectorPairs) is set for promoted inputs of two dimensions.
struct Problem : kern::VectorPairs {
    Ref a, b;          // converted inputs (possibly the caller's arrays)
    Ref w;             // converted weights, or null for None
    Py_ssize_t n = 0;  // number of pairs
    int nd = 0;        // dimensions of the promoted inputs
    bool sensitivity = false;
    Py_ssize_t primary = -1;  // index of the infinite weight (0 for one pair)
    Py_ssize_t wn = 0;        // number of weights (n for None)
};

inline PyArrayObject* arr(const Ref& r) { return reinterpret_cast<PyArrayObject*>(r.get()); }

// The weights as an array (np.ones(N) for None).
inline PyObject* weights_array(const Problem& p) { return p.w ? Py_NewRef(p.w.get()) : glue::ones(p.n); }

// A new (3, 3) float64 array of the row-major m.
PyObject* matrix_array(const double* m);
// The quaternion of the rotation matrix c, through the namespace's
// _from_matrix_orthogonal unless that is still our own.
PyObject* quat_of_matrix(const double* c);
// (rotation, rssd, third), or null when any of them is.
PyObject* finish(PyObject* rotation, PyObject* rssd, PyObject* third);

PyObject* sensitivity_composed(PyObject* s, PyObject* bmat, PyObject* weights);
PyObject* ordinary_composed(const Problem& p);
PyObject* primary_composed(const Problem& p);

}  // namespace gk::fn::align
