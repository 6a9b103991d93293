"""Leaks, input integrity and aliasing: every function on its success path and
its main error paths, from one table of calls."""
import gc
import sys
import time
import warnings

import numpy as np
import pytest

from helpers import D, module_functions, readonly
from vexilo.spatial.transform import _gyrkern as gk


# ---------------------------------------------------------------------------
# Every function on its success path and its main error paths.  One table
# drives the leak, integrity and aliasing tests.

class RaisingBool:
    def __bool__(self):
        raise ZeroDivisionError("truth value")


class RaisingEq:
    __hash__ = object.__hash__

    def __eq__(self, other):
        raise ZeroDivisionError("equality")


# (id, function, builder(d) -> (args, kwargs), expectation, result must be new)
# expectation: None for success, else the exception type (with a message
# pattern) that the error path raises.
OK, NEW, SHARED = None, True, False
CASES = [
    ("compose", "compose_quat", lambda d: ((d.q, d.q), {}), OK, NEW),
    ("compose-broadcast", "compose_quat", lambda d: ((d.q[:1], readonly(d.q)), {}), OK, NEW),
    ("compose-dtype", "compose_quat", lambda d: ((d.q.astype(np.float32), d.q), {}), (ValueError, "dtype"), NEW),
    ("compose-list", "compose_quat", lambda d: (([[0.0, 0, 0, 1]], d.q), {}), (TypeError, ""), NEW),
    ("compose-argcount", "compose_quat", lambda d: ((d.q,), {}), (TypeError, "positional"), NEW),
    ("compose-rows", "compose_quat", lambda d: ((d.q, d.q2), {}), (ValueError, ""), NEW),
    ("from_quat", "from_quat", lambda d: ((d.q * 3,), {}), OK, NEW),
    ("from_quat-scalar-first", "from_quat", lambda d: ((readonly(d.q),), {"scalar_first": True}), OK, NEW),
    ("from_quat-nocopy", "from_quat", lambda d: ((d.q, False, False), {}), OK, SHARED),
    ("from_quat-shape", "from_quat", lambda d: ((d.q[:, :3],), {}), (ValueError, "shape"), NEW),
    ("from_quat-zero", "from_quat", lambda d: ((np.vstack([d.q, np.zeros(4)]),), {}), (ValueError, "zero norm"), NEW),
    ("from_quat-flag", "from_quat", lambda d: ((d.q, RaisingBool()), {}), (ZeroDivisionError, ""), NEW),
    ("from_euler", "from_euler", lambda d: (("xyz", d.ang), {}), OK, NEW),
    ("from_euler-intrinsic-deg", "from_euler", lambda d: (("ZXZ", d.ang[0] * 50, True), {}), OK, NEW),
    ("from_euler-length", "from_euler", lambda d: (("xyzx", d.ang), {}), (ValueError, "upto 3"), NEW),
    ("from_euler-letters", "from_euler", lambda d: (("xYz", d.ang), {}), (ValueError, "Expected axes"), NEW),
    ("from_euler-consecutive", "from_euler", lambda d: (("xxz", d.ang), {}), (ValueError, "consecutive"), NEW),
    ("from_euler-3d", "from_euler", lambda d: (("xyz", d.ang[None]), {}), (ValueError, "2D"), NEW),
    ("from_euler-columns", "from_euler", lambda d: (("xy", d.ang), {}), (ValueError, "last dimension"), NEW),
    ("from_euler-not-str", "from_euler", lambda d: ((5, d.ang), {}), (TypeError, ""), NEW),
    ("from_matrix", "from_matrix", lambda d: ((d.m * 1.000001,), {}), OK, NEW),
    ("from_matrix-single", "from_matrix", lambda d: ((d.m[0], True), {}), OK, NEW),
    ("from_matrix-shape", "from_matrix", lambda d: ((d.m[:, :2],), {}), (ValueError, "shape"), NEW),
    ("from_matrix-det", "from_matrix", lambda d: ((d.m * -1,), {}), (ValueError, "determinant"), NEW),
    ("_from_matrix_orthogonal", "_from_matrix_orthogonal", lambda d: ((d.m,), {}), OK, NEW),
    ("_from_matrix_orthogonal-ro", "_from_matrix_orthogonal", lambda d: ((readonly(d.m),), {}),
     (ValueError, "read-only"), NEW),
    ("from_rotvec", "from_rotvec", lambda d: ((d.v, True), {}), OK, NEW),
    ("from_rotvec-single", "from_rotvec", lambda d: ((d.v[0] * 1e-4,), {}), OK, NEW),
    ("from_rotvec-shape", "from_rotvec", lambda d: ((d.q,), {}), (ValueError, "rot_vec"), NEW),
    ("from_rotvec-ro", "from_rotvec", lambda d: ((readonly(d.v),), {}), (ValueError, "read-only"), NEW),
    ("from_mrp", "from_mrp", lambda d: ((d.v,), {}), OK, NEW),
    ("from_mrp-shape", "from_mrp", lambda d: ((d.q,), {}), (ValueError, "mrp"), NEW),
    ("as_quat", "as_quat", lambda d: ((d.q, True), {"scalar_first": True}), OK, NEW),
    ("as_quat-ro", "as_quat", lambda d: ((readonly(d.q),), {}), (ValueError, "read-only"), NEW),
    ("as_quat-flag", "as_quat", lambda d: ((d.q, RaisingBool()), {}), (ZeroDivisionError, ""), NEW),
    ("as_matrix", "as_matrix", lambda d: ((d.q,), {}), OK, NEW),
    ("as_matrix-dtype", "as_matrix", lambda d: ((d.q.astype(np.float32),), {}), (ValueError, "dtype"), NEW),
    ("as_rotvec", "as_rotvec", lambda d: ((d.q, True), {}), OK, NEW),
    ("as_rotvec-ndim", "as_rotvec", lambda d: ((d.q[0],), {}), (ValueError, "dimensions"), NEW),
    ("as_mrp", "as_mrp", lambda d: ((d.q,), {}), OK, NEW),
    ("as_mrp-list", "as_mrp", lambda d: ((d.q.tolist(),), {}), (TypeError, ""), NEW),
    ("as_euler", "as_euler", lambda d: ((d.q, "xyz"), {}), OK, NEW),
    ("as_euler-deg", "as_euler", lambda d: ((d.q, "ZYZ", True), {}), OK, NEW),
    ("as_euler-length", "as_euler", lambda d: ((d.q, "xy"), {}), (ValueError, "3 axes"), NEW),
    ("as_euler-letters", "as_euler", lambda d: ((d.q, "xyw"), {}), (ValueError, "Expected axes"), NEW),
    ("as_euler-gimbal-as-error", "as_euler", lambda d: ((np.array([[0.0, 0, 0, 1]]), "xyx"), {}),
     (UserWarning, "Gimbal"), NEW),
    ("as_davenport", "as_davenport", lambda d: ((d.q, d.axes, "e"), {}), OK, NEW),
    ("as_davenport-order", "as_davenport", lambda d: ((d.q, d.axes, "E"), {}), (ValueError, "order"), NEW),
    ("as_davenport-count", "as_davenport", lambda d: ((d.q, d.axes[:2], "i"), {}), (ValueError, "3 axes"), NEW),
    ("as_davenport-orthogonal", "as_davenport", lambda d: ((d.q, np.ones((3, 3)), "e"), {}),
     (ValueError, "orthogonal"), NEW),
    ("inv", "inv", lambda d: ((d.q,), {}), OK, NEW),
    ("inv-ro", "inv", lambda d: ((readonly(d.q),), {}), (ValueError, "read-only"), NEW),
    ("random", "random", lambda d: ((3, 7), {}), OK, NEW),
    ("random-shape", "random", lambda d: ((None, 7, [2]), {}), (ValueError, "shape"), NEW),
    ("random-rng", "random", lambda d: ((3, "seed"), {}), (ValueError, ""), NEW),
    ("identity", "identity", lambda d: ((None, (2, 3)), {}), OK, NEW),
    ("identity-num", "identity", lambda d: (("3",), {}), (TypeError, "num"), NEW),
    ("identity-shape", "identity", lambda d: ((None, 2.0), {}), (ValueError, "shape"), NEW),
    ("magnitude", "magnitude", lambda d: ((d.q,), {}), OK, NEW),
    ("magnitude-ro", "magnitude", lambda d: ((readonly(d.q),), {}), (ValueError, "read-only"), NEW),
    ("approx_equal", "approx_equal", lambda d: ((d.q, d.q[:1], 0.1, True), {}), OK, NEW),
    ("approx_equal-rows", "approx_equal", lambda d: ((d.q, d.q2), {}), (ValueError, "broadcastable"), NEW),
    ("approx_equal-warning-as-error", "approx_equal", lambda d: ((d.q, d.q), {"degrees": True}),
     (UserWarning, "atol"), NEW),
    ("approx_equal-atol", "approx_equal", lambda d: ((d.q, d.q, "x"), {}), (TypeError, ""), NEW),
    ("mean", "mean", lambda d: ((d.q,), {}), OK, NEW),
    ("mean-weights", "mean", lambda d: ((d.q, d.w, (0, -1)), {}), OK, NEW),
    ("mean-no-axis", "mean", lambda d: ((d.q, None, ()), {}), OK, SHARED),
    ("mean-empty", "mean", lambda d: ((d.q[:0],), {}), (ValueError, "empty"), NEW),
    ("mean-axis-type", "mean", lambda d: ((d.q, None, [0]), {}), (ValueError, "axis"), NEW),
    ("mean-axis-range", "mean", lambda d: ((d.q, None, 1), {}), (ValueError, "out of bounds"), NEW),
    ("mean-negative", "mean", lambda d: ((d.q, -d.w), {}), (ValueError, "non-negative"), NEW),
    ("mean-weights-ndim", "mean", lambda d: ((d.q, d.w[:, None]), {}), (ValueError, "1 dimensional"), NEW),
    ("mean-weights-count", "mean", lambda d: ((d.q, d.w[:3]), {}), (ValueError, "number of values"), NEW),
    ("reduce", "reduce", lambda d: ((d.q, d.q2, d.q2[:1]), {}), OK, NEW),
    ("reduce-right", "reduce", lambda d: ((d.q,), {"right": d.q2}), OK, NEW),
    ("reduce-none", "reduce", lambda d: ((d.q,), {}), OK, SHARED),
    ("reduce-ro", "reduce", lambda d: ((readonly(d.q), d.q2), {}), (ValueError, "read-only"), NEW),
    ("reduce-list-group", "reduce", lambda d: ((d.q, d.q2.tolist()), {}), (TypeError, ""), NEW),
    ("reduce-empty-group", "reduce", lambda d: ((d.q, d.q2[:0]), {}), (ValueError, ""), NEW),
    ("apply", "apply", lambda d: ((d.q, d.v), {}), OK, NEW),
    ("apply-one-rotation", "apply", lambda d: ((d.q[:1], d.v, True), {}), OK, NEW),
    ("apply-rows", "apply", lambda d: ((d.q, d.v[:2]), {}), (ValueError, "broadcast"), NEW),
    ("apply-columns", "apply", lambda d: ((d.q, d.q), {}), (ValueError, ""), NEW),
    ("setitem", "setitem", lambda d: ((d.target, d.q[0], 1), {}), OK, SHARED),
    ("setitem-index", "setitem", lambda d: ((d.target, d.q[0], 10), {}), (IndexError, ""), NEW),
    ("setitem-ro", "setitem", lambda d: ((readonly(d.target), d.q[0], 0), {}), (ValueError, "read-only"), NEW),
    ("align_vectors", "align_vectors", lambda d: ((d.v, d.b, d.w), {}), OK, NEW),
    ("align_vectors-sensitivity", "align_vectors", lambda d: ((d.v, d.b), {"return_sensitivity": True}), OK, NEW),
    ("align_vectors-primary", "align_vectors", lambda d: ((d.v[:2], d.b[:2], [np.inf, 1.0]), {}), OK, NEW),
    ("align_vectors-one-pair", "align_vectors", lambda d: ((d.v[0], d.b[0]), {}), OK, NEW),
    ("align_vectors-shape-a", "align_vectors", lambda d: ((d.q, d.b), {}), (ValueError, "`a`"), NEW),
    ("align_vectors-same-shape", "align_vectors", lambda d: ((d.v, d.b[:2]), {}), (ValueError, "same shapes"), NEW),
    ("align_vectors-negative", "align_vectors", lambda d: ((d.v, d.b, -d.w), {}), (ValueError, "negative"), NEW),
    ("align_vectors-two-inf", "align_vectors", lambda d: ((d.v, d.b, [np.inf, np.inf, 1, 1, 1]), {}),
     (ValueError, "infinite"), NEW),
    ("align_vectors-sensitivity-one-pair", "align_vectors", lambda d: ((d.v[0], d.b[0], None, True), {}),
     (ValueError, "sensitivity"), NEW),
    ("align_vectors-zero-primary", "align_vectors", lambda d: ((np.zeros(3), d.b[0]), {}),
     (ValueError, "zero length"), NEW),
    ("pow", "pow", lambda d: ((d.q, 0.5), {}), OK, NEW),
    ("pow-0", "pow", lambda d: ((d.q, 0), {}), OK, NEW),
    ("pow-inverse", "pow", lambda d: ((d.q, -1), {}), OK, NEW),
    ("pow-1", "pow", lambda d: ((d.q, 1), {}), OK, SHARED),
    ("pow-array", "pow", lambda d: ((d.q, np.array([1.0, 2.0])), {}), (ValueError, "scalar"), NEW),
    ("pow-str", "pow", lambda d: ((d.q, "x"), {}), (TypeError, ""), NEW),
    ("pow-eq", "pow", lambda d: ((d.q, RaisingEq()), {}), (ZeroDivisionError, ""), NEW),
    ("from_davenport", "from_davenport", lambda d: ((d.axes, "e", d.ang), {}), OK, NEW),
    ("from_davenport-single", "from_davenport", lambda d: ((d.axes[2] * 3, "intrinsic", 0.5, True), {}), OK, NEW),
    ("from_davenport-order-type", "from_davenport", lambda d: ((d.axes, None, d.ang), {}), (TypeError, "order"), NEW),
    ("from_davenport-order", "from_davenport", lambda d: ((d.axes, "ext", d.ang), {}), (ValueError, "order"), NEW),
    ("from_davenport-length", "from_davenport", lambda d: ((np.eye(4)[:, :2], "e", d.ang), {}),
     (ValueError, "length 3"), NEW),
    ("from_davenport-count", "from_davenport", lambda d: ((np.eye(4)[:, :3], "e", d.ang), {}),
     (ValueError, "up to 3"), NEW),
    ("from_davenport-orthogonal", "from_davenport", lambda d: ((np.ones((2, 3)), "e", d.ang[:, :2]), {}),
     (ValueError, "orthogonal"), NEW),
    ("from_davenport-angles", "from_davenport", lambda d: ((d.axes, "e", d.ang[:, :2]), {}),
     (ValueError, "match number of axes"), NEW),
]
CASE_IDS = [c[0] for c in CASES]
assert len(set(CASE_IDS)) == len(CASE_IDS)


