// The module's functions, in binding order: the one list from which the
// enum of ids, the registry rows, the argument accessors and the body
// declarations are all expanded (registry.h, registry_rows.cpp, functions.h).
//
//   FN(id, "registered name", doc or nullptr, return annotation or nullptr,
//      parameters)
//   P(name, conversion, default, annotation or nullptr)  positional or keyword
//   K(name, conversion, default, annotation or nullptr)  keyword-only (last)
//
// Conversions and defaults are the enumerators of Conv and Default
// (registry.h).  The annotation strings kNum, kShape and k2D are defined
// where the rows are expanded.
#pragma once

// clang-format off
#define GK_FUNCTIONS(FN, P, K) \
    FN(compose_quat, "compose_quat", "Composition of quaternions.", nullptr, \
       P(p, ArrayReadOnly, Required, nullptr) P(q, ArrayReadOnly, Required, nullptr)) \
    FN(from_quat, "from_quat", nullptr, nullptr, \
       P(quat, ArrayReadOnly, Required, nullptr) P(normalize, Flag, True, nullptr) P(copy, Flag, True, nullptr) \
       P(scalar_first, Flag, False, nullptr)) \
    FN(from_euler, "from_euler", nullptr, nullptr, \
       P(seq, Object, Required, nullptr) P(angles, Object, Required, nullptr) P(degrees, Flag, False, nullptr)) \
    FN(from_matrix, "from_matrix", "from_matrix(matrix, bool assume_valid=False)", nullptr, \
       P(matrix, Object, Required, nullptr) P(assume_valid, Flag, False, nullptr)) \
    FN(from_matrix_orthogonal, "_from_matrix_orthogonal", nullptr, nullptr, \
       P(matrix, Object, Required, nullptr)) \
    FN(from_rotvec, "from_rotvec", "from_rotvec(rotvec, bool degrees=False)", nullptr, \
       P(rotvec, Object, Required, nullptr) P(degrees, Flag, False, nullptr)) \
    FN(from_mrp, "from_mrp", "from_mrp(mrp)", nullptr, \
       P(mrp, Object, Required, nullptr)) \
    FN(as_quat, "as_quat", \
       "as_quat(double[:, :] quat, bool canonical=False, *, bool scalar_first=False) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr) P(canonical, Flag, False, nullptr) K(scalar_first, Flag, False, nullptr)) \
    FN(as_matrix, "as_matrix", "as_matrix(double[:, :] quat) -> double[:, :, :]", "double[:, :, :]", \
       P(quat, Array, Required, nullptr)) \
    FN(as_rotvec, "as_rotvec", "as_rotvec(double[:, :] quat, bool degrees=False) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr) P(degrees, Flag, False, nullptr)) \
    FN(as_mrp, "as_mrp", "as_mrp(double[:, :] quat) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr)) \
    FN(as_euler, "as_euler", \
       "as_euler(double[:, :] quat, seq, bool degrees=False, bool suppress_warnings=False) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr) P(seq, Object, Required, nullptr) P(degrees, Flag, False, nullptr) \
       P(suppress_warnings, Flag, False, nullptr)) \
    FN(as_davenport, "as_davenport", \
       "as_davenport(double[:, :] quat, double[:, :] axes, order, bool degrees=False, " \
       "bool suppress_warnings=False) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr) P(axes, Array, Required, nullptr) P(order, Object, Required, nullptr) \
       P(degrees, Flag, False, nullptr) P(suppress_warnings, Flag, False, nullptr)) \
    FN(inv, "inv", "inv(double[:, :] quat) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr)) \
    FN(random, "random", \
       "random(int num: int | None = None, rng=None, shape: int | tuple[int, ...] | None = None)", nullptr, \
       P(num, IntOrNone, None, kNum) P(rng, Object, None, nullptr) P(shape, Object, None, kShape)) \
    FN(identity, "identity", "identity(int num: int | None, shape: int | tuple[int, ...] | None = None)", nullptr, \
       P(num, IntOrNone, Required, kNum) P(shape, Object, None, kShape)) \
    FN(magnitude, "magnitude", "magnitude(double[:, :] quat) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr)) \
    FN(approx_equal, "approx_equal", \
       "approx_equal(double[:, :] quat, double[:, :] other, atol=None, bool degrees=False) -> bool[:]", "bool[:]", \
       P(quat, Array, Required, nullptr) P(other, Array, Required, nullptr) P(atol, Object, None, nullptr) \
       P(degrees, Flag, False, nullptr)) \
    FN(mean, "mean", "mean(double[:, :] quat, weights=None, axis=None)", nullptr, \
       P(quat, Array, Required, nullptr) P(weights, Object, None, nullptr) P(axis, Object, None, nullptr)) \
    FN(reduce, "reduce", "reduce(double[:, :] quat, left=None, right=None)", nullptr, \
       P(quat, Array, Required, nullptr) P(left, Object, None, nullptr) P(right, Object, None, nullptr)) \
    FN(apply, "apply", "apply(double[:, :] quat, double[:, :] vectors, bool inverse=False) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr) P(vectors, Array, Required, nullptr) P(inverse, Flag, False, nullptr)) \
    FN(setitem, "setitem", "setitem(quat: double[:, :], value: double[:, :], indexer)", nullptr, \
       P(quat, Object, Required, k2D) P(value, Object, Required, k2D) P(indexer, Object, Required, nullptr)) \
    FN(align_vectors, "align_vectors", "align_vectors(a, b, weights=None, bool return_sensitivity=False)", nullptr, \
       P(a, Object, Required, nullptr) P(b, Object, Required, nullptr) P(weights, Object, None, nullptr) \
       P(return_sensitivity, Flag, False, nullptr)) \
    FN(pow, "pow", "pow(double[:, :] quat, n) -> double[:, :]", k2D, \
       P(quat, Array, Required, nullptr) P(n, Object, Required, nullptr)) \
    FN(from_davenport, "from_davenport", "from_davenport(axes, str order: str, angles, bool degrees=False)", nullptr, \
       P(axes, Object, Required, nullptr) P(order, Str, Required, "str") P(angles, Object, Required, nullptr) \
       P(degrees, Flag, False, nullptr))

// The functions each function calls through the module namespace, for those
// that call any: C(caller, callees...).  A caller's native paths stand in for
// these calls while the names are bound to this module's own functions (the
// host::NativeNames constants next to the paths name subsets of them, checked
// at compile time); the names are the co_names of the caller's code object,
// where the tests read them.
#define GK_NAMESPACE_CALLS(C) \
    C(from_matrix, F_from_matrix_orthogonal) \
    C(approx_equal, F_inv, F_compose_quat, F_magnitude) \
    C(reduce, F_identity) \
    C(apply, F_as_matrix) \
    C(align_vectors, F_from_matrix_orthogonal, F_from_rotvec, F_apply) \
    C(pow, F_identity, F_inv, F_as_rotvec, F_from_rotvec) \
    C(from_davenport, F_identity, F_from_rotvec, F_compose_quat)
// clang-format on