def test_every_function_has_cases():
    assert {c[1] for c in CASES} == set(module_functions(gk))


def run(fname, args, kwargs):
    """One call, with warnings turned into errors (the warning paths are error paths here)."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return getattr(gk, fname)(*args, **kwargs)


def first_call(fname, args, kwargs, expect):
    """Calls once and checks the outcome."""
    try:
        result = run(fname, args, kwargs)
    except Exception as e:
        if expect is None:
            raise
        assert isinstance(e, expect[0]), f"{fname} raised {type(e).__name__}: {e}"
        assert expect[1] in str(e), f"{fname} raised {type(e).__name__}: {e}"
        return None
    assert expect is None, f"{fname} returned {type(result).__name__}, expected {expect[0].__name__}"
    return result


LEAK_CALLS = 10_000
LEAK_SECONDS = 0.25  # per case: fewer calls for the slow NumPy-heavy paths, never under 1000


def describe(o):
    return f"{type(o).__name__} {getattr(o, '__name__', getattr(o, 'shape', ''))}"


def shared_singleton(o):
    """Objects the interpreter shares process-wide: their counts move on their own."""
    return (o is None or isinstance(o, bool) or (type(o) is int and -5 <= o <= 256)
            or (isinstance(o, str) and len(o) <= 1))


def watched(args, kwargs):
    """Objects whose reference counts a call must leave unchanged."""
    objs = [o for o in list(args) + list(kwargs.values()) if not shared_singleton(o)]
    objs += [getattr(gk, n) for n in vars(gk) if not n.startswith("__")]
    objs += [gk, np]
    return objs


@pytest.mark.parametrize("case", CASES, ids=CASE_IDS)
def test_no_leak(case):
    _, fname, build, expect, _ = case
    args, kwargs = build(D())
    first_call(fname, args, kwargs, expect)

    def call():
        try:
            run(fname, args, kwargs)
        except Exception:
            pass

    t0 = time.perf_counter()
    for _ in range(200):  # warms caches, measures the call
        call()
    per_call = (time.perf_counter() - t0) / 200
    n = min(LEAK_CALLS, max(1000, int(LEAK_SECONDS / per_call)))
    objs = watched(args, kwargs)
    gc.collect()
    refs = [sys.getrefcount(o) for o in objs]
    # A leak adds at least one block per call, so it grows with every batch
    # of calls; the allocator's own growth (free lists, arenas) comes in
    # steps that do not recur as the batches grow.  So the test passes at the
    # first batch that stays below one block per ten calls.
    sizes, growth = (n, 2 * n, 4 * n), []
    for size in sizes:
        blocks = sys.getallocatedblocks()
        for _ in range(size):
            call()
        gc.collect()
        growth.append(sys.getallocatedblocks() - blocks)
        if growth[-1] < size // 10:
            break
    else:
        pytest.fail(f"allocated blocks grew by {growth} over batches of {sizes} calls")
    after = [sys.getrefcount(o) for o in objs]
    ref_changes = {describe(objs[i]): a - b for i, (a, b) in enumerate(zip(after, refs)) if a != b}
    assert not ref_changes, f"reference counts changed after {sum(sizes[:len(growth)])} calls: {ref_changes}"


def arrays_in(obj):
    """The arrays and buffers inside a result (tuples looked into)."""
    if isinstance(obj, tuple):
        return [a for item in obj for a in arrays_in(item)]
    if obj is None or isinstance(obj, (bool, float, int)):
        return []
    try:
        return [np.asarray(obj)]
    except Exception:
        return []


@pytest.mark.parametrize("case", CASES, ids=CASE_IDS)
def test_inputs_unchanged_and_results_new(case):
    _, fname, build, expect, must_be_new = case
    args, kwargs = build(D())
    inputs = [a for a in list(args) + list(kwargs.values()) if isinstance(a, np.ndarray)]
    if fname == "setitem":
        inputs = inputs[1:]  # its target is meant to change
    before = [(a.copy(), a.flags.writeable, a.strides) for a in inputs]
    result = first_call(fname, args, kwargs, expect)
    for a, (copy, writeable, strides) in zip(inputs, before):
        assert a.tobytes() == copy.tobytes(), f"{fname} changed an input"
        assert (a.flags.writeable, a.strides) == (writeable, strides)
    if expect is None and must_be_new:
        for r in arrays_in(result):
            for a in inputs:
                assert not np.shares_memory(r, a), f"{fname} returned storage of an input"
